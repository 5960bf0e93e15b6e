#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the dialogs stand and what the docked icon's other clicks do, on X11
# (on Wayland the compositor places windows and the tray host takes the
# clicks): the first-start Settings dialog and About are centred on the
# screen (the client area, or the frame, which adds a title bar); About's
# client area is 282x148; left and double clicks on the icon open nothing.
# Screenshots of the menu and of About go to $E2E_SHOTS (/tmp/e2e-shots)
# for a person to look at.
. "$(dirname "$0")/lib.sh"
only_on x11 "window placement is the compositor's on Wayland; the XEmbed icon's clicks"

shots=${E2E_SHOTS:-/tmp/e2e-shots}
mkdir -p "$shots"
keep_shot() { screenshot "$shots/$1.png" && note "screenshot $shots/$1.png"; }
read -r sw sh < <(screen_size)

# centred NAME WINDOW : fails unless WINDOW stands in the screen's middle.
centred() {
  local x y w h fx fy fw fh
  read -r x y w h < <(geometry "$2")
  read -r fx fy fw fh < <(geometry "$(frame_of "$2")")
  (((2 * x + w - sw) ** 2 <= 36)) || fail "$1 is not centred across: client $x,$y ${w}x$h on ${sw}x$sh"
  (((2 * y + h - sh) ** 2 <= 36 || (2 * fy + fh - sh) ** 2 <= 36)) ||
    fail "$1 is not centred down: client $x,$y ${w}x$h, frame $fx,$fy ${fw}x$fh on ${sw}x$sh"
}

app_start
assert_eventually 10 "the first-start Settings dialog" app_window_named '^Settings$'
assert_eventually 5 "the dialog is shown" is_viewable "$(app_window_named '^Settings$')"
centred Settings "$(app_window_named '^Settings$')"
window_close "$(app_window_named '^Settings$')"
assert_eventually 5 "the close box closes Settings" no_window_named '^Settings$'

assert_eventually 10 "the icon docks in the panel" tray_icon noctivo
icon=$(tray_icon noctivo)
windows_before=$(app_windows)
xdotool mousemove --window "$icon" 11 11 click 1
assert_throughout 1 "a left click opens no menu" no_menu_window
xdotool click --repeat 2 --delay 80 1
assert_throughout 1 "a double click opens no menu" no_menu_window
assert_eq "$windows_before" "$(app_windows)" "windows after left and double clicks"
menu_open
keep_shot tray_menu
xdotool key Escape
assert_eventually 5 "Escape closes the menu" no_menu_window

tray_menu_choose About
assert_eventually 5 "a window titled About" app_window_named '^About$'
about=$(app_window_named '^About$')
assert_eventually 5 "the About dialog is shown" is_viewable "$about"
keep_shot about_dialog
centred About "$about"
read -r _ _ w h < <(geometry "$about")
assert_eq "282 148" "$w $h" "About client size"
app_stop TERM
