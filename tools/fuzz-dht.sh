#!/usr/bin/env bash
# Fuzzes the DHT node's datagram handling with libFuzzer under ASan and
# UBSan. Usage: tools/fuzz-dht.sh [seconds (default 600)] [build folder]
# The build folder (default build-fuzz/) is configured with clang.
# Findings are written as crash-*/leak-*/timeout-* files into the build folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
dir="${2:-$top/build-fuzz}"
jobs="${FUZZ_BUILD_JOBS:-3}"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTRELVANIX_FUZZ=ON >/dev/null
cmake --build "$dir" --target dht_datagram_fuzzer -j "$jobs"
corpus="$(mktemp -d "${TMPDIR:-/tmp}/dht-fuzz-XXXXXX")"
trap 'rm -rf "$corpus"' EXIT
cp "$top"/tests/dht/data/*.bin "$corpus"/
cd "$dir"
"$dir/tests/dht/dht_datagram_fuzzer" -max_total_time="$seconds" -max_len=2048 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
