#!/usr/bin/env bash
# Runs the end-to-end tests against the built program on a throwaway desktop.
#
#   run_e2e.sh [--desktop x11|sway] BUILD_DIR [TEST...]
#
# The desktop is X11 (desktop.sh) unless --desktop or E2E_DESKTOP_KIND says
# sway (desktop-sway.sh, which needs e2e-pointer from the build: E2E_POINTER,
# or BUILD_DIR/tests/e2e-pointer). Each scenario runs on either; one that
# only makes sense on one desktop ends with status 77 on the other and is
# reported as SKIP. BUILD_DIR holds the noctivo executable (or is the executable itself).
# Without TEST arguments every test_*.sh beside this script runs. Each test
# gets its own copy of the program in a fresh folder, because the program
# keeps its settings file beside its executable. Logs, and a screenshot of
# every failure, go to BUILD_DIR/e2e-logs (e2e-logs-sway on sway). The last
# line of output reads "N passed, N failed, N skipped"; the exit status is
# non-zero when any test failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_timeout=${E2E_TEST_TIMEOUT:-300}

die() {
  echo "run_e2e.sh: $*" >&2
  exit 2
}

kind=${E2E_DESKTOP_KIND:-x11}
if [[ ${1:-} == --desktop ]]; then
  (($# >= 2)) || die "--desktop needs x11 or sway"
  kind=$2
  shift 2
fi
case $kind in
x11) desktop_script=$here/desktop.sh ;;
sway) desktop_script=$here/desktop-sway.sh ;;
*) die "unknown desktop: $kind (x11 or sway)" ;;
esac
(($# >= 1)) || die "usage: run_e2e.sh [--desktop x11|sway] BUILD_DIR [TEST...]"
if [[ -f $1 && -x $1 ]]; then
  binary=$(realpath "$1")
  logs=$(dirname "$binary")/e2e-logs
else
  binary=
  for candidate in "$1/noctivo" "$1/src/noctivo"; do
    [[ -x $candidate ]] && binary=$(realpath "$candidate") && break
  done
  [[ -n $binary ]] || die "no noctivo executable in $1"
  logs=$(realpath "$1")/e2e-logs
fi
shift
[[ $kind == x11 ]] || logs+=-$kind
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
  tests=("$here"/test_*.sh)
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
  cp "$desk"/*.log "$logs"/ 2>/dev/null || true
  "$desktop_script" stop "$desk" || echo "run_e2e.sh: the desktop did not stop cleanly" >&2
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

"$desktop_script" start "$desk" || die "the desktop did not start"

# The tests see the test desktop only, whatever session this runs in.
set -a
# shellcheck disable=SC1091
. "$desk/env"
set +a
unset XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION \
  GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORMTHEME SESSION_MANAGER QT_QPA_PLATFORM
export E2E_DESKTOP_KIND=$kind
if [[ $kind == sway ]]; then
  # As a sway session sets it; the program picks its platform from here.
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
else
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
fi

# Processes a test left running, found by the process group `timeout` gave it.
leftovers() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }" # state, parent, group, ...
    [[ ${fields[2]} == "$1" && ${fields[0]} != Z ]] && echo "${line%% *}"
  done
  return 0
}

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
  started=${EPOCHREALTIME/./}

  # timeout runs the test in a process group of its own, so what the test
  # leaves behind can be found and ended by that group's id.
  status=0
  NOCTIVO=$tmp/app/noctivo E2E_TMP=$tmp E2E_DESKTOP=$desk HOME=$tmp/home \
    timeout -k 10 "$test_timeout" bash "$test" </dev/null >"$log" 2>&1 &
  group=$!
  wait "$group" || status=$?
  ((status != 124)) || echo "FAIL: $name: timed out after ${test_timeout}s" >>"$log"

  stray=$(leftovers "$group")
  if [[ -n $stray ]]; then
    echo "FAIL: $name: left processes running: $(echo "$stray" | tr '\n' ' ')" >>"$log"
    kill -KILL -- "-$group" 2>/dev/null || true
    ((status)) || status=1
  fi

  tenths=$(((${EPOCHREALTIME/./} - started) / 100000))
  seconds=$((tenths / 10)).$((tenths % 10))
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "PASS $name (${seconds}s)"
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    echo "SKIP $name ($(sed -n 's/^SKIP: [^:]*: //p' "$log" | head -n 1))"
  else
    failed=$((failed + 1))
    if [[ $kind == sway ]]; then
      grim "$logs/$name.png" 2>/dev/null || true
    else
      import -window root "$logs/$name.png" 2>/dev/null || true
    fi
    echo "FAIL $name (${seconds}s, status $status); log $log:"
    sed 's/^/    /' "$log"
  fi
done

finish
((${#tests[@]})) || echo "run_e2e.sh: no tests found"
echo "$passed passed, $failed failed, $skipped skipped"
((failed == 0))
