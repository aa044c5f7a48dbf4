// A billing host that keeps its own record of every charge in the same
// transaction as the rating call that made it, so that a charge and its
// record are committed together or not at all: after a crash, every charge
// with a record is complete and every charge without one left nothing behind,
// and rating again charges nothing twice.
//
// The call's savepoint nests inside the host's transaction: the host opens
// a savepoint of its own first (which begins the transaction), rates, writes
// its record on the same connection, and releases its savepoint (which
// commits both). RatePeriod rolls its own writes back when it fails; the host
// rolls back its savepoint when anything of its own fails.
//
//   host_transaction URL SETTINGS [--crash-after N]
//
// rates three calls of customer 1001 of the demo catalogue (broadband, the
// minute bundle posted to a balance, phone usage) and records each in the
// table host_charge (created when absent). --crash-after N ends the process
// after rating charge N, before its commit, as a crash would.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Value.h>

namespace {

using rating::Database;
using rating::Date;
using rating::QueryParameter;
using rating::Value;
namespace dbtype = rating::dbtype;

struct Charge {
    int32_t id;
    int32_t serviceKey;
    std::string serviceId, serviceType, rateItemType;
    bool prepaid;
};

const Charge kCharges[] = {
    {1, 2001, "ADA-FIBRE", "BROADBAND", "3", true},
    {2, 2002, "555-0101", "VOICE", "1", true},
    {3, 2002, "555-0101", "VOICE", "4", false},
};

void execute(Database& db, const std::string& sql, const std::vector<QueryParameter>& parameters = {}) {
    const int16_t q = db.BuildQuery(0, sql, parameters);
    try {
        db.Execute(q);
    } catch (...) {
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseQuery(q, false);
}

bool recorded(Database& db, int32_t id) {
    const int16_t q = db.BuildQuery(0, "SELECT charge_id FROM host_charge WHERE charge_id = [Id]",
                                    {{"Id", dbtype::kInt32, Value(id)}});
    const int16_t rs = db.Query(1, q);
    const bool found = !db.Eof(rs);
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--crash-after")) {
        std::cerr << "usage: host_transaction URL SETTINGS [--crash-after N]\n";
        return 2;
    }
    const int crashAfter = argc == 5 ? std::atoi(argv[4]) : 0;
    try {
        std::shared_ptr<Database> db = rating::openDatabase(argv[1]);
        rating::Main rater;
        std::string error = rater.Initialize(db, argv[2], "host");
        if (!error.empty()) {
            std::cerr << error << "\n";
            return 1;
        }
        execute(
            *db,
            "CREATE TABLE IF NOT EXISTS host_charge (charge_id INTEGER PRIMARY KEY, ok SMALLINT NOT NULL, "
            "error TEXT NOT NULL, records TEXT NOT NULL)");
        for (const Charge& c : kCharges) {
            if (recorded(*db, c.id)) {
                std::cout << "charge " << c.id << ": recorded by an earlier run\n";
                continue;
            }
            // The host's transaction; the rating call's savepoint nests inside it.
            db->Savepoint("host_charge");
            try {
                int16_t unusedFreeDays = 0;
                std::vector<std::string> records;
                error = rater.RatePeriod(Value(int32_t{1001}), "USD", Value(c.serviceKey), c.serviceId,
                                         c.serviceType, "MONTHLY", "", "", Value(Date::fromYmd(2023, 11, 1)),
                                         Value::null(), Date::fromYmd(2024, 3, 31), Value(int16_t{31}),
                                         Date::fromYmd(2024, 3, 1), Date::fromYmd(2024, 3, 31), 31,
                                         c.rateItemType, c.prepaid, false, unusedFreeDays, records);
                if (c.id == crashAfter) {
                    std::cout << "charge " << c.id << ": rated; the host stops before its commit\n"
                              << std::flush;
                    std::_Exit(3);
                }
                std::string text;
                for (const auto& r : records) text += r + "\n";
                // The host's record: committed with the call's writes, or neither is.
                execute(
                    *db,
                    "INSERT INTO host_charge (charge_id, ok, error, records) VALUES ([Id], [Ok], [Error], "
                    "[Records])",
                    {{"Id", dbtype::kInt32, Value(c.id)},
                     {"Ok", dbtype::kInt16, Value(int16_t{error.empty() ? int16_t{1} : int16_t{0}})},
                     {"Error", dbtype::kText, Value(error)},
                     {"Records", dbtype::kText, Value(text)}});
                db->ReleaseSavepoint("host_charge");
            } catch (...) {
                db->RollbackToSavepoint("host_charge");
                throw;
            }
            std::cout << "charge " << c.id << ": "
                      << (error.empty() ? "rated and recorded" : "failed: " + error) << "\n";
        }
        rater.Terminate();
        return 0;
    } catch (const rating::Error& e) {
        std::cerr << "error " << e.number() << ": " << e.description() << "\n";
        return 1;
    }
}
