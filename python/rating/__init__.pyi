# Types of the module rating (python/RatingModule.cpp): installed beside it with
# py.typed, checked by mypy and, against the built module, by mypy.stubtest.
import datetime
import decimal
from types import TracebackType
from typing import TypeAlias

_Key: TypeAlias = int | str | None

class _Pybind11Type(type):
    """pybind11's metaclass of the module's classes."""

__version__: str
BALANCE_POSTING: int
ONE_TIME: int
PERIODIC: int
USAGE: int

class Error(Exception):
    number: int
    description: str
    database: str

class SettingsWarning(metaclass=_Pybind11Type):
    @property
    def line(self) -> int: ...
    @property
    def text(self) -> str: ...

class JournalItem(metaclass=_Pybind11Type):
    @property
    def post_date(self) -> datetime.date: ...
    @property
    def account_code(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def amount(self) -> decimal.Decimal: ...

class JournalEntry(metaclass=_Pybind11Type):
    @property
    def post_date(self) -> datetime.date: ...
    @property
    def period_start(self) -> datetime.date: ...
    @property
    def period_end(self) -> datetime.date: ...
    @property
    def customer_key(self) -> _Key: ...
    @property
    def service_key(self) -> _Key: ...
    @property
    def journal_code(self) -> str: ...
    @property
    def kind(self) -> str: ...
    @property
    def description(self) -> str: ...
    @property
    def negative_total(self) -> decimal.Decimal: ...
    @property
    def positive_total(self) -> decimal.Decimal: ...
    @property
    def total(self) -> decimal.Decimal: ...
    @property
    def items(self) -> list[JournalItem]: ...

class RateResult(metaclass=_Pybind11Type):
    @property
    def ok(self) -> bool: ...
    @property
    def error(self) -> str: ...
    @property
    def raised(self) -> bool: ...
    @property
    def error_number(self) -> int: ...
    @property
    def error_description(self) -> str: ...
    @property
    def unused_free_days(self) -> int: ...
    @property
    def records(self) -> list[str]: ...
    @property
    def journal(self) -> list[JournalEntry]: ...
    def __bool__(self) -> bool: ...

class Database(metaclass=_Pybind11Type): ...

def open_database(url: str, create: bool = False) -> Database: ...
def parse_journal(records: list[str]) -> list[JournalEntry]: ...

class Rater(metaclass=_Pybind11Type):
    def __init__(self) -> None: ...
    def __enter__(self) -> Rater: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None: ...
    def initialize(self, database: Database, settings: str, user_id: str = "python") -> list[SettingsWarning]: ...
    def terminate(self) -> None: ...
    def reload(self) -> None: ...
    def rate(
        self,
        *,
        customer_key: _Key,
        currency: str,
        service_key: _Key,
        service_type: str,
        service_period: str,
        post_date: datetime.date,
        period_start: datetime.date,
        period_end: datetime.date,
        total_days: int,
        rate_item_type: int,
        service_id: str = "",
        package: str = "",
        promotion: str = "",
        service_start: datetime.date | None = None,
        service_end: datetime.date | None = None,
        period_end_day: int | None = None,
        prepaid: bool = False,
        new_service: bool = False,
        unused_free_days: int = 0,
    ) -> RateResult: ...
