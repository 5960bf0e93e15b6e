#!/usr/bin/env bash
# A settings file that cannot be read, at start: the error report shows; OK
# carries on with the clock running, Cancel ends the program with exit 0,
# and so do SIGTERM, SIGINT, SIGHUP and closing the task while the report
# shows. A line of 10 MB is reported at
# once, quoted by its start.
. "$(dirname "$0")/lib.sh"

settings=$(dirname "$NOCTIVO")/Noctivo.settings
entry_shows_progress() { local w; w=$(app_entry) && [[ $(window_name "$w") =~ ^\[[0-9]+\ %\]$ ]]; }
is_foreground() { [[ $(active_window) == "$1" ]]; }
no_report() { ! report_window; }

# report_answer KEY : brings the report forward and answers it with KEY.
report_answer() {
  local box
  box=$(report_window)
  xdotool windowactivate "$box" 2>/dev/null || true
  assert_eventually 5 "the report takes the keyboard" is_foreground "$box"
  xdotool key "$1"
}

printf 'clWhite\r\nten\r\n3\r\n1\r\n' >"$settings"

# The answers go through the keyboard and the panel, which the Wayland test
# desktop has not; there the report's showing and the signals are checked.
if on_x11; then
# OK (the default button, Return) carries on with the clock running.
app_start
assert_eventually 10 "the error report at start" report_window
assert_false "no tick while the report shows" entry_shows_progress
report_answer Return
assert_eventually 5 "OK closes the report" no_report
assert_eventually 5 "the clock runs after OK" entry_shows_progress
assert_true "the program runs on after OK" app_running
app_signal TERM
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after SIGTERM"

# Cancel (Escape) ends the program.
app_start
assert_eventually 10 "the error report at start" report_window
report_answer Escape
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after Cancel"
fi

# A session's SIGTERM, SIGINT or SIGHUP while the report shows.
for signal in TERM INT HUP; do
  app_start
  assert_eventually 10 "the error report at start" report_window
  app_signal "$signal"
  app_wait_exit 5
  assert_eq 0 "$APP_STATUS" "exit status after SIG$signal while the report shows"
done

# The panel's close on the task while the report shows: the program's task
# came first, the report's second (tint2rc keeps them in that order).
if on_x11; then
two_task_buttons() { [[ $(task_button_centres | wc -l) == 2 ]]; }
app_start
assert_eventually 10 "the error report at start" report_window
assert_eventually 10 "the program's and the report's task buttons" two_task_buttons
read -r bx by < <(task_button_centres | head -n 1)
click_at "$bx" "$by" 3
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after closing the task while the report shows"
fi

# A second line of 10 MB of digits.
{
  printf 'clWhite\r\n'
  head -c 10485760 /dev/zero | tr '\0' '7'
  printf '\r\n3\r\n1\r\n'
} >"$settings"
app_start
assert_eventually 10 "the error report for a 10 MB line" report_window
if on_sway; then
  read -r _ _ w h < <(sway_window_rect "$(report_window)")
else
  read -r _ _ w h < <(geometry "$(report_window)")
fi
read -r sw sh < <(screen_size)
((w < sw && h < sh)) || fail "the report (${w}x${h}) does not fit on the screen (${sw}x${sh})"
app_signal TERM
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status after SIGTERM"
