// NoCharge: calls that succeeded and charged nothing because no rate item
// applied to them, and the likely cause, for the run's report; --strict turns
// them into failed calls. The component is unchanged: a call for which no rate
// item applies is a success with no journal, so a billing run could charge
// nothing and look perfect.
//
// A call "charged nothing" when, among the items the component selected for
// it, none is of the call's kind of charge with (for kinds 1 to 3) the call's
// prepaid flag. A call that had such an item and still wrote no journal is no
// such call: its charge came to 0 (and zero charges are not posted), a usage
// item found no usage, or a balance posting (which writes no journal) was made.
//
// The check reads what the component loaded and selected on the thread that
// rated the call (its tables and its last selection are that thread's), so it
// runs on that thread, right after the call. It reads and changes nothing
// else: no database access, no marks, no candidate lists. This gives the very
// rules and rows the call was rated by, for SQLite and PostgreSQL alike.
//
// Causes, in the order they are looked for:
//   - no rate map matched (with what did not: no map of the service type, of
//     the currency, the service period, the package or the promotion; a
//     mapped rate missing or without items; a service type that
//     tblServiceType lacks);
//   - the matched rates have no rate item of the call's kind;
//   - items of the kind exist, but none with the call's prepaid flag;
//   - every such item is inactive, outside its dates, or outside its period
//     numbers (with the period's number and the first items' windows);
//   - the rest were left out by service tiers, by one item per rate category
//     (a higher-priority item of the category won), or by a quantity minimum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rating::cli {

struct Call;
struct CallResult;

// Taken on the rating thread just before the call, to tell afterwards that
// the call made a selection of its own.
struct NoChargeMark {
    uint64_t selections = 0;
    uint64_t call = 0;  // the component's count of rating calls on this thread
};
NoChargeMark noChargeMark();

// For a call that raised, on its rating thread right after it: the rate item
// the rating pass was rating ("while rating rate item RateItemKey 7 "Data
// usage" of rate "DATA""); "" when it raised outside an item's charge (its
// arguments, the selection, the journal).
std::string raisedItem(const NoChargeMark& before);

// The likely cause when no rate item applied to the call just rated on this
// thread (which succeeded and wrote no journal); nullopt when one did.
std::optional<std::string> noChargeCause(const Call& call, const NoChargeMark& before);

// For a successful result without records: sets chargedNothing and
// noChargeCause when no rate item applied. Runs on the rating thread, right
// after the call (see above); does nothing for other results.
void checkCharged(CallResult& result, const Call& call, const NoChargeMark& before);

// For a successful usage call: lists in result.usageItems the unit type of
// each usage item it rated and whether its usage statement found usage (rows
// of a total other than 0, or for an item by day any day). An item that found
// none charged nothing; when every item of a unit type finds none, its code
// may differ from the usage rows' (the statement compares it exactly). Runs on
// the rating thread, right after the call.
void checkUsageFound(CallResult& result, const Call& call, const NoChargeMark& before);

// --strict: a call that charged nothing becomes a failed call, its error "The
// call charged nothing: " and the cause. Such a call wrote nothing (no item
// applied), so there is nothing to roll back.
void failChargedNothing(CallResult& result);

}  // namespace rating::cli
