#!/usr/bin/env bash
# Fuzzes the peer-protocol extension decoders (chat, the program's peer
# exchange, ut_pex, extension handshakes) with libFuzzer under ASan and UBSan,
# each target for the given time, FUZZ_PARALLEL (default two) at a time.
# Usage: tools/fuzz-extensions.sh [seconds per target (default 600)] [build folder]
# The build folder (default build-fuzz/) is configured with clang.
# Findings are written as crash-*/leak-*/timeout-* files into the build folder.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
dir="${2:-$top/build-fuzz}"
jobs="${FUZZ_BUILD_JOBS:-3}"
parallel="${FUZZ_PARALLEL:-2}"
targets=(ChatMessage TxPexMessage UtPexMessage ExtensionHandshake)
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTRELVANIX_FUZZ=ON >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" -j "$jobs"
work="$(mktemp -d "${TMPDIR:-/tmp}/extensions-fuzz-XXXXXX")"
trap 'rm -rf "$work"' EXIT

run() { # <target>
  local t="$1"
  mkdir -p "$work/$t"
  cp "$top/tests/extensions/fuzz/corpus/$t/"* "$work/$t/"
  if "$dir/tests/extensions/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$dir/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz_$t: $(grep -m1 -o 'Done [0-9]* runs' "$work/$t.log" || echo done) in ${seconds} s, nothing found"
  else
    echo "fuzz_$t FAILED (the input is in $dir/):" >&2
    tail -n 40 "$work/$t.log" >&2
    return 1
  fi
}

status=0
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
  pids=()
  for t in "${targets[@]:i:parallel}"; do
    run "$t" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
done
exit "$status"
