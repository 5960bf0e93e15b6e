#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The single-instance guard on X11 against other users and other programs,
# with the real program on an X server of its own, run as a throwaway user:
#  - another user made the user's fallback folder /tmp/noctivo-UID first: with
#    the session's own runtime folder the start runs silently, without one it
#    runs with one warning line; a second start still ends silently with exit
#    code 1. Where a lock in the private folder is the guard (a desktop with
#    no X selection, here the offscreen one, as on Wayland) the start runs
#    with the runtime folder, and without one ends with one line naming the
#    folder;
#  - another X client took the selection from the running copy and let it go:
#    a second start ends silently with exit code 1;
#  - another X client holds the selection and no copy of ours runs: the start
#    ends with one line that names the holder;
#  - another user's copy runs on the same X display: a start ends with exit
#    code 1 and one line naming that user, and a command with 4 and one line
#    saying that this user runs no copy, which agree.
# Needs root (to act as two users); skipped otherwise.
#
#   tests/robustness/foreign_claim.sh PATH-TO-NOCTIVO
set -Eeuo pipefail
# shellcheck source=../e2e/processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/processes.sh"
# shellcheck source=../e2e/assert.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/assert.sh"

binary=$(realpath "$1")
[[ $(id -u) == 0 ]] || skip "needs root to act as another user"
for tool in Xvfb xdpyinfo xdotool cc setpriv; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
user=54321 # no account: nothing else of this machine runs as it
other=54322 # and a second user on the same X display
folder=/tmp/noctivo-$user
# Their folders under /tmp are what a run killed midway left: the users
# have no account, so nothing else makes them.
for uid in "$user" "$other"; do
  ! pgrep -u "$uid" >/dev/null || skip "a process runs as user $uid"
  [[ ! -e /run/user/$uid ]] || skip "/run/user/$uid exists already"
  rm -rf "/tmp/noctivo-$uid"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-claim.XXXXXX")
pids=()
finish() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  stop_part "$work/pids" xvfb
  rm -rf "$work" "$folder" "/tmp/noctivo-$other"
}
on_exit finish
chmod 755 "$work"

# A stranger to our program: takes the selection, then holds it for a while
# or lets it go at once.
cat >"$work/taker.c" <<'C'
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>
int main(int argc, char **argv)
{
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 2;
    xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, 0, w, s->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, NULL);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 12, "taker\0Taker");
    xcb_intern_atom_reply_t *a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NOCTIVO_APP"), NULL);
    xcb_set_selection_owner(c, w, a->atom, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t *o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), NULL);
    if (!o || o->owner != w) return 3;
    if (strcmp(argv[1], "release") == 0)
        xcb_set_selection_owner(c, XCB_NONE, a->atom, XCB_CURRENT_TIME);
    else
        sleep(atoi(argv[1]));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    return 0;
}
C
cc -o "$work/taker" "$work/taker.c" -lxcb

display=$(start_xvfb "$work/pids" /dev/null 160 -screen 0 1024x768x24 -nolisten tcp -ac)
export DISPLAY=:$display
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

mkdir -p "$work/app" "$work/home" "$work/run"
chmod 700 "$work/run"
cp "$binary" "$work/app/noctivo"
printf '$00404000\r\n15\r\n3\r\n1\r\n' >"$work/app/Noctivo.settings"
chown -R "$user:$user" "$work/app" "$work/home" "$work/run"
# A runtime folder of the session's, elsewhere than /run/user.
export XDG_RUNTIME_DIR=$work/run

one_line_naming() { [[ $(wc -l <"$1") == 1 ]] && grep -q "$2" "$1"; }
# (Qt says besides when XDG_RUNTIME_DIR is not set.)
naming() { [[ $(grep -c "$2" "$1") == 1 ]]; }
start_copy() { # output file [env argument...]; sets $copy once the copy holds the name
  start_copy_as "$user" "$work/home" "$@"
}
start_copy_as() { # user home output file [env argument...]: the same, as another user
  local as=$1 home=$2 out=$3
  shift 3
  setpriv --reuid="$as" --regid="$as" --clear-groups env "$@" HOME="$home" "$work/app/noctivo" >"$out" 2>&1 &
  copy=$!
  pids+=("$copy")
  # The selection's owner is a window of class "noctivo" once it is ours.
  for _ in $(seq 300); do
    xdotool search --classname '^noctivo$' >/dev/null 2>&1 && break
    sleep 0.05
  done
  sleep 0.5
}
second_start() { # output file [env argument...]; prints the exit code
  local code=0 out=$1
  shift
  timeout 10 setpriv --reuid="$user" --regid="$user" --clear-groups env "$@" HOME="$work/home" \
    "$work/app/noctivo" >"$out" 2>&1 || code=$?
  echo "$code"
}

# 1. Another user's folder in the way.
mkdir -m 755 "$folder"
start_copy "$work/first.out"
soft assert_true "with its runtime folder, a start beside another user's $folder runs" kill -0 "$copy"
soft assert_false "with its runtime folder, a start beside another user's $folder says nothing" \
  test -s "$work/first.out"
cat "$work/first.out"
code=$(second_start "$work/second.out")
soft assert_eq 1 "$code" "beside another user's folder, a second start's exit code"
soft assert_false "beside another user's folder, a second start says nothing" test -s "$work/second.out"
code=$(second_start "$work/second.out" -u XDG_RUNTIME_DIR)
soft assert_eq 1 "$code" "beside another user's folder, a second start's exit code without a runtime folder"
kill -TERM "$copy"; wait "$copy" || true
start_copy "$work/first.out" -u XDG_RUNTIME_DIR
soft assert_true "without a runtime folder, a start beside another user's $folder runs" kill -0 "$copy"
soft assert_true "without a runtime folder, it says so in one line naming the folder" \
  naming "$work/first.out" "$folder"
cat "$work/first.out"
kill -TERM "$copy"; wait "$copy" || true
# Where the lock is the guard.
setpriv --reuid="$user" --regid="$user" --clear-groups env QT_QPA_PLATFORM=offscreen HOME="$work/home" \
  "$work/app/noctivo" >"$work/first.out" 2>&1 &
copy=$!
pids+=("$copy")
sleep 2
soft assert_true "with no X selection and its runtime folder, a start beside another user's folder runs" \
  kill -0 "$copy"
code=$(second_start "$work/second.out" QT_QPA_PLATFORM=offscreen)
soft assert_eq 1 "$code" "with no X selection, a second start's exit code"
soft assert_false "with no X selection, a second start says nothing" test -s "$work/second.out"
kill -TERM "$copy"; wait "$copy" || true
code=$(second_start "$work/second.out" -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen)
cat "$work/second.out"
soft assert_eq 2 "$code" "with no X selection and no runtime folder, the start's exit code"
soft assert_true "with no X selection and no runtime folder, one line names the folder" \
  naming "$work/second.out" "$folder"
rmdir "$folder"

# 2. A stranger took the selection from the running copy and let it go.
start_copy "$work/first.out"
soft assert_true "the copy runs with its own folder" kill -0 "$copy"
soft assert_false "the copy with its own folder says nothing" test -s "$work/first.out"
"$work/taker" release
code=$(second_start "$work/second.out")
cat "$work/second.out"
soft assert_eq 1 "$code" "after a stranger took and released the name, a second start's exit code"
soft assert_false "after a stranger took and released the name, a second start says nothing" test -s "$work/second.out"
kill -TERM "$copy"; wait "$copy" || true

# 3. A stranger holds the selection and no copy of ours runs.
"$work/taker" 5 &
taker=$!
pids+=("$taker")
sleep 0.5
code=$(second_start "$work/second.out")
cat "$work/second.out"
soft assert_true "with a stranger holding the name, the start fails with a status of its own (got $code)" \
  test "$code" != 0 -a "$code" != 1
soft assert_true "with a stranger holding the name, one line names it" one_line_naming "$work/second.out" taker
kill "$taker" 2>/dev/null || true

# 4. Another user's copy runs on this X display.
mkdir -p "$work/run-other" "$work/home-other"
chmod 700 "$work/run-other"
chown "$other:$other" "$work/run-other" "$work/home-other"
start_copy_as "$other" "$work/home-other" "$work/other.out" XDG_RUNTIME_DIR="$work/run-other"
code=$(second_start "$work/second.out")
cat "$work/second.out"
soft assert_eq 1 "$code" "beside another user's copy, a start's exit code"
soft assert_eq "noctivo: the user uid $other runs Noctivo on this X display, where one copy runs; yours cannot start here" \
  "$(cat "$work/second.out")" "what a start says beside another user's copy"
code=0
timeout 10 setpriv --reuid="$user" --regid="$user" --clear-groups env HOME="$work/home" "$work/app/noctivo" --status \
  >"$work/status.out" 2>&1 || code=$?
soft assert_eq 4 "$code" "beside another user's copy, the exit code of --status"
soft assert_eq "noctivo: you run no copy of Noctivo on this desktop" "$(cat "$work/status.out")" \
  "what --status says beside another user's copy"
kill -TERM "$copy"; wait "$copy" || true
