#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A program folder of the user's that others may write to (mode 0777), and
# in it a settings file that another user put there, with a 1-minute period:
# the program takes it as no file: the first start's settings dialog opens,
# and 9 s after the start its title is not past [4 %] (a 1-minute period
# would show 15 %). About 15 s.
. "$(dirname "$0")/lib.sh"
only_on x11 "elsewhere the harness gives the program's folder to the desktop's user at each start"

app_dir=$(dirname "$NOCTIVO")
mode=$(stat -c %a "$app_dir")
on_exit "chmod $mode '$app_dir'; rm -f '$SETTINGS'"
chmod 0777 "$app_dir"
settings '$00404000' 1 1 1
chown 65534:65534 "$SETTINGS"

app_start
started=$(now_us)
assert_eventually 10 "the program is up" app_ready
assert_eventually 5 "the first start's settings dialog" app_window_named '^Settings'
since_start_at_least() { (($(now_us) - started >= $1 * 1000000)); }
assert_eventually 12 "9 s after the start" since_start_at_least 9
progress=$(progress_text)
note "the title 9 s after the start: $progress"
# The dialog opens at the first tick, before any progress is shown.
if [[ $progress != Noctivo ]]; then
  [[ $progress =~ ^\[([0-9]+)\ %\]$ ]] || fail "neither the program's name nor a progress in the title: '$progress'"
  ((BASH_REMATCH[1] <= 4)) || fail "the title is past [4 %] 9 s after the start: another user's settings were loaded"
fi
app_stop TERM
