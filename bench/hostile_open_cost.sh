#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# What a whole open of each hostile file costs: wall time, peak resident memory and the outcome,
# one file at a time, each under a timeout. Prints a Markdown table.
#
#   bench/hostile_open_cost.sh BUILD [DIR [SECONDS]]
#
# BUILD is a build folder with bin/photo-properties-open-cost. DIR (default /tmp/hostile-files)
# is filled by BUILD's bin/resource_limits_tests --write when it holds no files; SECONDS
# (default 150) bounds each open. Nothing limits memory: the peak is what is measured.
set -eu

build=${1:?usage: $0 BUILD [DIR [SECONDS]]}
dir=${2:-/tmp/hostile-files}
limit=${3:-150}
tool=$build/bin/photo-properties-open-cost
[ -x "$tool" ] || { echo "no $tool" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package: time)" >&2; exit 2; }

if [ -z "$(ls -A "$dir" 2>/dev/null)" ]; then
  "$build/bin/resource_limits_tests" --write "$dir" >/dev/null
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "| file | size | time | peak memory | outcome |"
echo "|---|---:|---:|---:|---|"
for file in "$dir"/*; do
  size=$(stat -c %s "$file")
  status=0
  /usr/bin/time -f "%e %M" -o "$scratch/time" timeout "$limit" "$tool" "$file" \
    >"$scratch/out" 2>/dev/null || status=$?
  # time writes a "Command exited/terminated" line first when the command failed.
  set -- $(tail -n 1 "$scratch/time")
  seconds=$1
  peak_mib=$(( $2 / 1024 ))
  case $status in
    0 | 1) outcome=$(tail -n 1 "$scratch/out") ;;
    124) outcome="killed by the timeout after $limit s" ;;
    *) outcome="exit $status $(tail -n 1 "$scratch/out")" ;;
  esac
  echo "| $(basename "$file") | $size | $seconds s | $peak_mib MiB | $outcome |"
done
