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
