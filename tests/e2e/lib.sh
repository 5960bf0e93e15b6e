# SPDX-License-Identifier: MIT
# Helpers for the end-to-end scenarios. Source it first thing:
#
#   . "$(dirname "$0")/lib.sh"
#
# run_e2e.sh provides NOCTIVO (a private copy of the program), E2E_TMP (a
# scratch folder of this scenario), E2E_DESKTOP (the desktop's folder) and
# the desktop's environment (its DIR/env, with E2E_DESKTOP_KIND). The
# desktop's driver (drivers/KIND.sh, which offers what driver_contract.sh
# lists), processes.sh and the assertions (assert.sh) are sourced here: a
# scenario is written once, against those, and never asks which desktop it
# runs on. One that makes sense only on some desktops says so first:
# only_on KIND... "REASON". One that waits through whole cycles or a whole
# session carries the line "# label: long" in its header, so that a quick
# run (run_e2e.sh --quick) leaves it out.

# Clean-up strings expand when they run; APP_STATUS is read by the scenarios.
# shellcheck shell=bash disable=SC2016,SC2034
set -Eeuo pipefail

E2E_NAME=$(basename "$0" .sh)
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${E2E_TMP:?run the end-to-end tests through run_e2e.sh}"
# shellcheck source=processes.sh
. "$E2E_DIR/processes.sh"
# shellcheck source=assert.sh
. "$E2E_DIR/assert.sh"
# shellcheck source=driver_contract.sh
. "$E2E_DIR/driver_contract.sh"
load_driver "${E2E_DESKTOP_KIND:-x11}"

# only_on KIND... REASON : ends the scenario as skipped (exit status 77, which
# run_e2e.sh reports as SKIP) on any other desktop.
only_on() {
  local reason=${*: -1} kind
  for kind in "${@:1:$#-1}"; do [[ $kind == "${E2E_DESKTOP_KIND:-x11}" ]] && return 0; done
  skip "only on ${*:1:$#-1}: $reason"
}

# desktop CMD PART : stops or starts a part of this run's desktop (stop tray, start tray).
desktop() {
  [[ $1 == stop ]] || ! part_alive "$E2E_DESKTOP/pids" "$2" || return 0
  "desktop_$1_part" "$E2E_DESKTOP" "$2"
}

# --- the program --------------------------------------------------------------------

APP_PID=
APP_STATUS=
APP_LOG=$E2E_TMP/app.log
SETTINGS=$(dirname "${NOCTIVO:-.}")/Noctivo.settings

# settings COLOUR WORK REST ADD : writes the settings file as the program does.
settings() { printf '%s\r\n%s\r\n%s\r\n%s\r\n' "$@" >"$SETTINGS"; }

# app_start [ARGS...] : starts $NOCTIVO as the desktop's user; its output goes to $APP_LOG.
app_start() {
  [[ -z $APP_PID ]] || fail "app_start: the program is already running ($APP_PID)"
  [[ -z ${E2E_USER:-} ]] || chown -R "$E2E_USER:" "$(dirname "$NOCTIVO")"
  as_user "$NOCTIVO" "$@" </dev/null >>"$APP_LOG" 2>&1 &
  APP_PID=$!
  APP_STATUS=
  on_exit '[[ -z $APP_PID ]] || stop_pid "$APP_PID"'
}

# app_wait_exit SECONDS : waits for the program to end and sets APP_STATUS to
# its exit status (128+N for signal N); fails the scenario if it still runs.
app_wait_exit() {
  [[ -n $APP_PID ]] || fail "app_wait_exit: the program is not running"
  wait_for "$1" not alive "$APP_PID" || fail "the program did not exit within $1s"
  APP_STATUS=0
  wait "$APP_PID" || APP_STATUS=$?
  APP_PID=
}

# app_stop SIGNAL : ends the program with SIGNAL; it must exit 0 within 5 s.
app_stop() {
  kill -"$1" "$APP_PID"
  app_wait_exit 5
  assert_eq 0 "$APP_STATUS" "exit status after SIG$1"
}

app_running() { [[ -n $APP_PID ]] && alive "$APP_PID"; }

# files_beside_app : what sits in the program's folder besides the program.
files_beside_app() { find "$(dirname "$NOCTIVO")" -mindepth 1 ! -path "$NOCTIVO" -printf '%P\n' | sort; }

# click_until SECONDS WHAT X Y COMMAND... : clicks at X Y, again each second
# (a window that has only just shown may not take a click yet), until COMMAND
# holds; fails with WHAT after SECONDS.
click_until() {
  local seconds=$1 what=$2 x=$3 y=$4 deadline=$(($(now_us) + $1 * 1000000))
  shift 4
  until click_at "$x" "$y" && wait_for 1 "$@"; do
    (($(now_us) < deadline)) || fail "$what (not within ${seconds}s)"
  done
}

progress_text_is() { [[ $(progress_text) == "$1" ]]; }
progress_text_matches() { [[ $(progress_text) =~ $1 ]]; }
no_window_named() { ! app_window_named "$1"; }

# menu_seen : the menu shown as a window of its own (menu_window_rect) is on
# the screen with its items' pictures: the red of Quit's power sign.
menu_seen() {
  local x y w h
  read -r x y w h < <(menu_window_rect) || return 1
  screenshot "$E2E_TMP/menu.png" || return 1
  (($(convert "$E2E_TMP/menu.png" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 txt:- |
    awk -F'[(,)]' 'NR > 1 && $3 >= 180 && $4 <= 120 && $5 <= 110' | wc -l) >= 20))
}
no_menu_shown() { ! menu_window_rect >/dev/null 2>&1; }

# silent_socket NAME ADDRESS : a socket at ADDRESS (a path, or @name for an
# abstract one) that accepts every connection and never answers, as a
# stopped or wedged server does; its output goes to E2E_TMP/NAME.log.
silent_socket() {
  python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
a = sys.argv[1]
s.bind("\0" + a[1:] if a.startswith("@") else a)
s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
' "$2" </dev/null >"$E2E_TMP/$1.log" 2>&1 &
  on_exit "stop_pid $!"
}

# --- the veil, read off the screen --------------------------------------------------

VEIL_COLOUR='#004040' # what the scenarios write into the settings file
VEIL_ALPHA=225        # the veil's strength at its full
# Where nothing composites (the desktop says so) the veil shows opaque.
[[ -z ${E2E_OPAQUE_VEIL:-} ]] || VEIL_ALPHA=255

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

# veil_alpha : the veil's alpha (0..255) as the screen shows it at the probe
# point, from the channel where the veil's colour and the background differ
# most. It reads the screen, so it holds whether the program blends by
# window opacity or by per-pixel alpha.
veil_alpha() {
  local x y p bg i best=1 diff=0 d
  read -r x y < <(probe_point)
  bg=$(desktop_background)
  p=$(pixel_at "$x" "$y") || return 1
  for i in 1 3 5; do
    d=$((16#${bg:i:2} - 16#${VEIL_COLOUR:i:2}))
    ((d < 0)) && d=$((-d))
    ((d > diff)) && diff=$d && best=$i
  done
  echo $(((255 * (16#${bg:best:2} - 16#${p:best:2}) + (16#${bg:best:2} - 16#${VEIL_COLOUR:best:2}) / 2) /
    (16#${bg:best:2} - 16#${VEIL_COLOUR:best:2})))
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

# veil_seen : what the probe point shows beside the full veil, for a failure's message.
veil_seen() {
  local x y
  read -r x y < <(probe_point)
  echo "the screen shows $(pixel_at "$x" "$y") at $x,$y, not the full veil" \
    "($(blend "$VEIL_COLOUR" "$(desktop_background)" "$VEIL_ALPHA"))"
}

# no_veil : the probe point shows the desktop's background, untouched.
no_veil() {
  local x y
  read -r x y < <(probe_point)
  colour_near "$(pixel_at "$x" "$y")" "$(desktop_background)" 0
}

# --- what the user opens during a rest --------------------------------------------

# The menu that a bare second start opens while no tray shows the icon, and
# the About dialog chosen in it with the keyboard; their own colours, read at
# a point of each that no text reaches.
menu_colour() {
  local x y w h
  read -r x y w h < <(menu_window_rect)
  pixel_at $((x + w - 8)) $((y + h / 2))
}
about_colour() {
  local x y
  read -r x y _ _ < <(window_rect "$(app_window_named '^About$')")
  pixel_at $((x + 8)) $((y + 8))
}
# open_menu WHEN / open_about WHEN / close_about WHEN: WHEN for the messages.
open_menu() {
  local status=0
  (as_user "$NOCTIVO") </dev/null >"$E2E_TMP/second-start.log" 2>&1 || status=$?
  assert_eq 1 "$status" "exit status of a bare second start $1"
  assert_eventually 5 "a bare second start $1 opens the menu" menu_window_rect
  sleep 0.2 # the menu takes the keyboard once it is up
}
open_about() {
  open_menu "$1"
  xdotool key --delay 50 Up Up Return
  assert_eventually 5 "About $1" app_window_named '^About$'
  activate_window "$(app_window_named '^About$')"
}
close_about() {
  activate_window "$(app_window_named '^About$')"
  xdotool key Escape
  assert_eventually 5 "About closes $1" no_window_named '^About$'
}

# --- sound, recorded from the desktop's sound server -----------------------------------

# sound_record_start : records the null sink's monitor from now on. The
# recording asks for a short latency: a sink that runs ahead by a long one
# puts a new sound into what it has already mixed by rewinding, which a
# speaker plays but its monitor never sees (a lone beep, recorded at 200 ms
# or more, is silence), so a long latency would count sounds the user hears
# as missing, and by chance.
sound_record_start() {
  PULSE_SERVER=$E2E_PULSE_SERVER parec -d e2e.monitor --raw --format=s16le --rate=8000 --channels=1 \
    --latency-msec=20 >"$E2E_TMP/sound.raw" 2>"$E2E_TMP/parec.log" &
  E2E_PAREC=$!
  on_exit 'stop_pid "$E2E_PAREC"'
}

# sound_count : stops the recording once it holds what sounded until now
# (the last beep may come late, after its server's latency); prints how many
# separate sounds it holds, then their onsets in ms.
sound_count() {
  local until=$(($(stat -c %s "$E2E_TMP/sound.raw") + 8000 * 2 * 3))
  recorded() { (($(stat -c %s "$E2E_TMP/sound.raw") >= until)); }
  wait_for 8 recorded || true
  kill -INT "$E2E_PAREC" 2>/dev/null || true
  wait_for 5 not alive "$E2E_PAREC" || true
  python3 "$E2E_DIR/sounds.py" "$E2E_TMP/sound.raw" 8000
}
