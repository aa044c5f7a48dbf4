// modDBServiceInfo: the service information codes (case-blind index by code)
// and a service's answer to a code, read through a statement prepared once.
#include "data/modDBServiceInfo.h"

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

// The response statement, per thread.
struct ServiceInfoState {
    data::PreparedStatement response;
};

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
    if (!blnOk) strResponse.clear();
    return blnOk;
}

bool blnGetServiceInfoDescription(const std::string& strServiceInfoCode, std::string& strDescription) {
    const ServiceInfoTable& state = serviceInfoTable();
    const int32_t p = lngFindServiceInfoCode(strServiceInfoCode);
    strDescription = p != 0 ? state.ServiceInfoCodes[p].Description : std::string();
    return true;
}

}  // namespace rating
