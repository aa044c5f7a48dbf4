#!/usr/bin/env bash
# A private PostgreSQL 15 server for one test, in a folder of the test's own,
# so that the test may restart it without touching the server the rest of the
# suite shares (tests/support/with-postgres.sh):
#
#   pg-server.sh start DIR     a fresh cluster in DIR (made when absent; its folder
#                              must be open to the server user, as /tmp is), reachable only
#                              through a unix socket in DIR; prints its URL
#                              (database rating_test)
#   pg-server.sh restart DIR   stops it at once (-m immediate: connections
#                              cut, as by a crash) and starts it again; commits
#                              are synchronous, so none that was confirmed is
#                              lost (fsync is off: the machine does not crash)
#   pg-server.sh stop DIR      stops it; the caller removes DIR
#
# As root the server runs as the unprivileged user "rating" (created when
# absent), or "nobody", as with-postgres.sh does. Exits 1 with the server's
# log on a failure, 3 when there are no server binaries.
set -uo pipefail

pgbin=${RATING_PG_BIN:-/usr/lib/postgresql/15/bin}
command=${1:-}
dir=${2:-}
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|restart|stop DIR" >&2
  exit 2
fi
if [ ! -x "$pgbin/initdb" ] || [ ! -x "$pgbin/pg_ctl" ]; then
  echo "pg-server: no PostgreSQL server in $pgbin" >&2
  exit 3
fi

runas=()
if [ "$(id -u)" = 0 ]; then
  user=rating
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
      >/dev/null 2>&1 || user=nobody
  fi
  runas=(runuser -u "$user" --)
fi

start() {
  local port
  port=$(cat "$dir/port")
  if ! "${runas[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $dir -p $port -c fsync=off -c synchronous_commit=on \
          -c full_page_writes=off -c max_connections=100" start >/dev/null 2>&1; then
    echo "pg-server: the server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
  fi
}

case "$command" in
  start)
    mkdir -p "$dir" || exit 1
    if [ "${#runas[@]}" -gt 0 ]; then chown "$user" "$dir"; fi
    echo $((20000 + RANDOM % 40000)) >"$dir/port"
    if ! "${runas[@]}" "$pgbin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale --no-sync \
        >"$dir/initdb.log" 2>&1; then
      echo "pg-server: initdb failed:" >&2
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    start
    port=$(cat "$dir/port")
    if ! "${runas[@]}" "$pgbin/psql" -X -q -h "$dir" -p "$port" -U postgres -d postgres \
        -c "CREATE DATABASE rating_test" >/dev/null 2>"$dir/psql.log"; then
      echo "pg-server: could not create the test database:" >&2
      cat "$dir/psql.log" >&2
      exit 1
    fi
    echo "postgresql:///rating_test?host=$dir&port=$port&user=postgres"
    ;;
  restart)
    "${runas[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
    start
    ;;
  stop)
    "${runas[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
    ;;
  *)
    echo "usage: $0 start|restart|stop DIR" >&2
    exit 2
    ;;
esac
