#!/usr/bin/env bash
# A short fuzzing run of the peer-protocol extension decoders, scaled to the
# machine: one target per core at a time, each for 7.5 s per core (between
# 15 and 60 s).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
cores="$(nproc)"
seconds=$((cores * 15 / 2))
((seconds < 15)) && seconds=15
((seconds > 60)) && seconds=60
FUZZ_BUILD_JOBS="$cores" FUZZ_PARALLEL="$cores" exec "$top/tools/fuzz-extensions.sh" "$seconds" "$top/build-fuzz"
