#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL 15 server: a fresh cluster in a
# temporary folder, reachable only through a unix socket in that folder. The
# command sees RATING_PG_URL; the server is stopped and the folder deleted on
# every exit, also when the command fails or the script is interrupted.
#
#   tests/support/with-postgres.sh ctest --test-dir build
#
# Exits with the command's status. Without the server binaries it prints a note
# and runs the command without RATING_PG_URL (the PostgreSQL tests then skip).
# initdb and postgres refuse to run as root: as root the server runs as the
# unprivileged user "rating" (created when absent), or "nobody" as a fallback.
set -uo pipefail

pgbin=${RATING_PG_BIN:-/usr/lib/postgresql/15/bin}
if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
if [ ! -x "$pgbin/initdb" ] || [ ! -x "$pgbin/pg_ctl" ] || [ ! -x "$pgbin/postgres" ]; then
  echo "with-postgres: no PostgreSQL server in $pgbin; running without RATING_PG_URL." >&2
  unset RATING_PG_URL
  exec "$@"
fi

runas=()
base=${TMPDIR:-/tmp}
if [ "$(id -u)" = 0 ]; then
  base=/tmp  # the server user must be able to reach the folder
  user=rating
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" \
      >/dev/null 2>&1 || user=nobody
  fi
  runas=(runuser -u "$user" --)
fi

dir=$(mktemp -d "$base/rating-pg.XXXXXX") || { echo "with-postgres: mktemp failed" >&2; exit 1; }
started=0
cleanup() {
  if [ "$started" = 1 ]; then
    "${runas[@]}" "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
if [ "${#runas[@]}" -gt 0 ]; then chown "$user" "$dir"; fi

# The socket lives in the private folder and TCP is off, so any port number is
# free; a random one keeps socket names distinct in logs.
port=$((20000 + RANDOM % 40000))

if ! "${runas[@]}" "$pgbin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --no-locale --no-sync \
    >"$dir/initdb.log" 2>&1; then
  echo "with-postgres: initdb failed:" >&2
  cat "$dir/initdb.log" >&2
  exit 1
fi
if ! "${runas[@]}" "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -p $port -c fsync=off -c synchronous_commit=off \
        -c full_page_writes=off -c max_connections=300" start >/dev/null 2>&1; then
  echo "with-postgres: the server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
started=1
if ! "${runas[@]}" "$pgbin/psql" -X -q -h "$dir" -p "$port" -U postgres -d postgres \
    -c "CREATE DATABASE rating_test" >/dev/null 2>"$dir/psql.log"; then
  echo "with-postgres: could not create the test database:" >&2
  cat "$dir/psql.log" >&2
  exit 1
fi

export RATING_PG_URL="postgresql:///rating_test?host=$dir&port=$port&user=postgres"
echo "with-postgres: PostgreSQL $("$pgbin/postgres" -V | awk '{print $3}') at $dir (port $port)" >&2
"$@"
exit $?
