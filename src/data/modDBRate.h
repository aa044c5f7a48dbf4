// modDBRate: rate maps, rates (by id) and rate items, and the candidate list
// of the rate items of every rate whose maps match a service.
#pragma once

#include <cstdint>
#include <string>

#include "rating/List.h"
#include "rating/Value.h"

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

struct typRateItem {
    Value RateItemKey;
    std::string RateID;
    Value Sequence;
    std::string Description;
    std::string RateItemType;
    Value Status;
    Value StartDate;
    Value EndDate;
    std::string RateCategory;
    Value RatePriority;
    Value StartRatePeriod;
    Value EndRatePeriod;
    Value RatePeriodInterval;
    std::string ServiceType;
    Value ServiceMinimum;
    Value ServiceMaximum;
    bool ServiceTierOverrideFlag = false;
    bool PrepaidFlag = false;
    bool ProrateFlag = false;
    bool UseQuantityFlag = false;
    std::string QuantityInfoCode;
    Value QuantityMinimum;
    Value QuantityMaximum;
    bool QuantityTierOverrideFlag = false;
    Value QuantityIncrement;
    std::string BalanceType;
    Value UnitAmount;
    std::string AccountCode;
    Value CurrencyAmount;
    std::string UnitType;
    bool CalcByDayFlag = false;
    Value UnitMinimum;
    Value UnitMaximum;
    bool UnitTierOverrideFlag = false;
    Value UnitIncrement;
    Value CurrencyAmountModifier;  // held as a fraction: the column value / 100
    std::string MinRateCategory;
    std::string MinStartRatePeriodInfoCode;
    std::string MinEndRatePeriodInfoCode;
    std::string MinCurrencyAmountInfoCode;
    bool SelectedFlag = false;  // not a column: the selection mark of the current call
};

const List<typRateMap>& RateMaps();
const List<typRate>& Rates();
// Mutable: rating marks items (SelectedFlag).
List<typRateItem>& RateItems();
const List<int32_t>& CandidateRateItems();
// Changes whenever the candidate list is rebuilt or the rate items are loaded
// again: what is derived from the candidates and their item types holds until then.
uint64_t lngCandidateGeneration();

// Loads rate maps, then rates, then rate items (one loaded flag for the three).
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
