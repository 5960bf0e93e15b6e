#!/usr/bin/env bash
# The display or the compositor killed under the running program: it ends
# with exit status 3 (neither 0 nor the 1 of "another copy runs") within a
# few seconds, says in one line what it lost, and leaves nothing of its own
# in its private folder (its socket file and lock file gone).
#
#   tests/robustness/lost_display.sh KIND PATH-TO-NOCTIVO   (KIND: x11 or sway)
set -euo pipefail

kind=$1
binary=$(realpath "$2")
e2e=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source=../e2e/processes.sh
. "$e2e/processes.sh"
case $kind in
x11) display_part=xvfb ;;
sway) display_part=sway ;;
*) echo "lost_display.sh: x11 or sway, not '$kind'" >&2 && exit 2 ;;
esac
for tool in python3 "$([[ $kind == x11 ]] && echo Xvfb || echo sway)"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" && exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-lost.XXXXXX")
chmod 755 "$work"
pid=
finish() {
  [[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true
  "$e2e/desktop.sh" --desktop "$kind" stop "$work/desktop" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

mkdir "$work/desktop" "$work/app"
E2E_POINTER= "$e2e/desktop.sh" --desktop "$kind" start "$work/desktop" >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/desktop/env"
set +a
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$work/app/Noctivo.settings"
[[ -z $E2E_USER ]] || chown -R "$E2E_USER:" "$work/app"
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
[[ -n $socket ]] || { cat "$work/out" >&2; echo "FAIL: the program never listened on its socket" >&2 && exit 1; }
ours=("$socket" "${socket%.socket}.lock")
before=$(ls "${ours[@]}" 2>/dev/null | paste -sd' ' || true)
# Running a while, its first tick done.
sleep 2

kill -KILL "$(pid_of "$work/desktop/pids" "$display_part")"
killed=$(now_us)
status=
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    break
  fi
  sleep 0.1
done
pid_was=$pid
pid=
failed=0
if [[ -z $status ]]; then
  echo "FAIL: the program still runs 10 s after its $display_part was killed"
  pid=$pid_was
  exit 1
fi
echo "ended $((($(now_us) - killed) / 1000)) ms after $display_part was killed, status $status"
echo "its files while it ran: $before"
echo "what it said:"
sed 's/^/    /' "$work/out"
((status == 3)) || { echo "FAIL: exit status $status, not 3" && failed=1; }
lines=$(grep -c '^noctivo: lost the ' "$work/out" || true)
((lines == 1)) || { echo "FAIL: $lines lines naming what was lost, not 1" && failed=1; }
(($(grep -c . "$work/out" || true) == 1)) || { echo "FAIL: it said more than that one line" && failed=1; }
left=$(ls "${ours[@]}" 2>/dev/null | paste -sd' ' || true)
[[ -z $left ]] || { echo "FAIL: left behind: $left" && failed=1; }
((failed == 0)) && echo PASS
exit "$failed"
