#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program with a huge settings file beside it, on an X server of its
# own: 64 MiB of line feeds, and a 2 GiB sparse file. Each must bring up the
# error report quickly and cheaply: within 2 s of the time a two-byte bad file
# takes (the program's own start-up, which on a busy machine is longer than
# the file could ever cost), with a peak resident size under 50 MB. These are
# acceptance limits with wide margins, not a measurement of speed.
#
#   tests/robustness/huge_file.sh PATH-TO-NOCTIVO
set -Eeuo pipefail
# shellcheck source=../e2e/processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/processes.sh"
# shellcheck source=../e2e/assert.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/assert.sh"

binary=$(realpath "$1")
limit_ms=2000
limit_kb=$((50 * 1024))
give_up_ms=10000
for tool in Xvfb xdpyinfo xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-huge.XXXXXX")
pid=
finish() {
  [[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true
  stop_part "$work/pids" xvfb
  rm -rf "$work"
}
on_exit finish

display=$(start_xvfb "$work/pids" /dev/null 150 -screen 0 1024x768x24 -nolisten tcp)
export DISPLAY=:$display HOME=$work/home
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

mkdir -p "$work/home" "$work/app"
cp "$binary" "$work/app/noctivo"
now_ms() { date +%s%3N; }

# Whether a dialog titled as the program is on the screen.
report_shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Noctivo$' 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG && return 0
  done
  return 1
}

for kind in small linefeeds sparse; do
  file=$work/app/Noctivo.settings
  rm -f "$file"
  if [[ $kind == small ]]; then
    printf "x\r\n" >"$file"
  elif [[ $kind == linefeeds ]]; then
    head -c $((64 * 1024 * 1024)) /dev/zero | tr '\0' '\n' >"$file"
  else
    truncate -s 2G "$file"
  fi
  start=$(now_ms)
  "$work/app/noctivo" >"$work/out" 2>&1 &
  pid=$!
  while ! report_shown && (($(now_ms) - start < give_up_ms)); do sleep 0.02; done
  shown=$(($(now_ms) - start))
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  kill -TERM "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  pid=
  note "$kind: error report after $shown ms, peak resident size $((peak / 1024)) MB"
  if ((shown >= give_up_ms)); then
    note "$kind: the program ended with status $status; it printed:"
    sed 's/^/  | /' "$work/out"
    soft fail "$kind: no error report within $give_up_ms ms"
  fi
  [[ $kind != small ]] || baseline=$shown
  soft assert_true "$kind: the report within $limit_ms ms of a two-byte file's ($baseline ms)" \
    test $((shown - baseline)) -lt "$limit_ms"
  soft assert_true "$kind: a peak resident size under $((limit_kb / 1024)) MB, read while it ran" \
    test "$peak" -gt 0 -a "$peak" -lt "$limit_kb"
done
