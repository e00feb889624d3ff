#!/usr/bin/env bash
# Runs every fuzz target under libFuzzer for SECONDS each (default 60), one after another
# (scripts/fuzz.sh SECONDS TARGET... runs only the targets named).
# Builds them with clang in build-fuzz/ (AddressSanitizer and UndefinedBehaviorSanitizer on).
# Each target grows its own working corpus in build-fuzz/corpus/<target>, seeded from
# fuzz/corpus/<target>; an input that breaks a target is written to build-fuzz/findings/<target>/
# (copy it into fuzz/corpus/<target>/ once fixed, so the replay tests keep it). A target with a
# dictionary (fuzz/dict/<target>.dict: tokens it cannot guess, such as a record separator) gets it.
# Exit status 0 when no target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets=(line_protocol device_configuration calibration_response calibration_cache csv_energy version_compare journal mqtt_address
  run_description save_all_round_trip settings journal_summary remote_payloads)
[ $# -gt 1 ] && targets=("${@:2}")  # scripts/fuzz.sh SECONDS TARGET...: only those

if ! command -v clang++ >/dev/null; then  # libFuzzer comes with Debian's clang
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORIN_LIBFUZZER=ON \
  -DVORIN_BUILD_TESTS=OFF -DVORIN_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t"
  cp -n fuzz/corpus/"$t"/* "build-fuzz/corpus/$t/" 2>/dev/null || true
  echo "== $t: ${seconds} s"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  # The longest input worth making. A parser of lines or records meets every case in a few
  # kilobytes; longer inputs only repeat them and slow the search (a 24-well calibration cache
  # is 2 KB, a second of a run's journal 1.7 KB). Over ten minutes the fuzzer grows its inputs
  # to this limit, and a target's speed falls with them: a settings file's cost is Qt's work
  # for each key (half a kilobyte holds one of every key the program reads, the window's
  # geometry included). Huge inputs (a 50 MB line, a million-level nesting, thousands of rows)
  # are made by each replay driver instead.
  case "$t" in
    version_compare) max_len=256 ;;
    settings) max_len=512 ;;
    journal_summary) max_len=1024 ;;
    csv_energy | run_description) max_len=4096 ;;
    save_all_round_trip | calibration_cache) max_len=2048 ;;
    journal | remote_payloads) max_len=8192 ;;
    *) max_len=65536 ;;
  esac
  # No record of where each block was allocated and freed: recording thirty frames for every
  # allocation cost the journal target a seventh of its time, and even five cost the targets
  # that go through Qt two fifths of theirs. Every fault is still caught; running the target on
  # the finding alone (build-fuzz/fuzz/fuzz_TARGET FILE) gives the full stacks.
  if ! ASAN_OPTIONS=detect_leaks=0:malloc_context_size=0 "build-fuzz/fuzz/fuzz_$t" "build-fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
      -rss_limit_mb=4096 -max_len="$max_len" -detect_leaks=0 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t/" \
      2>"build-fuzz/$t.log"; then
    status=1
    echo "   FOUND something: see build-fuzz/$t.log and build-fuzz/findings/$t/"
  fi
  grep -E "^stat::number_of_executed_units|DONE" "build-fuzz/$t.log" | sed "s/^/   /" || true
done

# One line a target: inputs run, inputs a second, edges covered, corpus size.
echo
printf "%-22s %12s %10s %8s %8s\n" target executions per_second coverage corpus
for t in "${targets[@]}"; do
  log="build-fuzz/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -Eo "cov: [0-9]+" "$log" | tail -1 | cut -d' ' -f2)
  printf "%-22s %12s %10s %8s %8s\n" "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "$(ls "build-fuzz/corpus/$t" | wc -l)"
done
exit $status
