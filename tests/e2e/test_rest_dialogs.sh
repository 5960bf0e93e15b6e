#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the user opens during a rest lies above the veil, with 1 minute of
# work and 1 of rest and no tray host: the menu that a bare second start
# opens and the About dialog chosen in it read their own colours in the
# rest, as at work, and the veil stays full beneath them. (On X11
# test_rest_veil checks the same on every window manager.)
# label: long
. "$(dirname "$0")/lib.sh"
only_on gnome "GNOME through XWayland; on X11 test_rest_veil checks it"

settings '$00404000' 1 1 1

app_start
assert_eventually 10 "the program is up" app_ready
desktop stop tray

open_menu "at work"
menu_at_work=$(menu_colour)
menu_window_close
assert_eventually 5 "the menu closes" not menu_window_rect
open_about "at work"
about_at_work=$(about_colour)
close_about "at work"
note "at work the menu shows $menu_at_work, About $about_at_work"

assert_eventually 120 "the veil is full in the rest" veil_is_full
open_menu "in the rest"
menu_as_at_work() { [[ $(menu_colour) == "$menu_at_work" ]]; }
wait_for 3 menu_as_at_work || fail "the menu shows $(menu_colour) in the rest, $menu_at_work at work"
menu_window_close
assert_eventually 5 "the menu closes in the rest" not menu_window_rect
open_about "in the rest"
about_as_at_work() { [[ $(about_colour) == "$about_at_work" ]]; }
wait_for 3 about_as_at_work || fail "the About dialog shows $(about_colour) in the rest, $about_at_work at work"
assert_true "the veil stays full beside the About dialog" veil_is_full
close_about "in the rest"
assert_true "the veil is still full" veil_is_full
app_stop TERM
