// modDBServicePeriod: loads the service periods once per thread into a list
// with a case-blind index by ServicePeriod; a duplicate code fails the load.
#include "data/modDBServicePeriod.h"

#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// One thread's copy of the table: the index maps a ServicePeriod code to its position in the list,
// counted from 1, so the two are emptied and filled together.
struct ServicePeriodState {
    List<typServicePeriod> ServicePeriods;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

}  // namespace

const List<typServicePeriod>& ServicePeriods() { return threadState<ServicePeriodState>().ServicePeriods; }

bool blnInitializeServicePeriods(bool blnForce) {
    ServicePeriodState& state = threadState<ServicePeriodState>();
    if (state.blnLoaded && !blnForce) return true;
    // The flag is set only after a load that succeeded, so a failed first load is tried again at
    // the next call.
    if (!blnLoadServicePeriods()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadServicePeriods() {
    ServicePeriodState& state = threadState<ServicePeriodState>();
    state.ServicePeriods.clear();
    // The old positions belong to the list just cleared, and codes left in the index would make a
    // reload meet its own rows as duplicates.
    state.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblServicePeriod ORDER BY ServicePeriod",
                           "Unable to load service periods.", [&](Database& db, int16_t rs) {
                               typServicePeriod& r = state.ServicePeriods.add();
                               r.ServicePeriodKey =
                                   data::valueField(db, rs, "ServicePeriodKey", dbtype::kKey);
                               r.ServicePeriod = data::textField(db, rs, "ServicePeriod");
                               r.ServiceInterval = data::valueField(db, rs, "ServiceInterval", dbtype::kInt16,
                                                                    Value(int16_t{1}));
                               r.ServiceIntervalUnit = data::textField(db, rs, "ServiceIntervalUnit");
                               // The record is already appended, so count() is its own position:
                               // the third row read is indexed as 3.
                               state.index.add(r.ServicePeriod, state.ServicePeriods.count());
                           });
}

// Gives the position in ServicePeriods(), whatever the letter case of the code, or 0 when it is
// unknown.
int32_t lngFindServicePeriod(const std::string& strServicePeriod) {
    ServicePeriodState& state = threadState<ServicePeriodState>();
    return state.index.find(strServicePeriod);
}

}  // namespace rating
