# SPDX-License-Identifier: MIT
# The sway test desktop (the contract: ../driver_contract.sh): sway on its headless
# backend with one 1280x800 output, XWayland, swaybar as the tray host, a
# private session bus, PulseAudio and a virtual pointer. Pointer through
# sway's seat commands, pixels through grim, windows from sway's tree, the
# tray through the StatusNotifierItem and the menu it exports
# (com.canonical.dbusmenu) on the session bus (wayland_session.sh).
#
# sway refuses to run as root: run as root, the bus, the sound server, sway
# and the program run as the user noctivo-e2e (created when missing), with a
# runtime folder of that user's own; the tests stay root and reach the
# user's sockets as root.
#
# A headless sway has no input devices, so its seat has no pointer and
# `swaymsg seat - cursor press` would reach no client. e2e-pointer (built
# with the tests; E2E_POINTER names it, "" for none) adds a virtual pointer
# for as long as it runs.
# shellcheck shell=bash

# shellcheck source=../wayland_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../wayland_session.sh"

sway_screen=(1280 800)

# --- the desktop ---------------------------------------------------------------

desktop_start() {
  local dir=$1 tool
  for tool in sway swaybar swaymsg Xwayland dbus-daemon pulseaudio busctl jq xdpyinfo xhost setpriv; do
    command -v "$tool" >/dev/null || { echo "sway: $tool is not installed" >&2; return 1; }
  done
  : >"$dir/pids"
  if session_setup "$dir" && DBUS_SESSION_BUS_ADDRESS=$(start_bus "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    E2E_PULSE_SERVER=$(start_sound_server "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    export DBUS_SESSION_BUS_ADDRESS E2E_PULSE_SERVER && sway_start "$dir" && sway_start_pointer "$dir" &&
    desktop_start_part "$dir" tray && sway_write_env "$dir"; then
    echo "sway: running on $WAYLAND_DISPLAY (XWayland $DISPLAY) from $dir"
    return 0
  fi
  desktop_stop "$dir"
  echo "sway: could not start the desktop; see $dir/*.log" >&2
  return 1
}

desktop_stop() {
  local part
  stop_part "$1/pids" pointer
  stop_part "$1/pids" sway
  # sway ends what it started; anything left is ended here.
  for part in swaybar swaybg xwayland pulse dbus; do stop_part "$1/pids" "$part"; done
}

# The tray host is swaybar, which this driver starts itself (sway's own
# would be out of reach once ended: sway starts its bars only with its
# configuration), as sway would: `swaybar -b ID` reads its bar from sway.
desktop_start_part() {
  [[ $2 == tray ]] || return 1
  launch "$1/pids" swaybar "$1/swaybar.log" "$E2E_USER" swaybar -b bar-0
  wait_for 10 tray_host_ready
}

desktop_stop_part() {
  [[ $2 == tray ]] || return 1
  stop_part "$1/pids" swaybar
  wait_for 10 not tray_host_ready
}

# sway_env DIR KEY : what sway's own environment holds (see sway_start).
sway_env() { sed -n "s/^$2=//p" "$1/home/sway.env" 2>/dev/null | grep .; }

sway_ready() {
  [[ -s $1/home/sway.env ]] && sway_env "$1" WAYLAND_DISPLAY && sway_env "$1" DISPLAY &&
    SWAYSOCK=$(sway_env "$1" SWAYSOCK) swaymsg -t get_outputs
}

sway_start() {
  local dir=$1 sway part
  # `exec` runs through sway's own environment: the cheapest way to learn
  # which display names it chose.
  cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 mode ${sway_screen[0]}x${sway_screen[1]} position 0 0 bg #e0e0e0 solid_color
xwayland force
focus_follows_mouse no
exec env > $dir/home/sway.env.new && mv $dir/home/sway.env.new $dir/home/sway.env
bar {
  id bar-0
  swaybar_command true
  position bottom
  tray_output *
}
CONF
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
    launch "$dir/pids" sway "$dir/sway.log" "$E2E_USER" sway --config "$dir/sway.conf"
  wait_for 15 sway_ready "$dir" || return 1
  WAYLAND_DISPLAY=$(sway_env "$dir" WAYLAND_DISPLAY)
  SWAYSOCK=$(sway_env "$dir" SWAYSOCK)
  DISPLAY=$(sway_env "$dir" DISPLAY)
  export WAYLAND_DISPLAY SWAYSOCK DISPLAY
  # XWayland lets in its own user only; the tests, root, are let in too.
  wait_for 15 eval '(as_user xdpyinfo -display "$DISPLAY")' || return 1
  [[ -z $E2E_USER ]] || (as_user xhost +si:localuser:root >/dev/null) || return 1
  # sway was started in a session of its own, and what it starts stays there
  # (swaybg is forked twice, so it is no child of sway).
  sway=$(pid_of "$dir/pids" sway)
  for part in swaybg:swaybg xwayland:Xwayland; do
    wait_for 10 eval "[[ -n \$(members session $sway ${part#*:}) ]]" || return 1
    record "$dir/pids" "${part%:*}" "$(members session "$sway" "${part#*:}" | head -n 1)" "${part#*:}"
  done
}

sway_seat_has_pointer() { # wl_seat capability bit 1 is the pointer.
  swaymsg -r -t get_seats | jq -e 'any(.[]; .capabilities % 2 == 1)'
}

sway_start_pointer() {
  [[ -n ${E2E_POINTER-unset} ]] || return 0
  [[ -x ${E2E_POINTER:-} ]] || { echo "sway: no e2e-pointer (set E2E_POINTER to the built tool)" >&2 && return 1; }
  launch "$1/pids" pointer "$1/pointer.log" "$E2E_USER" "$E2E_POINTER"
  wait_for 10 sway_seat_has_pointer
}

# As a sway session sets them; the program picks its platform from here.
sway_write_env() { session_write_env "$1" SWAYSOCK -- E2E_DESKTOP_KIND=sway XDG_CURRENT_DESKTOP=sway; }

# --- the contract ------------------------------------------------------------------

screen_size() { swaymsg -r -t get_outputs | jq -r '.[0].rect | "\(.width) \(.height)"'; }

screenshot() { grim -t png "$1"; }

# grim writes a binary PPM: a short header, then the pixel's three bytes.
pixel_at() { grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tu1 | awk '{ printf "#%02x%02x%02x\n", $1, $2, $3 }'; }

# The pointer goes back to the top left corner after each click: wev, the
# click target, lightens while the pointer is over it.
click_at() {
  swaymsg -q seat - cursor set "$1" "$2"
  swaymsg -q seat - cursor press "button${3:-1}"
  swaymsg -q seat - cursor release "button${3:-1}"
  swaymsg -q seat - cursor set 0 0
}

# wev, floating, placed and sized like the X11 one. It writes through stdio,
# so its lines are made to come at once.
CLICK_TARGET=
click_target_start() {
  stdbuf -oL wev -f wl_pointer:button </dev/null >"$E2E_TMP/clicks.log" 2>&1 &
  local pid=$!
  on_exit "stop_pid $pid"
  wait_for 10 sway_windows_of "$pid" || fail "the click target did not appear"
  CLICK_TARGET=$(sway_windows_of "$pid" | head -n 1)
  swaymsg -q "[con_id=$CLICK_TARGET] floating enable, border none, resize set $3 $4, move absolute position $1 $2"
  swaymsg -q seat - cursor set 0 0
  wait_for 5 sway_rect_is "$CLICK_TARGET" "$1 $2 $3 $4" ||
    fail "the click target is at $(window_rect "$CLICK_TARGET"), not $1 $2 $3 $4"
}


activate_window() { swaymsg -q "[con_id=$1] focus"; }

# For wayland_session.sh's fullscreen_target_start.
session_window_of() { sway_windows_of "$1" | head -n 1; }
session_fullscreen() { swaymsg -q "[con_id=$1] fullscreen enable, focus"; }

# sway_con ID FILTER : ID's node of the tree matches the jq FILTER.
sway_con() { swaymsg -r -t get_tree | jq -e --argjson id "$1" "any(.. | objects | select(.id? == \$id); $2)" >/dev/null; }
has_focus() { sway_con "$1" '.focused'; }
is_fullscreen() { sway_con "$1" '.fullscreen_mode == 1'; }

# lock_screen_start COLOUR : swaylock in that colour ("ff0000"); sets
# LOCK_PID. Also on X11.
lock_screen_start() {
  command -v swaylock >/dev/null || fail "swaylock is not installed"
  as_user swaylock -c "$1" </dev/null >"$E2E_TMP/lock.log" 2>&1 &
  LOCK_PID=$!
  on_exit "stop_pid $LOCK_PID"
}

app_window_named() {
  swaymsg -r -t get_tree | jq -r --argjson p "$APP_PID" --arg re "$1" \
    '[.. | objects | select(.pid? == $p and ((.name // "") | test($re)))][0].id // empty' | grep .
}

window_rect() {
  swaymsg -r -t get_tree | jq -r --argjson id "$1" '.. | objects | select(.id? == $id) |
    "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height)"'
}

window_close() { swaymsg -q "[con_id=$1] kill"; }

# The overlay is a layer surface, in no list.
app_listed_windows() { sway_windows_of "$APP_PID" || true; }

stacked_for_work() { [[ -z $(app_listed_windows) ]]; }
stacked_for_rest() { [[ -z $(app_listed_windows) ]]; }

# The item with pictures of its own, which swaybar draws at the bar's right
# end (its bottom 24 pixels).
tray_shown() {
  tray_has_pixmaps || return 1
  grim -g "$((sway_screen[0] - 60)),$((sway_screen[1] - 24)) 60x24" -t png "$E2E_TMP/tray.png" &&
    (($(light_blue_in "$E2E_TMP/tray.png") >= 20))
}

# Light, so that the dark veil changes every channel a lot.
desktop_background() { echo '#e0e0e0'; }

probe_point() { echo $((sway_screen[0] - 100)) $((sway_screen[1] - 200)); }

# --- helpers --------------------------------------------------------------------

sway_windows_of() { # PID : its windows' ids in sway's tree
  swaymsg -r -t get_tree | jq -r --argjson p "$1" '.. | objects | select(.pid? == $p) | .id' | grep .
}

sway_rect_is() { # ID "X Y W H"
  [[ $(swaymsg -r -t get_tree |
    jq -r --argjson id "$1" '.. | objects | select(.id? == $id) | .rect | "\(.x) \(.y) \(.width) \(.height)"') == "$2" ]]
}

