#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The sound comes back after the sound server stalled: three rests started
# with --change-state (15 minutes of work, 1 of rest). The first rest's end
# plays three beeps through the desktop's own sound server; that server is
# stopped (SIGSTOP) across the second rest's end, where an X11 desktop rings
# three X bells instead and the cycle and --status go on; it runs again
# (SIGCONT) before the third rest, whose end plays three beeps again,
# recorded from the server's null sink. On an X11 desktop and on a Wayland
# one, which has no bell. About 5 minutes.
# label: long
# timeout: 600
. "$(dirname "$0")/lib.sh"
only_on x11 sway "the sound server's path is the same on every desktop; X11 has the bell, sway none"

settings '$00404000' 15 1 1
server=$(pid_of "$E2E_DESKTOP/pids" pulse)
[[ -n $server ]] || fail "no sound server among the desktop's processes"
on_exit 'kill -CONT "$server" 2>/dev/null || true'

noctivo() { (as_user "$NOCTIVO" "$@") </dev/null >"$E2E_TMP/out" 2>"$E2E_TMP/err"; }
status_matches() { noctivo --status && [[ $(cat "$E2E_TMP/out") =~ $1 ]]; }

# rest N : a rest from --change-state to the second tick of work after it.
rest() {
  noctivo --change-state || fail "--change-state for rest $1 failed"
  assert_eventually 10 "rest $1 begins" progress_text_is "[100 %]"
  assert_eventually 100 "rest $1 ends" progress_text_is "[0 %]"
  assert_eventually 20 "work after rest $1" progress_text_is "[1 %]"
}

[[ $E2E_DESKTOP_KIND != x11 ]] || xbell_watch_start
app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the first tick" progress_text_matches '^\[[0-9]+ %\]$'

sound_record_start
rest 1
read -r count onsets < <(sound_count)
note "rest 1, the sound server running: $count sounds (onsets, ms: $onsets)"
assert_eq 3 "$count" "separate sounds at the end of rest 1"

kill -STOP "$server"
note "the sound server stopped"
rest 2
if [[ $E2E_DESKTOP_KIND == x11 ]]; then
  bells_are() { (($(xbell_count) == $1)); }
  soft assert_eventually 10 "three X bells at the end of rest 2, the server stopped" bells_are 3
  note "$(xbell_count) X bells at the end of rest 2"
fi
assert_eventually 5 "--status answers while the sound server is stopped" status_matches '^work \['
kill -CONT "$server"
note "the sound server runs again"

sound_record_start
rest 3
read -r count onsets < <(sound_count)
note "rest 3, the sound server back: $count sounds (onsets, ms: $onsets)"
# On a new connection, which the first beep makes: the two after it keep
# their spacing from its late start.
assert_eq 3 "$count" "separate sounds at the end of rest 3, the server back"
app_stop TERM
