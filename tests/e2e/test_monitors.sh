#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two monitors on X11, the primary on the right: one 2560x800 screen split
# into two monitors of 1280x800 (a desktop of this scenario's own), each with
# a panel along its bottom. The overlay lies on the primary monitor down to
# its panel; the Settings dialog opens centred on it; in a rest of 1 minute
# the primary is veiled while the left monitor and the primary's panel stay
# as they were before the rest.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 "monitors made with xrandr --setmonitor on the X server"

export DESKTOP_SIZE=2560x800 DESKTOP_MONITORS="1280x800+0+0 *1280x800+1280+0"
own=$E2E_TMP/desktop
mkdir "$own"
"$E2E_DIR/desktop.sh" --desktop x11 start "$own" >/dev/null || fail "the two-monitor desktop did not start"
on_exit '"$E2E_DIR/desktop.sh" --desktop x11 stop "$own"'
set -a
. "$own/env"
set +a
E2E_DESKTOP=$own
# The driver again, for its view of this desktop's screen.
load_driver x11

settings '$00404000' 1 1 1
primary=(1280 0 1280 800)
left_probe=(640 400)
panel_probe=(1920 785) # the primary's panel, right of its task buttons
primary_probe=(2460 400)
left_before=$(pixel_at "${left_probe[@]}")
panel_before=$(pixel_at "${panel_probe[@]}")
background=$(pixel_at "${primary_probe[@]}")
note "before: $left_before on the left monitor, $panel_before on the primary's panel, $background on the primary"

app_start
assert_eventually 10 "the overlay, a window titled Noctivo" app_overlay
assert_eq "1280 0 1280 $(workarea_bottom)" "$(geometry "$(app_overlay)")" "the overlay's place"

tray_menu_choose Settings
assert_eventually 5 "the Settings dialog" app_window_named '^Settings$'
dialog=$(app_window_named '^Settings$')
assert_eventually 5 "the dialog is shown" is_viewable "$dialog"
read -r x y w h < <(geometry "$dialog")
(((2 * x + w - 2 * primary[0] - primary[2]) ** 2 <= 36)) ||
  fail "Settings is not centred across the primary monitor: client $x,$y ${w}x$h"
window_close "$dialog"
assert_eventually 5 "the close box closes Settings" no_window_named '^Settings$'

assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
assert_eventually 40 "the primary monitor is veiled" veil_is_full_at "${primary_probe[@]}" "$background"
assert_eq "$left_before" "$(pixel_at "${left_probe[@]}")" "the left monitor during the rest"
assert_eq "$panel_before" "$(pixel_at "${panel_probe[@]}")" "the primary's panel during the rest"
assert_eq "1280 0 1280 $(workarea_bottom)" "$(geometry "$(app_overlay)")" "the overlay's place during the rest"

app_stop TERM
