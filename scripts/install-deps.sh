#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: apt-get skips what is
# already installed.
#   scripts/install-deps.sh             everything: build, run, test, benchmark, package
#   scripts/install-deps.sh --programs  only what building and running the programs needs
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-connectivity-dev
  libqcustomplot-dev nlohmann-json3-dev libfftw3-dev qt6-svg-dev zlib1g-dev libmosquitto-dev
  fonts-noto-color-emoji fonts-dejavu-core
)
if [ "${1:-}" != "--programs" ]; then
  packages+=(libbenchmark-dev xvfb xauth imagemagick dpkg-dev lintian x11-utils poppler-utils
    mosquitto mosquitto-clients openssl clang-format clang-tidy python3 git)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
