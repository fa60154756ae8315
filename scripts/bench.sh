#!/usr/bin/env bash
# Installs the dependencies, builds the optimised benchmarks and runs them:
# the codec's micro-benchmarks, the session server under hostile connections,
# then vtserverd under load beside the floor.
# Extra arguments go to vt_load (--mode, --seconds, --port, ...; see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target codec_bench frame_crypt_bench hostile_connections_bench \
  server_load_bench vt_load vtserverd
build/release/bench/codec_bench
build/release/bench/frame_crypt_bench
build/release/bench/hostile_connections_bench
# READ(240) over TLS beside the clear port, at 1 and 64 connections, and TLS handshakes.
build/release/bench/server_load_bench --benchmark_filter='BM_Read240|BM_TlsHandshake'
exec build/release/bench/load/vt_load "$@"
