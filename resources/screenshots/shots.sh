#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scenario behind make.sh: run by tests/e2e/run_e2e.sh on the X11
# desktop, it writes its pictures to $SCREENSHOTS.
. "$(dirname "$0")/../../tests/e2e/lib.sh"
only_on x11 "the screenshots show the X11 test desktop"
[[ -d ${SCREENSHOTS:-} ]] || fail "SCREENSHOTS is not a folder"

shot() {
  screenshot "$E2E_TMP/$1.png" || fail "no screenshot of the $1"
  mv "$E2E_TMP/$1.png" "$SCREENSHOTS/$1.png"
  note "$SCREENSHOTS/$1.png"
}

# Something to rest from: a terminal with the program's commands.
xterm -geometry 84x28+260+140 -title noctivo-help -e sh -c "'$NOCTIVO' --help; exec sleep 600" \
  </dev/null >"$E2E_TMP/xterm.log" 2>&1 &
on_exit "stop_pid $!"
assert_eventually 10 "the terminal is shown" window_by_name '^noctivo-help$'

# Without a settings file the first start opens the Settings dialog.
app_start
assert_eventually 15 "the Settings dialog" app_window_named '^Settings$'
dialog=$(app_window_named '^Settings$')
assert_eventually 5 "the Settings dialog is shown" is_viewable "$dialog"
shot settings
settings_gone() { ! app_window_named '^Settings$'; }
window_close "$dialog"
assert_eventually 5 "the close box closes the Settings dialog" settings_gone

tray_menu_choose About
assert_eventually 5 "the About dialog" app_window_named '^About$'
about=$(app_window_named '^About$')
assert_eventually 5 "the About dialog is shown" is_viewable "$about"
shot about
about_gone() { ! app_window_named '^About$'; }
window_close "$about"
assert_eventually 5 "the close box closes the About dialog" about_gone

tray_menu_choose "Change State"
assert_eventually 40 "the veil is full" veil_is_full
shot veil
app_stop TERM
