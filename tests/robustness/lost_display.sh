#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The display or the compositor killed under the running program: it ends
# with exit status 3 (neither 0 nor the 1 of "another copy runs") within a
# few seconds, says in one line what it lost, and leaves nothing of its own
# in its private folder (its socket file and lock file gone); a follower of
# its status ends with it, with the same status and one line.
#
#   tests/robustness/lost_display.sh KIND PATH-TO-NOCTIVO   (KIND: x11 or sway)
set -Eeuo pipefail

kind=$1
binary=$(realpath "$2")
e2e=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=../e2e/processes.sh
. "$e2e/processes.sh"
E2E_NAME="lost_display ($kind)"
# shellcheck source=../e2e/assert.sh
. "$e2e/assert.sh"
case $kind in
x11) display_part=xvfb ;;
sway) display_part=sway ;;
*) fail "the desktop is x11 or sway, not '$kind'" ;;
esac
tool=$([[ $kind == x11 ]] && echo Xvfb || echo sway)
command -v "$tool" >/dev/null || skip "$tool is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-lost.XXXXXX")
chmod 755 "$work"
pid=
on_exit '[[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true'
on_exit '"$e2e/desktop.sh" --desktop "$kind" stop "$work/desktop" >/dev/null 2>&1 || true; rm -rf "$work"'

mkdir "$work/desktop" "$work/app" "$work/home"

# ended PID : waits up to 10 s for PID to end; $status is its exit status
# then, empty while it runs.
ended() {
  status=
  for _ in $(seq 100); do
    if ! kill -0 "$1" 2>/dev/null; then
      status=0
      wait "$1" || status=$?
      return
    fi
    sleep 0.1
  done
}

# A follower with no copy to follow, on a compositor's socket that stops
# listening: what it has is the socket alone (one desktop kind does it, it
# is the same follower on both).
if [[ $kind == sway ]]; then
  mkdir -m 700 "$work/runtime"
  python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(60)' "$work/runtime/wayland-lost" &
  listener=$!
  on_exit 'kill -KILL "$listener" 2>/dev/null || true'
  wait_for 5 test -S "$work/runtime/wayland-lost" || fail "the stand-in compositor listens"
  (env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-lost "$binary" --status --follow) \
    </dev/null >"$work/alone.out" 2>"$work/alone.err" &
  alone=$!
  on_exit 'kill -KILL "$alone" 2>/dev/null || true'
  wait_for 5 test -s "$work/alone.out" || fail "a follower with no copy prints its empty line"
  kill -KILL "$listener"
  ended "$alone"
  soft assert_eq 3 "$status" "the exit status of a follower with no copy after its display went away"
  soft assert_eq 1 "$(grep -c . "$work/alone.err" || true)" "lines that follower said"
fi

E2E_POINTER= "$e2e/desktop.sh" --desktop "$kind" start "$work/desktop" >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/desktop/env"
set +a
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$work/app/Noctivo.settings"
# A home of the user's own: the sound library reads and writes there as
# the program connects at its start, and says so where it may not.
export HOME=$work/home
[[ -z $E2E_USER ]] || chown -R "$E2E_USER:" "$work/app" "$work/home"
(run_as "$E2E_USER" "$work/app/noctivo") </dev/null >"$work/out" 2>&1 &
pid=$!

# The program's files in its private folder: the socket it listens on, as
# the kernel lists it, and the lock file beside it.
listening_socket() {
  local inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
  [[ -n $inodes ]] || return 1
  awk -v want="$(echo "$inodes" | paste -sd' ')" 'BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) ours[w[i]] = 1 }
    NR > 1 && ($7 in ours) && $6 == "01" && $8 ~ /^\// { print $8 }' /proc/net/unix | head -n 1
}
socket=
for _ in $(seq 100); do
  socket=$(listening_socket || true)
  [[ -n $socket ]] && break
  sleep 0.1
done
[[ -n $socket ]] || { cat "$work/out" >&2 && fail "the program listens on its socket"; }
# Its lock files, one for each private folder and desktop it claims, are
# the ones it holds open.
mapfile -t locks < <(find "/proc/$pid/fd" -lname '*.lock' -printf '%l\n' 2>/dev/null | sort -u)
ours=("$socket" "${locks[@]}")
before=$(ls "${ours[@]}" 2>/dev/null | paste -sd' ' || true)
(run_as "$E2E_USER" "$work/app/noctivo" --status --follow) </dev/null >"$work/follow.out" 2>"$work/follow.err" &
follower=$!
on_exit 'kill -KILL "$follower" 2>/dev/null || true'
# Running a while, its first tick done.
sleep 2

kill -KILL "$(pid_of "$work/desktop/pids" "$display_part")"
killed=$(now_us)
ended "$pid"
[[ -n $status ]] || fail "the program ends within 10 s of its $display_part being killed"
pid=
note "ended $((($(now_us) - killed) / 1000)) ms after $display_part was killed, status $status"
note "its files while it ran: $before"
note "what it said:"
sed 's/^/    /' "$work/out"
soft assert_eq 3 "$status" "the exit status after a lost display"
soft assert_eq 1 "$(grep -c '^noctivo: lost the ' "$work/out" || true)" "lines naming what was lost"
soft assert_eq 1 "$(grep -c . "$work/out" || true)" "lines said in all"
soft assert_eq "" "$(ls "${ours[@]}" 2>/dev/null | paste -sd' ' || true)" "its files left behind"

ended "$follower"
note "the follower printed $(wc -l <"$work/follow.out") lines and said: $(cat "$work/follow.err")"
soft assert_eq 3 "$status" "the follower's exit status after its copy lost the display"
soft assert_eq 1 "$(grep -c . "$work/follow.err" || true)" "lines the follower said"
