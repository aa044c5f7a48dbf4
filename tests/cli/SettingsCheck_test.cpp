// Tests of the settings check: misspelt sections and keys are found with the
// nearest known name, every setting is listed with its value and source, and
// the values are those the component's start-up takes.
#include "SettingsCheck.h"

#include <thread>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "settings/modINI.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// The rows below carry one fault each, and both expected texts are compared whole, so an extra
// message, a missing one or a changed order fails the test.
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
    // 1 means the file was read but has problems; a file without any gives 0, and one that cannot
    // be read gives 2.
    EXPECT_EQ(o.code, 1);
    // The nearest name is looked for across sections and without regard to case: prorating under
    // [Rating] is pointed to [Rounding] Prorating. Colour is near nothing known, so it gets no
    // suggestion.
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
                  "keys below it stay in [Ratings]\n");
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

TEST_F(RaterTest, CheckSettingsPassesTheDemoSettingsAndRefusesAMissingFile) {
    Outcome o = rater({"check-settings", settings_});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // Two section headings, then 17 keys of [Rating] and 2 of [Rounding]; a new setting changes
    // this count.
    EXPECT_EQ(lineCount(o.out), 2 + 19);
    // Holds only while the demo file sets every known key, so a new setting must be added there
    // too.
    EXPECT_EQ(o.out.find("default"), std::string::npos) << o.out;
    EXPECT_TRUE(settingsWarnings(settings_).empty());

    o = rater({"check-settings", (dir_ / "none.ini").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: cannot read the settings file " + (dir_ / "none.ini").string() +
                         ": No such file or directory\n");
}

TEST_F(RaterTest, SettingsWarningsForARunNameFileAndLine) {
    writeFile(dir_ / "s.ini", "[Rating]\nPeriodJournalDescripton=x\n");
    const std::string path = (dir_ / "s.ini").string();
    // One string for each problem, with "warning: " in front and no newline at its end, unlike the
    // text check-settings writes.
    EXPECT_EQ(settingsWarnings(path),
              (std::vector<std::string>{"rater: warning: " + path +
                                        ", line 2: [Rating] PeriodJournalDescripton: did you mean "
                                        "PeriodJournalDescription?"}));
    // A missing file is only a warning here, where check-settings ends with 2.
    EXPECT_EQ(
        settingsWarnings(path + ".none"),
        (std::vector<std::string>{"rater: warning: cannot read the settings file " + path +
                                  ".none: No such file or directory; every setting takes its default"}));
}

// Every value listed is the one the component's start-up holds after reading
// the same file: the known keys are the ones it reads.
TEST_F(RaterTest, CheckedValuesAreTheComponentsOwn) {
    std::string ini = "[Rating]\n";
    int n = 0;
    for (const auto& k : knownSettings()) {
        // The heading is written once, before the first Rounding key, so this relies on
        // knownSettings() giving all keys of [Rating] first: one that came later would land under
        // [Rounding].
        if (std::string(k.section) == "Rounding" && ini.find("[Rounding]") == std::string::npos)
            ini += "[Rounding]\n";
        // Whole numbers run 2, 3, 4 and so on, so none equals a default of 0 or 1 and no two keys
        // share a value: a mixed-up key shows. Texts get a space at both ends, as in "DateFormat=
        // vDateFormat ", so both readers must treat outer spaces alike.
        ini += std::string(k.key) + "=" +
               (k.isInteger ? std::to_string(++n + 1) : " v" + std::string(k.key) + " ") + "\n";
    }
    writeFile(dir_ / "all.ini", ini);
    const std::string path = (dir_ / "all.ini").string();
    const SettingsCheck check = checkSettings(path);
    EXPECT_TRUE(check.problems.empty());
    RatingSettings read;
    // The settings are copied out on the thread that read them, and the join comes before read is
    // used, so it needs no lock.
    std::thread([&] {
        SetINIFile(path);
        blnReadSettings();
        read = componentState().settings;
    }).join();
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
    // Equal sizes, together with at() below throwing on an unknown key, catch a setting that only
    // one side has.
    ASSERT_EQ(check.values.size(), component.size());
    for (const auto& v : check.values) {
        SCOPED_TRACE(v.key);
        EXPECT_TRUE(v.fromFile);
        // AllowZeroCharges, for example, is written as 2: the check lists "2", the component holds
        // true, and both sides compare as "1".
        const std::string expected = component.at(v.key);
        // The booleans hold whether the number is not 0.
        EXPECT_EQ(v.key == "AllowZeroCharges" || v.key == "UseChargeStatus" ? (v.value != "0" ? "1" : "0")
                                                                            : v.value,
                  expected);
    }
}

}  // namespace
}  // namespace rating::cli
