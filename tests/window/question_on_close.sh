#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The real program in a real X server: closing the window with a typed edit asks first. Escape
# keeps the window and the edit; Enter (保存, the default answer) saves the edit and closes.
# Usage: question_on_close.sh PROGRAM SEND-WM-DELETE SAMPLE    (inside xvfb-run)
. "$(dirname "$0")/x_session.sh" "$@"
photo="$folder/photo.jpg"
cp "$sample" "$photo"

before=$(sha256sum <"$photo")
"$program" "$photo" &
pid=$!
main=$(wait_for main_window) || fail "no main window"
sleep 1
# The model field: its text replaced by a typed one.
xdotool mousemove --window "$main" 170 71 click 1 sleep 0.2 key ctrl+a type "Typed model"

"$send_wm_delete" "$main" || fail "cannot close the window"
box=$(wait_for other_window) || fail "no question when an edit would be lost"
sleep 0.5
xdotool windowfocus --sync "$box" key Escape
for _ in $(seq 50); do other_window >/dev/null 2>&1 || break; sleep 0.1; done
[ -z "$(other_window)" ] || fail "Escape did not close the question"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "Escape closed the window"
[ "$(sha256sum <"$photo")" = "$before" ] || fail "Escape saved the photo"

"$send_wm_delete" "$main" || fail "cannot close the window"
box=$(wait_for other_window) || fail "no question the second time"
sleep 0.5
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the window stayed after the save"
wait "$pid" || fail "exit code $?"
[ "$(sha256sum <"$photo")" != "$before" ] || fail "the edit was not saved"
grep -q "Typed model" "$photo" || fail "the saved photo does not hold the typed model"
echo "ok"
