// RecentEntries: the last few entries met, each under a key that is cheap to
// compare (the address of a string, a day serial), for answers that repeat
// from call to call or from row to row.
#pragma once

#include <array>
#include <cstddef>

namespace rating {

// At most N entries. A lookup compares keys, starting with the entry found or
// kept last and going on in the order the entries were kept, so a key asked
// for again, or keys asked for in the order they were kept (the columns of a
// row), are found at the first or second comparison. A new entry takes the
// place of the oldest one.
//
// A key may stand for other contents over time (another string at an address
// that was freed): find takes the caller's test that the entry found is still
// the right one.
template <typename Key, typename Entry, std::size_t N>
class RecentEntries {
    static_assert(N > 0, "RecentEntries holds at least one entry");

public:
    // The entry kept under key for which matches(entry) holds, or nullptr.
    template <typename Matches>
    Entry* find(const Key& key, Matches&& matches) {
        std::size_t i = last_;
        for (std::size_t n = 0; n < size_; ++n) {
            Slot& slot = slots_[i];
            if (slot.key == key && matches(slot.entry)) {
                last_ = i;
                return &slot.entry;
            }
            if (++i == size_) i = 0;
        }
        return nullptr;
    }
    // The entry kept under key, or nullptr.
    Entry* find(const Key& key) {
        return find(key, [](const Entry&) { return true; });
    }

    // Takes the place of the oldest entry (or an unused one) for key and
    // returns its entry for the caller to fill: the entry's storage (a
    // string's, say) is reused.
    Entry& keep(const Key& key) {
        const std::size_t i = next_;
        next_ = next_ + 1 == N ? 0 : next_ + 1;
        if (size_ < N) ++size_;
        last_ = i;
        slots_[i].key = key;
        return slots_[i].entry;
    }

    // Forgets every entry (their storage stays for the next ones).
    void clear() {
        size_ = 0;
        next_ = 0;
        last_ = 0;
    }

private:
    struct Slot {
        Key key{};
        Entry entry{};
    };
    std::array<Slot, N> slots_{};
    std::size_t size_ = 0;  // the slots in use: 0 .. size_ - 1
    std::size_t next_ = 0;  // the slot the next entry takes
    std::size_t last_ = 0;  // the slot found or kept last, where a lookup starts
};

}  // namespace rating
