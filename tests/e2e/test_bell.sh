#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# With no sound server to reach, the return to work rings the X bell three
# times (counted from the server's bell events). A rest started with Change
# State: about 1.5 minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 "the X bell, where the sound server fails and an X display exists"

settings '$00404000' 15 1 1
xbell_watch_start
PULSE_SERVER=unix:$E2E_TMP/no-sound-server app_start
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the first tick" progress_text_matches '^\[[0-9]+ %\]$'
tray_menu_choose "Change State"
assert_eventually 5 "the rest begins" progress_text_is "[100 %]"
assert_eventually 100 "the rest ends" progress_text_is "[0 %]"
bells_are() { (($(xbell_count) == $1)); }
assert_eventually 5 "three X bells at the return to work" bells_are 3
assert_throughout 2 "no more than three X bells" bells_are 3
app_stop TERM
