#!/usr/bin/env bash
# Installs what the program and its tests need, builds everything and runs
# every test: the normal build, then the sanitizer builds of the tests that
# ask for them. Starts (and stops) its own X server for the window tests.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
# Compiler cache (when installed): paths below the checkout count as
# relative, so another clone or worktree reuses the same objects.
export CCACHE_BASEDIR="$top"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
"$top/tools/install-packages.sh" run test

# A full run writes about 3 GB of build folders, plus what the compiler cache
# keeps. A disk that fills up shows as odd build errors (a linker killed by
# SIGBUS, CMake unable to create a folder), so the free space is named at the
# start when it is short, and again at the end when something failed.
disk_needed_mb=5000
disk_free_mb() { df -Pm "$top" | awk 'NR == 2 { print $4 }'; }
warn_if_disk_short() {
  local free
  free="$(disk_free_mb)"
  if (( free < disk_needed_mb )); then
    echo "tools/test.sh: only ${free} MB free on the disk of $top; a full run needs about ${disk_needed_mb} MB" >&2
  fi
}
warn_if_disk_short

source "$top/tools/test-common.sh"
start_test_environment "$top/build/test-services"

status=0
# Builds the test programs (and what they start) and runs them. The
# benchmarks are not built here: `cmake --build build` builds them.
# Most tests of the normal build wait on sockets, other processes and
# windows (a third of two processors busy when two run at a time): it runs
# twice as many tests at once as there are processors. The sanitizer
# builds' tests keep their processors busy and run one per processor.
# A build fails too when the X server or a test service was gone after its
# tests (tools/test-common.sh names which).
run_build() { # <dir> <test jobs> <cmake options...>
  local dir="$1" test_jobs="$2" tested=0; shift 2
  local targets=(all_tests)
  if [[ "$dir" == "$top/build" ]]; then targets+=(Trelvanix); fi
  # The summary at the end reads this run's results, never an earlier run's.
  rm -f "$dir"/Testing/Temporary/Last*.log
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" --target "${targets[@]}" -j "$jobs" &&
    (cd "$dir" && ctest -j "$test_jobs" --output-on-failure --timeout 900) || tested=1
  check_test_environment "after the tests of $dir" || tested=1
  return "$tested"
}
# The sanitizer runs check the program's own code. As in the normal build,
# only the test programs declared with the display get it (and fail without
# it); the others run without one, so GTK's accessibility bus and its
# one-time allocations stay out of their leak reports.
run_sanitized() {
  # fontconfig's caches (behind encoded offsets the leak checker cannot
  # follow) are not reported as leaks.
  (export LSAN_OPTIONS="suppressions=$top/tests/host/lsan-fontconfig.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"; run_build "$@")
}

run_build "$top/build" "$((2 * jobs))" -DCMAKE_BUILD_TYPE=Release || status=1
# Light optimisation and line tables only: enough for readable reports,
# and the sanitizer builds compile in far less time than with full debug data.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1")
run_sanitized "$top/build-asan" "$jobs" "${sanitizer_flags[@]}" -DTRELVANIX_SANITIZE=ON || status=1
run_sanitized "$top/build-tsan" "$jobs" "${sanitizer_flags[@]}" -DTRELVANIX_TSAN=ON || status=1
# Further checks that run after the test programs (short fuzzing runs, ...):
# each script in tools/test-extra/ gets the normal build folder.
for s in "$top"/tools/test-extra/*.sh; do
  [[ -e "$s" ]] || continue
  "$s" "$top/build" || { status=1; echo "failed: $s"; }
done
# Each build's tests once more at the very end, where a shortened log still
# shows them: how many passed, which were skipped and why, which failed.
for b in "$top/build" "$top/build-asan" "$top/build-tsan"; do
  python3 "$top/tools/test-summary.py" "$b" || true
done
if (( status != 0 )); then warn_if_disk_short; fi
exit "$status"
