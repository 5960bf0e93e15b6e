#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A settings file that cannot be read, at start: the error report shows;
# a session's SIGTERM, SIGINT or SIGHUP ends the program with exit 0 while
# it shows. A line of 10 MB is reported at once, quoted by its start, in a
# report that fits on the screen. While it shows, the copy answers
# --status and the tray icon's menu opens. (Its answers:
# test_error_answers.sh.)
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a dialog to close with a click, which weston's headless backend cannot give"

settings clWhite ten 3 1
app_start
assert_eventually 10 "the error report at start" app_window_named '^Noctivo$'
status=0
out=$(as_user "$NOCTIVO" --status </dev/null 2>&1) || status=$?
assert_eq 0 "$status" "exit status of --status while the report shows"
assert_eq "work [0 %]" "$out" "what --status says while the report shows"
assert_eventually 15 "the tray shows the icon while the report shows" tray_shown
assert_eq "1|-11|11" "$(tray_menu_layout)" "the tray menu while the report shows"
assert_true "the report still shows" app_window_named '^Noctivo$'
app_stop TERM

for signal in TERM INT HUP; do
  app_start
  assert_eventually 10 "the error report at start" app_window_named '^Noctivo$'
  app_stop "$signal"
done

# A second line of 10 MB of digits.
{
  printf 'clWhite\r\n'
  head -c 10485760 /dev/zero | tr '\0' '7'
  printf '\r\n3\r\n1\r\n'
} >"$SETTINGS"
app_start
assert_eventually 10 "the error report for a 10 MB line" app_window_named '^Noctivo$'
read -r _ _ w h < <(window_rect "$(app_window_named '^Noctivo$')")
read -r sw sh < <(screen_size)
((w < sw && h < sh)) || fail "the report (${w}x${h}) does not fit on the screen (${sw}x${sh})"
app_stop TERM
