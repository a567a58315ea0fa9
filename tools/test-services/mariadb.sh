#!/usr/bin/env bash
# A private MariaDB server for the database tests.
#
#   mariadb.sh start <state folder>   prints "export NAME=value" lines
#   mariadb.sh check <state folder>   fails, saying why, when the server is gone
#   mariadb.sh stop <state folder>
#
# The server runs as the current user from Debian's mariadb-server with
# --no-defaults: its data folder, socket, logs and pid file live in
# <state folder>/mariadb, it listens on 127.0.0.1 only, on a free high port.
# It gets the program's schema (database/schema.sql) and a test account made
# with database/grants.sql, whose random password is printed for the tests.
# "stop" shuts it down; nothing outside the state folder is touched.
set -euo pipefail

cmd="${1:-}"
base="${2:-}"
if [[ -z "$cmd" || -z "$base" ]]; then
  echo "usage: $0 start|check|stop <state folder>" >&2
  exit 2
fi
top="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$base"
state="$(cd "$base" && pwd)/mariadb"
sock="$state/mysqld.sock"
pidfile="$state/mariadbd.pid"
me="$(id -un)"

admin() { # runs SQL as the administrator (socket authentication as the current user)
  mariadb --no-defaults --socket="$sock" --user="$me" --batch --skip-column-names "$@"
}

stop_server() {
  [[ -f "$pidfile" ]] || return 0
  local pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
    mariadb-admin --no-defaults --socket="$sock" --user="$me" shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$pidfile"
}

# Called when the start fails: the tests then fail with this text instead of
# skipping silently.
fail() {
  local why="$1"
  echo "mariadb.sh: $why" >&2
  [[ -f "$state/error.log" ]] && tail -n 20 "$state/error.log" >&2
  stop_server
  printf 'export TRELVANIX_TEST_DB_ERROR=%q\n' "$why"
  exit 1
}

# Whether the server started by "start" still runs and answers.
check_server() {
  local pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [[ -z "$pid" ]]; then
    echo "the database server (mariadb.sh) is gone: it did not start, or it ended (its log: $state/error.log)"
    return 1
  fi
  if ! kill -0 "$pid" 2>/dev/null ||
    ! mariadb-admin --no-defaults --socket="$sock" --user="$me" --connect-timeout=60 ping >/dev/null 2>&1; then
    echo "the database server (mariadbd, pid $pid, socket $sock) is gone (its log: $state/error.log)"
    return 1
  fi
}

case "$cmd" in
stop)
  stop_server
  exit 0
  ;;
check)
  check_server
  exit
  ;;
start) ;;
*)
  echo "usage: $0 start|check|stop <state folder>" >&2
  exit 2
  ;;
esac

trap 'fail "unexpected failure at line $LINENO"' ERR

stop_server
rm -rf "$state"
mkdir -p "$state/tmp"
if ((${#sock} > 100)); then
  fail "socket path too long for a Unix socket: $sock"
fi

# --rpm: without it, an install run as root with --user also re-owns the PAM
# helper's folder of the installed server (outside the state folder).
mariadb-install-db --no-defaults --rpm --datadir="$state/data" --user="$me" --skip-test-db \
  --auth-root-authentication-method=socket --tmpdir="$state/tmp" >"$state/install.log" 2>&1 ||
  fail "mariadb-install-db failed (see $state/install.log)"

# The folder of the metadata files (.Torrent) inside the database's folder;
# the server may read and write files only there.
meta="$state/data/Trelvanix/meta_data"
mkdir -p "$meta"

# Port: a random one from 32768 up (so ports beyond the signed 16-bit range
# are what the tests use); another one when it is taken.
port=""
for _ in $(seq 1 10); do
  try=$((32768 + RANDOM % 28000))
  rm -f "$state/error.log" "$sock" "$pidfile"
  mariadbd --no-defaults --user="$me" --datadir="$state/data" --socket="$sock" \
    --pid-file="$pidfile" --log-error="$state/error.log" --tmpdir="$state/tmp" \
    --bind-address=127.0.0.1 --port="$try" --skip-name-resolve \
    --secure-file-priv="$meta" --innodb-buffer-pool-size=32M \
    --innodb-flush-log-at-trx-commit=0 --max-connections=50 >/dev/null 2>&1 &
  pid=$!
  up=""
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if [[ -S "$sock" ]] && admin -e "SELECT 1" >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [[ -n "$up" ]]; then
    port="$try"
    break
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  grep -q -i "bind on tcp/ip port\|address already in use" "$state/error.log" 2>/dev/null || fail "mariadbd did not start"
done
[[ -n "$port" ]] || fail "no free port for mariadbd"

admin <"$top/database/schema.sql" || fail "loading database/schema.sql failed"

user="trelvanix_test"
password="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"
for host in localhost 127.0.0.1; do
  { echo "SET @user='$user', @host='$host', @password='$password';"; cat "$top/database/grants.sql"; } | admin ||
    fail "creating the test account failed"
done

echo "export TRELVANIX_TEST_DB_HOST=127.0.0.1"
echo "export TRELVANIX_TEST_DB_PORT=$port"
echo "export TRELVANIX_TEST_DB_USER=$user"
echo "export TRELVANIX_TEST_DB_PASSWORD=$password"
printf 'export TRELVANIX_TEST_DB_SOCKET=%q\n' "$sock"
printf 'export TRELVANIX_TEST_DB_DATADIR=%q\n' "$state/data/"
