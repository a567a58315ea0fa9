#!/usr/bin/env bash
# Short fuzzing runs of the peer-protocol extension decoders: a clang build
# with libFuzzer, AddressSanitizer and UBSan beside the normal build, then
# each fuzz target for a while (30 s by default), two at a time.
# Usage: extensions-fuzz.sh <normal build folder> [seconds per target]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1/.." && pwd)/build-fuzz"
seconds="${2:-30}"
targets=(ChatMessage TxPexMessage UtPexMessage ExtensionHandshake)

CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELVANIX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"

run() { # <target>
  local t="$1"
  mkdir -p "$work/$t"
  cp "$top/tests/extensions/fuzz/corpus/$t/"* "$work/$t/"
  if "$build/tests/extensions/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/fuzz-artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -m1 -o 'Done [0-9]* runs' "$work/$t.log" || echo done), nothing found"
  else
    echo "fuzz_$t FAILED (input kept in $build/fuzz-artifacts/):" >&2
    tail -n 40 "$work/$t.log" >&2
    return 1
  fi
}

status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do
    run "$t" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
done
exit "$status"
