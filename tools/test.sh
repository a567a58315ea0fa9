#!/usr/bin/env bash
# Installs what the program and its tests need, builds everything and runs
# every test: the normal build, then the sanitizer builds of the tests that
# ask for them. Starts (and stops) its own X server for the window tests.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$top/tools/install-packages.sh" run test

# Services some tests need (a database server, ...): each script in
# tools/test-services/ is called with "start <state folder>" (it prints
# "export NAME=value" lines for the tests) and with "stop <state folder>" at the end.
services=()
cleanup() {
  for s in "${services[@]}"; do "$s" stop "$top/build/test-services" || true; done
  if [[ -n "${xvfb_pid:-}" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# A private X server on a free display number (another run may be starting
# one at the same moment: take the next number when ours does not come up).
display=""
for n in $(seq 90 160); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then display=":$n"; break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$display" ]] && break
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
if [[ -z "$display" ]]; then echo "could not start Xvfb" >&2; exit 1; fi
export DISPLAY="$display"
unset WAYLAND_DISPLAY

mkdir -p "$top/build/test-services"
for s in "$top"/tools/test-services/*.sh; do
  [[ -e "$s" ]] || continue
  services+=("$s")
  eval "$("$s" start "$top/build/test-services")"
done

status=0
run_build() { # <dir> <cmake options...>
  local dir="$1"; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null &&
    cmake --build "$dir" --target all_tests -j "$jobs" &&
    (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900)
}
# The sanitizer runs check the program's own code: without a display, GTK's
# accessibility bus and its one-time allocations stay out of the leak report.
run_sanitized() {
  (unset DISPLAY; run_build "$@")
}

cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j "$jobs"
run_build "$top/build" -DCMAKE_BUILD_TYPE=Release || status=1
# Light optimisation and line tables only: enough for readable reports,
# and the sanitizer builds compile in far less time than with full debug data.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1")
run_sanitized "$top/build-asan" "${sanitizer_flags[@]}" -DTRELVANIX_SANITIZE=ON || status=1
run_sanitized "$top/build-tsan" "${sanitizer_flags[@]}" -DTRELVANIX_TSAN=ON || status=1
# Further checks that run after the test programs (short fuzzing runs, ...):
# each script in tools/test-extra/ gets the normal build folder.
for s in "$top"/tools/test-extra/*.sh; do
  [[ -e "$s" ]] || continue
  "$s" "$top/build" || status=1
done
exit "$status"
