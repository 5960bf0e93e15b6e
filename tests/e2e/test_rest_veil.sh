#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A rest over a white window of another program, with 1 minute of work and 1
# of rest, on whichever X11 desktop the driver starts (DESKTOP_WM,
# DESKTOP_COMPOSITOR: i3, marco, KWin, with or without a compositor):
#   - the veil over the window at its full strength, read at two moments of
#     the rest (opaque where nothing composites);
#   - the panel's pixels as before the rest: the veil stays in the work area,
#     also where the window manager publishes none (i3: the bar's strut);
#   - on i3, its focus command for floating windows never gives the keyboard
#     to a window of the program, at work or in the rest;
#   - with no tray host, the menu that a bare second start opens and the
#     About dialog chosen in it read their own colours during the rest, as at
#     work (also under KWin's compositor, which paints the veil above every
#     managed window), and the veil stays full beside them and comes back
#     full where About was once it closes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 "window managers, compositors and docks of an X server"

settings '$00404000' 1 1 1
WHITE='#ffffff'

xterm -bg white -fg white -geometry 80x24+100+100 -title e2e-white </dev/null >"$E2E_TMP/xterm.log" 2>&1 &
on_exit "stop_pid $!"
assert_eventually 10 "the white window appears" window_by_name '^e2e-white$'
white=$(window_by_name '^e2e-white$')
assert_eventually 10 "the white window is shown" is_viewable "$white"
activate_window "$white"
# Left of the middle of its lower half: the pointer's menu (top left) and
# the dialogs (the screen's middle) keep clear of it; on i3 the window fills
# the screen above the bar.
read -r wx wy ww wh < <(window_rect "$white")
px=$((wx + ww / 4))
py=$((wy + wh * 3 / 4))
white_at_p() { colour_near "$(pixel_at "$px" "$py")" "$WHITE" 0; }
assert_eventually 5 "the window shows white at $px,$py" white_at_p

# The panel's top row but the right end, where the tray and the clock change.
read -r bx by bw _ < <(x11_panel_rect)
panel_row() { import -window root -crop "$((bw - 150))x1+$bx+$by" +repage -depth 8 txt:- | awk 'NR > 1 { print $1, $3 }'; }
# The row as it differs is kept beside the scenario's log.
panel_as_before() {
  panel_row >"$E2E_TMP/panel-now.log"
  diff -q "$E2E_TMP/panel-before.log" "$E2E_TMP/panel-now.log" >/dev/null
}
panel_steady() {
  local row
  row=$(panel_row)
  sleep 0.5
  [[ $(panel_row) == "$row" ]]
}

# The middle of About's title bar, where its window manager frames it
# (_NET_FRAME_EXTENTS): the frame is uncovered with the dialog.
about_title_colour() {
  local w x y width top
  w=$(app_window_named '^About$') || return 1
  read -r x y width _ < <(window_rect "$w")
  IFS=', ' read -r _ _ top _ <<<"$(prop "$w" _NET_FRAME_EXTENTS)"
  ((${top:-0} > 1)) || return 1
  pixel_at $((x + width / 2)) $((y - top / 2))
}

not_ours() {
  local w
  w=$(xdotool getwindowfocus 2>/dev/null) || return 0
  [[ $(prop "$(hexid "$w")" _NET_WM_PID) != "$APP_PID" && $(prop "$(active_window)" _NET_WM_PID) != "$APP_PID" ]]
}
# i3's $mod+space: the focus from the tiled windows to the floating ones
# (the overlay at work where a compositor runs) and back. The taskbar entry
# lies in i3's scratchpad, so there may be no floating window at all.
focus_toggles_past_the_program() {
  [[ ${DESKTOP_WM:-} == i3 ]] || return 0
  local n answer
  for n in 1 2 3; do
    answer=$(i3-msg -q 'focus mode_toggle' 2>&1) || [[ $answer == *"Failed to find a floating container"* ]] ||
      fail "i3-msg 'focus mode_toggle' ($1, $n): $answer"
    assert_throughout 1 "i3's focus mode_toggle ($1, $n) gives no window of the program the focus" not_ours
  done
}

app_start
app_started=$(($(now_us) / 1000000))
assert_eventually 10 "the program is up" app_ready
assert_eventually 10 "the tray shows the icon" tray_shown
focus_toggles_past_the_program "at work"
activate_window "$white"

desktop stop tray
open_menu "at work"
menu_at_work=$(menu_colour)
menu_window_close
assert_eventually 5 "the menu closes" not menu_window_rect
open_about "at work"
about_at_work=$(about_colour)
title_at_work=$(about_title_colour) || title_at_work=
read -r ax ay _ _ < <(window_rect "$(app_window_named '^About$')")
close_about "at work"
# Where About was: what shows there once it is closed, veiled in the rest.
beneath_about=$(pixel_at $((ax + 8)) $((ay + 8)))
note "at work the menu shows $menu_at_work, About $about_at_work at $ax,$ay ($beneath_about beneath), its title bar ${title_at_work:-none}"
desktop start tray
assert_eventually 10 "the tray shows the icon again" tray_shown
activate_window "$white"
assert_eventually 5 "the window shows white again" white_at_p
assert_eventually 10 "the panel settles" panel_steady
panel_row >"$E2E_TMP/panel-before.log"
note "the panel at $bx,$by, ${bw} wide"

assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
veil_full_over_white() { veil_is_full_at "$px" "$py" "$WHITE"; }
wait_for 40 veil_full_over_white ||
  fail "over the white window the screen shows $(pixel_at "$px" "$py"), not the full veil ($(blend "$VEIL_COLOUR" "$WHITE" "$VEIL_ALPHA"))"
note "over the white window the veil shows $(pixel_at "$px" "$py") (alpha $VEIL_ALPHA: $(blend "$VEIL_COLOUR" "$WHITE" "$VEIL_ALPHA"))"
read -r _ oy _ oh < <(geometry "$(app_overlay)")
assert_true "the veil ends above the panel ($oy+$oh, the panel at $by)" test $((oy + oh)) -le "$by"
assert_true "the panel shows as before the rest" panel_as_before
focus_toggles_past_the_program "in the rest"
assert_throughout 3 "the veil stays full over the white window" veil_full_over_white
note "$(($(now_us) / 1000000 - app_started)) s after the start the veil shows $(pixel_at "$px" "$py") there"
assert_true "the panel still shows as before the rest" panel_as_before

desktop stop tray
open_menu "in the rest"
menu_as_at_work() { [[ $(menu_colour) == "$menu_at_work" ]]; }
wait_for 3 menu_as_at_work || fail "the menu shows $(menu_colour) in the rest, $menu_at_work at work"
note "in the rest the menu shows $(menu_colour), the veil beside it $(pixel_at "$px" "$py")"
menu_window_close
assert_eventually 5 "the menu closes in the rest" not menu_window_rect
open_about "in the rest"
about_as_at_work() { [[ $(about_colour) == "$about_at_work" ]]; }
wait_for 3 about_as_at_work || fail "the About dialog shows $(about_colour) in the rest, $about_at_work at work"
note "in the rest About shows $(about_colour), its title bar $(about_title_colour || echo none), the veil beside it $(pixel_at "$px" "$py")"
if [[ -n $title_at_work ]]; then
  title_as_at_work() { [[ $(about_title_colour) == "$title_at_work" ]]; }
  wait_for 3 title_as_at_work || fail "About's title bar shows $(about_title_colour) in the rest, $title_at_work at work"
fi
assert_true "the veil stays full beside the About dialog" veil_full_over_white
close_about "in the rest"
assert_true "the rest goes on" progress_text_matches '^\[[0-9]+ %\]$'
assert_true "the veil is still full" veil_full_over_white
veil_where_about_was() { veil_is_full_at $((ax + 8)) $((ay + 8)) "$beneath_about"; }
wait_for 3 veil_where_about_was ||
  fail "where About was the screen shows $(pixel_at $((ax + 8)) $((ay + 8))), not the full veil over $beneath_about"
app_stop TERM
