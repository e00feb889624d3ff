#!/usr/bin/env bash
# Configures and builds the project in ./build (Release with debug info).
#   scripts/build.sh             everything: programs, tests, benchmarks, fuzz replays
#   scripts/build.sh --programs  only the programs: vorin-telemetry, the demo, vorin-energy, vorin-analyse and vorin-record
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--programs" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORIN_BUILD_TESTS=OFF -DVORIN_BUILD_BENCHMARKS=OFF \
    -DVORIN_BUILD_FUZZ=OFF >/dev/null
  cmake --build build -j2 --target vorin-telemetry vorin-telemetry-demo vorin-energy vorin-analyse vorin-record
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORIN_BUILD_TESTS=ON -DVORIN_BUILD_BENCHMARKS=ON \
    -DVORIN_BUILD_FUZZ=ON >/dev/null
  cmake --build build -j2
fi
