#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tray icon's menu, driven as a person would through the desktop's tray
# (X11: the docked icon's menu, by keyboard; Wayland: the menu the item
# exports to the tray host, com.canonical.dbusmenu), the icon drawn with its
# own picture: the items in order; Change State brings the veil in and,
# chosen again, drops it at once; Reset State in a rest starts its fade-in
# again; Add in a fade-in returns to work with Add's minutes left; Settings
# and About open their dialogs, which close as any window (closing Settings
# is Cancel); Quit ends the program with exit code 0 and writes nothing.
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a tray host, which weston has not"

# 15 minutes of work: no rest of its own comes while the test runs.
settings '$00404000' 15 3 1
before=$(md5sum <"$SETTINGS")

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the progress in the application's title" progress_text_matches '^\[[0-9]+ %\]$'
assert_eventually 10 "the tray shows the program's icon with its own picture" tray_shown

# The menu: Settings | Add, Change State, Reset State | About, Quit; at work
# Add is the only disabled item.
assert_eq "1|-11|11" "$(tray_menu_layout)" "menu items at work (| separator, 1 enabled, - disabled)"

# Change State at work: a rest begins at once and the veil fades in.
tray_menu_choose "Change State"
assert_eventually 3 "the title shows the whole rest to come" progress_text_is "[100 %]"
assert_eventually 5 "the veil begins to fade in" veil_alpha_at_least 2
# While it fades in (22.6 s), Add is offered too: read first, as reading a
# menu off the screen takes a while on a busy machine.
layout=$(tray_menu_layout)
assert_false "the fade-in was still going once the menu was read (a busy machine?)" veil_is_full
assert_eq "1|111|11" "$layout" "menu items while the veil fades in"
assert_true "Change State makes the overlay top-most" stacked_for_rest
# On a desktop whose menu is read off the bus, that read can take less than
# the second the veil needs to reach 10.
assert_eventually 5 "the veil fades in" veil_alpha_at_least 10

# Change State in the rest: back to work at once, without a fade-out.
tray_menu_choose "Change State"
assert_eventually 1 "Change State drops the veil at once" no_veil
assert_eventually 3 "work counts from the start again" progress_text_is "[0 %]"
assert_throughout 2 "the veil stays away at work after Change State" no_veil
assert_true "the overlay is not top-most at work" stacked_for_work

# Reset State during a rest starts its fade-in again from nothing; Add during
# a fade-in ends the rest with Add's minutes (1 of 15) left to work.
tray_menu_choose "Change State"
assert_eventually 10 "the veil fades in" veil_alpha_at_least 30
tray_menu_choose "Reset State"
assert_eventually 2 "Reset State starts the fade-in again" veil_alpha_below 10
assert_eventually 5 "the new fade-in" veil_alpha_at_least 6
assert_eq "[100 %]" "$(progress_text)" "the title after Reset State in the rest"
tray_menu_choose Add
assert_eventually 2 "Add drops the veil at once" no_veil
assert_eventually 3 "work goes on with 1 of 15 minutes left" progress_text_is "[93 %]"
assert_eventually 2 "the overlay leaves the top-most band after Add" stacked_for_work

# Settings: closing it is Cancel; work goes on.
tray_menu_choose Settings
assert_eventually 5 "a window titled Settings" app_window_named '^Settings$'
window_close "$(app_window_named '^Settings$')"
assert_eventually 5 "closing Settings" no_window_named '^Settings$'
assert_eventually 3 "work goes on after Cancel" progress_text_matches '^\[9[34] %\]$'

# About: its dialog, which closes like any other.
tray_menu_choose About
assert_eventually 5 "a window titled About" app_window_named '^About$'
window_close "$(app_window_named '^About$')"
assert_eventually 5 "closing About" no_window_named '^About$'
assert_true "the program runs on after About" app_running

tray_menu_choose Quit
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after Quit"
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"
assert_eq "$before" "$(md5sum <"$SETTINGS")" "the settings file is untouched"
