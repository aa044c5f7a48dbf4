// Main::initialize, the strict start: a settings file that is missing or no
// settings text is refused before anything is stored, every failure names the
// settings file or the database with a number that is not 0, and what the
// settings check finds comes back as warnings. Initialize keeps its rule.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Request.h>

#include "context/ComponentState.h"
#include "settings/modINI.h"
#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::sourceDir;

// Fixture that gives each test a directory of its own, holding a SQLite database filled from the
// demo script. The tests open that database again by its path, and run each start inside
// onFreshThread, so that one scenario's component state does not reach the next.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps tests apart that run at the same time in separate processes. The
        // seed can be the same from run to run, so the directory may already exist.
        dir_ = std::filesystem::temp_directory_path() /
               ("rating_startup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run left behind; otherwise the script would insert into a
        // database that is already filled. The directory must exist before the database file is
        // created in it.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        auto db = testing::createSqliteTestDatabase(demo());
        db->executeScript(testing::readTextFile(sourceDir() + "/examples/demo/demo.sql"));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string demo() const { return (dir_ / "demo.db").string(); }
    std::string write(const std::string& name, const std::string& text) const {
        // Binary mode keeps line ends and NULs as given. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before a caller gets the path.
        std::ofstream((dir_ / name).string(), std::ios::binary) << text;
        return (dir_ / name).string();
    }
    template <typename F>
    static void onFreshThread(F scenario) {
        // Joins before returning, so a scenario may capture the test's locals by reference. An
        // exception that leaves the scenario would end the whole process, and a failed ASSERT
        // leaves only the scenario, not the test around it.
        std::thread(scenario).join();
    }

    std::filesystem::path dir_;
};

// Bytes as a file of garbage holds them: a fixed pseudo-random run, NULs included.
std::string garbage() {
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 600; ++i) {
        // Unsigned arithmetic wraps, so the sequence is the same on every run. Bits 16 to 23 are
        // taken because the low bits of such a generator repeat after a few steps. The first state
        // is 3554416254 (0xD3DC167E), which gives the byte 0xDC.
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>((state >> 16) & 0xFF));
    }
    return bytes;
}

TEST_F(StartupTest, ASettingsFileThatIsNoneIsRefusedAndNothingIsStored) {
    const std::string folder = (dir_ / "settings.d").string();
    // The folder has to exist, or its case would end as a missing file instead of a path that
    // cannot be read as one.
    std::filesystem::create_directories(folder);
    // The reason is the end of the expected error text. In the NUL case the string is built with
    // an explicit length of 30, since a plain literal would stop at the first NUL and leave valid
    // settings.
    struct Case {
        const char* name;
        std::string path;
        int32_t number;
        std::string reason;
    } cases[] = {
        {"missing file", (dir_ / "typo.ini").string(), errors::kFileNotFound,
         (dir_ / "typo.ini").string() + ": No such file or directory"},
        {"empty path", "  ", errors::kFileNotFound, ": no path was given"},
        {"a folder", folder, errors::kFileAccess, folder + ": Is a directory"},
        {"garbage bytes", write("garbage.ini", garbage()), errors::kFileAccess,
         (dir_ / "garbage.ini").string() + ": it holds bytes that are no text (a NUL or another control "
                                           "character): it is no settings file"},
        {"text with a NUL", write("nul.ini", std::string("[Rating]\nAllowZeroCharges=1\0\n", 30)),
         errors::kFileAccess,
         (dir_ / "nul.ini").string() + ": it holds bytes that are no text (a NUL or another control "
                                       "character): it is no settings file"},
    };
    const std::string demoSettings = sourceDir() + "/examples/demo/rating.ini";
    for (const Case& c : cases) {
        onFreshThread([&] {
            Main main;
            const std::shared_ptr<Database> demoDb = openDatabase("sqlite:" + demo());
            // A start that succeeds comes first, so that there is a stored database and settings
            // path which the refused start could overwrite.
            ASSERT_NO_THROW(main.initialize(demoDb, demoSettings, "test"));
            try {
                // Uses another database than the first start, so that storing it by mistake would
                // show in the checks below.
                main.initialize(openDatabase(":memory:"), c.path, "test");
                ADD_FAILURE() << c.name << ": started";
            } catch (const StartupError& e) {
                // A reason that begins with a colon follows directly, as in "settings file: no
                // path was given"; one that begins with a path gets a blank before it.
                const std::string text = "cannot read the settings file" +
                                         std::string(c.reason.rfind(":", 0) == 0 ? "" : " ") + c.reason;
                EXPECT_EQ(e.number(), c.number) << c.name;
                // The description does not name the database here, because the settings file is at
                // fault; database() still reports it.
                EXPECT_EQ(e.description(), "Initialize failed: " + text) << c.name;
                EXPECT_EQ(e.errorText(), text) << c.name;
                EXPECT_EQ(e.database(), ":memory:") << c.name;
                EXPECT_FALSE(e.initializeRan()) << c.name;
            }
            // Refused before anything was stored: the thread keeps the demo database and settings.
            EXPECT_EQ(componentState().objDB, demoDb) << c.name;
            EXPECT_EQ(strINIFile(), demoSettings) << c.name;
            EXPECT_TRUE(componentState().blnInitialized) << c.name;
            // The classic start keeps its rule: a missing file means the defaults.
            if (c.number == errors::kFileNotFound) {
                // Comes after the state checks, which must see the refused start only. It covers
                // the missing file and the blank path.
                EXPECT_EQ(main.Initialize(openDatabase("sqlite:" + demo()), c.path, "test"), "") << c.name;
            }
        });
    }
}

TEST_F(StartupTest, EachKindOfSettingsFindingIsAWarningWithItsLine) {
    const std::string path = write("s.ini",
                                   "[Rating]\n"
                                   "AllowZeroCharges=1\n"
                                   "PeriodJournalDescripton=x\n"
                                   "allowzerocharges=0\n"
                                   "UseChargeStatus=yes\n"
                                   "PeriodJournalDescription=[[Identifer]] for [[StartDate]]\n"
                                   "DateFormat mm/dd\n"
                                   "[Ratings]\n"
                                   "[Rounding]\n"
                                   "Prorating=1.5\n"
                                   "Usage=7\n"
                                   "Colour=red\n");
    // In the order of the file's lines, which the comparison by index below relies on.
    const std::vector<SettingsWarning> expected = {
        {3, "[Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?"},
        {4, "[Rating] allowzerocharges again: the value of line 2 is the one read"},
        {5,
         "[Rating] UseChargeStatus: \"yes\" is not a whole number from -32768 to 32767; the default 0 is "
         "used"},
        {6,
         "[Rating] PeriodJournalDescription: [[Identifer]] names no parameter of periodic entries "
         "(Identifier, ServiceType, ServiceTypeDescription, StartDate, EndDate, RateItemDescription): it is "
         "written as it stands"},
        {7, "\"DateFormat mm/dd\" has no \"=\": the line is not read"},
        {8, "[Ratings]: did you mean [Rating]? Its keys are not read"},
        // 1.5 rounds half to even: 2, a rounding method (up), but not the number written.
        {10, "[Rounding] Prorating: \"1.5\" is not a whole number; it is read as 2"},
        {11,
         "[Rounding] Usage: 7 is no rounding method (0 rounds down, 1 to the nearest, 2 up): it rounds as 1, "
         "to the nearest"},
        {12, "[Rounding] Colour: no such key in [Rounding], it is not read"},
    };
    onFreshThread([&] {
        Main main;
        const InitializeResult result = main.initialize(openDatabase("sqlite:" + demo()), path, "test");
        // Must stop the scenario on a different count, since the loop indexes both lists up to the
        // expected size.
        ASSERT_EQ(result.warnings.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(result.warnings[i].line, expected[i].line) << i << ": " << result.warnings[i].text;
            EXPECT_EQ(result.warnings[i].text, expected[i].text) << i;
        }
    });
    // The demo settings are read as written.
    onFreshThread([&] {
        Main main;
        EXPECT_TRUE(
            main.initialize(openDatabase("sqlite:" + demo()), sourceDir() + "/examples/demo/rating.ini")
                .warnings.empty());
    });
}

TEST_F(StartupTest, AFailedStartNamesTheDatabaseAndTheNumberOfItsError) {
    const std::string settings = sourceDir() + "/examples/demo/rating.ini";
    // SQLite takes a file of no bytes as a database without tables, so opening succeeds and the
    // start fails only when it loads the first table.
    const std::string empty = write("empty.db", "");
    onFreshThread([&] {
        Main main;
        try {
            main.initialize(openDatabase("sqlite:" + empty), settings, "test");
            ADD_FAILURE() << "started";
        } catch (const StartupError& e) {
            EXPECT_EQ(e.number(), 1);  // SQLITE_ERROR, of "no such table"
            // The number in the brackets is the one that number() returns.
            EXPECT_EQ(e.errorText(), "Unable to load accounts.\r\n[1: no such table: tblAccount]");
            EXPECT_EQ(e.description(),
                      "Initialize failed on the database sqlite:" + empty + ": " + e.errorText());
            EXPECT_EQ(e.database(), "sqlite:" + empty);
            // True here because the settings were accepted and the start got as far as loading
            // tables.
            EXPECT_TRUE(e.initializeRan());
        }
    });
}

}  // namespace
}  // namespace rating
