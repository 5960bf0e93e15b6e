#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (fuzzer, address and undefined
# sanitizers) and runs them side by side, each for FUZZ_SECONDS, starting
# from its seed corpus in fuzz/corpus/<target>/. Any crash, sanitizer report,
# timeout or memory limit fails the run; the input that did it is left in
# the build folder. The build and the fuzzers run at the lowest priority:
# they take what the machine has left, and the tests beside them that
# watch a real clock keep theirs.
#
#   tests/robustness/fuzz.sh [BUILD_DIR]   (default: build-fuzz)
#   FUZZ_SECONDS=60  FUZZ_TARGETS="fuzz_color_text ..."  JOBS=$(nproc)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$(mkdir -p "${1:-build-fuzz}" && cd "${1:-build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"fuzz_settings_load fuzz_color_text fuzz_integer_text fuzz_instance_channel"}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$source_dir/fuzz" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
nice -n 19 cmake --build "$build_dir" -j"${JOBS:-$(nproc)}"

# A small quarantine keeps the resident size a measure of what the target
# holds, so that -rss_limit_mb catches memory that grows without bound.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

# The longest input a target is given. The channel's messages may have 64 KiB:
# its inputs go past that, to the limit and beyond (its seeds start there).
max_len() {
    case $1 in
    fuzz_instance_channel) echo 81920 ;;
    *) echo 4096 ;;
    esac
}

# fuzz TARGET : one target's run; its report once it is over.
fuzz() {
    # New inputs go to a scratch corpus; the seeds in the repository stay as
    # they are.
    work="$build_dir/corpus/$1"
    artifacts="$build_dir/artifacts/$1/"
    mkdir -p "$work" "$artifacts"
    # A unit may take a minute before it counts as a hang: at the lowest
    # priority on a busy machine one of the channel's 66-client inputs took
    # 14 s where it takes half a second alone.
    if nice -n 19 "$build_dir/$1" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=1024 -malloc_limit_mb=256 \
        -max_len="$(max_len "$1")" -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$work" "$source_dir/fuzz/corpus/$1" 2>"$build_dir/$1.log"; then
        echo "== $1: ${seconds}s"
        grep -E '^stat::number_of_executed_units|^Done' "$build_dir/$1.log" || true
    else
        tail -n 60 "$build_dir/$1.log"
        echo "== $1 FAILED (log: $build_dir/$1.log, inputs: $artifacts)"
        return 1
    fi
}

pids=
for target in $targets; do
    fuzz "$target" >"$build_dir/$target.report" &
    pids="$pids $!"
done
status=0
for pid in $pids; do
    wait "$pid" || status=1
done
for target in $targets; do cat "$build_dir/$target.report"; done
exit $status
