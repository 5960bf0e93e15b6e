#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The single-instance guard with the real program:
#   - a second start ends with exit code 1 within a second, prints and writes
#     nothing, and leaves the running copy as it was, whatever its
#     environment says (runtime folder unset, loose or another, env -i, other
#     spellings of the display);
#   - every spelling of a display that listens on TCP (localhost:N,
#     127.0.0.1:N, HOSTNAME:N) finds the copy that runs on :N (on an X server
#     of its own; skipped where none listens on TCP);
#   - after the running copy is killed with SIGKILL, a new start runs, even
#     with a runtime folder path of 96 characters, ends on TERM with 0 and
#     leaves nothing behind;
#   - a private folder that is a symbolic link, another user's or open to
#     others costs only the channel to later starts: the program runs and
#     says so in one line naming the folder, the reason and what to do, and
#     with the session's own runtime folder it costs nothing (in a mount
#     namespace of its own; skipped where none can be made);
#   - of twenty copies started at the same instant exactly one keeps running.
#
# The copies run on the desktop's X server (DISPLAY of the form :N), from
# this scenario's copy of the program, with runtime folders and homes in its
# scratch folder, so the build tree is not touched; their socket lies in the
# user's private folder under a name that holds the display, so a copy that
# the user runs is not touched either. Each check is reported on its own,
# the others checked still.
. "$(dirname "$0")/lib.sh"
only_on x11 "the guard does not depend on the desktop; it runs its copies in a runtime folder of its own"
[[ ${DISPLAY:-} =~ ^:[0-9]+$ ]] || fail "DISPLAY is not of the form :N"

tmp=$E2E_TMP
started=()
socket=
cleanup() {
  local pid
  stop_part "$tmp/pids" xvfb
  for pid in "${started[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  # What the copies killed here left in the shared folder.
  [[ -z $socket ]] || rm -f "$socket"
}
on_exit cleanup

mkdir -p "$tmp/bin" "$tmp/runtime" "$tmp/runtime2" "$tmp/loose" "$tmp/home" "$tmp/home-second" "$tmp/out"
chmod 700 "$tmp/runtime" "$tmp/runtime2"
chmod 755 "$tmp/loose"
long=$tmp/long
while ((${#long} < 96)); do long+=l; done
mkdir -m 700 "$long"
cp "$NOCTIVO" "$tmp/bin/noctivo"
bin=$tmp/bin/noctivo
export XDG_RUNTIME_DIR=$tmp/runtime HOME=$tmp/home
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME

# The user's private folder, which the program chooses from the user id.
uid=$(id -u)
folder=/tmp/noctivo-$uid
if [[ -d /run/user/$uid && ! -L /run/user/$uid && $(stat -c '%u %a' "/run/user/$uid") == "$uid 700" ]]; then
  folder=/run/user/$uid
fi
# socket_of DISPLAY: where the copy on that display listens.
socket_of() {
  local host=${1%:*} number=${1##*:}
  [[ $host == unix ]] && host=
  echo "$folder/Noctivo_app@${host}%3A${number%%.*}.socket"
}
socket=$(socket_of "$DISPLAY")

# The copy that runs listens on its socket.
socket_file() { [[ -S $socket ]] && echo "$socket"; }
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
  find "$tmp/bin" "$tmp/runtime" "$tmp/home-second" "$socket" -printf '%p %y %s %T@ %C@\n' | sort
}

# second_start NAME [ENV-ARGUMENT...] : a second start with the environment
# changed as `env` would change it; its exit code is in $code, its run time
# in $elapsed_ms, and what it printed in $tmp/out/NAME.{out,err}.
second_start() {
  local name=$1 t0
  shift
  t0=$(now_us)
  code=0
  HOME=$tmp/home-second timeout 10 env "$@" "$bin" </dev/null >"$tmp/out/$name.out" 2>"$tmp/out/$name.err" || code=$?
  elapsed_ms=$((($(now_us) - t0) / 1000))
}

silent() { [[ ! -s $tmp/out/$1.out && ! -s $tmp/out/$1.err ]]; }
show_output() { cat "$tmp/out/$1.out" "$tmp/out/$1.err" | sed "s/^/$E2E_NAME: $1 printed: /"; }

# --- a second start while one runs ---------------------------------------------

# The display is new, so a socket file of its name can only be one that a
# copy killed on an earlier display of that number left behind.
rm -f "$socket"

start_copy first
first=$last
assert_eventually 15 "the first copy registers" socket_file
assert_true "the first copy runs" alive "$first"
identity=$(socket_identity)
# The first copy connects to the sound server as it starts, and the sound
# library makes its folder in the runtime folder then: before the snapshot,
# so that what changes after it is the second start's.
wait_for 5 test -d "$tmp/runtime/pulse" || true

before=$(snapshot)
second_start second
after=$(snapshot)

soft assert_eq 1 "$code" "a second start's exit code"
soft assert_true "a second start ends within a second (${elapsed_ms} ms)" test "$elapsed_ms" -lt 1000
soft assert_true "a second start prints nothing" silent second
show_output second
soft assert_eq "$before" "$after" "what a second start may write to"

# The same desktop reached with another environment: NAME|ENV-ARGUMENTS.
variants=(
  "runtime folder unset|-u XDG_RUNTIME_DIR"
  "runtime folder open to others|XDG_RUNTIME_DIR=$tmp/loose"
  "another private runtime folder|XDG_RUNTIME_DIR=$tmp/runtime2"
  "env -i with DISPLAY alone|-i DISPLAY=$DISPLAY"
  "screen number|DISPLAY=$DISPLAY.0"
  "unix host|DISPLAY=unix$DISPLAY"
)
for variant in "${variants[@]}"; do
  name=${variant%%|*}
  read -ra arguments <<<"${variant#*|}"
  second_start variant "${arguments[@]}"
  soft assert_eq 1 "$code" "$name: the exit code"
  soft assert_true "$name: nothing printed" silent variant
  show_output variant
done

first_unchanged() { alive "$first" && [[ $(socket_identity) == "$identity" ]]; }
soft assert_true "the first copy runs on, still registered" first_unchanged

# --- a start after the running copy was killed ---------------------------------

kill -KILL "$first"
wait "$first" 2>/dev/null || true
# A runtime folder path of 96 characters once left no room for the socket.
XDG_RUNTIME_DIR=$long start_copy after_kill
after_kill=$last
# The killed copy's socket file stays behind; the new copy replaces it.
runs_anew() { registered_anew "$identity" && alive "$after_kill"; }
wait_for 15 runs_anew || { show_output after_kill && fail "after kill -9 a new start runs and registers, with a runtime folder of ${#long} characters"; }
# TERM ends it as Quit does once it shows its windows.
shows() { [[ -n $(xdotool search --onlyvisible --pid "$1" 2>/dev/null) ]]; }
soft assert_eventually 15 "the new start shows its windows" shows "$after_kill"
kill -TERM "$after_kill" 2>/dev/null || true
code=0
wait "$after_kill" || code=$?
soft assert_eq 0 "$code" "the exit code on TERM"
# The sound library's folder (the program connects to the sound server at
# its start) is not the program's: a session's sound server holds it anyway.
leftovers() {
  find "$long" "$folder" -maxdepth 1 \( -name "$(basename "${socket%.socket}")*" -o -path "$long/*" \) ! -path "$long/pulse"
}
soft assert_eq "" "$(leftovers)" "what the new start leaves behind"

# --- every spelling of a display that listens on TCP ---------------------------

answers() { xdpyinfo -display "$1" >/dev/null 2>&1; }
tcp=
if n=$(start_xvfb "$tmp/pids" "$tmp/out/xvfb.log" 190 -listen tcp -screen 0 640x480x24); then
  answers "localhost:$n" && tcp=$n
fi
if [[ -z $tcp ]]; then
  note "spellings of a TCP display skipped: no X server listens on TCP here"
else
  DISPLAY=:$tcp start_copy tcp_first
  tcp_first=$last
  tcp_runs() { [[ -S $(socket_of ":$tcp") ]] && alive "$tcp_first"; }
  if wait_for 15 tcp_runs; then
    for display in "localhost:$tcp" "127.0.0.1:$tcp" "$(hostname):$tcp"; do
      if ! answers "$display"; then
        note "$display skipped: it does not reach the server here"
        continue
      fi
      second_start tcp DISPLAY="$display"
      soft assert_eq 1 "$code" "$display: the exit code"
      soft assert_true "$display: nothing printed" silent tcp
      show_output tcp
    done
  else
    soft fail "a copy runs on :$tcp"
  fi
  kill -TERM "$tcp_first" 2>/dev/null || true
  wait "$tcp_first" 2>/dev/null || true
  stop_part "$tmp/pids" xvfb
fi

# --- a private folder that cannot be trusted -----------------------------------

# In a mount namespace of its own /tmp (and /run/user) are empty, so the
# folder is made as each case needs without touching the shared one. The X
# server is still reached through its abstract socket. The program is read
# through a descriptor opened before /tmp is covered. On X11 the selection is
# the guard, so a spoilt folder must not keep the program from running: it
# still runs when timeout ends it (exit 124). The session's runtime folder,
# where it is ours alone, serves instead: it is left out (no second
# argument) but for one case.
untrusted_in_namespace() {
  unshare -m --propagation private bash -c '
    exec 3<"$1" || exit 90
    mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 91
    if [[ -d /run/user ]]; then mount -t tmpfs -o mode=755 tmpfs /run/user || exit 91; fi
    # The runtime folder that the environment names lay under the old /tmp.
    if [[ -n $3 ]]; then mkdir -p -m 700 "$XDG_RUNTIME_DIR" || exit 91; else unset XDG_RUNTIME_DIR; fi
    f=/tmp/noctivo-$(id -u)
    eval "$2" || exit 92
    cat <&3 >/tmp/noctivo && chmod 755 /tmp/noctivo || exit 93
    exec timeout -k 2 4 /tmp/noctivo' untrusted "$bin" "$1" "${2:-}"
}
if ! unshare -m --propagation private mount -t tmpfs tmpfs /tmp 2>/dev/null; then
  note "untrusted private folders skipped: no mount namespace can be made here"
else
  f=/tmp/noctivo-$uid
  remove_it="; have it removed (by its owner or root), then start again"
  # NAME|SETUP ($f is the folder)|REASON
  untrusted=(
    "a symbolic link|mkdir -m 700 /tmp/elsewhere && ln -s /tmp/elsewhere \$f|$f is a link where a folder of yours belongs$remove_it"
    "another user's|mkdir -m 700 \$f && chown 65534 \$f|the folder $f belongs to user 65534, not to you (user $uid)$remove_it"
    "open to others|mkdir -m 755 \$f|the folder $f is open to others (mode 0755); make it yours alone with \"chmod 700 $f\", then start again"
  )
  # Qt says besides that XDG_RUNTIME_DIR is not set.
  one_line() {
    [[ ! -s $tmp/out/untrusted.out && $(grep -v 'QStandardPaths:' "$tmp/out/untrusted.err") == "$line" ]]
  }
  for case_ in "${untrusted[@]}"; do
    IFS='|' read -r name setup reason <<<"$case_"
    code=0
    untrusted_in_namespace "$setup" </dev/null >"$tmp/out/untrusted.out" 2>"$tmp/out/untrusted.err" || code=$?
    line="noctivo: later starts cannot reach this copy: $reason"
    soft assert_eq 124 "$code" "a folder that is $name: the program runs until stopped (timeout's status)"
    soft assert_true "a folder that is $name: the one line \"$line\"" one_line
    show_output untrusted
  done
  IFS='|' read -r name setup reason <<<"${untrusted[1]}"
  code=0
  untrusted_in_namespace "$setup" runtime </dev/null >"$tmp/out/untrusted.out" 2>"$tmp/out/untrusted.err" || code=$?
  soft assert_eq 124 "$code" "a folder that is $name, the session's runtime folder ours: the program runs"
  soft assert_false "a folder that is $name, the session's runtime folder ours: it says something" \
    test -s "$tmp/out/untrusted.err"
  show_output untrusted
fi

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
wait_for 30 one_left || true
soft assert_eq 1 "$(count_alive)" "copies of twenty that run"

bad_codes=0
for pid in "${crowd[@]}"; do
  alive "$pid" && continue
  code=0
  wait "$pid" || code=$?
  ((code == 1)) || bad_codes=$((bad_codes + 1))
done
soft assert_eq 0 "$bad_codes" "copies of the others that did not end with exit code 1"
