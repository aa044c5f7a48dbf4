// BillingRows: the rows a billing run changes, as text, read through the
// database contract (so the same on SQLite and PostgreSQL): every balance,
// the balance history without its surrogate key (PostgreSQL's identity
// values are consumed by rolled-back inserts), and the charge status of
// every usage row.
#pragma once

#include <string>
#include <vector>

#include <rating/Database.h>

namespace rating::testing {

inline std::string queryRows(Database& db, const std::string& sql, const std::vector<std::string>& columns) {
    const int16_t q = db.BuildQuery(0, sql, {});
    const int16_t rs = db.Query(1, q);
    std::string text;
    for (; !db.Eof(rs); db.MoveNext(rs)) {
        for (const auto& c : columns) {
            const Value v = db.GetField(rs, c, dbtype::kText);
            text += (v.isNull() ? std::string("NULL") : v.toText()) + "|";
        }
        text += "\n";
    }
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
    return text;
}

inline std::string billingRows(Database& db) {
    return queryRows(
               db,
               "SELECT CustomerKey, BalanceType, CurrentBalance FROM tblUsageBalance ORDER BY CustomerKey, "
               "BalanceType",
               {"CustomerKey", "BalanceType", "CurrentBalance"}) +
           queryRows(db,
                     "SELECT CustomerKey, BalanceType, PostDate, CurrencyAmount, UnitAmount FROM "
                     "tblUsageBalanceHistory ORDER BY CustomerKey, BalanceType, PostDate, CurrencyAmount, "
                     "UnitAmount",
                     {"CustomerKey", "BalanceType", "PostDate", "CurrencyAmount", "UnitAmount"}) +
           queryRows(db, "SELECT UseSummaryKey, ChargeStatus FROM tblUseSummary ORDER BY UseSummaryKey",
                     {"UseSummaryKey", "ChargeStatus"});
}

inline std::string billingRows(const std::string& url) {
    auto db = openDatabase(url);
    return billingRows(*db);
}

}  // namespace rating::testing
