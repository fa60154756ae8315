#!/usr/bin/env bash
# Installs the dependencies, builds the optimised programs and runs the
# headless server on the built-in emulated key. Extra arguments go to vtserverd.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec build/release/daemon/vtserverd "$@"
