#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Steered where no tray shows the icon (the desktop's tray host stopped):
#   - --help and --version answer without a display; an unknown argument is
#     a usage error; with no copy running a command fails with 4;
#   - the running copy: --status prints the state and the title, --status
#     --follow a line at each change until the copy ends; within 18 s of the
#     start a desktop notification (seen on the session bus) and one line on
#     stderr say where the commands are;
#   - a start without arguments stays silent with 1 and opens the copy's
#     menu, seen on the screen;
#   - the commands act as the menu's items: --add at work is refused with 5,
#     --change-state brings the veil to its full within the fade-in's time,
#     --settings opens the Settings dialog, --quit ends the copy (exit 0,
#     both processes) and a second --quit finds none (4);
#   - with the tray back, a start without arguments opens nothing; when the
#     tray leaves again, the word comes 10 s later.
. "$(dirname "$0")/lib.sh"
only_on x11 sway kwin gnome "a tray host to stop, which weston has not"

settings '$00404000' 15 3 1
on_exit 'desktop start tray 2>/dev/null' # the later tests need a tray
desktop stop tray

# noctivo ARGS... : the program run as the desktop's user; its output in
# $E2E_TMP/out and err, its exit status in CMD_STATUS.
noctivo() {
  CMD_STATUS=0
  (as_user "$NOCTIVO" "$@") </dev/null >"$E2E_TMP/out" 2>"$E2E_TMP/err" || CMD_STATUS=$?
}
status_matches() { noctivo --status && [[ $(cat "$E2E_TMP/out") =~ $1 ]]; }
lines_in() { wc -l <"$1"; }
more_lines_than() { (($(lines_in "$1") > $2)); }

# --- without a display, without a running copy ----------------------------------------

help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$NOCTIVO" --help) || fail "--help without a display failed ($?)"
[[ $help == *--quit* && $help == *--status* && $help == *64* ]] || fail "--help names --quit, --status and the statuses: $help"
assert_eq "Noctivo 3.0" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$NOCTIVO" --version)" "--version without a display"
noctivo --snooze
assert_eq 64 "$CMD_STATUS" "exit status of an unknown argument"
assert_true "the usage on stderr" grep -q -- --change-state "$E2E_TMP/err"
assert_eq "" "$(cat "$E2E_TMP/out")" "nothing on stdout after a usage error"
noctivo --status
assert_eq 4 "$CMD_STATUS" "exit status of --status with no copy running"

# --- the running copy --------------------------------------------------------------------

(as_user dbus-monitor "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") \
  >"$E2E_TMP/notify.log" 2>&1 &
monitor=$!
on_exit 'stop_pid "$monitor"'
started=$(now_us)
app_start
assert_eventually 10 "--status answers with the state and the progress" status_matches '^work \[[0-9]+ %\]$'
note "--status answered $((($(now_us) - started) / 1000)) ms after the start"
# Where the desktop shows the title (X11's taskbar entry), they agree.
if title=$(progress_text 2>/dev/null) && [[ -n $title ]]; then
  before=$(cat "$E2E_TMP/out")
  status_matches . && [[ "work $title" == "$before" || "work $title" == $(cat "$E2E_TMP/out") ]] ||
    fail "--status said '$before', the title reads '$title'"
fi
(as_user "$NOCTIVO" --status --follow) </dev/null >"$E2E_TMP/follow.log" 2>&1 &
follower=$!
on_exit 'stop_pid "$follower"'
assert_eventually 5 "--status --follow prints the status at once" more_lines_than "$E2E_TMP/follow.log" 0

assert_eventually 18 "a desktop notification names noctivo --help" grep -q 'noctivo --help' "$E2E_TMP/notify.log"
note "the notification $((($(now_us) - started) / 1000)) ms after the start"
assert_eq 1 "$(grep -c 'noctivo --help' "$APP_LOG")" "lines on stderr that say where the commands are"

# A second start: silent, exit 1, and the running copy's menu on the screen.
noctivo
assert_eq 1 "$CMD_STATUS" "exit status of a second start"
assert_eq "" "$(cat "$E2E_TMP/out" "$E2E_TMP/err")" "what a second start prints"
assert_eventually 5 "the second start opens the running copy's menu" menu_seen
note "menu at $(menu_window_rect)"
menu_window_close
assert_eventually 5 "the menu closes" no_menu_shown

# --- the commands ----------------------------------------------------------------------

noctivo --add
assert_eq 5 "$CMD_STATUS" "exit status of --add at work"
assert_true "--add at work says why" grep -q 'Add is offered only while a rest fades in' "$E2E_TMP/err"

lines=$(lines_in "$E2E_TMP/follow.log")
noctivo --change-state
assert_eq 0 "$CMD_STATUS" "exit status of --change-state"
changed=$(now_us)
assert_eventually 5 "--status --follow tells of the rest" grep -qx 'rest \[100 %\]' "$E2E_TMP/follow.log"
assert_eventually 5 "the veil begins to fade in" veil_alpha_at_least 2
assert_eventually 30 "the veil at its full after --change-state" veil_is_full
note "the veil full $((($(now_us) - changed) / 1000)) ms after --change-state"
more_lines_than "$E2E_TMP/follow.log" "$lines" || fail "no line followed the change"
noctivo --change-state
assert_eventually 2 "a second --change-state drops the veil at once" no_veil

noctivo --settings
assert_eq 0 "$CMD_STATUS" "exit status of --settings"
assert_eventually 5 "--settings opens a window titled Settings" app_window_named '^Settings$'
window_close "$(app_window_named '^Settings$')"
assert_eventually 5 "closing Settings" no_window_named '^Settings$'

noctivo --quit
assert_eq 0 "$CMD_STATUS" "exit status of --quit"
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "the running copy's exit status after --quit"
wait_for 5 not alive "$follower" || fail "--status --follow did not end with the copy"
follow_status=0
wait "$follower" || follow_status=$?
assert_eq 0 "$follow_status" "exit status of --status --follow once the copy ended"
noctivo --quit
assert_eq 4 "$CMD_STATUS" "exit status of a second --quit"
assert_true "a second --quit says that no copy runs" grep -q 'no copy of Noctivo runs' "$E2E_TMP/err"

# --- with a tray ------------------------------------------------------------------------

desktop start tray
app_start
assert_eventually 15 "the tray shows the icon" tray_shown
noctivo
assert_eq 1 "$CMD_STATUS" "exit status of a second start beside a tray icon"
# The first copy's word is the one line in the log.
quiet_beside_tray() { no_menu_shown && [[ $(grep -c 'noctivo --help' "$APP_LOG") == 1 ]]; }
assert_throughout 12 "beside a tray icon, no menu from a second start and no word of where the commands are" \
  quiet_beside_tray

# The tray leaves while the copy runs (a panel that crashes or is switched
# off): the word comes then, once the tray has stayed away.
left=$(now_us)
desktop stop tray
told_again() { [[ $(grep -c 'noctivo --help' "$APP_LOG") == 2 ]]; }
assert_eventually 18 "the word once the tray has left" told_again
note "the word $((($(now_us) - left) / 1000)) ms after the tray left"
