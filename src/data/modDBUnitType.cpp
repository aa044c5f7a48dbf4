// modDBUnitType: loads the unit types into the catalogue: a list with a
// case-blind index by UnitType; a duplicate code fails the load.
#include "data/modDBUnitType.h"

#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {

// The list keeps the rows in the order of the query and the index turns a code, in whatever letter
// case, into a list position. Both live in one table, so loading replaces or fills them together
// and a position is good only for the list it was found with.
struct UnitTypeTable {
    List<typUnitType> UnitTypes;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

namespace {

const UnitTypeTable& unitTypeTable() { return data::tableOf(data::catalogue().unitTypes); }

// Relies on an empty table, since it only appends and the index refuses a code it already has.
bool loadUnitTypes(UnitTypeTable& table) {
    return data::readTable("SELECT * FROM tblUnitType ORDER BY UnitType", "Unable to load unit types.",
                           {"tblUnitType", "UnitType", true}, [&](Database& db, int16_t rs) {
                               typUnitType& r = table.UnitTypes.add();
                               r.UnitType = data::textField(db, rs, "UnitType");
                               r.Description = data::textField(db, rs, "Description");
                               r.UnitName = data::textField(db, rs, "UnitName");
                               // Runs after the add, so the first row is indexed as 1 and 0 stays
                               // free to mean not found.
                               table.index.add(r.UnitType, table.UnitTypes.count());
                           });
}

}  // namespace

const List<typUnitType>& UnitTypes() { return unitTypeTable().UnitTypes; }

bool blnInitializeUnitTypes(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::unitTypes, blnForce, loadUnitTypes);
}

bool blnInitializeUnitTypes(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeUnitTypes(c, blnForce); });
}

// Takes no force flag: the reload is asked for even when the unit types are loaded already.
bool blnLoadUnitTypes() {
    return data::loadOwnTables(
        [](Catalogue& c) { return data::reloadTable(c, &Catalogue::unitTypes, loadUnitTypes); });
}

int32_t lngFindUnitType(const std::string& strUnitType) { return unitTypeTable().index.find(strUnitType); }

}  // namespace rating
