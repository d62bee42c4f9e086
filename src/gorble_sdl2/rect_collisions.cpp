// gorble_sdl2.rect: Rect's collision tests, against a point, a rectangle,
// the items of a sequence and the values of a dictionary.  Each other
// rectangle is read through its attributes, as rect.cpp says why.
#include "src/gorble_sdl2/rect_module.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace gorble_sdl2::rect_module {

owned collidepoint(Rect* self, PyObject* args, PyObject* kwds) {
    auto [x, y] = capi::parse("collidepoint", args, kwds, {"x", "y"}, capi::defaults(Py_None));
    owned px, py;
    if (PyTuple_CheckExact(x)) {
        auto point = capi::unpack<2>(x);
        px = point[0];
        py = point[1];
    } else {
        px = owned::borrow(x);
        py = y.held();
    }
    PyObject* me = as_object(self);
    return all_of([&] { return capi::rich_compare(px.get(), capi::py_int(self->x).get(), Py_GE); },
                  [&] { return capi::rich_compare(py.get(), capi::py_int(self->y).get(), Py_GE); },
                  [&] { return capi::rich_compare(px.get(), attr(me, "right").get(), Py_LT); },
                  [&] { return capi::rich_compare(py.get(), attr(me, "bottom").get(), Py_LT); });
}

owned colliderect(Rect* self, PyObject* other) {
    owned o = rect_of(other);
    if (Py_TYPE(self) == &RectType && Py_TYPE(o.get()) == &RectType) {
        // Plain rectangles have no overrides: the same four comparisons on
        // the fields, with edges summed in 64 bits as the attributes do.
        Rect* b = as_rect(o.get());
        auto far = [](int origin, int extent) { return static_cast<long long>(origin) + extent; };
        return capi::py_bool(self->x < far(b->x, b->w) && self->y < far(b->y, b->h) && far(self->x, self->w) > b->x &&
                             far(self->y, self->h) > b->y);
    }
    PyObject* me = as_object(self);
    return all_of([&] { return capi::rich_compare(attr(me, "left").get(), attr(o, "right").get(), Py_LT); },
                  [&] { return capi::rich_compare(attr(me, "top").get(), attr(o, "bottom").get(), Py_LT); },
                  [&] { return capi::rich_compare(attr(me, "right").get(), attr(o, "left").get(), Py_GT); },
                  [&] { return capi::rich_compare(attr(me, "bottom").get(), attr(o, "top").get(), Py_GT); });
}

namespace {

bool collides(Rect* self, PyObject* value) {
    return capi::truth(capi::call_method(as_object(self), "colliderect", value).get());
}

// The first len(sequence) items, all read before the first test, as
// zip(range(len(seq)), seq) pairs them with their indexes.
std::vector<owned> indexed_items(PyObject* sequence) {
    const Py_ssize_t n = capi::length(sequence);
    owned iterator = capi::or_null_on(PyExc_TypeError, [&] { return capi::iter(sequence); });
    if (!iterator) capi::raise(PyExc_TypeError, "zip argument #2 must support iteration");
    auto source = capi::iterate::over(std::move(iterator));
    std::vector<owned> items;
    while (static_cast<Py_ssize_t>(items.size()) < n) {
        owned next = source.next();
        if (!next) break;
        items.push_back(std::move(next));
    }
    return items;
}

owned collide_list(Rect* self, PyObject* sequence, bool all) {
    owned found = all ? capi::check(PyList_New(0)) : owned();
    std::vector<owned> items = indexed_items(sequence);
    for (std::size_t i = 0; i < items.size(); i++) {
        if (!collides(self, items[i].get())) continue;
        owned index = capi::py_int(static_cast<long long>(i));
        if (!all) return index;
        capi::append(found.get(), index.get());
    }
    return all ? found : capi::py_int(-1);
}

}  // namespace

owned collidelist(Rect* self, PyObject* sequence) { return collide_list(self, sequence, false); }

owned collidelistall(Rect* self, PyObject* sequence) { return collide_list(self, sequence, true); }

namespace {

// Calls `visit` with each (key, value) of a dictionary-like object until it
// returns true: an exact dict directly (refusing a change of size, as the
// interpreter's dictionary iteration does), anything else through its
// iteritems.  rects_values is accepted and has no effect.
template <class Visit>
void for_each_pair(PyObject* mapping, Visit&& visit) {
    if (PyDict_CheckExact(mapping)) {
        const Py_ssize_t size = PyDict_Size(mapping);
        Py_ssize_t position = 0;
        PyObject *key, *value;
        for (;;) {
            if (PyDict_Size(mapping) != size)
                capi::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            if (!PyDict_Next(mapping, &position, &key, &value)) return;
            owned k = owned::borrow(key), v = owned::borrow(value);
            if (visit(k.get(), v.get())) return;
        }
    }
    owned items = capi::call_method(mapping, "iteritems");
    for (owned item : capi::iterate(items.get())) {
        auto [key, value] = capi::unpack<2>(item.get());
        if (visit(key.get(), value.get())) return;
    }
}

owned collide_dict(Rect* self, PyObject* args, PyObject* kwds, const char* function, bool all) {
    auto [mapping, rects_values] = capi::parse(function, args, kwds, {"other_dict", "rects_values"}, 1);
    owned found = all ? capi::check(PyList_New(0)) : capi::none();
    for_each_pair(mapping, [&](PyObject* key, PyObject* value) {
        if (!collides(self, value)) return false;
        owned pair = capi::tuple_of(key, value);
        if (!all) {
            found = pair;
            return true;
        }
        capi::append(found.get(), pair.get());
        return false;
    });
    return found;
}

}  // namespace

owned collidedict(Rect* self, PyObject* args, PyObject* kwds) {
    return collide_dict(self, args, kwds, "collidedict", false);
}

owned collidedictall(Rect* self, PyObject* args, PyObject* kwds) {
    return collide_dict(self, args, kwds, "collidedictall", true);
}

}  // namespace gorble_sdl2::rect_module
