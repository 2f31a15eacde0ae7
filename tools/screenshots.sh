#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Takes the README's and the AppStream entry's pictures: the window with a camera photo opened and
# just saved, its note showing, and the open dialog. Run inside a Japanese-capable X server: xvfb-run -a -s "-screen 0 1280x900x24"
# tools/screenshots.sh build/bin/photo-properties tests/data/samples/Canon_40D.jpg docs
# The pictures are checked by eye, not by a test.
set -eu
program=$1
photo=$2
out=$3
caption='GDI\+  カメラと写真のプロパティ'
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$photo" "$folder/IMG_20240517_143210.jpg"
cp "$photo" "$folder/DSC_0002.jpg"
export HOME=$folder
"$program" "$folder/IMG_20240517_143210.jpg" &
pid=$!
for _ in $(seq 100); do
  main=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1) && [ -n "$main" ] && break
  sleep 0.1
done
sleep 1
xdotool windowfocus --sync "$main" key ctrl+s
sleep 1  # the note stays for four seconds
import -window "$main" "$out/window.png"
xdotool windowfocus --sync "$main" key ctrl+o
sleep 1.5
dialog=$(xdotool search --onlyvisible --pid "$pid" | grep -vx "$main" | head -n 1)
[ -n "$dialog" ] || { echo "no dialog appeared"; kill "$pid"; exit 1; }
import -window "$dialog" "$out/dialog.png"
kill "$pid"
