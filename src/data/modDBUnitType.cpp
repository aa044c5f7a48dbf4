// modDBUnitType: loads the unit types once per thread into a list with a
// case-blind index by UnitType; a duplicate code fails the load.
#include "data/modDBUnitType.h"

#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// Held per thread, so a thread finds unit types only after its own load; positions in the index
// are valid only for the list filled with it.
struct UnitTypeState {
    List<typUnitType> UnitTypes;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

}  // namespace

const List<typUnitType>& UnitTypes() { return threadState<UnitTypeState>().UnitTypes; }

bool blnInitializeUnitTypes(bool blnForce) {
    UnitTypeState& state = threadState<UnitTypeState>();
    // With blnForce the table is read again even when this thread holds it.
    if (state.blnLoaded && !blnForce) return true;
    if (!blnLoadUnitTypes()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadUnitTypes() {
    UnitTypeState& state = threadState<UnitTypeState>();
    state.UnitTypes.clear();
    // Emptied with the list, or a reload would fail on the codes of the previous one.
    state.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblUnitType ORDER BY UnitType", "Unable to load unit types.",
                           [&](Database& db, int16_t rs) {
                               typUnitType& r = state.UnitTypes.add();
                               r.UnitType = data::textField(db, rs, "UnitType");
                               r.Description = data::textField(db, rs, "Description");
                               r.UnitName = data::textField(db, rs, "UnitName");
                               // Runs after the add, so the first row gets position 1 and 0 stays
                               // free to mean "not found".
                               state.index.add(r.UnitType, state.UnitTypes.count());
                           });
}

// Ignores letter case; test the result for 0 before using it as a position in UnitTypes().
int32_t lngFindUnitType(const std::string& strUnitType) {
    return threadState<UnitTypeState>().index.find(strUnitType);
}

}  // namespace rating
