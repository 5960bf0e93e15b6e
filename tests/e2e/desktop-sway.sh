#!/usr/bin/env bash
# A throwaway Wayland desktop for the end-to-end tests: sway on its headless
# backend with one 1280x800 output, XWayland, swaybar as the tray host, a
# private D-Bus session bus and a virtual pointer. Everything is started by
# this script and stopped again by the process id it recorded, never by name.
#
#   desktop-sway.sh start DIR      start the whole desktop
#   desktop-sway.sh stop DIR       stop everything recorded in DIR/pids
#
# DIR/env holds KEY=value lines to load with `set -a; . DIR/env; set +a`;
# DIR/pids holds one "part pid" line per running process; DIR/*.log keep what
# each process printed.
#
# sway refuses to run as root. Run as root, this script runs the bus, sway
# and (through lib.sh) the program as the unprivileged user E2E_USER
# (noctivo-e2e, created when missing), with a runtime folder of that user's
# own; the test scripts stay root and reach the user's sockets as root.
#
# A headless sway has no input devices, so its seat has no pointer and
# `swaymsg seat - cursor press` would reach no client. e2e-pointer (built
# with the tests; E2E_POINTER names it) adds a virtual pointer for as long
# as it runs.
#
# swaybar hosts the StatusNotifierWatcher itself; Qt puts its tray icon there
# once a host is registered, so the tray must be up before the program starts.
set -euo pipefail

timeout_s=${DESKTOP_TIMEOUT:-10}
screen_w=1280
screen_h=800
background=e0e0e0 # light, so that the dark veil changes every channel a lot
user=noctivo-e2e

die() {
  echo "desktop-sway.sh: $*" >&2
  exit 1
}

# --- process bookkeeping ------------------------------------------------------

# sway starts swaybar, swaybg and Xwayland itself; their ids are recorded
# too, so that stopping can check they went with it.
declare -A program=([dbus]=dbus-daemon [sway]=sway [pointer]=e2e-pointer [swaybar]=swaybar
  [swaybg]=swaybg [xwayland]=Xwayland)

# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

# as_user COMMAND... : runs COMMAND as the desktop's user (as is, when not root).
as_user() {
  if [[ -n ${E2E_USER:-} ]]; then
    setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --clear-groups -- "$@"
  else
    "$@"
  fi
}

# Runs COMMAND as the desktop's user in the background, in a session of its
# own, with its output in DIR/PART.log. setsid (not a group leader here) and
# setpriv both exec, so $! is the program itself.
launch() {
  local part=$1
  shift
  local cmd=("$@")
  [[ -z ${E2E_USER:-} ]] || cmd=(setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --clear-groups -- "$@")
  setsid "${cmd[@]}" </dev/null >>"$dir/$part.log" 2>&1 &
  record "$part" $!
}

# in_session SID NAME : the process running NAME in session SID. sway was
# started in a session of its own, and what it starts stays there (swaybar
# and swaybg are forked twice, so they are no children of sway).
in_session() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }" # state, parent, group, session, ...
    [[ ${fields[3]} == "$1" && ${fields[0]} != Z ]] || continue
    [[ $(cat "/proc/${line%% *}/comm" 2>/dev/null) == "$2" ]] && echo "${line%% *}" && return 0
  done
  return 1
}

# --- readiness checks ---------------------------------------------------------

sway_env() { sed -n "s/^$1=//p" "$dir/home/sway.env" 2>/dev/null | grep .; }

sway_ready() {
  [[ -s $dir/home/sway.env ]] && sway_env WAYLAND_DISPLAY && sway_env SWAYSOCK && sway_env DISPLAY &&
    SWAYSOCK=$(sway_env SWAYSOCK) swaymsg -t get_outputs
}

seat_has_pointer() {
  # wl_seat capability bit 1 is the pointer.
  swaymsg -r -t get_seats | jq -e 'any(.[]; .capabilities % 2 == 1)'
}

bus_get() { # SERVICE PATH INTERFACE PROPERTY
  busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short get-property "$@" | jq -r .data
}

tray_ready() {
  [[ $(bus_get org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered) == true ]]
}

# --- parts --------------------------------------------------------------------

start_dbus() { start_bus "$dir/runtime/bus" as_user; }

start_sway() {
  # `exec` runs through sway's own environment: the cheapest way to learn
  # which display names it chose.
  cat >"$dir/sway.conf" <<EOF
output HEADLESS-1 mode ${screen_w}x${screen_h} position 0 0 bg #$background solid_color
xwayland force
focus_follows_mouse no
exec env > $dir/home/sway.env.new && mv $dir/home/sway.env.new $dir/home/sway.env
bar {
  position bottom
  tray_output *
}
EOF
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    launch sway sway --config "$dir/sway.conf"
  wait_for sway sway_ready || return 1
  WAYLAND_DISPLAY=$(sway_env WAYLAND_DISPLAY)
  SWAYSOCK=$(sway_env SWAYSOCK)
  DISPLAY=$(sway_env DISPLAY)
  export WAYLAND_DISPLAY SWAYSOCK DISPLAY
  # XWayland lets in its own user only; the tests, root, are let in too.
  wait_for sway as_user xdpyinfo -display "$DISPLAY" || return 1
  [[ -z $E2E_USER ]] || as_user xhost +si:localuser:root >/dev/null || return 1
  local sway part
  sway=$(pid_of sway)
  for part in swaybar swaybg xwayland; do
    wait_for sway in_session "$sway" "${program[$part]}" || return 1
    record "$part" "$(in_session "$sway" "${program[$part]}")"
  done
}

# Without E2E_POINTER (set to "", as the benchmarks do) nothing can click.
start_pointer() {
  [[ -n ${E2E_POINTER-unset} ]] || return 0
  [[ -x ${E2E_POINTER:-} ]] || die "no e2e-pointer (set E2E_POINTER to the built tool)"
  launch pointer "$E2E_POINTER"
  wait_for pointer seat_has_pointer
}

start_tray() { wait_for swaybar tray_ready; }

stop_all() {
  local part
  stop_part pointer
  stop_part sway
  # sway ends what it started; anything left is ended here.
  for part in swaybar swaybg xwayland; do
    wait_gone alive "$(pid_of "$part")" "$part" || true
    stop_part "$part"
  done
  stop_part dbus
}

write_env() {
  local key
  for key in DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR E2E_USER; do
    [[ ${!key} =~ ^[-A-Za-z0-9_/:=,.]*$ ]] || die "$key needs quoting: ${!key}"
    echo "$key=${!key}"
  done >"$dir/env"
  echo "E2E_DESKTOP_KIND=sway" >>"$dir/env"
}

# The desktop's user, its runtime folder and a home of its own inside DIR.
setup_user() {
  E2E_USER=
  if (($(id -u) == 0)); then
    E2E_USER=$user
    id "$user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
      die "could not create the user $user"
    chmod 755 "$dir"
    as_user test -x "$dir" || die "$user cannot reach $dir (a folder above it is closed to others)"
    # XWayland, run as that user, would make this folder its own and shut
    # other users' X servers out of it.
    [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
  fi
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  [[ -z $E2E_USER ]] || chown "$E2E_USER:" "$dir/runtime" "$dir/home"
  export XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home E2E_USER
  export XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
  unset WAYLAND_DISPLAY DISPLAY SWAYSOCK I3SOCK
}

cmd_start() {
  [[ ! -s $dir/pids ]] || die "$dir/pids lists running parts; stop them first"
  local tool
  for tool in sway swaybar swaymsg Xwayland dbus-daemon busctl jq xdpyinfo xhost setpriv; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  : >"$dir/pids"
  setup_user
  if ! { start_dbus && start_sway && start_pointer && start_tray && write_env; }; then
    stop_all
    die "could not start the desktop"
  fi
  echo "desktop-sway.sh: sway running on $WAYLAND_DISPLAY (XWayland $DISPLAY) from $dir"
}

main() {
  (($# == 2)) || die "usage: desktop-sway.sh start|stop DIR"
  dir=$(cd "$2" 2>/dev/null && pwd) || die "no such directory: $2"
  case $1 in
  start) cmd_start ;;
  stop)
    [[ -f $dir/pids ]] || die "no desktop in $dir (missing pids)"
    stop_all
    ;;
  *) die "unknown command: $1" ;;
  esac
}

main "$@"
