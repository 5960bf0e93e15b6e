#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Saves killed at random moments, with SIGKILL, many times:
#  - in a read-only folder that holds a writable settings file, every save
#    must fail and no kill may change the file;
#  - in a writable folder the file always holds one whole content, and the
#    next save removes what killed saves left behind.
# The saver is the program's own SaveSettings in a loop (tests/settings_saver.cpp):
# driving the settings dialog hundreds of times would test the dialog, not the save.
#
#   tests/robustness/torn_save.sh PATH-TO-SETTINGS_SAVER [KILLS]   (default 300)
set -Eeuo pipefail
# shellcheck source=../e2e/assert.sh
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/assert.sh"

saver=$(realpath "$1")
kills=${2:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/noctivo-torn.XXXXXX")
pid=
finish() {
  [[ -z $pid ]] || kill -KILL "$pid" 2>/dev/null || true
  chattr -i "$work/ro" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
on_exit finish
export QT_QPA_PLATFORM=offscreen

old=$'$00FF0000\r\n20\r\n10\r\n4\r\nclBogus\r\n'
first=$'$00404000\r\n15\r\n3\r\n1\r\n'
second=$'clWhite\r\n60\r\n30\r\n5\r\n'

# Read-only folder: permission bits for an ordinary user, the immutable
# attribute for root, whom permission bits do not stop.
mkdir "$work/ro"
printf '%s' "$old" >"$work/ro/Noctivo.settings"
if [[ $(id -u) == 0 ]]; then
  chattr +i "$work/ro" || skip "no immutable attribute on this file system"
else
  chmod 555 "$work/ro"
fi

# A kill at a random moment of the saver's loop of saves: up to 20 ms after
# its own first save (or, in the read-only folder, its first try). Its
# "ready" file is emptied here before it starts: the word of the saver
# before would let the kill come before this one's first save, when in the
# writable folder there may be no file yet. A saver that ends or has not
# saved within 30 s fails the test rather than being killed unchecked.
kill_at_random() {
  local file=$1 ready=$work/ready i
  shift
  : >"$ready"
  "$saver" "$@" "$file" >"$ready" 2>/dev/null &
  pid=$!
  for ((i = 0; i < 3000; i++)); do
    [[ -s $ready ]] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      [[ -s $ready ]] && break
      fail "the saver ended before its first save of $file"
    fi
    sleep 0.01
  done
  [[ -s $ready ]] || fail "the saver did not save $file within 30 s"
  sleep "0.0$(printf '%02d' $((RANDOM % 20)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

torn=0
for ((i = 1; i <= kills; i++)); do
  kill_at_random "$work/ro/Noctivo.settings" --keep-going
  [[ $(cat "$work/ro/Noctivo.settings"; echo x) == "${old}x" ]] || torn=$((torn + 1))
done
leftover=$(find "$work/ro" -mindepth 1 ! -name Noctivo.settings | wc -l)
note "read-only folder: $kills kills, $torn changed files, $leftover other files"
soft assert_eq 0 "$torn" "files changed by kills of saves into a read-only folder"
soft assert_eq 0 "$leftover" "other files in the read-only folder"

# The user's own files beside it, named like the settings file and more.
mkdir "$work/rw"
printf 'backup\n' >"$work/rw/Noctivo.settings.backup"
printf 'orig\n' >"$work/rw/Noctivo.settings.orig-1"
bad=0
for ((i = 1; i <= kills; i++)); do
  kill_at_random "$work/rw/Noctivo.settings"
  content=$(cat "$work/rw/Noctivo.settings" 2>/dev/null; echo x)
  [[ $content == "${first}x" || $content == "${second}x" ]] || bad=$((bad + 1))
done
mine() { cat "$work/rw/Noctivo.settings.backup" "$work/rw/Noctivo.settings.orig-1" 2>/dev/null | tr '\n' ' '; }
kept=$(mine)
before=$(find "$work/rw" -name '.Noctivo.settings.noctivo-save.*' | wc -l)
"$saver" --once "$work/rw/Noctivo.settings"
after=$(find "$work/rw" -mindepth 1 ! -name Noctivo.settings ! -name Noctivo.settings.backup \
  ! -name Noctivo.settings.orig-1 | wc -l)
note "writable folder: $kills kills, $bad torn files, $before leftovers before the next save, $after after it"
soft assert_eq 0 "$bad" "torn files after kills of saves into a writable folder"
soft assert_eq 0 "$after" "what killed saves left behind, after the next save"
soft assert_eq "backup orig " "$kept" "the user's own files beside it, through the kills"
soft assert_eq "backup orig " "$(mine)" "the user's own files beside it, after the next save"
