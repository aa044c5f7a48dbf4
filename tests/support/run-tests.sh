#!/usr/bin/env bash
# Runs the whole test suite of one build folder with CTest. When PostgreSQL
# is available, a throwaway server is started for the run and stopped after it.
set -euo pipefail
build=${1:?build folder}
jobs=${2:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
if [ -x "$here/with-postgres.sh" ]; then
  exec "$here/with-postgres.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
exec ctest --test-dir "$build" --output-on-failure -j "$jobs"
