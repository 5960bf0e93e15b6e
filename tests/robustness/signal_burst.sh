#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bursts of TERM, HUP and INT at the real program, at several moments of its
# life (during start-up, while it runs, and on through its shutdown, that is
# after its event loop has returned): every run ends with exit code 0 within
# a second of the burst, and leaves nothing that would stop the next start.
#
#   tests/robustness/signal_burst.sh PATH-TO-NOCTIVO [SIGNALS]   (default 20000)
set -Eeuo pipefail
# shellcheck source=../e2e/assert.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/assert.sh"

binary=$(realpath "$1")
signals=${2:-20000}
limit_ms=1000
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-signals.XXXXXX")
pid=
finish() {
  [[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
on_exit finish

# The burst comes from a small sender: a shell loop is too slow to reach the
# program with more than a few hundred signals before it has ended.
cat >"$work/burst.c" <<'C'
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    const int pid = atoi(argv[1]), count = atoi(argv[2]);
    const int kinds[] = {SIGTERM, SIGHUP, SIGINT};
    int sent = 0;
    while (sent < count && kill(pid, kinds[sent % 3]) == 0)
        ++sent;
    printf("%d\n", sent);
    return 0;
}
C
cc -O2 -o "$work/burst" "$work/burst.c"

# A copy of its own with its settings beside it, a private home, and the
# offscreen display: no desktop is needed to receive signals. The display's
# name is this run's, so that no other copy on the offscreen display (a run
# beside this one) is taken for a copy already running.
mkdir -p "$work/home" "$work/app"
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$work/app/Noctivo.settings"
export HOME=$work/home QT_QPA_PLATFORM=offscreen DISPLAY=":noctivo-burst-$$"
unset WAYLAND_DISPLAY

now_ms() { date +%s%3N; }
for delay in 0 0.05 0.3 1 2; do
  "$work/app/noctivo" >"$work/out" 2>&1 &
  pid=$!
  # From the moment its handler is in place (TERM among the caught
  # signals); before the program's own code runs, a signal ends it the
  # ordinary way.
  while kill -0 "$pid" 2>/dev/null \
    && ! (($(printf '%d' "0x$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)") & (1 << 14))); do
    sleep 0.001
  done
  sleep "$delay"
  start=$(now_ms)
  sent=$("$work/burst" "$pid" "$signals")
  burst_end=$(now_ms)
  # Wait for the end, a second at most after the burst.
  while kill -0 "$pid" 2>/dev/null && (($(now_ms) - burst_end < limit_ms)); do sleep 0.01; done
  if kill -0 "$pid" 2>/dev/null; then
    soft fail "start+${delay}s: still running ${limit_ms} ms after $sent signals"
    kill -KILL "$pid"
  fi
  code=0
  wait "$pid" || code=$?
  pid=
  ended=$(now_ms)
  note "start+${delay}s: $sent signals in $((burst_end - start)) ms, ended $((ended - burst_end)) ms after the burst, exit $code"
  soft assert_eq 0 "$code" "start+${delay}s: the exit code after the burst"
done

# Nothing stays behind that holds the guard.
"$work/app/noctivo" >"$work/out" 2>&1 &
pid=$!
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a later start did not run: $(cat "$work/out")"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
assert_eq 0 "$code" "a later start's exit code on TERM"
