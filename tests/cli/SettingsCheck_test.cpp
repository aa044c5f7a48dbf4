// Tests of the settings check: misspelt sections and keys are found with the
// nearest known name, every setting is listed with its value and source, and
// the values are those the component's start-up takes.
#include "SettingsCheck.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "settings/modINI.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// One file carries nearly every kind of mistake at once, so the findings must come out in line
// order, each with its own wording, and one bad line must not stop the reading of the next.
// Findings go to the error stream and the full listing of values to the output, even when the exit
// code is 1.
TEST_F(RaterTest, CheckSettingsFindsAMisspeltKeyAndSection) {
    writeFile(dir_ / "s.ini",
              "; comment\n"
              "[Rating]\n"
              "AllowZeroCharges = 1\n"
              "PeriodJournalDescripton=[[Identifier]]\n"
              "prorating=0\n"
              "Colour=red\n"
              "UsagePrefix=\" (\"\n"
              "allowzerocharges=0\n"
              "UseChargeStatus=yes\n"
              "DateFormat mm/dd\n"
              "[Ratings]\n"
              "PeriodJournalDescription=lost\n"
              "[Rounding\n"
              "[Rounding]\n"
              "Usage=2.5\n");
    const std::string path = (dir_ / "s.ini").string();
    const Outcome o = rater({"check-settings", path});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err,
              "rater: " + path +
                  ", line 4: [Rating] PeriodJournalDescripton: did you mean "
                  "PeriodJournalDescription?\n" +
                  "rater: " + path + ", line 5: [Rating] prorating: did you mean [Rounding] Prorating?\n" +
                  "rater: " + path + ", line 6: [Rating] Colour: no such key in [Rating], it is not read\n" +
                  "rater: " + path +
                  ", line 8: [Rating] allowzerocharges again: the value of line 3 is "
                  "the one read\n" +
                  "rater: " + path +
                  ", line 9: [Rating] UseChargeStatus: \"yes\" is not a whole number "
                  "from -32768 to 32767; the default 0 is used\n" +
                  "rater: " + path + ", line 10: \"DateFormat mm/dd\" has no \"=\": the line is not read\n" +
                  "rater: " + path + ", line 11: [Ratings]: did you mean [Rating]? Its keys are not read\n" +
                  "rater: " + path +
                  ", line 13: \"[Rounding\" has no \"]\": the line is not read, and the "
                  "keys below it stay in [Ratings]\n" +
                  "rater: " + path +
                  ", line 15: [Rounding] Usage: \"2.5\" is not a whole number; it is read as 2\n");
    EXPECT_EQ(o.out, R"([Rating]
  AllowZeroCharges = 1                                  file, line 3
  UseChargeStatus = 0                                   default
  DateFormat = ""                                       default
  UsagePrefix = " ("                                    file, line 7
  UsageInfix = ""                                       default
  UsageSuffix = ""                                      default
  UsageDatePrefix = ""                                  default
  UsageDateSuffix = ""                                  default
  OneTimeJournalDescription = ""                        default
  OneTimeJournalItemDescription = ""                    default
  OneTimeWithQuantityJournalItemDescription = ""        default
  PeriodJournalDescription = ""                         default
  PeriodJournalItemDescription = ""                     default
  PeriodWithProrateJournalItemDescription = ""          default
  PeriodWithQuantityJournalItemDescription = ""         default
  PeriodWithProrateQuantityJournalItemDescription = ""  default
  UsageJournalDescription = ""                          default
[Rounding]
  Prorating = 1                                         default
  Usage = 2                                             file, line 15
)");
}

// Exit codes tell three outcomes apart: 0 without findings, 1 with findings (as above), 2 when the
// file cannot be read at all.
TEST_F(RaterTest, CheckSettingsPassesTheDemoSettingsAndRefusesAMissingFile) {
    Outcome o = rater({"check-settings", settings_});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Two section headings and one line for each of the 19 settings; a new setting changes this
    // count.
    EXPECT_EQ(lineCount(o.out), 2 + 19);
    // No line may name "default" as its source, so the demo file has to set each known setting
    // itself. A setting added to the program needs a line in that file too.
    EXPECT_EQ(o.out.find("default"), std::string::npos) << o.out;
    EXPECT_TRUE(settingsWarnings(settings_).empty());

    o = rater({"check-settings", (dir_ / "none.ini").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot read the settings file " + (dir_ / "none.ini").string() +
                         ": No such file or directory\n");
}

// A run reports the same findings as check-settings, but marked "warning" and returned as strings
// without a line end, so the caller decides where they go.
TEST_F(RaterTest, SettingsWarningsForARunNameFileAndLine) {
    writeFile(dir_ / "s.ini", "[Rating]\nPeriodJournalDescripton=x\n");
    const std::string path = (dir_ / "s.ini").string();
    EXPECT_EQ(settingsWarnings(path),
              (std::vector<std::string>{"rater: warning: " + path +
                                        ", line 2: [Rating] PeriodJournalDescripton: did you mean "
                                        "PeriodJournalDescription?"}));
    // An unreadable file is one warning here and not a failure: the text promises defaults for
    // every setting, where check-settings exits with 2.
    EXPECT_EQ(
        settingsWarnings(path + ".none"),
        (std::vector<std::string>{"rater: warning: cannot read the settings file " + path +
                                  ".none: No such file or directory; every setting takes its default"}));
}

// Every value listed is the one the component's start-up holds after reading
// the same file: the known keys are the ones it reads.
TEST_F(RaterTest, CheckedValuesAreTheComponentsOwn) {
    // The file is built from knownSettings() itself, so a setting added there is written and
    // compared without a change to this loop; only the component map below has to grow with it.
    std::string ini = "[Rating]\n";
    // Whole numbers other than the defaults; the rounding methods among 0 to 2.
    const int numbers[] = {2, 3, 0, 2};
    // Counts the whole-number settings alone, as it advances only when one is written. The array
    // needs an entry for each of them: AllowZeroCharges, UseChargeStatus, Prorating and Usage take
    // 2, 3, 0 and 2.
    int n = 0;
    for (const auto& k : knownSettings()) {
        // The heading is added once, before the first Rounding key, found by looking for it in the
        // text so far. This relies on knownSettings() listing the Rounding keys after all the
        // Rating keys; a Rating key after them would land in the wrong section.
        if (std::string(k.section) == "Rounding" && ini.find("[Rounding]") == std::string::npos)
            ini += "[Rounding]\n";
        // Text values get a blank on both sides, as in "DateFormat= vDateFormat ", so the check
        // and the component must also agree on what happens to blanks around a value.
        ini += std::string(k.key) + "=" +
               (k.isInteger ? std::to_string(numbers[n++]) : " v" + std::string(k.key) + " ") + "\n";
    }
    writeFile(dir_ / "all.ini", ini);
    const std::string path = (dir_ / "all.ini").string();
    const SettingsCheck check = checkSettings(path);
    EXPECT_TRUE(check.problems.empty());
    RatingSettings read;
    // SetINIFile has to come first, since blnReadSettings takes no path. The settings are copied
    // out before the thread ends, and the join makes the copy complete before it is compared.
    std::thread([&] {
        SetINIFile(path);
        blnReadSettings();
        read = componentState().settings;
    }).join();
    // Keyed by the name alone, without the section, which works as long as no key name occurs in
    // both sections.
    const std::map<std::string, std::string> component = {
        {"AllowZeroCharges", read.AllowZeroCharges ? "1" : "0"},
        {"UseChargeStatus", read.UseChargeStatus ? "1" : "0"},
        {"DateFormat", read.DateFormat},
        {"UsagePrefix", read.UsagePrefix},
        {"UsageInfix", read.UsageInfix},
        {"UsageSuffix", read.UsageSuffix},
        {"UsageDatePrefix", read.UsageDatePrefix},
        {"UsageDateSuffix", read.UsageDateSuffix},
        {"OneTimeJournalDescription", read.OneTimeJournalDescription},
        {"OneTimeJournalItemDescription", read.OneTimeJournalItemDescription},
        {"OneTimeWithQuantityJournalItemDescription", read.OneTimeWithQuantityJournalItemDescription},
        {"PeriodJournalDescription", read.PeriodJournalDescription},
        {"PeriodJournalItemDescription", read.PeriodJournalItemDescription},
        {"PeriodWithProrateJournalItemDescription", read.PeriodWithProrateJournalItemDescription},
        {"PeriodWithQuantityJournalItemDescription", read.PeriodWithQuantityJournalItemDescription},
        {"PeriodWithProrateQuantityJournalItemDescription",
         read.PeriodWithProrateQuantityJournalItemDescription},
        {"UsageJournalDescription", read.UsageJournalDescription},
        {"Prorating", std::to_string(read.Prorating)},
        {"Usage", std::to_string(read.Usage)},
    };
    // With equal sizes and a lookup by name for each value, neither side can hold a setting that
    // the other lacks.
    ASSERT_EQ(check.values.size(), component.size());
    for (const auto& v : check.values) {
        SCOPED_TRACE(v.key);
        EXPECT_TRUE(v.fromFile);
        // at() throws for a name the map does not hold, which fails the test instead of comparing
        // with an empty text. For the flags both sides come down to 0 or 1: AllowZeroCharges is
        // written as 2, the check lists 2, the component holds true, and both compare as 1.
        const std::string expected = component.at(v.key);
        // The booleans hold whether the number is not 0.
        EXPECT_EQ(v.key == "AllowZeroCharges" || v.key == "UseChargeStatus" ? (v.value != "0" ? "1" : "0")
                                                                            : v.value,
                  expected);
    }
}

// Values that are read as other values than written, and placeholders that
// name no parameter: each a finding of its own, exit 1.
TEST_F(RaterTest, CheckSettingsFlagsValuesOutOfRangeAndUnknownTemplateParameters) {
    // Each case has at most one finding. The halves show how fractions are read: 1.5 becomes 2 and
    // 0.5 becomes 0, and 2.5 became 2 further up, so a half goes to the even neighbour. A flag of
    // 2 is no finding, because a flag only asks whether the number is 0, while a rounding method
    // outside 0 to 2 is one.
    const struct {
        const char* name;
        std::string ini;
        std::string finding;  // "" : read as written
    } cases[] = {
        {"rounding method 1.5", "[Rounding]\nProrating=1.5\n",
         "line 2: [Rounding] Prorating: \"1.5\" is not a whole number; it is read as 2"},
        {"rounding method 7", "[Rounding]\nUsage=7\n",
         "line 2: [Rounding] Usage: 7 is no rounding method (0 rounds down, 1 to the nearest, 2 up): it "
         "rounds "
         "as 1, to the nearest"},
        {"rounding method -1", "[Rounding]\nProrating = -1\n",
         "line 2: [Rounding] Prorating: -1 is no rounding method (0 rounds down, 1 to the nearest, 2 up): it "
         "rounds as 1, to the nearest"},
        {"rounding methods 0 and 2", "[Rounding]\nProrating=0\nUsage=2\n", ""},
        {"a fraction of a flag", "[Rating]\nAllowZeroCharges=0.5\n",
         "line 2: [Rating] AllowZeroCharges: \"0.5\" is not a whole number; it is read as 0"},
        {"a flag of 2", "[Rating]\nUseChargeStatus=2\n", ""},
        {"an unknown template parameter", "[Rating]\n\nUsageJournalDescription=[[Identifier]] [[Rate]]\n",
         "line 3: [Rating] UsageJournalDescription: [[Rate]] names no parameter of usage entries "
         "(Identifier, "
         "ServiceType, ServiceTypeDescription, StartDate, EndDate): it is written as it stands"},
        {"the parameters of a quantity item",
         "[Rating]\nOneTimeWithQuantityJournalItemDescription=[[Quantity]] x [[PricePerIncrement]]\n", ""},
    };
    for (const auto& c : cases) {
        writeFile(dir_ / "s.ini", c.ini);
        const std::string path = (dir_ / "s.ini").string();
        const Outcome o = rater({"check-settings", path});
        EXPECT_EQ(o.code, c.finding.empty() ? 0 : 1) << c.name;
        // The whole error text is compared, so a second finding for the same line would fail the
        // case as well as a wrong one.
        EXPECT_EQ(o.err, c.finding.empty() ? "" : "rater: " + path + ", " + c.finding + "\n") << c.name;
    }
}

// Values are shown as a JSON string shows them (rater's JSON output writes
// them with nlohmann's writer): escapes, UTF-8 kept, broken sequences replaced.
TEST(SettingsText, IsQuotedAsJsonWritesAString) {
    const struct {
        const char* name;
        // A std::string, so that a text can hold a NUL. The control characters are given with
        // their length: eleven are written and the twelfth is the literal's own closing NUL, so
        // that text has one NUL inside and one at its end. The literal "a\x80" is split from "b"
        // because b is a hex digit and would be taken into the escape.
        std::string text;
    } cases[] = {
        {"plain", "Monthly fee"},
        {"quotes and backslash", "say \"hi\" \\ bye"},
        {"control characters", std::string("a\0b\x01\x1f\b\f\n\r\t\x7f", 12)},
        {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a lone continuation byte",
         "a\x80"
         "b"},
        {"no lead byte", "\xc0\xc1\xf5\xff"},
        {"a sequence cut by ASCII", "\xe2\x82x"},
        {"a sequence cut at the end", "ab\xf0\x9f\x98"},
        {"an overlong and a surrogate", "\xe0\x80\xaf \xed\xa0\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
    };
    // The arguments ask for compact output, no escaping of non-ASCII characters, and U+FFFD in
    // place of broken UTF-8. Without the replace handler dump() throws on the broken sequences,
    // and there would be nothing to compare with.
    for (const auto& c : cases)
        EXPECT_EQ(quotedSettingText(c.text),
                  nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << c.name;
}

}  // namespace
}  // namespace rating::cli
