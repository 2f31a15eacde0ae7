# SPDX-License-Identifier: GPL-2.0-or-later
# What the real-program scripts share, sourced with their arguments (PROGRAM SEND-WM-DELETE SAMPLE):
# a scratch folder that is also the home, and, once "$program" runs as $pid, finding its windows,
# waiting for them, and failing with a reason.
set -u
program=$1
send_wm_delete=$2
sample=$3
caption='GDI\+  カメラと写真のプロパティ'
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export HOME=$folder

fail() { echo "$*"; kill "$pid" 2>/dev/null; exit 1; }
wait_for() {  # wait_for COMMAND...: until it prints something, for up to 10 s
  local out
  for _ in $(seq 100); do
    out=$("$@" 2>/dev/null | head -n 1)
    [ -n "$out" ] && { echo "$out"; return 0; }
    sleep 0.1
  done
  return 1
}
main_window() { xdotool search --onlyvisible --name "^${caption}\$"; }
other_window() { xdotool search --onlyvisible --pid "$pid" | grep -vx "$main"; }
