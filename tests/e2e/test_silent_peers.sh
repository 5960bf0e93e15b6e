#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A session bus, and an X display, that accept and never answer hold up the
# start (Qt waits for the bus at the first show; the display probe waits for
# the server's greeting): SIGTERM still ends the program within 3 s, with
# exit status 0, and nothing of it is left in its private folder; without a
# signal the start gives up after a minute, with one line and exit status 2.
# About 1.5 minutes.
# label: long
. "$(dirname "$0")/lib.sh"
only_on x11 "an X desktop, whose DISPLAY a silent one can stand in for"

# ends_on_term WHAT ENV-ARGUMENT... : starts the program with the environment
# changed so, checks that it hangs, then that SIGTERM ends it.
ends_on_term() {
  local what=$1 asked
  shift
  as_user env "$@" "$NOCTIVO" </dev/null >>"$APP_LOG" 2>&1 &
  APP_PID=$!
  assert_throughout 3 "with $what, the program waits" app_running
  # Its files in the private folder: the lock files it holds open and the
  # socket it listens on.
  local held inodes
  mapfile -t held < <(find "/proc/$APP_PID/fd" -lname '*.lock' -printf '%l\n' 2>/dev/null)
  inodes=$(find "/proc/$APP_PID/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n' | paste -sd' ')
  mapfile -t -O "${#held[@]}" held < <(awk -v want="$inodes" 'BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) ours[w[i]] = 1 }
    NR > 1 && ($7 in ours) && $6 == "01" && $8 ~ /^\// { print $8 }' /proc/net/unix)
  kill -TERM "$APP_PID"
  asked=$(now_us)
  app_wait_exit 3
  note "with $what, SIGTERM was answered in $((($(now_us) - asked) / 1000)) ms; its files: ${held[*]}"
  soft assert_eq 0 "$APP_STATUS" "the exit status after SIGTERM with $what"
  ((${#held[@]} == 0)) || soft assert_eq "" "$(ls "${held[@]}" 2>/dev/null || true)" "its files left behind with $what"
}

settings '$00404000' 15 1 1
silent_socket bus "$E2E_TMP/silent-bus"
wait_for 5 test -S "$E2E_TMP/silent-bus" || fail "the silent bus did not come up"
ends_on_term "a silent session bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$E2E_TMP/silent-bus"

# An X display number no server uses: its abstract socket, which X clients
# try first.
n=$((500 + RANDOM % 400))
while [[ -e /tmp/.X11-unix/X$n ]] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do n=$((n + 1)); done
silent_socket display "@/tmp/.X11-unix/X$n"
listening() { grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; }
assert_eventually 5 "the silent display listens" listening
ends_on_term "a silent X display" -u WAYLAND_DISPLAY DISPLAY=":$n"

# Left alone, the start gives up.
as_user env DBUS_SESSION_BUS_ADDRESS="unix:path=$E2E_TMP/silent-bus" "$NOCTIVO" </dev/null >"$E2E_TMP/gives-up.out" 2>&1 &
APP_PID=$!
assert_throughout 50 "with a silent session bus, the start waits for most of a minute" app_running
app_wait_exit 20
soft assert_eq 2 "$APP_STATUS" "the exit status of a start that gives up"
soft assert_eq "noctivo: cannot start: the display or the session bus has not answered for 60 s" \
  "$(cat "$E2E_TMP/gives-up.out")" "what a start that gives up says"
