# SPDX-License-Identifier: MIT
# The weston test desktop (the contract: ../driver_contract.sh): weston 10
# on its headless backend with one 1280x800 output, its desktop shell (the
# panel along the top) on a plain background, XWayland, and a private
# session bus. weston has no layer-shell: the program goes through XWayland
# there, and weston-bare.sh (the same desktop without XWayland) sees it end
# with its line. Pixels through weston's screenshooter (weston runs with
# --debug, which lets any client take them), windows through XWayland
# (xdotool, xwininfo).
#
# weston has no tray host, no window lists and, headless, no input device:
# the contract's functions for them fail, saying so, and the scenarios that
# need them run elsewhere only.
# shellcheck shell=bash

# shellcheck source=../wayland_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../wayland_session.sh"

weston_screen=(1280 800)
weston_kind=${weston_kind:-weston}
weston_xwayland=
[[ $weston_kind == weston-bare ]] || weston_xwayland=1

# --- the desktop ---------------------------------------------------------------

desktop_start() {
  local dir=$1 tool
  E2E_DESKTOP=$dir
  for tool in weston weston-screenshooter dbus-daemon busctl jq convert setpriv ${weston_xwayland:+Xwayland xdotool xwininfo xhost}; do
    command -v "$tool" >/dev/null || { echo "weston: $tool is not installed" >&2; return 1; }
  done
  : >"$dir/pids"
  if session_setup "$dir" && DBUS_SESSION_BUS_ADDRESS=$(start_bus "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    export DBUS_SESSION_BUS_ADDRESS && weston_start "$dir" && weston_write_env "$dir"; then
    echo "weston: running on $WAYLAND_DISPLAY (XWayland ${DISPLAY:-none}) from $dir"
    return 0
  fi
  desktop_stop "$dir"
  echo "weston: could not start the desktop; see $dir/*.log" >&2
  return 1
}

desktop_stop() {
  local part
  for part in weston dbus; do stop_part "$1/pids" "$part"; done
}

desktop_start_part() { echo "weston: no part '$2' to start (no tray host)" >&2 && return 1; }
desktop_stop_part() { echo "weston: no part '$2' to stop (no tray host)" >&2 && return 1; }

weston_start() {
  local dir=$1
  cat >"$dir/weston.ini" <<INI
[core]
idle-time=0

[shell]
background-color=0xff$(desktop_background | tr -d '#')
locking=false
INI
  chmod 644 "$dir/weston.ini"
  launch "$dir/pids" weston "$dir/weston.log" "$E2E_USER" weston --backend=headless-backend.so --use-pixman \
    --width="${weston_screen[0]}" --height="${weston_screen[1]}" --socket=wayland-e2e --config="$dir/weston.ini" \
    --debug ${weston_xwayland:+--xwayland}
  wait_for 15 weston_ready "$dir" || return 1
  export WAYLAND_DISPLAY=wayland-e2e
  # The shell's panel and background are its own client's: up once their
  # picture is on the screen.
  wait_for 15 eval '[[ $(pixel_at 640 400) == "$(desktop_background)" ]]' || return 1
  [[ -n $weston_xwayland ]] || return 0
  # weston starts XWayland at the first X client and names its display in the log.
  DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$dir/weston.log" | tail -n 1)
  [[ -n $DISPLAY ]] || { echo "weston: no XWayland display in its log" >&2 && return 1; }
  export DISPLAY
  # XWayland lets in its own user only; the tests, root, are let in too.
  wait_for 15 eval '(as_user xwininfo -root -display "$DISPLAY" >/dev/null)' || return 1
  [[ -z $E2E_USER ]] || (as_user xhost +si:localuser:root >/dev/null) || return 1
}

weston_ready() {
  [[ -S $1/runtime/wayland-e2e ]] && grep -q 'launching .*weston-desktop-shell' "$1/weston.log" &&
    { [[ -z $weston_xwayland ]] || grep -q 'xserver listening on display' "$1/weston.log"; }
}

# As a weston session sets them (no XWayland: no DISPLAY). No sound
# server: the scenarios here listen to none.
weston_write_env() {
  [[ -n $weston_xwayland ]] || DISPLAY=
  E2E_PULSE_SERVER=
  session_write_env "$1" -- E2E_DESKTOP_KIND="$weston_kind" XDG_CURRENT_DESKTOP=weston
}

# --- the contract ------------------------------------------------------------------

weston_none() { echo "weston: $1" >&2 && return 1; }

screen_size() { echo "${weston_screen[@]}"; }

# The screenshooter writes a file of its own naming into the folder it runs in.
screenshot() {
  local shots
  shots=$(mktemp -d "$E2E_DESKTOP/shot.XXXXXX") || return 1
  (cd "$shots" && WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-e2e weston-screenshooter >/dev/null 2>&1) &&
    mv "$shots"/*.png "$1"
  local status=$?
  rm -rf "$shots"
  return $status
}

pixel_at() {
  local file=$E2E_DESKTOP/pixel.$BASHPID.png
  screenshot "$file" || return 1
  convert "$file" -crop "1x1+$1+$2" -depth 8 txt:- | awk 'NR == 2 { print tolower(substr($3, 1, 7)) }'
  rm -f "$file"
}

click_at() { weston_none "no pointer on the headless backend"; }
click_target_start() { weston_none "no pointer to click a target with"; }
activate_window() { weston_none "no way to activate a window from outside"; }
fullscreen_target_start() { weston_none "no way to make a window fullscreen from outside"; }
has_focus() { weston_none "no way to read the focus from outside"; }
is_fullscreen() { weston_none "no way to read a window's state from outside"; }

# The program's X windows, through XWayland.
weston_windows_of() { [[ -n ${DISPLAY:-} ]] && xdotool search --all --pid "$1" "${@:2}" 2>/dev/null | grep .; }

# Its overlay, one of its windows, shows only during a rest: the program is
# up once XWayland knows any window of it.
app_ready() { weston_windows_of "$APP_PID" >/dev/null; }

app_window_named() { weston_windows_of "$APP_PID" --onlyvisible --name "$1" | head -n 1; }

window_rect() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }'
}

window_close() { xdotool windowclose "$1"; }

# weston lists no windows anywhere (no taskbar, no switcher).
app_listed_windows() { :; }
stacked_for_work() { [[ -z $(app_listed_windows) ]]; }
stacked_for_rest() { [[ -z $(app_listed_windows) ]]; }

tray_shown() { weston_none "no tray host"; }

# Light, so that the dark veil changes every channel a lot.
desktop_background() { echo '#e0e0e0'; }

# Below the panel, away from the label in the middle.
probe_point() { echo $((weston_screen[0] - 100)) $((weston_screen[1] - 200)); }
