#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Minimised mode through the application's own taskbar window: minimising it
# hides the overlay, the title reads "[hidden] -Noctivo" and the menu offers
# only Add (when due), About and Quit; restoring it brings the overlay back
# as it was (out of the taskbar, click-through, invisible at work), the
# progress in the title and the full menu.
. "$(dirname "$0")/lib.sh"
only_on x11 "minimised mode needs the taskbar window, which Wayland has not"

settings '$00404000' 15 3 1

overlay() { app_overlay; }
overlay_shown() { local w; w=$(overlay) && is_viewable "$w"; }
overlay_gone() { ! overlay_shown; }
entry_title() { window_name "$entry"; }
entry_title_is() { [[ $(entry_title) == "$1" ]]; }
clicks_more_than() { (($(click_target_count) > $1)); }
entry_shows_progress() { [[ $(entry_title) =~ ^\[[0-9]+\ %\]$ ]]; }

app_start
assert_eventually 10 "the overlay" overlay_shown
assert_eventually 5 "the progress in the application's title" progress_text_matches '^\[[0-9]+ %\]$'
entry=$(app_entry)
assert_true "the taskbar window shows the progress" entry_shows_progress
assert_eventually 10 "the icon docks in the panel" tray_icon noctivo

# Minimise, as the taskbar does.
xdotool windowminimize "$entry"
assert_eventually 2 "minimising unmaps the overlay" overlay_gone
assert_eventually 2 "the title while minimised" entry_title_is "[hidden] -Noctivo"
assert_true "the program runs on" app_running
# It stays so over the next ticks.
assert_throughout 2 "the title stays so over the next ticks" entry_title_is "[hidden] -Noctivo"
assert_true "the overlay stays hidden" overlay_gone
# Settings, Change State and Reset State are off while minimised.
menu_open
assert_eq "-|---|11" "$(menu_layout)" "menu items while minimised (| separator, 1 enabled, - disabled)"
xdotool key Escape
assert_eventually 5 "Escape closes the menu" no_menu_window

# Restore, as activating it from the taskbar does.
xdotool windowactivate "$entry"
assert_eventually 2 "restoring maps the overlay again" overlay_shown
assert_eventually 2 "the title shows the progress again" entry_shows_progress
ov=$(overlay)
assert_true "the overlay shows nothing at work after the restore" no_veil
# The window manager forgets the skip states at the unmap; the program sends
# them again once the overlay is back on the screen.
assert_eventually 2 "the overlay still skips the taskbar" has_wm_state "$ov" SKIP_TASKBAR
assert_eventually 2 "the overlay still skips the pager" has_wm_state "$ov" SKIP_PAGER
assert_false "the overlay is not top-most at work" has_wm_state "$ov" ABOVE
read -r sw _ < <(screen_size)
assert_eq "0 0 $sw $(workarea_bottom)" "$(geometry "$ov")" "overlay geometry after the restore"
assert_eq 1 "$(taskbar_entries)" "task buttons in the panel (the program's entry only)"
menu_open
assert_eq "1|-11|11" "$(menu_layout)" "menu items after the restore"
xdotool key Escape
assert_eventually 5 "Escape closes the menu" no_menu_window

# The overlay shown anew still lets clicks through.
read -r _ _ w h < <(geometry "$ov")
click_target_start $((w / 2 - 100)) $((h / 2 - 100)) 200 200
xdotool windowraise "$(frame_of "$ov")" 2>/dev/null || true
assert_eventually 5 "the overlay lies above the click target" is_stacked_above "$ov" "$CLICK_TARGET"
click_at $((w / 2)) $((h / 2))
assert_eventually 5 "a click reaches the window beneath the restored overlay" clicks_more_than 0

app_stop TERM
