#!/usr/bin/env bash
# A throwaway X desktop for the end-to-end tests: Xvfb, openbox, xcompmgr,
# tint2 and a private D-Bus session bus. Everything is started by this script
# and stopped again by the process id it recorded, never by name, so a
# developer's own desktop on the same machine is left alone.
#
#   desktop.sh start DIR             start the whole desktop
#   desktop.sh stop DIR              stop everything recorded in DIR/pids
#   desktop.sh stop-PART DIR         PART is wm, compositor or tray
#   desktop.sh start-PART DIR
#   desktop.sh restart-PART DIR
#
# DIR/env holds KEY=value lines to load with `set -a; . DIR/env; set +a`;
# DIR/pids holds one "part pid" line per running process; DIR/*.log keep what
# each process printed.
#
# The private bus matters: if a StatusNotifierWatcher owns the session bus,
# Qt puts its tray icon there and tint2 shows nothing. The bus also has no
# service directories, so nothing is started behind our back.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
timeout_s=${DESKTOP_TIMEOUT:-10}
# DESKTOP_SIZE=WxH: another screen size (the benchmarks use 3840x2160).
screen_size=${DESKTOP_SIZE:-1280x800}
screen_w=${screen_size%x*}
screen_h=${screen_size#*x}
panel_h=30 # from tint2rc

die() {
  echo "desktop.sh: $*" >&2
  exit 1
}

# --- process bookkeeping ------------------------------------------------------

declare -A program=([xvfb]=Xvfb [dbus]=dbus-daemon [wm]=openbox [compositor]=xcompmgr [tray]=tint2)

# shellcheck source=processes.sh
. "$here/processes.sh"

# Runs PROGRAM ARGS... in the background with its output in DIR/PART.log,
# in a session of its own so that nothing aimed at the caller's process group
# (a test runner ending a test, a Ctrl+C) reaches the desktop. setsid does not
# fork here, as a background job of a script is no group leader, so $! is
# the program itself; alive() would notice otherwise.
launch() {
  local part=$1
  shift
  setsid "$@" </dev/null >>"$dir/$part.log" 2>&1 &
  record "$part" $!
}

# --- readiness checks ---------------------------------------------------------

wm_ready() {
  local w
  w=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK)
  w=${w##* }
  [[ $w == 0x* ]] && xprop -id "$w" -notype _NET_WM_NAME | grep -q '"Openbox"'
}

# The owner of _NET_WM_CM_S0: xcompmgr names the window it takes the
# selection with "xcompmgr". x11-utils has no command for selection owners.
compositor_window() { xdotool search --maxdepth 1 --name '^xcompmgr$'; }

# The owner of _NET_SYSTEM_TRAY_S0: the tray host puts the tray properties on
# the window it takes the selection with.
tray_window() {
  local w
  for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
    if xprop -id "$w" _NET_SYSTEM_TRAY_ORIENTATION 2>/dev/null | grep -q ' = '; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# The panel's strut has reached the window manager.
workarea_bottom_is() {
  local v
  v=$(xprop -root -notype _NET_WORKAREA) || return 1
  v=${v#*= }
  IFS=', ' read -r _ y _ h _ <<<"$v"
  ((y + h == $1))
}

tray_ready() { tray_window && workarea_bottom_is $((screen_h - panel_h)); }

# --- parts --------------------------------------------------------------------

start_dbus() { start_bus "$dir/bus"; }

start_xvfb() {
  local n
  for ((n = 90; n < 190; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    # -noreset keeps root properties while no client is connected, as
    # between stopping and starting a part.
    launch xvfb Xvfb ":$n" -screen 0 "${screen_w}x${screen_h}x24" -nolisten tcp -noreset
    if wait_for xvfb xdpyinfo -display ":$n"; then
      export DISPLAY=":$n"
      return 0
    fi
    # Another server may have taken this number between the check and our
    # start; a server that runs but does not answer is a real failure.
    alive "$(pid_of xvfb)" xvfb && return 1
  done
  echo "desktop.sh: no free display number between :90 and :189" >&2
  return 1
}

start_wm() {
  launch wm openbox --sm-disable --config-file "$here/openbox-rc.xml"
  wait_for wm wm_ready
}

start_compositor() {
  launch compositor xcompmgr
  wait_for compositor compositor_window
}

start_tray() {
  launch tray tint2 -c "$here/tint2rc"
  wait_for tray tray_ready
}

stop_wm() { stop_part wm; }

stop_compositor() {
  stop_part compositor
  wait_gone compositor_window || die "the compositor's window outlived xcompmgr"
}

stop_tray() {
  stop_part tray
  wait_gone tray_window || die "the tray's window outlived tint2"
}

stop_all() {
  local part
  for part in compositor tray wm dbus xvfb; do
    stop_part "$part"
  done
}

# Plain KEY=value lines, readable by the shell and by other tools alike.
write_env() {
  local key
  for key in DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR; do
    [[ ${!key} =~ ^[-A-Za-z0-9_/:=,.]+$ ]] || die "$key needs quoting: ${!key}"
    echo "$key=${!key}"
  done >"$dir/env"
}

# Keeps the desktop's own programs away from the user's configuration.
private_dirs() {
  mkdir -p "$dir/config" "$dir/cache" "$dir/data" "$dir/runtime"
  chmod 700 "$dir/runtime"
  export XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data
  export XDG_RUNTIME_DIR=$dir/runtime
}

load_env() {
  [[ -f $dir/env && -f $dir/pids ]] || die "no desktop in $dir (missing env or pids)"
  set -a
  # shellcheck disable=SC1091
  . "$dir/env"
  set +a
  private_dirs
}

cmd_start() {
  [[ ! -s $dir/pids ]] || die "$dir/pids lists running parts; stop them first"
  local tool
  for tool in Xvfb openbox xcompmgr tint2 dbus-daemon xdpyinfo xprop xwininfo xdotool; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  : >"$dir/pids"
  private_dirs
  # Anything that fails from here on takes down what was already started.
  if ! { start_dbus && start_xvfb && write_env && start_wm && start_compositor && start_tray; }; then
    stop_all
    die "could not start the desktop"
  fi
  echo "desktop.sh: desktop running on $DISPLAY from $dir"
}

main() {
  (($# == 2)) || die "usage: desktop.sh start|stop|{start,stop,restart}-{wm,compositor,tray} DIR"
  local cmd=$1
  dir=$(cd "$2" 2>/dev/null && pwd) || die "no such directory: $2"
  case $cmd in
  start) cmd_start ;;
  stop)
    [[ -f $dir/pids ]] || die "no desktop in $dir (missing pids)"
    stop_all
    ;;
  start-wm | start-compositor | start-tray)
    load_env
    local part=${cmd#start-}
    ! alive "$(pid_of "$part")" "$part" || die "${program[$part]} is already running"
    "start_$part" || die "could not start ${program[$part]}"
    ;;
  stop-wm | stop-compositor | stop-tray)
    load_env
    "stop_${cmd#stop-}"
    ;;
  restart-wm | restart-compositor | restart-tray)
    load_env
    local part=${cmd#restart-}
    "stop_$part"
    "start_$part" || die "could not start ${program[$part]}"
    ;;
  *) die "unknown command: $cmd" ;;
  esac
}

main "$@"
