#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Programs of the user's own that hold connections to the running copy open,
# each sending a byte now and then and never a whole message, and connect
# again as soon as they are dropped (a script gone wrong): beside 8 and
# beside 100 of them, and beside 100 of them and a flood of connections that
# send half a header and hang up, as fast as a process makes them, every
# `noctivo --status` gets its answer; at least 25 of them, one after the
# other, over at least 2.5 s (so that the slow ones are dropped at their
# deadline and come back, more than once).
#
#   tests/robustness/slow_clients.sh PATH-TO-NOCTIVO [REQUESTS]   (default 25)
set -Eeuo pipefail
e2e=$(dirname "${BASH_SOURCE[0]}")/../e2e
# shellcheck source=../e2e/processes.sh
. "$e2e/processes.sh"
# shellcheck source=../e2e/assert.sh
. "$e2e/assert.sh"

binary=$(realpath "$1")
requests=${2:-25}
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-slow.XXXXXX")
pid= slow= flood=
finish() {
  [[ -z $flood ]] || kill -KILL "$flood" 2>/dev/null || true
  [[ -z $slow ]] || kill -KILL "$slow" 2>/dev/null || true
  [[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
on_exit finish

# The slow clients, in one small process: a shell cannot hold a hundred
# sockets and write to each now and then.
cat >"$work/slow.c" <<'C'
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
static volatile sig_atomic_t stop;
static void on_term(int s) { (void)s; stop = 1; }
static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}
int main(int argc, char **argv)
{
    const int count = atoi(argv[2]);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    /* The header of the largest message (64 KiB), then its payload. */
    const unsigned char header[8] = {0, 0, 0, 1, 0, 0, 0xff, 0xf8};
    int *fds = calloc(count, sizeof *fds);
    long *sent = calloc(count, sizeof *sent), *next = calloc(count, sizeof *next);
    long connects = 0;
    int ready = 0;
    for (int i = 0; i < count; ++i)
        fds[i] = -1;
    signal(SIGTERM, on_term);
    while (!stop) {
        for (int i = 0; i < count; ++i) {
            char byte;
            if (fds[i] >= 0) {
                const ssize_t n = recv(fds[i], &byte, 1, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
            if (fds[i] < 0) {
                fds[i] = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (connect(fds[i], (struct sockaddr *)&address, sizeof address) != 0) {
                    close(fds[i]);
                    fds[i] = -1;
                    continue;
                }
                ++connects;
                sent[i] = 0;
                next[i] = 0;
            }
            if (now_ms() >= next[i]) {
                byte = sent[i] < 8 ? (char)header[sent[i]] : 'x';
                if (send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    ++sent[i];
                next[i] = now_ms() + 100;
            }
        }
        if (!ready && connects >= count) {
            /* Each has its connection: the channel is as full as they make it. */
            puts("ready");
            fflush(stdout);
            ready = 1;
        }
        usleep(2000);
    }
    printf("%ld\n", connects);
    return 0;
}
C
cc -O2 -o "$work/slow" "$work/slow.c"
cat >"$work/flood.c" <<'C'
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
static volatile sig_atomic_t stop;
static void on_term(int s) { (void)s; stop = 1; }
int main(int argc, char **argv)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    signal(SIGTERM, on_term);
    long connects = 0;
    while (!stop) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, (struct sockaddr *)&address, sizeof address) == 0 && ++connects)
            send(fd, "\0\0\0\1", 4, MSG_NOSIGNAL);
        close(fd);
    }
    printf("%ld\n", connects);
    return 0;
}
C
cc -O2 -o "$work/flood" "$work/flood.c"

# A copy of its own with its settings beside it, a private home, the
# offscreen display, and a display name of its own, which names its socket.
mkdir -p "$work/home" "$work/app"
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$work/app/Noctivo.settings"
export HOME=$work/home QT_QPA_PLATFORM=offscreen DISPLAY=":noctivo-slow-$$"
unset WAYLAND_DISPLAY

"$work/app/noctivo" >"$work/out" 2>&1 &
pid=$!

# The socket it listens on: the listening Unix socket among its descriptors.
listening_socket() {
  local inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | tr -dc '0-9\n')
  [[ -n $inodes ]] || return 1
  awk -v inodes="$inodes" 'BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) ours[list[i]] = 1 }
    $4 == "00010000" && ($7 in ours) && NF >= 8 { print $8; exit }' /proc/net/unix
}
socket=
found_socket() { socket=$(listening_socket) && [[ -n $socket ]]; }
assert_eventually 20 "the program listens" found_socket
note "socket: $socket"
assert_eventually 10 "the first status answer" "$work/app/noctivo" --status

for phase in "8 slow connections" "100 slow connections" "100 slow connections and a flood"; do
  count=${phase%% *}
  "$work/slow" "$socket" "$count" >"$work/connects" &
  slow=$!
  assert_eventually 10 "$count slow connections made" grep -q ready "$work/connects"
  if [[ $phase == *flood ]]; then
    "$work/flood" "$socket" >"$work/flooded" &
    flood=$!
  fi
  answered=0 asked=0
  until_us=$(($(now_us) + 2500000))
  while ((asked < requests || $(now_us) < until_us)); do
    asked=$((asked + 1))
    if line=$("$work/app/noctivo" --status 2>>"$work/status-errors") && [[ $line =~ ^(work|rest)\  ]]; then
      answered=$((answered + 1))
    fi
  done
  flooded=
  if [[ -n $flood ]]; then
    kill -TERM "$flood"
    wait "$flood" || true
    flood=
    flooded=", the flood $(cat "$work/flooded") times"
  fi
  kill -TERM "$slow"
  wait "$slow" || true
  slow=
  note "$phase: $answered of $asked --status answered; the slow clients connected $(tail -n 1 "$work/connects") times$flooded"
  ((answered == asked)) || note "what the unanswered ones said: $(sort "$work/status-errors" | uniq -c | head -n 5)"
  : >"$work/status-errors"
  soft assert_eq "$asked" "$answered" "--status answers beside $phase"
done

kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$work/out")"
kill -TERM "$pid"
code=0
wait "$pid" || code=$?
pid=
assert_eq 0 "$code" "the exit code on TERM"
