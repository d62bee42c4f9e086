// What the sources of tavik.text.textsupport share: the record types, the
// module, the accessors every step reads glyph lists through, and the
// line-breaking steps (textsupport_breaking.cpp) the module's table names.
#pragma once

#include "tavik/text/textsupport.h"

#include <string>

namespace tavik::text::support {

using capi::owned;

extern PyTypeObject GlyphType;
extern PyTypeObject LineType;

extern capi::module_handle this_module;  // TEXT, TAG, PARAGRAPH and CLASSES are looked up per call

using capi::no_len;
using capi::not_iterable;

// A list argument: exactly a list, or None where the caller decides.
inline void check_list(PyObject* o, const char* name) {
    capi::check_argument_type(o, name, &PyList_Type, capi::none_is::allowed, true);
}

inline Py_ssize_t size(PyObject* list) { return PyList_GET_SIZE(list); }

// Item i of a glyph list, which must be a Glyph (None is refused too).
inline Glyph* glyph_at(PyObject* list, Py_ssize_t i) {
    if (i >= PyList_GET_SIZE(list)) capi::raise(PyExc_IndexError, "list index out of range");
    PyObject* o = PyList_GET_ITEM(list, i);
    capi::check_cast(o, &GlyphType, capi::none_is::refused);
    return reinterpret_cast<Glyph*>(o);
}

inline Line* line_at(PyObject* list, Py_ssize_t i) {
    if (i >= PyList_GET_SIZE(list)) capi::raise(PyExc_IndexError, "list index out of range");
    PyObject* o = PyList_GET_ITEM(list, i);
    capi::check_cast(o, &LineType, capi::none_is::refused);
    return reinterpret_cast<Line*>(o);
}

// A position stored into a 16-bit field keeps its low 16 bits.
inline short low16(int v) { return static_cast<short>(v); }

using ustring = std::basic_string<Py_UNICODE>;

owned unicode_of(const ustring& s);

// Line breaking: classification, the tailoring table and greedy breaking.
void clear_tailoring();
void annotate_unicode(PyObject*, PyObject* args, PyObject* kwds);
void annotate_western(PyObject*, PyObject* glyphs);
void language_tailor(PyObject*, PyObject* args, PyObject* kwds);
void linebreak_greedy(PyObject*, PyObject* args, PyObject* kwds);
void linebreak_nobreak(PyObject*, PyObject* glyphs);
owned linebreak_debug(PyObject*, PyObject* glyphs);
owned linebreak_list(PyObject*, PyObject* glyphs);
void copy_splits(PyObject*, PyObject* args, PyObject* kwds);

}  // namespace tavik::text::support
