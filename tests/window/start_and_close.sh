#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Starts the real program in a real X server, waits for its window, closes it as a window
# manager would and expects exit code 0. With a second argument, saves a picture of the window.
# Usage: start_and_close.sh PROGRAM SEND-WM-DELETE [SCREENSHOT.png]
# Runs inside xvfb-run (see CMakeLists.txt).
set -u
program=$1
send_wm_delete=$2
screenshot=${3:-}
caption='GDI\+  カメラと写真のプロパティ'

"$program" &
pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window captioned '${caption}' appeared"
  kill "$pid" 2>/dev/null
  exit 1
fi
echo "window $window: $(xdotool getwindowname "$window")"

if [ -n "$screenshot" ]; then
  sleep 0.5  # let the first paint land before the picture is taken
  import -window "$window" "$screenshot" || echo "screenshot failed"
fi

"$send_wm_delete" "$window" || { kill "$pid"; exit 1; }
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not end after WM_DELETE_WINDOW"
  kill "$pid"
  exit 1
fi
wait "$pid"
status=$?
echo "exit code $status"
exit "$status"
