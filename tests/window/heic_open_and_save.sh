#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The real program in a real X server, started with an iPhone's HEIC photo: its fields are filled
# with no box coming up, a typed model is saved with Ctrl+S over the file itself, which stays a
# HEIC holding the model, and nothing is written beside it.
# Usage: heic_open_and_save.sh PROGRAM SEND-WM-DELETE SAMPLE    (inside xvfb-run)
. "$(dirname "$0")/x_session.sh" "$@"
mkdir "$folder/photos"
photo="$folder/photos/IMG_3578.HEIC"
cp "$sample" "$photo"
chmod u+w "$photo"
copied() {  # copied WINDOW X Y: the text of the control at X,Y
  xclip -selection clipboard -i /dev/null
  xdotool mousemove --window "$1" "$2" "$3" click 1 sleep 0.2 key ctrl+a ctrl+c sleep 0.2
  xclip -selection clipboard -o 2>/dev/null
}

"$program" "$photo" &
pid=$!
main=$(wait_for main_window) || fail "no main window"
sleep 1
[ -z "$(other_window)" ] || fail "a box came up for the HEIC photo"
model=$(copied "$main" 170 71)
[ "$model" = "iPhone XR" ] || fail "the model field holds '$model'"

xdotool mousemove --window "$main" 170 71 click 1 sleep 0.2 key ctrl+a type "Typed model"
xdotool key ctrl+s
for _ in $(seq 100); do
  [ "$(exiftool -s3 -IFD0:Model "$photo")" = "Typed model" ] && break
  sleep 0.1
done
[ "$(exiftool -s3 -IFD0:Model "$photo")" = "Typed model" ] || fail "the model was not saved"
[ "$(exiftool -s3 -FileType "$photo")" = "HEIC" ] || fail "the photo is no HEIC any more"
[ "$(ls -A "$folder/photos")" = "IMG_3578.HEIC" ] || fail "written beside it: $(ls -A "$folder/photos")"

"$send_wm_delete" "$main" || fail "cannot close the window"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end"
wait "$pid" || fail "exit code $?"
echo "ok"
