// tavik.style's registry of property functions, and the inspection of a
// style: which of its settings still decide a state slot.
#include "tavik/style_module.h"

#include <utility>

namespace tavik::style::style_module {

// ---------------------------------------------------------- registry

void register_property_function(PyObject* name, property_function* function) {
    capi::report_failure(
        "tavik.style.register_property_function",
        [&] {
            // The registry pointer starts out null, so a registration that arrives before the
            // registry exists ends here, before a wrapper is made or set_item is handed a null
            // dictionary.
            if (!property_functions) capi::not_subscriptable();
            owned wrapper = capi::call(reinterpret_cast<PyObject*>(&PropertyFunctionWrapperType));
            // The wrapper holds a bare pointer and owns nothing, so the function must live as long
            // as its entry. The property modules meet this by passing functions from a static
            // table.
            reinterpret_cast<PropertyFunctionWrapper*>(wrapper.get())->function = function;
            set_item(property_functions, name, wrapper.get());
        },
        capi::unraisable::printed);
}

// ---------------------------------------------------------- inspection

namespace {

// The priority of every prefixed name within one dictionary, and the state
// slots it sets; made on first use only.
void fill_inspect_tables() {
    if (this_module.global("priority").get() != Py_None) return;
    owned priority = capi::check(PyDict_New());
    this_module.set_global("priority", priority.get());
    owned affects = capi::check(PyDict_New());
    this_module.set_global("affects", affects.get());

    owned prefix_priority = this_module.global("prefix_priority");
    owned prefix_alts = this_module.global("prefix_alts");
    owned property_priority = this_module.global("property_priority");
    owned all_properties = this_module.global("all_properties");
    owned zero = capi::py_int(0);
    owned prefixes = capi::call_method(prefix_priority.get(), "items");
    owned names = capi::call_method(all_properties.get(), "items");
    for (Py_ssize_t p = 0; p < capi::length(prefixes.get()); p++) {
        auto [prefix, prefix_value] = capi::unpack<2>(item(prefixes.get(), p).get());
        for (Py_ssize_t n = 0; n < capi::length(names.get()); n++) {
            auto [name, bases] = capi::unpack<2>(item(names.get(), n).get());
            // A prefix "a_" of priority 3 and a name "b" of property priority 1 give "a_b" the
            // priority 4. A name missing from property_priority adds 0.
            owned key = capi::plus(prefix.get(), name.get());
            owned extra = capi::call(capi::getattr(property_priority.get(), "get").get(), name.get(), zero.get());
            set_item(priority.get(), key.get(), capi::plus(prefix_value.get(), extra.get()).get());

            owned states = capi::check(PyList_New(0));
            // The slots are the product of the prefix's alternatives and the property's bases:
            // alternatives "x_" and "y_" with bases "p" and "q" give x_p, x_q, y_p and y_q.
            for (owned alt : capi::iterate(subscript(prefix_alts.get(), prefix.get()).get())) {
                for (owned base : capi::iterate(bases.get())) {
                    append(states.get(), capi::plus(alt.get(), base.get()).get());
                }
            }
            set_item(affects.get(), key.get(), states.get());
        }
    }
}

// The sort key of inspect_one: a name's priority, 100 when it has none.
PyObject* priority_of(PyObject* priority, PyObject* name) noexcept {
    return capi::guard([&] {
        return capi::traced("tavik.style.StyleCore.inspect.inspect_one.lambda", [&] {
            owned hundred = capi::py_int(100);
            return capi::call(capi::getattr(priority, "get").get(), name, hundred.get());
        });
    });
}

// METH_O passes the bound object and one argument. inspect_one binds the priority dictionary as
// that object, so the sort supplies just the name. The definition is static because a function
// object made from it keeps pointing to it.
PyMethodDef priority_key_def{"<lambda>", reinterpret_cast<PyCFunction>(&priority_of), METH_O, nullptr};

// The settings of one style that still decide one of its state slots.
void inspect_one(PyObject* style, PyObject* result, PyObject* seen) {
    owned settings = capi::check(PyDict_New());
    owned priority = this_module.global("priority");
    owned affects = this_module.global("affects");
    owned key_function = capi::bound_function(&priority_key_def, priority.get());
    owned properties = capi::getattr(style, "properties");
    // The last dictionary is read first, so its settings claim slots ahead of those in earlier
    // ones.
    owned reversed = capi::call(capi::builtin("reversed").get(), properties.get());
    for (owned d : capi::iterate(reversed.get())) {
        // Copying the dictionary into a list takes its keys, and sorting the copy leaves the
        // style's own dictionary alone.
        owned names = capi::list_copy(d.get());
        owned sort = capi::getattr(names.get(), "sort");
        capi::call_with_keywords(sort.get(), {{"key", key_function.get()}});
        // Highest priority comes first. The sort is stable, so reversing afterwards also reverses
        // ties: a:1, b:3, c:1 sorts to a, c, b and ends as b, c, a. Sorting with reverse=True
        // would give b, a, c.
        capi::check_status(PyList_Reverse(names.get()));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); i++) {
            owned name = owned::borrow(PyList_GET_ITEM(names.get(), i));
            owned targets = get_or_none(affects.get(), name.get());
            if (targets.is_none()) continue;
            bool claims = false;
            for (owned target : capi::iterate(targets.get())) {
                // One free slot is enough to keep a name. If it sets x and y and only x is taken,
                // it still decides y and is listed.
                if (!contains(seen, target.get())) claims = true;
            }
            if (!claims) continue;
            // Marking waits until the claim is settled, and covers the name's whole slot list, so
            // a weaker name that sets only these slots is dropped later.
            for (owned target : capi::iterate(targets.get())) {
                capi::check_status(PySet_Add(seen, target.get()));
            }
            set_item(settings.get(), name.get(), subscript(d.get(), name.get()).get());
        }
    }
    // A style whose settings are all overridden still gets an entry, with an empty dictionary.
    owned name = capi::getattr(style, "name");
    append(result, capi::tuple_of(name.get(), settings.get()).get());
}

owned inspect_walk(StyleCore* self) {
    // The tables must be filled before inspect_one reads them. The call goes through the module
    // global, so a rebound init_inspect is the one that runs.
    capi::call(this_module.global("init_inspect").get());
    if (!self->built) build_style(self);
    owned result = capi::check(PyList_New(0));
    // One set serves the whole walk, so a slot decided by a style hides the same slot in the
    // styles visited after it.
    owned seen = capi::check(PySet_New(nullptr));
    // The walk is the lookup's: a chain, then the first pending left parent.
    owned current = owned::borrow(as_object(self));
    owned pending_left = capi::none();
    for (int moves = 0;;) {
        capi::traced("tavik.style.StyleCore.inspect.inspect_one",
                     [&] { inspect_one(current.get(), result.get(), seen.get()); });
        StyleCore* s = as_style(current.get());
        // Only the first left parent met on a chain is kept. If A has parent B and left parent L,
        // and B has left parent M and no parent, the walk visits A, B, L and passes over M. Taking
        // L clears the pending entry, so L's own chain can record a new one.
        if (pending_left.is_none()) pending_left = owned::borrow(s->left_parent);
        current = owned::borrow(s->parent_style);
        if (current.is_none()) current = std::exchange(pending_left, capi::none());
        if (current.is_none()) return result;
        // The end of the walk is tested first, so 100 styles may be inspected and only a move to
        // one more raises. The error is raised for the style the inspection began with.
        if (++moves == max_moves) raise_too_complex(self);
    }
}

}  // namespace

owned init_inspect(PyObject*) {
    capi::traced("tavik.style.init_inspect", [] { fill_inspect_tables(); });
    return capi::none();
}

// The result lists (name, settings) pairs in walk order, beginning with the inspected style
// itself.
owned inspect(StyleCore* self) {
    return capi::traced("tavik.style.StyleCore.inspect", [&] { return inspect_walk(self); });
}

}  // namespace tavik::style::style_module
