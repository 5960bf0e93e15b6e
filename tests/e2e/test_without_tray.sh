#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Steered where no tray shows the icon (the desktop's tray host stopped):
#   - --help and --version answer without a display, --help fails on a full
#     disk; an unknown argument is a usage error of one line and a hint;
#     with no copy running a command fails with 4 at once, also with a
#     DISPLAY that accepts and never answers;
#   - a follower started before the copy prints an empty line, then the
#     copy's status once it runs; --status polled from the start and around
#     the commands speaks of one period, that of the title; --json gives
#     waybar's form;
#   - within 18 s of the start a desktop notification (seen on the session
#     bus) and one line on stderr say where the commands are;
#   - a start without arguments stays silent with 1 and opens the copy's
#     menu, seen on the screen;
#   - the commands act as the menu's items: --add at work is refused with 5,
#     --change-state brings the veil to its full within the fade-in's time,
#     --settings opens the Settings dialog, --change-state while it is open
#     is refused with 5 and one line, --quit ends the copy (exit 0, both
#     processes; the followers print an empty line at once and wait for the
#     next copy) and a second --quit finds none (4);
#   - the launcher's actions with no copy running (--start) start one,
#     with the Settings dialog open, or in a rest;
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
[[ $help == *--quit* && $help == *--status* && $help == *64* && $help == *"-h, --help"* ]] ||
  fail "--help names -h, --quit, --status and the statuses: $help"
status=0
"$NOCTIVO" --help >/dev/full 2>/dev/null || status=$?
((status != 0)) || fail "--help into a full disk exits with 0"
assert_eq "Noctivo 3.0.0" "$(env -u DISPLAY -u WAYLAND_DISPLAY "$NOCTIVO" --version)" "--version without a display"
noctivo --snooze
assert_eq 64 "$CMD_STATUS" "exit status of an unknown argument"
assert_eq "noctivo: unknown option '--snooze'
Try 'noctivo --help'." "$(cat "$E2E_TMP/err")" "the usage error on stderr"
assert_eq "" "$(cat "$E2E_TMP/out")" "nothing on stdout after a usage error"
noctivo --status
assert_eq 4 "$CMD_STATUS" "exit status of --status with no copy running"

# A display that accepts and never answers holds up no command: they need
# none.
n=$((500 + RANDOM % 400))
while [[ -e /tmp/.X11-unix/X$n ]] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do n=$((n + 1)); done
silent_socket display "@/tmp/.X11-unix/X$n"
listening() { grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; }
assert_eventually 5 "the silent display listens" listening
asked=$(now_us)
status=0
(as_user timeout 20 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" "$NOCTIVO" --status) \
  </dev/null >/dev/null 2>&1 || status=$?
took=$((($(now_us) - asked) / 1000))
note "--status with a silent display: status $status after $took ms"
assert_eq 4 "$status" "exit status of --status with a silent display"
((took < 6000)) || fail "--status with a silent display took $took ms"

# Followers started before the copy: an empty line while none runs.
(as_user "$NOCTIVO" --status --follow) </dev/null >"$E2E_TMP/follow.log" 2>"$E2E_TMP/follow.err" &
follower=$!
on_exit 'stop_pid "$follower"'
(as_user "$NOCTIVO" --status --follow --json) </dev/null >"$E2E_TMP/json.log" 2>&1 &
json_follower=$!
on_exit 'stop_pid "$json_follower"'
assert_eventually 5 "a follower prints an empty line while no copy runs" more_lines_than "$E2E_TMP/follow.log" 0
assert_eq "" "$(cat "$E2E_TMP/follow.log")" "what a follower prints while no copy runs"
assert_throughout 2 "a follower waits for a copy" alive "$follower"

(as_user dbus-monitor "type='method_call',interface='org.freedesktop.Notifications',member='Notify'") \
  >"$E2E_TMP/notify.log" 2>&1 &
monitor=$!
on_exit 'stop_pid "$monitor"'
# poll_status SECONDS STATES : --status every 0.1 s for SECONDS; each answer
# must be STATE [N %] with STATE one of STATES (a regex) and N the title's
# percentage of just before or just after it, where the desktop shows the
# title; the answers go to $E2E_TMP/polled.
poll_status() {
  local deadline=$(($(now_us) + $1 * 1000000)) before after line percent
  : >"$E2E_TMP/polled"
  while (($(now_us) < deadline)); do
    before=$(progress_text 2>/dev/null || true)
    noctivo --status
    after=$(progress_text 2>/dev/null || true)
    line=$(cat "$E2E_TMP/out")
    echo "$line" >>"$E2E_TMP/polled"
    if [[ $CMD_STATUS == 0 ]]; then
      [[ $line =~ ^($2)\ (\[[0-9]+\ %\])$ ]] || fail "--status said '$line'"
      percent=${BASH_REMATCH[2]}
      # Before the first tick the title is the name, which says nothing.
      [[ $before$after != *"["* || $percent == "$before" || $percent == "$after" ]] ||
        fail "--status said '$line' while the title read '$before', then '$after'"
    fi
    sleep 0.1
  done
}

started=$(now_us)
app_start
poll_status 3 work
assert_eq 0 "$CMD_STATUS" "exit status of --status once the copy runs"
note "--status answered from the start: $(sort "$E2E_TMP/polled" | uniq -c | paste -sd' ')"
assert_eventually 5 "the waiting follower prints the copy's status" grep -qx 'work \[[0-9]* %\]' "$E2E_TMP/follow.log"
json_ok() {
  tail -n 1 "$E2E_TMP/json.log" | jq -e '(.text | test("^work \\[[0-9]+ %\\]$")) and .class == "work"
    and (.percentage | type) == "number" and (.tooltip | startswith("Noctivo: "))' >/dev/null
}
assert_eventually 5 "--status --follow --json prints waybar's form" json_ok
noctivo --status --json
assert_true "--status --json prints an object with text, tooltip, class and percentage" \
  jq -e 'has("text") and has("tooltip") and has("class") and has("percentage")' "$E2E_TMP/out"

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
# Until the next tick the title speaks of the work, and so does --status.
poll_status 2 'work|rest'
! grep -qx 'work \[100 %\]\|rest \[[0-9] %\]\|rest \[[0-9][0-9] %\]' "$E2E_TMP/polled" ||
  fail "--status mixed the periods after --change-state: $(sort -u "$E2E_TMP/polled" | paste -sd' ')"
assert_true "--status tells of the rest after the tick" grep -qx 'rest \[100 %\]' "$E2E_TMP/polled"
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
noctivo --change-state
assert_eq 5 "$CMD_STATUS" "exit status of --change-state while Settings is open"
assert_eq "noctivo: Change State is not done while the Settings dialog is open" "$(cat "$E2E_TMP/err")" \
  "what --change-state says while Settings is open"
window_close "$(app_window_named '^Settings$')"
assert_eventually 5 "closing Settings" no_window_named '^Settings$'

noctivo --quit
assert_eq 0 "$CMD_STATUS" "exit status of --quit"
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "the running copy's exit status after --quit"
last_line_empty() { [[ -z $(tail -n 1 "$1") && $(lines_in "$1") -gt 1 ]]; }
assert_eventually 2 "a follower prints an empty line when the copy ends" last_line_empty "$E2E_TMP/follow.log"
assert_eventually 2 "a JSON follower prints an empty line when the copy ends" last_line_empty "$E2E_TMP/json.log"
assert_throughout 2 "the followers wait for the next copy" alive "$follower"
noctivo --quit
assert_eq 4 "$CMD_STATUS" "exit status of a second --quit"
assert_true "a second --quit says that no copy runs" grep -qx 'noctivo: you run no copy of Noctivo on this desktop' "$E2E_TMP/err"

# --- the launcher's actions while no copy runs ---------------------------------------

# Settings starts Noctivo, and its Settings dialog opens in it.
app_start --start --settings
assert_eventually 10 "the launcher's Settings starts Noctivo with its dialog" app_window_named '^Settings$'
noctivo --status
assert_eq 0 "$CMD_STATUS" "exit status of --status beside the copy that the launcher started"
window_close "$(app_window_named '^Settings$')"
assert_eventually 5 "closing Settings" no_window_named '^Settings$'
assert_true "the copy runs on" app_running
noctivo --quit
app_wait_exit 5
assert_eq 0 "$APP_STATUS" "exit status of the copy that the launcher started, after --quit"
# Change State starts Noctivo and begins a rest in it.
app_start --start --change-state
assert_eventually 10 "the launcher's Change State starts Noctivo in a rest" veil_alpha_at_least 2
noctivo --quit
app_wait_exit 5

# --- with a tray ------------------------------------------------------------------------

desktop start tray
lines=$(lines_in "$E2E_TMP/follow.log")
app_start
assert_eventually 15 "the tray shows the icon" tray_shown
assert_eventually 5 "the follower follows the next copy" more_lines_than "$E2E_TMP/follow.log" "$lines"
assert_eq "" "$(cat "$E2E_TMP/follow.err")" "what the follower said on stderr"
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
