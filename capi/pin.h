// Pins on native resources.  A native call that uses the resource behind an
// object (an SDL surface, an open font, a face FreeType is reading) pins it
// for as long as it runs, as a buffer export pins a bytearray's memory:
// script code can run anywhere inside such a call (a conversion, an
// iterator, a finaliser), and whatever would free or replace a pinned
// resource refuses with BufferError instead.
//
//   struct Font { PyObject_HEAD ...; TTF_Font* font; capi::pin_count pins; };
//   capi::pin in_use(self, self->pins);          // in every call using font
//   capi::refuse_if_pinned(self->pins, "...");   // in whatever replaces it
#pragma once

#include "capi/object.h"

#include <utility>

namespace capi {

// The number of calls that have an object's resource pinned; kept in the
// object beside the resource.
using pin_count = Py_ssize_t;

// One call's pin.  It holds the object, so the object (and with it the
// count) outlives the pin.
class pin {
public:
    pin() noexcept = default;
    pin(PyObject* holder, pin_count& count) noexcept : holder_(owned::borrow(holder)), count_(&count) { ++*count_; }
    pin(pin&& other) noexcept : holder_(std::move(other.holder_)), count_(std::exchange(other.count_, nullptr)) {}
    pin& operator=(pin&& other) noexcept {
        if (this != &other) {
            unpin();
            holder_ = std::move(other.holder_);
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    pin(const pin&) = delete;
    pin& operator=(const pin&) = delete;
    ~pin() { unpin(); }

    PyObject* get() const noexcept { return holder_.get(); }

private:
    void unpin() noexcept {
        if (count_) --*count_;
        count_ = nullptr;
        holder_ = owned();
    }

    owned holder_;
    pin_count* count_ = nullptr;
};

// What frees or replaces a resource calls first.
inline void refuse_if_pinned(pin_count count, const char* message) {
    if (count > 0) raise(PyExc_BufferError, message);
}

}  // namespace capi
