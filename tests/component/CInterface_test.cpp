// The C interface: every failure is a status with the reason in the thread's
// last error (never an exception), a rating call gives the records
// Main::rate gives, and the handles are released in any order.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Request.h>
#include <rating/rating.h>

#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::sourceDir;

// A file database with the demo catalogue; the file goes with the object.
class DemoFile {
public:
    // Creates the tables first and then runs the demo script, which fills them. The connection is
    // local to the constructor; the tests reach the file afterwards by url().
    DemoFile() {
        auto db = testing::createSqliteTestDatabase(file_.path());
        db->executeScript(testing::readTextFile(sourceDir() + "/examples/demo/demo.sql"));
    }
    std::string url() const { return "sqlite:" + file_.path(); }
    // Changes the file through a connection of its own, as another program would.
    void execute(const std::string& sql) const { SqliteDatabase(file_.path()).executeScript(sql); }

private:
    // Removes the file when the object goes, so a DemoFile has to outlive the raters and databases
    // opened on it. The tests declare it before they start the thread that uses it.
    testing::TempFile file_;
};

// Returns a temporary string, so its c_str() may be passed straight into a call but not kept in a
// pointer for later.
std::string demoSettings() { return sourceDir() + "/examples/demo/rating.ini"; }

// Ada's fibre line, March 2024 (as examples/host/host.c rates it).
rating_request adaFibre() {
    // A plain C struct starts with undefined contents, so rating_request_init has to run before
    // any field is set. Fields not set below, such as service_end and new_service, keep what it
    // gave them.
    rating_request r;
    rating_request_init(&r);
    r.customer_key = 1001;
    // The text fields are bare pointers. String literals last as long as the program, which is why
    // the request can be returned by value and copied freely by the tests.
    r.currency = "USD";
    r.service_key = 2001;
    r.service_id = "ADA-FIBRE";
    r.service_type = "BROADBAND";
    r.service_period = "MONTHLY";
    r.service_start = "2023-11-01";
    r.post_date = "2024-03-31";
    // The day counts only together with its null flag, here 0 for "there is a day".
    r.period_end_day = 31;
    r.period_end_day_null = 0;
    // A whole calendar month: 1 to 31 March with both ends counted is 31 days, the same as
    // total_days, so nothing is prorated.
    r.period_start = "2024-03-01";
    r.period_end = "2024-03-31";
    r.total_days = 31;
    r.rate_item_type = RATING_PERIODIC;
    r.prepaid = 1;
    return r;
}

// A rater started on the demo file on this thread; released with the object.
struct Started {
    // Both handles start as null, so the destructor can run after a failed start; the free
    // functions accept NULL.
    rating_database* database = nullptr;
    rating_rater* rater = nullptr;
    // Uses EXPECT and not ASSERT, because a fatal assertion returns from its function and
    // GoogleTest does not allow that in a constructor. After a failed step the next ones still
    // run, and add their own failures.
    explicit Started(const DemoFile& demo) {
        EXPECT_EQ(rating_database_open(demo.url().c_str(), &database), RATING_OK) << rating_last_error();
        EXPECT_EQ(rating_rater_new(&rater), RATING_OK);
        EXPECT_EQ(rating_rater_initialize(rater, database, demoSettings().c_str(), "test"), RATING_OK)
            << rating_last_error();
    }
    // Releases the rater before the database it was started on. The other order is allowed too and
    // is exercised in OpenAndInitializeFailuresSayWhy.
    ~Started() {
        rating_rater_free(rater);
        rating_database_free(database);
    }
    // Copies each record into a string of its own, because the next rating call on this rater
    // replaces its records.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < rating_record_count(rater); ++i) out.emplace_back(rating_record(rater, i));
        return out;
    }
};

// Gives a scenario a new thread, so it starts without a last error from an earlier test. The join
// before returning keeps objects captured by reference alive for as long as they are used. An
// ASSERT inside the scenario leaves only the lambda, and the test body goes on after this call.
template <typename F>
void onFreshThread(F scenario) {
    std::thread(scenario).join();
}

TEST(CInterface, RatesTheRecordsMainRateGives) {
    DemoFile demo;
    std::vector<std::string> expected;
    // Rates through the C++ class first. The request repeats the fields of adaFibre() with C++
    // types, so a change to one has to be made in the other as well.
    onFreshThread([&] {
        Main main;
        ASSERT_EQ(main.Initialize(openDatabase(demo.url()), demoSettings(), "test"), "");
        RateRequest r;
        r.customerKey = 1001;
        r.currency = "USD";
        r.serviceKey = 2001;
        r.serviceId = "ADA-FIBRE";
        r.serviceType = "BROADBAND";
        r.servicePeriod = "MONTHLY";
        r.serviceStart = Date::fromYmd(2023, 11, 1);
        r.postDate = Date::fromYmd(2024, 3, 31);
        r.periodEndDay = 31;
        r.periodStart = Date::fromYmd(2024, 3, 1);
        r.periodEnd = Date::fromYmd(2024, 3, 31);
        r.totalDays = 31;
        r.prepaid = true;
        expected = main.rate(r).records;
    });
    // Stops here if the first scenario ended early, since its own ASSERT could not end the test.
    // Otherwise the C call would be compared with an empty list.
    ASSERT_EQ(expected.size(), 5u);
    onFreshThread([&] {
        Started s(demo);
        const rating_request request = adaFibre();
        ASSERT_EQ(rating_rate(s.rater, &request), RATING_OK) << rating_last_error();
        EXPECT_EQ(s.records(), expected);
        // Records are counted from 0: with five of them, 4 is the last index and 5 gives NULL
        // instead of reading past the end.
        EXPECT_EQ(rating_record(s.rater, expected.size()), nullptr);
        EXPECT_EQ(rating_unused_free_days(s.rater), 0);
    });
}

// A call can succeed without writing a record. The host has to read the unused free days to learn
// about such a period, as the status and the record count do not tell it.
TEST(CInterface, AFreePeriodHandsBackItsDays) {
    DemoFile demo;
    onFreshThread([&] {
        Started s(demo);
        rating_request r = adaFibre();
        r.customer_key = 1002;
        r.service_key = 2003;
        r.service_id = "BROOK-FIBRE";
        // The service starts within the cycle: 18 to 31 March is 14 days with both ends counted,
        // while total_days stays at 31.
        r.service_start = r.period_start = "2024-03-18";
        r.new_service = 1;
        ASSERT_EQ(rating_rate(s.rater, &r), RATING_OK) << rating_last_error();
        EXPECT_EQ(rating_record_count(s.rater), 0u);
        EXPECT_EQ(rating_unused_free_days(s.rater), 17);
    });
}

// Three kinds of failure are kept apart. RATING_RATE_FAILED carries the component's own message,
// RATING_RATE_RAISED a run-time error with its number, and RATING_INVALID_ARGUMENT comes from
// checking the request and names the function and the field.
TEST(CInterface, FailuresAreAStatusAndTheLastError) {
    DemoFile demo;
    onFreshThread([&] {
        Started s(demo);
        const rating_request good = adaFibre();
        struct Case {
            const char* name;
            rating_request request;
            rating_status status;
            const char* error;
            int32_t number;
        };
        std::vector<Case> cases;
        // Each case starts again from the good request and spoils it in one respect, so its error
        // can have only that cause.
        rating_request r = good;
        r.currency = "XXX";
        cases.push_back(
            {"UnknownCurrency", r, RATING_RATE_FAILED, "Currency code 'XXX' not found.\r\n[0: ]", 0});
        // Starting on 10 March makes the period a partial one, which is what leads to the
        // division; the whole month of the good request would not be prorated.
        r = good;
        r.service_key = 2008;
        r.service_type = "VOICE";
        r.service_start = r.period_start = "2024-03-10";
        r.prepaid = 0;
        r.total_days = 0;  // proration divides by the days of the cycle
        cases.push_back({"Raised", r, RATING_RATE_RAISED, "Error 11: Division by zero", 11});
        r = good;
        r.post_date = "31/03/2024";
        cases.push_back(
            {"BadDate", r, RATING_INVALID_ARGUMENT,
             "rating_rate: post_date: \"31/03/2024\" is no date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS).", 0});
        // A NULL date is reported like an empty text, with "" in the message.
        r = good;
        r.period_start = nullptr;
        cases.push_back({"MissingDate", r, RATING_INVALID_ARGUMENT,
                         "rating_rate: period_start: \"\" is no date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS).",
                         0});
        // The right shape but no such day, as February 2024 ends on the 29th: the calendar is
        // checked and not just the pattern.
        r = good;
        r.service_end = "2024-02-30";
        cases.push_back(
            {"NoSuchDay", r, RATING_INVALID_ARGUMENT,
             "rating_rate: service_end: \"2024-02-30\" is no date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS).", 0});
        // The field of the request can hold 40000, but the limit is that of a 16-bit number, so
        // the value is refused and not cut down to another one.
        r = good;
        r.total_days = 40000;
        cases.push_back({"DaysOutOfRange", r, RATING_INVALID_ARGUMENT,
                         "rating_rate: total_days: 40000 is outside -32768 to 32767.", 0});
        r = good;
        r.rate_item_type = 5;
        cases.push_back({"RateItemType", r, RATING_INVALID_ARGUMENT,
                         "rating_rate: rate_item_type: 5 is none of 1 to 4.", 0});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A successful call first: a failure leaves none of its records.
            ASSERT_EQ(rating_rate(s.rater, &good), RATING_OK) << rating_last_error();
            // Without records from the good call, the count of 0 after the failure would prove
            // nothing.
            ASSERT_GT(rating_record_count(s.rater), 0u);
            EXPECT_EQ(rating_rate(s.rater, &c.request), c.status);
            EXPECT_EQ(std::string(rating_last_error()), c.error);
            EXPECT_EQ(rating_last_error_number(), c.number);
            EXPECT_EQ(rating_record_count(s.rater), 0u);
        }
        EXPECT_EQ(rating_rate(s.rater, nullptr), RATING_INVALID_ARGUMENT);
        EXPECT_STREQ(rating_last_error(), "rating_rate: request is NULL.");
        // The reason can be read even without a rater, because the last error belongs to the
        // thread and not to a handle.
        EXPECT_EQ(rating_rate(nullptr, &good), RATING_INVALID_ARGUMENT);
        EXPECT_STREQ(rating_last_error(), "rating_rate: rater is NULL.");
    });
}

TEST(CInterface, OpenAndInitializeFailuresSayWhy) {
    onFreshThread([] {
        // An arbitrary pointer that is never followed. It shows that a failed open sets the handle
        // to NULL, so a host that frees it afterwards does no harm.
        rating_database* database = reinterpret_cast<rating_database*>(1);
        EXPECT_EQ(rating_database_open("sqlite:/nonexistent-folder/x.db", &database), RATING_OPEN_FAILED);
        EXPECT_EQ(database, nullptr);
        EXPECT_STREQ(rating_last_error(),
                     "cannot open the database sqlite:/nonexistent-folder/x.db: no such file");
        EXPECT_EQ(rating_last_error_number(), errors::kFileNotFound);
        // Opening looks for the file and reports that it is not there. Creating needs no file but
        // does need the folder, so here SQLite itself fails and its own code becomes the error
        // number.
        EXPECT_EQ(rating_database_create("sqlite:/nonexistent-folder/x.db", &database), RATING_OPEN_FAILED);
        EXPECT_STREQ(
            rating_last_error(),
            "cannot open the database sqlite:/nonexistent-folder/x.db: unable to open database file");
        EXPECT_EQ(rating_last_error_number(), 14);  // SQLITE_CANTOPEN
        EXPECT_EQ(rating_database_open(nullptr, &database), RATING_INVALID_ARGUMENT);
        EXPECT_STREQ(rating_last_error(), "rating_database_open: url is NULL.");

        // A database without the tables: the first loader fails.
        ASSERT_EQ(rating_database_open(":memory:", &database), RATING_OK);
        rating_rater* rater = nullptr;
        ASSERT_EQ(rating_rater_new(&rater), RATING_OK);
        EXPECT_EQ(rating_rater_initialize(rater, database, demoSettings().c_str(), nullptr),
                  RATING_INITIALIZE_FAILED);
        // The component's message comes first, then the database's number and text in brackets.
        // The number 1 is also what rating_last_error_number() returns.
        EXPECT_STREQ(
            rating_last_error(),
            "Initialize failed on the database :memory:: Unable to load accounts.\r\n[1: no such table: "
            "tblAccount]");
        EXPECT_EQ(rating_last_error_number(), 1);
        EXPECT_EQ(rating_rater_initialize(rater, nullptr, demoSettings().c_str(), nullptr),
                  RATING_INVALID_ARGUMENT);
        EXPECT_STREQ(rating_last_error(), "rating_rater_initialize: database is NULL.");
        // Freed before the rater: the rater keeps the database until it terminates.
        rating_database_free(database);
        rating_rater_free(rater);
    });
}

// A settings file that is none is refused (and the rater not started); the
// warnings of a readable one are listed with their lines.
TEST(CInterface, InitializeRefusesASettingsFileThatIsNoneAndListsWarnings) {
    DemoFile demo;
    // Only the path is used; no file is written there, which makes it the missing one.
    const testing::TempFile missing(".ini");
    // The length is given because the text holds a NUL. The 12 bytes are two control characters,
    // the eight of "[Rating]", the NUL and one byte after it.
    const testing::SettingsFile garbage(std::string("\x01\x02[Rating]\0\xff\xfe", 12));
    const testing::SettingsFile misspelt("[Rating]\nPeriodJournalDescripton=x\n[Rounding]\nUsage=7\n");
    const std::string folder = sourceDir() + "/examples/demo";
    struct Case {
        const char* name;
        std::string path;
        int32_t number;
        std::string reason;
    } cases[] = {
        {"missing file", missing.path(), errors::kFileNotFound,
         missing.path() + ": No such file or directory"},
        {"a folder", folder, errors::kFileAccess, folder + ": Is a directory"},
        {"garbage bytes", garbage.path(), errors::kFileAccess,
         garbage.path() + ": it holds bytes that are no text (a NUL or another control character): it is no "
                          "settings file"},
    };
    onFreshThread([&] {
        rating_database* database = nullptr;
        rating_rater* rater = nullptr;
        ASSERT_EQ(rating_database_open(demo.url().c_str(), &database), RATING_OK) << rating_last_error();
        ASSERT_EQ(rating_rater_new(&rater), RATING_OK);
        // The same rater and database serve all the cases and the successful start after them, so
        // a refused file must leave both handles usable.
        for (const Case& c : cases) {
            EXPECT_EQ(rating_rater_initialize(rater, database, c.path.c_str(), nullptr),
                      RATING_INITIALIZE_FAILED)
                << c.name;
            EXPECT_EQ(rating_last_error(), "Initialize failed: cannot read the settings file " + c.reason)
                << c.name;
            EXPECT_EQ(rating_last_error_number(), c.number) << c.name;
            EXPECT_EQ(rating_settings_warning_count(rater), 0u) << c.name;
        }
        const rating_request request = adaFibre();
        // A refused start leaves the rater uninitialized: it does not go on with default settings,
        // unlike the run command's warning for a missing file.
        EXPECT_EQ(rating_rate(rater, &request), RATING_RATE_FAILED);
        EXPECT_STREQ(rating_last_error(), "Rating component is not initialized.");

        // Findings in a readable file do not prevent the start. They are kept with the rater,
        // where the host can ask for them.
        ASSERT_EQ(rating_rater_initialize(rater, database, misspelt.path().c_str(), nullptr), RATING_OK)
            << rating_last_error();
        ASSERT_EQ(rating_settings_warning_count(rater), 2u);
        // The text has neither the path nor the line that the command line tool puts in front; the
        // line comes from a call of its own.
        EXPECT_STREQ(rating_settings_warning(rater, 0),
                     "[Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?");
        EXPECT_EQ(rating_settings_warning_line(rater, 0), 2);
        EXPECT_STREQ(rating_settings_warning(rater, 1),
                     "[Rounding] Usage: 7 is no rounding method (0 rounds down, 1 to the nearest, 2 up): it "
                     "rounds as 1, to the nearest");
        EXPECT_EQ(rating_settings_warning_line(rater, 1), 4);
        EXPECT_EQ(rating_settings_warning(rater, 2), nullptr);
        EXPECT_EQ(rating_settings_warning_line(rater, 2), 0);
        EXPECT_EQ(rating_rate(rater, &request), RATING_OK) << rating_last_error();
        rating_rater_free(rater);
        rating_database_free(database);
    });
}

// Terminating ends the rating but not the handle: the same rater can be initialized again, on the
// same database handle, and then rates as before.
TEST(CInterface, RatingAfterTerminateIsRefused) {
    DemoFile demo;
    onFreshThread([&] {
        Started s(demo);
        const rating_request request = adaFibre();
        rating_rater_terminate(s.rater);
        EXPECT_EQ(rating_rate(s.rater, &request), RATING_RATE_FAILED);
        EXPECT_STREQ(rating_last_error(), "Rating component is not initialized.");
        ASSERT_EQ(rating_rater_initialize(s.rater, s.database, demoSettings().c_str(), "again"), RATING_OK);
        EXPECT_EQ(rating_rate(s.rater, &request), RATING_OK) << rating_last_error();
    });
}

TEST(CInterface, VersionAndNullHandles) {
    EXPECT_STREQ(rating_version(), RATING_VERSION_STRING);
    // Two decimal digits each for minor and patch, so that versions compare as plain numbers:
    // 1.2.3 would be 10203. This holds while both stay below 100.
    EXPECT_EQ(RATING_VERSION,
              RATING_VERSION_MAJOR * 10000 + RATING_VERSION_MINOR * 100 + RATING_VERSION_PATCH);
    // Releasing or terminating NULL does nothing, so cleanup code needs no checks. A count of 0
    // also means that a loop over the records of a NULL rater ends at once.
    rating_rater_free(nullptr);
    rating_database_free(nullptr);
    rating_rater_terminate(nullptr);
    EXPECT_EQ(rating_record_count(nullptr), 0u);
    EXPECT_EQ(rating_record(nullptr, 0), nullptr);
}

// A long-running host: a price changed in the database is rated after a
// reload; a reload that fails says why and the old price stays.
TEST(CInterface, AReloadRatesTheChangedPriceAndAFailedOneKeepsTheOld) {
    DemoFile demo;
    onFreshThread([&] {
        Started host(demo);
        const rating_request ada = adaFibre();
        // Rates the same request again and returns the last tab-separated field of the second
        // record, which is the price. With fewer than two records it returns an empty text, so the
        // comparison fails instead of reading outside the list.
        const auto planRecord = [&] {
            EXPECT_EQ(rating_rate(host.rater, &ada), RATING_OK) << rating_last_error();
            const std::vector<std::string> records = host.records();
            return records.size() > 1 ? records[1].substr(records[1].rfind('\t') + 1) : std::string();
        };
        EXPECT_EQ(planRecord(), "49.95");
        demo.execute("UPDATE tblRateItem SET CurrencyAmount = 59.95 WHERE CurrencyAmount = 49.95;");
        // The file already holds 59.95, but the rater goes on with what it loaded at its start
        // until it is told to reload.
        EXPECT_EQ(planRecord(), "49.95");
        ASSERT_EQ(rating_rater_reload(host.rater), RATING_OK) << rating_last_error();
        EXPECT_EQ(planRecord(), "59.95");

        // The price changes together with a currency that cannot be loaded. If a failed reload
        // kept the part it had read, the next rating could show 69.95; 59.95 shows that the old
        // data stays as a whole.
        demo.execute(
            "UPDATE tblRateItem SET CurrencyAmount = 69.95 WHERE CurrencyAmount = 59.95;"
            "UPDATE tblCurrency SET DecimalPlaces = 'two' WHERE CurrencyCode = 'USD';");
        EXPECT_EQ(rating_rater_reload(host.rater), RATING_INITIALIZE_FAILED);
        EXPECT_EQ(
            std::string(rating_last_error()),
            "Unable to load currencies.\r\n[13: Type mismatch]\r\n\r\ntable tblCurrency, row CurrencyCode "
            "\"USD\", column DecimalPlaces: Type mismatch.");
        EXPECT_EQ(planRecord(), "59.95");

        // A reload does not start a terminated rater. The message is the one a rating call gives,
        // but the status is that of a failed initialization.
        rating_rater_terminate(host.rater);
        EXPECT_EQ(rating_rater_reload(host.rater), RATING_INITIALIZE_FAILED);
        EXPECT_EQ(std::string(rating_last_error()), "Rating component is not initialized.");
        EXPECT_EQ(rating_rater_reload(nullptr), RATING_INVALID_ARGUMENT);
    });
}

}  // namespace
}  // namespace rating
