#!/usr/bin/env bash
# Installs what building, running and testing VTServer needs (Debian packages).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  libfmt-dev libcli11-dev nlohmann-json3-dev libsystemd-dev
  qt6-base-dev
  clang libclang-rt-dev
  xvfb xauth xdotool trayer x11-apps x11-utils imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
$SUDO apt-get update -q
if [ "${#missing[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
