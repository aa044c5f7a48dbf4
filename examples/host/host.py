#!/usr/bin/env python3
"""A billing host in Python: rates every call of a calls file (the columns of
`rater run`'s CALLS.csv) and prints the journal records, one per line.

    python3 host.py DATABASE-URL SETTINGS-FILE CALLS.csv

The module `rating` is found on PYTHONPATH (the build tree's python/ folder,
or where it was installed)."""
import csv
import datetime
import sys
from typing import Any, Iterator

import rating

TEXT = ("currency", "service_id", "service_type", "service_period", "package", "promotion")
DATES = ("service_start", "service_end", "post_date", "period_start", "period_end")
NUMBERS = ("total_days", "rate_item_type", "period_end_day", "unused_free_days")
FLAGS = ("prepaid", "new_service")


def read_calls(path: str) -> Iterator[dict[str, Any]]:
    """The calls of the file as keyword arguments of Rater.rate()."""
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            call: dict[str, Any] = {}
            for column, text in row.items():
                if column in TEXT:
                    call[column] = text
                elif text.strip() == "":
                    continue  # the default: None for keys, dates and the day, 0 or False else
                elif column in ("customer_key", "service_key"):
                    call[column] = int(text)
                elif column in DATES:
                    call[column] = datetime.date.fromisoformat(text.strip())
                elif column in NUMBERS:
                    call[column] = int(text)
                elif column in FLAGS:
                    call[column] = text.strip().lower() in ("1", "true", "yes")
                else:
                    raise ValueError(f"{path}: unknown column {column!r}")
            call.setdefault("service_key", None)
            yield call


def rate_calls(database_url: str, settings: str,
               calls_path: str) -> Iterator[tuple[dict[str, Any], rating.RateResult]]:
    """Rates the calls in order; yields each call with its RateResult. The
    with block terminates the rater however the loop ends."""
    with rating.Rater() as rater:
        for warning in rater.initialize(rating.open_database(database_url), settings, "host.py"):
            # What in the settings file is not read as written: worth a look, no reason to stop.
            print(f"host.py: warning: {settings}, {warning}", file=sys.stderr)
        for call in read_calls(calls_path):
            yield call, rater.rate(**call)


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print("usage: host.py DATABASE-URL SETTINGS-FILE CALLS.csv", file=sys.stderr)
        return 2
    try:
        for call, result in rate_calls(argv[1], argv[2], argv[3]):
            if not result.ok:
                print(f"host.py: rating service {call['service_key']} failed: {result.error}", file=sys.stderr)
                return 1
            for record in result.records:
                print(record)
    except rating.Error as e:
        print(f"host.py: error {e.number}: {e.description}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
