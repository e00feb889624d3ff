#!/usr/bin/env bash
# Builds the Debian package vorin-telemetry_<version>_<arch>.deb in build-package/ (the four
# programs only, Release) and prints its path. Install it with: sudo apt install ./THAT.deb
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's hardening flags (fortified functions, stack protector, full RELRO, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVORIN_BUILD_TESTS=OFF -DVORIN_BUILD_BENCHMARKS=OFF \
  -DVORIN_BUILD_FUZZ=OFF -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-package -j2 --target vorin-telemetry vorin-telemetry-demo vorin-energy vorin-analyse vorin-record vorin_packaging_files
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/vorin-telemetry_*.deb
