#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop failing around the program:
#   - the tray host restarts: the icon docks again and its menu works;
#   - the compositor stops and starts, at work and during a rest: without a
#     compositor opacity means nothing, so the overlay must be unmapped at
#     work (no screen painted in the overlay's colour) and mapped while the
#     veil shows; with a compositor back the overlay is mapped again,
#     invisible at work and fading on during a rest;
#   - the X server goes away (on a desktop of this test's own): the program
#     ends within seconds, by an exit of its own, not a signal or a core dump.
. "$(dirname "$0")/lib.sh"
only_on x11 "restarts of the X tray host and compositor, and the X server going away"

settings '$00404000' 15 3 1
overlay_colour='#004040'

overlay() { app_overlay; }
overlay_shown() { local w; w=$(overlay) && is_viewable "$w"; }
overlay_unmapped() { ! overlay_shown; }
veil_alpha_above() { local a; a=$(veil_alpha) && ((a > $1)); }
screen_centre_is() { [[ $(pixel_at "$cx" "$cy") == "$1" ]]; }
screen_centre_is_not() { [[ $(pixel_at "$cx" "$cy") != "$1" ]]; }
clicks_more_than() { (($(click_target_count) > $1)); }

app_start
assert_eventually 10 "the overlay" overlay_shown
assert_eventually 10 "the icon docks in the panel" tray_icon noctivo
read -r sw sh < <(screen_size)
cx=$((sw / 2))
cy=$((sh / 2))

# --- the tray host restarts ---------------------------------------------------------

old_icon=$(tray_icon noctivo)
on_exit 'desktop start tray 2>/dev/null' # the later tests need a panel
desktop stop tray
desktop start tray
assert_eventually 15 "the icon docks again after the tray host restarted" tray_icon noctivo
note "icon $old_icon before the restart, $(tray_icon noctivo) after"
menu_open
assert_eq "1|-11|11" "$(menu_layout)" "the menu of the docked-again icon"
xdotool key Escape
assert_eventually 5 "Escape closes the menu" no_menu_window

# --- the compositor goes away at work ---------------------------------------------------

desktop stop compositor
on_exit 'desktop start compositor 2>/dev/null'
assert_eventually 3 "without a compositor the overlay is unmapped at work" overlay_unmapped
assert_throughout 2 "the overlay stays unmapped at work without a compositor" overlay_unmapped
assert_ne "$overlay_colour" "$(pixel_at "$cx" "$cy")" "the screen's centre at work without a compositor"

# A rest without a compositor: the veil shows (opaque, as opacity means
# nothing now) and stays on top.
tray_menu_choose "Change State"
assert_eventually 5 "without a compositor the veil is mapped during a rest" overlay_shown
assert_eventually 5 "the veil covers the screen in the overlay's colour" screen_centre_is "$overlay_colour"
assert_true "the veil is top-most" stacked_for_rest

# The compositor comes back during the rest: the veil fades on.
desktop start compositor
assert_true "the veil stays mapped when the compositor comes back" overlay_shown
a=$(veil_alpha)
assert_eventually 5 "the fade-in goes on with the compositor back" veil_alpha_above "$a"
assert_true "the veil is still top-most" stacked_for_rest
assert_ne "$overlay_colour" "$(pixel_at "$cx" "$cy")" "the screen's centre with the veil fading in (partly transparent)"

# It goes away again during the rest; back to work from there.
desktop stop compositor
assert_throughout 1 "the veil stays mapped without a compositor during the rest" overlay_shown
tray_menu_choose "Change State"
assert_eventually 3 "back at work without a compositor the overlay is unmapped" overlay_unmapped
assert_eventually 3 "no screen in the overlay's colour at work" screen_centre_is_not "$overlay_colour"

# The compositor returns at work: the overlay is mapped again, invisible,
# not top-most, out of the taskbar and click-through.
desktop start compositor
assert_eventually 3 "with the compositor back the overlay is mapped again" overlay_shown
ov=$(overlay)
assert_true "the overlay shows nothing at work with the compositor back" no_veil
assert_false "the overlay is not top-most at work" has_wm_state "$ov" ABOVE
assert_eventually 2 "the overlay skips the taskbar" has_wm_state "$ov" SKIP_TASKBAR
click_target_start $((cx - 100)) $((cy - 100)) 200 200
xdotool windowraise "$(frame_of "$ov")" 2>/dev/null || true
assert_eventually 5 "the overlay lies above the click target" is_stacked_above "$ov" "$CLICK_TARGET"
click_at "$cx" "$cy"
assert_eventually 5 "a click reaches the window beneath the overlay mapped anew" clicks_more_than 0

app_stop TERM

# --- the X server goes away -------------------------------------------------------------

# A desktop of this test's own, so the shared one lives on; the program runs
# from a copy of its own there, with the core size limit lifted so that a
# crash would leave its core file behind.
desk2=$E2E_TMP/desk2
mkdir -p "$desk2"
"$E2E_DIR/desktop.sh" start "$desk2" >/dev/null || fail "the second desktop did not start"
on_exit '"$E2E_DIR/desktop.sh" stop "$desk2"'
mkdir "$E2E_TMP/app2"
cp "$NOCTIVO" "$SETTINGS" "$E2E_TMP/app2/"
(
  set -a
  # shellcheck disable=SC1091
  . "$desk2/env"
  set +a
  ulimit -c unlimited 2>/dev/null || true
  cd "$E2E_TMP/app2"
  exec ./noctivo </dev/null >"$E2E_TMP/app2.log" 2>&1
) &
pid2=$!
on_exit 'stop_pid "$pid2"'
display2=$(sed -n 's/^DISPLAY=//p' "$desk2/env")
on_desk2() { DISPLAY=$display2 "$@"; }
assert_eventually 10 "the program's overlay on the second desktop" on_desk2 xdotool search --name '^Noctivo$'
assert_eventually 10 "the program's tray icon on the second desktop" on_desk2 tray_icon noctivo

xvfb=$(awk '$1 == "xvfb" { print $2 }' "$desk2/pids")
[[ -n $xvfb ]] || fail "no X server recorded in $desk2/pids"
kill -TERM "$xvfb"
assert_eventually 10 "the program ends when the X server goes away" not alive "$pid2"
status=0
wait "$pid2" || status=$?
note "exit status $status after the X server went away; it printed: $(tr '\n' ' ' <"$E2E_TMP/app2.log")"
if ((status >= 128)); then
  # Where it crashed, for whoever reads the log: the core is gone with the test's folder.
  core=$(find "$E2E_TMP" -name 'core*' -type f | head -n 1)
  [[ -z $core ]] || ! command -v gdb >/dev/null ||
    gdb -batch -ex 'thread apply all bt' "$E2E_TMP/app2/noctivo" "$core" 2>&1 | grep -E '^(Thread|#)' | head -n 80
  fail "the program was ended by signal $((status - 128)) when the X server went away"
fi
assert_eq "Noctivo.settings noctivo" "$(LC_ALL=C ls "$E2E_TMP/app2" | tr '\n' ' ' | sed 's/ $//')" \
  "files beside the program after the X server went away (a core file?)"
# With the kernel's usual pattern a core file lands in the working folder;
# look through the whole test folder in case the program changed folders.
assert_eq "" "$(find "$E2E_TMP" -name 'core*' -type f)" "core files after the X server went away"
