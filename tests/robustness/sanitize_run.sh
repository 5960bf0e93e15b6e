#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The AddressSanitizer + UndefinedBehaviorSanitizer build of the real program
# through a whole cycle on a throwaway desktop: one minute of work, one of
# rest, the fade-out and the beeps through the desktop's sound server, then
# --quit. Any report (a leak at the end among them) leaves a report file and
# an exit status other than 0 (the commands --status and --quit, sanitized
# as well, leave their reports too); the suppressions (lsan.supp) name only
# the libraries below the program.
#
#   tests/robustness/sanitize_run.sh KIND PATH-TO-SANITIZED-NOCTIVO   (KIND: x11 or sway)
set -Eeuo pipefail

kind=$1
binary=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
e2e=$here/../e2e
# shellcheck source=../e2e/processes.sh
. "$e2e/processes.sh"
E2E_NAME="sanitize_$kind"
# shellcheck source=../e2e/assert.sh
. "$e2e/assert.sh"
# shellcheck source=sanitizer_options.sh
. "$here/sanitizer_options.sh"
case $kind in
x11) tool=Xvfb ;;
sway) tool=sway ;;
*) fail "the desktop is x11 or sway, not '$kind'" ;;
esac
command -v "$tool" >/dev/null || skip "$tool is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-sanitize.XXXXXX")
chmod 755 "$work"
pid=
on_exit '[[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true'
on_exit '"$e2e/desktop.sh" --desktop "$kind" stop "$work/desktop" >/dev/null 2>&1 || true; rm -rf "$work"'

mkdir "$work/desktop" "$work/app" "$work/reports"
# Before the folder goes: every report, and the program's output with them.
show_reports() {
  local report shown=
  for report in "$work"/reports/report.*; do
    [[ -e $report ]] || continue
    echo "--- $report" >&2
    cat "$report" >&2
    shown=1
  done
  [[ -z $shown && -z ${E2E_SOFT_FAILED:-} ]] || { echo "--- the program's output" >&2 && cat "$work/out" >&2; }
}
on_exit show_reports
E2E_POINTER= "$e2e/desktop.sh" --desktop "$kind" start "$work/desktop" >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/desktop/env"
set +a
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n1\r\n1\r\n1\r\n' >"$work/app/Noctivo.settings"
[[ -z $E2E_USER ]] || chown -R "$E2E_USER:" "$work/app" "$work/reports"
# Each process's reports in a file of its own, named after its id; whole
# stacks through the libraries without frame pointers, which the leak
# suppressions name by their functions.
export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0:log_path=$work/reports/report"

(run_as "$E2E_USER" "$work/app/noctivo") </dev/null >"$work/out" 2>&1 &
pid=$!

noctivo() { (run_as "$E2E_USER" "$work/app/noctivo" "$@") </dev/null 2>>"$work/commands"; }
status_matches() { [[ $(noctivo --status) =~ $1 ]]; }
up_for() { alive "$pid" || { cat "$work/out" >&2 && fail "the program ended early"; }; wait_for "$@"; }

started=$(now_us)
up_for 60 status_matches '^work \[' || fail "the program answers --status"
up_for 120 status_matches '^rest \[' || fail "the rest begins within 120 s"
up_for 120 status_matches '^work \[' || fail "the rest ends within 120 s of its start"
# The beeps come with the return to work; the second tick of work is after them.
up_for 10 status_matches '^work \[[1-9]' || fail "work goes on after the rest"
note "a whole cycle in $((($(now_us) - started) / 1000000)) s"

quit_status=0
noctivo --quit || quit_status=$?
wait_for 30 not alive "$pid" || fail "the program did not end within 30 s of --quit"
status=0
wait "$pid" || status=$?
pid=
reports=$(find "$work/reports" -name 'report.*' | wc -l)
soft assert_eq 0 "$status" "the program's exit status after a whole cycle and --quit"
soft assert_eq 0 "$quit_status" "the exit status of --quit"
soft assert_eq 0 "$reports" "reports of the sanitizers"
