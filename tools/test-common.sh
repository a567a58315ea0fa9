# Sourced by tools/test.sh and tools/stress-tests.sh: the set-up that every
# test run needs. Expects `top` (the repository root) to be set.
#
#   start_test_environment <state folder>
#     starts a private X server on a free display (exports DISPLAY) and the
#     services of tools/test-services/ (exports what they print); both are
#     stopped when the calling script exits.

test_services=()
test_services_state=""
test_xvfb_pid=""

stop_test_environment() {
  local s
  for s in "${test_services[@]}"; do "$s" stop "$test_services_state" || true; done
  test_services=()
  if [[ -n "$test_xvfb_pid" ]]; then kill "$test_xvfb_pid" 2>/dev/null || true; fi
  test_xvfb_pid=""
}

# A private X server on a free display number (another run may be starting
# one at the same moment: take the next number when ours does not come up).
start_test_xvfb() {
  local display="" n
  for n in $(seq 90 160); do
    # Taken while the server named in its lock file runs; a lock left by a
    # server that was killed does not count (Xvfb replaces it).
    if [[ -e /tmp/.X$n-lock ]]; then
      local holder
      holder="$(tr -d ' \n' < "/tmp/.X$n-lock" 2>/dev/null || true)"
      [[ -n "$holder" ]] && kill -0 "$holder" 2>/dev/null && continue
    elif [[ -e /tmp/.X11-unix/X$n ]]; then
      continue
    fi
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    test_xvfb_pid=$!
    for _ in $(seq 1 50); do
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then display=":$n"; break; fi
      kill -0 "$test_xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n "$display" ]] && break
    kill "$test_xvfb_pid" 2>/dev/null || true
    test_xvfb_pid=""
  done
  if [[ -z "$display" ]]; then echo "could not start Xvfb" >&2; return 1; fi
  export DISPLAY="$display"
  unset WAYLAND_DISPLAY
}

# Services some tests need (a database server, a comma-decimal locale, ...):
# each script in tools/test-services/ is called with "start <state folder>"
# (it prints "export NAME=value" lines for the tests; when it fails it says so
# and the tests that need it fail) and with "stop <state folder>" at the end.
start_test_services() {
  local s
  test_services_state="$1"
  mkdir -p "$test_services_state"
  for s in "$top"/tools/test-services/*.sh; do
    [[ -e "$s" ]] || continue
    test_services+=("$s")
    eval "$("$s" start "$test_services_state" || true)"
  done
}

start_test_environment() {
  trap stop_test_environment EXIT
  start_test_xvfb
  start_test_services "$1"
}
