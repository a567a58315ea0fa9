#!/usr/bin/env bash
# A short fuzzing run of the DHT node's datagram handling (about 30 s).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
FUZZ_BUILD_JOBS="$(nproc)" exec "$top/tools/fuzz-dht.sh" 30 "$top/build-fuzz"
