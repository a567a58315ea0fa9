#!/usr/bin/env bash
# A short fuzzing run of the peer-protocol extension decoders (about 30 s
# per target, two at a time).
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
FUZZ_BUILD_JOBS="$(nproc)" exec "$top/tools/fuzz-extensions.sh" 30 "$top/build-fuzz"
