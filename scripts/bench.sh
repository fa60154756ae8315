#!/usr/bin/env bash
# Installs the dependencies, builds the optimised benchmarks and runs them:
# the codec's micro-benchmarks, the session server under hostile connections,
# then vtserverd under load beside the floor, then with its HTTP view watched
# against without it.
# Extra arguments go to vt_load (--mode, --seconds, --port, ...; see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target codec_bench frame_crypt_bench hostile_connections_bench \
  vt_load vtserverd
build/release/bench/codec_bench
build/release/bench/frame_crypt_bench
build/release/bench/hostile_connections_bench
build/release/bench/load/vt_load "$@"
# The HTTP view's cost under a real scraper and the status page (a row of
# its own: two servers side by side); only in the full run.
if [ "$#" -eq 0 ]; then build/release/bench/load/vt_load --mode http; fi
