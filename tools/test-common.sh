# Sourced by tools/test.sh and tools/stress-tests.sh: the set-up that every
# test run needs. Expects `top` (the repository root) to be set.
#
#   start_test_environment <state folder>
#     starts a private X server on a free display (exports DISPLAY, and
#     TRELVANIX_REQUIRE_DISPLAY with the same value: a test that needs a
#     display then fails without one instead of skipping) and the services
#     of tools/test-services/ (exports what they print); both are stopped
#     when the calling script exits.
#   check_test_environment <what ran>
#     after tests: fails, naming each, when the X server or a service is gone.

test_services=()
test_services_state=""
test_xvfb_pid=""
test_xvfb_log=""
test_display=""

stop_test_environment() {
  local s
  for s in "${test_services[@]}"; do "$s" stop "$test_services_state" || true; done
  test_services=()
  if [[ -n "$test_xvfb_pid" ]]; then kill "$test_xvfb_pid" 2>/dev/null || true; fi
  test_xvfb_pid=""
}

# Whether the process runs (one that ended and was not yet waited for, a
# zombie, does not).
test_process_running() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [[ -n "$stat" && "${stat:0:1}" != Z ]]
}

# A private X server. Xvfb chooses the display itself (-displayfd): the
# first number whose sockets it can take, the abstract one included, which
# every root and container on the same network shares, so that a display in
# use anywhere there is never taken. Xvfb writes the number once it accepts
# connections; the display is ours when that server still runs and answers.
# -noreset: by default the server starts afresh whenever its last client
# leaves, and drops a client that connects in that moment (a test program
# then finds no display).
start_test_xvfb() { # <state folder>
  local fifo n=""
  test_xvfb_log="$1/xvfb.log"
  fifo="$1/xvfb.display"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$test_xvfb_log" 2>&1 &
  test_xvfb_pid=$!
  # End of file when Xvfb ends without a display.
  read -r -t 60 n <"$fifo" || true
  rm -f "$fifo"
  if ! [[ "$n" =~ ^[0-9]+$ ]] || ! test_process_running "$test_xvfb_pid" ||
    ! DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
    echo "could not start Xvfb${n:+ on display :$n} (its log: $test_xvfb_log):" >&2
    tail -n 20 "$test_xvfb_log" >&2 || true
    kill "$test_xvfb_pid" 2>/dev/null || true
    test_xvfb_pid=""
    return 1
  fi
  test_display=":$n"
  export DISPLAY="$test_display" TRELVANIX_REQUIRE_DISPLAY="$test_display"
  unset WAYLAND_DISPLAY
}

# Services some tests need (a database server, a comma-decimal locale, ...):
# each script in tools/test-services/ is called with "start <state folder>"
# (it prints "export NAME=value" lines for the tests; when it fails it says so
# and the tests that need it fail), with "check <state folder>" after tests
# (it fails with one line saying why when what it started is gone) and with
# "stop <state folder>" at the end.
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
  mkdir -p "$1"
  start_test_xvfb "$1"
  start_test_services "$1"
}

# The tests that ran while the X server or a service was gone may have
# failed for that alone: each one that is gone is named, and the check fails.
check_test_environment() { # <what ran, for the messages>
  local gone=0 s why
  if [[ -n "$test_xvfb_pid" ]] && ! { test_process_running "$test_xvfb_pid" &&
    DISPLAY="$test_display" timeout 60 xdpyinfo >/dev/null 2>&1; }; then
    echo "$1: the X server of the tests' display $test_display (Xvfb, pid $test_xvfb_pid) is gone (its log: $test_xvfb_log)" >&2
    gone=1
  fi
  for s in "${test_services[@]}"; do
    if ! why="$("$s" check "$test_services_state" 2>&1)"; then
      echo "$1: ${why:-$s: gone}" >&2
      gone=1
    fi
  done
  return "$gone"
}
