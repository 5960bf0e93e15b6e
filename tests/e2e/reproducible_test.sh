#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package builds reproducibly: two `noctivo.sh package` builds of
# the same tree, in two folders of different lengths, one after the other
# (so every file made during the build, the icons included, gets another
# time), under another umask, time zone and locale, give the same .deb, byte
# for byte, and neither folder's path is in the binary. The tests are left
# out of both builds (nocheck): they change nothing in the package.
#
#   reproducible_test.sh SOURCE_DIR WORK_DIR
#
# Exit status 77: skipped (run by an ordinary user where a package that the
# build needs is missing).
set -euo pipefail

(($# == 2)) || {
  echo "usage: reproducible_test.sh SOURCE_DIR WORK_DIR" >&2
  exit 2
}
src=$(cd "$1" && pwd)
work=$(realpath -m "$2")
# noctivo.sh package installs what is missing, which takes root (or sudo's
# question) here: an ordinary user's run skips instead.
if [[ $(id -u) != 0 ]]; then
  # The lists BUILD_PACKAGES=(...) and PACKAGE_PACKAGES=(...) of noctivo.sh.
  for p in $(awk '/^(BUILD|PACKAGE)_PACKAGES=\(/ { on = 1 }
                  on { last = /\)/; gsub(/^[A-Z_]+=\(|\).*/, ""); print; if (last) on = 0 }' "$src/noctivo.sh"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || {
      echo "reproducible_test.sh: SKIPPED: $p is not installed (./noctivo.sh package installs it, as root)"
      exit 77
    }
  done
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
one=$work/a
two=$work/the-second-build-in-a-longer-folder
# The builds take what the processors have left beside the tests that watch a clock.
build() {
  local dir=$1
  shift
  (umask "$1" && TZ=$2 LC_ALL=$3 DEB_BUILD_OPTIONS=nocheck nice -n 19 "$src/noctivo.sh" package "$dir") \
    >"$work/${dir##*/}.log" 2>&1 || {
    tail -n 30 "$work/${dir##*/}.log"
    fail "noctivo.sh package $dir failed"
  }
}
mkdir -p "$work"
build "$one" 0022 UTC C.UTF-8
build "$two" 0002 Pacific/Kiritimati C
debs=("$one"/noctivo_*.deb)
((${#debs[@]} == 1)) || fail "not one package in $one: ${debs[*]}"
deb=${debs[0]##*/}
[[ -f $two/$deb ]] || fail "the second build made no $deb"

for dir in "$one" "$two"; do
  dpkg-deb -R "$dir/$deb" "$dir/unpacked"
  ! grep -rlF "$dir" "$dir/unpacked" || fail "the build folder $dir is in the files above"
done
if ! cmp -s "$one/$deb" "$two/$deb"; then
  # What differs: the files (their sums and modes) or only their times.
  for dir in "$one" "$two"; do
    (cd "$dir/unpacked" && find . -type f -exec sha256sum {} + | sort -k 2) >"$dir/sums"
    dpkg-deb -c "$dir/$deb" >"$dir/listing"
  done
  diff "$one/sums" "$two/sums" || true
  diff "$one/listing" "$two/listing" || true
  fail "the two builds of $deb differ"
fi
echo "reproducible: $deb, $(sha256sum <"$one/$deb" | cut -c1-16)…, the same from both folders"
