#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The overlay at work: laid over the primary screen down to the work area's
# bottom, invisible, click-through, out of the taskbar; the application's own
# taskbar entry carries the title; a session's SIGTERM ends it cleanly.
. "$(dirname "$0")/lib.sh"
only_on x11 "an overlay window with window-manager states, a taskbar"

settings '$00404000' 15 3 1
before=$(md5sum <"$SETTINGS")

app_start
assert_eventually 10 "the overlay, a window titled Noctivo" app_overlay
assert_eventually 5 "the application's taskbar window shows the progress" progress_text_is "[0 %]"
entry=$(app_entry)
overlay=$(app_overlay)

read -r sw _ < <(screen_size)
assert_eq "0 0 $sw $(workarea_bottom)" "$(geometry "$overlay")" "overlay geometry"
assert_true "the overlay shows nothing at work" no_veil
assert_true "the overlay is mapped" is_viewable "$overlay"
assert_true "the overlay skips the taskbar" has_wm_state "$overlay" SKIP_TASKBAR
assert_true "the overlay skips the pager" has_wm_state "$overlay" SKIP_PAGER
assert_false "the overlay is not top-most at work" has_wm_state "$overlay" ABOVE
assert_false "the entry skips nothing" has_wm_state "$entry" SKIP_TASKBAR
assert_eq 1 "$(taskbar_entries)" "task buttons in the panel (the program's entry only)"

# A click at the overlay's centre reaches the window beneath it.
read -r _ _ w h < <(geometry "$overlay")
click_target_start $((w / 2 - 100)) $((h / 2 - 100)) 200 200
xdotool windowraise "$(frame_of "$overlay")" 2>/dev/null || true
assert_eventually 5 "the overlay lies above the click target" is_stacked_above "$overlay" "$CLICK_TARGET"
clicked() { (($(click_target_count) >= 1)); }
click_at $((w / 2)) $((h / 2))
assert_eventually 5 "the click reached the window beneath the overlay" clicked

app_stop TERM
assert_eq "Noctivo.settings" "$(files_beside_app)" "files beside the program"
assert_eq "$before" "$(md5sum <"$SETTINGS")" "the settings file is untouched"
