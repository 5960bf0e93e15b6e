#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A whole session as a user meets it, with 1 minute of work and 1 of rest:
#   - the program starts at login before the desktop's tray host (the panel
#     comes 3 s later): its icon shows within 8 s of the start, and its menu
#     works;
#   - the veil's text follows the rest: read off the screen at 92-98 s and
#     again at 108-114 s of the cycle (the veil full, the rest counting), it
#     differs;
#   - the return to work plays exactly three separate sounds through the
#     desktop's sound server (recorded from its null sink's monitor), though
#     it is the program's first sound;
#   - SIGTERM ends it with exit code 0.
# Each of these is reported on its own, the others checked still. About 2.5
# minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a tray host started after the program, which weston has not"

settings '$00404000' 1 1 1
cycle_s() { echo $((($(now_us) - started) / 1000000)); }
cycle_at_least() { (($(cycle_s) >= $1)); }

# The label's corner of the veil (the label stands at 56,56) as a digest.
label_digest() {
  screenshot "$E2E_TMP/label.png"
  convert "$E2E_TMP/label.png" -crop 700x200+40+40 +repage rgb:- | md5sum
}

desktop stop tray
on_exit 'desktop start tray'
app_start
started=$(now_us)
assert_throughout 3 "the program runs while no tray host is up" app_running
desktop start tray
note "the tray host was up $((($(now_us) - started) / 1000)) ms after the start"
icon_and_menu() {
  assert_eventually $((8 - $(cycle_s))) "the program's icon within 8 s of the start, the tray host 3 s late" tray_shown
  note "the icon showed $((($(now_us) - started) / 1000)) ms after the start"
  assert_eq "1|-11|11" "$(tray_menu_layout)" "the menu of the icon that came after the tray host"
}
soft icon_and_menu

assert_eventually 100 "92 s into the cycle" cycle_at_least 92
assert_true "the veil is full 92 s into the cycle" veil_is_full
first=$(label_digest)
note "the veil's text at $(cycle_s) s: $first"
assert_eventually 20 "108 s into the cycle" cycle_at_least 108
assert_true "the veil is full 108 s into the cycle" veil_is_full
second=$(label_digest)
note "the veil's text at $(cycle_s) s: $second"
((108 <= $(cycle_s) && $(cycle_s) <= 114)) || fail "the second reading came late, at $(cycle_s) s"
soft assert_ne "$first" "$second" "the veil's text between 92 s and 114 s of the cycle (unchanged)"

# The return to work, about 147 s into the cycle; the beeps ring out while
# the veil stays away.
sound_record_start
assert_eventually 60 "the rest ends" no_veil
assert_throughout 3 "the veil stays away at work" no_veil
read -r count onsets < <(sound_count)
note "sounds at the return to work: $count (onsets, ms into the recording: $onsets)"
soft assert_eq 3 "$count" "separate sounds at the return to work"
app_stop TERM
