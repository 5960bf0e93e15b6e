# The Wayland desktop's side of the driver in lib.sh (sway from
# desktop-sway.sh): pointer through sway's seat commands, pixels through
# grim, windows from sway's tree, the tray through the StatusNotifierItem and
# the menu it exports (com.canonical.dbusmenu) on the session bus.
# lib.sh sources this file when E2E_DESKTOP_KIND is sway.
# shellcheck shell=bash

bus() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" --json=short "$@"; }

# sway_windows_of PID : the ids of PID's windows in sway's tree, one a line.
sway_windows_of() {
  swaymsg -r -t get_tree | jq -r --argjson p "$1" '.. | objects | select(.pid? == $p) | .id'
}

# sway_window_rect ID : "X Y WIDTH HEIGHT" of a window in sway's tree.
sway_window_rect() {
  swaymsg -r -t get_tree |
    jq -r --argjson id "$1" '.. | objects | select(.id? == $id) | .rect | "\(.x) \(.y) \(.width) \(.height)"'
}

# sway_app_window_named REGEX : the program's first window whose title matches.
sway_app_window_named() {
  swaymsg -r -t get_tree | jq -r --argjson p "$APP_PID" --arg re "$1" \
    '[.. | objects | select(.pid? == $p and ((.name // "") | test($re)))][0].id // empty' | grep .
}

# sway_client_rect ID : "X Y WIDTH HEIGHT" of the window's content on the screen.
sway_client_rect() {
  swaymsg -r -t get_tree | jq -r --argjson id "$1" '.. | objects | select(.id? == $id) |
    "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height)"'
}

sway_screen_size() { swaymsg -r -t get_outputs | jq -r '.[0].rect | "\(.width) \(.height)"'; }

# The pointer goes back to the top left corner after each click: wev, the
# click target, lightens while the pointer is over it.
sway_park_pointer() { swaymsg -q seat - cursor set 0 0; }

sway_click_at() {
  swaymsg -q seat - cursor set "$1" "$2"
  swaymsg -q seat - cursor press "button${3:-1}"
  swaymsg -q seat - cursor release "button${3:-1}"
  sway_park_pointer
}

# grim writes a binary PPM: a short header, then the pixel's three bytes.
sway_pixel_at() {
  grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tu1 | awk '{ printf "#%02x%02x%02x\n", $1, $2, $3 }'
}

sway_screenshot() { grim -t png "$1"; }

# wev as the window that counts clicks: floating, placed and sized like the
# X11 one. wev writes through stdio, so its lines are made to come at once.
sway_click_target_start() {
  stdbuf -oL wev -f wl_pointer:button </dev/null >"$E2E_TMP/clicks.log" 2>&1 &
  local pid=$!
  on_exit "stop_pid $pid"
  has_window() { [[ -n $(sway_windows_of "$1") ]]; }
  wait_for 10 has_window "$pid" || fail "the click target did not appear"
  CLICK_TARGET=$(sway_windows_of "$pid" | head -n 1)
  swaymsg -q "[con_id=$CLICK_TARGET] floating enable, border none, resize set $3 $4, move absolute position $1 $2"
  sway_park_pointer
  rect_is() { [[ $(sway_window_rect "$CLICK_TARGET") == "$1" ]]; }
  wait_for 5 rect_is "$1 $2 $3 $4" ||
    fail "the click target is at $(sway_window_rect "$CLICK_TARGET"), not $1 $2 $3 $4"
}

sway_click_target_count() { grep -c 'state: 1 (pressed)' "$E2E_TMP/clicks.log" || true; }

sway_activate() { swaymsg -q "[con_id=$1] focus"; }

# --- the tray: StatusNotifierItem and its menu ----------------------------------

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

# tray_property NAME : the item's property as JSON data.
tray_property() {
  local service path
  read -r service path < <(tray_item) || return 1
  bus get-property "$service" "$path" org.kde.StatusNotifierItem "$1" | jq -c .data
}

# tray_tooltip : the tooltip's title, then its text, one a line.
tray_tooltip() { tray_property ToolTip | jq -r '.[2], .[3]'; }

# tray_icon_pixels : how many bytes the icon's pictures hold, all sizes.
tray_icon_pixels() { tray_property IconPixmap | jq '[.[][2] | length] | add // 0'; }

# tray_icon_shown : swaybar draws the item's own picture: the light blue of
# the figure in resources/icons/tray.svg shows at the right end of the bar
# (the bottom 24 pixels of the screen).
tray_icon_shown() {
  local w h n
  read -r w h < <(sway_screen_size)
  n=$(grim -g "$((w - 60)),$((h - 24)) 60x24" -t png - | convert png:- -depth 8 txt:- |
    awk 'NR > 1 && toupper($3) == "#A9D6FF"' | wc -l)
  ((n >= 20))
}

# dbusmenu ARGS... : calls the item's exported menu.
dbusmenu() {
  local service path menu
  read -r service path < <(tray_item) || return 1
  menu=$(bus get-property "$service" "$path" org.kde.StatusNotifierItem Menu | jq -r .data)
  bus call "$service" "$menu" com.canonical.dbusmenu "$@"
}

# dbusmenu_open : what a tray host does before it shows the menu: the
# program may bring its items up to date then.
dbusmenu_open() { dbusmenu AboutToShow i 0 >/dev/null; }

# dbusmenu_items : the top level of the menu, one JSON object a line:
# {id, label, type, enabled, visible} with the protocol's defaults filled in
# (not with jq's //, which takes false for missing).
dbusmenu_items() {
  dbusmenu GetLayout iias 0 -- -1 0 | jq -c '.data[1][2][].data |
    { id: .[0], label: (.[1].label.data // "" | gsub("&"; "")), type: (.[1].type.data // "standard"),
      enabled: (.[1].enabled.data | if . == null then true else . end),
      visible: (.[1].visible.data | if . == null then true else . end) }'
}

# sway_menu_layout : the menu as lib.sh's menu_layout writes it ("1|-11|11").
sway_menu_layout() {
  dbusmenu_open
  dbusmenu_items | jq -j 'select(.visible) |
    if .type == "separator" then "|" elif .enabled then "1" else "-" end'
  echo
}

# sway_menu_choose ITEM : sends "clicked" to the enabled item whose label is
# ITEM (or, for Add, starts with it), as a tray host does on a click.
sway_menu_choose() {
  local id
  dbusmenu_open
  id=$(dbusmenu_items | jq -r --arg l "$1" \
    'select(.visible and .enabled and (.label == $l or ($l == "Add" and (.label | startswith("Add"))))) | .id' |
    head -n 1)
  [[ -n $id ]] || fail "menu_choose: no enabled item '$1' in the exported menu"
  dbusmenu Event isvu "$id" clicked s "" 0 >/dev/null
}
