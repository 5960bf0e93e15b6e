#!/bin/sh
# Builds the libFuzzer targets with clang (fuzzer, address and undefined
# sanitizers) and runs each for FUZZ_SECONDS, starting from its seed corpus in
# fuzz/corpus/<target>/. Any crash, sanitizer report, timeout or memory limit
# fails the run; the input that did it is left in the build folder.
#
#   tests/robustness/fuzz.sh [BUILD_DIR]   (default: build-fuzz)
#   FUZZ_SECONDS=60  FUZZ_TARGETS="fuzz_colour_text ..."  JOBS=2
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$(mkdir -p "${1:-build-fuzz}" && cd "${1:-build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"fuzz_settings_load fuzz_colour_text fuzz_integer_text fuzz_instance_channel"}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$source_dir/fuzz" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"${JOBS:-2}"

# A small quarantine keeps the resident size a measure of what the target
# holds, so that -rss_limit_mb catches memory that grows without bound.
export ASAN_OPTIONS="detect_leaks=1:quarantine_size_mb=64"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

status=0
for target in $targets; do
    # New inputs go to a scratch corpus; the seeds in the repository stay as
    # they are.
    work="$build_dir/corpus/$target"
    artifacts="$build_dir/artifacts/$target/"
    mkdir -p "$work" "$artifacts"
    echo "== $target: ${seconds}s"
    if ! "$build_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$work" "$source_dir/fuzz/corpus/$target" 2>"$build_dir/$target.log"; then
        tail -n 60 "$build_dir/$target.log"
        echo "== $target FAILED (log: $build_dir/$target.log, inputs: $artifacts)"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^Done' "$build_dir/$target.log" || true
    fi
done
exit $status
