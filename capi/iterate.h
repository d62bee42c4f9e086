// Iteration as script code sees it, one owned item at a time:
//
//   for (capi::owned item : capi::iterate(sequence)) use(item.get());
//
// Each item is held from the moment the iterator hands it over: a
// conversion, an allocation (a collection runs finalisers) or any other call
// in the loop's body may drop the container's own reference to it.  An
// iterator that fails throws at that step, so no loop checks PyErr_Occurred
// after itself.  `next()` steps by hand, for loops that stop after a count or
// advance several iterators together.
#pragma once

#include "capi/object.h"

namespace capi {

// iter(iterable), the iterator itself, for a native __iter__ that hands it
// out or code that steps it and then hands on what is left.
// The iterable is held until the iterator holds it (see getattr).
inline owned iter(PyObject* iterable) {
    owned held = owned::borrow(iterable);
    return check(PyObject_GetIter(iterable));
}

class iterate {
public:
    // iter(iterable), as a for statement makes it.
    explicit iterate(PyObject* iterable) : iterator_(iter(iterable)) {}
    // An iterator taken over as it is, without asking it for another.
    static iterate over(owned iterator) noexcept { return iterate(std::move(iterator), 0); }

    // The next item, or null once the iterator is exhausted.
    owned next() {
        owned item = owned::steal(PyIter_Next(iterator_.get()));
        if (!item && PyErr_Occurred()) fail();
        return item;
    }

    struct end_marker {};
    class cursor {
    public:
        explicit cursor(iterate& source) : source_(&source), item_(source.next()) {}
        // The item is handed over once: the loop's variable owns it and drops
        // it before the next step, as a hand-written loop would.
        owned operator*() noexcept { return std::move(item_); }
        cursor& operator++() {
            item_ = source_->next();
            return *this;
        }
        bool operator!=(end_marker) const noexcept { return static_cast<bool>(item_); }

    private:
        iterate* source_;
        owned item_;
    };
    cursor begin() { return cursor(*this); }
    end_marker end() const noexcept { return {}; }

private:
    iterate(owned iterator, int) noexcept : iterator_(std::move(iterator)) {}
    owned iterator_;
};

}  // namespace capi
