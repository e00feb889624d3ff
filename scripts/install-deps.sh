#!/usr/bin/env bash
# Installs every Debian package needed to build, test, benchmark and run the program.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-connectivity-dev
  libqcustomplot-dev nlohmann-json3-dev libfftw3-dev
  libbenchmark-dev
  xvfb xauth imagemagick fonts-noto-color-emoji fonts-dejavu-core
  dpkg-dev lintian x11-utils
)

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
