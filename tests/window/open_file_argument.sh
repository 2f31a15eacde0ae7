#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The real program in a real X server, started with a file: a camera photo whose name holds a blank
# shows its four fields, and so does one whose name is Latin-1 bytes, no UTF-8; a missing file shows
# the error box naming it, and the window stays usable.
# Each text is read back as a user would copy it: focus, Ctrl+A, Ctrl+C, then the clipboard.
# Usage: open_file_argument.sh PROGRAM SEND-WM-DELETE SAMPLE    (inside xvfb-run)
. "$(dirname "$0")/x_session.sh" "$@"
photo="$folder/camera photo.jpg"
cp "$sample" "$photo"
copied() {  # copied WINDOW X Y: the text of the control at X,Y
  xclip -selection clipboard -i /dev/null
  xdotool mousemove --window "$1" "$2" "$3" click 1 sleep 0.2 key ctrl+a ctrl+c sleep 0.2
  xclip -selection clipboard -o 2>/dev/null
}
close_and_expect_exit_0() {
  "$send_wm_delete" "$main" || fail "cannot close the window"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  wait "$pid" || fail "exit code $?"
}

# 1. A photo, by a name with a blank and by one in Latin-1 bytes: its four fields are filled.
latin1="$folder/$(printf 'caf\xe9').jpg"
cp "$sample" "$latin1"
for named in "$photo" "$latin1"; do
  "$program" "$named" &
  pid=$!
  main=$(wait_for main_window) || fail "no main window"
  sleep 1
  fields=()
  for y in 47 71 94 118; do
    fields+=("$(copied "$main" 170 "$y")")
  done
  printf 'field: %s\n' "${fields[@]}"
  for i in 0 1 2 3; do
    [ -n "${fields[$i]}" ] || fail "field $((i + 1)) is empty for $named"
  done
  [ -z "$(other_window)" ] || fail "a box came up for $named"
  close_and_expect_exit_0
done

# 2. A missing file: the error box names it; after OK the window takes typing and closes normally.
missing="$folder/no such photo.jpg"
"$program" "$missing" &
pid=$!
main=$(wait_for main_window) || fail "no main window"
box=$(wait_for other_window) || fail "no error box"
sleep 0.5
# The box's text can be selected; it stands right of the icon.
message=$(copied "$box" 200 30)
echo "error box: $message"
case "$message" in
  *"$missing"*) ;;
  *) fail "the error box does not name $missing" ;;
esac
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 50); do other_window >/dev/null 2>&1 || break; sleep 0.1; done
[ -z "$(other_window)" ] || fail "the error box did not close"
# Usable: a field takes typing.
typed=$(xdotool mousemove --window "$main" 170 47 click 1 sleep 0.2 type "typed" 2>&1; copied "$main" 170 47)
[ "$typed" = "typed" ] || fail "the window does not take typing after the error: '$typed'"
close_and_expect_exit_0
echo "ok"
