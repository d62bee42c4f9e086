// tavik.parsersupport: the script parser's matcher for one logical word, a
// run of spaces, a run of word characters or any other single character.
//
// A position counts characters of the interpreter's unicode, which holds a
// whole code point in each; characters are compared as whole code points.
#include "capi/capi.h"

namespace {

// Only ASCII letters, digits and the underscore make words.
bool is_word_character(Py_UNICODE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The character at `index` of a word, as script-language indexing reads it.
Py_UNICODE character_of(const Py_UNICODE* text, Py_ssize_t length, Py_ssize_t index) {
    if (index >= length) capi::raise(PyExc_IndexError, "string index out of range");
    return text[index];
}

// s[start:end] by the script language's slicing rules.
capi::owned slice(const Py_UNICODE* text, Py_ssize_t length, Py_ssize_t start, Py_ssize_t end) {
    auto bound = [length](Py_ssize_t i) {
        if (i < 0) i += length;
        return i < 0 ? 0 : i > length ? length : i;
    };
    start = bound(start);
    end = bound(end);
    return capi::check(PyUnicode_FromUnicode(text + start, end > start ? end - start : 0));
}

// Returns (word, magic, end): the logical word of `s` that begins at `pos`,
// whether it is a name with two leading underscores, and where it ends.
capi::owned match_logical_word(PyObject*, PyObject* args, PyObject* kwds) {
    auto [s, pos_arg] = capi::parse("match_logical_word", args, kwds, {"s", "pos"});
    const Py_ssize_t pos = capi::to_int<int>(pos_arg);
    capi::check_argument_type(s, "s", &PyUnicode_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    if (s == Py_None) capi::no_len();

    const Py_UNICODE* text = PyUnicode_AS_UNICODE(s.get());
    const Py_ssize_t length = PyUnicode_GET_SIZE(s.get());
    if (pos < -length || pos >= length) capi::raise(PyExc_IndexError, "string index out of range");
    // A negative position counts from the end, in the scans as well; a scan
    // only moves up, so it stays within the text and ends by `length`.
    auto at = [text, length](Py_ssize_t i) { return text[i < 0 ? i + length : i]; };

    const Py_UNICODE c = at(pos);
    Py_ssize_t end = pos + 1;
    if (c == ' ') {
        while (end < length && at(end) == ' ') end++;
    } else if (is_word_character(c)) {
        while (end < length && is_word_character(at(end))) end++;
    }

    capi::owned word = slice(text, length, pos, end);
    bool magic = false;
    if (end - pos >= 3) {
        // Only a negative `pos` can give a word shorter than its span.
        const Py_UNICODE* w = PyUnicode_AS_UNICODE(word.get());
        const Py_ssize_t w_length = PyUnicode_GET_SIZE(word.get());
        magic = character_of(w, w_length, 0) == '_' && character_of(w, w_length, 1) == '_';
    }
    return capi::tuple_of(word.get(), magic, end);
}

PyMethodDef module_methods[] = {
    capi::method<&match_logical_word>("match_logical_word"),
    capi::end_of_methods,
};

void init_body(PyObject*) {}

}  // namespace

PyMODINIT_FUNC initparsersupport() { capi::init_module("tavik.parsersupport", module_methods, init_body); }
