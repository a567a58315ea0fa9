#!/usr/bin/env bash
# A locale that writes numbers with a decimal comma (de_DE.UTF-8), for the
# tests that check numbers in files, statements and on the wire stay in the C
# form whatever the user's locale is. It is generated from the locales
# package's sources into <state folder>/locale, so the system's own locales
# stay untouched; tests point LOCPATH there.
#
#   comma-locale.sh start <state folder>   prints "export NAME=value" lines
#   comma-locale.sh check <state folder>   nothing runs: always fine
#   comma-locale.sh stop <state folder>
set -euo pipefail
cmd="${1:-}"
base="${2:-}"
if [[ -z "$cmd" || -z "$base" ]]; then
  echo "usage: $0 start|check|stop <state folder>" >&2
  exit 2
fi
mkdir -p "$base"
dir="$(cd "$base" && pwd)/locale"
case "$cmd" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  # localedef may warn and still write the locale: judge by the result, and
  # by whether the C library takes it.
  localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" >"$dir/localedef.log" 2>&1 || true
  if [[ -f "$dir/de_DE.UTF-8/LC_NUMERIC" ]] &&
    [[ "$(LOCPATH="$dir" LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" == "," ]]; then
    printf 'export TRELVANIX_TEST_LOCPATH=%q\n' "$dir"
    echo "export TRELVANIX_TEST_COMMA_LOCALE=de_DE.UTF-8"
  else
    # The tests that need the locale then fail with this text instead of
    # running in the C locale.
    why="could not generate the locale de_DE.UTF-8 with a decimal comma (is the locales package installed? see $dir/localedef.log)"
    echo "comma-locale.sh: $why" >&2
    tail -n 5 "$dir/localedef.log" >&2 || true
    printf 'export TRELVANIX_TEST_COMMA_LOCALE_ERROR=%q\n' "$why"
    exit 1
  fi
  ;;
check) ;;
stop)
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|check|stop <state folder>" >&2
  exit 2
  ;;
esac
