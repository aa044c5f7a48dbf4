// modDBServiceType: loads the service types (case-blind index by ServiceType)
// and the promotion service type maps into the catalogue, and words a service
// type for a promotion: the last matching map wins, else the type's own text.
#include "data/modDBServiceType.h"

#include <unordered_map>
#include <vector>

#include "context/RatingTrace.h"
#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {

struct ServiceTypeTable {
    List<typServiceType> ServiceTypes;
    CaseBlindIndex index;
    List<typPromotionServiceTypeMap> PromotionServiceTypeMaps;
    bool blnLoaded = false;  // covers the service types and the promotion maps
    // Positions of the promotion maps by exact promotion id, then exact
    // service type, ascending: the maps a description can match, in list order.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<int32_t>>> mapGroups;
};

namespace {

const ServiceTypeTable& serviceTypeTable() { return data::tableOf(data::catalogue().serviceTypes); }

void groupPromotionMaps(ServiceTypeTable& table) {
    table.mapGroups.clear();
    for (int32_t i = 1; i <= table.PromotionServiceTypeMaps.count(); ++i) {
        const typPromotionServiceTypeMap& m = table.PromotionServiceTypeMaps[i];
        table.mapGroups[m.PromotionID][m.ServiceType].push_back(i);
    }
}

bool loadServiceTypes(ServiceTypeTable& table) {
    table.ServiceTypes.clear();
    table.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblServiceType ORDER BY ServiceType",
                           "Unable to load service types.", {"tblServiceType", "ServiceType", true},
                           [&](Database& db, int16_t rs) {
                               typServiceType& r = table.ServiceTypes.add();
                               r.ServiceType = data::textField(db, rs, "ServiceType");
                               r.Description = data::textField(db, rs, "Description");
                               table.index.add(r.ServiceType, table.ServiceTypes.count());
                           });
}

bool loadPromotionServiceTypeMaps(ServiceTypeTable& table) {
    table.PromotionServiceTypeMaps.clear();
    const bool blnOk = data::readTable(
        "SELECT * FROM tblPromotionServiceTypeMap ORDER BY PromotionID, ServiceType, ServicePeriod",
        "Unable to load promotion service type maps.",
        {"tblPromotionServiceTypeMap", "PromotionServiceTypeMapKey", false}, [&](Database& db, int16_t rs) {
            typPromotionServiceTypeMap& r = table.PromotionServiceTypeMaps.add();
            r.PromotionID = data::textField(db, rs, "PromotionID");
            r.ServiceType = data::textField(db, rs, "ServiceType");
            r.ServicePeriod = data::textField(db, rs, "ServicePeriod");
            r.Description = data::textField(db, rs, "Description");
        });
    // Also after a failed load: the maps read so far are the list.
    groupPromotionMaps(table);
    return blnOk;
}

// One part of the thread's own table loaded again, the other part kept.
template <typename Load>
bool reloadPart(Load&& load) {
    return data::loadOwnTables([&](Catalogue& c) {
        auto table = std::make_shared<ServiceTypeTable>(serviceTypeTable());
        const bool ok = load(*table);
        c.serviceTypes = table;
        return ok;
    });
}

}  // namespace

const List<typServiceType>& ServiceTypes() { return serviceTypeTable().ServiceTypes; }
const List<typPromotionServiceTypeMap>& PromotionServiceTypeMaps() {
    return serviceTypeTable().PromotionServiceTypeMaps;
}

bool blnInitializeServiceTypes(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::serviceTypes, blnForce, [](ServiceTypeTable& table) {
        return loadServiceTypes(table) && loadPromotionServiceTypeMaps(table);
    });
}

bool blnInitializeServiceTypes(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeServiceTypes(c, blnForce); });
}

bool blnLoadServiceTypes() { return reloadPart(loadServiceTypes); }

bool blnLoadPromotionServiceTypeMaps() { return reloadPart(loadPromotionServiceTypeMaps); }

int32_t lngFindServiceType(const std::string& strServiceType) {
    return serviceTypeTable().index.find(strServiceType);
}

std::string strGetServiceTypeDescription(const std::string& strPromotionID, const std::string& strServiceType,
                                         const std::string& strServicePeriod) {
    std::string d;
    serviceTypeDescriptionInto(strPromotionID, strServiceType, strServicePeriod, d);
    return d;
}

void serviceTypeDescriptionInto(const std::string& strPromotionID, const std::string& strServiceType,
                                const std::string& strServicePeriod, std::string& strDescription) {
    const ServiceTypeTable& state = serviceTypeTable();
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
