#!/usr/bin/env python3
"""Rates the demo calls and sums the journal per customer and currency.

    python3 totals.py DATABASE-URL SETTINGS-FILE CALLS.csv

Prints one line per customer: its key, the currency and the sum of its
journal's item amounts (exact decimals), in the order of the keys."""
import collections
import decimal
import sys
from typing import Optional, Union

import rating
from host import rate_calls


Key = Optional[Union[int, str]]


def totals(database_url: str, settings: str, calls_path: str) -> dict[tuple[Key, str], decimal.Decimal]:
    """{(customer key, currency): sum of the item amounts} of the successful calls."""
    sums: collections.defaultdict[tuple[Key, str], decimal.Decimal] = collections.defaultdict(decimal.Decimal)
    for call, result in rate_calls(database_url, settings, calls_path):
        if not result.ok:
            print(f"totals.py: rating service {call['service_key']} failed: {result.error}", file=sys.stderr)
            continue
        for entry in result.journal:
            sums[(entry.customer_key, call["currency"])] += entry.total
    return dict(sums)


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print("usage: totals.py DATABASE-URL SETTINGS-FILE CALLS.csv", file=sys.stderr)
        return 2
    try:
        sums = totals(argv[1], argv[2], argv[3])
    except rating.Error as e:
        print(f"totals.py: error {e.number}: {e.description}", file=sys.stderr)
        return 1
    for (customer, currency), amount in sorted(sums.items()):
        print(f"{customer}\t{currency}\t{amount}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
