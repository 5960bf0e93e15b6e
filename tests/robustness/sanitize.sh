#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the AddressSanitizer + UndefinedBehaviorSanitizer variant and runs the
# unit suite in it. Any report ends the test that made it, so ctest fails.
# The build and the tests run at the lowest priority, on every processor:
# they take what the machine has left, and the tests beside them that watch
# a real clock keep theirs.
#
#   tests/robustness/sanitize.sh [BUILD_DIR]    (default: build-asan)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=${1:-build-asan}
jobs=${JOBS:-$(nproc)}

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DNOCTIVO_SANITIZE=ON -DBUILD_TESTING=ON
nice -n 19 cmake --build "$build_dir" -j"$jobs"

# Leaks are checked; the suppressions name only libraries we do not own.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

cd "$build_dir"
nice -n 19 ctest -L unit --output-on-failure -j"$jobs" ${CTEST_ARGS:-}
