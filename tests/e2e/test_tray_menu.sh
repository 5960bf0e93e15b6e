#!/usr/bin/env bash
# The tray icon's menu, driven as a person would: on X11 through the docked
# icon (a right click opens the eight items in order; left and double clicks
# do nothing), on sway through the menu the item exports to the tray host
# (com.canonical.dbusmenu), where the icon must also carry its own picture.
# On both: Change State brings the veil in and, chosen again, drops it at
# once; Reset State in a rest starts its fade-in again; Add in a fade-in
# returns to work with Add's minutes left; About opens its dialog (on X11
# centred on the desktop, closed by its close box; on sway, as Settings, an
# ordinary window); Quit ends the program with exit code 0. Screenshots of the menu
# and the dialog are kept in $E2E_SHOTS (default /tmp/e2e-shots) for a person
# to look at.
. "$(dirname "$0")/lib.sh"

shots=${E2E_SHOTS:-/tmp/e2e-shots}
mkdir -p "$shots"
keep_shot() { # NAME : the screen now, into the test's folder and $shots.
  screenshot "$E2E_TMP/$1.png"
  cp "$E2E_TMP/$1.png" "$shots/$1.png"
  note "screenshot $shots/$1.png"
}

# 15 minutes of work: no rest of its own comes while the test runs.
settings=$(dirname "$NOCTIVO")/Noctivo.settings
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$settings"
before=$(md5sum <"$settings")

overlay() { app_overlay; }
overlay_above() { local w; w=$(overlay) && has_wm_state "$w" ABOVE; }
overlay_not_above() { local w; w=$(overlay) && ! has_wm_state "$w" ABOVE; }
about_gone() { ! app_window_named '^About$'; }
about_on_sway() { app_dialog '^About$'; }
no_about_on_sway() { ! about_on_sway; }

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the progress in the application's title" progress_text_matches '^\[[0-9]+ %\]$'

if on_x11; then
  assert_eventually 10 "the icon docks in the panel" tray_icon noctivo
  # Left and double clicks on the icon open nothing.
  icon=$(tray_icon noctivo)
  windows_before=$(app_windows)
  xdotool mousemove --window "$icon" 11 11 click 1
  sleep 0.3
  xdotool click --repeat 2 --delay 80 1
  sleep 1
  assert_false "a left or double click opens no menu" menu_window
  assert_eq "$windows_before" "$(app_windows)" "windows after left and double clicks"
  menu_open
  keep_shot tray_menu
  xdotool key Escape
  assert_eventually 5 "Escape closes the menu" no_menu_window
else
  # The tray host draws the item from its properties: the icon's own
  # pictures, a title, a menu.
  pixels=$(tray_icon_pixels)
  note "the item's icon holds $pixels bytes of pictures; its tooltip: $(tray_tooltip | tr '\n' '|')"
  ((pixels > 0)) || fail "the tray item has no picture of its own (IconPixmap is empty)"
  assert_eventually 5 "the tray host shows the item's own picture in the bar" tray_icon_shown
fi

# The menu: Settings | Add, Change State, Reset State | About, Quit; at work
# Add is the only disabled item.
assert_eq "1|-11|11" "$(tray_menu_layout)" "menu items at work (| separator, 1 enabled, - disabled)"

# Change State at work: a rest begins at once and the veil fades in.
menu_choose "Change State"
! on_x11 || assert_eventually 3 "Change State makes the overlay top-most" overlay_above
assert_eventually 5 "the veil fades in" veil_alpha_at_least 10
assert_eventually 3 "the title shows the whole rest to come" progress_text_is "[100 %]"
# While it fades in, Add is offered too.
assert_eq "1|111|11" "$(tray_menu_layout)" "menu items while the veil fades in"

# Change State in the rest: back to work at once, without a fade-out.
menu_choose "Change State"
assert_eventually 1 "Change State drops the veil at once" no_veil
! on_x11 || assert_eventually 2 "the overlay leaves the top-most band" overlay_not_above
assert_eventually 3 "work counts from the start again" progress_text_is "[0 %]"
sleep 1.5 # two ticks: no fade-out or fade-in starts of its own
assert_true "the veil stays away at work after Change State" no_veil
! on_x11 || assert_true "the overlay is not top-most at work" overlay_not_above

# Reset State during a rest starts its fade-in again from nothing; Add during
# a fade-in ends the rest with Add's minutes (1 of 15) left to work.
menu_choose "Change State"
assert_eventually 10 "the veil fades in" veil_alpha_at_least 30
menu_choose "Reset State"
assert_eventually 2 "Reset State starts the fade-in again" veil_alpha_below 10
assert_eventually 5 "the new fade-in" veil_alpha_at_least 6
assert_eq "[100 %]" "$(progress_text)" "the title after Reset State in the rest"
menu_choose Add
assert_eventually 2 "Add drops the veil at once" no_veil
assert_eventually 3 "work goes on with 1 of 15 minutes left" progress_text_is "[93 %]"
! on_x11 || assert_eventually 2 "the overlay leaves the top-most band after Add" overlay_not_above

if on_sway; then
  # Settings: an ordinary window in sway's tree; closing it is Cancel.
  menu_choose Settings
  assert_eventually 5 "a window titled Settings" app_dialog '^Settings$'
  swaymsg -q "[con_id=$(app_dialog '^Settings$')] kill"
  settings_gone() { ! app_dialog '^Settings$'; }
  assert_eventually 5 "closing Settings" settings_gone
  assert_eventually 3 "work goes on after Cancel" progress_text_matches '^\[9[34] %\]$'

  # About: an ordinary window in sway's tree, which closes like any other.
  menu_choose About
  assert_eventually 5 "a window titled About" about_on_sway
  sleep 0.3 # let it paint
  keep_shot about_dialog
  swaymsg -q "[con_id=$(about_on_sway)] kill"
  assert_eventually 5 "closing About" no_about_on_sway
  assert_true "the program runs on after About" app_running
  menu_choose Quit
  app_wait_exit 5
  assert_eq 0 "$APP_STATUS" "exit status after Quit"
  assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"
  assert_eq "$before" "$(md5sum <"$settings")" "the settings file is untouched"
  exit 0
fi

# About: its dialog centred on the desktop (all monitors; here one screen).
menu_choose About
assert_eventually 5 "a window titled About" app_window_named '^About$'
about=$(app_window_named '^About$')
assert_eventually 5 "the About dialog is shown" is_viewable "$about"
sleep 0.3 # let it paint
keep_shot about_dialog
read -r sw sh < <(screen_size)
read -r x y w h < <(geometry "$about")
read -r fx fy fw fh < <(geometry "$(frame_of "$about")")
# The client area or the frame is centred; the frame adds a title bar.
dx=$((2 * x + w - sw))
dy_client=$((2 * y + h - sh))
dy_frame=$((2 * fy + fh - sh))
((dx >= -6 && dx <= 6)) || fail "About is not centred across: client $x,$y ${w}x$h on ${sw}x$sh"
((dy_client >= -6 && dy_client <= 6)) || ((dy_frame >= -6 && dy_frame <= 6)) ||
  fail "About is not centred down: client $x,$y ${w}x$h, frame $fx,$fy ${fw}x$fh on ${sw}x$sh"
assert_eq "282 148" "$w $h" "About client size"

# Its close box: the rightmost button of the title bar (openbox, Clearlooks).
click_at $((fx + fw - 11)) $((fy + 9))
assert_eventually 5 "the close box closes About" about_gone
assert_true "the program runs on after About" app_running

# Quit: the program ends with exit code 0 and writes nothing.
menu_choose Quit
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after Quit"
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"
assert_eq "$before" "$(md5sum <"$settings")" "the settings file is untouched"
