#!/usr/bin/env bash
# Measures noctivo as a user would see it, beside the least Qt 6 Widgets tray
# program (bench/floor), on throwaway X desktops from tests/e2e/desktop.sh
# (Xvfb, openbox, xcompmgr, tint2), and prints a table of the figures with
# their method. Benchmarks measure; nothing here passes or fails on a time.
#
#   bench/run.sh [--quick]
#
# It first makes a Release build with the floor program in build-bench/
# (BENCH_BUILD names another folder); ./noctivo.sh test installs what it needs.
#
# A full run is five rounds of about two and a half minutes on X11 and two
# on Wayland (about 25 minutes in all); --quick is one round with a 30 s idle
# window (about 6 minutes), a smoke check. BENCH_ROUNDS and BENCH_IDLE_S override either. The raw numbers
# (one "round program figure value" line each), the logs and the table stay in
# a new /tmp/noctivo-bench.XXXXXX directory.
#
# Each round, on desktop A: noctivo (15/3/1 minutes), the floor program, the
# floor with its label hidden and the floor with a tray icon only are started
# one after the other, each once its predecessor is docked (start-up), sampled
# 10 s after its own start (memory), then all four are left idle together for
# the idle window (CPU and wake-ups). Meanwhile, on desktop B, noctivo with
# 1/1/1 minutes runs one whole cycle (clock accuracy, cost of a fade-in). The
# clock runs on a desktop of its own because its fades restack windows, and
# every Qt client on a display wakes up for the root-window properties that
# the window manager then changes.
#
# Then, when sway is installed (BENCH_WAYLAND=0 leaves it out), the same
# program on Wayland desktops from tests/e2e/desktop-sway.sh (sway headless,
# swaybar as the tray host): noctivo (15/3/1) for memory after 10 s and the
# idle window at work, and beside it, on a second sway, noctivo (1/1/1) for the
# cost of a fade-in.
#
# Every process is started by this script or by the desktop scripts and
# stopped again by the process id recorded at its start.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop_sh=$here/../tests/e2e/desktop.sh
desktop_sway_sh=$here/../tests/e2e/desktop-sway.sh

die() {
  echo "run.sh: $*" >&2
  exit 2
}

usage() { die "usage: run.sh [--quick]"; }

quick=0
case $# in
0) ;;
1) [[ $1 == --quick ]] || usage; quick=1 ;;
*) usage ;;
esac
build=${BENCH_BUILD:-$here/../build-bench}
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DNOCTIVO_BENCH=ON >/dev/null || die "cmake failed"
cmake --build "$build" -j"$(nproc)" --target noctivo noctivo_floor veil_probe >/dev/null || die "the build failed"
build=$(cd "$build" && pwd)
noctivo_bin=$build/noctivo
floor_bin=$build/bench/floor/noctivo_floor
veil_probe_bin=$build/bench/veil_probe
for tool in xev xprop xwininfo xdotool stdbuf strip dpkg-query apt-cache awk; do
  command -v "$tool" >/dev/null || die "$tool is not installed"
done

if ((quick)); then
  rounds=${BENCH_ROUNDS:-1}
  idle_s=${BENCH_IDLE_S:-30}
else
  rounds=${BENCH_ROUNDS:-5}
  idle_s=${BENCH_IDLE_S:-120}
fi
settle_s=10
screen_w=1280 # desktop.sh's screen

work=$(mktemp -d /tmp/noctivo-bench.XXXXXX) || die "mktemp failed"
chmod 755 "$work" # the sway desktops run as a user of their own when run as root
raw=$work/raw.txt
pidfile=$work/started.pids
home=$work/home
: >"$raw"
: >"$pidfile"
mkdir -p "$home"
desktops=()
sway_desktops=()
wayland=0
[[ ${BENCH_WAYLAND:-1} == 1 ]] && command -v sway >/dev/null && wayland=1

# --- process bookkeeping ------------------------------------------------------

now_us() { echo "${EPOCHREALTIME/./}"; }
# sleep_until MICROSECONDS
sleep_until() {
  local left=$(($1 - $(now_us)))
  ((left > 0)) && sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
  return 0
}

# A sleep that a signal can cut short: bash runs its traps only between
# commands.
nap() {
  sleep "$1" &
  local p=$!
  track "$p" sleep
  wait "$p"
}

# Every started process is recorded as "pid comm"; background rounds append
# to the same file.
track() { echo "$1 $2" >>"$pidfile"; }

running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# The name check keeps a recycled process id from being taken for ours.
ours() { running "$1" && [[ $(cat "/proc/$1/comm" 2>/dev/null) == "$2" ]]; }

# stop PID COMM: TERM, then KILL after 5 s.
stop() {
  local pid=$1 comm=$2 i
  ours "$pid" "$comm" || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    ours "$pid" "$comm" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
}

cleanup() {
  local pid comm d
  trap - EXIT INT TERM
  if [[ -f $pidfile ]]; then
    while read -r pid comm; do stop "$pid" "$comm"; done < <(tac "$pidfile")
  fi
  wait 2>/dev/null
  for d in "${desktops[@]}"; do "$desktop_sh" stop "$d" >/dev/null 2>&1; done
  for d in "${sway_desktops[@]}"; do "$desktop_sway_sh" stop "$d" >/dev/null 2>&1; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- desktops -----------------------------------------------------------------

# desk_var DESK KEY: a value from the desktop's env file.
desk_var() { sed -n "s/^$2=//p" "$work/desk$1/env"; }

start_desktop() {
  local d=$work/desk$1
  mkdir -p "$d"
  desktops+=("$d")
  "$desktop_sh" start "$d" || die "could not start desktop $1"
}

# Programs see a clean environment: the desktop, a private runtime directory,
# a home shared by all runs (so caches are warm, as on a user's machine) and
# nothing of the caller's Qt or session settings.
# set_env DESK RUNTIME_DIR: that environment as arguments of env -i, in ENV.
set_env() {
  ENV=(PATH="$PATH" HOME="$home" LANG=C.UTF-8 DISPLAY="$(desk_var "$1" DISPLAY)"
    DBUS_SESSION_BUS_ADDRESS="$(desk_var "$1" DBUS_SESSION_BUS_ADDRESS)" XDG_RUNTIME_DIR="$2")
}
# run_env DESK RUNTIME_DIR COMMAND... (in the foreground; a background job of
# a function would be a subshell, with its own process id)
run_env() {
  local ENV
  set_env "$1" "$2"
  shift 2
  env -i "${ENV[@]}" "$@"
}

# Prefixes each line with the wall-clock time at which it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# watch DESK LOG COMMAND...: runs an X observer with time-stamped output,
# appended to LOG.
watch() {
  local desk=$1 log=$2
  shift 2
  local fifo
  fifo=$(mktemp -u "$log.fifo.XXXXXX")
  mkfifo "$fifo"
  stamp <"$fifo" >>"$log" &
  track $! "$(cat /proc/$$/comm)"
  local ENV
  set_env "$desk" "$work"
  env -i "${ENV[@]}" stdbuf -oL "$@" >"$fifo" 2>/dev/null &
  track $! "$(basename "$1")"
  WATCH_PID=$!
}

# Waits up to 5 s for a moment when the machine is mostly idle, so that a
# neighbour's compile job does not land in a start-up; reports the idle share.
wait_quiet() {
  local i idle
  local -a c1 c2
  for ((i = 0; i < 20; i++)); do
    read -ra c1 < <(head -1 /proc/stat)
    sleep 0.25
    read -ra c2 < <(head -1 /proc/stat)
    idle=$(awk -v a="${c1[*]}" -v b="${c2[*]}" 'BEGIN {
      n = split(a, x, " "); split(b, y, " "); t = 0
      for (k = 2; k <= n; k++) t += y[k] - x[k]
      printf "%.2f", t ? (y[5] + y[6] - x[5] - x[6]) / t : 1 }')
    awk -v v="$idle" 'BEGIN { exit !(v >= 0.8) }' && break
  done
  QUIET=$idle
}

# launch DESK NAME BINARY SETTINGS [ARGS...]: a copy of BINARY in a folder of
# its own, with the settings file SETTINGS (four words, or "" for none).
# Sets LAUNCH_PID and LAUNCH_T0 (microseconds, taken just before the fork).
launch() {
  local desk=$1 name=$2 bin=$3 settings=$4
  shift 4
  local dir=$work/run/$name
  mkdir -p "$dir/rt"
  chmod 700 "$dir/rt"
  cp "$bin" "$dir/"
  # shellcheck disable=SC2086
  [[ -n $settings ]] && printf '%s\r\n' $settings >"$dir/Noctivo.settings"
  local exe
  exe=$dir/$(basename "$bin")
  local ENV
  set_env "$desk" "$dir/rt"
  wait_quiet
  LAUNCH_T0=$(now_us)
  env -i "${ENV[@]}" "$exe" "$@" </dev/null >"$dir/out.log" 2>&1 &
  LAUNCH_PID=$!
  track "$LAUNCH_PID" "$(basename "$exe" | cut -c1-15)"
}

# --- measurements -------------------------------------------------------------

# The process and all its descendants.
tree() {
  local p c kids
  echo "$1"
  for p in /proc/"$1"/task/*/children; do
    kids=()
    read -ra kids <"$p" 2>/dev/null
    for c in "${kids[@]}"; do tree "$c"; done
  done
}

# sample PID: one line of KEY=VALUE, summed over the process tree and all
# threads: cpu_ticks (utime+stime, 1/CLK_TCK s), cpu_ns (time on the CPU, from
# schedstat), vcsw and ivcsw (voluntary and involuntary context switches),
# rss_kb, pss_kb, libs (shared objects mapped), threads; and per-thread
# voluntary switches as thr=NAME:COUNT,...
sample() {
  local p t s f ticks=0 ns=0 vol=0 nvol=0 rss=0 pss=0 threads=0 libs thr=""
  for p in $(tree "$1"); do
    s=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    read -ra f <<<"${s##*) }"
    ticks=$((ticks + f[11] + f[12]))
    for t in /proc/"$p"/task/*; do
      read -r s _ <"$t/schedstat" && ns=$((ns + s))
      local v n name
      v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")
      n=$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$t/status")
      name=$(tr ' ' '_' <"$t/comm")
      vol=$((vol + v))
      nvol=$((nvol + n))
      threads=$((threads + 1))
      thr+="${thr:+,}$name:$v"
    done
    read -r r q < <(awk '/^Rss:/ { r = $2 } /^Pss:/ { q = $2 } END { print r + 0, q + 0 }' \
      "/proc/$p/smaps_rollup")
    rss=$((rss + r))
    pss=$((pss + q))
  done
  libs=$(for p in $(tree "$1"); do awk '$6 ~ /\.so/ { print $6 }' "/proc/$p/maps"; done | sort -u | wc -l)
  echo "cpu_ticks=$ticks cpu_ns=$ns vcsw=$vol ivcsw=$nvol rss_kb=$rss pss_kb=$pss libs=$libs threads=$threads thr=$thr"
}

# get KEY SAMPLE
get() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

record() { printf '%s %s %s %s\n' "$1" "$2" "$3" "$4" >>"$raw"; }

# startup_times LOG T0_US: from the root window's substructure events after
# T0, in ms since T0: when the main window's frame was mapped (the main
# window: the first window of at least 100 pixels' width created at the root;
# the window manager reparents it into a frame and maps that), and when the
# tray icon was reparented out of the root into a window that is not a frame
# (the tray host's; it maps the icon in the same breath). Prints
# "MAIN_MS TRAY_MS MAIN_WINDOW TRAY_WINDOW"; "-" where not seen.
startup_times() {
  awk -v t0="$2" '
    function ms(t) { split(t, p, /\./); return ((p[1] * 1000000 + p[2]) - t0) / 1000 }
    { if (ms($1) < 0) next }
    / event, serial / { kind = $2; at = $1; line = 0; next }
    { line++ }
    kind == "CreateNotify" && line == 1 {
      w = $5; sub(/,/, "", w); width = $8; sub(/,/, "", width)
      rootchild[w] = 1
      if (main == "" && width + 0 >= 100) main = w
    }
    kind == "ReparentNotify" && line == 1 { rw = $5; rp = $7; sub(/,/, "", rw); sub(/,/, "", rp); rat = at }
    kind == "ReparentNotify" && line == 2 {
      if (rw == main) frame = rp
      else if ($0 ~ /override YES/ && !(rp in rootchild) && tray == "") { tray = rw; tray_ms = ms(rat) }
    }
    kind == "MapNotify" && line == 1 {
      w = $5; sub(/,/, "", w)
      if (frame != "" && w == frame && main_ms == "") main_ms = ms(at)
    }
    END {
      printf "%s %s %s %s\n", main_ms == "" ? "-" : sprintf("%.1f", main_ms),
        tray_ms == "" ? "-" : sprintf("%.1f", tray_ms), main == "" ? "-" : main, tray == "" ? "-" : tray
    }' "$1"
}

viewable() { run_env A "$work" xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

# start_measured ROUND NAME BINARY SETTINGS HAS_WINDOW [ARGS...]: starts a
# program on desktop A and waits until it is docked (at most 15 s). With
# HAS_WINDOW 1 it waits for the main window as well, unless that is still
# unmapped a second after the tray icon docked: a program may keep its
# window unmapped until it has something to show. Sets PID.
start_measured() {
  local round=$1 name=$2 bin=$3 settings=$4 has_window=$5
  shift 5
  launch A "$name.$round.${phase:-alone}" "$bin" "$settings" "$@"
  PID=$LAUNCH_PID
  T0[$name]=$LAUNCH_T0
  PIDS[$name]=$LAUNCH_PID
  record "$round" "${phase}$name" quiet_before_start "$QUIET"
  local deadline=$((LAUNCH_T0 + 15000000)) r main tray mw tw
  while :; do
    sleep 0.1
    read -r main tray mw tw < <(startup_times "$work/rootA.log" "$LAUNCH_T0")
    if [[ $tray != - ]]; then
      [[ $has_window == 0 || $main != - ]] && break
      (($(now_us) > LAUNCH_T0 + ${tray%.*} * 1000 + 1000000)) && break
    fi
    if (($(now_us) > deadline)) || ! running "$PID"; then
      echo "run.sh: $name did not dock (main window $main, tray $tray)" >&2
      record "$round" "${phase}$name" startup_failed 1
      return 1
    fi
  done
  local ms=$tray
  [[ $main != - ]] && ms=$(awk -v a="$main" -v b="$tray" 'BEGIN { print (a > b ? a : b) }')
  record "$round" "${phase}$name" startup_ms "$ms"
  record "$round" "${phase}$name" window_mapped_ms "$main"
  record "$round" "${phase}$name" tray_docked_ms "$tray"
  # Docked means mapped inside the tray as well.
  viewable "$tw" || record "$round" "${phase}$name" tray_not_viewable 1
  [[ $main == - ]] || viewable "$mw" || record "$round" "${phase}$name" window_not_viewable 1
  return 0
}

# memory_sample ROUND NAME: at 10 s after the program's start.
memory_sample() {
  sleep_until $((T0[$2] + settle_s * 1000000))
  local s
  s=$(sample "${PIDS[$2]}")
  record "$1" "$2" rss_mb "$(awk -v k="$(get rss_kb "$s")" 'BEGIN { printf "%.1f", k / 1024 }')"
  record "$1" "$2" pss_mb "$(awk -v k="$(get pss_kb "$s")" 'BEGIN { printf "%.1f", k / 1024 }')"
  record "$1" "$2" libs "$(get libs "$s")"
  record "$1" "$2" threads "$(get threads "$s")"
  record "$1" "$2" cpu_to_10s_ms "$(($(get cpu_ns "$s") / 1000000))"
  # Other processes sharing Qt's pages lower PSS; neighbours may run some.
  record "$1" "$2" qt_sharers "$(($(grep -l libQt6Core /proc/[0-9]*/maps 2>/dev/null | wc -l) - 1))"
  [[ $1 == 1 ]] && for p in $(tree "${PIDS[$2]}"); do awk '$6 ~ /\.so/ { print $6 }' "/proc/$p/maps"; done |
    sort -u >"$work/libs.$2"
  return 0
}

# rates ROUND NAME PREFIX SAMPLE1 SAMPLE2 SECONDS: CPU per minute and
# wake-ups per second between two samples.
rates() {
  local r=$1 name=$2 pre=$3 s1=$4 s2=$5 secs=$6
  record "$r" "$name" "${pre}_cpu_ms_per_min" \
    "$(awk -v d=$(($(get cpu_ns "$s2") - $(get cpu_ns "$s1"))) -v s="$secs" 'BEGIN { printf "%.2f", d / 1e6 * 60 / s }')"
  record "$r" "$name" "${pre}_cpu_ticks_ms_per_min" \
    "$(awk -v d=$(($(get cpu_ticks "$s2") - $(get cpu_ticks "$s1"))) -v s="$secs" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.1f", d * 1000 / hz * 60 / s }')"
  record "$r" "$name" "${pre}_wakeups_per_s" \
    "$(awk -v d=$(($(get vcsw "$s2") - $(get vcsw "$s1"))) -v s="$secs" 'BEGIN { printf "%.3f", d / s }')"
  record "$r" "$name" "${pre}_involuntary_per_s" \
    "$(awk -v d=$(($(get ivcsw "$s2") - $(get ivcsw "$s1"))) -v s="$secs" 'BEGIN { printf "%.3f", d / s }')"
  # Which threads wake up: NAME:COUNT over the window.
  record "$r" "$name" "${pre}_thread_wakeups" "$(awk -v a="$(get thr "$s1")" -v b="$(get thr "$s2")" 'BEGIN {
      n = split(a, x, ","); for (k = 1; k <= n; k++) { split(x[k], p, ":"); d[p[1]] -= p[2] }
      n = split(b, y, ","); for (k = 1; k <= n; k++) { split(y[k], p, ":"); d[p[1]] += p[2] }
      for (t in d) { out = out sep t ":" d[t]; sep = "," }
      print out }')"
}

# mawk has no asort: an insertion sort of a[1..n], numerically.
awk_sort='function sort(a, n,  i, j, x) { for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x } }
'

# --- the clock round (desktop B) ---------------------------------------------

# The tick that a title shows: work tick n shows 100*(n-1)/W per cent; rest
# tick W+24+j shows 100-100*j/R (Part of the cycle's timeline: ticks W+2 to
# W+24 repeat the title of tick W+1, and so do the ticks of the fade-out).
clock_analysis() {
  local dir=$1 round=$2 W=60 R=60
  awk -v W=$W -v R=$R -v round="$round" "$awk_sort"'
    function us(t) { split(t, p, /\./); return p[1] * 1000000 + p[2] }
    FNR == 1 { next } # the value when the observer started, not a change
    FILENAME ~ /title/ {
      v = $0; sub(/.*= "\[/, "", v); sub(/ %\]"$/, "", v); v += 0
      if (!rest && v == 100 && seen_work) { rest = 1; tick[W + 1] = us($1); next }
      if (!rest) { for (k = 0; k < W; k++) if (int(100 * k / W) == v) { tick[k + 1] = us($1); seen_work = 1 } ; next }
      for (j = 1; j <= R; j++) if (100 - int(100 * j / R) == v) tick[W + 24 + j] = us($1)
      next
    }
    /_NET_WM_STATE\(/ { if (above == "" && $0 ~ /_NET_WM_STATE_ABOVE/) above = us($1); next }
    FILENAME ~ /veil/ {
      o = $2 + 0; t = us($1)
      if (above == "" || o == last) next
      last = o
      if (fin_end == "") {
        if (fin_first == "" && o > 0) fin_first = t
        if (o > 0) fin_steps++
        if (o >= 224) fin_end = t
      } else if (fout_end == "") {
        if (fout_first == "" && o < 224) fout_first = t
        if (fout_first != "") fout_steps++
        if (o <= 0) fout_end = t
      }
    }
    END {
      # Tick jitter: distance of each observed tick from the one-second grid
      # through them (the grid offset is the median of t_n - n s).
      m = 0
      for (n in tick) d[++m] = tick[n] - n * 1000000
      sort(d, m); off = m % 2 ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
      worst = 0; sum = 0
      for (n in tick) { e = tick[n] - n * 1000000 - off; if (e < 0) e = -e; if (e > worst) worst = e; sum += e }
      printf "%s noctivo_clock ticks_observed %d\n", round, m
      if (m) printf "%s noctivo_clock tick_jitter_max_ms %.1f\n%s noctivo_clock tick_jitter_mean_ms %.1f\n", round, worst / 1000, round, sum / m / 1000
      # The work period from tick 1 to the first rest tick; when the observer
      # came up after tick 1, from the first tick it saw, scaled to W ticks.
      for (n0 = 1; n0 <= W && !(n0 in tick); n0++) ;
      if (n0 <= W && ((W + 1) in tick))
        printf "%s noctivo_clock work_period_s %.4f\n%s noctivo_clock work_period_first_tick %d\n", round,
          W + ((tick[W + 1] - tick[n0]) - (W + 1 - n0) * 1e6) / 1e6, round, n0
      start = ((W + 1) in tick) ? tick[W + 1] : above
      if (start != "" && fin_end != "") printf "%s noctivo_clock fade_in_s %.3f\n", round, (fin_end - start) / 1e6
      if (fin_first != "" && fin_end != "") printf "%s noctivo_clock fade_in_first_to_last_step_s %.3f\n", round, (fin_end - fin_first) / 1e6
      printf "%s noctivo_clock fade_in_steps %d\n", round, fin_steps
      if (fin_end != "" && fout_first != "") printf "%s noctivo_clock veil_full_s %.3f\n", round, (fout_first - fin_end) / 1e6
      if (((W + R + 24) in tick) && fout_end != "") printf "%s noctivo_clock fade_out_s %.3f\n", round, (fout_end - tick[W + R + 24]) / 1e6
      if (fout_first != "" && fout_end != "") printf "%s noctivo_clock fade_out_first_to_last_step_s %.3f\n", round, (fout_end - fout_first) / 1e6
      printf "%s noctivo_clock fade_out_steps %d\n", round, fout_steps
      if (((W + 25) in tick) && ((W + R + 24) in tick)) printf "%s noctivo_clock rest_ticks_s %.3f\n", round, (tick[W + R + 24] - tick[W + 25]) / 1e6
    }' "$dir/title.log" "$dir/overlay.log" "$dir/veil.log"
}

# veil_watch LOG: the veil's alpha on desktop B as the screen shows it, from
# a pixel where only the root (grey, as xcompmgr paints it) lies beneath the
# overlay's dark cyan: "TIME ALPHA" lines at each change (bench/veil_probe).
# Sets VEIL_PID.
veil_watch() {
  local ENV
  set_env B "$work"
  env -i "${ENV[@]}" "$veil_probe_bin" $((screen_w - 100)) 600 808080 004040 >>"$1" 2>/dev/null &
  VEIL_PID=$!
  track "$VEIL_PID" veil_probe
}

# wait_for_line FILE AWK-STATEMENTS TIMEOUT_US: polls until the statements,
# run on each line after the first, set found.
wait_for_line() {
  local deadline=$(($(now_us) + $3))
  until awk "FNR > 1 { $2 } found { exit } END { exit !found }" "$1" 2>/dev/null; do
    (($(now_us) < deadline)) || return 1
    sleep 0.02
  done
}

# find_windows PID: the overlay (as wide as the screen) and the application's
# taskbar window (1x1) of PID on desktop B, in OVERLAY and APPWIN.
find_windows() {
  local w geo
  OVERLAY="" APPWIN=""
  for w in $(run_env B "$work" xdotool search --pid "$1" 2>/dev/null); do
    geo=$(run_env B "$work" xwininfo -id "$w" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [[ ${geo%x*} == "$screen_w" ]] && OVERLAY=$w
    [[ $geo == 1x1 ]] && APPWIN=$w
  done
}

# follow_overlay PID LOG AWK-STATEMENTS TIMEOUT_US: wait_for_line on the
# overlay's log, with the observer moved to a new overlay window whenever the
# program replaced its window (as it may when it maps the window only for
# the rests). Uses and updates OVERLAY and SPY.
follow_overlay() {
  local pid=$1 log=$2 statements=$3 deadline=$(($(now_us) + $4))
  while (($(now_us) < deadline)); do
    wait_for_line "$log" "$statements" 500000 && return 0
    running "$pid" || return 1
    run_env B "$work" xwininfo -id "$OVERLAY" >/dev/null 2>&1 && continue
    stop "$SPY" xprop
    find_windows "$pid"
    [[ -n $OVERLAY ]] || continue
    watch B "$log" xprop -spy -id "$OVERLAY" _NET_WM_STATE _NET_WM_WINDOW_OPACITY
    SPY=$WATCH_PID
  done
  return 1
}

clock_round() {
  local round=$1
  # shellcheck disable=SC2016 # the colour's text form begins with a dollar
  launch B "clock.$round" "$noctivo_bin" '$00404000 1 1 1'
  local pid=$LAUNCH_PID t0=$LAUNCH_T0 dir=$work/run/clock.$round
  local deadline=$((t0 + 10000000))
  OVERLAY="" APPWIN=""
  while [[ -z $OVERLAY || -z $APPWIN ]]; do
    if (($(now_us) > deadline)) || ! running "$pid"; then
      echo "run.sh: the clock round $round found no windows" >&2
      stop "$pid" noctivo
      return 1
    fi
    sleep 0.02
    find_windows "$pid"
  done
  watch B "$dir/title.log" xprop -spy -id "$APPWIN" _NET_WM_NAME
  local spy1=$WATCH_PID
  watch B "$dir/overlay.log" xprop -spy -id "$OVERLAY" _NET_WM_STATE _NET_WM_WINDOW_OPACITY
  SPY=$WATCH_PID
  echo "start" >"$dir/veil.log" # the analysis skips each file's first line
  veil_watch "$dir/veil.log"
  local veil=$VEIL_PID
  local a b ok=1
  if follow_overlay "$pid" "$dir/overlay.log" 'if (/_NET_WM_STATE_ABOVE/) found = 1' 120000000; then
    a=$(sample "$pid")
    local ta
    ta=$(now_us)
    nap 22
    b=$(sample "$pid")
    rates "$round" noctivo_clock fade_in "$a" "$b" "$(awk -v d=$(($(now_us) - ta)) 'BEGIN { print d / 1e6 }')"
    # The fade-out ends with the overlay transparent and out of the
    # always-on-top band.
    # shellcheck disable=SC2016 # awk's fields
    follow_overlay "$pid" "$dir/overlay.log" \
      'if (/_NET_WM_STATE_ABOVE/) above = 1; else if (above && /_NET_WM_STATE/) found = 1
       if (/_NET_WM_WINDOW_OPACITY/) { if ($NF + 0 >= 3789677000) full = 1; else if (full && $NF == "0") found = 1 }' \
      120000000 || ok=0
  else
    ok=0
  fi
  # Half a second for the beeps; the libraries then include what a whole
  # cycle loads.
  sleep 0.5
  if [[ $round == 1 ]]; then
    for p in $(tree "$pid"); do awk '$6 ~ /\.so/ { print $6 }' "/proc/$p/maps"; done | sort -u >"$work/libs.noctivo_clock"
  fi
  local s
  s=$(sample "$pid")
  record "$round" noctivo_clock rss_after_cycle_mb "$(awk -v k="$(get rss_kb "$s")" 'BEGIN { printf "%.1f", k / 1024 }')"
  record "$round" noctivo_clock libs_after_cycle "$(get libs "$s")"
  stop "$pid" noctivo
  wait "$pid" 2>/dev/null
  record "$round" noctivo_clock exit_code $?
  stop "$spy1" xprop
  stop "$SPY" xprop
  stop "$veil" veil_probe
  ((ok)) || echo "run.sh: the clock round $round did not see a whole cycle" >&2
  clock_analysis "$dir" "$round" >>"$raw"
}

# --- Wayland (sway) ------------------------------------------------------------

start_sway_desktop() {
  local d=$work/desk$1
  mkdir -p "$d"
  sway_desktops+=("$d")
  E2E_POINTER="" "$desktop_sway_sh" start "$d" >/dev/null || die "could not start the sway desktop $1"
}

# launch_wl DESK NAME SETTINGS: noctivo on a sway desktop, as that desktop's
# user, with a runtime folder of its own (the compositor's socket is named by
# its full path). Sets LAUNCH_PID and LAUNCH_T0.
launch_wl() {
  local desk=$1 name=$2 settings=$3 user
  local dir=$work/run/$name
  user=$(desk_var "$desk" E2E_USER)
  mkdir -p "$dir/rt" "$work/home-wl"
  chmod 700 "$dir/rt"
  cp "$noctivo_bin" "$dir/"
  # shellcheck disable=SC2086
  printf '%s\r\n' $settings >"$dir/Noctivo.settings"
  local as=()
  if [[ -n $user ]]; then
    chown -R "$user:" "$dir" "$work/home-wl"
    as=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
  fi
  wait_quiet
  LAUNCH_T0=$(now_us)
  env -i PATH="$PATH" HOME="$work/home-wl" LANG=C.UTF-8 XDG_RUNTIME_DIR="$dir/rt" \
    WAYLAND_DISPLAY="$(desk_var "$desk" XDG_RUNTIME_DIR)/$(desk_var "$desk" WAYLAND_DISPLAY)" \
    DISPLAY="$(desk_var "$desk" DISPLAY)" DBUS_SESSION_BUS_ADDRESS="$(desk_var "$desk" DBUS_SESSION_BUS_ADDRESS)" \
    XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway "${as[@]}" "$dir/noctivo" </dev/null >"$dir/out.log" 2>&1 &
  LAUNCH_PID=$!
  track "$LAUNCH_PID" noctivo
}

wl_bus() { busctl --address="$(desk_var "$1" DBUS_SESSION_BUS_ADDRESS)" --json=short "${@:2}"; }

# wl_tray_item DESK PID: "SERVICE PATH" of PID's item at the tray host.
wl_tray_item() {
  local entry service pid
  for entry in $(wl_bus "$1" get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null | jq -r '.data[]'); do
    service=${entry%%/*}
    pid=$(wl_bus "$1" call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
      GetConnectionUnixProcessID s "$service" 2>/dev/null | jq -r '.data[0]')
    [[ $pid == "$2" ]] || continue
    [[ $entry == */* ]] && echo "$service /${entry#*/}" || echo "$service /StatusNotifierItem"
    return 0
  done
  return 1
}

# wl_tooltip DESK PID: the item's tooltip, title and text on one line.
wl_tooltip() {
  local service path
  read -r service path < <(wl_tray_item "$1" "$2") || return 1
  wl_bus "$1" get-property "$service" "$path" org.kde.StatusNotifierItem ToolTip | jq -r '.data[2] + " " + .data[3]'
}

# wl_wait_tray DESK PID: waits up to 15 s for the item; prints ms since LAUNCH_T0.
wl_wait_tray() {
  local deadline=$(($2 + 15000000))
  until wl_tray_item "$1" "$3" >/dev/null; do
    (($(now_us) < deadline)) && running "$3" || return 1
    sleep 0.05
  done
  awk -v d=$(($(now_us) - $2)) 'BEGIN { printf "%.1f", d / 1000 }'
}

# The fade-in on Wayland: noctivo with 1/1/1 on desktop W2. The rest begins
# with the tooltip showing "[100 %]"; a program whose tooltip does not carry
# the progress is taken 66 s after the start instead.
wl_clock_round() {
  local round=$1 pid t0 found=tooltip
  launch_wl W2 "wlclock.$round" '$00404000 1 1 1'
  pid=$LAUNCH_PID t0=$LAUNCH_T0
  wl_wait_tray W2 "$t0" "$pid" >/dev/null || echo "run.sh: no tray item on Wayland (clock round $round)" >&2
  until [[ $(wl_tooltip W2 "$pid" 2>/dev/null) == *"[100 %]"* ]]; do
    if (($(now_us) > t0 + 66000000)); then
      found=clock
      break
    fi
    running "$pid" || break
    sleep 0.1
  done
  record "$round" noctivo_wl_clock rest_found_by "$found"
  local a b ta
  a=$(sample "$pid")
  ta=$(now_us)
  nap 22
  b=$(sample "$pid")
  rates "$round" noctivo_wl_clock fade_in "$a" "$b" "$(awk -v d=$(($(now_us) - ta)) 'BEGIN { print d / 1e6 }')"
  stop "$pid" noctivo
  wait "$pid" 2>/dev/null
  record "$round" noctivo_wl_clock exit_code $?
}

wayland_round() {
  local round=$1 pid t0 ms before clock_pid
  wl_clock_round "$round" &
  clock_pid=$!
  track "$clock_pid" "$(cat /proc/$$/comm)"
  launch_wl W "wl.$round" '$00404000 15 3 1'
  pid=$LAUNCH_PID t0=$LAUNCH_T0
  if ms=$(wl_wait_tray W "$t0" "$pid"); then
    record "$round" noctivo_wl tray_registered_ms "$ms"
    sleep_until $((t0 + settle_s * 1000000))
    local s
    s=$(sample "$pid")
    record "$round" noctivo_wl rss_mb "$(awk -v k="$(get rss_kb "$s")" 'BEGIN { printf "%.1f", k / 1024 }')"
    record "$round" noctivo_wl pss_mb "$(awk -v k="$(get pss_kb "$s")" 'BEGIN { printf "%.1f", k / 1024 }')"
    record "$round" noctivo_wl threads "$(get threads "$s")"
    before=$(sample "$pid")
    local idle_t0
    idle_t0=$(now_us)
    nap "$idle_s"
    rates "$round" noctivo_wl idle "$before" "$(sample "$pid")" \
      "$(awk -v d=$(($(now_us) - idle_t0)) 'BEGIN { print d / 1e6 }')"
  else
    echo "run.sh: noctivo registered no tray item on Wayland (round $round)" >&2
    record "$round" noctivo_wl startup_failed 1
  fi
  stop "$pid" noctivo
  wait "$pid" 2>/dev/null
  record "$round" noctivo_wl exit_code $?
  wait "$clock_pid"
}

# --- sizes --------------------------------------------------------------------

sizes() {
  strip -o "$work/noctivo.stripped" "$noctivo_bin"
  strip -o "$work/noctivo_floor.stripped" "$floor_bin"
  record 0 noctivo stripped_kb "$(($(stat -c %s "$work/noctivo.stripped") / 1024))"
  record 0 floor stripped_kb "$(($(stat -c %s "$work/noctivo_floor.stripped") / 1024))"

  # The packages of every shared object that noctivo mapped, over a whole
  # cycle; a base desktop is taken to be what a GTK 3 program needs (the
  # installed dependency closure of libgtk-3-0).
  local lib pkg
  cat "$work"/libs.noctivo "$work"/libs.noctivo_clock 2>/dev/null | sort -u | while read -r lib; do
    pkg=$(dpkg-query -S "$lib" 2>/dev/null || dpkg-query -S "/usr$lib" 2>/dev/null || dpkg-query -S "${lib#/usr}" 2>/dev/null)
    [[ -n $pkg ]] && echo "${pkg%%:*}"
  done | sort -u >"$work/packages.noctivo"
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances libgtk-3-0 2>/dev/null | grep -v '^ ' | tr -d '<>' | sort -u >"$work/packages.base"
  comm -23 "$work/packages.noctivo" "$work/packages.base" >"$work/packages.beyond_base"
  local total=0 size list=""
  while read -r pkg; do
    size=$(dpkg-query -W -f='${Installed-Size}' "$pkg" 2>/dev/null | head -1)
    total=$((total + ${size:-0}))
    list+="${list:+,}$pkg:${size:-0}"
  done <"$work/packages.beyond_base"
  record 0 noctivo packages_beyond_base_kb "$total"
  record 0 noctivo packages_beyond_base "$list"
}

# --- the report ---------------------------------------------------------------

median() {
  awk -v p="$1" -v f="$2" "$awk_sort"'$2 == p && $3 == f && $1 != 0 { v[++n] = $4 + 0 }
    END { if (!n) { print "-"; exit } sort(v, n); m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2; print m }' "$raw"
}
values() { awk -v p="$1" -v f="$2" '$2 == p && $3 == f { printf "%s%s", sep, $4; sep = " " }' "$raw"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

row() { printf '%-46s %10s %10s %7s  %s\n' "$@"; }

report() {
  local n=$1
  printf '\nNoctivo benchmarks: median of %d round(s); raw numbers in %s\n' "$n" "$raw"
  printf 'Machine: %s CPUs, %s; load average at the end: %s\n\n' "$(nproc)" \
    "$(awk '/MemTotal/ { printf "%.0f GB RAM", $2 / 1048576 }' /proc/meminfo)" "$(cut -d' ' -f1-3 /proc/loadavg)"
  row "figure" "noctivo" "floor" "ratio" "target"
  row "------" "-------" "-----" "-----" "------"
  local s_n s_f r_n r_f p_n p_f
  s_n=$(median noctivo startup_ms) s_f=$(median floor startup_ms)
  row "start-up: exec to window mapped + tray (ms)" "$s_n" "$s_f" "$(ratio "$s_n" "$s_f")" "ratio <= 1.3 (floor in issue: 80 ms)"
  r_n=$(median noctivo rss_mb) r_f=$(median floor rss_mb)
  row "RSS after 10 s (MB)" "$r_n" "$r_f" "$(ratio "$r_n" "$r_f")" "ratio <= 1.2 (floor in issue: 28 MB)"
  p_n=$(median noctivo pss_mb) p_f=$(median floor pss_mb)
  row "PSS after 10 s (MB)" "$p_n" "$p_f" "$(ratio "$p_n" "$p_f")" "printed beside RSS (floor in issue: 21 MB)"
  row "  other Qt processes on the machine then" "$(median noctivo qt_sharers)" "$(median floor qt_sharers)" "" "each takes a share of Qt's pages off PSS"
  row "shared libraries mapped" "$(median noctivo libs)" "$(median floor libs)" "" ""
  row "RSS after one whole cycle (MB; libraries)" "$(median noctivo_clock rss_after_cycle_mb)" "" "" \
    "$(median noctivo_clock libs_after_cycle) libraries (1/1/1 run, after the beeps)"
  row "threads" "$(median noctivo threads)" "$(median floor threads)" "" ""
  row "CPU used in the first 10 s (ms)" "$(median noctivo cpu_to_10s_ms)" "$(median floor cpu_to_10s_ms)" "" ""
  row "idle at work: CPU (ms/min, ${idle_s} s)" "$(median noctivo idle_cpu_ms_per_min)" \
    "$(median floor idle_cpu_ms_per_min)" "" "< 25 ms/min (floor in issue: 85)"
  row "idle at work: wake-ups (/s)" "$(median noctivo idle_wakeups_per_s)" \
    "$(median floor idle_wakeups_per_s)" "" "<= 1.1/s (floor in issue: 3.3)"
  row "  noctivo's wake-ups by thread (round 1)" "" "" "" "in ${idle_s} s: ""$(awk '$1 == 1 && $2 == "noctivo" && $3 == "idle_thread_wakeups" { print $4 }' "$raw")"
  row "  floor, label hidden: CPU (ms/min)" "" "$(median floor_hidden idle_cpu_ms_per_min)" "" "issue: 20-25"
  row "  floor, label hidden: wake-ups (/s)" "" "$(median floor_hidden idle_wakeups_per_s)" "" "issue: 1.0"
  row "  floor, tray icon only: CPU (ms/min)" "" "$(median floor_tray idle_cpu_ms_per_min)" "" "issue: 1"
  row "  floor, tray icon only: wake-ups (/s)" "" "$(median floor_tray idle_wakeups_per_s)" "" "issue: 0.01"
  row "fade-in: CPU (ms/min, 22 s)" "$(median noctivo_clock fade_in_cpu_ms_per_min)" "" "" ""
  row "fade-in: wake-ups (/s)" "$(median noctivo_clock fade_in_wakeups_per_s)" "" "" ""
  if ((wayland)); then
    row "Wayland (sway): exec to tray item (ms)" "$(median noctivo_wl tray_registered_ms)" "" "" ""
    row "Wayland: RSS after 10 s (MB)" "$(median noctivo_wl rss_mb)" "" "" "PSS $(median noctivo_wl pss_mb) MB"
    row "Wayland: idle at work: CPU (ms/min, ${idle_s} s)" "$(median noctivo_wl idle_cpu_ms_per_min)" "" "" "<= 25 ms/min"
    row "Wayland: idle at work: wake-ups (/s)" "$(median noctivo_wl idle_wakeups_per_s)" "" "" "<= 1.2/s, no more than on X11"
    row "  noctivo's wake-ups by thread (round 1)" "" "" "" "in ${idle_s} s: ""$(awk '$1 == 1 && $2 == "noctivo_wl" && $3 == "idle_thread_wakeups" { print $4 }' "$raw")"
    row "Wayland: fade-in: CPU (ms/min, 22 s)" "$(median noctivo_wl_clock fade_in_cpu_ms_per_min)" "" "" \
      "rest found by: $(values noctivo_wl_clock rest_found_by)"
    row "Wayland: fade-in: wake-ups (/s)" "$(median noctivo_wl_clock fade_in_wakeups_per_s)" "" "" ""
  fi
  local wp fin fo vf
  wp=$(median noctivo_clock work_period_s)
  row "clock: tick 1 to first rest tick (s)" "$wp" "60.000" \
    "$(awk -v v="$wp" 'BEGIN { if (v == "-") print "-"; else printf "%+.0fms", (v - 60) * 1000 }')" "within 60 ms of 60 s"
  vf=$(median noctivo_clock veil_full_s)
  row "clock: end of fade-in to start of fade-out" "$vf" "60.500" \
    "$(awk -v v="$vf" 'BEGIN { if (v == "-") print "-"; else printf "%+.0fms", (v - 60.5) * 1000 }')" "60 rest ticks + 0.4 s + first step"
  fin=$(median noctivo_clock fade_in_s)
  row "clock: fade-in (s)" "$fin" "22.600" \
    "$(awk -v v="$fin" 'BEGIN { if (v == "-") print "-"; else printf "%+.2f%%", (v / 22.6 - 1) * 100 }')" "within 1 %"
  fo=$(median noctivo_clock fade_out_s)
  row "clock: fade-out (s)" "$fo" "4.500" \
    "$(awk -v v="$fo" 'BEGIN { if (v == "-") print "-"; else printf "%+.2f%%", (v / 4.5 - 1) * 100 }')" "within 1 %"
  row "clock: ticks' distance from the 1 s grid (ms)" \
    "$(median noctivo_clock tick_jitter_max_ms)" "" "" "max; mean $(median noctivo_clock tick_jitter_mean_ms)"
  row "clock: fade steps in / out" \
    "$(median noctivo_clock fade_in_steps)/$(median noctivo_clock fade_out_steps)" "113/45" "" ""
  row "stripped executable (KB)" "$(values noctivo stripped_kb)" "$(values floor stripped_kb)" "" ""
  row "packages beyond a GTK desktop (KB installed)" "$(values noctivo packages_beyond_base_kb)" "" "" \
    "$(values noctivo packages_beyond_base | tr ',' ' ')"
  cat <<EOF

Method
- Desktops: Xvfb ${screen_w}x800, openbox, xcompmgr, tint2 (tests/e2e/desktop.sh); the
  programs run from copies in private folders with a clean environment and a
  home shared by all runs (caches warm; one unmeasured start of each first).
- start-up: from just before the fork to the later of the main window's frame
  being mapped and the tray icon being reparented into tint2 (from the root
  window's substructure events; the icon is checked to be viewable).
  Each start waits up to 5 s for a mostly idle machine first.
- memory: /proc/PID/smaps_rollup 10 s after the start, summed over the process
  tree; libraries: distinct shared objects in /proc/PID/maps.
- idle: all four programs left alone for ${idle_s} s after the last one's 10 s;
  CPU: time on the CPU of all threads (schedstat; utime+stime in 1/100 s is in
  the raw file too); wake-ups: voluntary context switches of all threads.
  noctivo with 15/3/1 minutes, so it is at work throughout.
- fade-in: noctivo with 1/1/1 on a second desktop, 22 s from the overlay
  becoming always-on-top (the first rest tick).
- clock: the same run; ticks are the changes of the application window's
  title (xprop -spy), the fades the overlay's _NET_WM_STATE and the veil's
  alpha read from the screen about 100 times a second (a pixel over the grey
  root, bench/veil_probe). Fade-in: first rest tick to
  alpha 224/255 or more; fade-out: the tick that shows 0 % to alpha 0. End of fade-in to start of fade-out is
  60.5 s by the cycle's timeline (0.4 s to the next tick, 60 counted ticks,
  one 100 ms fade-out step).
- Wayland: sway 1.7 headless (pixman), one 1280x800 output, XWayland, swaybar
  as the tray host (tests/e2e/desktop-sway.sh); noctivo chooses its platform
  itself (XDG_SESSION_TYPE=wayland). Memory and idle as above for noctivo
  alone on its desktop; the fade-in on a second sway, 22 s from the tooltip
  showing "[100 %]" (or from 66 s after the start where it does not).
- size: strip(1) of the build; packages: those owning the shared objects
  noctivo mapped during a whole cycle, less the installed dependency closure
  of libgtk-3-0, by dpkg-query's Installed-Size.
EOF
}

# --- the run ------------------------------------------------------------------

started_at=$(now_us)
echo "run.sh: $rounds round(s), idle window ${idle_s} s; working in $work" >&2
start_desktop A
start_desktop B
if ((wayland)); then
  start_sway_desktop W
  start_sway_desktop W2
fi
watch A "$work/rootA.log" xev -root -event substructure
sleep 0.5

declare -A T0 PIDS
programs=(noctivo floor floor_hidden floor_tray)

# start_one ROUND NAME: one of the programs on desktop A.
start_one() {
  # shellcheck disable=SC2016 # the colour's text form begins with a dollar
  case $2 in
  noctivo) start_measured "$1" noctivo "$noctivo_bin" '$00404000 15 3 1' 1 ;;
  floor) start_measured "$1" floor "$floor_bin" "" 1 ;;
  floor_hidden) start_measured "$1" floor_hidden "$floor_bin" "" 1 --label-hidden ;;
  floor_tray) start_measured "$1" floor_tray "$floor_bin" "" 0 --tray-only ;;
  esac
}

# stop_one ROUND NAME
stop_one() {
  local pid=${PIDS[$2]:-} comm=noctivo_floor
  [[ -n $pid ]] || return 0
  [[ $2 == noctivo ]] && comm=noctivo
  stop "$pid" "$comm"
  wait "$pid" 2>/dev/null
  record "$1" "${phase}$2" exit_code $?
  unset "PIDS[$2]"
}

# Warm-up: fills the page cache and the font cache in the shared home.
echo "run.sh: warm-up" >&2
phase=warmup_
for name in noctivo floor; do
  start_one 0 "$name" || die "the warm-up failed; see $work/run/*/out.log"
  stop_one 0 "$name"
done

for ((round = 1; round <= rounds; round++)); do
  echo "run.sh: round $round of $rounds" >&2
  T0=() PIDS=()
  # Start-up and memory: each program alone among ours, since every other
  # process that maps the same libraries takes a share of their pages off PSS.
  phase=""
  for name in noctivo floor; do
    start_one "$round" "$name" && memory_sample "$round" "$name"
    stop_one "$round" "$name"
  done

  # Idle, all four together, beside the clock round on desktop B.
  phase=together_
  clock_round "$round" &
  clock_pid=$!
  track "$clock_pid" "$(cat /proc/$$/comm)"
  last=0
  for name in "${programs[@]}"; do
    start_one "$round" "$name"
    last=${T0[$name]}
    sleep 0.5
  done
  sleep_until $((last + settle_s * 1000000))
  declare -A before=()
  for name in "${programs[@]}"; do
    [[ -n ${PIDS[$name]:-} ]] && before[$name]=$(sample "${PIDS[$name]}")
  done
  idle_t0=$(now_us)
  nap "$idle_s"
  secs=$(awk -v d=$(($(now_us) - idle_t0)) 'BEGIN { print d / 1e6 }')
  for name in "${programs[@]}"; do
    [[ -n ${PIDS[$name]:-} ]] && rates "$round" "$name" idle "${before[$name]}" "$(sample "${PIDS[$name]}")" "$secs"
  done
  record "$round" all loadavg "$(cut -d' ' -f1 /proc/loadavg)"
  for name in "${programs[@]}"; do stop_one "$round" "$name"; done
  wait "$clock_pid"
  if ((wayland)); then
    echo "run.sh: round $round on Wayland" >&2
    wayland_round "$round"
  fi
done

sizes
report "$rounds" | tee "$work/table.txt"
printf '\nrun.sh: took %d s\n' $((($(now_us) - started_at) / 1000000))
