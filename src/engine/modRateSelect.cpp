// modRate, rate item selection: which rate items of the service's rates apply
// in the period being rated (status, dates, period number, service tiers, one
// item per rate category, quantity minimum).
#include <algorithm>
#include <vector>

#include "context/RatingTrace.h"
#include "core/ThreadState.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServiceTypeCount.h"
#include "engine/modRate.h"

namespace rating {
namespace {

// A service information response read as a 32-bit quantity: the number
// rounded (halves to even) when the text reads as one, else 0.
int32_t responseQuantity(const std::string& strResponse) {
    const Value response(strResponse);
    return response.isNumeric() ? response.toInt32() : 0;
}

// The dates rule over fields read when the rule reaches them (each may raise).
template <typename Start, typename End>
bool withinDatesRule(Start&& start, End&& end, Date datPeriodStartDate, Date datPeriodEndDate) {
    return start() <= datPeriodEndDate && end() >= datPeriodStartDate;
}

// The rate period rule over fields read when the rule reaches them (each may raise).
template <typename Start, typename End, typename Interval>
bool ratePeriodRule(Start&& start, End&& end, Interval&& interval, int16_t intPeriodNumber) {
    const int32_t lngStart = start();
    if (lngStart > intPeriodNumber) return false;
    if (end() < intPeriodNumber) return false;
    const int32_t lngInterval = interval();
    if (lngInterval == 0) raiseDivisionByZero();
    return (intPeriodNumber - lngStart) % lngInterval == 0;
}

// A field of the selection: as kept at load, or converted from the item again
// when its conversion raised then (so it raises here, in the same order).
template <typename T, typename Convert>
T field(const RateItemSelection& s, uint16_t bit, T kept, Convert&& convert) {
    return (s.keptFields & bit) != 0 ? kept : convert();
}

using S = RateItemSelection;

// A candidate of the selection: its item and selection record, its position,
// and the mark the passes have given it so far.
struct Candidate {
    const typRateItem* item;
    const S* s;
    int32_t position;
    bool mark;
};

// The item a rate category has kept so far in pass 3, by the category's
// number (the slot is this selection's when its stamp is).
struct CategoryBest {
    uint64_t stamp;
    int32_t lngIndex;
    int32_t lngPriority;
};

// The state of the selection: its result (the candidates the last selection
// marked, the modifiers among them, the number of selections made) and the
// scratch of its passes, kept for its storage.
struct SelectionState {
    std::vector<int32_t> selected;
    std::vector<int32_t> selectedModifiers;
    uint64_t selectionCount = 0;
    std::vector<Candidate> walk;     // every candidate, in candidate order
    std::vector<Candidate*> marked;  // those pass 1 marked, in order: the later passes walk only these
    std::vector<CategoryBest> best;  // pass 3
    uint64_t stamp = 0;              // pass 3: one per selection
    RatingTrace* trace = nullptr;    // the observer of this selection, if any
};

// The marks are decided in the walk and written when the selection ends,
// however it ends (a load that fails, a field that raises): each candidate
// pass 1 has reached then has the mark the passes gave it so far, the others
// keep theirs. Only the marks that change are written (the records hold a
// copy of each): a call's candidates lie all over the catalogue, and most keep
// their mark from one call to the next.
struct MarkWriter {
    const std::vector<Candidate>& walk;
    size_t reached = 0;  // the candidates pass 1 has reached
    ~MarkWriter() {
        for (size_t i = 0; i < reached; ++i) {
            const Candidate& c = walk[i];
            if (c.s->blnSelected != c.mark) setSelectedFlag(c.position, c.mark);
        }
    }
};

// The passes read the kept selection fields (a rate's items lie together
// there); an item's own fields are read only for the few tests that need a
// text. Each candidate's item and selection record are found once, for every
// pass (a position outside the lists raises here, before any mark changes).
// The candidates lie all over the catalogue: their records, and the first two
// lines of their items (what the charges of the marked ones read first), are
// asked for at once, so that the loads overlap.
void findCandidates(SelectionState& state, const List<int32_t>& candidates) {
    const List<typRateItem>& items = RateItems();
    const List<RateItemSelection>& selections = rateItemSelections();
    state.walk.resize(static_cast<size_t>(candidates.count()));
    // One range test for both lists (a position is the same in each).
    const int32_t lngLast = std::min(items.count(), selections.count());
    const auto firstItem = items.begin();
    const auto firstSelection = selections.begin();
    Candidate* next = state.walk.data();
    for (const int32_t position : candidates) {
        if (position < 1 || position > lngLast) raiseSubscriptOutOfRange();
        const typRateItem* const item = &firstItem[position - 1];
        const S* const selection = &firstSelection[position - 1];
        const char* const line = reinterpret_cast<const char*>(item);
        __builtin_prefetch(line);
        __builtin_prefetch(line + 64);
        __builtin_prefetch(selection);
        *next++ = Candidate{item, selection, position, false};
    }
}

// Pass 1: eligibility (status, dates, period number); the tests stop at the
// first that fails. A record that kept every field the pass reads (nearly
// all) is tested directly. The candidates it marks are listed, in order.
void markEligible(SelectionState& state, MarkWriter& marks, Date datPeriodStartDate, Date datPeriodEndDate,
                  int16_t intPeriodNumber) {
    constexpr uint16_t kEligibility = S::kStatus | S::kStartDate | S::kEndDate | S::kStartRatePeriod |
                                      S::kEndRatePeriod | S::kRatePeriodInterval;
    state.marked.clear();
    for (Candidate& c : state.walk) {
        ++marks.reached;
        const typRateItem& item = *c.item;
        const S& s = *c.s;
        // The first rule that fails, for the observer.
        const auto dropped = [&](TraceRule rule, int32_t lngValue) {
            if (state.trace) state.trace->candidateDropped(c.position, rule, lngValue, 0);
        };
        if ((s.keptFields & kEligibility) == kEligibility) {
            if (s.Status != 0) {
                dropped(TraceRule::Status, s.Status);
                continue;
            }
            if (!withinDatesRule([&] { return s.StartDate; }, [&] { return s.EndDate; }, datPeriodStartDate,
                                 datPeriodEndDate)) {
                dropped(TraceRule::Dates, 0);
                continue;
            }
            if (!ratePeriodRule([&] { return s.StartRatePeriod; }, [&] { return s.EndRatePeriod; },
                                [&] { return s.RatePeriodInterval; }, intPeriodNumber)) {
                dropped(TraceRule::PeriodWindow, intPeriodNumber);
                continue;
            }
            c.mark = true;
            state.marked.push_back(&c);
            continue;
        }
        const int16_t intStatus = field(s, S::kStatus, s.Status, [&] { return item.Status.toInt16(); });
        if (intStatus != 0) {
            dropped(TraceRule::Status, intStatus);
            continue;
        }
        const auto startDate = [&] {
            return field(s, S::kStartDate, s.StartDate, [&] { return item.StartDate.toDate(); });
        };
        const auto endDate = [&] {
            return field(s, S::kEndDate, s.EndDate, [&] { return item.EndDate.toDate(); });
        };
        if (!withinDatesRule(startDate, endDate, datPeriodStartDate, datPeriodEndDate)) {
            dropped(TraceRule::Dates, 0);
            continue;
        }
        const auto start = [&] {
            return field(s, S::kStartRatePeriod, s.StartRatePeriod,
                         [&] { return item.StartRatePeriod.toInt16(); });
        };
        const auto end = [&] {
            return field(s, S::kEndRatePeriod, s.EndRatePeriod, [&] { return item.EndRatePeriod.toInt16(); });
        };
        const auto interval = [&] {
            return field(s, S::kRatePeriodInterval, s.RatePeriodInterval,
                         [&] { return item.RatePeriodInterval.toInt16(); });
        };
        if (!ratePeriodRule(start, end, interval, intPeriodNumber)) {
            dropped(TraceRule::PeriodWindow, intPeriodNumber);
            continue;
        }
        c.mark = true;
        state.marked.push_back(&c);
    }
}

// Pass 2: service tiers. Counts and lists are read only when a marked item
// needs them, and only the first read of each asks for fresh data. False
// when a read fails.
bool applyServiceTiers(SelectionState& state, const RatePeriodRequest& request) {
    bool blnFirstCountLoad = true;
    bool blnFirstListLoad = true;
    for (Candidate* const m : state.marked) {
        Candidate& c = *m;
        const typRateItem& item = *c.item;
        const S& s = *c.s;
        const int32_t lngMinimum =
            field(s, S::kServiceMinimum, s.ServiceMinimum, [&] { return item.ServiceMinimum.toInt32(); });
        const int32_t lngMaximum =
            field(s, S::kServiceMaximum, s.ServiceMaximum, [&] { return item.ServiceMaximum.toInt32(); });
        if (lngMinimum <= 0 && lngMaximum <= 0) continue;
        int32_t lngTierValue = 0;
        bool blnFresh = false;  // the read asked for fresh data
        if (s.ServiceTierOverrideFlag) {
            blnFresh = request.blnNewService && blnFirstCountLoad;
            if (!blnLoadServiceTypeCounts(request.vntCustomerKey, blnFresh)) return false;
            blnFirstCountLoad = false;
            const int32_t lngIndex = lngFindServiceTypeCount(item.ServiceType);
            lngTierValue = lngIndex >= 1 ? ServiceTypeCounts()[lngIndex].ServiceTypeCount : 0;
        } else {
            blnFresh = request.blnNewService && blnFirstListLoad;
            if (!blnLoadServiceList(request.vntCustomerKey, request.strServiceType, blnFresh)) return false;
            blnFirstListLoad = false;
            lngTierValue = lngFindServicePosition(request.strServiceType, request.vntServiceKey);
        }
        if (lngMinimum > 0 && lngMinimum > lngTierValue) c.mark = false;
        if (lngMaximum > 0 && lngMaximum < lngTierValue) c.mark = false;
        if (state.trace) {
            state.trace->serviceTier(c.position, s.ServiceTierOverrideFlag, lngTierValue, blnFresh);
            if (!c.mark)
                state.trace->candidateDropped(c.position,
                                              lngMinimum > 0 && lngMinimum > lngTierValue
                                                  ? TraceRule::ServiceMinimum
                                                  : TraceRule::ServiceMaximum,
                                              lngTierValue, 0);
        }
    }
    return true;
}

// Pass 3: one item per rate category, the highest priority winning and the
// earlier item among equals. Modifiers and uncategorised items stay. One walk
// in list order, holding the item each category has kept so far.
void keepOneItemPerCategory(SelectionState& state) {
    const uint64_t stamp = ++state.stamp;
    std::vector<CategoryBest>& best = state.best;
    for (Candidate* const m : state.marked) {
        Candidate& candidate = *m;
        const int32_t i = static_cast<int32_t>(m - state.walk.data()) + 1;
        const S& s = *candidate.s;
        if (!candidate.mark || s.blnModifier || s.lngRateCategory == 0) continue;
        const int32_t lngPriority = field(s, S::kRatePriority, s.RatePriority,
                                          [&] { return candidate.item->RatePriority.toInt32(); });
        const auto c = static_cast<size_t>(s.lngRateCategory);
        if (c >= best.size()) best.resize(c + 1, CategoryBest{0, 0, 0});
        CategoryBest& b = best[c];
        if (b.stamp != stamp) {
            b = CategoryBest{stamp, i, lngPriority};
        } else if (lngPriority > b.lngPriority) {
            Candidate& beaten = state.walk[static_cast<size_t>(b.lngIndex - 1)];
            beaten.mark = false;
            if (state.trace)
                state.trace->candidateDropped(beaten.position, TraceRule::CategoryPriority, lngPriority,
                                              candidate.position);
            b.lngIndex = i;
            b.lngPriority = lngPriority;
        } else {
            candidate.mark = false;
            if (state.trace)
                state.trace->candidateDropped(candidate.position, TraceRule::CategoryPriority, b.lngPriority,
                                              state.walk[static_cast<size_t>(b.lngIndex - 1)].position);
        }
    }
}

// Pass 4: quantity minimum. The quantity is read once per call, with the code
// of the first item that needs it. The items still marked after it are the
// selection; the charges read their first lines next. False (with an empty
// selection) when the read fails.
bool applyQuantityMinimum(SelectionState& state, const Value& vntServiceKey) {
    bool blnQuantityRead = false;
    int32_t lngQuantity = 0;
    for (Candidate* const m : state.marked) {
        Candidate& c = *m;
        if (!c.mark) continue;
        const typRateItem& item = *c.item;
        const S& s = *c.s;
        if (s.UseQuantityFlag) {
            if (!blnQuantityRead) {
                std::string strResponse;
                if (!blnGetServiceInfoResponse(vntServiceKey, item.QuantityInfoCode, strResponse)) {
                    state.selected.clear();
                    state.selectedModifiers.clear();
                    return false;
                }
                lngQuantity = responseQuantity(strResponse);
                blnQuantityRead = true;
                if (state.trace) state.trace->selectionQuantity(c.position, strResponse, lngQuantity);
            }
            const int32_t lngMinimum = field(s, S::kQuantityMinimum, s.QuantityMinimum,
                                             [&] { return item.QuantityMinimum.toInt32(); });
            if (lngMinimum > 0 && lngMinimum > lngQuantity) {
                c.mark = false;
                if (state.trace)
                    state.trace->candidateDropped(c.position, TraceRule::QuantityMinimum, lngQuantity, 0);
                continue;
            }
        }
        state.selected.push_back(c.position);
        if (s.blnModifier) state.selectedModifiers.push_back(c.position);
    }
    return true;
}

}  // namespace

const std::vector<int32_t>& selectedRateItems() { return threadState<SelectionState>().selected; }
const std::vector<int32_t>& selectedModifiers() { return threadState<SelectionState>().selectedModifiers; }
uint64_t selectionNumber() { return threadState<SelectionState>().selectionCount; }

bool blnIsWithinDates(const typRateItem& item, Date datPeriodStartDate, Date datPeriodEndDate) {
    return withinDatesRule([&] { return item.StartDate.toDate(); }, [&] { return item.EndDate.toDate(); },
                           datPeriodStartDate, datPeriodEndDate);
}

bool blnIsRatePeriodMatch(const typRateItem& item, int16_t intPeriodNumber) {
    return ratePeriodRule([&] { return item.StartRatePeriod.toInt16(); },
                          [&] { return item.EndRatePeriod.toInt16(); },
                          [&] { return item.RatePeriodInterval.toInt16(); }, intPeriodNumber);
}

bool blnSelectRateItems(const RatePeriodRequest& request, int16_t intPeriodNumber) {
    SelectionState& state = threadState<SelectionState>();
    state.selected.clear();
    state.selectedModifiers.clear();
    ++state.selectionCount;
    state.trace = ratingTrace();
    // Its result is not examined: an empty candidate list is what counts.
    blnFindRateID(request.strServiceType, request.strServicePeriod, request.strPackageID,
                  request.strPromotionID, request.strCurrencyCode);
    const List<int32_t>& candidates = CandidateRateItems();
    if (candidates.empty()) {
        if (state.trace) state.trace->selectionMade({}, {});
        return true;
    }
    findCandidates(state, candidates);
    MarkWriter marks{state.walk};
    markEligible(state, marks, request.datPeriodStartDate, request.datPeriodEndDate, intPeriodNumber);
    if (!applyServiceTiers(state, request)) return false;
    keepOneItemPerCategory(state);
    if (!applyQuantityMinimum(state, request.vntServiceKey)) return false;
    if (state.trace)
        state.trace->selectionMade(std::span<const int32_t>(candidates.begin(), candidates.end()),
                                   state.selected);
    return true;
}

}  // namespace rating
