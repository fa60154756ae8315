#!/usr/bin/env bash
# Installs the dependencies, builds the optimised headless programs
# (vtserverd, vtkeyd, vtclient, vtserverctl) and runs the server on the
# built-in emulated key. Extra arguments go to vtserverd.
#
#   scripts/run.sh [--desktop] [VTSERVERD_ARGS...]
#
# Only what a headless server needs is installed and built: no Qt, no test
# tools. --desktop also installs Qt and builds the desktop program (vtserver).
set -euo pipefail
cd "$(dirname "$0")/.."
desktop=OFF
if [ "${1:-}" = "--desktop" ]; then
  desktop=ON
  shift
fi
if [ "$desktop" = ON ]; then scripts/deps.sh --desktop; else scripts/deps.sh --headless; fi
# The test suites and benchmarks are scripts/test.sh's and scripts/bench.sh's business.
cmake --preset release -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF -DVT_BUILD_DESKTOP="$desktop" > /dev/null
targets=(vtserverd vtkeyd vtclient vtserverctl)
if [ "$desktop" = ON ]; then targets+=(vtserver); fi
cmake --build --preset release -j "$(nproc)" --target "${targets[@]}"
exec build/release/daemon/vtserverd "$@"
