# SPDX-License-Identifier: MIT
# The one assertion style of the shell tests: the end-to-end scenarios
# (through lib.sh) and the robustness checks source it after setting
# E2E_NAME (the script's name unless set). A failed assertion prints one
# "FAIL: NAME: ..." line and ends the script with status 1; soft lets
# independent checks of one long run each report and go on. Clean-ups
# registered with on_exit run however the script ends.
#
#   fail WHAT / note TEXT / skip REASON (status 77: reported as SKIP)
#   assert_true WHAT COMMAND... / assert_false WHAT COMMAND...
#   assert_eq EXPECTED ACTUAL WHAT / assert_ne UNEXPECTED ACTUAL WHAT
#   assert_eventually SECONDS WHAT COMMAND... / assert_throughout SECONDS WHAT COMMAND...
#   soft ASSERTION... / on_exit COMMAND
#
# Clean-up strings expand when they run.
# shellcheck shell=bash disable=SC2016

: "${E2E_NAME:=$(basename "$0" .sh)}"

fail() {
  echo "FAIL: $E2E_NAME: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $E2E_NAME: $*"
  exit 77
}

note() { echo "$E2E_NAME: $*"; }

# --- assertions -------------------------------------------------------------------
# Each reads WHAT as what was expected, in the user's words.

assert_true() { # WHAT COMMAND...
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$what"
}

assert_false() { # WHAT COMMAND...
  local what=$1
  shift
  ! "$@" >/dev/null 2>&1 || fail "$what"
}

# assert_eventually SECONDS WHAT COMMAND... : waits for COMMAND or fails with WHAT.
assert_eventually() {
  local seconds=$1 what=$2
  shift 2
  wait_for "$seconds" "$@" || fail "$what (not within ${seconds}s)"
}

# assert_throughout SECONDS WHAT COMMAND... : COMMAND holds at every poll for SECONDS.
assert_throughout() {
  local deadline=$(($(now_us) + $1 * 1000000)) what=$2
  shift 2
  while (($(now_us) < deadline)); do
    "$@" >/dev/null 2>&1 || fail "$what"
    sleep 0.2
  done
}

# soft ASSERTION... : runs one assertion (or a step of several) and goes on
# when it fails; the scenario then fails at its end. For scenarios that check
# independent things over one long run. The step runs in a subshell of its
# own with errexit on, so that any failing command ends it as it would end
# the scenario; run as the left side of `||` it would run with errexit off.
E2E_SOFT_FAILED=
soft() {
  local errexit=${-//[^e]/} status
  set +e
  (
    e2e_report_subshell=$BASH_SUBSHELL
    # shellcheck disable=SC2064 # the trap's text, not what it expands to now
    trap "$e2e_err_trap" ERR
    set -eE
    "$@"
  )
  status=$?
  [[ -z $errexit ]] || set -e
  ((status == 0)) || E2E_SOFT_FAILED=1
}

assert_eq() { # EXPECTED ACTUAL WHAT
  [[ $1 == "$2" ]] || fail "$3: expected '$1', got '$2'"
}

assert_ne() { # UNEXPECTED ACTUAL WHAT
  [[ $1 != "$2" ]] || fail "$3: got '$2'"
}

# --- clean-up -----------------------------------------------------------------------

e2e_cleanups=()

# on_exit COMMAND : runs COMMAND (a string for eval) when the scenario ends, last registered first.
on_exit() { e2e_cleanups+=("$1"); }

e2e_exit() {
  local status=$? i
  [[ $status != 0 || -z $E2E_SOFT_FAILED ]] || status=1
  for ((i = ${#e2e_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${e2e_cleanups[i]}" || true
  done
  exit "$status"
}
trap e2e_exit EXIT
# set -e ends a scenario at the first failing command, or a soft step; say
# which one, once: in the shell that ends (not in the subshells inside it,
# nor for the step that soft already reported).
# shellcheck disable=SC2034 # read by the trap
e2e_report_subshell=0
e2e_err_trap='e2e_status=$?; ((BASH_SUBSHELL != e2e_report_subshell)) || [[ ${FUNCNAME[0]-} == soft ]] ||
  echo "FAIL: $E2E_NAME: ${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND (status $e2e_status)" >&2'
# shellcheck disable=SC2064 # the same
trap "$e2e_err_trap" ERR
trap 'exit 143' TERM
trap 'exit 130' INT
