// modDBServiceType: loads the service types (case-blind index by ServiceType)
// and the promotion service type maps once per thread, and words a service
// type for a promotion: the last matching map wins, else the type's own text.
#include "data/modDBServiceType.h"

#include <unordered_map>
#include <vector>

#include "context/RatingTrace.h"
#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

struct ServiceTypeState {
    List<typServiceType> ServiceTypes;
    CaseBlindIndex index;
    List<typPromotionServiceTypeMap> PromotionServiceTypeMaps;
    bool blnLoaded = false;  // covers the service types and the promotion maps
    // Positions of the promotion maps by exact promotion id, then exact
    // service type, ascending: the maps a description can match, in list order.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<int32_t>>> mapGroups;
};

void groupPromotionMaps() {
    ServiceTypeState& state = threadState<ServiceTypeState>();
    state.mapGroups.clear();
    for (int32_t i = 1; i <= state.PromotionServiceTypeMaps.count(); ++i) {
        const typPromotionServiceTypeMap& m = state.PromotionServiceTypeMaps[i];
        state.mapGroups[m.PromotionID][m.ServiceType].push_back(i);
    }
}

}  // namespace

const List<typServiceType>& ServiceTypes() { return threadState<ServiceTypeState>().ServiceTypes; }
const List<typPromotionServiceTypeMap>& PromotionServiceTypeMaps() {
    return threadState<ServiceTypeState>().PromotionServiceTypeMaps;
}

bool blnInitializeServiceTypes(bool blnForce) {
    ServiceTypeState& state = threadState<ServiceTypeState>();
    if (state.blnLoaded && !blnForce) return true;
    if (!blnLoadServiceTypes()) return false;
    if (!blnLoadPromotionServiceTypeMaps()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadServiceTypes() {
    ServiceTypeState& state = threadState<ServiceTypeState>();
    state.ServiceTypes.clear();
    state.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblServiceType ORDER BY ServiceType",
                           "Unable to load service types.", [&](Database& db, int16_t rs) {
                               typServiceType& r = state.ServiceTypes.add();
                               r.ServiceType = data::textField(db, rs, "ServiceType");
                               r.Description = data::textField(db, rs, "Description");
                               state.index.add(r.ServiceType, state.ServiceTypes.count());
                           });
}

bool blnLoadPromotionServiceTypeMaps() {
    ServiceTypeState& state = threadState<ServiceTypeState>();
    state.PromotionServiceTypeMaps.clear();
    const bool blnOk = data::readTable(
        "SELECT * FROM tblPromotionServiceTypeMap ORDER BY PromotionID, ServiceType, ServicePeriod",
        "Unable to load promotion service type maps.", [&](Database& db, int16_t rs) {
            typPromotionServiceTypeMap& r = state.PromotionServiceTypeMaps.add();
            r.PromotionID = data::textField(db, rs, "PromotionID");
            r.ServiceType = data::textField(db, rs, "ServiceType");
            r.ServicePeriod = data::textField(db, rs, "ServicePeriod");
            r.Description = data::textField(db, rs, "Description");
        });
    // Also after a failed load: the maps read so far are the list.
    groupPromotionMaps();
    return blnOk;
}

int32_t lngFindServiceType(const std::string& strServiceType) {
    return threadState<ServiceTypeState>().index.find(strServiceType);
}

std::string strGetServiceTypeDescription(const std::string& strPromotionID, const std::string& strServiceType,
                                         const std::string& strServicePeriod) {
    std::string d;
    serviceTypeDescriptionInto(strPromotionID, strServiceType, strServicePeriod, d);
    return d;
}

void serviceTypeDescriptionInto(const std::string& strPromotionID, const std::string& strServiceType,
                                const std::string& strServicePeriod, std::string& strDescription) {
    ServiceTypeState& state = threadState<ServiceTypeState>();
    // The description that wins: the last matching map's, else the type's own.
    const std::string* d = nullptr;
    int32_t lngMap = 0;  // the map that gave it, for the observer
    const int32_t p = lngFindServiceType(strServiceType);
    if (p > 0) d = &state.ServiceTypes[p].Description;
    // Exact comparisons; only the maps of this promotion and service type can
    // match, walked in list order to the end, so the last match wins.
    if (const auto byPromotion = state.mapGroups.find(strPromotionID); byPromotion != state.mapGroups.end()) {
        if (const auto group = byPromotion->second.find(strServiceType); group != byPromotion->second.end()) {
            for (const int32_t i : group->second) {
                const typPromotionServiceTypeMap& m = state.PromotionServiceTypeMaps[i];
                if ((m.ServicePeriod.empty() || m.ServicePeriod == strServicePeriod) &&
                    !m.Description.empty()) {
                    d = &m.Description;
                    lngMap = i;
                }
            }
        }
    }
    if (d)
        strDescription.assign(*d);
    else
        strDescription.clear();
    if (RatingTrace* const trace = ratingTrace()) trace->serviceTypeDescription(lngMap, strDescription);
}

}  // namespace rating
