#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The real window program in a real X server, ended by SIGTERM or SIGINT: it quits as if closed,
# with exit code 143 or 130, after the command under way. A signal sent just after Ctrl+S leaves
# the photo either as it was or saved whole, and no temporary file beside it.
# Usage: window_stop_signal.sh PROGRAM SAMPLE    (inside xvfb-run)
set -u
program=$1
sample=$2
caption='GDI\+  カメラと写真のプロパティ'
folder=$(mktemp -d)
photo="$folder/photo.jpg"
export PIDFILE=$(mktemp)
pidfile=$PIDFILE
trap 'rm -rf "$folder" "$pidfile"' EXIT
export HOME=$folder

pid=
fail() { echo "$*"; kill -KILL "$pid" 2>/dev/null; exit 1; }
main_window() {  # up to 30 s: a first start under the sanitizers loads slowly
  for _ in $(seq 300); do
    xdotool search --onlyvisible --pid "$pid" --name "^${caption}\$" 2>/dev/null | head -n 1 | grep . && return 0
    sleep 0.1
  done
  return 1
}

# signal, exit code, what happens just before it
rows=(
  "TERM 143 idle"
  "INT 130 idle"
  "TERM 143 save"
  "INT 130 save"
)
for row in "${rows[@]}"; do
  read -r signal expected action <<<"$row"
  echo "--- SIG$signal, $action"
  cp "$sample" "$photo"
  # Through perl, which tells an exit code of 143 from a death by SIGTERM (the shell's wait would
  # say 143 for both) and starts the program with SIGINT not ignored, as a terminal would (a
  # script starts its background jobs with it ignored).
  rm -f "$pidfile"
  perl -e '$SIG{INT} = "DEFAULT";
           my $pid = fork() // die "fork: $!";
           if ($pid == 0) { exec(@ARGV) or exit 127; }
           open(my $out, ">", $ENV{PIDFILE}) or die; print $out $pid; close($out);
           waitpid($pid, 0);
           exit(($? & 127) ? 200 + ($? & 127) : $? >> 8);' "$program" "$photo" &
  runner=$!
  for _ in $(seq 100); do [ -s "$pidfile" ] && break; sleep 0.05; done
  pid=$(cat "$pidfile") || fail "the program did not start"
  main=$(main_window) || fail "no main window"
  sleep 1  # the photo opens once the window shows
  if [ "$action" = save ]; then
    xdotool mousemove --window "$main" 170 47 click 1 sleep 0.2 key ctrl+a type "SignalMake"
    xdotool key --window "$main" ctrl+s
  fi
  kill "-$signal" "$pid"
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end after SIG$signal"
  wait "$runner"
  code=$?
  [ "$code" -lt 200 ] || fail "SIG$signal killed the program (signal $((code - 200)))"
  [ "$code" -eq "$expected" ] || fail "exit code $code after SIG$signal, not $expected"
  left=$(find "$folder" -mindepth 1 ! -name photo.jpg -print)
  [ -z "$left" ] || fail "left behind: $left"
  if cmp -s "$sample" "$photo"; then
    echo "the photo is as it was"
  else
    [ "$action" = save ] || fail "the photo changed without a save"
    make=$(exiftool -s3 -IFD0:Make "$photo")
    [ "$make" = SignalMake ] || fail "the photo is neither old nor saved whole (Make: '$make')"
    echo "the photo was saved whole"
  fi
done
echo "ok"
