// List<T>: the 1-based list with a count that every table and working list of
// the component uses. Positions run from 1 to count(); an index outside that
// range raises "Subscript out of range".
#pragma once

#include <cstdint>
#include <vector>

#include <rating/Error.h>

namespace rating {

template <typename T>
class List {
public:
    int32_t count() const { return static_cast<int32_t>(items_.size()); }
    bool empty() const { return items_.empty(); }

    T& operator[](int32_t position) {
        check(position);
        return items_[static_cast<size_t>(position - 1)];
    }
    const T& operator[](int32_t position) const {
        check(position);
        return items_[static_cast<size_t>(position - 1)];
    }

    // Appends an item (a default one when none is given) and returns it; its position is count().
    T& add() { return items_.emplace_back(); }
    T& add(T item) {
        items_.push_back(std::move(item));
        return items_.back();
    }
    void clear() { items_.clear(); }
    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        items_.assign(first, last);
    }
    void reserve(int32_t n) { items_.reserve(static_cast<size_t>(n)); }
    // Drops the last item (a loader forgets a partly read record with it).
    void removeLast() { items_.pop_back(); }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    void check(int32_t position) const {
        if (position < 1 || position > count()) raiseSubscriptOutOfRange();
    }
    std::vector<T> items_;
};

}  // namespace rating
