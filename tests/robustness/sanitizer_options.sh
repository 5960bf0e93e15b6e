# SPDX-License-Identifier: MIT
# The sanitizers' options for every run of the sanitized build, sourced with
# `here` set to this folder. Leaks are checked; the suppressions name only
# libraries we do not own.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:suppressions=$here/asan.supp"
LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
