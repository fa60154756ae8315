#!/usr/bin/env bash
# Builds the three Debian packages (vtserverd, vtserver-desktop, vtclient)
# into BUILD_DIR/packages: an optimised build of the packaged programs only,
# with Debian's hardening flags (FORTIFY, stack protector, RELRO, BIND_NOW,
# as dpkg-buildflags gives them), stripped, with dependencies from
# dpkg-shlibdeps. BUILD_DIR defaults to build/package.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
jobs=${VT_PACKAGE_JOBS:-$(nproc)}

# The maintainer scripts are Debian's helpers' (packaging/maintainer_scripts.sh).
command -v dh_installsystemd > /dev/null || { echo "package.sh: debhelper is not installed (scripts/deps.sh)" >&2; exit 1; }
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# CMake reads CXXFLAGS and LDFLAGS; the preprocessor flags (FORTIFY) go with
# the compiler's. Sources are named relative to the tree in the binaries.
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
export LDFLAGS

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_STRIP="$PWD/packaging/strip.sh" \
  -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF -DVT_SANITIZE=OFF > /dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB > /dev/null)
ls "$build"/packages/*.deb
