// modDBServicePeriod: loads the service periods into the catalogue: a list
// with a case-blind index by ServicePeriod; a duplicate code fails the load.
#include "data/modDBServicePeriod.h"

#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {

// Each row becomes one record in the list and one entry in the index, both filled in the same
// pass, so a position found in the index is a position in the list. The accessor and the lookup
// read the table that the current catalogue holds, while the load functions put one there.
struct ServicePeriodTable {
    List<typServicePeriod> ServicePeriods;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

namespace {

const ServicePeriodTable& servicePeriodTable() { return data::tableOf(data::catalogue().servicePeriods); }

// Appends without clearing first, so the table handed in must be empty: rows left from an earlier
// load would meet their own codes again as duplicates.
bool loadServicePeriods(ServicePeriodTable& table) {
    return data::readTable(
        "SELECT * FROM tblServicePeriod ORDER BY ServicePeriod", "Unable to load service periods.",
        {"tblServicePeriod", "ServicePeriod", true}, [&](Database& db, int16_t rs) {
            typServicePeriod& r = table.ServicePeriods.add();
            r.ServicePeriodKey = data::valueField(db, rs, "ServicePeriodKey", dbtype::kKey);
            r.ServicePeriod = data::textField(db, rs, "ServicePeriod");
            r.ServiceInterval =
                data::valueField(db, rs, "ServiceInterval", dbtype::kInt16, Value(int16_t{1}));
            r.ServiceIntervalUnit = data::textField(db, rs, "ServiceIntervalUnit");
            // The record is already in the list, so the count is its own position, starting at 1:
            // the third row read is indexed as 3.
            table.index.add(r.ServicePeriod, table.ServicePeriods.count());
        });
}

}  // namespace

const List<typServicePeriod>& ServicePeriods() { return servicePeriodTable().ServicePeriods; }

bool blnInitializeServicePeriods(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::servicePeriods, blnForce, loadServicePeriods);
}

bool blnInitializeServicePeriods(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeServicePeriods(c, blnForce); });
}

bool blnLoadServicePeriods() {
    return data::loadOwnTables(
        [](Catalogue& c) { return data::reloadTable(c, &Catalogue::servicePeriods, loadServicePeriods); });
}

// Gives a position for ServicePeriods(), or 0 when the code is unknown; test for 0 before
// indexing.
int32_t lngFindServicePeriod(const std::string& strServicePeriod) {
    return servicePeriodTable().index.find(strServicePeriod);
}

}  // namespace rating
