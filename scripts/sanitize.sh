#!/usr/bin/env bash
# Builds everything but the benchmarks with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, then runs the whole test suite, the fuzz corpus replays included, under them;
# then builds build-tsan/ with ThreadSanitizer and runs the tests scripts/tsan-run.sh names.
# Any report fails the run. Leak reports are suppressed only for allocations inside Qt,
# fontconfig and the X libraries (scripts/sanitizer-suppressions.txt says why for each).
set -euo pipefail
cd "$(dirname "$0")/.."

# sanitized_build DIR SANITIZERS [EXTRA_FLAGS]
sanitized_build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Debug -DVORIN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=$2 -fno-omit-frame-pointer${3:+ $3}" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$2" >/dev/null
  cmake --build "$1" -j2
}

sanitized_build build-asan address,undefined -fno-sanitize-recover=undefined
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizer-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j2 --timeout 900

sanitized_build build-tsan thread
scripts/tsan-run.sh
