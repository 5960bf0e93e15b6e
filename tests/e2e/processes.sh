# Process bookkeeping shared by the test desktops (desktop.sh, desktop-sway.sh).
# The sourcing script defines `dir` (the desktop's folder), `program` (part
# name -> program name), `timeout_s` and `die`; DIR/pids holds one
# "part pid" line per running process.
# shellcheck shell=bash disable=SC2154

pid_of() { awk -v p="$1" '$1 == p { print $2 }' "$dir/pids" 2>/dev/null || true; }

record() {
  forget "$1"
  echo "$1 $2" >>"$dir/pids"
}

forget() {
  [[ -f $dir/pids ]] || return 0
  awk -v p="$1" '$1 != p' "$dir/pids" >"$dir/pids.new"
  mv "$dir/pids.new" "$dir/pids"
}

# True while PID is a living (not zombie) process running PART's program; the
# name check keeps a recycled process id from being taken for ours (the
# kernel keeps 15 characters of a name).
alive() {
  local pid=$1 part=$2 comm stat
  [[ -n $pid ]] || return 1
  comm=$(cat "/proc/$pid/comm" 2>/dev/null) || return 1
  [[ $comm == "${program[$part]:0:15}" ]] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

now_us() { echo "${EPOCHREALTIME/./}"; }

# wait_for PART COMMAND... : polls COMMAND until it succeeds. Fails at once
# when PART's process has died, and after the timeout otherwise.
wait_for() {
  local part=$1
  shift
  local pid deadline
  pid=$(pid_of "$part")
  deadline=$(($(now_us) + timeout_s * 1000000))
  until "$@" >/dev/null 2>&1; do
    if ! alive "$pid" "$part"; then
      echo "${0##*/}: ${program[$part]} exited; see $dir/$part.log:" >&2
      tail -n 5 "$dir/$part.log" >&2 2>/dev/null || true
      return 1
    fi
    if (($(now_us) > deadline)); then
      echo "${0##*/}: ${program[$part]} not ready after ${timeout_s}s (waited for: $*)" >&2
      return 1
    fi
    sleep 0.05
  done
}

# wait_gone COMMAND... : polls until COMMAND fails.
wait_gone() {
  local deadline
  deadline=$(($(now_us) + timeout_s * 1000000))
  while "$@" >/dev/null 2>&1; do
    (($(now_us) < deadline)) || return 1
    sleep 0.05
  done
}

stop_part() {
  local part=$1 pid
  pid=$(pid_of "$part")
  if alive "$pid" "$part"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_gone alive "$pid" "$part"; then
      echo "${0##*/}: ${program[$part]} ($pid) ignored TERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      wait_gone alive "$pid" "$part" || die "${program[$part]} ($pid) survived KILL"
    fi
  fi
  forget "$part"
}

# start_bus SOCKET [RUNNER...] : a private session bus on SOCKET, started
# through RUNNER (as_user, say) when given; root may connect too, as the tests
# read the tray from there. Exports DBUS_SESSION_BUS_ADDRESS.
start_bus() {
  local socket=$1 out
  shift
  cat >"$dir/dbus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # --fork returns once the bus listens; the daemon closes our pipe.
  out=$("$@" dbus-daemon --config-file="$dir/dbus.conf" --fork --nopidfile \
    --print-address=1 --print-pid=1 </dev/null 2>>"$dir/dbus.log") ||
    die "dbus-daemon failed; see $dir/dbus.log"
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
  record dbus "$(sed -n 2p <<<"$out")"
  export DBUS_SESSION_BUS_ADDRESS
}
