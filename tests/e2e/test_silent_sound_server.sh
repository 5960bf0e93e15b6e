#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A sound server that accepts and never answers (a stopped or wedged
# PulseAudio) holds each call of the sound library for half a minute: the
# return to work still rings three X bells within a few seconds, and SIGTERM
# while the library's call still hangs ends the program within 3 s, with
# exit status 0. A rest started with Change State: about 1.5 minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 "the X bell, which rings where the sound server does not answer"

sock=$E2E_TMP/silent-sound-server
silent_socket silent "$sock"
listening() { [[ -S $sock ]]; }
assert_eventually 5 "the silent sound server listens" listening

settings '$00404000' 15 1 1
xbell_watch_start
PULSE_SERVER=unix:$sock app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the first tick" progress_text_matches '^\[[0-9]+ %\]$'
tray_menu_choose "Change State"
assert_eventually 5 "the rest begins" progress_text_is "[100 %]"
assert_eventually 100 "the rest ends" progress_text_is "[0 %]"
returned=$(now_us)
bells_are() { (($(xbell_count) == $1)); }
soft assert_eventually 15 "three X bells at the return to work" bells_are 3
note "$(xbell_count) X bells, the last $((($(now_us) - returned) / 1000)) ms or less after the return to work"
kill -TERM "$APP_PID"
asked=$(now_us)
app_wait_exit 3
note "SIGTERM answered in $((($(now_us) - asked) / 1000)) ms"
assert_eq 0 "$APP_STATUS" "exit status after SIGTERM"
