#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A long real run under Valgrind's memcheck on a throwaway desktop, with one
# minute of work and one of rest, so that several whole cycles pass: no
# definite leak, and the resident size stays flat once the first cycle has
# been through every path. Memcheck keeps freed blocks aside (20 MB by
# default) before reusing them, which would read as growth for many minutes;
# a 1 MB quarantine lets the resident size settle within the first cycle.
#
#   tests/robustness/valgrind_run.sh PATH-TO-NOCTIVO [SECONDS]   (default 600)
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/processes.sh
. "$here/../e2e/processes.sh"
# shellcheck source=../e2e/assert.sh
. "$here/../e2e/assert.sh"
binary=$(realpath "$1")
seconds=${2:-${VALGRIND_SECONDS:-600}}
first_cycle=200 # one cycle is about 150 s; valgrind makes the first one slower
growth_limit_kb=4096

work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-valgrind.XXXXXX")
pid=
finish() {
  [[ -z $pid ]] || stop_pid "$pid"
  "$here/../e2e/desktop.sh" stop "$work/desktop" >/dev/null 2>&1 || true
  rm -rf "$work"
}
on_exit finish

mkdir -p "$work/desktop" "$work/app" "$work/run"
chmod 700 "$work/run"
"$here/../e2e/desktop.sh" start "$work/desktop" >/dev/null
set -a
. "$work/desktop/env"
set +a
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n1\r\n1\r\n1\r\n' >"$work/app/Noctivo.settings"

XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb valgrind --tool=memcheck --leak-check=full \
  --show-leak-kinds=definite --errors-for-leak-kinds=definite --error-exitcode=3 --freelist-vol=1000000 \
  --suppressions="$here/valgrind.supp" \
  --log-file="$work/valgrind.log" "$work/app/noctivo" </dev/null >"$work/app.log" 2>&1 &
pid=$!

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
start=$SECONDS
baseline=
peak=0
while ((SECONDS - start < seconds)); do
  alive "$pid" || { cat "$work/valgrind.log" && fail "the program ended early"; }
  wait_for 5 not alive "$pid" || true
  now=$(rss 2>/dev/null) || continue
  if ((SECONDS - start >= first_cycle)); then
    [[ -n $baseline ]] || baseline=$now
    ((now > peak)) && peak=$now
  fi
done

kill -TERM "$pid"
status=0
wait_for 30 not alive "$pid" || note "the program did not end within 30 s of TERM"
wait "$pid" || status=$?
pid=
note "${seconds}s, RSS after the first cycle ${baseline} kB, highest later ${peak} kB, exit status $status"
grep -E 'definitely lost|ERROR SUMMARY' "$work/valgrind.log" || true
((status == 0)) || cat "$work/valgrind.log"
soft assert_eq 0 "$status" "the exit status under memcheck (3: errors or definite leaks)"
soft assert_true "the resident size grew by $((peak - baseline)) kB after the first cycle (at most $growth_limit_kb)" \
  test $((peak - baseline)) -le "$growth_limit_kb"
