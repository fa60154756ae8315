#!/usr/bin/env bash
# Installs the dependencies, builds the optimised benchmarks and runs them:
# the codec's micro-benchmarks, the session server under hostile connections,
# the HTTP view under a crowd from one address, then vtserverd under load
# beside the floor, then vtserverd meeting a slow
# key, a hung key and a large idle sweep, then with its HTTP view (TLS and
# Basic authentication) watched against without it.
#
#   scripts/bench.sh [--before COMMIT] [vt_load options...]
#
# --before COMMIT builds that commit's vtserverd (optimised, in build/before)
# and measures it beside this tree's in every row of the same run. Other
# arguments go to vt_load (--mode, --seconds, --port, ...; see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
before=()
if [[ "${1:-}" == "--before" ]]; then
  commit="$2"
  shift 2
  rm -rf build/before/src
  mkdir -p build/before/src
  git archive "$commit" | tar -x -C build/before/src
  cmake -S build/before/src -B build/before/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF -DVT_BUILD_DESKTOP=OFF >/dev/null
  cmake --build build/before/build -j "$(nproc)" --target vtserverd
  before=(--before build/before/build/daemon/vtserverd)
fi
scripts/deps.sh
cmake --preset release -DVT_BUILD_BENCH=ON
cmake --build --preset release -j "$(nproc)" --target codec_bench frame_crypt_bench hostile_connections_bench http_crowd_bench \
  idle_tls_memory_bench server_load_bench failover_bench vt_load vtserverd vtkeyd vtserverctl libvtclient
build/release/bench/codec_bench
build/release/bench/frame_crypt_bench
build/release/bench/hostile_connections_bench
build/release/bench/http_crowd_bench
# What 4,000 idle sessions cost the server, in the clear and over TLS.
build/release/bench/idle_tls_memory_bench
# READ(240) over TLS beside the clear port, at 1 and 64 connections, and TLS handshakes.
build/release/bench/server_load_bench --benchmark_filter='BM_Read240|BM_TlsHandshake'
# A client library's wait across a server's end: failover, start, restart.
build/release/bench/failover_bench
build/release/bench/load/vt_load "${before[@]}" "$@"
# The HTTP view's cost under a real scraper and the status page (a row of
# its own: two servers side by side); only in the full run.
if [ "$#" -eq 0 ]; then build/release/bench/load/vt_load --mode http; fi
