// The settings file: profile read rules, typed reads, defaults and conversions.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "settings/ProfileReader.h"
#include "settings/modINI.h"

namespace rating {
namespace {

// Checks how settings are read from INI text, from single profile lines up to the loaded settings
// record. One group of tests passes text straight to the profile reader. The fixture's tests write
// temporary files and either read them key by key or name one with SetINIFile and load it with
// blnReadSettings. That chosen path is shared state, so it must be set before each load, and
// blnReadINIString reads from it too.
class SettingsFile : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs after a failed assertion as well, so a failing test leaves no files behind.
        for (const auto& p : files_) std::filesystem::remove(p);
    }
    std::string write(const std::string& contents) {
        // The process id keeps test processes running at once apart, and the count of files so far
        // gives a second write in one test a new name: -0, then -1. This relies on each path being
        // added to files_ below.
        const auto path =
            std::filesystem::temp_directory_path() /
            ("rating-settings-" + std::to_string(::getpid()) + "-" + std::to_string(files_.size()) + ".ini");
        // The unnamed stream closes at the end of this statement, so the contents are on disk
        // before the path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << contents;
        files_.push_back(path);
        return path.string();
    }
    const RatingSettings& readFrom(const std::string& path) {
        SetINIFile(path);
        EXPECT_TRUE(blnReadSettings());
        return ratingSettings();
    }
    std::vector<std::filesystem::path> files_;
};

TEST(ProfileReader, FollowsTheIniFileRules) {
    // Mixes both kinds of line end and opens the rating section twice, with another section in
    // between.
    const std::string ini =
        "; comment line\r\n"
        "[rating]\r\n"
        "  UsagePrefix  =  \" (\"  \r\n"
        "Quoted='  kept  '\n"
        "Mismatched=\"abc'\n"
        "plain =  a value with  blanks   \n"
        "Dup=first\n"
        "Dup=second\n"
        ";Hidden=yes\n"
        "NoEquals\n"
        "[Other]\n"
        "Dup=other\n"
        "[RATING]\n"
        "Late=found\n";
    struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Rating", "UsagePrefix", " ("},
        {"RATING", "usageprefix", " ("},
        {"Rating", "Quoted", "  kept  "},
        {"Rating", "Mismatched", "\"abc'"},
        {"Rating", "Plain", "a value with  blanks"},
        {"Rating", "Dup", "first"},
        {"Other", "Dup", "other"},
        {"Rating", "Hidden", "default"},
        {"Rating", "NoEquals", "default"},
        {"Rating", "Late", "found"},
        {"Missing", "Dup", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(readProfileStringFromText(c.section, c.key, "default", 512, ini), c.expected);
    }
    EXPECT_EQ(readProfileString("Rating", "Any", "fallback", 512, "/nonexistent/file.ini"), "fallback");
    // The size counts a terminator: 4 leaves room for three characters of abcdef.
    EXPECT_EQ(readProfileStringFromText("Rating", "Key", "x", 4, "[Rating]\nKey=abcdef\n"), "abc");
}

TEST_F(SettingsFile, AnEmptyPathGivesEveryDefault) {
    const RatingSettings& s = readFrom("");
    EXPECT_FALSE(s.AllowZeroCharges);
    EXPECT_FALSE(s.UseChargeStatus);
    EXPECT_EQ(s.DateFormat, "");
    EXPECT_EQ(s.UsageJournalDescription, "");
    EXPECT_EQ(s.Prorating, 1);
    EXPECT_EQ(s.Usage, 1);
    // Starts non-empty to show that a failed read here clears the variable instead of leaving it
    // alone.
    std::string value = "old";
    EXPECT_FALSE(blnReadINIString("Rating", "DateFormat", value));
    EXPECT_EQ(value, "");
}

TEST_F(SettingsFile, APathWithSpacesAroundIsUsedWithoutThem) {
    const std::string path = write("[Rating]\nDateFormat=mm/dd/yy\n");
    SetINIFile("  " + path + "  ");
    EXPECT_EQ(strINIFile(), path);
    ASSERT_TRUE(blnReadSettings());
    EXPECT_EQ(ratingSettings().DateFormat, "mm/dd/yy");
}

TEST_F(SettingsFile, IntegerAndBooleanForms) {
    // Each value is written to both a boolean and an integer setting, whose defaults are false and
    // 1. 40000 exceeds 32767, so both fall back; 2.5 rounds to 2 and 3.5 to 4.
    struct {
        const char* name;
        const char* value;  // nullptr: key absent
        bool allowZero;
        int16_t prorating;
    } cases[] = {
        {"one", "1", true, 1},
        {"minus one", "-1", true, -1},
        {"two", "2", true, 2},
        {"zero", "0", false, 0},
        {"empty", "", false, 1},
        {"word", "yes", false, 1},
        {"absent", nullptr, false, 1},
        {"beyond 16 bits", "40000", false, 1},
        {"half down to even", "2.5", true, 2},
        {"half up to even", "3.5", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ini = "[Rating]\n";
        // A null value leaves the line out altogether, while an empty one still writes the key and
        // its equals sign.
        if (c.value) ini += std::string("AllowZeroCharges=") + c.value + "\n";
        ini += "[Rounding]\n";
        if (c.value) ini += std::string("Prorating=") + c.value + "\n";
        const RatingSettings& s = readFrom(write(ini));
        EXPECT_EQ(s.AllowZeroCharges, c.allowZero);
        EXPECT_EQ(s.Prorating, c.prorating);
        EXPECT_EQ(s.Usage, 1);
    }
}

TEST_F(SettingsFile, TextSettingsAreTakenAsReadAndCutTo511Characters) {
    // Longer than the 511 characters a setting can hold, so the last 89 are dropped.
    const std::string longTemplate(600, 'x');
    const std::string path = write(
        "[Rating]\n"
        "DateFormat=  'mm/dd/yy'  \n"
        "UsagePrefix=\" (\"\n"
        "UsageInfix=\"  \"\n"
        "UsageSuffix=)\n"
        "UsageDatePrefix=\" on \"\n"
        "UsageJournalDescription=" +
        longTemplate +
        "\n"
        "PeriodJournalItemDescription=  [[RateItemDescription]]  \n"
        "UseChargeStatus=1\n"
        "[Rounding]\n"
        "Usage=2\n");
    const RatingSettings& s = readFrom(path);
    EXPECT_EQ(s.DateFormat, "mm/dd/yy");
    EXPECT_EQ(s.UsagePrefix, " (");
    EXPECT_EQ(s.UsageInfix, "  ");
    EXPECT_EQ(s.UsageSuffix, ")");
    EXPECT_EQ(s.UsageDatePrefix, " on ");
    EXPECT_EQ(s.UsageDateSuffix, "");
    EXPECT_EQ(s.UsageJournalDescription, std::string(511, 'x'));
    EXPECT_EQ(s.PeriodJournalItemDescription, "[[RateItemDescription]]");
    EXPECT_TRUE(s.UseChargeStatus);
    EXPECT_EQ(s.Usage, 2);
    EXPECT_EQ(s.Prorating, 1);
}

TEST_F(SettingsFile, TypedReadsReportWhetherAValueWasObtained) {
    const std::string path = write("[S]\nNumber=12\nWord=abc\nSpaced=  v  \n");
    int16_t n = 5;
    EXPECT_TRUE(blnReadProfileInteger(path, "S", "Number", n));
    EXPECT_EQ(n, 12);
    n = 5;
    EXPECT_FALSE(blnReadProfileInteger(path, "S", "Word", n));
    EXPECT_EQ(n, 5);  // no default: left unchanged
    // A default is stored but the result is still false, unlike the string read below, which
    // returns true when its default is used.
    EXPECT_FALSE(blnReadProfileInteger(path, "S", "Word", n, Value(int16_t{9})));
    EXPECT_EQ(n, 9);
    std::string text;
    EXPECT_TRUE(blnReadProfileString(path, "S", "Missing", text, Value(int32_t{42})));
    EXPECT_EQ(text, "42");
    EXPECT_TRUE(blnReadProfileStringUntrimmed(path, "S", "Spaced", text));
    EXPECT_EQ(text, "v");  // the profile read itself drops blanks around the value
    EXPECT_FALSE(blnReadProfileString("", "S", "Number", text));
}

}  // namespace
}  // namespace rating
