// modDBRate: rate maps, rates (by id) and rate items, and the candidate list
// of the rate items of every rate whose maps match a service.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typRateMap {
    Value RateMapKey;
    std::string ServiceType;    // "" = any
    std::string ServicePeriod;  // "" = any
    std::string PackageID;      // "" = any
    std::string PromotionID;    // "" = any
    std::string CurrencyCode;   // of the mapped rate
    std::string RateID;
};

struct typRate {
    Value RateKey;
    std::string RateID;
    std::string Description;
    std::string Notes;
    std::string CurrencyCode;
    int32_t lngFirstRateItem = 0;  // position in RateItems; 0 when the rate has none
    int32_t lngLastRateItem = 0;
};

// The fields every walk over the candidates reads (the mark, the type, the
// flags, the category and the quantity code) come first, and each item starts
// a cache line: a walk touches the first two lines of each candidate only.
// The fields the charges read of a marked item (amount, account, description,
// modifier, quantity tiers, units) follow, so a charge touches a few more.
// The selection mark of an item (the classic SelectedFlag) is no field: the
// items are shared by the threads, and each thread's marks are in its
// selection records (isRateItemSelected, setSelectedFlag).
struct alignas(64) typRateItem {
    bool PrepaidFlag = false;
    bool ServiceTierOverrideFlag = false;
    bool ProrateFlag = false;
    bool UseQuantityFlag = false;
    bool QuantityTierOverrideFlag = false;
    bool CalcByDayFlag = false;
    bool UnitTierOverrideFlag = false;
    std::string RateItemType;
    std::string RateCategory;
    std::string QuantityInfoCode;
    Value CurrencyAmount;
    std::string AccountCode;
    std::string Description;
    Value CurrencyAmountModifier;  // held as a fraction: the column value / 100
    Value QuantityMinimum;
    Value QuantityMaximum;
    Value QuantityIncrement;
    Value UnitAmount;
    std::string BalanceType;
    std::string UnitType;
    Value UnitMinimum;
    Value UnitMaximum;
    Value UnitIncrement;
    Value RatePriority;
    Value RateItemKey;
    std::string RateID;
    Value Sequence;
    Value Status;
    Value StartDate;
    Value EndDate;
    Value StartRatePeriod;
    Value EndRatePeriod;
    Value RatePeriodInterval;
    std::string ServiceType;
    Value ServiceMinimum;
    Value ServiceMaximum;
    std::string MinRateCategory;
    std::string MinStartRatePeriodInfoCode;
    std::string MinEndRatePeriodInfoCode;
    std::string MinCurrencyAmountInfoCode;
};

// The fields of a rate item that the selection reads for every candidate,
// converted once at load and kept together, 56 bytes an item, at the item's
// position: the items themselves are large and a call's candidates lie all
// over the catalogue. RateCategory is kept as a number, equal for equal texts
// (0 for none). A field whose conversion raised at load is not kept (its bit
// in keptFields is clear): the selection converts it from the item again when
// a test reads it, so the conversion raises at that test, in the order of the
// tests. The catalogue holds them with every mark clear; each thread marks a
// copy of its own.
struct RateItemSelection {
    enum : uint16_t {
        kStatus = 1 << 0,
        kStartDate = 1 << 1,
        kEndDate = 1 << 2,
        kStartRatePeriod = 1 << 3,
        kEndRatePeriod = 1 << 4,
        kRatePeriodInterval = 1 << 5,
        kServiceMinimum = 1 << 6,
        kServiceMaximum = 1 << 7,
        kRatePriority = 1 << 8,
        kQuantityMinimum = 1 << 9,
    };
    Date StartDate;
    Date EndDate;
    int32_t ServiceMinimum = 0;
    int32_t ServiceMaximum = 0;
    int32_t RatePriority = 0;
    int32_t QuantityMinimum = 0;
    int32_t lngRateCategory = 0;
    int16_t Status = 0;
    int16_t StartRatePeriod = 0;
    int16_t EndRatePeriod = 0;
    int16_t RatePeriodInterval = 0;
    uint16_t keptFields = 0;
    bool blnModifier = false;  // RateItemType "5"
    bool ServiceTierOverrideFlag = false;
    bool UseQuantityFlag = false;
    bool blnSelected = false;  // the item's SelectedFlag, as setSelectedFlag left it
    // RateItemType when it is one character, else 0 (rateItemTypeCode):
    // the walks over marked items pass over those of other kinds without
    // reading the item.
    char typeCode = 0;
};

// The character of a one-character rate item type, else 0.
inline char rateItemTypeCode(const std::string& strRateItemType) {
    return strRateItemType.size() == 1 ? strRateItemType[0] : '\0';
}

const List<typRateMap>& RateMaps();
const List<typRate>& Rates();
const List<typRateItem>& RateItems();
// Sets the selection mark of the rate item at the position, in the calling
// thread's selection record of the item. A walk over candidates reads it with
// the fields it reads anyway, and writes only the marks that change.
void setSelectedFlag(int32_t lngPosition, bool blnSelected);
// The calling thread's selection records, with its marks.
const List<RateItemSelection>& rateItemSelections();
bool isRateItemSelected(int32_t lngPosition);
const List<int32_t>& CandidateRateItems();
// The generation of the candidate list: a new one whenever the candidates are
// matched anew or the rate items are loaded again. A call that matches as an
// earlier one did since the last load (same currency, service type, period,
// package and promotion) gets that list back with its generation: equal
// generations mean the same list of the same items, so a caller may keep what
// it derives from the list while the generation stays. A thread that comes to
// hold other rate tables (a reload) gets a new generation, no candidates and
// every mark clear.
uint64_t candidateGeneration();

// Loads rate maps, then rates, then rate items (one loaded flag for the three)
// into the catalogue unless loaded there (or forced).
bool blnInitializeRates(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue; the three loaders below
// load one of them again there.
bool blnInitializeRates(bool blnForce);
bool blnLoadRateMaps();
bool blnLoadRates();
bool blnLoadRateItems();
int32_t lngFindRate(const std::string& strRateID);
// Rebuilds CandidateRateItems from every matching map; false when a mapped
// rate id is missing (the other maps still contribute).
bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode);

}  // namespace rating
