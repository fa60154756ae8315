#!/usr/bin/env bash
# Installs the dependencies, builds the optimised programs and runs the
# headless server on the built-in emulated key. Extra arguments go to vtserverd.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release
# The programs only; the test suites are scripts/test.sh's business.
targets=(vtserverd vtkeyd vtclient)
if cmake --build --preset release --target help | grep '^vtserver:' > /dev/null; then targets+=(vtserver); fi
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"
exec build/release/daemon/vtserverd "$@"
