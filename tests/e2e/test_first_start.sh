#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The first start: without a settings file the "Settings" dialog opens by
# itself on the first clock tick, a second after start (where it stands is
# the desktop's choice on Wayland; X11's centring: test_placement.sh). Its
# OK writes the defaults beside the program, exactly 21 bytes; the dialog
# does not come back in that run; a session's SIGTERM ends the program with
# exit code 0.
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a dialog to answer with clicks, which weston's headless backend cannot give"

[[ ! -e $SETTINGS ]] || fail "a settings file is there before the start"

app_start
assert_eventually 10 "the program is up" app_ready
ready=$(now_us)
assert_eventually 10 "the Settings dialog opens by itself" app_window_named '^Settings$'
opened=$(now_us)
dialog=$(app_window_named '^Settings$')
# The first tick opens it, not the start itself (polling lags a little).
note "Settings appeared $(((opened - ready) / 1000)) ms after the program was up"
(((opened - ready) / 1000 >= 500)) ||
  fail "Settings opened $(((opened - ready) / 1000)) ms after the program was up: before the first tick"
read -r x y w h < <(window_rect "$dialog")
assert_eq "389 226" "$w $h" "Settings client size"
assert_false "nothing is written while the dialog shows" test -e "$SETTINGS"

# OK: the panel's border of 3 plus the button's place, 205,184 76x28.
click_until 5 "OK closes the dialog" $((x + 3 + 205 + 38)) $((y + 3 + 184 + 14)) no_window_named '^Settings$'
assert_eventually 5 "OK writes the settings file" test -s "$SETTINGS"
expected=$(printf '$00404000\r\n15\r\n3\r\n1\r\n' | od -An -c)
assert_eq "$expected" "$(od -An -c <"$SETTINGS")" "the settings file's bytes"
assert_eq 21 "$(stat -c %s "$SETTINGS")" "the settings file's size"
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"

# Work counts; the dialog stays away over the next ticks.
assert_eventually 5 "the title shows the progress" progress_text_is "[0 %]"
written=$(md5sum <"$SETTINGS")
assert_throughout 3 "the Settings dialog does not open again" no_window_named '^Settings$'
assert_eq "$written" "$(md5sum <"$SETTINGS")" "the settings file after the dialog closed"

app_stop TERM
assert_eq "$written" "$(md5sum <"$SETTINGS")" "the settings file after the exit"
