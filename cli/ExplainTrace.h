// ExplainTrace: the observer `rater explain` attaches to the engine
// (context/RatingTrace.h) while it rates one call, and the document it makes
// of what it saw: the call's inputs, the period number, the rate maps and
// rates, every candidate rate item with the decision about it, each charge's
// arithmetic step by step, the usage read and charged, and the journal. The
// shape of the document is in docs/explain.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Calls.h"
#include "context/RatingTrace.h"

namespace rating::cli {

using ExplainJson = nlohmann::ordered_json;

// What RatePeriod returned for the call (or what it raised).
struct ExplainOutcome {
    bool ok = false;
    std::string error;    // RatePeriod's error text, or "Error N: description" when it raised
    bool raised = false;  // RatePeriod raised an Error
    int16_t unusedFreeDays = 0;
    std::vector<std::string> records;  // the journal records (none when the call wrote no journal)
};

class ExplainTrace : public RatingTrace {
public:
    explicit ExplainTrace(const Call& call) : call_(call) {}

    void periodNumber(int16_t intPeriodNumber, Date datIntervalStart, Date datIntervalEnd) override;
    void rateMapMatched(int32_t lngRateMap, int32_t lngRate, bool blnRateTaken) override;
    void candidateDropped(int32_t lngRateItemIndex, TraceRule rule, int32_t lngValue,
                          int32_t lngOther) override;
    void serviceTier(int32_t lngRateItemIndex, bool blnByCount, int32_t lngTierValue, bool blnFresh) override;
    void selectionQuantity(int32_t lngRateItemIndex, const std::string& strResponse,
                           int32_t lngQuantity) override;
    void selectionMade(std::span<const int32_t> candidates, std::span<const int32_t> selected) override;
    void categoryMinimum(int32_t lngRateItemIndex, TraceMinimum outcome, const Value& vntStart,
                         const Value& vntEnd, const Value& vntAmount) override;
    void itemRated(int32_t lngRateItemIndex) override;
    void itemPassedOver(int32_t lngRateItemIndex, TraceRule rule) override;
    void modifierApplied(int32_t lngModifier, double dblFraction, double dblBefore, double dblAfter) override;
    void amountModified(double dblBefore, Money curAfter) override;
    void minimumApplied(const std::string& strRateCategory, Money curMinimum, Money curBefore,
                        Money curAfter) override;
    void quantityCharge(const std::string& strQuantityInfoCode, bool blnRead, const std::string& strResponse,
                        int32_t lngQuantity, std::span<const int32_t> tiers) override;
    void quantityLine(const TraceQuantityLine& line) override;
    void chargeWorked(const TraceCharge& charge) override;
    void usageLoaded(const std::string& strUnitType, bool blnByDay,
                     const std::string& strServiceCondition) override;
    void usageRow(const std::string& strUnitType, const Value& vntUseDate, double dblQuantity) override;
    void usageCharged(const TraceUsage& usage) override;
    void usageJournalLine(int32_t lngLine, Money curBefore, Money curAfter, bool blnPosted) override;
    void serviceTypeDescription(int32_t lngPromotionMap, const std::string& strDescription) override;
    void freeDays(bool blnFreePeriod, int16_t intFreeDays) override;

    // Whether the engine worked out the service type's name (a description was made).
    bool sawServiceTypeName() const { return !serviceTypeName_.is_null(); }

    // The document of the call and its outcome. Reads the loaded tables of
    // the thread that rated the call, so it is made on that thread.
    ExplainJson document(const ExplainOutcome& outcome) const;

private:
    ExplainJson& currentCharge();
    // The steps collected since the last charge line took them (modifiers,
    // the amount through them, the category minimum).
    ExplainJson takeSteps();
    ExplainJson candidate(int32_t position) const;

    Call call_;
    ExplainJson period_;
    ExplainJson rateMaps_ = ExplainJson::array();
    ExplainJson serviceTypeName_;
    std::map<int32_t, ExplainJson> dropped_;     // by rate item position: the first rule that dropped it
    std::map<int32_t, ExplainJson> tierTests_;   // the service tier test of a candidate
    std::map<int32_t, ExplainJson> ratingPass_;  // what the rating pass did with a selected candidate
    std::map<int32_t, ExplainJson> minimums_;    // category minimum items
    ExplainJson selectionQuantity_;
    bool selectionMade_ = false;
    std::vector<int32_t> candidates_;
    std::vector<int32_t> selected_;
    ExplainJson charges_ = ExplainJson::array();
    ExplainJson pendingSteps_ = ExplainJson::array();
    ExplainJson usageReads_ = ExplainJson::array();
    // The usage charge lines in the order they were made: (charge, usage entry).
    std::vector<std::pair<size_t, size_t>> usageLines_;
    int32_t journalItems_ = 0;  // items written so far, to number each posted amount's item
    ExplainJson freeDays_;
};

}  // namespace rating::cli
