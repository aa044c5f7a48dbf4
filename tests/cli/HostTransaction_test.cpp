// The example host of examples/host-transaction: a crash between the rating
// call and the host's commit keeps nothing of that charge, and the next run
// rates it once.
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

TEST_F(RaterTest, AHostRecordCommittedWithTheRatingCallMakesEveryChargeOnce) {
    const std::string db = demoDatabase();
    const std::string host =
        shellWord(HOST_TRANSACTION_PATH) + " " + shellWord(db) + " " + shellWord(settings_);
    const auto balance = [&] {
        return sql("SELECT CurrentBalance FROM tblUsageBalance WHERE CustomerKey = 1001");
    };
    const auto flagged = [&] {
        return sql("SELECT COUNT(*) FROM tblUseSummary WHERE ChargeStatus IS NOT NULL");
    };
    ASSERT_EQ(balance(), "35.0\n");

    EXPECT_EQ(shell(host + " --crash-after 2; echo exit $?"),
              "charge 1: rated and recorded\ncharge 2: rated; the host stops before its commit\nexit 3\n");
    EXPECT_EQ(sql("SELECT charge_id FROM host_charge"), "1\n");
    EXPECT_EQ(balance(), "35.0\n");  // the minute bundle of charge 2 went with the crash
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblUsageBalanceHistory"), "0\n");

    EXPECT_EQ(
        shell(host + "; echo exit $?"),
        "charge 1: recorded by an earlier run\ncharge 2: rated and recorded\ncharge 3: rated and recorded\n"
        "exit 0\n");
    EXPECT_EQ(balance(), "135.0\n");
    EXPECT_EQ(flagged(), "4\n");

    EXPECT_EQ(
        shell(host + "; echo exit $?"),
        "charge 1: recorded by an earlier run\ncharge 2: recorded by an earlier run\ncharge 3: recorded by "
        "an earlier run\nexit 0\n");
    EXPECT_EQ(balance(), "135.0\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblUsageBalanceHistory"), "1\n");
    EXPECT_EQ(sql("SELECT ok, error FROM host_charge ORDER BY charge_id"), "1|\n1|\n1|\n");
}

}  // namespace
}  // namespace rating::cli
