"""The Python module: rate() returns the parsed journal (Decimal amounts,
datetime.date dates), failures are a RateResult or rating.Error with the
library's exact text, and bad arguments are refused before anything is rated."""
import ast
import datetime
import decimal
import json
import os
import re
import subprocess
import sys
import threading

import pytest

import rating
from conftest import DEMO_SETTINGS, SOURCE_DIR, make_demo_database, on_fresh_thread

MARCH = dict(currency="USD", service_period="MONTHLY", post_date=datetime.date(2024, 3, 31), period_end_day=31,
             period_start=datetime.date(2024, 3, 1), period_end=datetime.date(2024, 3, 31), total_days=31)
ADA_FIBRE = dict(MARCH, customer_key=1001, service_key=2001, service_id="ADA-FIBRE", service_type="BROADBAND",
                 service_start=datetime.date(2023, 11, 1), rate_item_type=rating.PERIODIC, prepaid=True)
ESME_LINE = dict(MARCH, customer_key=1005, service_key=2008, service_id="555-0505", service_type="VOICE",
                 service_start=datetime.date(2024, 3, 10), period_start=datetime.date(2024, 3, 10),
                 rate_item_type=rating.PERIODIC, new_service=True)


@pytest.fixture
def rater(demo_url):
    r = rating.Rater()
    r.initialize(rating.open_database(demo_url), DEMO_SETTINGS, "pytest")
    yield r
    r.terminate()


def test_rate_returns_the_parsed_journal(rater):
    result = rater.rate(**ADA_FIBRE)
    assert result.ok and result.error == "" and not result.raised
    assert [e.kind for e in result.journal] == ["P", "P"]
    plan, addresses = result.journal
    assert plan.post_date == datetime.date(2024, 3, 31)
    assert (plan.period_start, plan.period_end) == (datetime.date(2024, 3, 1), datetime.date(2024, 3, 31))
    assert (plan.customer_key, plan.service_key) == (1001, 2001)
    assert plan.journal_code == "S"
    assert plan.description == "Fibre broadband ADA-FIBRE 03/01-03/31/2024"
    assert (plan.negative_total, plan.positive_total) == (decimal.Decimal("0"), decimal.Decimal("49.95"))
    [item] = plan.items
    assert isinstance(item.amount, decimal.Decimal) and isinstance(item.post_date, datetime.date)
    assert (item.post_date, item.account_code, item.description, item.amount) == (
        datetime.date(2024, 3, 31), "4000", "Fibre 100 plan $49.95", decimal.Decimal("49.95"))
    assert [i.amount for i in addresses.items] == [decimal.Decimal(15), decimal.Decimal(4)]
    assert addresses.total == decimal.Decimal(19)
    # The records are those the journal was read from.
    assert len(result.records) == 5
    assert result.records[1] == "03/31/2024\t\t\t4000\t\t\tFibre 100 plan $49.95\t\t\t49.95"
    assert [e.description for e in rating.parse_journal(result.records)] == [e.description for e in result.journal]


def test_a_free_period_hands_back_its_days(rater):
    result = rater.rate(**dict(ADA_FIBRE, customer_key=1002, service_key=2003, service_id="BROOK-FIBRE",
                               service_start=datetime.date(2024, 3, 18), period_start=datetime.date(2024, 3, 18),
                               new_service=True))
    assert result.ok
    assert (result.journal, result.records, result.unused_free_days) == ([], [], 17)


def test_a_failed_call_is_a_result_with_the_error_text(rater):
    result = rater.rate(**dict(ADA_FIBRE, currency="XXX", unused_free_days=4))
    assert not result.ok and not result
    assert result.error == "Currency code 'XXX' not found.\r\n[0: ]"
    assert (result.raised, result.error_number, result.unused_free_days) == (False, 0, 4)
    assert (result.records, result.journal) == ([], [])


def test_a_raised_error_is_reported_with_its_number(rater):
    # A cycle of 0 days: the prorated line divides by it.
    result = rater.rate(**dict(ESME_LINE, total_days=0))
    assert not result.ok and result.raised
    assert (result.error_number, result.error_description) == (11, "Division by zero")
    assert result.error == "Error 11: Division by zero"
    # The component goes on.
    assert rater.rate(**ESME_LINE).ok


def test_rating_after_terminate_is_refused(rater):
    rater.terminate()
    result = rater.rate(**ADA_FIBRE)
    assert (result.ok, result.error) == (False, "Rating component is not initialized.")


def test_open_and_initialize_failures_raise_rating_error():
    with pytest.raises(rating.Error) as opened:
        rating.open_database("sqlite:/nonexistent-folder/x.db")
    assert (opened.value.number, opened.value.description, opened.value.database) == (
        53, "cannot open the database sqlite:/nonexistent-folder/x.db: no such file", "sqlite:/nonexistent-folder/x.db")
    assert str(opened.value) == ("Cannot open the database sqlite:/nonexistent-folder/x.db: no such file. "
                                 "Pass create=True to make a new, empty database.")
    with pytest.raises(rating.Error) as created:
        rating.open_database("sqlite:/nonexistent-folder/x.db", create=True)
    assert (created.value.number, str(created.value)) == (
        14, "Cannot open the database sqlite:/nonexistent-folder/x.db: unable to open database file.")

    # In a process of its own: a catalogue held by another thread of this one would be shared.
    started = in_fresh_process("""
try:
    rating.Rater().initialize(rating.open_database(":memory:"), settings)
    print(json.dumps(None))
except rating.Error as e:
    print(json.dumps([e.description, e.number, e.database, str(e)]))
""")
    assert started == ["Unable to load accounts.\r\n[1: no such table: tblAccount]", 1, ":memory:",
                       "Initialize failed on the database :memory:: Unable to load accounts "
                       "(error 1: no such table: tblAccount)."]


def in_fresh_process(code, **values):
    """Runs code in a new Python process (no catalogue loaded yet), with rating,
    json and sqlite3 imported, settings naming the demo settings and each of values
    bound to its name; returns the JSON the code printed."""
    prelude = "import json, sqlite3, rating\nsettings = %r\n" % DEMO_SETTINGS
    prelude += "".join("%s = json.loads(%r)\n" % (name, json.dumps(v)) for name, v in values.items())
    done = subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True,
                          env=dict(os.environ), check=False)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_reload_rates_a_changed_price_and_a_failed_reload_keeps_the_old(demo_url):
    # In a process of its own: a reload replaces the catalogue of every thread of the process.
    steps = in_fresh_process("""
call = {k: v for k, v in call.items()}
for k in ("post_date", "period_start", "period_end", "service_start"):
    call[k] = __import__("datetime").date.fromisoformat(call[k])
rater = rating.Rater()
rater.initialize(rating.open_database(url), settings, "pytest")
def price():
    return str(rater.rate(**call).journal[0].positive_total)
def change(sql):
    con = sqlite3.connect(url[len("sqlite:"):])
    con.executescript(sql)
    con.close()
steps = [price()]
change("UPDATE tblRateItem SET CurrencyAmount = 59.95 WHERE CurrencyAmount = 49.95;")
steps.append(price())
rater.reload()
steps.append(price())
change("UPDATE tblRateItem SET CurrencyAmount = 69.95 WHERE CurrencyAmount = 59.95;"
       "INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd');")
try:
    rater.reload()
    steps.append("reloaded")
except rating.Error as e:
    steps.append(e.description)
steps.append(price())
print(json.dumps(steps))
""", url=demo_url, call={k: (v.isoformat() if isinstance(v, datetime.date) else v) for k, v in ADA_FIBRE.items()})
    assert steps == ["49.95", "49.95", "59.95",
                     "Unable to load currencies.\r\n[457: This key is already associated with an element of "
                     "this collection]",
                     "59.95"]
def test_a_missing_database_file_is_not_created(tmp_path):
    with pytest.raises(rating.Error):
        rating.open_database("sqlite:" + str(tmp_path / "typo.db"))
    assert not (tmp_path / "typo.db").exists()
    rating.open_database("sqlite:" + str(tmp_path / "new.db"), create=True)
    assert (tmp_path / "new.db").exists()


GARBAGE = bytes((i * 7919 + 13) % 256 for i in range(600))


@pytest.mark.parametrize("name, make, number, reason", [
    ("missing file", lambda d: str(d / "typo.ini"), 53, "{}: No such file or directory"),
    ("a folder", lambda d: str(d), 75, "{}: Is a directory"),
    ("garbage bytes", lambda d: (d / "g.ini").write_bytes(GARBAGE) and str(d / "g.ini"), 75,
     "{}: it holds bytes that are no text (a NUL or another control character): it is no settings file"),
])
def test_a_settings_file_that_is_none_is_refused(demo_url, tmp_path, name, make, number, reason):
    path = make(tmp_path)
    text = "cannot read the settings file " + reason.format(path)

    def start():
        rating.Rater().initialize(rating.open_database(demo_url), path)

    with pytest.raises(rating.Error) as refused:
        on_fresh_thread(start)
    assert (refused.value.number, refused.value.description) == (number, text), name
    assert str(refused.value) == "Initialize failed: " + text + ".", name


def test_initialize_returns_the_settings_warnings(demo_url, tmp_path):
    settings = tmp_path / "s.ini"
    settings.write_text("[Rating]\nPeriodJournalDescripton=x\nPeriodJournalDescription=[[Identifer]]\n"
                        "[Rounding]\nProrating=1.5\nUsage=7\n")

    def start():
        return rating.Rater().initialize(rating.open_database(demo_url), str(settings))

    warnings = on_fresh_thread(start)
    assert [(w.line, w.text) for w in warnings] == [
        (2, "[Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?"),
        (3, "[Rating] PeriodJournalDescription: [[Identifer]] names no parameter of periodic entries (Identifier, "
            "ServiceType, ServiceTypeDescription, StartDate, EndDate, RateItemDescription): it is written as it "
            "stands"),
        (5, "[Rounding] Prorating: \"1.5\" is not a whole number; it is read as 2"),
        (6, "[Rounding] Usage: 7 is no rounding method (0 rounds down, 1 to the nearest, 2 up): it rounds as 1, "
            "to the nearest"),
    ]
    assert str(warnings[0]) == "line 2: [Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?"
    assert on_fresh_thread(lambda: rating.Rater().initialize(rating.open_database(demo_url), DEMO_SETTINGS)) == []


@pytest.mark.parametrize("change, error, message", [
    (dict(rate_item_type=5), ValueError, "rate_item_type must be 1 to 4 (BALANCE_POSTING ... USAGE)"),
    (dict(total_days=40000), ValueError, "total_days is outside -32768 to 32767"),
    (dict(period_end_day=-40000), ValueError, "period_end_day is outside -32768 to 32767"),
    (dict(post_date="2024-03-31"), TypeError, "post_date must be a datetime.date"),
    (dict(service_start=datetime.date(99, 1, 1)), ValueError, "service_start lies outside the years 100 to 9999"),
    (dict(customer_key=2 ** 64), ValueError, "customer_key is outside the 64-bit range"),
    (dict(customer_key=True), TypeError, "customer_key must be an int, a str or None"),
    (dict(service_key=1.5), TypeError, "service_key must be an int, a str or None"),
])
def test_bad_arguments_are_refused(rater, change, error, message):
    with pytest.raises(error) as raised:
        rater.rate(**dict(ADA_FIBRE, **change))
    assert str(raised.value) == message


def test_keys_and_times_of_day_pass_through(rater):
    # A text customer key, a Null service key, a post date with a time of day:
    # the records show what RatePeriod received.
    result = rater.rate(**dict(ADA_FIBRE, post_date=datetime.datetime(2024, 3, 31, 14, 30)))
    assert result.ok and result.journal[0].post_date == datetime.date(2024, 3, 31)
    result = rater.rate(**dict(ADA_FIBRE, customer_key="C-1001", service_key=None))
    assert result.ok, result.error
    assert result.journal and result.journal[0].customer_key == "C-1001"
    assert result.journal[0].service_key is None


def test_parse_journal_names_the_record_that_is_no_journal():
    with pytest.raises(rating.Error) as raised:
        rating.parse_journal(["01/31/2024\t\t\t4000\t\t\tx\t\t\t1"])
    assert raised.value.number == 13
    assert raised.value.description == "Journal record 1: an entry record has 11 fields, this one has 4."
    assert rating.parse_journal([""]) == []


def test_version():
    assert rating.__version__.count(".") == 2


class Stop(Exception):
    pass


def leave_normally(rater):
    assert rater.rate(**ADA_FIBRE).ok


def leave_by_an_exception(rater):
    assert rater.rate(**ADA_FIBRE).ok
    raise Stop()


@pytest.mark.parametrize("block", [leave_normally, leave_by_an_exception], ids=["normally", "by an exception"])
def test_leaving_the_with_block_terminates_the_rater(demo_url, block):
    def scenario():
        outer = rating.Rater()
        raised = None
        try:
            with outer as rater:
                assert rater is outer
                rater.initialize(rating.open_database(demo_url), DEMO_SETTINGS, "pytest")
                block(rater)
        except Stop as e:
            raised = e
        # An exception of the block goes on; either way the rater is terminated.
        assert (raised is not None) == (block is leave_by_an_exception)
        return outer.rate(**ADA_FIBRE)

    result = on_fresh_thread(scenario)
    assert (result.ok, result.error) == (False, "Rating component is not initialized.")


def test_raters_of_one_thread_share_its_state(demo_url, tmp_path):
    # As the module's docstring says: terminate() on one Rater stops every
    # Rater of the thread; a Rater on another thread goes on.
    other_url = make_demo_database(tmp_path / "other.db")
    started, stopped = threading.Barrier(2), threading.Barrier(2)

    def other_thread():
        rater = rating.Rater()
        rater.initialize(rating.open_database(other_url), DEMO_SETTINGS, "pytest")
        started.wait()
        stopped.wait()
        return rater.rate(**ADA_FIBRE)

    outcome = {}
    thread = threading.Thread(target=lambda: outcome.setdefault("other", other_thread()))
    thread.start()

    def two_raters():
        a, b = rating.Rater(), rating.Rater()
        a.initialize(rating.open_database(demo_url), DEMO_SETTINGS, "pytest")
        b.initialize(rating.open_database(other_url), DEMO_SETTINGS, "pytest")
        assert a.rate(**ADA_FIBRE).ok
        started.wait()
        b.terminate()
        stopped.wait()
        return a.rate(**ADA_FIBRE)

    try:
        result = on_fresh_thread(two_raters)
    finally:
        # Frees the other thread if this one failed before meeting it.
        started.abort()
        stopped.abort()
        thread.join()
    assert (result.ok, result.error) == (False, "Rating component is not initialized.")
    assert outcome["other"].ok, outcome["other"].error


def public_members(owner):
    """(name, object) of what a user of owner reaches: its names without a
    leading underscore, and the special methods the module defines."""
    for name, value in vars(owner).items():
        if not name.startswith("_") or name in ("__init__", "__enter__", "__exit__", "__bool__", "__repr__"):
            yield name, value


def own_text(value):
    """The docstring without the signature line pybind11 puts first."""
    doc = value.__doc__ or ""
    if not isinstance(value, type) and doc.startswith(getattr(value, "__name__", "?") + "("):
        doc = doc.split("\n", 1)[1] if "\n" in doc else ""
    return doc.strip()


def test_every_public_name_has_a_docstring():
    missing = []
    assert own_text(rating)
    for name, value in public_members(rating):
        if isinstance(value, (int, str)):
            continue  # the constants and the version
        if not own_text(value):
            missing.append(name)
        if isinstance(value, type):
            for member, attribute in public_members(value):
                if type(attribute).__name__ == "wrapper_descriptor":
                    continue  # inherited from the base type, not the module's
                if not own_text(attribute):
                    missing.append(f"{name}.{member}")
    assert missing == []
    # Every class and function is covered, members included.
    assert {n for n, v in public_members(rating) if isinstance(v, type)} == {
        "Error", "JournalItem", "JournalEntry", "RateResult", "Database", "Rater", "SettingsWarning"}
    assert {n for n, _ in public_members(rating.Rater)} == {
        "__init__", "__enter__", "__exit__", "initialize", "terminate", "reload", "rate"}


STUBS = os.path.join(SOURCE_DIR, "python", "rating", "__init__.pyi")


def split_parameters(text):
    """The parameters of a signature's text, split at the commas outside brackets."""
    parts, depth, current = [], 0, ""
    for c in text:
        depth += c in "[(" and 1 or c in "])" and -1 or 0
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    return parts + ([current.strip()] if current.strip() else [])


def module_parameters(function):
    """[(name, default or None, keyword only)] from pybind11's signature line."""
    line = function.__doc__.split("\n", 1)[0]
    found = re.fullmatch(r"\w+\((.*)\) -> .*", line)
    assert found, line
    parameters, keyword_only = [], False
    for part in split_parameters(found.group(1)):
        if part == "*":
            keyword_only = True
            continue
        name, _, rest = part.partition(":")
        default = rest.split(" = ", 1)[1] if " = " in rest else None
        parameters.append((name.strip(), None if default is None else ast.literal_eval(default), keyword_only))
    return [p for p in parameters if p[0] != "self"]


def stub_parameters(node):
    args = node.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    parameters = [(a.arg, d, False) for a, d in zip(positional, defaults)]
    parameters += [(a.arg, None if d is None else ast.literal_eval(d), True)
                   for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [p for p in parameters if p[0] != "self"]


def test_the_stubs_name_the_modules_parameters_and_defaults():
    # stubtest cannot read a pybind11 function's parameters; its signature
    # line can: every function and method of the stubs takes the same
    # parameters, in the same order, with the same defaults.
    with open(STUBS, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    compared = []
    for node in tree.body:
        owners = [(node.name, node.body)] if isinstance(node, ast.ClassDef) else [(None, [node])]
        for owner, body in owners:
            for member in body:
                if not isinstance(member, ast.FunctionDef) or member.decorator_list:
                    continue  # properties have no parameters
                target = rating if owner is None else getattr(rating, owner)
                function = getattr(target, member.name)
                if owner == "Error" or not (function.__doc__ or "").startswith(member.name + "("):
                    continue  # not the module's own (an exception's, a base type's)
                name = member.name if owner is None else f"{owner}.{member.name}"
                assert stub_parameters(member) == module_parameters(function), name
                compared.append(name)
    assert {"open_database", "parse_journal", "Rater.__init__", "Rater.initialize", "Rater.rate",
            "Rater.__exit__"} <= set(compared)
