// modDBServiceInfo: the service information codes (case-blind index by code)
// and a service's answer to a code, read through a statement prepared once and
// remembered for the rest of the rating call.
#include "data/modDBServiceInfo.h"

#include <vector>

#include "context/ComponentState.h"
#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// A parameter name too long for a string's own buffer, made once, and the
// column read at every call.
const std::string kServiceInfoCodeName = "Service Info Code";
const std::string kResponseColumn = "Response";

constexpr const char* kResponseStatement =
    "SELECT Response FROM tblServiceInfoResponse WHERE (ServiceKey = [Service Key]) AND "
    "(ServiceInfoCode = [Service Info Code])";

// An answer read in the current rating call.
struct RememberedResponse {
    Value vntServiceKey;
    std::string strServiceInfoCode;
    std::string strResponse;
};

// The answers read so far in one rating call, while its savepoint was open or
// before it opened (a read inside the savepoint's transaction may see another
// snapshot than one before it, so the answers read before it are not reused
// inside it).
struct ResponseMemory {
    uint64_t callNumber = 0;
    bool blnSavepointOpen = false;
    std::vector<RememberedResponse> responses;
};

struct ServiceInfoState {
    data::PreparedStatement response;
    ResponseMemory memory;
};

// The memory of the current rating call and savepoint state, emptied when
// either changed since it was filled; null outside a rating call (nothing is
// remembered then).
std::vector<RememberedResponse>* currentResponses(ServiceInfoState& state) {
    const ComponentState& component = componentState();
    if (!component.blnInRatingCall) return nullptr;
    ResponseMemory& memory = state.memory;
    if (memory.callNumber != component.callNumber || memory.blnSavepointOpen != component.blnSavepointOpen) {
        memory.responses.clear();
        memory.callNumber = component.callNumber;
        memory.blnSavepointOpen = component.blnSavepointOpen;
    }
    return &memory.responses;
}

// The same key as the database would be asked with: the same kind of value
// and equal to it (a Null key equals nothing, so it is never remembered), and
// the code with the same letter case.
bool sameRequest(const RememberedResponse& r, const Value& vntServiceKey,
                 const std::string& strServiceInfoCode) {
    return r.vntServiceKey.type() == vntServiceKey.type() && r.vntServiceKey == vntServiceKey &&
           r.strServiceInfoCode == strServiceInfoCode;
}

}  // namespace

struct ServiceInfoTable {
    List<typServiceInfo> ServiceInfoCodes;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

namespace {

const ServiceInfoTable& serviceInfoTable() { return data::tableOf(data::catalogue().serviceInfo); }

bool loadServiceInfoCodes(ServiceInfoTable& table) {
    return data::readTable("SELECT * FROM tblServiceInfo ORDER BY ServiceInfoCode",
                           "Unable to load service info codes.", {"tblServiceInfo", "ServiceInfoCode", true},
                           [&](Database& db, int16_t rs) {
                               typServiceInfo& r = table.ServiceInfoCodes.add();
                               r.ServiceInfoCode = data::textField(db, rs, "ServiceInfoCode");
                               r.Description = data::textField(db, rs, "Description");
                               table.index.add(r.ServiceInfoCode, table.ServiceInfoCodes.count());
                           });
}

}  // namespace

const List<typServiceInfo>& ServiceInfoCodes() { return serviceInfoTable().ServiceInfoCodes; }

bool blnPrepareServiceInfo(bool blnForce) {
    ServiceInfoState& state = threadState<ServiceInfoState>();
    if (!blnForce && state.response.isBuilt()) return true;
    try {
        state.response.build(kResponseStatement, {{"Service Key", dbtype::kStoredKey, Value::null()},
                                                  {"Service Info Code", dbtype::kText, Value("")}});
        return true;
    } catch (...) {
        AddErrorMessage("Unable to initialize service info database routines.", caughtError());
        return false;
    }
}

bool blnInitializeServiceInfo(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::serviceInfo, blnForce, loadServiceInfoCodes);
}

// A later Initialize with another database object finds the codes loaded but
// the statement built on the earlier object: only the statement is built again.
bool blnInitializeServiceInfo(bool blnForce) {
    const bool blnLoaded = serviceInfoTable().blnLoaded;
    if (blnLoaded && !blnForce && threadState<ServiceInfoState>().response.isBuilt()) return true;
    if (!blnPrepareServiceInfo(true)) return false;
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeServiceInfo(c, blnForce); });
}

bool blnLoadServiceInfoCodes() {
    return data::loadOwnTables(
        [](Catalogue& c) { return data::reloadTable(c, &Catalogue::serviceInfo, loadServiceInfoCodes); });
}

int32_t lngFindServiceInfoCode(const std::string& strServiceInfoCode) {
    return serviceInfoTable().index.find(strServiceInfoCode);
}

bool blnGetServiceInfoResponse(const Value& vntServiceKey, const std::string& strServiceInfoCode,
                               std::string& strResponse) {
    ServiceInfoState& state = threadState<ServiceInfoState>();
    constexpr const char* kMessage = "Unable to load service info response.";
    strResponse.clear();
    std::vector<RememberedResponse>* const remembered = currentResponses(state);
    if (remembered) {
        for (const RememberedResponse& r : *remembered) {
            if (sameRequest(r, vntServiceKey, strServiceInfoCode)) {
                strResponse = r.strResponse;
                return true;
            }
        }
    }
    bool blnOk = false;
    int16_t rs = 0;
    try {
        Database& db = objDB();
        const int16_t q = state.response.handle();
        db.SetParameter(q, "Service Key", vntServiceKey);
        db.SetParameter(q, kServiceInfoCodeName, Value(strServiceInfoCode));
        rs = db.Query(1, q);
        if (!db.Eof(rs)) db.GetText(rs, kResponseColumn, strResponse);
        blnOk = true;
    } catch (...) {
        strResponse.clear();
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) {
        strResponse.clear();
        return false;
    }
    // Only an answer read in full is remembered: a failed read is read again.
    if (remembered) remembered->push_back({vntServiceKey, strServiceInfoCode, strResponse});
    return true;
}

bool blnGetServiceInfoDescription(const std::string& strServiceInfoCode, std::string& strDescription) {
    const ServiceInfoTable& state = serviceInfoTable();
    const int32_t p = lngFindServiceInfoCode(strServiceInfoCode);
    strDescription = p != 0 ? state.ServiceInfoCodes[p].Description : std::string();
    return true;
}

}  // namespace rating
