#!/usr/bin/env bash
# Installs what building, running, testing and packaging VTServer needs
# (Debian packages). The package lists are updated, and packages installed,
# only when one is missing: with everything in place this takes a moment.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev
  libfmt-dev libcli11-dev nlohmann-json3-dev libsystemd-dev
  qt6-base-dev
  # The HTTP view (metrics registry and text, HTTP server) and the real
  # programs its tests start: a Prometheus server and a headless browser.
  prometheus-cpp-dev libmicrohttpd-dev prometheus chromium
  clang libclang-rt-dev
  xvfb xauth xdotool trayer x11-apps x11-utils imagemagick
  # Manual pages, Debian packages and their checks (systemd-analyze).
  scdoc dpkg-dev fakeroot lintian systemd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
