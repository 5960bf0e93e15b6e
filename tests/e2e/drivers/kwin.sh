# SPDX-License-Identifier: MIT
# The KDE test desktop (the contract: ../driver_contract.sh): KWin 5.27 on its
# virtual backend with one 1280x800 output and XWayland, swaybg for a plain
# background, waybar as the tray host, a private session bus and PulseAudio.
# Plasma's shell is not started: waybar's tray module is a real
# StatusNotifierWatcher and host, and a layer-shell panel like Plasma's.
# The program finds layer-shell there and runs as a Wayland client.
#
# Windows through KWin's scripting (a script prints JSON into KWin's log),
# pixels through its screenshot interface, the pointer through its fake
# input protocol (e2e-fake-input, built with the tests beside e2e-pointer;
# KWin 5.27 has no virtual pointer protocol), the tray through the item on
# the bus (wayland_session.sh).
#
# KWin refuses to start where its file capability (cap_sys_resource) is not
# allowed, as in containers; it runs here from a copy without it. Its fake
# input and its screenshots need KWIN_WAYLAND_NO_PERMISSION_CHECKS and
# KWIN_SCREENSHOT_NO_PERMISSION_CHECKS; the lock screen stays off, as its
# greeter would take the input.
# shellcheck shell=bash

# shellcheck source=../wayland_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/../wayland_session.sh"

kwin_screen=(1280 800)
kwin_bar_h=24

# --- the desktop ---------------------------------------------------------------

desktop_start() {
  local dir=$1 tool
  E2E_DESKTOP=$dir
  for tool in kwin_wayland Xwayland swaybg waybar dbus-daemon pulseaudio busctl jq convert setpriv; do
    command -v "$tool" >/dev/null || { echo "kwin: $tool is not installed" >&2; return 1; }
  done
  [[ -x ${E2E_POINTER:-} && -x ${E2E_POINTER%/*}/e2e-fake-input ]] ||
    { echo "kwin: no e2e-fake-input beside E2E_POINTER (${E2E_POINTER:-unset})" >&2 && return 1; }
  : >"$dir/pids"
  if session_setup "$dir" &&
    DBUS_SESSION_BUS_ADDRESS=$(start_bus "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    E2E_PULSE_SERVER=$(start_sound_server "$dir/pids" "$dir/runtime" "$E2E_USER") &&
    export DBUS_SESSION_BUS_ADDRESS E2E_PULSE_SERVER && kwin_start "$dir" &&
    desktop_start_part "$dir" background && desktop_start_part "$dir" tray && kwin_write_env "$dir"; then
    echo "kwin: running on $WAYLAND_DISPLAY (XWayland $DISPLAY) from $dir"
    return 0
  fi
  desktop_stop "$dir"
  echo "kwin: could not start the desktop; see $dir/*.log" >&2
  return 1
}

desktop_stop() {
  local part
  for part in tray background pointer kwin xwayland pulse dbus; do stop_part "$1/pids" "$part"; done
}

desktop_start_part() {
  local dir=$1
  E2E_DESKTOP=$dir
  case $2 in
  tray)
    cat >"$dir/waybar.json" <<EOF2
{ "layer": "top", "position": "bottom", "height": $kwin_bar_h, "modules-right": ["tray"],
  "tray": { "icon-size": 16, "spacing": 4 } }
EOF2
    echo 'window#waybar { background: #303030; }' >"$dir/waybar.css"
    launch "$dir/pids" tray "$dir/waybar.log" "$E2E_USER" waybar -c "$dir/waybar.json" -s "$dir/waybar.css"
    wait_for 15 tray_host_ready
    ;;
  background)
    launch "$dir/pids" background "$dir/swaybg.log" "$E2E_USER" swaybg -c "$(desktop_background)"
    wait_for 10 kwin_has_window "$(pid_of "$dir/pids" background)"
    ;;
  *) return 1 ;;
  esac
}

desktop_stop_part() {
  stop_part "$1/pids" "$2"
  [[ $2 != tray ]] || wait_for 10 not tray_host_ready
}

kwin_start() {
  local dir=$1 kwin xwayland
  # A copy loses the file capability; the same name keeps KWin's own
  # lookups (its name in the logs and on the bus) as they are.
  mkdir -p "$dir/bin"
  cp /usr/bin/kwin_wayland "${E2E_POINTER%/*}/e2e-fake-input" "$dir/bin/"
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    launch "$dir/pids" kwin "$dir/kwin.log" "$E2E_USER" "$dir/bin/kwin_wayland" --virtual \
    --width "${kwin_screen[0]}" --height "${kwin_screen[1]}" --xwayland --socket wayland-e2e \
    --no-lockscreen --no-global-shortcuts --no-kactivities
  wait_for 30 kwin_ready "$dir" || return 1
  export WAYLAND_DISPLAY=wayland-e2e
  # KWin chooses the X display; Xwayland's command line names it.
  kwin=$(pid_of "$dir/pids" kwin)
  xwayland=$(members session "$kwin" Xwayland | head -n 1)
  record "$dir/pids" xwayland "$xwayland" Xwayland
  DISPLAY=$(tr '\0' '\n' <"/proc/$xwayland/cmdline" | grep -m 1 '^:')
  export DISPLAY
  kwin_watch_windows "$dir" || return 1
  # KWin's virtual backend has no input device: one fake pointer device
  # for as long as the desktop runs, so that clients have a pointer before
  # the first click.
  launch "$dir/pids" pointer "$dir/pointer.log" "$E2E_USER" "$dir/bin/e2e-fake-input"
  wait_for 10 grep -qx ready "$dir/pointer.log"
}

kwin_ready() {
  [[ -S $1/runtime/wayland-e2e ]] && [[ -n $(members session "$(pid_of "$1/pids" kwin)" Xwayland) ]] &&
    bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetNameOwner s org.kde.KWin
}

# As a Plasma session sets them.
kwin_write_env() {
  session_write_env "$1" -- E2E_DESKTOP_KIND=kwin XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
}

# --- the contract ------------------------------------------------------------------

screen_size() { echo "${kwin_screen[@]}"; }

# KWin writes the picture into a file of its own and names it.
screenshot() {
  local file
  file=$(bus call org.kde.KWin /Screenshot org.kde.kwin.Screenshot screenshotFullscreen b false | jq -r '.data[0]') &&
    mv "$file" "$1"
}

pixel_at() {
  local file
  file=$(bus call org.kde.KWin /Screenshot org.kde.kwin.Screenshot screenshotArea iiiib "$1" "$2" 1 1 false |
    jq -r '.data[0]') || return 1
  convert "$file" -depth 8 txt:- | awk 'NR == 2 { print tolower(substr($3, 1, 7)) }'
  rm -f "$file"
}

# The pointer goes back to the top left corner after each click, off the
# click target.
click_at() {
  (as_user "$E2E_DESKTOP/bin/e2e-fake-input" "$1" "$2" "${3:-1}") &&
    (as_user "$E2E_DESKTOP/bin/e2e-fake-input" 0 0)
}

# wev, placed and sized like the X11 one. It writes through stdio, so its
# lines are made to come at once.
CLICK_TARGET=
click_target_start() {
  session_click_target_launch
  local pid=$CLICK_PID
  wait_for 10 kwin_has_window "$pid" || fail "the click target did not appear"
  CLICK_TARGET=$(kwin_windows | jq -r --argjson p "$pid" 'first(.[] | select(.pid == $p)) | .id')
  kwin_js "const w = workspace.clientList().find(w => w.internalId.toString() == '$CLICK_TARGET');
    w.noBorder = true; w.frameGeometry = {x: $1, y: $2, width: $3, height: $4};" >/dev/null
  wait_for 5 kwin_rect_is "$CLICK_TARGET" "$1 $2 $3 $4" ||
    fail "the click target is at $(window_rect "$CLICK_TARGET"), not $1 $2 $3 $4"
}


activate_window() { kwin_on_window "$1" 'workspace.activeClient = w;'; }

# For wayland_session.sh's fullscreen_target_start.
session_window_of() { kwin_windows | jq -r --argjson p "$1" 'first(.[] | select(.pid == $p)) | .id' | grep .; }
session_fullscreen() { kwin_on_window "$1" 'w.fullScreen = true; workspace.activeClient = w;'; }

has_focus() { kwin_windows | jq -e --arg id "$1" 'any(.[]; .id == $id and .active)' >/dev/null; }
is_fullscreen() { kwin_windows | jq -e --arg id "$1" 'any(.[]; .id == $id and .fullScreen)' >/dev/null; }

app_window_named() {
  kwin_windows | jq -r --argjson p "$APP_PID" --arg re "$1" \
    'first(.[] | select(.pid == $p and .normal and (.caption | test($re)))) | .id' | grep .
}

window_rect() { kwin_windows | jq -r --arg id "$1" '.[] | select(.id == $id) | .buffer | join(" ")'; }

window_close() { kwin_on_window "$1" 'w.closeWindow();'; }

# The overlay is a layer surface: KWin lists it, kept out of the taskbar,
# the switcher and the pager.
app_listed_windows() {
  kwin_windows | jq -r --argjson p "$APP_PID" \
    '.[] | select(.pid == $p and ((.skipTaskbar and .skipSwitcher and .skipPager) | not)) | .id'
}

# The overlay never takes the focus: WINDOW, when given, keeps it.
stacked_for_work() {
  [[ -z $(app_listed_windows) ]] && kwin_windows | jq -e --argjson p "$APP_PID" --arg w "${1:-}" \
    'all(.[]; (.pid == $p and .active) | not) and ($w == "" or any(.[]; .id == $w and .active))' >/dev/null
}
stacked_for_rest() { stacked_for_work "$@"; }

# The item with pictures of its own, which waybar draws at the bar's right end.
tray_shown() {
  local file n
  tray_has_pixmaps || return 1
  file=$(bus call org.kde.KWin /Screenshot org.kde.kwin.Screenshot screenshotArea iiiib \
    $((kwin_screen[0] - 60)) $((kwin_screen[1] - kwin_bar_h)) 60 "$kwin_bar_h" false | jq -r '.data[0]') || return 1
  n=$(light_blue_in "$file")
  rm -f "$file"
  ((n >= 20))
}

# Light, so that the dark veil changes every channel a lot.
desktop_background() { echo '#e0e0e0'; }

probe_point() { echo $((kwin_screen[0] - 100)) $((kwin_screen[1] - 200)); }

# --- helpers --------------------------------------------------------------------

# kwin_js CODE [keep] : runs CODE as a KWin script and prints what it hands
# to out(), which KWin writes into its log (the only way out of a script);
# the script is unloaded again unless told to keep it.
kwin_js() {
  local dir=$E2E_DESKTOP tag name id status=0
  tag=e2e-$BASHPID-$RANDOM$RANDOM
  [[ -z ${2:-} ]] || tag=e2e-watch
  name=$dir/$tag.js
  printf 'function out(s) { print("%s " + s); }\n%s\nprint("%s-end");\n' "$tag" "$1" "$tag" >"$name"
  chmod 644 "$name"
  id=$(bus call org.kde.KWin /Scripting org.kde.kwin.Scripting loadScript ss "$name" "$tag" | jq -r '.data[0]') &&
    bus call org.kde.KWin "/$id" org.kde.kwin.Script run >/dev/null &&
    wait_for 10 grep -q "^js: $tag-end" "$dir/kwin.log" || status=1
  rm -f "$name"
  [[ -n ${2:-} ]] || bus call org.kde.KWin /Scripting org.kde.kwin.Scripting unloadScript s "$tag" >/dev/null || true
  ((status == 0)) || return 1
  sed -n "s/^js: $tag //p" "$dir/kwin.log"
}

# kwin_watch_windows DIR : a script that stays loaded and writes KWin's
# windows into its log whenever one comes, goes or changes, so that reading
# them costs no script run: a JSON array of {id, pid, caption, normal,
# active, fullScreen, skipTaskbar, skipSwitcher, skipPager, frame: [x, y, w, h],
# buffer: [...]}.
kwin_watch_windows() {
  kwin_js 'const r = g => [g.x, g.y, g.width, g.height];
    const show = () => out("windows " + JSON.stringify(workspace.clientList().map(w => ({
      id: w.internalId.toString(), pid: w.pid, caption: w.caption, normal: w.normalWindow || w.dialog, active: w.active,
      fullScreen: w.fullScreen, skipTaskbar: w.skipTaskbar, skipSwitcher: w.skipSwitcher, skipPager: w.skipPager,
      frame: r(w.frameGeometry), buffer: r(w.bufferGeometry)}))));
    const watch = w => {
      for (const s of [w.captionChanged, w.frameGeometryChanged, w.skipTaskbarChanged, w.skipSwitcherChanged,
        w.skipPagerChanged, w.activeChanged, w.fullScreenChanged, w.windowShown, w.windowHidden])
        s.connect(show);
    };
    workspace.clientList().forEach(watch);
    workspace.clientAdded.connect(w => { watch(w); show(); });
    workspace.clientRemoved.connect(show);
    show();' keep >/dev/null
}

# kwin_windows : the last list kwin_watch_windows wrote.
# (Read to the end: a reader stopping early would end the writer with SIGPIPE.)
kwin_windows() { grep '^js: e2e-watch windows ' "$E2E_DESKTOP/kwin.log" | tail -n 1 | sed 's/^js: e2e-watch windows //' | grep .; }

kwin_has_window() { [[ $(kwin_windows | jq --argjson p "$1" 'any(.[]; .pid == $p)') == true ]]; }

kwin_rect_is() { [[ $(kwin_windows | jq -r --arg id "$1" '.[] | select(.id == $id) | .frame | join(" ")') == "$2" ]]; }

# kwin_on_window ID CODE : runs CODE with w, the window whose id is ID.
kwin_on_window() {
  kwin_js "const w = workspace.clientList().find(w => w.internalId.toString() == '$1');
    if (w) { $2 } out(w ? 'ok' : 'none');" | grep -qx ok
}
