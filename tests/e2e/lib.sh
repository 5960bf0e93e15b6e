# Helpers for the end-to-end test scripts. Source it first thing:
#
#   . "$(dirname "$0")/lib.sh"
#
# run_e2e.sh provides NOCTIVO (a private copy of the program), E2E_TMP (a
# scratch folder of this test), E2E_DESKTOP (the folder desktop.sh runs the
# desktop from), E2E_DESKTOP_KIND (x11 or sway), DISPLAY and
# DBUS_SESSION_BUS_ADDRESS; on sway also WAYLAND_DISPLAY, SWAYSOCK and
# E2E_USER (the user the desktop and the program run as, when run as root).
#
# A scenario is written once: the functions in "the desktop driver" below
# (and click_at, pixel_at, screen_size, click_target_start, menu_choose) work
# on both desktops; lib-sway.sh holds the Wayland side. A test that only
# makes sense on one desktop says so first: requires_desktop x11 "REASON".
#
# Window ids are printed as lowercase hexadecimal (0x1a00006), the way xprop
# prints them, whatever tool found them. A failed assertion prints one
# "FAIL: <test>: ..." line and ends the test.

# Clean-up strings expand when they run; APP_STATUS is read by the tests.
# shellcheck shell=bash disable=SC2016,SC2034,SC2154
set -Eeuo pipefail

E2E_NAME=$(basename "$0" .sh)
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${E2E_TMP:?run the end-to-end tests through run_e2e.sh}"
E2E_DESKTOP_KIND=${E2E_DESKTOP_KIND:-x11}
# shellcheck source=lib-sway.sh
[[ $E2E_DESKTOP_KIND != sway ]] || . "$E2E_DIR/lib-sway.sh"

on_sway() { [[ $E2E_DESKTOP_KIND == sway ]]; }
on_x11() { [[ $E2E_DESKTOP_KIND == x11 ]]; }

# requires_desktop KIND REASON : ends the test as skipped (exit status 77,
# which run_e2e.sh reports as SKIP) on any other desktop.
requires_desktop() {
  [[ $E2E_DESKTOP_KIND == "$1" ]] && return 0
  echo "SKIP: $E2E_NAME: only on $1: $2"
  exit 77
}

fail() {
  echo "FAIL: $E2E_NAME: $*" >&2
  exit 1
}

note() { echo "$E2E_NAME: $*"; }

# --- waiting --------------------------------------------------------------------

# wait_for SECONDS COMMAND... : polls COMMAND every 0.1 s; true once it
# succeeds, false when SECONDS have passed without success.
wait_for() {
  local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
  shift
  until "$@" >/dev/null 2>&1; do
    ((${EPOCHREALTIME/./} < deadline)) || return 1
    sleep 0.1
  done
}

# assert_eventually SECONDS WHAT COMMAND... : waits for COMMAND or fails with WHAT.
assert_eventually() {
  local seconds=$1 what=$2
  shift 2
  wait_for "$seconds" "$@" || fail "$what (not within ${seconds}s)"
}

# --- assertions -------------------------------------------------------------------

assert_eq() { # EXPECTED ACTUAL WHAT
  [[ $1 == "$2" ]] || fail "$3: expected '$1', got '$2'"
}

assert_ne() { # UNEXPECTED ACTUAL WHAT
  [[ $1 != "$2" ]] || fail "$3: got '$2'"
}

assert_contains() { # HAYSTACK NEEDLE WHAT
  [[ $1 == *"$2"* ]] || fail "$3: '$2' not in '$1'"
}

assert_not_contains() { # HAYSTACK NEEDLE WHAT
  [[ $1 != *"$2"* ]] || fail "$3: '$2' found in '$1'"
}

assert_true() { # WHAT COMMAND...
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$what"
}

assert_false() { # WHAT COMMAND...
  local what=$1
  shift
  ! "$@" >/dev/null 2>&1 || fail "$what"
}

# --- clean-up -----------------------------------------------------------------------

e2e_cleanups=()

# on_exit COMMAND : runs COMMAND (a string for eval) when the test ends, last registered first.
on_exit() { e2e_cleanups+=("$1"); }

e2e_exit() {
  local status=$? i
  for ((i = ${#e2e_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${e2e_cleanups[i]}" || true
  done
  exit "$status"
}
trap e2e_exit EXIT
# set -e ends a test at the first failing command; say which one.
trap 'e2e_status=$?; ((BASH_SUBSHELL)) || echo "FAIL: $E2E_NAME: ${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND (status $e2e_status)" >&2' ERR
trap 'exit 143' TERM
trap 'exit 130' INT

# stop_pid PID : TERM, then KILL after 5 s; for processes this test started.
stop_pid() {
  kill -0 "$1" 2>/dev/null || return 0
  kill -TERM "$1" 2>/dev/null || true
  if ! wait_for 5 exited "$1"; then
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
}

# exited PID : true once PID is gone or a zombie.
exited() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ ${stat%% *} == Z ]]
}

# --- the program --------------------------------------------------------------------

APP_PID=
APP_STATUS=
APP_LOG=$E2E_TMP/app.log

# app_start [ARGS...] : starts $NOCTIVO in the background; its output goes to $APP_LOG.
app_start() {
  [[ -z $APP_PID ]] || fail "app_start: the program is already running ($APP_PID)"
  local as=()
  if [[ -n ${E2E_USER:-} ]]; then
    # The desktop runs as this user; so does the program, with its folder.
    chown -R "$E2E_USER:" "$(dirname "$NOCTIVO")"
    as=(setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --clear-groups --)
  fi
  "${as[@]}" "$NOCTIVO" "$@" </dev/null >>"$APP_LOG" 2>&1 &
  APP_PID=$!
  APP_STATUS=
  on_exit '[[ -z $APP_PID ]] || stop_pid "$APP_PID"'
}

# app_wait_exit SECONDS : waits for the program to end and sets APP_STATUS to
# its exit status (128+N for signal N); fails the test if it is still running.
app_wait_exit() {
  [[ -n $APP_PID ]] || fail "app_wait_exit: the program is not running"
  wait_for "$1" exited "$APP_PID" || fail "the program did not exit within $1s"
  APP_STATUS=0
  wait "$APP_PID" || APP_STATUS=$?
  APP_PID=
}

# app_signal SIGNAL : sends SIGNAL (TERM, INT, ...) to the program.
app_signal() { kill -"$1" "$APP_PID"; }

app_running() { [[ -n $APP_PID ]] && ! exited "$APP_PID"; }

# app_windows : the program's windows that the window manager manages.
app_windows() {
  local w
  for w in $(client_list); do
    [[ $(prop "$w" _NET_WM_PID) == "$APP_PID" ]] && echo "$w"
  done
  return 0
}

# app_window_named REGEX : the first managed window of the program whose title matches.
app_window_named() {
  local w
  for w in $(app_windows); do
    [[ $(window_name "$w") =~ $1 ]] && echo "$w" && return 0
  done
  return 1
}

# app_overlay : the program's overlay, its window titled "Noctivo" that is not
# the 1x1 window standing for the application in the taskbar (which carries
# the same title until the first clock tick). Fails while it is unmapped.
app_overlay() {
  local w
  for w in $(app_windows); do
    [[ $(window_name "$w") == Noctivo && $(geometry "$w") != *" 1 1" ]] && echo "$w" && return 0
  done
  return 1
}

# app_entry : the program's 1x1 window that stands for it in the taskbar.
app_entry() {
  local w
  for w in $(app_windows); do
    [[ $(geometry "$w") == *" 1 1" ]] && echo "$w" && return 0
  done
  return 1
}

# files_beside_app : what sits in the program's folder besides the program.
files_beside_app() {
  local d
  d=$(dirname "$NOCTIVO")
  find "$d" -mindepth 1 ! -path "$NOCTIVO" -printf '%P\n' | sort
}

# --- windows and properties ---------------------------------------------------------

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

root_prop() { prop "$(root_window)" "$1"; }

root_window() { xwininfo -root | awk '/Window id:/ { print $4; exit }'; }

window_name() {
  local n
  n=$(prop "$1" _NET_WM_NAME)
  [[ -n $n ]] || n=$(prop "$1" WM_NAME)
  n=${n#\"}
  echo "${n%\"}"
}

# wm_state WINDOW : the _NET_WM_STATE atoms, one a line, without the prefix.
wm_state() {
  local a
  for a in $(prop "$1" _NET_WM_STATE | tr ',' ' '); do echo "${a#_NET_WM_STATE_}"; done
  return 0
}

# Not `wm_state | grep -q`: grep ends at the first match, the loop writing the
# next line gets SIGPIPE, and pipefail turns a match into a failure.
has_wm_state() { grep -qx "${2#_NET_WM_STATE_}" <<<"$(wm_state "$1")"; }

# Lists in hexadecimal, one a line; the stacking list runs bottom to top.
client_list() { root_prop _NET_CLIENT_LIST | tr ',' '\n' | tr -d ' ' | grep . || true; }
stacking_list() { root_prop _NET_CLIENT_LIST_STACKING | tr ',' '\n' | tr -d ' ' | grep . || true; }
in_client_list() { grep -qx "$(hexid "$1")" <<<"$(client_list)"; }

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
  root=$(root_window)
  while :; do
    parent=$(xwininfo -children -id "$w" | awk '/Parent window id:/ { print $4 }')
    [[ -n $parent && $parent != "$root" && $parent != 0x0 ]] || break
    w=$parent
  done
  hexid "$w"
}

screen_size() {
  if on_sway; then sway_screen_size; else screen_size_x11; fi
}
screen_size_x11() { xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }'; }

# workarea : "X Y WIDTH HEIGHT" of the first desktop's work area.
workarea() { root_prop _NET_WORKAREA | tr -d ',' | awk '{ print $1, $2, $3, $4 }'; }

workarea_bottom() { workarea | awk '{ print $2 + $4 }'; }

# --- pointer and screen -------------------------------------------------------------

# (no --sync: it waits forever when the pointer is already there)
click_at() {
  if on_sway; then sway_click_at "$@"; else xdotool mousemove "$1" "$2" click "${3:-1}"; fi
}

screenshot() {
  if on_sway; then sway_screenshot "$1"; else import -window root "$1"; fi
}

# pixel_at X Y : the colour on the screen as #RRGGBB.
pixel_at() {
  if on_sway; then
    sway_pixel_at "$1" "$2"
    return
  fi
  import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- | awk 'NR == 2 { print $3 }'
}

# A window that counts the clicks it receives, for "the click went through"
# checks: click_target_start X Y WIDTH HEIGHT, then click_target_count.
CLICK_TARGET=
click_target_start() {
  if on_sway; then
    sway_click_target_start "$@"
    return
  fi
  xev -geometry "$3x$4+$1+$2" -name e2e-click-target -event button \
    </dev/null >"$E2E_TMP/clicks.log" 2>&1 &
  local pid=$!
  on_exit "stop_pid $pid"
  wait_for 10 window_by_name '^e2e-click-target$' || fail "the click target did not appear"
  CLICK_TARGET=$(window_by_name '^e2e-click-target$')
  wait_for 10 is_viewable "$CLICK_TARGET" || fail "the click target is not shown"
}

click_target_count() {
  if on_sway; then sway_click_target_count; else click_target_count_x11; fi
}
click_target_count_x11() { grep -c '^ButtonPress' "$E2E_TMP/clicks.log" || true; }

# --- panel and tray -------------------------------------------------------------------

# taskbar_entries : how many task buttons the panel shows, counted from the
# screen along the panel's top row (each button has a grey border; see tint2rc).
taskbar_entries() {
  local w h
  read -r w h < <(screen_size)
  import -window root -crop "${w}x1+0+$((h - 30))" +repage -depth 8 txt:- |
    awk 'NR > 1 { print $3 }' | uniq -c |
    awk '$2 == "#808080" && $1 >= 20 { n++ } END { print n + 0 }'
}

# tray_icon CLASS : the icon window of the program with WM_CLASS CLASS that is
# docked in the panel's notification area.
tray_icon() {
  local panel w
  panel=$(window_by_class '^tint2$') || return 1
  for w in $(find_windows --class "$1"); do
    [[ -n $(prop "$w" _XEMBED_INFO) ]] || continue
    xwininfo -tree -id "$panel" | grep -q "^ *$w " && echo "$w" && return 0
  done
  return 1
}

# --- the tray menu ---------------------------------------------------------------------

# menu_window : the program's open popup menu, an unmanaged window bigger than
# the tray icon; fails while no menu shows.
menu_window() {
  local w width height
  for w in $(find_windows --onlyvisible --class '^noctivo$'); do
    in_client_list "$w" && continue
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
    wait_for 10 tray_icon noctivo || fail "menu_open: no tray icon"
    icon=$(tray_icon noctivo)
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

# menu_choose ITEM : opens the menu and chooses ITEM (Settings, Add, Change
# State, Reset State, About or Quit) with the keyboard. Down from no current item
# starts at the top, Up at the bottom; counting from the bottom passes over
# the only item that is disabled at times (Add). Settings, Reset State and
# Change State are off while the application is minimised.
menu_choose() {
  if on_sway; then
    sway_menu_choose "$1"
    return
  fi
  local keys
  case $1 in
  Settings) keys=Down ;;
  Quit) keys=Up ;;
  About) keys="Up Up" ;;
  "Reset State") keys="Up Up Up" ;;
  "Change State") keys="Up Up Up Up" ;;
  Add) keys="Up Up Up Up Up" ;; # while it is enabled
  *) fail "menu_choose: unknown item '$1'" ;;
  esac
  menu_open
  # shellcheck disable=SC2086
  xdotool key --delay 50 $keys Return
  wait_for 5 no_menu_window || fail "the menu did not close after choosing $1"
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

# menu_layout : the open menu's items top to bottom as a pattern such as
# "1|-11|11": "|" a separator, "1" an item that the keyboard reaches (an
# enabled one), "-" an item it passes over (a disabled one). It walks the
# items with Down, so call it on a menu without a current item.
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

# --- the desktop driver ----------------------------------------------------------------

# app_ready : the program is up on this desktop: on X11 its overlay window
# (mapped, as long as a compositor runs), on sway its tray item, the one
# thing there that can be seen from outside without looking at the screen.
app_ready() {
  if on_sway; then tray_item; else app_overlay; fi
}

# progress_text : where this desktop shows the application's title: on X11
# the title of its taskbar window, on sway the tray tooltip (its last line,
# which the tooltip's text carries under its title).
progress_text() {
  if on_sway; then
    tray_tooltip | grep . | tail -n 1
  else
    window_name "$(app_entry)"
  fi
}

progress_text_is() { [[ $(progress_text) == "$1" ]]; }
progress_text_matches() { [[ $(progress_text) =~ $1 ]]; }

# tray_menu_layout : the tray menu's items as menu_layout writes them; on X11
# the menu is opened and closed again for it.
tray_menu_layout() {
  if on_sway; then
    sway_menu_layout
    return
  fi
  menu_open
  menu_layout
  xdotool key Escape
  wait_for 5 no_menu_window || fail "Escape did not close the menu"
}

# app_dialog REGEX : the program's window whose title matches (X11: managed
# windows; sway: its windows in sway's tree).
app_dialog() {
  if on_sway; then sway_app_window_named "$1"; else app_window_named "$1"; fi
}

# dialog_client_rect WINDOW : "X Y WIDTH HEIGHT" of its client area on the screen.
dialog_client_rect() {
  if on_sway; then sway_client_rect "$1"; else geometry "$1"; fi
}

activate_window() {
  if on_sway; then sway_activate "$1"; else xdotool windowactivate "$1"; fi
}

# The desktop's own background and a point where only it lies beneath the
# overlay (no window, no label, no panel): the veil is measured there.
# X11: xcompmgr paints a root without a picture grey; sway: desktop-sway.sh.
desktop_background() {
  if on_sway; then echo '#e0e0e0'; else echo '#808080'; fi
}
probe_point() {
  local w h
  read -r w h < <(screen_size)
  echo $((w - 100)) $((h - 200))
}

VEIL_COLOUR='#004040' # what the tests write into the settings file
VEIL_ALPHA=225        # the veil's strength at its full

# blend FG BG ALPHA : FG laid over BG at ALPHA/255, as #rrggbb.
blend() {
  local i out='#' f b
  for i in 1 3 5; do
    f=$((16#${1:i:2}))
    b=$((16#${2:i:2}))
    out+=$(printf '%02x' $(((f * $3 + b * (255 - $3) + 127) / 255)))
  done
  echo "$out"
}

# colour_near A B [TOLERANCE] : each channel of A within TOLERANCE (4) of B's.
colour_near() {
  local i d
  for i in 1 3 5; do
    d=$((16#${1:i:2} - 16#${2:i:2}))
    ((d >= -${3:-4} && d <= ${3:-4})) || return 1
  done
}

# veil_alpha_at X Y BACKGROUND : the veil's alpha (0..255) as the screen
# shows it at X Y over BACKGROUND, from the channel where the veil's colour
# and the background differ most. It reads the screen, so it holds whether
# the program blends by window opacity or by per-pixel alpha.
veil_alpha_at() {
  local p i best=1 diff=0 d
  p=$(pixel_at "$1" "$2") || return 1
  for i in 1 3 5; do
    d=$((16#${3:i:2} - 16#${VEIL_COLOUR:i:2}))
    ((d < 0)) && d=$((-d))
    ((d > diff)) && diff=$d && best=$i
  done
  echo $(((255 * (16#${3:best:2} - 16#${p:best:2}) + (16#${3:best:2} - 16#${VEIL_COLOUR:best:2}) / 2) /
    (16#${3:best:2} - 16#${VEIL_COLOUR:best:2})))
}

# veil_alpha : the veil's alpha at the probe point.
veil_alpha() {
  local x y
  read -r x y < <(probe_point)
  veil_alpha_at "$x" "$y" "$(desktop_background)"
}

veil_alpha_at_least() { local a; a=$(veil_alpha) && ((a >= $1)); }
veil_alpha_below() { local a; a=$(veil_alpha) && ((a < $1)); }

# veil_is_full_at X Y BACKGROUND : the screen at X Y is the veil at its full
# strength over BACKGROUND, within 4 per channel.
veil_is_full_at() { colour_near "$(pixel_at "$1" "$2")" "$(blend "$VEIL_COLOUR" "$3" "$VEIL_ALPHA")"; }
veil_is_full() {
  local x y
  read -r x y < <(probe_point)
  veil_is_full_at "$x" "$y" "$(desktop_background)"
}

# no_veil : the probe point shows the desktop's background, untouched.
no_veil() {
  local x y
  read -r x y < <(probe_point)
  colour_near "$(pixel_at "$x" "$y")" "$(desktop_background)" 0
}

# --- the desktop itself ---------------------------------------------------------------

# desktop CMD : runs desktop.sh CMD on this run's desktop, e.g. desktop stop-compositor.
desktop() { "$E2E_DIR/desktop.sh" "$1" "$E2E_DESKTOP"; }

# --- task buttons -----------------------------------------------------------------------

# task_button_centres : "X Y" of each task button in the panel, left to right,
# found by their borders as taskbar_entries counts them.
task_button_centres() {
  local w h
  read -r w h < <(screen_size)
  import -window root -crop "${w}x1+0+$((h - 30))" +repage -depth 8 txt:- |
    awk -v y=$((h - 15)) 'NR > 1 {
        split($1, p, ","); x = p[1] + 0
        if ($3 == "#808080") { if (!run) start = x; run++; next }
        if (run >= 20) print int(start + run / 2), y
        run = 0
      }
      END { if (run >= 20) print int(start + run / 2), y }'
}

# report_window : the program's error report, a dialog captioned with the
# application's title; fails while none shows.
report_window() {
  local w
  # On Wayland the overlay is no window: any window of ours is the report.
  if on_sway; then
    sway_app_window_named '^Noctivo$'
    return
  fi
  for w in $(app_windows); do
    [[ $(prop "$w" _NET_WM_WINDOW_TYPE) == *_NET_WM_WINDOW_TYPE_DIALOG* && ! $(window_name "$w") =~ ^(Settings|About) ]] &&
      echo "$w" && return 0
  done
  return 1
}
