#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The error report's answers, by keyboard and through the panel: OK (Return,
# the default button) carries on with the clock running, Cancel (Escape)
# ends the program with exit 0, and so does closing the task while the
# report shows.
. "$(dirname "$0")/lib.sh"
only_on x11 "keys are typed and task buttons clicked through X"

settings clWhite ten 3 1
report() { app_window_named '^Noctivo$'; }
entry_shows_progress() { [[ $(progress_text) =~ ^\[[0-9]+\ %\]$ ]]; }
is_foreground() { [[ $(active_window) == "$1" ]]; }
two_task_buttons() { (($(taskbar_entries) == 2)); }

# report_answer KEY : brings the report forward and answers it with KEY.
report_answer() {
  local box
  box=$(report)
  activate_window "$box" || true
  assert_eventually 5 "the report takes the keyboard" is_foreground "$box"
  xdotool key "$1"
}

app_start
assert_eventually 10 "the error report at start" report
assert_false "no tick while the report shows" entry_shows_progress
report_answer Return
assert_eventually 5 "OK closes the report" not report
assert_eventually 5 "the clock runs after OK" entry_shows_progress
assert_true "the program runs on after OK" app_running
app_stop TERM

app_start
assert_eventually 10 "the error report at start" report
report_answer Escape
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after Cancel"

# The program's task came first, the report's second (tint2rc keeps them in
# that order).
app_start
assert_eventually 10 "the error report at start" report
assert_eventually 10 "the program's and the report's task buttons" two_task_buttons
read -r bx by < <(task_button_centres | head -n 1)
click_at "$bx" "$by" 3
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after closing the task while the report shows"
