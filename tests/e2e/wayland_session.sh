# SPDX-License-Identifier: MIT
# What the Wayland test desktops (sway, kwin, gnome) share: the unprivileged
# user they run as, and the tray read on the session bus as a tray host
# reads it: the program's StatusNotifierItem and the menu it exports
# (com.canonical.dbusmenu). Sourced by those drivers after processes.sh.
# shellcheck shell=bash

# session_write_env DIR KEY... -- LINE... : DIR/env for a Wayland session:
# the session's variables and the KEYs' values, then the LINEs as they stand
# (what the desktop's own session sets).
session_write_env() {
  local dir=$1 key
  shift
  {
    for key in WAYLAND_DISPLAY DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR E2E_PULSE_SERVER E2E_USER; do
      echo "$key=${!key}"
    done
    while (($#)) && [[ $1 != -- ]]; do
      echo "$1=${!1}"
      shift
    done
    (($#)) && shift
    printf '%s\n' XDG_SESSION_TYPE=wayland "$@"
  } >"$dir/env"
}

# The click target: wev, as the desktop's user, its clicks in the scenario's
# scratch folder. session_click_target_launch sets CLICK_PID to wev's
# process id (the drivers find and place its window); click_target_count is
# the contract's.
session_click_target_launch() {
  as_user stdbuf -oL wev -f wl_pointer:button </dev/null >"$E2E_TMP/clicks.log" 2>&1 &
  CLICK_PID=$!
  on_exit "stop_pid $CLICK_PID"
}
click_target_count() { grep -c 'state: 1 (pressed)' "$E2E_TMP/clicks.log" || true; }

# The fullscreen target: wev, as the desktop's user, made fullscreen and
# focused by the driver's session_window_of PID (its first window's id;
# fails while none) and session_fullscreen ID; fullscreen_target_start is
# the contract's.
FULLSCREEN_TARGET=
fullscreen_target_start() {
  as_user wev </dev/null >/dev/null 2>&1 &
  local pid=$!
  on_exit "stop_pid $pid"
  wait_for 10 session_window_of "$pid" || fail "the fullscreen window did not appear"
  FULLSCREEN_TARGET=$(session_window_of "$pid")
  session_fullscreen "$FULLSCREEN_TARGET"
  wait_for 5 is_fullscreen "$FULLSCREEN_TARGET" || fail "the window did not become fullscreen"
  wait_for 5 has_focus "$FULLSCREEN_TARGET" || fail "the fullscreen window has no focus"
}

# session_setup DIR : the desktop's user and its folders. Run as root, the
# compositor, its bus and the program run as noctivo-e2e (created when
# missing; sway and gnome-shell refuse root), with a runtime folder and a home
# inside DIR; the tests stay root and reach that user's sockets as root.
# Exports E2E_USER (empty when not root), XDG_RUNTIME_DIR, HOME and the XDG
# folders.
session_setup() {
  local dir=$1 user=
  if (($(id -u) == 0)); then
    user=noctivo-e2e
    ensure_user "$user" --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin || return 1
    chmod 755 "$dir"
    (run_as "$user" test -x "$dir") ||
      { echo "${0##*/}: $user cannot reach $dir (a folder above it is closed to others)" >&2 && return 1; }
    # XWayland, run as that user, would make this folder its own and shut
    # other users' X servers out of it.
    [[ -d /tmp/.X11-unix ]] || install -d -m 1777 /tmp/.X11-unix
  fi
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  [[ -z $user ]] || chown "$user:" "$dir/runtime" "$dir/home"
  export E2E_USER=$user XDG_RUNTIME_DIR=$dir/runtime HOME=$dir/home
  export XDG_CONFIG_HOME=$dir/home/.config XDG_CACHE_HOME=$dir/home/.cache XDG_DATA_HOME=$dir/home/.local/share
  unset WAYLAND_DISPLAY DISPLAY XAUTHORITY SWAYSOCK I3SOCK
}

as_user() { run_as "$E2E_USER" "$@"; }

bus() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short "$@"; }

# A tray host has registered with the StatusNotifierWatcher.
tray_host_ready() {
  [[ $(bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered | jq -r .data) == true ]]
}

# The tray item: the one thing of the program there that can be seen from
# outside without looking at the screen.
app_ready() { tray_item; }

tray_menu_layout() {
  dbusmenu_open
  dbusmenu_items | jq -j 'select(.visible) |
    if .type == "separator" then "|" elif .enabled then "1" else "-" end'
  echo
}

# "clicked" to the enabled item whose label is LABEL (or, for Add, starts
# with it), as a tray host does on a click.
tray_menu_choose() {
  local id
  dbusmenu_open
  id=$(dbusmenu_items | jq -r --arg l "$1" \
    'select(.visible and .enabled and (.label == $l or ($l == "Add" and (.label | startswith("Add"))))) | .id' |
    head -n 1)
  [[ -n $id ]] || fail "tray_menu_choose: no enabled item '$1' in the exported menu"
  dbusmenu Event isvu "$id" clicked s "" 0 >/dev/null
}

# The tooltip's text carries the title under the tooltip's own title.
# The menu where no tray icon shows: a window of its own, titled Noctivo
# (GNOME, where the program runs through XWayland, says otherwise).
menu_window_rect() { local id; id=$(app_window_named '^Noctivo$') && window_rect "$id"; }
menu_window_close() { window_close "$(app_window_named '^Noctivo$')"; }

progress_text() { tray_property ToolTip | jq -r '.[2], .[3]' | grep . | tail -n 1; }

# tray_item : "SERVICE PATH" of the program's item among those the tray host
# knows; fails while it has none. The watcher lists "SERVICE/PATH" or a
# plain service name (whose item then lives at /StatusNotifierItem).
tray_item() {
  local entry service path pid
  for entry in $(bus get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | jq -r '.data[]'); do
    service=${entry%%/*}
    path=/StatusNotifierItem
    [[ $entry != */* ]] || path=/${entry#*/}
    pid=$(bus call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
      GetConnectionUnixProcessID s "$service" | jq -r '.data[0]') || continue
    [[ $pid == "$APP_PID" ]] && echo "$service $path" && return 0
  done
  return 1
}

tray_property() { # NAME : the item's property as JSON data
  local service path
  read -r service path < <(tray_item) || return 1
  bus get-property "$service" "$path" org.kde.StatusNotifierItem "$1" | jq -c .data
}

# The item has pictures of its own (not only an icon name).
tray_has_pixmaps() { (($(tray_property IconPixmap | jq '[.[][2] | length] | add // 0') > 0)); }

dbusmenu() { # ARGS... : a call on the item's exported menu
  local service path menu
  read -r service path < <(tray_item) || return 1
  menu=$(bus get-property "$service" "$path" org.kde.StatusNotifierItem Menu | jq -r .data)
  bus call "$service" "$menu" com.canonical.dbusmenu "$@"
}

# What a tray host does before it shows the menu: the program may bring its
# items up to date then.
dbusmenu_open() { dbusmenu AboutToShow i 0 >/dev/null; }

# The top level of the menu, one JSON object a line: {id, label, type,
# enabled, visible} with the protocol's defaults filled in (not with jq's //,
# which takes false for missing).
dbusmenu_items() {
  dbusmenu GetLayout iias 0 -- -1 0 | jq -c '.data[1][2][].data |
    { id: .[0], label: (.[1].label.data // "" | gsub("&"; "")), type: (.[1].type.data // "standard"),
      enabled: (.[1].enabled.data | if . == null then true else . end),
      visible: (.[1].visible.data | if . == null then true else . end) }'
}

# light_blue_in PNG : how many pixels of PNG are the light blue of the figure
# in resources/icons/tray.svg, which a bar drawing the item's own picture shows.
light_blue_in() { convert "$1" -depth 8 txt:- | awk 'NR > 1 && toupper(substr($3, 1, 7)) == "#A9D6FF"' | wc -l; }
