#!/usr/bin/env bash
# A lock screen started during a rest on sway (swaylock, red), with 1 minute
# of work and 1 of rest: within seconds the screen shows the lock's own
# colour, not the veil over it; once the lock is gone the veil is full again
# and the rest goes on.
# label: long
. "$(dirname "$0")/lib.sh"
only_on sway "swaylock, a lock screen that is a layer surface as the veil is"
command -v swaylock >/dev/null || fail "swaylock is not installed"

settings '$00404000' 1 1 1
LOCK_COLOUR='#ff0000'
read -r px py < <(probe_point)
lock_shows() { [[ $(pixel_at "$px" "$py") == "$LOCK_COLOUR" ]]; }

app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 80 "the rest begins" progress_text_is "[100 %]"
assert_eventually 40 "the veil is full" veil_is_full

as_user swaylock -c "${LOCK_COLOUR#\#}" </dev/null >"$E2E_TMP/swaylock.log" 2>&1 &
lock=$!
on_exit "stop_pid $lock"
assert_eventually 6 "the lock screen shows its own colour during the rest" lock_shows
assert_throughout 3 "the lock screen stays above the veil" lock_shows

stop_pid "$lock"
assert_eventually 5 "the veil is full again once the lock is gone" veil_is_full
assert_true "the rest goes on" progress_text_matches '^\[[0-9]+ %\]$'
app_stop TERM
