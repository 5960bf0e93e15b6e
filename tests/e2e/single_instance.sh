#!/usr/bin/env bash
# End-to-end checks of the single-instance guard with the real program:
#   - a second start ends with exit code 1 within a second, prints and writes
#     nothing, and leaves the running copy as it was;
#   - after the running copy is killed with SIGKILL, a new start runs;
#   - of twenty copies started at the same instant exactly one keeps running.
#
#   single_instance.sh PATH-TO-NOCTIVO
#
# Needs an X server in DISPLAY (tests/e2e/desktop.sh provides one). The
# program runs from a copy in a temporary directory with a runtime directory
# and home of its own, so neither the build tree nor a copy that the user
# runs is touched. Every process is stopped by the id recorded at its start.
set -uo pipefail

die() {
  echo "single_instance.sh: $*" >&2
  exit 2
}

(($# == 1)) || die "usage: single_instance.sh PATH-TO-NOCTIVO"
[[ -x $1 ]] || die "not an executable: $1"
[[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set"

tmp=$(mktemp -d) || die "mktemp failed"
declare -a started=()

cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/bin" "$tmp/runtime" "$tmp/home" "$tmp/home-second" "$tmp/out"
chmod 700 "$tmp/runtime"
cp "$1" "$tmp/bin/noctivo" || die "cannot copy $1"
bin=$tmp/bin/noctivo
export XDG_RUNTIME_DIR=$tmp/runtime HOME=$tmp/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

failures=0
ok() { echo "ok - $*"; }
not_ok() {
  echo "not ok - $*"
  failures=$((failures + 1))
}
# expect DESCRIPTION COMMAND... : one check.
expect() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else not_ok "$what"; fi
}

now_us() { echo "${EPOCHREALTIME/./}"; }

# True while PID is a living process, not a zombie.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat%% *} != Z ]]
}

# wait_until SECONDS COMMAND... : polls COMMAND until it succeeds.
wait_until() {
  local deadline=$(($(now_us) + $1 * 1000000))
  shift
  until "$@"; do
    (($(now_us) < deadline)) || return 1
    sleep 0.05
  done
}

# The registration: the socket that the guard listens on.
socket_file() {
  local f
  for f in "$XDG_RUNTIME_DIR"/Noctivo_app@*.socket; do
    [[ -S $f ]] && echo "$f" && return 0
  done
  return 1
}
# The inode alone does not tell a new socket file from the old one: the
# file system hands a freed inode number out again at once.
socket_identity() { stat -c '%i %.9Z' "$(socket_file)" 2>/dev/null; }
registered_anew() { [[ -n $(socket_identity) && $(socket_identity) != "$1" ]]; }

# Starts a copy in the background; its id is in $last.
start_copy() {
  "$bin" </dev/null >"$tmp/out/$1.out" 2>"$tmp/out/$1.err" &
  last=$!
  started+=("$last")
}

# Everything the second copy could write to, with sizes and times. It has a
# home of its own, so what the first copy may put in its home (font caches)
# does not count against it.
snapshot() {
  find "$tmp/bin" "$tmp/runtime" "$tmp/home-second" -printf '%p %y %s %T@ %C@\n' | sort
}

# --- a second start while one runs ---------------------------------------------

start_copy first
first=$last
if wait_until 15 socket_file >/dev/null && alive "$first"; then
  ok "the first copy runs and registers"
else
  not_ok "the first copy did not register"
  exit 1
fi
identity=$(socket_identity)

before=$(snapshot)
t0=$(now_us)
HOME=$tmp/home-second timeout 10 "$bin" </dev/null >"$tmp/out/second.out" 2>"$tmp/out/second.err"
code=$?
elapsed_ms=$((($(now_us) - t0) / 1000))
after=$(snapshot)

expect "a second start ends with exit code 1 (got $code)" test "$code" -eq 1
expect "it ends within a second (${elapsed_ms} ms)" test "$elapsed_ms" -lt 1000
expect "it prints nothing" test ! -s "$tmp/out/second.out" -a ! -s "$tmp/out/second.err"
cat "$tmp/out/second.out" "$tmp/out/second.err" | sed 's/^/#   /'
expect "it writes nothing" test "$before" == "$after"
diff <(echo "$before") <(echo "$after") | grep '^[<>]' | sed 's/^/#   /'
first_unchanged() { alive "$first" && [[ $(socket_identity) == "$identity" ]]; }
expect "the first copy runs on, still registered" first_unchanged

# --- a start after the running copy was killed ---------------------------------

kill -KILL "$first"
wait "$first" 2>/dev/null
start_copy after_kill
after_kill=$last
# The killed copy's socket file stays behind; the new copy replaces it.
if wait_until 15 registered_anew "$identity" && alive "$after_kill"; then
  ok "after kill -9 a new start runs and registers"
else
  not_ok "after kill -9 the new start did not run"
fi
kill -TERM "$after_kill" 2>/dev/null
wait "$after_kill" 2>/dev/null

# --- twenty copies at the same instant -----------------------------------------

# The copies wait on a shared lock that the script holds, so they are all
# released together.
gate=$tmp/gate
exec 9>"$gate"
flock 9
declare -a crowd=()
for i in $(seq 1 20); do
  (
    exec 9>&-
    flock -s "$gate" true
    exec "$bin" </dev/null >"$tmp/out/crowd$i.out" 2>"$tmp/out/crowd$i.err"
  ) &
  crowd+=($!)
  started+=($!)
done
flock -u 9
exec 9>&-

count_alive() {
  local pid n=0
  for pid in "${crowd[@]}"; do
    alive "$pid" && n=$((n + 1))
  done
  echo "$n"
}
one_left() { (($(count_alive) <= 1)); }
wait_until 30 one_left
survivors=$(count_alive)
expect "of twenty copies exactly one runs (got $survivors)" test "$survivors" -eq 1

bad_codes=0
for pid in "${crowd[@]}"; do
  alive "$pid" && continue
  wait "$pid"
  (($? == 1)) || bad_codes=$((bad_codes + 1))
done
expect "the others end with exit code 1 ($bad_codes did not)" test "$bad_codes" -eq 0

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
