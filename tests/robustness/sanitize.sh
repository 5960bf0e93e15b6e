#!/bin/sh
# SPDX-License-Identifier: MIT
# The AddressSanitizer + UndefinedBehaviorSanitizer variant: built once, then
# the unit suite in it (any report ends the test that made it, so ctest
# fails) and the real program through a whole cycle on a desktop
# (sanitize_run.sh). The build and the unit tests run at the lowest
# priority, on every processor: they take what the machine has left, and the
# tests beside them that watch a real clock keep theirs.
#
#   tests/robustness/sanitize.sh build|unit [BUILD_DIR]    (default: build-asan)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
step=$1
build_dir=${2:-build-asan}
jobs=${JOBS:-$(nproc)}

case $step in
build)
  cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DNOCTIVO_SANITIZE=ON -DBUILD_TESTING=ON
  exec nice -n 19 cmake --build "$build_dir" -j"$jobs"
  ;;
unit) ;;
*)
  echo "usage: sanitize.sh build|unit [BUILD_DIR]" >&2
  exit 2
  ;;
esac

. "$here/sanitizer_options.sh"
cd "$build_dir"
nice -n 19 ctest -L unit --output-on-failure -j"$jobs" ${CTEST_ARGS:-}
