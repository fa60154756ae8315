#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers (build/fuzz)
# and runs each one for SECONDS (default 60) from its seed corpus, all at
# once, so that the run takes SECONDS however many targets there are. A
# finding fails the run and is kept as build/fuzz/fuzz/<target>-crash-*.
#   scripts/fuzz.sh          # a minute each, as CI does
#   scripts/fuzz.sh 3600     # an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz -DVT_FUZZ_SECONDS="$seconds" > /dev/null
cmake --build --preset fuzz -j "$(nproc)"
targets=(fuzz/*_fuzz.cc)
ctest --preset fuzz -j "${#targets[@]}"
