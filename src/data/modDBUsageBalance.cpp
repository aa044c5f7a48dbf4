// modDBUsageBalance: balance postings. The customer's balance of the balance
// type moves by the unit amount in one UPDATE (so concurrent postings are not
// lost), then a history row records the posting. The balance is read first:
// a posting that would make it infinite raises the overflow Error before
// anything is written. The statements are built on the first posting and kept
// for the life of the thread.
#include "data/modDBUsageBalance.h"

#include <cmath>

#include "context/ComponentState.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

constexpr const char* kUpdateStatement =
    "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + [Unit Amount] WHERE (CustomerKey = "
    "[Customer Key]) AND (BalanceType = [Balance Type])";
constexpr const char* kBalanceStatement =
    "SELECT CurrentBalance FROM tblUsageBalance WHERE (CustomerKey = [Customer Key]) AND (BalanceType = "
    "[Balance Type])";
constexpr const char* kHistoryStatement =
    "INSERT INTO tblUsageBalanceHistory (CustomerKey, BalanceType, PostDate, CurrencyAmount, UnitAmount) "
    "VALUES "
    "([Customer Key], [Balance Type], [Post Date], [Currency Amount], [Unit Amount])";

const std::string kCurrentBalanceColumn = "CurrentBalance";

struct UsageBalanceState {
    data::PreparedStatement balance;
    data::PreparedStatement update;
    data::PreparedStatement history;
};

// Whether adding the amount to a balance row the posting moves would leave it
// not finite (beyond the double range, or a balance already infinite), in
// blnOverflows. False when the balance cannot be read, with the update's
// message: the read belongs to the update. A balance that holds no number
// (Null) is no overflow: the update leaves it as it is.
bool blnReadBalanceOverflow(const Value& vntCustomerKey, const std::string& strBalanceType,
                            double dblUnitAmount, bool& blnOverflows) {
    constexpr const char* kMessage = "Unable to update usage balance.";
    UsageBalanceState& state = threadState<UsageBalanceState>();
    blnOverflows = false;
    bool blnOk = false;
    int16_t rs = 0;
    try {
        const int16_t q = state.balance.ensure(kBalanceStatement, [] {
            return std::vector<QueryParameter>{{"Customer Key", dbtype::kKey, Value::null()},
                                               {"Balance Type", dbtype::kText, Value("")}};
        });
        Database& db = objDB();
        db.SetParameter(q, "Customer Key", vntCustomerKey);
        db.SetParameter(q, "Balance Type", Value(strBalanceType));
        rs = db.Query(1, q);
        while (!db.Eof(rs)) {
            const Value v = data::valueField(db, rs, kCurrentBalanceColumn, dbtype::kStoredKey);
            if (v.isNumeric() && v.type() != Value::Type::Bool &&
                !std::isfinite(v.toDouble() + dblUnitAmount))
                blnOverflows = true;
            db.MoveNext(rs);
        }
        blnOk = true;
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    return blnOk;
}

}  // namespace

bool blnPostUsageBalance(const Value& vntCustomerKey, Date datPostDate, const typRateItem& item) {
    // Traps nothing: an amount that holds no number fails the conversion and
    // ends the rating call; the amount is converted after the balance update.
    // A unit amount that is not finite (a catalogue value beyond the double
    // range) raises an overflow before anything is written: posted, it would
    // leave the balance infinite for good. So does an amount that would make
    // the new balance infinite.
    const double dblUnitAmount = item.UnitAmount.toDouble();
    if (!std::isfinite(dblUnitAmount)) raiseOverflow();
    bool blnOverflows = false;
    if (!blnReadBalanceOverflow(vntCustomerKey, item.BalanceType, dblUnitAmount, blnOverflows)) return false;
    if (blnOverflows) raiseOverflow();
    if (!blnUpdateUsageBalance(vntCustomerKey, item.BalanceType, dblUnitAmount)) return false;
    return blnAddUsageBalanceHistory(vntCustomerKey, item.BalanceType, datPostDate,
                                     item.CurrencyAmount.toMoney(), item.UnitAmount.toDouble());
}

bool blnUpdateUsageBalance(const Value& vntCustomerKey, const std::string& strBalanceType,
                           double dblUnitAmount) {
    UsageBalanceState& state = threadState<UsageBalanceState>();
    try {
        const int16_t q = state.update.ensure(kUpdateStatement, [] {
            return std::vector<QueryParameter>{{"Unit Amount", dbtype::kDouble, Value(int16_t{0})},
                                               {"Customer Key", dbtype::kKey, Value::null()},
                                               {"Balance Type", dbtype::kText, Value("")}};
        });
        Database& db = objDB();
        db.SetParameter(q, "Unit Amount", Value(dblUnitAmount));
        db.SetParameter(q, "Customer Key", vntCustomerKey);
        db.SetParameter(q, "Balance Type", Value(strBalanceType));
        beginCallWrite();
        db.Execute(q);
        return true;
    } catch (...) {
        AddErrorMessage("Unable to update usage balance.", caughtError());
        return false;
    }
}

bool blnAddUsageBalanceHistory(const Value& vntCustomerKey, const std::string& strBalanceType,
                               Date datPostDate, Money curCurrencyAmount, double dblUnitAmount) {
    UsageBalanceState& state = threadState<UsageBalanceState>();
    try {
        const int16_t q = state.history.ensure(kHistoryStatement, [] {
            return std::vector<QueryParameter>{{"Customer Key", dbtype::kKey, Value::null()},
                                               {"Balance Type", dbtype::kText, Value("")},
                                               {"Post Date", dbtype::kDate, Value::null()},
                                               {"Currency Amount", dbtype::kMoney, Value(int16_t{0})},
                                               {"Unit Amount", dbtype::kDouble, Value(int16_t{0})}};
        });
        Database& db = objDB();
        db.SetParameter(q, "Customer Key", vntCustomerKey);
        db.SetParameter(q, "Balance Type", Value(strBalanceType));
        db.SetParameter(q, "Post Date", Value(datPostDate));
        db.SetParameter(q, "Currency Amount", Value(curCurrencyAmount));
        db.SetParameter(q, "Unit Amount", Value(dblUnitAmount));
        beginCallWrite();
        db.Execute(q);
        return true;
    } catch (...) {
        AddErrorMessage("Unable to add usage balance history.", caughtError());
        return false;
    }
}

}  // namespace rating
