#!/usr/bin/env bash
# postgres-billing-run.sh RATER OUTDIR [JOBS]: a generated billing run on
# PostgreSQL, for comparing builds. Run it under tests/support/with-postgres.sh
# (which sets RATING_PG_URL): it fills the database with
# `rater generate --customers 2000 --seed 7 --calls`, rates the calls once
# with --dry-run and once for real, and writes the journals (gen-dry.jsonl,
# gen-run.jsonl), the tables the run writes (usage balances, their history,
# the charged usage) and the run's summaries (dry.log, run.log) into OUTDIR,
# then prints the md5 sums of the journals and tables. JOBS is rater's --jobs.
set -euo pipefail
rater=$(realpath "$1")
out=$2
jobs=${3:-1}
src=$(cd "$(dirname "$0")/.." && pwd)
: "${RATING_PG_URL:?run under tests/support/with-postgres.sh}"
psql=${RATING_PG_BIN:-/usr/lib/postgresql/15/bin}/psql
mkdir -p "$out"
cd "$out"
# A schema of its own, so that each run starts from the same generated data.
schema=billing_$$
"$psql" -X -q -d "$RATING_PG_URL" -c "DROP SCHEMA IF EXISTS $schema CASCADE; CREATE SCHEMA $schema"
url="$RATING_PG_URL&options=-csearch_path%3D$schema"
"$rater" generate --db "$url" --customers 2000 --seed 7 --calls calls.csv >generate.log 2>&1
"$rater" run --db "$url" --settings "$src/examples/demo/rating.ini" --jobs "$jobs" --dry-run calls.csv \
  >gen-dry.jsonl 2>dry.log || true
"$rater" run --db "$url" --settings "$src/examples/demo/rating.ini" --jobs "$jobs" calls.csv \
  >gen-run.jsonl 2>run.log || true
q() { "$psql" -X -q -A -t -d "$url" -c "$1"; }
q 'SELECT * FROM tblUsageBalance ORDER BY 1,2' >gen-bal.txt
# The history without its generated key, which follows the order of the inserts
# (and so the workers' timing with --jobs).
q 'SELECT CustomerKey, BalanceType, PostDate, CurrencyAmount, UnitAmount FROM tblUsageBalanceHistory
   ORDER BY 1, 2, 3, 4, 5' >gen-hist.txt
q 'SELECT count(*), count(ChargeStatus) FROM tblUseSummary' >gen-use.txt
"$psql" -X -q -d "$RATING_PG_URL" -c "DROP SCHEMA $schema CASCADE"
tail -n 1 dry.log run.log
md5sum gen-dry.jsonl gen-run.jsonl gen-bal.txt gen-hist.txt gen-use.txt
