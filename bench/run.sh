#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures noctivo as a user would see it, beside the least Qt 6 Widgets tray
# program (bench/floor), on the throwaway desktops of the end-to-end tests:
# X11 (Xvfb, openbox, xcompmgr, tint2) and Wayland (sway headless, swaybar as
# the tray host). It collects raw numbers; bench/report.py turns them into
# the table, with ratios to the floor of the same round and the targets.
#
#   bench/run.sh [--quick | --startup-only]
#
# It first makes a Release build with the bench programs in build-bench/
# (BENCH_BUILD names another folder); ./noctivo.sh test installs what it needs.
# A full run is five rounds (about 55 minutes); --quick is one round with a
# 30 s idle window, a smoke check; --startup-only is five rounds of the
# start-up alone (half a minute on an idle machine, up to three minutes on
# a busy one, whose starts wait for quiet moments). BENCH_ROUNDS and
# BENCH_IDLE_S override any of them. The raw numbers ("round program figure
# value" lines), the logs and the table stay in a new
# /tmp/noctivo-bench.XXXXXX folder.
#
# Each round:
# - start-up, one program at a time, each on a desktop started afresh for it
#   (the machine idle as far as it can be): noctivo and the floor on X11,
#   exec to the tray icon mapped in the tray, from the X server's events
#   (bench/dock_probe); on sway, exec to RegisterStatusNotifierItem, as the
#   session bus's monitor stamps it (dbus-monitor).
# - then, each on a desktop of its own and one fade at a time (the next
#   desktop starts while the one before is at work): noctivo with a
#   one-minute work period and rest on sway at scale 1 and 1.5 and on X11
#   (at 1280x800 the clock too: ticks and fades, read off the screen), at
#   each screen size (CPU of the fade-in; RSS at work and in the rest);
# - the floor's own fade (noctivo_floor --fade) on X11, then on sway, at
#   1280x800, the least such a fade costs;
# - last, noctivo with a 15-minute period beside the floor, on X11 and on
#   sway at once (RSS after 10 s, idle at work).
# Every process is started here or by the desktop scripts, and stopped again
# by the process id recorded at its start.
set -uo pipefail
# One group, read whole before it runs: a checkout changing this file during
# a run does not change the run.
{

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  echo "usage: run.sh [--quick | --startup-only]" >&2
  exit 2
}
quick=0 startup_only=0
case $# in
0) ;;
1) case $1 in
  --quick) quick=1 ;;
  --startup-only) startup_only=1 ;;
  *) usage ;;
  esac ;;
*) usage ;;
esac
rounds=${BENCH_ROUNDS:-$((quick ? 1 : 5))}
idle_s=${BENCH_IDLE_S:-$((quick ? 30 : 120))}
sizes=(1280x800 3840x2160)

build=${BENCH_BUILD:-$here/../build-bench}
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DNOCTIVO_BENCH=ON >/dev/null || usage
cmake --build "$build" -j2 --target noctivo noctivo_floor veil_probe dock_probe tooltip_probe >/dev/null || {
  echo "run.sh: the build failed" >&2
  exit 2
}
build=$(cd "$build" && pwd)
noctivo_bin=$build/noctivo
floor_bin=$build/bench/floor/noctivo_floor
for tool in python3 xdotool xprop xwininfo dbus-monitor busctl swaymsg stdbuf strip; do
  command -v "$tool" >/dev/null || {
    echo "run.sh: $tool is not installed" >&2
    exit 2
  }
done

work=$(mktemp -d /tmp/noctivo-bench.XXXXXX) || exit 2
chmod 755 "$work" # the sway desktops run as a user of their own when run as root
raw=$work/raw.txt
: >"$raw"
mkdir -p "$work/home"

# --- the test desktops and the process library --------------------------------
# The only place that knows how tests/e2e starts desktops and processes.

e2e=$here/../tests/e2e
die() {
  echo "run.sh: $*" >&2
  exit 1
}
# The processes of a run are recorded in $dir/pids (processes.sh's PIDS
# file), as parts named COMM:TAG.
dir=$work
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/processes.sh
. "$e2e/processes.sh"

# desk_start KIND NAME [SIZE [SCALE]]: a desktop (x11 or sway) in
# $work/desk/NAME; DESK is its folder. X desktops one at a time: two started
# at once may both choose the same free display number, and one then runs on
# the other's server (checked below, as other programs may do the same).
desk_start() {
  DESK=$work/desk/$2
  mkdir -p "$DESK"
  echo "$1 $DESK" >>"$work/desktops"
  for _ in 1 2 3; do
    if [[ $1 == x11 ]]; then
      flock -o "$work/desktops" env DESKTOP_SIZE="${3:-1280x800}" "$e2e/desktop.sh" --desktop x11 start "$DESK" >/dev/null &&
        part_alive "$DESK/pids" xvfb && return 0
    else
      E2E_POINTER="" "$e2e/desktop.sh" --desktop sway start "$DESK" >/dev/null &&
        SWAYSOCK=$(desk_env "$DESK" SWAYSOCK) swaymsg output '*' mode "${3:-1280x800}" scale "${4:-1}" >/dev/null && return 0
    fi
    desk_stop "$1" "$DESK"
  done
  return 1
}
desk_stop() { "$e2e/desktop.sh" --desktop "$1" stop "$2" >/dev/null 2>&1; }
desk_env() { sed -n "s/^$2=//p" "$1/env"; }

# start_part COMM:TAG COMMAND...: COMMAND in the background, recorded; sets
# PID and PART once the process runs COMM (COMMAND may exec it).
start_part() {
  local part=$1 comm=${1%%:*} i
  shift
  "$@" </dev/null &
  record "$dir/pids" "$part" $! "$comm"
  PID=$! PART=$part
  for ((i = 0; i < 500; i++)); do
    [[ $(cat "/proc/$PID/comm" 2>/dev/null) == "${comm:0:15}" || ! -d /proc/$PID ]] && return 0
    sleep 0.01
  done
}

# in_desk DESK RUNTIME COMMAND...: COMMAND as a program of the desktop sees
# it, as the desktop's user: a clean environment with a home shared by all
# runs (caches warm, as on a user's machine) and nothing of ours.
in_desk() {
  local d=$1 rt=$2 user
  shift 2
  local env=(PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$rt" DISPLAY="$(desk_env "$d" DISPLAY)"
    DBUS_SESSION_BUS_ADDRESS="$(desk_env "$d" DBUS_SESSION_BUS_ADDRESS)")
  user=$(desk_env "$d" E2E_USER)
  if [[ -n $(desk_env "$d" WAYLAND_DISPLAY) ]]; then
    env+=(WAYLAND_DISPLAY="$(desk_env "$d" XDG_RUNTIME_DIR)/$(desk_env "$d" WAYLAND_DISPLAY)"
      XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway)
  fi
  run_as "$user" env -i "${env[@]}" "$@"
}

# The rounds' background jobs with all they started, then what is recorded,
# then the desktops.
# shellcheck disable=SC2317 # run by the traps
cleanup() {
  local kind d part pid _ pids=()
  trap - EXIT INT TERM
  for pid in "${bg_jobs[@]}"; do mapfile -t -O "${#pids[@]}" pids < <(tree "$pid"); done
  ((${#pids[@]})) && kill -TERM "${pids[@]}" 2>/dev/null
  for d in "$work"/run/*/; do
    while read -r part _; do stop_part "$d/pids" "$part"; done < <(tac "$d/pids" 2>/dev/null)
  done
  while read -r kind d; do desk_stop "$kind" "$d"; done < <(tac "$work/desktops" 2>/dev/null)
}
bg_jobs=()
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- measuring ------------------------------------------------------------------

put() { echo "$*" >>"$raw"; }

# Waits up to 5 s for a moment when the machine is mostly idle, so that a
# neighbour's compile job does not land in a start-up.
wait_quiet() {
  local i a b
  for ((i = 0; i < 20; i++)); do
    read -ra a </proc/stat
    sleep 0.25
    read -ra b </proc/stat
    local busy=$((b[1] + b[2] + b[3] + b[6] + b[7] - a[1] - a[2] - a[3] - a[6] - a[7]))
    local idle=$((b[4] + b[5] - a[4] - a[5]))
    ((idle >= 4 * busy)) && break
  done
}

# launch RUN DESK NAME BINARY SETTINGS [ARGS...]: a copy of BINARY in the
# folder of RUN with the settings file SETTINGS (four words, or "" for none);
# sets PID and T0 (microseconds, just before the fork).
launch() {
  local run=$1 desk=$2 name=$3 bin=$4 settings=$5 user
  shift 5
  local d=$work/run/$run/$name
  mkdir -p "$d/rt" && chmod 700 "$d/rt"
  cp "$bin" "$d/"
  # shellcheck disable=SC2086
  [[ -n $settings ]] && printf '%s\r\n' $settings >"$d/Noctivo.settings"
  user=$(desk_env "$desk" E2E_USER)
  [[ -n $user ]] && chown -R "$user:" "$d" "$work/home"
  wait_quiet
  T0=$(now_us)
  start_part "$(basename "$bin" | cut -c1-15):$name" in_desk "$desk" "$d/rt" "$d/$(basename "$bin")" "$@"
}

# The process and its descendants.
tree() {
  local p c kids
  echo "$1"
  for p in /proc/"$1"/task/*/children; do
    read -ra kids 2>/dev/null <"$p" || continue
    for c in "${kids[@]}"; do tree "$c"; done
  done
}

# sample PID: "TIME_US:CPU_NS:VOLUNTARY:INVOLUNTARY:RSS_KB:PSS_KB:THREADS",
# summed over the process tree and all threads (CPU: time on the CPU from
# schedstat; switches: the context switches of status).
sample() {
  local p t s ns=0 vol=0 nvol=0 rss=0 pss=0 threads=0 k v
  for p in $(tree "$1"); do
    for t in /proc/"$p"/task/*; do
      read -r s _ 2>/dev/null <"$t/schedstat" && ns=$((ns + s))
      while read -r k v _; do
        case $k in
        voluntary_ctxt_switches:) vol=$((vol + v)) ;;
        nonvoluntary_ctxt_switches:) nvol=$((nvol + v)) ;;
        esac
      done 2>/dev/null <"$t/status"
      threads=$((threads + 1))
    done
    while read -r k v _; do
      case $k in
      Rss:) rss=$((rss + v)) ;;
      Pss:) pss=$((pss + v)) ;;
      esac
    done 2>/dev/null <"/proc/$p/smaps_rollup"
  done
  echo "$(now_us):$ns:$vol:$nvol:$rss:$pss:$threads"
}

# cpu_series PID: "TIME_US CPU_NS" ten times a second while PID runs.
cpu_series() {
  local t s ns
  while [[ -d /proc/$1 ]]; do
    ns=0
    for t in /proc/"$1"/task/*/schedstat; do read -r s _ 2>/dev/null <"$t" && ns=$((ns + s)); done
    echo "$(now_us) $ns"
    sleep 0.1
  done
}

sleep_until() {
  local left=$(($1 - $(now_us)))
  ((left > 0)) && sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
  return 0
}

# stamp: each line prefixed with the wall-clock time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
# spy DESK LOG COMMAND...: an X observer, its lines stamped into LOG.
spy() {
  local desk=$1 log=$2
  shift 2
  rm -f "$log.fifo" && mkfifo "$log.fifo"
  stamp <"$log.fifo" >>"$log" &
  start_part "$(basename "$1"):$log" in_desk "$desk" "$work" stdbuf -oL "$@" >"$log.fifo" 2>/dev/null
}

# --- start-up -------------------------------------------------------------------

# startup ROUND KIND PROG BINARY SETTINGS [ARGS...]
startup() {
  local round=$1 kind=$2 prog=$3 bin=$4 settings=$5 dir=$work/run/startup.$1.$2.$3 t
  shift 5
  mkdir -p "$dir"
  desk_start "$kind" "startup.$round.$kind.$prog" || die "no $kind desktop for the start-up of $prog"
  local log=$dir/events.log
  if [[ $kind == x11 ]]; then
    start_part "dock_probe:$round" in_desk "$DESK" "$work" "$build/bench/dock_probe" 30 >"$log"
    wait_for 20 grep -q ready "$log" || die "dock_probe did not start"
  else
    start_part "dbus-monitor:$round" dbus-monitor --address "$(desk_env "$DESK" DBUS_SESSION_BUS_ADDRESS)" \
      "type='method_call',interface='org.kde.StatusNotifierWatcher',member='RegisterStatusNotifierItem'" >"$log"
    wait_for 20 grep -q NameLost "$log" || die "dbus-monitor did not start"
  fi
  launch "startup.$round.$kind.$prog" "$DESK" "$prog" "$bin" "$settings" "$@"
  local part=$PART
  if wait_for 30 grep -qE '^[0-9]|RegisterStatusNotifierItem' "$log"; then
    if [[ $kind == x11 ]]; then
      t=$(grep -m1 '^[0-9]' "$log")
    else
      local line sender
      line=$(grep -m1 member=RegisterStatusNotifierItem "$log")
      t=${line#method call time=} t=${t%% *} sender=${line#* sender=} sender=${sender%% *}
      # The item must be the program's own.
      [[ $(busctl --address="$(desk_env "$DESK" DBUS_SESSION_BUS_ADDRESS)" call org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus GetConnectionUnixProcessID s "$sender") == "u $PID" ]] ||
        put "$round ${prog}_$kind startup_foreign_item $sender"
    fi
    put "$round ${prog}_$kind startup_us $((${t/./} - T0))"
  else
    put "$round ${prog}_$kind startup_failed 1"
  fi
  stop_part "$dir/pids" "$part"
  desk_stop "$kind" "$DESK"
}

# --- fades and idle -------------------------------------------------------------

# app_window DESK PID: the application's taskbar window (1x1) of PID, whose
# title shows the progress.
app_window() {
  local w
  for w in $(in_desk "$1" "$work" xdotool search --pid "$2" 2>/dev/null); do
    [[ $(in_desk "$1" "$work" xwininfo -id "$w" 2>/dev/null) == *"Width: 1"$'\n'*"Height: 1"$'\n'* ]] && echo "$w" && return 0
  done
  return 1
}

# fade ROUND KIND SIZE SCALE: noctivo with one-minute periods on a desktop of
# its own, from its start to the end of the fade-in; with CLOCK=1 (X11), to
# the end of the cycle, with the veil read off the screen (bench/veil_probe).
# The progress (X11: the title; sway: the tooltip, bench/tooltip_probe) goes
# to a log, "TIME TEXT" lines; the rest begins with "[100 %]".
fade() {
  local round=$1 kind=$2 size=$3 scale=$4
  local name=noctivo_${kind}_${size}_s$scale run=fade.$1.$2.$3.$4
  local dir=$work/run/$run log=$work/run/$run/progress.log
  mkdir -p "$dir"
  desk_start "$kind" "$run" "$size" "$scale" || die "no $kind desktop at $size"
  local d=$DESK
  # shellcheck disable=SC2016 # the colour's text form begins with a dollar
  launch "$run" "$d" noctivo "$noctivo_bin" '$00404000 1 1 1'
  local pid=$PID t0=$T0
  cpu_series "$pid" >"$dir/cpu.log" &
  put "$round $name cpu_series $dir/cpu.log"
  put "$round $name progress_log $log"
  if [[ $kind == x11 ]]; then
    local w
    wait_for 30 app_window "$d" "$pid" || die "$name: no application window"
    w=$(app_window "$d" "$pid")
    spy "$d" "$log" xprop -spy -id "$w" _NET_WM_NAME
    if ((${CLOCK:-0})); then
      echo start >"$dir/veil.log" # the report skips each log's first line
      start_part "veil_probe:$run" in_desk "$d" "$work" "$build/bench/veil_probe" $((${size%x*} - 100)) \
        $((${size#*x} - 200)) 808080 004040 >>"$dir/veil.log"
      put "$round $name veil_log $dir/veil.log"
    fi
  else
    start_part "tooltip_probe:$run" in_desk "$d" "$work" "$build/bench/tooltip_probe" >"$log"
  fi
  sleep_until $((t0 + 10000000))
  put "$round $name sample_work $(sample "$pid")"
  if wait_for 90 grep -q '\[100 %\]' "$log"; then
    sleep_until $(($(now_us) + 23000000))
    put "$round $name sample_rest $(sample "$pid")"
    # The cycle ends 4.5 s after the tick that shows 0 % again.
    ((${CLOCK:-0})) && wait_for 90 awk '/\[100 %\]/ { r = 1 } r && /\[0 %\]/ { f = 1 } END { exit !f }' "$log" &&
      sleep 6
  else
    put "$round $name rest_not_seen 1"
  fi
  while read -r part _; do stop_part "$dir/pids" "$part"; done < <(tac "$dir/pids")
  wait
  desk_stop "$kind" "$d"
}

# floor_fade ROUND KIND: the floor's fade (noctivo_floor --fade) at 1280x800
# on a desktop of its own: its CPU over the same 22.8 s as noctivo's.
floor_fade() {
  local round=$1 kind=$2 RUN=floorfade.$1.$2
  local dir=$work/run/$RUN
  mkdir -p "$dir"
  desk_start "$kind" "$RUN" || die "no $kind desktop for the floor's fade"
  launch "$RUN" "$DESK" floor "$floor_bin" "" --fade
  local pid=$PID t0=$T0
  sleep_until $((t0 + 10000000))
  put "$round floor_$kind sample_fade_start $(sample "$pid")"
  sleep_until $((t0 + 32800000))
  put "$round floor_$kind sample_fade_end $(sample "$pid")"
  while read -r part _; do stop_part "$dir/pids" "$part"; done < <(tac "$dir/pids")
  desk_stop "$kind" "$DESK"
}

# idle ROUND KIND: noctivo (15/3/1 minutes, so at work throughout) beside
# the floor, 10 s after their start and an idle window later.
idle() {
  local round=$1 kind=$2 RUN=idle.$1.$2 p
  local dir=$work/run/$RUN
  mkdir -p "$dir"
  desk_start "$kind" "$RUN" || die "no $kind desktop for the idle round"
  declare -A pids
  # shellcheck disable=SC2016 # the colour's text form begins with a dollar
  launch "$RUN" "$DESK" noctivo "$noctivo_bin" '$00404000 15 3 1'
  pids[noctivo]=$PID
  launch "$RUN" "$DESK" floor "$floor_bin" ""
  pids[floor]=$PID
  sleep_until $((T0 + 10000000))
  for p in noctivo floor; do put "$round ${p}_$kind sample_10s $(sample "${pids[$p]}")"; done
  sleep "$idle_s"
  for p in noctivo floor; do put "$round ${p}_$kind sample_idle_end $(sample "${pids[$p]}")"; done
  while read -r part _; do stop_part "$dir/pids" "$part"; done < <(tac "$dir/pids")
  desk_stop "$kind" "$DESK"
}

# --- the run --------------------------------------------------------------------

started=$(now_us)
echo "run.sh: $rounds round(s), idle window ${idle_s} s; working in $work" >&2
put "0 all machine $(nproc) CPUs ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)), $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)"
put "0 all load_at_start $(cut -d' ' -f1-3 /proc/loadavg)"
put "0 all idle_window_s $idle_s"
strip -o "$work/noctivo.stripped" "$noctivo_bin" && put "0 noctivo stripped_kb $(($(stat -c %s "$work/noctivo.stripped") / 1024))"
strip -o "$work/floor.stripped" "$floor_bin" && put "0 floor stripped_kb $(($(stat -c %s "$work/floor.stripped") / 1024))"

# shellcheck disable=SC2016 # the colour's text form begins with a dollar
start_one() { # ROUND KIND PROG
  if [[ $3 == noctivo ]]; then startup "$1" "$2" noctivo "$noctivo_bin" '$00404000 15 3 1'; else startup "$1" "$2" floor "$floor_bin" ""; fi
}
echo "run.sh: warm-up" >&2
for kind in x11 sway; do for prog in noctivo floor; do start_one 0 "$kind" "$prog"; done; done

for ((round = 1; round <= rounds; round++)); do
  echo "run.sh: round $round of $rounds: start-up" >&2
  order=(noctivo floor)
  ((round % 2)) || order=(floor noctivo)
  for kind in x11 sway; do for prog in "${order[@]}"; do start_one "$round" "$kind" "$prog"; done; done
  if ((startup_only)); then
    put "$round all loadavg $(cut -d' ' -f1 /proc/loadavg)"
    continue
  fi
  # One fade at a time: on two CPUs, fades side by side made each step's
  # wake-up dearer for all of them. A desktop starts while the one before is
  # still at work, its fade 35 s after the other's and its start and end in
  # nobody's fade; the X11 run, which goes on to the end of its cycle at
  # 1280x800, comes last.
  for size in "${sizes[@]}"; do
    echo "run.sh: round $round of $rounds: fades at $size" >&2
    fade "$round" sway "$size" 1 &
    bg_jobs+=($!)
    sleep 35
    fade "$round" sway "$size" 1.5 &
    bg_jobs+=($!)
    sleep 53
    if [[ $size == 1280x800 ]]; then CLOCK=1 fade "$round" x11 "$size" 1 & else fade "$round" x11 "$size" 1 & fi
    bg_jobs+=($!)
    wait "${bg_jobs[@]}"
    bg_jobs=()
  done
  echo "run.sh: round $round of $rounds: the floor's fades, then idle" >&2
  for kind in x11 sway; do floor_fade "$round" "$kind"; done
  for kind in x11 sway; do
    idle "$round" "$kind" &
    bg_jobs+=($!)
  done
  wait "${bg_jobs[@]}"
  bg_jobs=()
  put "$round all loadavg $(cut -d' ' -f1 /proc/loadavg)"
done

put "0 all load_at_end $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/report.py" "$raw" | tee "$work/table.txt"
printf '\nrun.sh: took %d s\n' $((($(now_us) - started) / 1000000))
exit
}
