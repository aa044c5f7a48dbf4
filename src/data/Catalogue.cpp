// Catalogue: the shared snapshot of the process, the snapshot each thread
// holds, and the lock under which one thread loads.
//
// Race-free by construction: the shared snapshot, its generation and the
// number of threads that hold it are read and written only under one mutex;
// the generation is also published in an atomic, which a rating call reads
// without the lock to learn whether it must take the mutex at all. A thread's
// own snapshot is its thread state, read by it alone. A snapshot is never
// written once shared, and a thread's counted references keep alive the one
// it rates with.
#include "data/Catalogue.h"

#include <atomic>
#include <mutex>

#include "core/ThreadState.h"

namespace rating::data {
namespace {

struct Shared {
    std::mutex loading;  // held for a whole load: one thread loads at a time
    std::mutex state;    // guards the three members below
    Catalogue catalogue;
    uint64_t generation = 0;  // counts the shared catalogues made
    int64_t holders = 0;      // threads counted as holding the shared catalogue
    std::atomic<uint64_t> publishedGeneration{0};
    std::atomic<uint64_t> serials{0};
};

// Never destroyed: threads that end during the process's exit still release theirs.
Shared& shared() {
    static Shared* const s = new Shared;
    return *s;
}

// What the calling thread rates with. counted: it is one of the holders of the
// shared catalogue (from its first successful start-up until the thread ends),
// so the shared catalogue lives while it does; generation: the shared
// catalogue's generation it took last.
struct ThreadCatalogue {
    Catalogue held;
    uint64_t generation = 0;
    bool counted = false;

    ThreadCatalogue() = default;
    ThreadCatalogue(const ThreadCatalogue&) = delete;
    ThreadCatalogue& operator=(const ThreadCatalogue&) = delete;
    ~ThreadCatalogue() {
        if (!counted) return;
        Shared& s = shared();
        const std::lock_guard<std::mutex> lock(s.state);
        if (--s.holders == 0) {
            // No thread holds it any more: the next start-up loads again.
            s.catalogue = Catalogue();
            s.publishedGeneration.store(++s.generation, std::memory_order_release);
        }
    }

    // Takes the shared catalogue; the caller holds the state lock.
    void takeLocked(Shared& s) {
        held = s.catalogue;
        generation = s.generation;
        if (!counted) {
            ++s.holders;
            counted = true;
        }
    }
};

ThreadCatalogue& threadCatalogue() { return threadState<ThreadCatalogue>(); }

}  // namespace

const Catalogue& catalogue() { return threadCatalogue().held; }

void holdOwnCatalogue(Catalogue catalogue) { threadCatalogue().held = std::move(catalogue); }

CatalogueLoad::CatalogueLoad() : loading_(shared().loading), next_(catalogue()) {}

CatalogueLoad::~CatalogueLoad() = default;

bool CatalogueLoad::takeShared() {
    Shared& s = shared();
    {
        const std::lock_guard<std::mutex> lock(s.state);
        if (s.holders == 0) return false;
        threadCatalogue().takeLocked(s);
    }
    loading_.unlock();
    return true;
}

void CatalogueLoad::finish(bool ok, bool keepPartial) {
    ThreadCatalogue& own = threadCatalogue();
    if (!ok) {
        if (keepPartial) own.held = std::move(next_);
        return;
    }
    Shared& s = shared();
    const std::lock_guard<std::mutex> lock(s.state);
    s.catalogue = std::move(next_);
    s.publishedGeneration.store(++s.generation, std::memory_order_release);
    own.takeLocked(s);
}

void refreshCatalogue() {
    ThreadCatalogue& own = threadCatalogue();
    if (!own.counted) return;
    Shared& s = shared();
    if (s.publishedGeneration.load(std::memory_order_acquire) == own.generation) return;
    const std::lock_guard<std::mutex> lock(s.state);
    own.takeLocked(s);
}

uint64_t newTableSerial() { return shared().serials.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace rating::data
