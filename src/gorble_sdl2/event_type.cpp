// gorble_sdl2.event's EventType: an event object is a plain Python class
// whose instances keep their attributes in __dict__, made here at import;
// the conversion and the queue make their events through new_event.
#include "src/gorble_sdl2/event_module.h"

#include <cstring>

namespace gorble_sdl2::event_module {

// Attributes travel to the class as keyword arguments, so event_init stores them exactly as it
// would those of a script's own call. That makes "self", "type" and "dict" unusable as attribute
// names here: event_init sorts them among its parameters. The class is looked up in the module at
// each call, not cached.
owned new_event(PyObject* type, std::initializer_list<attribute> attributes) {
    owned cls = this_module.global("EventType");
    owned args = capi::tuple_of(type);
    if (attributes.size() == 0) return capi::call_tuple(cls.get(), args.get());
    owned kwargs = capi::check(PyDict_New());
    for (const auto& [name, value] : attributes) capi::set_dict_item(kwargs.get(), name, value.get());
    return capi::call_tuple(cls.get(), args.get(), kwargs.get());
}

owned new_event(Uint32 type, std::initializer_list<attribute> attributes) {
    // The temporary integer lives until the end of this statement, so the borrowed pointer holds
    // for the whole call.
    return new_event(capi::py_int(type).get(), attributes);
}

namespace {

// This is the event's live dictionary, not a copy: updating it changes the event, which is how
// event_init adds attributes.
owned instance_dict(PyObject* self) { return capi::getattr(self, "__dict__"); }

// EventType(type, dict=None, **kwargs): keywords other than the two
// parameters become attributes, after those of `dict`.
owned event_init(PyObject*, PyObject* args, PyObject* kwds) {
    owned parameters = capi::check(PyDict_New());
    owned attributes = capi::check(PyDict_New());
    // Keywords are split by name first. EventType(5, dict={"x": 1}, x=2) puts dict among the
    // parameters and x among the attributes, and x ends up as 2 because the keywords are applied
    // last.
    for (const auto& [key, value] : capi::keyword_items(kwds)) {
        bool parameter = false;
        if (PyString_Check(key.get())) {
            const char* name = PyString_AS_STRING(key.get());
            parameter = !std::strcmp(name, "self") || !std::strcmp(name, "type") || !std::strcmp(name, "dict");
        }
        capi::set_dict_item(parameter ? parameters.get() : attributes.get(), key.get(), value.get());
    }
    auto [self, type, dict] = capi::parse("__init__", args, parameters.get(), {"self", "type", "dict"}, 2);
    // Stored before the two updates, so a "_type" key in `dict` or among the keywords replaces it.
    capi::setattr(self, "_type", type);
    // None and an empty dictionary are both false and add nothing.
    if (dict && capi::truth(dict)) capi::call_method(instance_dict(self).get(), "update", dict);
    capi::call_method(instance_dict(self).get(), "update", attributes.get());
    return capi::none();
}

owned event_repr(PyObject*, PyObject* self) {
    owned type = capi::getattr(self, "type");
    owned first_user = capi::py_int(long{SDL_USEREVENT});
    // VIDEOEXPOSE is only looked up for a type from the first user number on.
    auto user_event = [&] {
        if (!capi::compare(first_user.get(), type.get(), Py_LE)) return false;
        owned video_expose = this_module.global("VIDEOEXPOSE");
        return capi::compare(type.get(), video_expose.get(), Py_LT);
    };
    owned name;
    if (user_event()) {
        // User events are numbered from SDL_USEREVENT (32768): type 32770 gives offset 2 and the
        // name "UserEvent2", provided VIDEOEXPOSE lies above it.
        owned offset = capi::subtract(type.get(), first_user.get());
        owned format = capi::py_str("UserEvent%d");
        name = capi::check(PyString_Format(format.get(), capi::tuple_of(offset.get()).get()));
    } else {
        owned names = this_module.global("event_names");
        name = capi::subscript_or_null(names.get(), type.get());
        if (!name) name = capi::py_str("UNKNOWN");
    }
    // Work on a copy: deleting "_type" from the live dictionary would leave the event without its
    // type.
    owned attributes = capi::dict_copy(instance_dict(self).get());
    capi::del_item(attributes.get(), capi::py_str("_type").get());
    owned format = capi::py_str("<Event(%d-%s %s)>");
    // With no name known for type 5 and one attribute x, this reads <Event(5-UNKNOWN {'x': 1})>.
    return capi::check(PyString_Format(format.get(), capi::tuple_of(type.get(), name.get(), attributes.get()).get()));
}

owned event_dict(PyObject*, PyObject* self) { return instance_dict(self); }

owned event_type(PyObject*, PyObject* self) { return capi::getattr(self, "_type"); }

owned event_eq(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, other] = capi::parse("__eq__", args, kwds, {"self", "other"});
    owned mine = instance_dict(self);
    owned theirs = capi::getattr(other, "__dict__");
    // The dictionaries include "_type", so events with equal attributes but different types are
    // unequal.
    return capi::rich_compare(mine.get(), theirs.get(), Py_EQ);
}

owned event_ne(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, other] = capi::parse("__ne__", args, kwds, {"self", "other"});
    // Asks for == through the interpreter, so a subclass that overrides __eq__ gets a matching !=.
    // Python 2 does not derive one from the other.
    return capi::py_bool(!capi::holds(self, other, Py_EQ));
}

// Truth depends on the type alone: an event of type 0 is false, whatever attributes it carries.
owned event_nonzero(PyObject*, PyObject* self) {
    owned type = capi::getattr(self, "type");
    owned zero = capi::py_int(0);
    return capi::py_bool(capi::holds(type.get(), zero.get(), Py_NE));
}

// These definitions are static because CPython's function objects point at their PyMethodDef
// instead of copying it.
PyMethodDef event_init_def = capi::method<&event_init>("__init__");
PyMethodDef event_repr_def = capi::method<&event_repr>("__repr__");
PyMethodDef event_dict_def = capi::method<&event_dict>("dict");
PyMethodDef event_type_def = capi::method<&event_type>("type");
PyMethodDef event_eq_def = capi::method<&event_eq>("__eq__");
PyMethodDef event_ne_def = capi::method<&event_ne>("__ne__");
PyMethodDef event_nonzero_def = capi::method<&event_nonzero>("__nonzero__");

// The property takes its name from the definition and has a getter only, so scripts cannot assign
// to it. A property also wins over an instance entry of the same name: a "type" key inside `dict`
// does not change what event.type returns.
void add_property(PyObject* cls, PyMethodDef* getter) {
    owned function = capi::function_of(getter, kModuleName);
    owned property = capi::call(reinterpret_cast<PyObject*>(&PyProperty_Type), function.get());
    capi::setattr(cls, getter->ml_name, property.get());
}

}  // namespace

owned make_event_type() {
    owned cls = capi::make_class(kModuleName, "EventType", {reinterpret_cast<PyObject*>(&PyBaseObject_Type)}, nullptr);
    capi::add_method(cls.get(), kModuleName, &event_init_def);
    capi::add_method(cls.get(), kModuleName, &event_repr_def);
    add_property(cls.get(), &event_dict_def);
    add_property(cls.get(), &event_type_def);
    capi::add_method(cls.get(), kModuleName, &event_eq_def);
    capi::add_method(cls.get(), kModuleName, &event_ne_def);
    capi::add_method(cls.get(), kModuleName, &event_nonzero_def);
    return cls;
}

}  // namespace gorble_sdl2::event_module
