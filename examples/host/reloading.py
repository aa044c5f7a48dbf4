#!/usr/bin/env python3
"""A long-running billing host in Python: it starts once, then answers
commands on standard input, one per line, until the input ends:

    rate      rates every call of the calls file, prints the total per currency
    reload    loads the catalogue again (after prices changed in the database)

    python3 reloading.py DATABASE-URL SETTINGS-FILE CALLS.csv

The catalogue (rates, rate items and the other reference tables) is loaded
once, at start-up, and shared by every thread of the process; a price changed
in the database is rated only after `reload`. A reload that fails (a catalogue
that cannot be loaded) prints why and the host goes on rating with the
catalogue it had."""
import decimal
import sys

import rating
from host import read_calls


def main(database_url, settings, calls_path):
    rater = rating.Rater()
    rater.initialize(rating.open_database(database_url), settings, "reloading.py")
    try:
        for command in sys.stdin:
            command = command.strip()
            if command == "rate":
                totals = {}
                for call in read_calls(calls_path):
                    result = rater.rate(**call)
                    for entry in result.journal:
                        totals[call["currency"]] = totals.get(call["currency"], decimal.Decimal(0)) + entry.total
                print(" ".join(f"{currency} {total}" for currency, total in sorted(totals.items())), flush=True)
            elif command == "reload":
                try:
                    rater.reload()
                    print("reloaded", flush=True)
                except rating.Error as e:
                    print("reload failed: " + e.description.splitlines()[0], flush=True)
            elif command:
                print(f"unknown command {command!r}", flush=True)
    finally:
        rater.terminate()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: reloading.py DATABASE-URL SETTINGS-FILE CALLS.csv")
    main(*sys.argv[1:])
