// The Python module `rating`: the library's request layer for Python hosts.
// open_database() and Rater (initialize, rate, terminate) wrap openDatabase and
// Main; rate() returns a RateResult whose journal holds JournalEntry and
// JournalItem objects, with amounts as decimal.Decimal and dates as
// datetime.date. Failures of open_database() and initialize() raise
// rating.Error: its text reads as sentences, naming the database or the
// settings file; attributes number (never 0), description (the library's
// exact error text: for a failed start-up, Initialize's) and database. A
// failed rating call is a RateResult with ok False, as in C++. initialize()
// returns the settings warnings as a list of rating.SettingsWarning. A Rater
// is a context manager: leaving the with block terminates it. Every class,
// method and property carries its docstring here; python/rating/__init__.pyi
// holds the same names typed.
//
// Threads: as in C++, the component keeps its state per thread (the
// catalogue, per process, is shared by the threads; reload() loads it again);
// use one Database and one Rater per thread. The module holds the GIL while it
// rates.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <rating/Database.h>
#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Journal.h>
#include <rating/Main.h>
#include <rating/Money.h>
#include <rating/Request.h>
#include <rating/Value.h>
#include <rating/Version.h>

namespace py = pybind11;

namespace {

// An open database as Python sees it.
struct PyDatabase {
    // Shared ownership: the Python object holds one reference and an initialized rater another, so
    // a program may drop its Database object while the rater goes on working.
    std::shared_ptr<rating::Database> database;
};

// rating.Error. Held for the life of the process: it is never released, so
// that no reference is dropped after the interpreter has finished.
py::object& errorType() {
    // The slot starts as an empty handle and is filled when the module is set up. setError calls
    // what it holds, so the assignment must come before anything that can raise this error.
    static py::object* type = new py::object();
    return *type;
}

// An error text as sentences: each message of "message.\r\n[N: description]"
// becomes "Message (error N: description).", the messages joined by a space.
std::string sentences(const std::string& text) {
    // Worked example: "a failed.\r\n[7: x]\r\n\r\nb failed." splits at the blank line into two
    // messages. The first gives head "a failed" and cause "7: x", the second has no cause, and the
    // result is "A failed (error 7: x). b failed."
    std::string out;
    size_t from = 0;
    while (from <= text.size()) {
        // A blank line separates messages, while a single line break followed by "[" belongs to
        // one message. Searching for the four-character separator first keeps each cause with its
        // own message.
        size_t end = text.find("\r\n\r\n", from);
        if (end == std::string::npos) end = text.size();
        const std::string message = text.substr(from, end - from);
        // When there is no bracketed cause this is npos, and substr(0, npos) below then takes the
        // whole message as the head.
        const size_t at = message.find("\r\n[");
        // The closing full stop and spaces are cut off because the cause goes inside the sentence,
        // and the full stop is added again after it.
        std::string head = message.substr(0, at);
        while (!head.empty() && (head.back() == '.' || head.back() == ' ')) head.pop_back();
        if (!out.empty()) out += ' ';
        out += head;
        if (at != std::string::npos) {
            // The 3 skips "\r\n[". Only one closing bracket is dropped from the end, so brackets
            // inside the description stay.
            std::string cause = message.substr(at + 3);
            if (!cause.empty() && cause.back() == ']') cause.pop_back();
            out += " (error " + cause + ")";
        }
        out += '.';
        // Steps over the four separator characters. After the last message end equals text.size(),
        // so from passes the size and the loop ends.
        from = end + 4;
    }
    // Only the very first letter of the result is raised, and only a to z: a text that starts with
    // a digit, a capital or a UTF-8 multibyte character stays as it is.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Sets rating.Error(message) with its number, description and database as
// the pending Python error.
void setError(int32_t number, const std::string& message, const std::string& description,
              const std::string& database = std::string()) {
    // Calling the class makes an instance, so the three attributes belong to this one error and
    // not to the class. PyErr_SetObject takes its own references, which lets the local object go
    // at the end of the function. The function only marks the error as pending: a caller in a
    // bound method must then throw py::error_already_set, while the exception translator just
    // returns.
    py::object error = errorType()(message);
    error.attr("number") = number;
    error.attr("description") = description;
    error.attr("database") = database;
    PyErr_SetObject(errorType().ptr(), error.ptr());
}

// A database that could not be opened: the library's text as a sentence.
[[noreturn]] void raiseOpenError(const rating::Error& e, const std::string& url) {
    // Python shows the readable sentence, with the hint added for a missing file, while the
    // description attribute keeps the library's text unchanged. Programs can match on the
    // description or the number without depending on the wording of the message.
    std::string message = sentences(e.description());
    if (e.number() == rating::errors::kFileNotFound)
        message += " Pass create=True to make a new, empty database.";
    // The URL passes through shownDatabaseUrl before it becomes the database attribute; use the
    // same call wherever a URL may end up in an error, not the raw argument.
    setError(e.number(), message, e.description(), rating::shownDatabaseUrl(url));
    // The constructor of error_already_set picks up the pending Python error, so setError has to
    // run first.
    throw py::error_already_set();
}

// Goes through text, not through a float, so that the Decimal has exactly the digits of the
// amount: a float would bring in binary rounding for a value such as 0.10. The import is cheap
// after the first call, because Python keeps loaded modules.
py::object decimal(rating::Money amount) {
    return py::module_::import("decimal").attr("Decimal")(amount.toString());
}

// Only year, month and day are carried over, so a time of day in the library's date does not reach
// Python.
py::object pyDate(rating::Date date) {
    int y = 0, m = 0, d = 0;
    date.toYmd(y, m, d);
    return py::module_::import("datetime").attr("date")(y, m, d);
}

// A key or a journal value as the Python value that says the same.
py::object pyValue(const rating::Value& value) {
    using Type = rating::Value::Type;
    // get<T>() gives a pointer that is dereferenced unchecked, so each case must ask for exactly
    // the type its label names. Empty and Null stay apart: the first becomes "", the second None.
    switch (value.type()) {
        case Type::Empty:
            return py::str("");
        case Type::Null:
            return py::none();
        case Type::Int16:
            return py::int_(*value.get<int16_t>());
        case Type::Int32:
            return py::int_(*value.get<int32_t>());
        case Type::Double: {
            // A whole-number key held as a double (beyond 32 bits) is an int.
            const double d = *value.get<double>();
            // Up to 2 to the power 53 a double holds every whole number exactly, so the cast loses
            // nothing: 3000000000.0 becomes the int 3000000000, while 2.5 stays a float. NaN fails
            // the first test and infinity the second, so neither reaches the integer cast, which
            // would be undefined for them.
            if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0)
                return py::int_(static_cast<int64_t>(d));
            return py::float_(d);
        }
        case Type::Money:
            return decimal(*value.get<rating::Money>());
        case Type::Date:
            return pyDate(*value.get<rating::Date>());
        case Type::String:
            return py::str(*value.get<std::string>());
        case Type::Bool:
            return py::bool_(*value.get<bool>());
    }
    // The switch has no default label, so a compiler can warn when a new value type is not
    // handled; this return covers a type that matches no case.
    return py::none();
}

// A key from Python: int, str or None.
rating::Value keyValue(const char* field, const py::handle& key) {
    // None becomes an explicit Null, which is a different value from an empty text.
    if (key.is_none()) return rating::Value::null();
    // Python's bool is a subclass of int, so this test must come before the int test; otherwise
    // True would be taken as key 1.
    if (py::isinstance<py::bool_>(key))
        throw py::type_error(std::string(field) + " must be an int, a str or None");
    if (py::isinstance<py::int_>(key)) {
        const auto n = key.cast<py::int_>();
        int overflow = 0;
        // On overflow this returns -1 and sets the flag without raising a Python error. The flag
        // has to be tested and not the result, since -1 is also a possible key.
        const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (overflow != 0) throw py::value_error(std::string(field) + " is outside the 64-bit range");
        return rating::Value::key(v);
    }
    // A str is kept as text even when it holds digits: "42" is passed on as a string and not
    // turned into the number 42.
    if (py::isinstance<py::str>(key)) return rating::Value(key.cast<std::string>());
    throw py::type_error(std::string(field) + " must be an int, a str or None");
}

// A datetime.date (a datetime.datetime keeps its time of day).
rating::Date toDate(const char* field, const py::handle& value) {
    const py::module_ datetime = py::module_::import("datetime");
    // datetime.datetime is a subclass of datetime.date, so this one test lets both through. A date
    // written as a str is refused with TypeError.
    if (!py::isinstance(value, datetime.attr("date")))
        throw py::type_error(std::string(field) + " must be a datetime.date");
    const int y = value.attr("year").cast<int>(), m = value.attr("month").cast<int>(),
              d = value.attr("day").cast<int>();
    try {
        // Tells a datetime from a plain date, which has no hour, minute or second to read.
        // Microseconds and a time zone are not read, so the clock time is taken as written,
        // without conversion.
        if (py::isinstance(value, datetime.attr("datetime")))
            return rating::Date::fromYmdHms(y, m, d, value.attr("hour").cast<int>(),
                                            value.attr("minute").cast<int>(),
                                            value.attr("second").cast<int>());
        return rating::Date::fromYmd(y, m, d);
    } catch (const rating::Error&) {
        // Python dates start at year 1, so a valid Python date can still be refused by the
        // library. It is reported as a ValueError naming the field, like the other bad arguments,
        // and not as rating.Error.
        throw py::value_error(std::string(field) + " lies outside the years 100 to 9999");
    }
}

// Only None means "no date". Any other value goes to toDate, so an empty str raises TypeError
// here, unlike in the C interface, where "" stands for none.
std::optional<rating::Date> optionalDate(const char* field, const py::handle& value) {
    if (value.is_none()) return std::nullopt;
    return toDate(field, value);
}

// Takes a long long so that the range is tested before the value is narrowed: 40000 is refused
// here, where a plain cast to 16 bits would typically turn it into -25536.
int16_t smallNumber(const char* field, long long value) {
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        throw py::value_error(std::string(field) + " is outside -32768 to 32767");
    return static_cast<int16_t>(value);
}

// The customer key goes through pyValue and Python's own repr, so the output shows whether it is
// an int (42) or a str ('42'). The description is quoted and escaped the same way.
std::string entryRepr(const rating::JournalEntry& e) {
    return "JournalEntry(kind='" + e.kind +
           "', customer_key=" + py::repr(pyValue(e.customerKey)).cast<std::string>() +
           ", description=" + py::repr(py::str(e.description)).cast<std::string>() +
           ", total=" + e.total().toString() + ", items=" + std::to_string(e.items.size()) + ")";
}

}  // namespace

// Runs when Python imports the module. The name must match the name of the extension file, because
// Python looks for an init function of that name. Classes are registered before the functions that
// use them, so the signatures pybind11 puts into the docstrings show Python names such as Database
// and not C++ ones.
PYBIND11_MODULE(rating, m) {
    m.doc() =
        "The rating library: rate services of subscription billing and read the journal.\n\n"
        "Threads: the component's state (the database and settings of initialize(), the prepared "
        "statements, the working lists of a call) is kept per thread and shared by every Rater of that "
        "thread: a second Rater's initialize() re-points the first, and terminate() on either stops both. "
        "The catalogue (the reference tables) is the process's, shared by every thread; reload() loads it "
        "again for all. Use one Database and one Rater per thread; the module holds the GIL while it rates.";
    // Fixed when the module is compiled, from the header it was built with.
    m.attr("__version__") = RATING_VERSION_STRING;
    // The four kinds are exported as plain ints because rate() takes rate_item_type as an int and
    // checks it against 1 to 4. A new kind needs a constant here and a wider check there.
    m.attr("BALANCE_POSTING") = static_cast<int>(rating::RateItemType::BalancePosting);
    m.attr("ONE_TIME") = static_cast<int>(rating::RateItemType::OneTime);
    m.attr("PERIODIC") = static_cast<int>(rating::RateItemType::Periodic);
    m.attr("USAGE") = static_cast<int>(rating::RateItemType::Usage);

    // Creates the Python class, adds it to the module and stores it in the slot that setError
    // reads. This alone does not turn C++ errors into Python ones; the translator registered below
    // does that.
    errorType() = py::exception<rating::Error>(m, "Error");
    errorType().attr("__doc__") =
        "A database that cannot be opened, a component that cannot start, or records that are no "
        "journal. Attributes: number (the library's error number) and description (its exact text).";
    // Serves the bound functions that do not catch rating::Error themselves, such as
    // parse_journal. The message is the description as it stands, not reworked into sentences, and
    // database is "". Exceptions of other types leave the lambda again, and pybind11 offers them
    // to its next translator.
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const rating::Error& e) {
            setError(e.number(), e.description(), e.description());
        }
    });

    // This class, like the journal and result classes below, has no constructor bound and only
    // read-only members: Python code receives such objects but cannot make or change them.
    py::class_<rating::SettingsWarning>(
        m, "SettingsWarning", "Something in the settings file that start-up does not read as written.")
        .def_readonly("line", &rating::SettingsWarning::line, "The line of the settings file (int).")
        .def_readonly("text", &rating::SettingsWarning::text,
                      "What is not read as written, e.g. \"[Rating] PeriodJournalDescripton: did you mean "
                      "PeriodJournalDescription?\"")
        .def(
            "__str__",
            [](const rating::SettingsWarning& w) { return "line " + std::to_string(w.line) + ": " + w.text; },
            "\"line N: \" and the text.")
        .def(
            "__repr__",
            [](const rating::SettingsWarning& w) {
                return "SettingsWarning(line=" + std::to_string(w.line) +
                       ", text=" + py::repr(py::str(w.text)).cast<std::string>() + ")";
            },
            "The line and the text.");

    // Dates and amounts need property functions because pybind11 has no conversion for
    // rating::Date and rating::Money. The text members convert directly and are bound as they are.
    py::class_<rating::JournalItem>(m, "JournalItem",
                                    "One posting of a journal entry: date, account and amount.")
        .def_property_readonly(
            "post_date", [](const rating::JournalItem& i) { return pyDate(i.postDate); },
            "The posting date (datetime.date).")
        .def_readonly("account_code", &rating::JournalItem::accountCode,
                      "The general-ledger account code (str, at most 20 characters).")
        .def_readonly("description", &rating::JournalItem::description,
                      "The item's text (str, at most 60 characters).")
        .def_property_readonly(
            "amount", [](const rating::JournalItem& i) { return decimal(i.amount); },
            "The signed amount (decimal.Decimal, exact).")
        .def(
            "__repr__",
            [](const rating::JournalItem& i) {
                return "JournalItem(account_code=" + py::repr(py::str(i.accountCode)).cast<std::string>() +
                       ", amount=" + i.amount.toString() + ")";
            },
            "The account code and the amount.");

    // The items member is a C++ vector, converted to a new Python list on each access. Changing
    // that list does not change the entry, and a loop that reads it often should keep it in a
    // variable.
    py::class_<rating::JournalEntry>(m, "JournalEntry",
                                     "One charged rate item or usage group of a call, with its items.")
        .def_property_readonly(
            "post_date", [](const rating::JournalEntry& e) { return pyDate(e.postDate); },
            "The posting date (datetime.date).")
        .def_property_readonly(
            "period_start", [](const rating::JournalEntry& e) { return pyDate(e.periodStart); },
            "The first day of the period charged (datetime.date).")
        .def_property_readonly(
            "period_end", [](const rating::JournalEntry& e) { return pyDate(e.periodEnd); },
            "The last day of the period charged (datetime.date).")
        .def_property_readonly(
            "customer_key", [](const rating::JournalEntry& e) { return pyValue(e.customerKey); },
            "The customer's key: int, or str for a key that is no number.")
        .def_property_readonly(
            "service_key", [](const rating::JournalEntry& e) { return pyValue(e.serviceKey); },
            "The service's key: int, str, or None where the record reads NULL.")
        .def_readonly("journal_code", &rating::JournalEntry::journalCode, "The journal code (str, \"S\").")
        .def_readonly("kind", &rating::JournalEntry::kind,
                      "The kind of charge (str): \"O\" one-time, \"P\" periodic prepaid, \"F\" periodic "
                      "not prepaid, \"U\" usage.")
        .def_readonly("description", &rating::JournalEntry::description,
                      "The entry's text (str, at most 80 characters).")
        .def_property_readonly(
            "negative_total", [](const rating::JournalEntry& e) { return decimal(e.negativeTotal); },
            "The magnitude of the negative item amounts (decimal.Decimal).")
        .def_property_readonly(
            "positive_total", [](const rating::JournalEntry& e) { return decimal(e.positiveTotal); },
            "The sum of the item amounts of 0 or more (decimal.Decimal).")
        .def_property_readonly(
            "total", [](const rating::JournalEntry& e) { return decimal(e.total()); },
            "The sum of the item amounts: positive_total - negative_total (decimal.Decimal).")
        .def_readonly("items", &rating::JournalEntry::items, "The entry's items (list of JournalItem).")
        .def("__repr__", &entryRepr,
             "The kind, the customer key, the description, the total and the item count.");

    // A failed rating call does not raise, so the caller has to test the result; __bool__ allows
    // "if not result:". The records and journal lists are built anew on each access, as with an
    // entry's items.
    py::class_<rating::RateResult>(m, "RateResult",
                                   "What Rater.rate() hands back: success or the error text, the unused free "
                                   "days and the journal.")
        .def_readonly("ok", &rating::RateResult::ok, "True when the call rated (bool).")
        .def_readonly("error", &rating::RateResult::error,
                      "The error text of a failed call (str); \"\" when ok. A raised error reads "
                      "\"Error N: description\".")
        .def_readonly("raised", &rating::RateResult::raised,
                      "True when the call failed with a raised error (an arithmetic failure, a failed "
                      "database call): error_number and error_description then say which.")
        .def_readonly("error_number", &rating::RateResult::errorNumber,
                      "The number of the raised error (int); 0 when none was raised.")
        .def_readonly("error_description", &rating::RateResult::errorDescription,
                      "The description of the raised error (str); \"\" when none was raised.")
        .def_readonly("unused_free_days", &rating::RateResult::unusedFreeDays,
                      "The free days left over for the next period (int).")
        .def_readonly("records", &rating::RateResult::records,
                      "The journal records as the component wrote them (list of str); none when the call "
                      "wrote no journal.")
        .def_readonly("journal", &rating::RateResult::journal,
                      "The records of a successful call read into entries (list of JournalEntry); empty "
                      "for a failed call.")
        .def(
            "__bool__", [](const rating::RateResult& r) { return r.ok; }, "ok: True when the call rated.")
        .def(
            "__repr__",
            [](const rating::RateResult& r) {
                // The leading std::string is needed: without it the first "+" would join two
                // character pointers, which does not compile.
                return std::string("RateResult(ok=") + (r.ok ? "True" : "False") +
                       ", error=" + py::repr(py::str(r.error)).cast<std::string>() +
                       ", entries=" + std::to_string(r.journal.size()) + ")";
            },
            "ok, the error text and the number of journal entries.");

    // Nothing but the docstring is bound, so to Python this is an opaque handle that can only be
    // passed on.
    py::class_<PyDatabase>(
        m, "Database",
        "An open database connection, made by open_database() and handed to "
        "Rater.initialize(); closed once neither a Python reference nor an initialized Rater holds it.");

    m.def(
        "open_database",
        [](const std::string& url, bool create) {
            try {
                // Without create=True a mistyped SQLite path raises an error instead of leaving a
                // new, empty file behind.
                return PyDatabase{rating::openDatabase(
                    url, create ? rating::OpenMode::Create : rating::OpenMode::Existing)};
            } catch (const rating::Error& e) {
                // raiseOpenError is marked noreturn, so this branch needs no return value.
                raiseOpenError(e, url);
            }
        },
        py::arg("url"), py::arg("create") = false,
        "Opens a database: \"sqlite:PATH\", a bare path, \":memory:\" or \"postgresql://...\". An SQLite "
        "file must exist unless create is True. Raises rating.Error, naming the database, when it cannot be "
        "opened (number 53 for a missing file).");

    // Bound directly, without a wrapper: pybind11 turns the list of str into a vector and the
    // entries back into a list, and a rating::Error reaches Python through the translator.
    m.def("parse_journal", &rating::parseJournal, py::arg("records"),
          "Reads journal records (a list of str) into a list of JournalEntry. Raises rating.Error for "
          "records that are no journal.");

    py::class_<rating::Main>(m, "Rater",
                             "The rating component: initialize() it on a database, rate() services, "
                             "terminate() it. As a context manager (with rating.Rater() as rater:) it is "
                             "terminated when the block ends, also by an exception. Its state is per thread: "
                             "every Rater of one thread shares it (see the module's threading notes).")
        .def(py::init<>(), "A Rater that is not initialized yet.")
        .def(
            "__enter__", [](rating::Main& main) -> rating::Main& { return main; },
            py::return_value_policy::reference_internal, "Returns the Rater itself.")
        .def(
            "__exit__",
            [](rating::Main& main, const py::object&, const py::object&, const py::object&) {
                // The lambda returns nothing, which Python sees as None, so an exception from the
                // with block is not swallowed. Since the raters of a thread share one state,
                // leaving the block also stops any other Rater of the same thread.
                main.Terminate();
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "Terminates the Rater; an exception raised in the with block goes on.")
        .def(
            "initialize",
            [](rating::Main& main, const PyDatabase& database, const std::string& settings,
               const std::string& userId) {
                try {
                    // Only the warnings of the start-up result are handed to Python. They do not
                    // stop the start-up: a non-empty list still means the rater is initialized.
                    return main.initialize(database.database, settings, userId).warnings;
                } catch (const rating::StartupError& e) {
                    // Caught here and not left to the translator because StartupError carries
                    // more: the message is made from the full description, the description
                    // attribute gets Initialize's own text, and the database attribute is filled.
                    setError(e.number(), sentences(e.description()), e.errorText(), e.database());
                    throw py::error_already_set();
                }
            },
            py::arg("database"), py::arg("settings"), py::arg("user_id") = "python",
            "Starts the component on the database with the settings file and returns the settings warnings "
            "(a list of SettingsWarning; empty when the file is read as written). A settings file that is "
            "missing, a folder or no text is refused before anything starts. Raises rating.Error naming the "
            "settings file or the database; its description is the exact error text.")
        .def("terminate", &rating::Main::Terminate,
             "Releases the database; rate() then fails with \"Rating component is not initialized.\" until "
             "the next initialize(). Terminating twice does nothing more.")
        .def(
            "reload",
            [](rating::Main& main) {
                // ReloadCatalogue reports failure by its return value and not by an exception; an
                // empty text means success.
                const std::string error = main.ReloadCatalogue();
                if (error.empty()) return;
                // There is no error object to ask for a number, so it is read out of the text. No
                // database is passed, so that attribute is "".
                setError(rating::errorTextNumber(error), sentences(error), error);
                throw py::error_already_set();
            },
            "Loads the catalogue (the reference tables) again through this rater's database and prepares "
            "its statements again. On success every Rater of the process rates with the new catalogue, this "
            "one at once, those of other threads from their next rate(). On failure the old catalogue stays "
            "and rating.Error is raised with the error text.")
        .def(
            "rate",
            [](rating::Main& main, const py::object& customerKey, const std::string& currency,
               const py::object& serviceKey, const std::string& serviceType, const std::string& servicePeriod,
               const py::object& postDate, const py::object& periodStart, const py::object& periodEnd,
               long long totalDays, int rateItemType, const std::string& serviceId,
               const std::string& package, const std::string& promotion, const py::object& serviceStart,
               const py::object& serviceEnd, std::optional<long long> periodEndDay, bool prepaid,
               bool newService, long long unusedFreeDays) {
                // The request is filled completely before the component is called, so a bad
                // argument raises TypeError or ValueError and no rating starts. Fields are checked
                // in the order of these lines: with several bad ones, the error names the first.
                rating::RateRequest request;
                request.customerKey = keyValue("customer_key", customerKey);
                request.currency = currency;
                request.serviceKey = keyValue("service_key", serviceKey);
                request.serviceId = serviceId;
                request.serviceType = serviceType;
                request.servicePeriod = servicePeriod;
                request.package = package;
                request.promotion = promotion;
                request.serviceStart = optionalDate("service_start", serviceStart);
                request.serviceEnd = optionalDate("service_end", serviceEnd);
                request.postDate = toDate("post_date", postDate);
                // With None the field is left as RateRequest sets it up, so "no such day" is not
                // expressed by a special number such as 0.
                if (periodEndDay) request.periodEndDay = smallNumber("period_end_day", *periodEndDay);
                request.periodStart = toDate("period_start", periodStart);
                request.periodEnd = toDate("period_end", periodEnd);
                request.totalDays = smallNumber("total_days", totalDays);
                // Tested before the cast, because static_cast would accept 7 without complaint and
                // pass on a kind that does not exist.
                if (rateItemType < 1 || rateItemType > 4)
                    throw py::value_error("rate_item_type must be 1 to 4 (BALANCE_POSTING ... USAGE)");
                request.rateItemType = static_cast<rating::RateItemType>(rateItemType);
                request.prepaid = prepaid;
                request.newService = newService;
                request.unusedFreeDays = smallNumber("unused_free_days", unusedFreeDays);
                // A call that fails in the rating comes back as an ordinary RateResult with ok
                // False, so there is no try block here.
                return main.rate(request);
            },
            py::kw_only(), py::arg("customer_key"), py::arg("currency"), py::arg("service_key"),
            py::arg("service_type"), py::arg("service_period"), py::arg("post_date"), py::arg("period_start"),
            py::arg("period_end"), py::arg("total_days"), py::arg("rate_item_type"),
            py::arg("service_id") = "", py::arg("package") = "", py::arg("promotion") = "",
            py::arg("service_start") = py::none(), py::arg("service_end") = py::none(),
            py::arg("period_end_day") = py::none(), py::arg("prepaid") = false,
            py::arg("new_service") = false, py::arg("unused_free_days") = 0,
            "Rates one service for one billing period and one kind of charge (rate_item_type 1 to 4). "
            "Returns a RateResult: ok, error, the unused free days and the journal.");
}
