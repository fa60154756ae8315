#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset debug
cmake --build --preset debug -j "$(nproc)"
ctest --preset debug -j "$(nproc)"
# The desktop test keeps a screenshot of the window with a logged-in session.
find build/debug/tests/gui -name '*.png' -printf 'GUI screenshot: %p\n' 2>/dev/null || true
# The HTTP view's test keeps one of the status page in a browser.
find build/debug/tests/http -name '*.png' -printf 'Status page screenshot: %p\n' 2>/dev/null || true
# The fuzz targets, a bounded minute each under the sanitizers.
scripts/fuzz.sh 60
