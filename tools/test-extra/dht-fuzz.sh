#!/usr/bin/env bash
# A short fuzzing run of the DHT node's datagram handling, as long as the
# machine has cores to spare: 7.5 s per core, between 15 and 60 s.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cores="$(nproc)"
seconds=$((cores * 15 / 2))
((seconds < 15)) && seconds=15
((seconds > 60)) && seconds=60
FUZZ_BUILD_JOBS="$cores" exec "$top/tools/fuzz-dht.sh" "$seconds" "$top/build-fuzz"
