#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Starts the real program in a real X server with an empty home folder, opens the file dialog and
# cancels it, closes the window, and expects the home folder to hold nothing but caches: the
# program keeps no settings between runs.
# Usage: writes_no_settings.sh PROGRAM SEND-WM-DELETE    (inside xvfb-run, see CMakeLists.txt)
set -u
program=$1
send_wm_delete=$2
caption='GDI\+  カメラと写真のプロパティ'
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME=$home XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state \
  XDG_CACHE_HOME=$home/.cache "$program" &
pid=$!
visible_windows() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null; }
main=
for _ in $(seq 100); do
  main=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1)
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { echo "no main window"; kill "$pid"; exit 1; }

# The open button stands at 8,6 and is 75 x 25.
xdotool mousemove --window "$main" 40 18 click 1
dialog=
for _ in $(seq 100); do
  dialog=$(visible_windows | grep -vx "$main" | head -n 1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "the open button showed no dialog"; kill "$pid"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$dialog" key Escape
for _ in $(seq 100); do
  visible_windows | grep -qx "$dialog" || break
  sleep 0.1
done
if visible_windows | grep -qx "$dialog"; then
  echo "Escape did not close the dialog"
  kill "$pid"
  exit 1
fi

"$send_wm_delete" "$main" || { kill "$pid"; exit 1; }
wait "$pid" || { echo "exit code $?"; exit 1; }

left=$(cd "$home" && find . -mindepth 1 ! -path './.cache' ! -path './.cache/*')
if [ -n "$left" ]; then
  echo "the program wrote into the home folder:"
  echo "$left"
  exit 1
fi
echo "the home folder holds nothing outside .cache"
