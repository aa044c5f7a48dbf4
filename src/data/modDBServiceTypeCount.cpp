// modDBServiceTypeCount: a customer's number of held services per service type
// and, per service type, the customer's services in order of their start, read
// through two statements prepared at every Initialize and held for one
// customer at a time.
//
// A read that fails forgets what it half-read: nothing is held any more (a
// flag beside the customer key says so, because a key of Null is a customer
// key like any other: two Nulls compare equal), the counts read so far and a
// partly filled service list record are dropped, so the next read for any
// customer, Null included, goes to the database instead of a partial table.
// Initialize likewise leaves nothing held.
#include "data/modDBServiceTypeCount.h"

#include <vector>

#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"
#include "format/modUtility.h"

namespace rating {
namespace {

constexpr const char* kCountStatement =
    "SELECT tblService.ServiceType, COUNT(tblService.ServiceKey) AS ServiceTypeCount FROM tblService WHERE "
    "(tblService.CustomerKey = [Customer Key]) AND (tblService.Status IN ('R', 'N', 'O', 'A')) GROUP BY "
    "tblService.ServiceType";
constexpr const char* kListStatement =
    "SELECT tblService.ServiceKey FROM tblService WHERE (tblService.CustomerKey = [Customer Key]) AND "
    "(tblService.Status IN ('R', 'N', 'O', 'A')) AND (tblService.ServiceType = [Service Type]) ORDER BY "
    "tblService.StartDate, tblService.ServiceKey";

// The columns, read for every row.
const std::string kServiceTypeColumn = "ServiceType";
const std::string kServiceTypeCountColumn = "ServiceTypeCount";
const std::string kServiceKeyColumn = "ServiceKey";

struct ServiceTypeCountState {
    // A customer's counts are a few rows, one per service type it holds (a
    // type table's worth at most): they are searched in order, ignoring case,
    // instead of being indexed. Each type's case-blind hash is kept beside
    // it (same positions), so the search compares texts only on a hash match.
    List<typServiceTypeCount> ServiceTypeCounts;
    std::vector<size_t> countHashes;
    List<typServiceList> ServiceLists;
    CaseBlindIndex listIndex;
    // The key list of a record dropped with its customer, emptied: the next
    // record takes it over, so a customer's list reuses the last one's storage.
    List<Value> spareKeys;
    data::PreparedStatement counts;
    data::PreparedStatement list;
    Value vntCountCustomerKey = Value::null();
    Value vntListCustomerKey = Value::null();
    // Whether the counts (the lists) of the customer key are held: false at
    // first, after Initialize and after a failed read.
    bool blnCountsHeld = false;
    bool blnListsHeld = false;
};

// The position of the type among the counts, given its case-blind hash; 0 when absent.
int32_t lngFindServiceTypeCount(const std::string& strServiceType, size_t hash) {
    ServiceTypeCountState& state = threadState<ServiceTypeCountState>();
    const CaseBlindIndex::FoldEqual equal;
    const std::vector<size_t>& hashes = state.countHashes;
    for (size_t i = 0; i < hashes.size(); ++i)
        if (hashes[i] == hash &&
            equal(state.ServiceTypeCounts[static_cast<int32_t>(i) + 1].ServiceType, strServiceType))
            return static_cast<int32_t>(i) + 1;
    return 0;
}

}  // namespace

const List<typServiceTypeCount>& ServiceTypeCounts() {
    return threadState<ServiceTypeCountState>().ServiceTypeCounts;
}
const List<typServiceList>& ServiceLists() { return threadState<ServiceTypeCountState>().ServiceLists; }

bool blnInitializeServiceTypeCounts() {
    ServiceTypeCountState& state = threadState<ServiceTypeCountState>();
    try {
        state.counts.build(kCountStatement, {{"Customer Key", dbtype::kKey, Value::null()}});
        state.list.build(kListStatement, {{"Customer Key", dbtype::kKey, Value::null()},
                                          {"Service Type", dbtype::kText, Value("")}});
        state.vntCountCustomerKey = Value::null();
        state.vntListCustomerKey = Value::null();
        state.blnCountsHeld = false;
        state.blnListsHeld = false;
        return true;
    } catch (...) {
        AddErrorMessage("Unable to initialize service type count database routines.", caughtError());
        return false;
    }
}

bool blnLoadServiceTypeCounts(const Value& vntCustomerKey, bool blnForce) {
    ServiceTypeCountState& state = threadState<ServiceTypeCountState>();
    constexpr const char* kMessage = "Unable to load service type counts.";
    bool blnOk = false;
    int16_t rs = 0;
    try {
        if (!blnForce && state.blnCountsHeld &&
            intCompareValues(vntCustomerKey, state.vntCountCustomerKey) == 0) {
            blnOk = true;  // held already
        } else {
            state.blnCountsHeld = false;
            state.ServiceTypeCounts.clear();
            state.countHashes.clear();
            Database& db = objDB();
            const int16_t q = state.counts.handle();
            db.SetParameter(q, "Customer Key", vntCustomerKey);
            rs = db.Query(1, q);
            while (!db.Eof(rs)) {
                // Each row is read into a record of its own at once; a row
                // that cannot be read, or whose type is held already, takes
                // its record away again.
                typServiceTypeCount& r = state.ServiceTypeCounts.add();
                try {
                    db.GetText(rs, kServiceTypeColumn, r.ServiceType);
                    // Types alike but for letter case are one key, held twice: the read fails.
                    // The search covers the rows with a hash kept, so not this one's own record.
                    const size_t hash = CaseBlindIndex::FoldHash{}(r.ServiceType);
                    if (lngFindServiceTypeCount(r.ServiceType, hash) != 0) raiseDuplicateKey();
                    r.ServiceTypeCount = db.GetInt32(rs, kServiceTypeCountColumn);
                    state.countHashes.push_back(hash);
                } catch (...) {
                    state.ServiceTypeCounts.removeLast();
                    throw;
                }
                db.MoveNext(rs);
            }
            state.vntCountCustomerKey = vntCustomerKey;
            state.blnCountsHeld = true;
            blnOk = true;
        }
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) {
        // closeResultset can fail after the rows were read: nothing is held either way.
        state.blnCountsHeld = false;
        state.vntCountCustomerKey = Value::null();
        state.ServiceTypeCounts.clear();
        state.countHashes.clear();
    }
    return blnOk;
}

int32_t lngFindServiceTypeCount(const std::string& strServiceType) {
    return lngFindServiceTypeCount(strServiceType, CaseBlindIndex::FoldHash{}(strServiceType));
}

bool blnLoadServiceList(const Value& vntCustomerKey, const std::string& strServiceType, bool blnForce) {
    ServiceTypeCountState& state = threadState<ServiceTypeCountState>();
    constexpr const char* kMessage = "Unable to load service list for service type.";
    bool blnOk = false;
    bool blnAppended = false;
    int16_t rs = 0;
    try {
        bool blnHeld = false;
        if (blnForce || !state.blnListsHeld ||
            intCompareValues(vntCustomerKey, state.vntListCustomerKey) != 0) {
            if (!state.ServiceLists.empty()) {
                state.spareKeys = std::move(state.ServiceLists[1].ServiceKeys);
                state.spareKeys.clear();
            }
            state.ServiceLists.clear();
            state.listIndex.clear();
        } else if (lngFindServiceList(strServiceType) >= 1) {
            blnHeld = true;
        }
        if (blnHeld) {
            blnOk = true;
        } else {
            typServiceList& r = state.ServiceLists.add();
            blnAppended = true;
            r.ServiceKeys = std::move(state.spareKeys);
            state.spareKeys.clear();
            r.ServiceType = strServiceType;
            state.listIndex.add(strServiceType, state.ServiceLists.count());
            Database& db = objDB();
            const int16_t q = state.list.handle();
            db.SetParameter(q, "Customer Key", vntCustomerKey);
            db.SetParameter(q, "Service Type", Value(strServiceType));
            rs = db.Query(1, q);
            while (!db.Eof(rs)) {
                r.ServiceKeys.add(data::valueField(db, rs, kServiceKeyColumn, dbtype::kKey));
                ++r.lngServiceCount;
                db.MoveNext(rs);
            }
            state.vntListCustomerKey = vntCustomerKey;
            state.blnListsHeld = true;
            blnOk = true;
        }
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) {
        state.blnListsHeld = false;
        state.vntListCustomerKey = Value::null();
        if (blnAppended) {
            // Drop the partial record and its index entry: rebuild the index of
            // the records that stay.
            state.ServiceLists.removeLast();
            state.listIndex.clear();
            for (int32_t i = 1; i <= state.ServiceLists.count(); ++i)
                state.listIndex.add(state.ServiceLists[i].ServiceType, i);
        }
    }
    return blnOk;
}

int32_t lngFindServiceList(const std::string& strServiceType) {
    return threadState<ServiceTypeCountState>().listIndex.find(strServiceType);
}

int32_t lngFindServicePosition(const std::string& strServiceType, const Value& vntServiceKey) {
    ServiceTypeCountState& state = threadState<ServiceTypeCountState>();
    const int32_t p = lngFindServiceList(strServiceType);
    if (p < 1) return 0;
    const typServiceList& r = state.ServiceLists[p];
    for (int32_t i = 1; i <= r.lngServiceCount; ++i)
        if (r.ServiceKeys[i] == vntServiceKey) return i;
    return 0;
}

}  // namespace rating
