#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A throwaway test desktop, started and stopped through its driver
# (drivers/KIND.sh: x11, sway, ...). Everything it starts is stopped again by
# the process id recorded in DIR/pids, never by name, so a developer's own
# desktop on the same machine is left alone.
#
#   desktop.sh [--desktop KIND] start DIR     (KIND: x11 unless told)
#   desktop.sh [--desktop KIND] stop DIR
#   desktop.sh [--desktop KIND] {start,stop,restart}-PART DIR   PART: tray, ...
#
# DIR/env then holds KEY=value lines to load with `set -a; . DIR/env; set +a`;
# DIR/*.log keep what each process printed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kind=${E2E_DESKTOP_KIND:-x11}
if [[ ${1:-} == --desktop ]]; then
  kind=${2:?--desktop needs a desktop}
  shift 2
fi
(($# == 2)) || { echo "usage: desktop.sh [--desktop KIND] start|stop|{start,stop,restart}-PART DIR" >&2 && exit 2; }
dir=$(cd "$2" && pwd)
# shellcheck source=processes.sh
. "$here/processes.sh"
# shellcheck source=driver_contract.sh
. "$here/driver_contract.sh"

# The parts are worked on inside the running desktop's environment, which
# also tells the driver the variant it started (DESKTOP_WM...).
if [[ $1 != start ]]; then
  [[ -f $dir/pids ]] || { echo "desktop.sh: no desktop in $dir" >&2 && exit 1; }
  if [[ -f $dir/env ]]; then
    set -a
    # shellcheck disable=SC1091
    . "$dir/env"
    set +a
  fi
fi
load_driver "$kind"
case $1 in
start) [[ ! -s $dir/pids ]] || { echo "desktop.sh: $dir/pids lists running parts" >&2 && exit 1; }
  desktop_start "$dir" ;;
stop) desktop_stop "$dir" ;;
start-*) desktop_start_part "$dir" "${1#start-}" ;;
stop-*) desktop_stop_part "$dir" "${1#stop-}" ;;
restart-*) desktop_stop_part "$dir" "${1#restart-}" && desktop_start_part "$dir" "${1#restart-}" ;;
*) echo "desktop.sh: unknown command $1" >&2 && exit 2 ;;
esac
