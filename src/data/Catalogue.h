// Catalogue: the reference tables (accounts, currencies, rate maps, rates and
// rate items, service information codes, service periods, service types and
// promotion service type maps, unit types) with their indexes, as one
// immutable snapshot that the rating threads of a process share.
//
// Per process: the shared snapshot. The first Initialize that finds none loads
// one (a thread that Initializes meanwhile waits for that load and shares it);
// every later Initialize, on any thread and with any database object, takes
// the shared one; ReloadCatalogue loads a new one, which replaces it for all.
// The shared snapshot lives while a thread holds it: once every thread that
// took it has ended (or made its state anew, as the tests do), the next
// Initialize loads again.
//
// Per thread: the snapshot the thread rates with. A rating call takes the
// shared snapshot at its start when a reload replaced it, and never changes it
// during the call. Terminate keeps it (loaded tables stay loaded).
//
// Each table is held by a counted reference of its own, so a thread that
// loads one table again (the per-table loaders of the modules) makes a new
// catalogue for itself alone that shares every other table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace rating {

struct AccountTable;
struct CurrencyTable;
struct RateTables;
struct ServiceInfoTable;
struct ServicePeriodTable;
struct ServiceTypeTable;
struct UnitTypeTable;

struct Catalogue {
    std::shared_ptr<const AccountTable> accounts;
    std::shared_ptr<const CurrencyTable> currencies;
    std::shared_ptr<const RateTables> rates;
    std::shared_ptr<const ServiceInfoTable> serviceInfo;
    std::shared_ptr<const ServicePeriodTable> servicePeriods;
    std::shared_ptr<const ServiceTypeTable> serviceTypes;
    std::shared_ptr<const UnitTypeTable> unitTypes;
    bool operator==(const Catalogue&) const = default;
};

namespace data {

// The catalogue of the calling thread (every table empty when none is held).
const Catalogue& catalogue();

// A table of the calling thread's catalogue (held: its member), or an empty
// table when the thread holds none.
template <typename T>
const T& tableOf(const std::shared_ptr<const T>& held) {
    static const T empty;
    return held ? *held : empty;
}

// Makes catalogue the calling thread's own, shared with no other thread.
void holdOwnCatalogue(Catalogue catalogue);

// Runs load on a copy of the calling thread's catalogue (the per-table
// loaders of the modules); when it replaced a table, the copy becomes the
// thread's own catalogue, shared with no other thread (a failed load keeps
// what it read). Returns what load returned.
template <typename Load>
bool loadOwnTables(Load&& load) {
    Catalogue next = catalogue();
    const bool ok = load(next);
    if (!(next == catalogue())) holdOwnCatalogue(std::move(next));
    return ok;
}

// A table's loader for a catalogue: loads a new table T into
// catalogue.*member with load(table), unless a loaded one is there and
// blnForce is false. A table whose load failed is put there all the same,
// with what it read, and counts as loaded only when the one it replaced did.
template <typename T, typename Load>
bool initializeTable(Catalogue& catalogue, std::shared_ptr<const T> Catalogue::*member, bool blnForce,
                     Load&& load) {
    const auto& held = catalogue.*member;
    const bool blnWasLoaded = held && held->blnLoaded;
    if (blnWasLoaded && !blnForce) return true;
    auto table = std::make_shared<T>();
    const bool ok = load(*table);
    table->blnLoaded = ok || blnWasLoaded;
    catalogue.*member = table;
    return ok;
}
// The same loaded again whatever is there, keeping whether it counts as loaded.
template <typename T, typename Load>
bool reloadTable(Catalogue& catalogue, std::shared_ptr<const T> Catalogue::*member, Load&& load) {
    auto table = std::make_shared<T>();
    const bool ok = load(*table);
    const auto& held = catalogue.*member;
    table->blnLoaded = held && held->blnLoaded;
    catalogue.*member = table;
    return ok;
}

// Start-up and reload. A load runs under one process-wide lock, so that one
// thread loads while the others wait for it.
class CatalogueLoad {
public:
    CatalogueLoad();
    ~CatalogueLoad();
    CatalogueLoad(const CatalogueLoad&) = delete;
    CatalogueLoad& operator=(const CatalogueLoad&) = delete;

    // Start-up: takes the shared catalogue, when there is one, and returns
    // true (the lock is then let go: there is nothing to load).
    bool takeShared();
    // The catalogue being loaded: for start-up a copy of the thread's own (a
    // loader passes over a table loaded there), for a reload an empty one.
    Catalogue& next() { return next_; }
    void startEmpty() { next_ = Catalogue(); }
    // Ends a load. On success next() becomes the shared catalogue (replacing
    // the old one for all; other threads take it at their next rating call)
    // and the calling thread's. On failure, with keepPartial, the thread keeps
    // next() as its own (start-up: the tables loaded stay loaded); without,
    // next() is dropped and the old catalogue stays (reload).
    void finish(bool ok, bool keepPartial);

private:
    std::unique_lock<std::mutex> loading_;
    Catalogue next_;
};

// At the start of a rating call: takes the shared catalogue when a reload
// replaced the one the calling thread holds. Costs one atomic read otherwise.
void refreshCatalogue();

// A number for a newly made table, never given before in the process: what
// the per-thread working state derived from a table (selection marks, lists
// of candidates) is kept for.
uint64_t newTableSerial();

}  // namespace data
}  // namespace rating
