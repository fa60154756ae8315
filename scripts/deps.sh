#!/usr/bin/env bash
# Installs what building, running, testing and packaging VTServer needs
# (Debian packages). The package lists are updated, and packages installed,
# only when one is missing: with everything in place this takes a moment.
#
#   scripts/deps.sh              everything (scripts/test.sh, the packages)
#   scripts/deps.sh --headless   only what building and running the headless
#                                programs needs: no Qt, no X, no test tools
#   scripts/deps.sh --desktop    that and Qt, for the desktop program
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
headless=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libcli11-dev nlohmann-json3-dev libsystemd-dev libssl-dev
  # The HTTP view: metrics registry and text, and the HTTP server.
  prometheus-cpp-dev libmicrohttpd-dev
  # DNS-SD: the server's announcement and vtclient --browse.
  libavahi-client-dev
)
desktop=(qt6-base-dev)
packages=(
  "${headless[@]}" "${desktop[@]}"
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # A second TLS implementation the TLS port's tests speak with, beside libssl.
  libgnutls28-dev
  # The real programs the HTTP view's tests start: a Prometheus server and a
  # headless browser.
  prometheus chromium
  clang libclang-rt-dev
  # The desktop program's GUI tests: a private X server, a tray, a window
  # manager that draws title bars (kept in the screenshots), clicks, pictures.
  xvfb xauth xdotool trayer twm x11-apps x11-utils imagemagick
  # Manual pages, Debian packages and their checks (systemd-analyze), and
  # Debian's helpers for the maintainer scripts.
  scdoc dpkg-dev fakeroot lintian systemd debhelper
  # The TLS tests: the certificate tool and the client-side tunnel.
  openssl stunnel4
  # The DNS-SD test: a real mDNS daemon on a private bus, in a namespace of its own.
  avahi-daemon dbus-daemon iproute2
  # The client library's Python module and its package test.
  python3
)
case ${1:-} in
--headless) packages=("${headless[@]}") ;;
--desktop) packages=("${headless[@]}" "${desktop[@]}") ;;
"") ;;
*) echo "usage: scripts/deps.sh [--headless | --desktop]" >&2; exit 2 ;;
esac
# VT_DEPS_LIST=1: print the list and install nothing.
if [ -n "${VT_DEPS_LIST:-}" ]; then printf '%s\n' "${packages[@]}"; exit 0; fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
