# SPDX-License-Identifier: MIT
# The X11 test desktop: Xvfb, openbox, xcompmgr, tint2 (its tray and task
# buttons), a private session bus and PulseAudio, run as the caller (root in
# CI: X needs no user of its own). Driven with xdotool, read with xprop,
# xwininfo and ImageMagick's import.
#
# The functions every driver offers are listed in ../driver_contract.sh.
#
# Only for scenarios declared `only_on x11`: the X helpers below the line
# "X11 only" (window properties, stacking, frames, the panel's task buttons,
# the XEmbed icon and its menu, the X bell).
# shellcheck shell=bash

x11_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
x11_screen=(1280 800)
# DESKTOP_SIZE=WxH: another screen size (the benchmarks use 3840x2160).
[[ -z ${DESKTOP_SIZE:-} ]] || x11_screen=("${DESKTOP_SIZE%x*}" "${DESKTOP_SIZE#*x}")
# DESKTOP_MONITORS="WxH+X+Y *WxH+X+Y": the screen split into these monitors
# (RandR 1.5 monitors, which Qt, openbox and tint2 take for screens), the one
# marked "*" the primary; without it the screen is one monitor.
x11_monitors=${DESKTOP_MONITORS:-}
# DESKTOP_WM=fluxbox|i3|marco|kwin: another window manager than openbox, to
# check that what works under openbox does not depend on it (the scenarios
# that click on title bars expect openbox's). i3 brings i3bar as its panel
# and tray, without _NET_WORKAREA; the others tint2.
x11_wm=${DESKTOP_WM:-openbox}
# DESKTOP_COMPOSITOR=xcompmgr|picom|none|wm|broken: xcompmgr unless told;
# none: no compositor, the veil opaque; wm: the window manager's own (marco
# --composite, KWin's); broken: KWin's without OpenGL, which holds the
# compositing selection and composites nothing.
x11_compositor=${DESKTOP_COMPOSITOR:-xcompmgr}
x11_panel=tint2
[[ $x11_wm != i3 ]] || x11_panel=i3bar
x11_panel_h=30 # from tint2rc; i3bar's is read when it is up

# --- the desktop ---------------------------------------------------------------

desktop_start() {
  local dir=$1 tool n
  local wm=$x11_wm compositor=$x11_compositor
  [[ $wm != kwin ]] || wm=kwin_x11
  [[ $compositor != none && $compositor != wm && $compositor != broken ]] || compositor=
  for tool in Xvfb "$wm" $compositor "$x11_panel" dbus-daemon pulseaudio xdpyinfo xprop xwininfo xdotool; do
    command -v "$tool" >/dev/null || { echo "x11: $tool is not installed" >&2; return 1; }
  done
  : >"$dir/pids"
  mkdir -p "$dir/runtime" "$dir/config" "$dir/cache" "$dir/data"
  chmod 700 "$dir/runtime"
  # Keeps the desktop's own programs away from the user's configuration.
  export XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/runtime
  # If a StatusNotifierWatcher owned the bus, Qt would put its tray icon there
  # and tint2 would show nothing: the bus is a private one.
  if DBUS_SESSION_BUS_ADDRESS=$(start_bus "$dir/pids" "$dir" "") &&
    E2E_PULSE_SERVER=$(start_sound_server "$dir/pids" "$dir" "") &&
    export DBUS_SESSION_BUS_ADDRESS E2E_PULSE_SERVER && x11_start_xvfb "$dir" &&
    x11_write_env "$dir" && x11_start wm "$dir" && x11_start compositor "$dir" && x11_start tray "$dir" &&
    x11_write_background "$dir"; then
    echo "x11: desktop running on $DISPLAY from $dir"
    return 0
  fi
  desktop_stop "$dir"
  echo "x11: could not start the desktop; see $dir/*.log" >&2
  return 1
}

desktop_stop() {
  local part
  for part in compositor tray wm xvfb pulse dbus; do stop_part "$1/pids" "$part"; done
}

desktop_start_part() { x11_start "$2" "$1"; }

desktop_stop_part() {
  stop_part "$1/pids" "$2"
  case $2 in
  compositor) wait_for 10 not x11_compositor_window ;;
  tray) wait_for 10 not x11_tray_window ;;
  esac
}

x11_start_xvfb() {
  local n
  n=$(start_xvfb "$1/pids" "$1/xvfb.log" 90 -screen 0 "${x11_screen[0]}x${x11_screen[1]}x24" -nolisten tcp) || return 1
  export DISPLAY=":$n"
  [[ -z $x11_monitors ]] || x11_split_monitors
}

# The primary monitor takes Xvfb's one output, so that RandR's primary output
# lies on it; the others are monitors without an output.
x11_split_monitors() {
  local output m n=0 w h x y geometry
  output=$(xrandr | awk '$2 == "connected" { print $1; exit }')
  [[ -n $output ]] || { echo "x11: xrandr shows no output" >&2 && return 1; }
  for m in $x11_monitors; do
    IFS=x+ read -r w h x y <<<"${m#\*}"
    geometry=$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$x+$y # at 96 dpi
    if [[ $m == \** ]]; then
      xrandr --setmonitor "*primary" "$geometry" "$output" || return 1
    else
      xrandr --setmonitor "monitor$((n++))" "$geometry" none || return 1
    fi
  done >/dev/null
  xrandr --output "$output" --primary
}

# x11_start PART DIR : starts wm, compositor or tray and waits until it works.
x11_start() {
  local part=$1 dir=$2
  set -- "$dir/pids" "$part" "$dir/$part.log" ""
  case $part in
  wm) x11_launch_wm "$@" && wait_for 20 x11_wm_ready ;;
  compositor) x11_launch_compositor "$@" ;;
  tray) x11_launch_panel "$@" && wait_for 30 x11_tray_ready ;;
  esac || { echo "x11: $part did not come up; see $dir/$part.log" >&2 && return 1; }
}

x11_launch_compositor() {
  case $x11_compositor in
  xcompmgr) launch "$@" xcompmgr && wait_for 10 x11_compositor_window ;;
  picom) launch "$@" picom --backend xrender --no-fading-openclose && wait_for 10 x11_compositor_window ;;
  none | wm | broken) ;;
  *) echo "x11: unknown compositor $x11_compositor" >&2 && return 1 ;;
  esac
}

x11_launch_panel() {
  case $x11_panel in
  tint2) launch "$@" tint2 -c "$x11_dir/tint2rc" ;;
  # The bar's settings come from i3 (i3rc), which leaves starting it to us.
  i3bar) launch "$@" i3bar --bar_id=e2e-bar --socket="$(i3 --get-socketpath)" ;;
  esac
}

# Where nothing lies, as the desktop shows it once it is up: xcompmgr's and
# picom's grey, or what the other window managers and compositors paint.
x11_write_background() {
  local x y
  read -r x y < <(probe_point)
  echo "E2E_X11_BACKGROUND=$(pixel_at "$x" "$y")" >>"$1/env"
}

x11_write_env() {
  local key
  for key in DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR E2E_PULSE_SERVER; do echo "$key=${!key}"; done >"$1/env"
  printf '%s\n' E2E_DESKTOP_KIND=x11 E2E_USER= QT_QPA_PLATFORM=xcb XDG_SESSION_TYPE=x11 >>"$1/env"
  # The variant, for desktop.sh's later calls on this desktop.
  echo "DESKTOP_WM=$x11_wm" "DESKTOP_COMPOSITOR=$x11_compositor" | tr ' ' '\n' >>"$1/env"
  # Where nothing composites the veil is opaque (lib.sh's veil_alpha).
  [[ $x11_compositor != none && $x11_compositor != broken ]] || echo E2E_OPAQUE_VEIL=1 >>"$1/env"
}

x11_launch_wm() {
  case $x11_wm in
  openbox) launch "$@" openbox --sm-disable --config-file "$x11_dir/openbox-rc.xml" ;;
  # Its own toolbar off and without a tray: tint2 is the panel. Its
  # settings are in $HOME (with -rc it would write its defaults over them).
  fluxbox)
    mkdir -p "$dir/wm-home/.fluxbox"
    printf '%s\n' 'session.screen0.toolbar.visible: false' 'session.screen0.toolbar.tools: clock' \
      'session.configVersion: 13' >"$dir/wm-home/.fluxbox/init"
    echo 'background: none' >"$dir/wm-home/.fluxbox/overlay" # the root as xcompmgr paints it
    HOME=$dir/wm-home launch "$@" fluxbox
    ;;
  i3) launch "$@" i3 -c "$x11_dir/i3rc" ;;
  # Its settings (the compositor's among them) on a bus of its own, which
  # the desktop's is; without mate-settings-daemon's schemas it does not start.
  marco)
    local composite=--no-composite
    [[ $x11_compositor != wm ]] || composite=--composite
    launch "$@" marco --replace "$composite"
    ;;
  kwin)
    case $x11_compositor in
    none) KWIN_COMPOSE=N launch "$@" kwin_x11 --replace ;;
    # No OpenGL driver to be found, as in a session without working OpenGL.
    broken) LIBGL_DRIVERS_PATH=$dir/no-gl launch "$@" kwin_x11 --replace ;;
    *) launch "$@" kwin_x11 --replace ;;
    esac
    ;;
  *) echo "x11: unknown window manager $x11_wm" >&2 && return 1 ;;
  esac
}

x11_wm_ready() {
  local w name=$x11_wm
  case $x11_wm in
  marco) name="Metacity (Marco)" ;;
  kwin) name=KWin ;;
  esac
  w=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK)
  w=${w##* }
  [[ $w == 0x* ]] && xprop -id "$w" -notype _NET_WM_NAME | grep -qiF "\"$name\""
}

# The owner of _NET_WM_CM_S0: xcompmgr and picom name the window they take
# the selection with after themselves. x11-utils has no command for
# selection owners.
x11_compositor_window() { xdotool search --maxdepth 1 --name "^${x11_compositor}\$"; }

# The owner of _NET_SYSTEM_TRAY_S0 carries the tray properties.
x11_tray_window() {
  local w
  for w in $(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
    xprop -id "$w" _NET_SYSTEM_TRAY_ORIENTATION 2>/dev/null | grep -q ' = ' && echo "$w" && return 0
  done
  return 1
}

# The tray is up and the panel's strut has reached the window manager (i3
# publishes no work area: the bar is there).
x11_tray_ready() {
  x11_tray_window || return 1
  if [[ $x11_panel == i3bar ]]; then
    x11_panel_window >/dev/null
  else
    [[ $(workarea_bottom) == $((x11_screen[1] - x11_panel_h)) ]]
  fi
}

# The panel's window (tint2's or i3bar's), the first one.
x11_panel_window() { window_by_class "^$x11_panel\$"; }

# x11_panel_rect : "X Y W H" of the panel at the bottom of the screen.
x11_panel_rect() { geometry "$(x11_panel_window)"; }

# --- the contract ------------------------------------------------------------------

as_user() { run_as "" "$@"; }

screen_size() { xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }'; }

screenshot() { import -window root "$1"; }

pixel_at() { import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- | awk 'NR == 2 { print $3 }'; }

# (no --sync: it waits forever when the pointer is already there)
click_at() { xdotool mousemove "$1" "$2" click "${3:-1}" mousemove 0 0; }

CLICK_TARGET=
click_target_start() {
  xev -geometry "$3x$4+$1+$2" -name e2e-click-target -event button </dev/null >"$E2E_TMP/clicks.log" 2>&1 &
  on_exit "stop_pid $!"
  wait_for 10 window_by_name '^e2e-click-target$' || fail "the click target did not appear"
  CLICK_TARGET=$(window_by_name '^e2e-click-target$')
  wait_for 10 is_viewable "$CLICK_TARGET" || fail "the click target is not shown"
}

click_target_count() { grep -c '^ButtonPress' "$E2E_TMP/clicks.log" || true; }

activate_window() { xdotool windowactivate "$1" 2>/dev/null; }

FULLSCREEN_TARGET=
fullscreen_target_start() {
  xterm -fullscreen -bg white -title e2e-fullscreen </dev/null >"$E2E_TMP/xterm.log" 2>&1 &
  on_exit "stop_pid $!"
  wait_for 10 window_by_name '^e2e-fullscreen$' || fail "the fullscreen window did not appear"
  FULLSCREEN_TARGET=$(window_by_name '^e2e-fullscreen$')
  wait_for 10 is_fullscreen "$FULLSCREEN_TARGET" || fail "the xterm is not fullscreen"
  activate_window "$FULLSCREEN_TARGET"
  wait_for 5 has_focus "$FULLSCREEN_TARGET" || fail "the fullscreen window has no focus"
}

has_focus() { [[ $(active_window) == "$(hexid "$1")" ]]; }

is_fullscreen() { has_wm_state "$1" FULLSCREEN; }

# lock_screen_start COLOUR : a lock screen of that colour ("ff0000") over the
# whole screen, as the user's locker would start it (i3lock, an unmanaged
# window that grabs the keyboard); sets LOCK_PID. Also on sway.
lock_screen_start() {
  command -v i3lock >/dev/null || fail "i3lock is not installed"
  i3lock -n -c "$1" </dev/null >"$E2E_TMP/lock.log" 2>&1 &
  LOCK_PID=$!
  on_exit "stop_pid $LOCK_PID"
}

# The overlay is mapped as long as a compositor runs; without one the
# taskbar entry tells that the program is up.
app_ready() { app_overlay || app_entry; }

app_window_named() {
  local w
  for w in $(app_windows); do
    [[ $(prop "$w" _NET_WM_WINDOW_TYPE) == *_NET_WM_WINDOW_TYPE_DIALOG* && $(window_name "$w") =~ $1 ]] &&
      echo "$w" && return 0
  done
  return 1
}

window_rect() { geometry "$1"; }

# The rightmost button of the title bar (openbox, Clearlooks).
window_close() {
  local fx fy fw
  read -r fx fy fw _ < <(geometry "$(frame_of "$1")")
  click_at $((fx + fw - 11)) $((fy + 9))
}

app_listed_windows() {
  local w entry
  entry=$(app_entry) || true
  for w in $(app_windows); do
    [[ $w == "$entry" ]] && continue
    has_wm_state "$w" SKIP_TASKBAR || echo "$w"
  done
}

stacked_for_work() {
  local ov
  # Where nothing composites the overlay is unmapped at work.
  if [[ -n ${E2E_OPAQUE_VEIL:-} ]] && ! app_overlay >/dev/null; then
    [[ -z ${1:-} || $(active_window) == "$1" ]]
    return
  fi
  ov=$(app_overlay) && ! has_wm_state "$ov" ABOVE &&
    { [[ -z ${1:-} ]] || { [[ $(active_window) == "$1" ]] && is_stacked_above "$1" "$ov"; }; }
}

# In a rest the overlay is a window that the window manager does not stack
# (override-redirect), above every managed window.
stacked_for_rest() {
  local ov
  ov=$(app_overlay) && is_unmanaged "$ov" &&
    { [[ -z ${1:-} ]] || is_shown_above "$ov" "$1"; }
}

tray_shown() { tray_icon noctivo; }

tray_menu_layout() {
  menu_open
  menu_layout
  xdotool key Escape
  wait_for 5 no_menu_window || fail "Escape did not close the menu"
}

# With the keyboard: Down from no current item starts at the top, Up at the
# bottom; counting from the bottom passes over the only item that is
# disabled at times (Add). Settings, Reset State and Change State are off
# while the application is minimised.
tray_menu_choose() {
  local keys
  case $1 in
  Settings) keys=Down ;;
  Quit) keys=Up ;;
  About) keys="Up Up" ;;
  "Reset State") keys="Up Up Up" ;;
  "Change State") keys="Up Up Up Up" ;;
  Add) keys="Up Up Up Up Up" ;; # while it is enabled
  *) fail "tray_menu_choose: unknown item '$1'" ;;
  esac
  menu_open
  # shellcheck disable=SC2086
  xdotool key --delay 50 $keys Return
  wait_for 5 no_menu_window || fail "the menu did not close after choosing $1"
}

menu_window_rect() { local w; w=$(menu_window) && geometry "$w"; }
menu_window_close() { xdotool key Escape; }

progress_text() { window_name "$(app_entry)"; }

# xcompmgr and picom paint a root without a picture grey; the other window
# managers and compositors as the desktop showed when it came up. Not read
# for picom: it takes its selection before its first picture, and the
# screen shows the bare root (black) until then.
desktop_background() {
  case $x11_compositor in
  xcompmgr | picom) echo '#808080' ;;
  *) echo "${E2E_X11_BACKGROUND:?}" ;;
  esac
}

probe_point() { echo $((x11_screen[0] - 100)) $((x11_screen[1] - 200)); }

# --- X11 only ----------------------------------------------------------------------

hexid() { printf '0x%x\n' "$(($1))"; }

# find_windows XDOTOOL-SEARCH-ARGS... : matching window ids, possibly none.
find_windows() {
  local w
  for w in $(xdotool search "$@" 2>/dev/null); do hexid "$w"; done
  return 0
}

window_by_name() { find_windows --name "$1" | head -n 1 | grep .; }
window_by_class() { find_windows --class "$1" | head -n 1 | grep .; }

# prop WINDOW NAME : the property's value as xprop prints it after "= "
# (several values comma-separated); empty when the property is not set.
prop() {
  local out
  out=$(xprop -id "$1" -notype "$2" 2>/dev/null) || return 0
  case $out in
  *"not found."* | *"no such atom"*) return 0 ;;
  *" = "*) out=${out#* = } ;;
  *"window id # "*) out=${out#*window id # } ;;
  *) out=${out#*: } ;;
  esac
  echo "$out"
}

root_prop() { prop "$(xwininfo -root | awk '/Window id:/ { print $4; exit }')" "$1"; }

window_name() {
  local n
  n=$(prop "$1" _NET_WM_NAME)
  [[ -n $n ]] || n=$(prop "$1" WM_NAME)
  n=${n#\"}
  echo "${n%\"}"
}

# has_wm_state WINDOW STATE : STATE (ABOVE, SKIP_TASKBAR...) is among its _NET_WM_STATE.
has_wm_state() { [[ ", $(prop "$1" _NET_WM_STATE), " == *", _NET_WM_STATE_${2#_NET_WM_STATE_}, "* ]]; }

# Lists in hexadecimal, one a line; the stacking list runs bottom to top.
client_list() { root_prop _NET_CLIENT_LIST | tr ',' '\n' | tr -d ' ' | grep . || true; }
stacking_list() { root_prop _NET_CLIENT_LIST_STACKING | tr ',' '\n' | tr -d ' ' | grep . || true; }
in_client_list() { grep -qx "$(hexid "$1")" <<<"$(client_list)"; }

is_unmanaged() { xwininfo -id "$1" 2>/dev/null | grep -q 'Override Redirect State: yes'; }

# is_shown_above UPPER LOWER : by the X server's stacking order of the
# root's children (xwininfo lists them top first), frames for the windows
# that the window manager frames.
is_shown_above() {
  local list u l
  list=$(xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }')
  u=$(grep -nx "$(frame_of "$1")" <<<"$list" | cut -d: -f1)
  l=$(grep -nx "$(frame_of "$2")" <<<"$list" | cut -d: -f1)
  [[ -n $u && -n $l ]] && ((u < l))
}

# is_stacked_above UPPER LOWER : by the window manager's stacking order.
is_stacked_above() {
  local list u l
  list=$(stacking_list)
  u=$(grep -nx "$(hexid "$1")" <<<"$list" | cut -d: -f1)
  l=$(grep -nx "$(hexid "$2")" <<<"$list" | cut -d: -f1)
  [[ -n $u && -n $l ]] && ((u > l))
}

active_window() {
  local w
  w=$(root_prop _NET_ACTIVE_WINDOW)
  hexid "${w:-0}"
}

# geometry WINDOW : "X Y WIDTH HEIGHT", X and Y on the screen.
geometry() {
  xwininfo -id "$1" | awk '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 }
    END { print x, y, w, h }'
}

is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# frame_of WINDOW : the window manager's frame around WINDOW (its ancestor
# just below the root), or WINDOW itself when it is not reparented.
frame_of() {
  local w=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/ { print $4; exit }')
  while :; do
    parent=$(xwininfo -children -id "$w" | awk '/Parent window id:/ { print $4 }')
    [[ -n $parent && $parent != "$root" && $parent != 0x0 ]] || break
    w=$parent
  done
  hexid "$w"
}

# workarea : "X Y WIDTH HEIGHT" of the first desktop's work area.
workarea() { root_prop _NET_WORKAREA | tr -d ',' | awk '{ print $1, $2, $3, $4 }'; }
workarea_bottom() { workarea | awk '{ print $2 + $4 }'; }

# app_windows : the program's windows that the window manager manages.
app_windows() {
  local w
  for w in $(client_list); do
    [[ $(prop "$w" _NET_WM_PID) == "$APP_PID" ]] && echo "$w"
  done
  return 0
}

# app_overlay : the program's overlay, its tool window titled "Noctivo" (not
# a dialog, nor the menu or the tray icon, which without a title of their own
# carry the application's name, nor the 1x1 window standing for the
# application in the taskbar, which carries the same title until the first
# clock tick); managed at work, unmanaged in a rest. Fails while it is
# unmapped.
app_overlay() {
  local w
  for w in $(app_windows) $(find_windows --onlyvisible --all --pid "$APP_PID" --name '^Noctivo$'); do
    [[ $(window_name "$w") == Noctivo ]] && ! x11_is_small "$w" &&
      [[ $(prop "$w" _NET_WM_WINDOW_TYPE) == *_NET_WM_WINDOW_TYPE_UTILITY* ]] && echo "$w" && return 0
  done
  return 1
}

# app_entry : the program's 1x1 window that stands for it in the taskbar
# (i3 makes it 75x50, as any floating window).
app_entry() {
  local w
  for w in $(app_windows); do
    x11_is_small "$w" && [[ $(prop "$w" _NET_WM_WINDOW_TYPE) != *_NET_WM_WINDOW_TYPE_DIALOG* ]] &&
      echo "$w" && return 0
  done
  return 1
}

x11_is_small() {
  local w h
  read -r _ _ w h < <(geometry "$1")
  ((w <= 80 && h <= 80))
}

# The panel's row of task buttons (each has a grey border; see tint2rc) as
# the screen shows it: "X Y" of each button's centre, left to right.
task_button_centres() {
  local h=${x11_screen[1]}
  import -window root -crop "${x11_screen[0]}x1+0+$((h - x11_panel_h))" +repage -depth 8 txt:- |
    awk -v y=$((h - x11_panel_h / 2)) 'NR > 1 {
        split($1, p, ","); x = p[1] + 0
        if ($3 == "#808080") { if (!run) start = x; run++; next }
        if (run >= 20) print int(start + run / 2), y
        run = 0
      }
      END { if (run >= 20) print int(start + run / 2), y }'
}

taskbar_entries() { task_button_centres | wc -l; }

# tray_icon CLASS : the icon window of the program with WM_CLASS CLASS that is
# docked in the panel's notification area.
tray_icon() {
  local panel w
  # With several monitors tint2 has a panel on each, and its tray on one.
  for w in $(find_windows --class "$1"); do
    [[ -n $(prop "$w" _XEMBED_INFO) ]] || continue
    for panel in $(find_windows --class "^$x11_panel\$"); do
      xwininfo -tree -id "$panel" | grep -q "^ *$w " && echo "$w" && return 0
    done
  done
  return 1
}

# menu_window : the program's open popup menu, an unmanaged window bigger than
# the tray icon; fails while no menu shows.
menu_window() {
  local w width height
  for w in $(find_windows --onlyvisible --class '^noctivo$'); do
    # Not the overlay, a tool window (the menu, untitled, carries the
    # application's name as well).
    in_client_list "$w" || [[ $(prop "$w" _NET_WM_WINDOW_TYPE) == *_NET_WM_WINDOW_TYPE_UTILITY* ]] && continue
    read -r _ _ width height < <(geometry "$w")
    ((width >= 60 && height >= 60)) && echo "$w" && return 0
  done
  return 1
}

no_menu_window() { ! menu_window; }

# menu_open : right-clicks the tray icon until its menu shows and sets MENU to
# the menu's window. A right click can open nothing, especially while the
# previous menu is still closing, so it waits for that one to go first and
# tries again when no menu comes.
MENU=
menu_open() {
  local try icon w h
  wait_for 5 no_menu_window || fail "menu_open: a menu is still open"
  for try in 1 2 3 4 5 6; do
    # Asked once: the icon may move between one call and the next (a panel
    # that restarts, another monitor's panel).
    local deadline=$(($(now_us) + 10000000))
    until icon=$(tray_icon noctivo); do
      (($(now_us) < deadline)) || fail "menu_open: no tray icon"
      sleep 0.05
    done
    read -r _ _ w h < <(geometry "$icon")
    xdotool mousemove --window "$icon" $((w / 2)) $((h / 2)) click 3
    if wait_for 3 menu_window; then
      MENU=$(menu_window)
      sleep 0.2 # the menu takes the keyboard once it is up
      return 0
    fi
  done
  fail "menu_open: no menu after $try right clicks on the tray icon"
}

# menu_column : the colours down a column near the open menu's right edge, one
# a line. No caption reaches that far; separators cross it as lines one pixel
# high and the current item as a band of the highlight colour.
menu_column() {
  local x y w h
  read -r x y w h < <(geometry "$MENU")
  import -window root -crop "1x${h}+$((x + w - 8))+$y" +repage -depth 8 txt:- | awk 'NR > 1 { print $3 }'
}

menu_column_is_not() { [[ $(menu_column) != "$1" ]]; }

# menu_layout : the open menu's items top to bottom as tray_menu_layout
# writes them. It walks the items with Down, so call it on a menu without a
# current item.
menu_layout() {
  local base col prev band rows=() n
  base=$(menu_column)
  prev=$base
  for ((n = 0; n < 12; n++)); do
    xdotool key Down
    wait_for 2 menu_column_is_not "$prev" || break
    col=$(menu_column)
    # The rows that differ from the menu without a current item: "first last".
    band=$(paste -d' ' <(echo "$base") <(echo "$col") | awk '$1 != $2 { if (!f) f = NR; l = NR } END { print f + 0, l + 0 }')
    [[ $band != "0 0" && " ${rows[*]} " != *" ${band// /-} "* ]] || break
    rows+=("${band// /-}")
    prev=$col
  done
  ((${#rows[@]})) || {
    echo "(no item reachable)"
    return 0
  }
  echo "$base" | awk -v bands="${rows[*]}" '
    { c[NR] = $1; n = NR; count[$1]++ }
    END {
      for (k in count) if (count[k] > count[bg]) bg = k
      # Separators: lines of one or two rows off the background, inside the frame.
      s = 0; cut[s++] = 2
      for (i = 3; i <= n - 2; i++)
        if (c[i] != bg && c[i - 1] == bg && (c[i + 1] == bg || c[i + 2] == bg)) cut[s++] = i
      cut[s] = n - 1
      m = split(bands, b, " ")
      split(b[1], r, "-"); h = r[2] - r[1] + 1 # the height of an item
      out = ""
      for (g = 0; g < s; g++) {
        slots = int((cut[g + 1] - cut[g]) / h + 0.5)
        for (k = 0; k < slots; k++) on[k] = "-"
        for (j = 1; j <= m; j++) {
          split(b[j], r, "-"); mid = (r[1] + r[2]) / 2
          if (mid > cut[g] && mid < cut[g + 1]) on[int((mid - cut[g]) / h)] = "1"
        }
        if (g) out = out "|"
        for (k = 0; k < slots; k++) out = out on[k]
      }
      print out
    }'
}

# xbell_watch_start : counts the X bells rung from now on (xkbevd runs a
# command for each XkbBellNotify event); xbell_count reads the count.
# xkbevd reports the first bell it sees twice, so one is rung to start with.
xbell_watch_start() {
  echo 'Bell() shell "echo bell >>'"$E2E_TMP"'/bells"' >"$E2E_TMP/xkbevd.cf"
  : >"$E2E_TMP/bells"
  xkbevd -cfg "$E2E_TMP/xkbevd.cf" </dev/null >"$E2E_TMP/xkbevd.log" 2>&1 &
  on_exit "stop_pid $!"
  xbell_seen() { (($(xbell_count) >= 2)); }
  local try
  for try in 1 2 3 4 5; do
    xkbbell
    wait_for 1 xbell_seen && break
  done
  xbell_seen || fail "xkbevd sees no bell"
  : >"$E2E_TMP/bells"
}

xbell_count() { wc -l <"$E2E_TMP/bells"; }
