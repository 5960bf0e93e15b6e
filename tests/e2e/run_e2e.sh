#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the end-to-end scenarios against the built program on a throwaway desktop.
#
#   run_e2e.sh [--desktop x11|sway|kwin|gnome|weston|weston-bare] [--quick] BUILD_DIR [TEST...]
#
# The desktop is X11 unless --desktop or E2E_DESKTOP_KIND says otherwise; it
# is started and stopped through its driver (drivers/KIND.sh). Every scenario
# runs on every desktop; one that makes sense only on some ends with status
# 77 elsewhere and is reported as SKIP. BUILD_DIR holds the noctivo
# executable (or is the executable itself); the sway desktop needs
# e2e-pointer from the build (E2E_POINTER, or BUILD_DIR/tests/e2e-pointer).
# Without TEST arguments every test_*.sh beside this script runs, or with
# --quick those without the line "# label: long" (the scenarios that wait
# through whole cycles). Each test gets its own copy of the program in a
# fresh folder, because the program keeps its settings file beside its
# executable. Logs, and a screenshot and the scratch folder's logs (the
# program's among them) of every failure, go to
# BUILD_DIR/e2e-logs-KIND (-VARIANT with E2E_VARIANT, -NAME... when TESTs
# are named, so that runs side by side keep theirs apart). The last line of output reads
# "N passed, N failed, N skipped (S s)"; the exit status is non-zero when any
# test failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=processes.sh
. "$here/processes.sh"
test_timeout=${E2E_TEST_TIMEOUT:-300}

die() {
  echo "run_e2e.sh: $*" >&2
  exit 2
}

kind=${E2E_DESKTOP_KIND:-x11}
quick=
while [[ ${1:-} == --* ]]; do
  case $1 in
  --desktop) (($# >= 2)) || die "--desktop needs a desktop"
    kind=$2
    shift ;;
  --quick) quick=1 ;;
  *) die "unknown option $1" ;;
  esac
  shift
done
# shellcheck source=driver_contract.sh
. "$here/driver_contract.sh"
(load_driver "$kind") || exit 2
(($# >= 1)) || die "usage: run_e2e.sh [--desktop x11|sway|kwin|gnome|weston|weston-bare] [--quick] BUILD_DIR [TEST...]"
if [[ -f $1 && -x $1 ]]; then
  binary=$(realpath "$1")
else
  binary=
  for candidate in "$1/noctivo" "$1/src/noctivo"; do
    [[ -x $candidate ]] && binary=$(realpath "$candidate") && break
  done
  [[ -n $binary ]] || die "no noctivo executable in $1"
fi
shift
# E2E_VARIANT names a variant of the desktop (the X11 driver's DESKTOP_WM...).
logs=$(dirname "$binary")/e2e-logs-$kind${E2E_VARIANT:+-$E2E_VARIANT}
for test in "$@"; do logs+=-$(basename "$test" .sh); done
if [[ -z ${E2E_POINTER:-} ]]; then
  for candidate in "$(dirname "$binary")"/{,../}tests/e2e-pointer; do
    [[ -x $candidate ]] && E2E_POINTER=$(realpath "$candidate") && break
  done
fi
export E2E_POINTER

if (($#)); then
  tests=("$@")
else
  shopt -s nullglob
  tests=()
  for test in "$here"/test_*.sh; do
    [[ -n $quick ]] && grep -qx '# label: long' "$test" && continue
    tests+=("$test")
  done
  shopt -u nullglob
fi

rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-e2e.XXXXXX")
chmod 755 "$work" # a desktop run as another user reaches its folder
desk=$work/desktop
mkdir "$desk"

# Stops the desktop and keeps its logs with the test logs.
finish() {
  trap - EXIT
  find "$desk" -name '*.log' -exec cp {} "$logs"/ \; 2>/dev/null || true
  "$here/desktop.sh" --desktop "$kind" stop "$desk" || echo "run_e2e.sh: the desktop did not stop cleanly" >&2
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

suite_started=$(now_us)
# The tests see the test desktop only, whatever session this runs in.
unset XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID \
  QT_QPA_PLATFORMTHEME SESSION_MANAGER QT_QPA_PLATFORM WAYLAND_DISPLAY WAYLAND_SOCKET DISPLAY \
  PULSE_SERVER SWAYSOCK I3SOCK
# A driver's status 77: this desktop cannot run on this machine (a skip).
status=0
"$here/desktop.sh" --desktop "$kind" start "$desk" || status=$?
((status != 77)) || { echo "run_e2e.sh: SKIP every scenario: the $kind desktop cannot run here" && exit 77; }
((status == 0)) || die "the desktop did not start"
set -a
# shellcheck disable=SC1091
. "$desk/env"
set +a

passed=0
failed=0
skipped=0
for test in "${tests[@]}"; do
  name=$(basename "$test" .sh)
  tmp=$(mktemp -d "$work/$name.XXXXXX")
  mkdir "$tmp/app" "$tmp/home"
  cp "$binary" "$tmp/app/noctivo"
  [[ -z ${E2E_USER:-} ]] || chown -R "$E2E_USER:" "$tmp"
  log=$logs/$name.log
  started=$(now_us)

  # A scenario that waits through many cycles says how long it may take.
  limit=$(sed -n 's/^# timeout: \([0-9][0-9]*\)$/\1/p' "$test")
  limit=${limit:-$test_timeout}
  # timeout runs the test in a process group of its own, so what the test
  # leaves behind can be found and ended by that group's id.
  status=0
  NOCTIVO=$tmp/app/noctivo E2E_TMP=$tmp E2E_DESKTOP=$desk HOME=$tmp/home \
    timeout -k 10 "$limit" bash "$test" </dev/null >"$log" 2>&1 &
  group=$!
  wait "$group" || status=$?
  ((status != 124)) || echo "FAIL: $name: timed out after ${limit}s" >>"$log"

  stray=$(members group "$group")
  if [[ -n $stray ]]; then
    echo "FAIL: $name: left processes running: $(echo "$stray" | tr '\n' ' ')" >>"$log"
    kill -KILL -- "-$group" 2>/dev/null || true
    ((status)) || status=1
  fi

  tenths=$((($(now_us) - started) / 100000))
  seconds=$((tenths / 10)).$((tenths % 10))
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "PASS $name (${seconds}s)"
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    echo "SKIP $name ($(sed -n 's/^SKIP: [^:]*: //p' "$log" | head -n 1))"
  else
    failed=$((failed + 1))
    (load_driver "$kind" && E2E_TMP=$tmp E2E_DESKTOP=$desk screenshot "$logs/$name.png") 2>/dev/null || true
    # What the program and the scenario's helpers printed goes with the
    # scratch folder; keep it for whoever reads the failure.
    for kept in "$tmp"/*.log; do
      [[ ! -f $kept ]] || cp "$kept" "$logs/$name.${kept##*/}"
    done
    echo "FAIL $name (${seconds}s, status $status); log $log:"
    sed 's/^/    /' "$log"
  fi
done

finish
((${#tests[@]})) || echo "run_e2e.sh: no tests found"
echo "$passed passed, $failed failed, $skipped skipped ($((($(now_us) - suite_started) / 1000000)) s on $kind)"
((failed == 0))
