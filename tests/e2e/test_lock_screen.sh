#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A lock screen started during a rest (red), with 1 minute of work and 1 of
# rest: within seconds the screen shows the lock's own colour, not the veil
# over it, and keeps it while another window rises beneath the lock; once
# the lock is gone the veil is full again and the rest goes on.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 sway "lockers that are windows or layer surfaces as the veil is (i3lock, swaylock)"

settings '$00404000' 1 1 1
LOCK_COLOUR='#ff0000'
read -r px py < <(probe_point)
lock_shows() { colour_near "$(pixel_at "$px" "$py")" "$LOCK_COLOUR" 0; }

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
wait_for 40 veil_is_full || fail "the veil is not full within 40 s: $(veil_seen)"

lock_screen_start "${LOCK_COLOUR#\#}"
assert_eventually 6 "the lock screen shows its own colour during the rest" lock_shows
click_target_start 100 100 200 200
activate_window "$CLICK_TARGET"
assert_throughout 3 "the lock screen stays above the veil while another window rises" lock_shows

stop_pid "$LOCK_PID"
wait_for 5 veil_is_full || fail "the veil is not full again within 5 s once the lock is gone: $(veil_seen)"
assert_true "the rest goes on" progress_text_matches '^\[[0-9]+ %\]$'
app_stop TERM
