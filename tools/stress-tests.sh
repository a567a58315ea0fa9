#!/usr/bin/env bash
# Runs the tests that depend on timing the most (the program as a process,
# the loopback sessions, the database, real pointer input) N times in a row, all of them in
# parallel as tools/test.sh does, so anyone can check them for flakiness:
#
#   tools/stress-tests.sh N [extra ctest options]
#
# Builds the Release build in build/ when needed and starts its own X server
# and test services (a private MariaDB, the comma-decimal locale) like
# tools/test.sh (twice as many tests at once as there are processors, as it
# runs the normal build's tests). Exits non-zero when any run of any test
# failed, or when the X server or a service was gone at the end.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-}"
if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N [extra ctest options]   (N: how many times each test runs)" >&2
  exit 2
fi
shift
jobs="$(nproc)"

# The process, session and database tests, and window tests driven by real
# pointer input, which must not meet another test's windows (the names of
# their test programs).
tests=(host_restart_process_tests host_database_process_tests host_startup_signal_tests single_instance_tests
  host_session_tests host_restart_tests host_intake_session_tests host_extension_tests host_dht_tests
  extensions_session_tests dht_service_tests dht_interop_tests database_tests host_database_tests
  host_install_tests platform_window_tests platform_dialog_tests gui_window_tests host_frame_tests
  host_torrent_menu_tests)
regex="^($(IFS='|'; echo "${tests[*]}"))([._]|$)"

cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target Trelvanix all_tests -j "$jobs"

source "$top/tools/test-common.sh"
start_test_environment "$top/build/stress-services"

cd "$top/build"
rm -f Testing/Temporary/Last*.log
status=0
ctest -R "$regex" -j "$((2 * jobs))" --repeat "until-fail:$count" --output-on-failure --timeout 900 "$@" || status=1
check_test_environment "after the tests" || status=1
python3 "$top/tools/test-summary.py" "$top/build" || true
exit "$status"
