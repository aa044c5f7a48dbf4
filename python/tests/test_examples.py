"""The Python example hosts: host.py prints the journal that
`rater run --format records` prints for the same calls, and totals.py sums it
per customer to the totals of rater's summary."""
import decimal
import os
import re
import subprocess
import sys

import pytest

from conftest import DEMO_SETTINGS, SOURCE_DIR, make_demo_database

HOSTS = os.path.join(SOURCE_DIR, "examples", "host")
CALL_FILES = {"host calls": os.path.join(HOSTS, "calls.csv"),
              "demo calls": os.path.join(SOURCE_DIR, "examples", "demo", "calls.csv")}


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def rater_run(tmp_path, calls):
    url = make_demo_database(tmp_path / "rater.db")
    return run([os.environ["RATER"], "run", "--db", url, "--settings", DEMO_SETTINGS, "--format", "records", calls])


@pytest.mark.parametrize("calls", CALL_FILES.values(), ids=CALL_FILES.keys())
def test_host_prints_the_journal_rater_prints(tmp_path, calls):
    expected = rater_run(tmp_path, calls).stdout
    url = make_demo_database(tmp_path / "host.db")
    printed = run([sys.executable, os.path.join(HOSTS, "host.py"), url, DEMO_SETTINGS, calls]).stdout
    assert printed.count("\n") > 10
    assert printed == expected


def test_totals_sum_the_journal_per_customer(tmp_path):
    calls = CALL_FILES["demo calls"]
    summary = rater_run(tmp_path, calls).stderr
    url = make_demo_database(tmp_path / "totals.db")
    printed = run([sys.executable, os.path.join(HOSTS, "totals.py"), url, DEMO_SETTINGS, calls]).stdout
    assert printed.splitlines() == [
        "1001\tUSD\t90.50",
        "1002\tUSD\t120.65",
        "1003\tUSD\t85.46",
        "1004\tEUR\t25",
        "1005\tUSD\t13.45",
    ]
    # Per currency they add up to rater's totals.
    per_currency = {}
    for line in printed.splitlines():
        _, currency, amount = line.split("\t")
        per_currency[currency] = per_currency.get(currency, decimal.Decimal(0)) + decimal.Decimal(amount)
    rater_totals = dict(re.findall(r"total (\w+) +([-\d.]+)", summary))
    assert {c: decimal.Decimal(a) for c, a in rater_totals.items()} == per_currency


def test_a_long_running_host_rates_a_changed_price_after_a_reload(tmp_path):
    import sqlite3
    url = make_demo_database(tmp_path / "reloading.db")
    host = subprocess.Popen([sys.executable, os.path.join(HOSTS, "reloading.py"), url, DEMO_SETTINGS,
                             CALL_FILES["demo calls"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(command):
        host.stdin.write(command + "\n")
        host.stdin.flush()
        return host.stdout.readline().rstrip("\n")

    def change(sql):
        with sqlite3.connect(tmp_path / "reloading.db") as con:
            con.executescript(sql)

    try:
        assert ask("rate") == "EUR 25 USD 310.06"
        change("UPDATE tblRateItem SET CurrencyAmount = 59.95 WHERE CurrencyAmount = 49.95;")
        assert ask("rate") == "EUR 25 USD 310.06"
        assert ask("reload") == "reloaded"
        new_totals = ask("rate")
        assert new_totals == "EUR 25 USD 331.89"
        change("INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd');")
        assert ask("reload") == "reload failed: Unable to load currencies."
        assert ask("rate") == new_totals
    finally:
        host.stdin.close()
        assert host.wait(timeout=60) == 0


def test_host_warns_of_settings_it_does_not_read_as_written(tmp_path):
    settings = tmp_path / "rating.ini"
    with open(DEMO_SETTINGS) as demo:
        settings.write_text(demo.read() + "\n[Rating]\nPeriodJournalDescripton=x\n")
    line = settings.read_text().count("\n")
    url = make_demo_database(tmp_path / "host.db")
    printed = run([sys.executable, os.path.join(HOSTS, "host.py"), url, str(settings), CALL_FILES["host calls"]])
    assert printed.stderr == (f"host.py: warning: {settings}, line {line}: [Rating] PeriodJournalDescripton: "
                              "did you mean PeriodJournalDescription?\n")
