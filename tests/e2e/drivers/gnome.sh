# SPDX-License-Identifier: MIT
# The GNOME test desktop (the contract: ../driver_contract.sh): gnome-shell 43 on
# its headless backend with one 1280x800 virtual monitor and XWayland, a
# private session bus and PulseAudio. Mutter has no layer-shell, so the
# program runs through XWayland there.
#
# The shell refuses its screenshots and input to ordinary callers: a
# test-only shell extension (tests/e2e/gnome-probe/) takes the screenshots,
# clicks with a virtual pointer, lists, places, activates and closes
# windows, on the session bus. GNOME shows tray items only with the
# AppIndicator extension; the probe stands in for its watcher (it takes the
# registrations and draws nothing), and the tests read the program's item
# on the bus as a tray host does (wayland_session.sh).
#
# Needs root: the shell runs as noctivo-e2e in a mount namespace of its own,
# where a tmpfs over /run/systemd makes it use its stand-in login manager
# and a tmpfs over /run/dbus holds a system bus of its own.
# shellcheck shell=bash

# shellcheck source=../wayland_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../wayland_session.sh"

gnome_screen=(1280 800)
gnome_probe_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../gnome-probe" && pwd)

# --- the desktop ---------------------------------------------------------------

desktop_start() {
  local dir=$1 tool
  E2E_DESKTOP=$dir
  for tool in gnome-shell Xwayland unshare dbus-daemon pulseaudio busctl jq convert setpriv wev stdbuf; do
    command -v "$tool" >/dev/null || { echo "gnome: $tool is not installed" >&2; return 1; }
  done
  (($(id -u) == 0)) || { echo "gnome: needs root (a mount namespace for the shell)" >&2 && return 77; }
  : >"$dir/pids"
  if session_setup "$dir" &&
    DBUS_SESSION_BUS_ADDRESS=$(start_bus "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    E2E_PULSE_SERVER=$(start_sound_server "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    export DBUS_SESSION_BUS_ADDRESS E2E_PULSE_SERVER && gnome_start "$dir" && gnome_write_env "$dir"; then
    echo "gnome: running on $WAYLAND_DISPLAY (XWayland $DISPLAY) from $dir"
    return 0
  fi
  desktop_stop "$dir"
  echo "gnome: could not start the desktop; see $dir/*.log" >&2
  return 1
}

desktop_stop() {
  local part
  for part in shell xwayland system-bus pulse dbus; do stop_part "$1/pids" "$part"; done
}

desktop_start_part() {
  [[ $2 == tray ]] || return 1
  probe SetTray b true >/dev/null && wait_for 10 tray_host_ready
}

desktop_stop_part() {
  [[ $2 == tray ]] || return 1
  probe SetTray b false >/dev/null && wait_for 10 not tray_host_ready
}

gnome_start() {
  local dir=$1 state
  mkdir -p "$dir/home/.config/glib-2.0/settings" "$dir/home/.local/share/gnome-shell/extensions" "$dir/shots"
  cp -r "$gnome_probe_dir" "$dir/home/.local/share/gnome-shell/extensions/noctivo-probe@noctivo.test"
  # The keyfile backend needs no dconf service; the welcome tour stays shut.
  cat >"$dir/home/.config/glib-2.0/settings/keyfile" <<EOF2
[org/gnome/shell]
enabled-extensions=['noctivo-probe@noctivo.test']
disable-user-extensions=false
disable-extension-version-validation=true
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/notifications]
show-banners=false

[org/gnome/desktop/background]
picture-uri=''
picture-uri-dark=''
picture-options='none'
color-shading-type='solid'
primary-color='$(desktop_background)'
EOF2
  [[ -z $E2E_USER ]] || chown -R "$E2E_USER:" "$dir/home" "$dir/shots"
  # unshare and the shell's bash exec, so the recorded id ends up the shell's.
  # shellcheck disable=SC2016
  GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    launch "$dir/pids" shell "$dir/shell.log" "" unshare -m --propagation private -- bash -c '
      for d in /run/systemd /run/dbus; do mkdir -p "$d" && mount -t tmpfs -o mode=755 tmpfs "$d" || exit 1; done
      dbus-daemon --system --fork --nopidfile --print-pid=1 >"$1/system-bus.pid" 2>"$1/system-bus.log" || exit 1
      exec setpriv --reuid="$2" --regid="$2" --clear-groups -- \
        gnome-shell --wayland --headless --virtual-monitor "$3"' \
    gnome-shell "$dir" "$E2E_USER" "${gnome_screen[0]}x${gnome_screen[1]}"
  wait_for 10 test -s "$dir/system-bus.pid" || return 1
  record "$dir/pids" system-bus "$(cat "$dir/system-bus.pid")" dbus-daemon
  record "$dir/pids" shell "$(pid_of "$dir/pids" shell)" gnome-shell
  wait_for 90 gnome_ready || { echo "gnome: the shell or its probe did not come up" >&2 && return 1; }
  state=$(probe State | jq -r '.data[0]')
  WAYLAND_DISPLAY=$(jq -r '.env.WAYLAND_DISPLAY // empty' <<<"$state")
  DISPLAY=$(jq -r '.env.DISPLAY // empty' <<<"$state")
  XAUTHORITY=$(jq -r '.env.XAUTHORITY // empty' <<<"$state")
  [[ -n $DISPLAY ]] || { echo "gnome: the shell runs without XWayland" >&2 && return 1; }
  # The shell starts XWayland in its session, and ends it; recorded to see that it did.
  record "$dir/pids" xwayland "$(members session "$(pid_of "$dir/pids" shell)" Xwayland | head -n 1)" Xwayland
  export WAYLAND_DISPLAY DISPLAY XAUTHORITY
}

# The probe answers once the shell has started up; the overview it opens at
# start is shut again, and the tray stand-in is there.
gnome_ready() {
  part_alive "$E2E_DESKTOP/pids" shell && [[ $(probe State | jq -r '.data[0]' | jq .overview) == false ]] && tray_host_ready
}

# As a GNOME session sets them.
gnome_write_env() { session_write_env "$1" XAUTHORITY -- E2E_DESKTOP_KIND=gnome XDG_CURRENT_DESKTOP=GNOME; }

# --- the contract ------------------------------------------------------------------

screen_size() { echo "${gnome_screen[@]}"; }

# The shell writes as the desktop's user, into a folder of that user.
screenshot() {
  local shot=$E2E_DESKTOP/shots/$BASHPID.png
  probe Screenshot s "$shot" >/dev/null && mv "$shot" "$1"
}

pixel_at() {
  local shot=$E2E_DESKTOP/shots/$BASHPID.png
  probe ScreenshotArea siiii "$shot" "$1" "$2" 1 1 >/dev/null || return 1
  convert "$shot" -depth 8 txt:- | awk 'NR == 2 { print tolower(substr($3, 1, 7)) }'
  rm -f "$shot"
}

click_at() { probe Click iiu "$1" "$2" "${3:-1}" >/dev/null; }

# wev, placed and sized like the X11 one. It writes through stdio, so its
# lines are made to come at once.
CLICK_TARGET=
click_target_start() {
  session_click_target_launch
  local pid=$CLICK_PID
  wait_for 10 gnome_window_of "$pid" || fail "the click target did not appear"
  CLICK_TARGET=$(gnome_window_of "$pid")
  probe Place uiiii "$CLICK_TARGET" "$@" >/dev/null
  wait_for 5 gnome_rect_is "$CLICK_TARGET" "$1 $2 $3 $4" ||
    fail "the click target is at $(window_rect "$CLICK_TARGET"), not $1 $2 $3 $4"
}


activate_window() { probe Activate u "$1" >/dev/null; }

# For wayland_session.sh's fullscreen_target_start.
session_window_of() { gnome_window_of "$1"; }
session_fullscreen() { probe Fullscreen u "$1" >/dev/null && activate_window "$1"; }

has_focus() { gnome_windows | jq -e --argjson id "$1" 'any(.[]; .id == $id and .has_focus)' >/dev/null; }
is_fullscreen() { gnome_windows | jq -e --argjson id "$1" 'any(.[]; .id == $id and .fullscreen)' >/dev/null; }

app_window_named() {
  gnome_windows | jq -r --argjson p "$APP_PID" --arg re "$1" \
    'first(.[] | select(.pid == $p and .type != "DROPDOWN_MENU" and .type != "POPUP_MENU" and
      ((.title // "") | test($re)))) | .id' | grep .
}

window_rect() { gnome_windows | jq -r --argjson id "$1" '.[] | select(.id == $id) | .client | join(" ")'; }

window_close() { probe Close u "$1" >/dev/null; }

# In the taskbar's stead GNOME has the dash, Alt+Tab and the overview; the
# overview and the dash show the windows that are not skip-taskbar, Alt+Tab
# its tab list.
app_listed_windows() {
  gnome_windows | jq -r --argjson p "$APP_PID" '.[] | select(.pid == $p and ((.skip_taskbar | not) or .in_tab_list)) | .id'
}

# The overlay never takes the focus: WINDOW, when given, keeps it.
stacked_for_work() {
  [[ -z $(app_listed_windows) ]] && gnome_windows | jq -e --argjson p "$APP_PID" --arg w "${1:-}" \
    'all(.[]; (.pid == $p and .has_focus) | not) and ($w == "" or any(.[]; (.id | tostring) == $w and .has_focus))' >/dev/null
}
stacked_for_rest() { stacked_for_work "$@"; }

# The popup menu, an unmanaged X window of XWayland's (smaller than the
# veil's, which is one too while it shows). It holds XWayland's keyboard:
# Escape there closes it (a click on the shell's background never reaches X).
menu_window_rect() {
  gnome_windows | jq -r --argjson p "$APP_PID" --argjson w "${gnome_screen[0]}" \
    'first(.[] | select(.pid == $p and (.type | test("MENU|OVERRIDE")) and .client[2] < $w / 2)) | .client | join(" ")' |
    grep .
}
menu_window_close() { xdotool key Escape; }

# No bar draws items here: the item is registered with pictures of its own.
tray_shown() { tray_has_pixmaps; }

# The shell's solid background (see the settings above).
desktop_background() { echo '#e0e0e0'; }

probe_point() { echo $((gnome_screen[0] - 100)) $((gnome_screen[1] - 200)); }

# --- helpers --------------------------------------------------------------------

probe() { # METHOD [SIGNATURE ARGS...]
  local method=$1
  shift
  bus call org.noctivo.Probe /org/noctivo/Probe org.noctivo.Probe "$method" "$@"
}

gnome_windows() { probe State | jq -r '.data[0]' | jq -c .windows; }

gnome_window_of() { gnome_windows | jq -r --argjson p "$1" 'first(.[] | select(.pid == $p)) | .id' | grep .; }

gnome_rect_is() { [[ $(gnome_windows | jq -r --argjson id "$1" '.[] | select(.id == $id) | .rect | join(" ")') == "$2" ]]; }
