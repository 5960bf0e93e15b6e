# SPDX-License-Identifier: MIT
# The one home of process handling for the end-to-end tests, the test
# desktops' drivers, the robustness run and the benchmarks: starting,
# watching and ending processes by the id recorded at their start, waiting
# with a deadline, the clock, running as another user, and the private
# session services (D-Bus, PulseAudio) a test desktop offers. Every function
# takes what it works on as arguments; none reads its caller's variables.
#
#   now_us                               microseconds since the epoch
#   wait_for SECONDS COMMAND...          polls COMMAND (quietly) until it succeeds;
#                                        false once SECONDS have passed
#   not COMMAND...                       true when COMMAND fails (for wait_for)
#   alive PID [NAME]                     PID is a living process (not a zombie),
#                                        running NAME when given
#   stop_pid PID [NAME]                  TERM, KILL after 5 s; waits for it
#   members group|session ID [NAME]      the living processes in that process
#                                        group or session (running NAME), one a line
#   accounts COMMAND...                  COMMAND (useradd, userdel...) while no other
#                                        test changes the accounts
#   ensure_user NAME OPTION...           the account NAME, made with useradd OPTION...
#                                        when missing
#   run_as USER COMMAND...               exec COMMAND as USER (as is when USER is
#                                        empty): `(run_as U cmd)` in the foreground,
#                                        `run_as U cmd &` makes $! cmd's id
#   launch PIDS PART LOG USER COMMAND... COMMAND in the background in a session of
#                                        its own, as USER, output to LOG; its
#                                        id recorded in the file PIDS as PART
#   pid_of PIDS PART / record PIDS PART PID NAME / forget PIDS PART
#   part_alive PIDS PART                 the recorded process still runs its program
#   stop_part PIDS PART                  stop_pid on the recorded process; forget it
#   start_bus PIDS DIR USER              a private session bus on DIR/bus (DIR is
#                                        USER's), recorded as "dbus"; prints its address
#   start_sound_server PIDS DIR USER     PulseAudio with one null sink "e2e" at
#                                        44.1 kHz, the default, on its default
#                                        socket in XDG_RUNTIME_DIR (its files in
#                                        DIR), recorded as "pulse"; prints its
#                                        address, for the tests' own tools
#   start_xvfb PIDS LOG FIRST OPTION...  Xvfb on the first free display number from
#                                        FIRST on, recorded as "xvfb", once it
#                                        answers; prints the number
#
# A PIDS file holds one "PART PID NAME" line per running process; NAME is the
# program's name as the kernel keeps it (15 characters), which keeps a
# recycled process id from being taken for ours.
# shellcheck shell=bash

now_us() { echo "${EPOCHREALTIME/./}"; }

wait_for() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@" >/dev/null 2>&1; do
    (($(now_us) < deadline)) || return 1
    sleep 0.05
  done
}

not() { ! "$@"; }

alive() {
  local stat comm
  [[ -n $1 ]] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  if [[ -n ${2:-} ]]; then
    comm=$(cat "/proc/$1/comm" 2>/dev/null) || return 1
    [[ $comm == "${2:0:15}" ]] || return 1
  fi
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

stop_pid() {
  alive "$@" || { wait "$1" 2>/dev/null || true; return 0; }
  kill -TERM "$1" 2>/dev/null || true
  if ! wait_for 5 not alive "$@"; then
    echo "${0##*/}: process $1 ignored TERM; killing it" >&2
    kill -KILL "$1" 2>/dev/null || true
    wait_for 5 not alive "$@" || echo "${0##*/}: process $1 survived KILL" >&2
  fi
  wait "$1" 2>/dev/null || true
}

members() {
  local field=2 stat line fields
  [[ $1 == group ]] || field=3
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }" # state, parent, group, session, ...
    [[ ${fields[field]} == "$2" && ${fields[0]} != Z ]] || continue
    [[ -z ${3:-} || $(cat "/proc/${line%% *}/comm" 2>/dev/null) == "${3:0:15}" ]] && echo "${line%% *}"
  done
  return 0
}

# Tests side by side would meet on useradd's own lock of /etc/passwd, where
# the later one fails at once, or make the same account twice; a lock on the
# file itself (which useradd does not take) keeps them apart and makes no file.
accounts() { flock /etc/passwd "$@"; }

ensure_user() {
  local name=$1
  shift
  # shellcheck disable=SC2016
  accounts sh -c 'id "$1" >/dev/null 2>&1 || { shift; useradd "$@"; }' ensure_user "$name" "$@" "$name"
}

run_as() {
  local user=$1
  shift
  if [[ -n $user ]]; then
    exec setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"
  fi
  exec "$@"
}

pid_of() { awk -v p="$2" '$1 == p { print $2 }' "$1" 2>/dev/null || true; }

record() {
  forget "$1" "$2"
  echo "$2 $3 ${4##*/}" >>"$1"
}

forget() {
  [[ -f $1 ]] || return 0
  awk -v p="$2" '$1 != p' "$1" >"$1.new"
  mv "$1.new" "$1"
}

part_alive() {
  local pid name
  read -r _ pid name < <(awk -v p="$2" '$1 == p' "$1" 2>/dev/null) || return 1
  alive "$pid" "$name"
}

stop_part() {
  local pid name
  if read -r _ pid name < <(awk -v p="$2" '$1 == p' "$1" 2>/dev/null); then
    stop_pid "$pid" "$name"
  fi
  forget "$1" "$2"
}

# setsid does not fork here, as a background job of a script is no group
# leader, and run_as execs, so $! is the program itself. Its own session keeps
# whatever is aimed at the caller's process group (a test runner ending a
# test, a Ctrl+C) away from it.
launch() {
  local pids=$1 part=$2 log=$3 user=$4
  shift 4
  (run_as "$user" setsid "$@") </dev/null >>"$log" 2>&1 &
  record "$pids" "$part" $! "$1"
}

start_bus() {
  local pids=$1 dir=$2 user=$3 out
  cat >"$dir/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # --fork returns once the bus listens; the daemon closes our pipe. The bus
  # has no service folders, so nothing is started behind the tests' back.
  out=$( (run_as "$user" dbus-daemon --config-file="$dir/dbus.conf" --fork --nopidfile \
    --print-address=1 --print-pid=1) </dev/null 2>>"$dir/dbus.log") || return 1
  record "$pids" dbus "$(sed -n 2p <<<"$out")" dbus-daemon
  sed -n 1p <<<"$out"
}

# The server listens on a socket of its own that anyone may use (the tests
# record from it as root); it never exits while idle, and its null sink is
# the default, so every sound a client plays reaches e2e.monitor.
start_sound_server() {
  local pids=$1 user=$3 p=$2/sound-server
  [[ -n ${XDG_RUNTIME_DIR:-} ]] || { echo "${0##*/}: start_sound_server: no XDG_RUNTIME_DIR" >&2 && return 1; }
  mkdir -p "$p/home"
  [[ -z $user ]] || chown -R "$user:" "$p"
  # As a desktop runs it: the usual rate, found by its clients on the
  # default socket in the runtime folder, with nothing set for them.
  HOME=$p/home launch "$pids" pulse "$p/pulse.log" "$user" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no --system=no \
    --log-target=stderr -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=e2e rate=44100" || return 1
  wait_for 10 env PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native" pactl info || return 1
  echo "unix:$XDG_RUNTIME_DIR/pulse/native"
}

# -noreset: by default an X server resets when its last client leaves, and a
# client that connects meanwhile finds no display; it also keeps the root's
# properties while no client is connected.
start_xvfb() {
  local pids=$1 log=$2 first=$3 n pid
  shift 3
  for ((n = first; n < first + 100; n++)); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    launch "$pids" xvfb "$log" "" Xvfb ":$n" -noreset "$@"
    pid=$(pid_of "$pids" xvfb)
    if wait_for 10 xvfb_settled "$n" "$pid" && alive "$pid"; then
      echo "$n"
      return 0
    fi
    # A server that runs but does not answer is a real failure; one that
    # ended lost the number (or its TCP port) to another that started between
    # the check and our start: the next number, then.
    alive "$pid" && { stop_part "$pids" xvfb; return 1; }
    forget "$pids" xvfb
  done
  echo "${0##*/}: no free display number between :$first and :$((first + 99))" >&2
  return 1
}

# xvfb_settled N PID : the server PID has ended, or it holds display N (its
# lock file names it: another server started on the same number at the same
# moment answers there too) and answers.
xvfb_settled() {
  alive "$2" || return 0
  [[ $(tr -d ' ' </tmp/.X"$1"-lock 2>/dev/null) == "$2" ]] && xdpyinfo -display ":$1" >/dev/null 2>&1
}
