#!/usr/bin/env bash
# The first start: without a settings file the "Settings" dialog opens by
# itself on the first clock tick, a second after start (on X11 centred on the
# primary screen; on sway an ordinary window that sway places). Its OK writes
# the defaults beside the program, exactly 21 bytes; the dialog does not come
# back in that run; a session's SIGTERM ends the program with exit code 0.
. "$(dirname "$0")/lib.sh"

settings=$(dirname "$NOCTIVO")/Noctivo.settings
[[ ! -e $settings ]] || fail "a settings file is there before the start"

dialog() { app_dialog '^Settings$'; }
no_dialog() { ! dialog; }

app_start
started=${EPOCHREALTIME/./}
if on_x11; then
  assert_eventually 10 "the application's first window" app_window_named .
  first_window=${EPOCHREALTIME/./}
fi
assert_eventually 10 "the Settings dialog opens by itself" dialog
opened=${EPOCHREALTIME/./}
settings_dialog=$(dialog)
note "Settings appeared $(((opened - started) / 1000)) ms after start"
# The first tick opens it, not the start itself (polling lags a little).
if on_x11; then
  (((opened - first_window) / 1000 >= 500)) ||
    fail "Settings opened $(((opened - first_window) / 1000)) ms after the first window: before the first tick"
  assert_eventually 5 "the dialog is shown" is_viewable "$settings_dialog"
else
  (((opened - started) / 1000 >= 500)) ||
    fail "Settings opened $(((opened - started) / 1000)) ms after start: before the first tick"
fi
read -r x y w h < <(dialog_client_rect "$settings_dialog")

if on_x11; then
  # Centred on the primary screen (the only one here): the client area, or
  # the frame around it, which adds a title bar.
  read -r sw sh < <(screen_size)
  read -r fx fy fw fh < <(geometry "$(frame_of "$settings_dialog")")
  dx=$((2 * x + w - sw))
  dy_client=$((2 * y + h - sh))
  dy_frame=$((2 * fy + fh - sh))
  ((dx >= -6 && dx <= 6)) || fail "Settings is not centred across: client $x,$y ${w}x$h on ${sw}x$sh"
  ((dy_client >= -6 && dy_client <= 6)) || ((dy_frame >= -6 && dy_frame <= 6)) ||
    fail "Settings is not centred down: client $x,$y ${w}x$h, frame $fx,$fy ${fw}x$fh on ${sw}x$sh"
fi
assert_eq "389 226" "$w $h" "Settings client size"
assert_false "nothing is written while the dialog shows" test -e "$settings"

# OK: the panel's border of 3 plus the button's place, 205,184 76x28.
sleep 0.3 # let it paint and take input
click_at $((x + 3 + 205 + 38)) $((y + 3 + 184 + 14))
assert_eventually 5 "OK closes the dialog" no_dialog
assert_eventually 5 "OK writes the settings file" test -s "$settings"
expected=$(printf '$00404000\r\n15\r\n3\r\n1\r\n' | od -An -c)
assert_eq "$expected" "$(od -An -c <"$settings")" "the settings file's bytes"
assert_eq 21 "$(stat -c %s "$settings")" "the settings file's size"
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"

# Work counts; the dialog stays away over the next ticks.
assert_eventually 5 "the title shows the progress" progress_text_is "[0 %]"
written=$(md5sum <"$settings")
deadline=$((${EPOCHREALTIME/./} + 3000000))
while ((${EPOCHREALTIME/./} < deadline)); do
  assert_true "the Settings dialog does not open again" no_dialog
  sleep 0.2
done
assert_eq "$written" "$(md5sum <"$settings")" "the settings file after the dialog closed"

app_signal TERM
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after SIGTERM"
assert_eq "$written" "$(md5sum <"$settings")" "the settings file after the exit"
