// tavik.text.texwrap: the optimal line breaker.  The glyphs are cut into
// words at their break marks, and the breaks whose total cost (a charge per
// line plus the squared slack of each line) is least are chosen by dynamic
// programming over the words; the marks of the other words are reset.
#include "capi/gc_fields.h"
#include "tavik/text/textsupport.h"

#include <cmath>
#include <limits>

namespace tavik::text {
namespace {

using capi::owned;

TextTypes types;

// One word: where it begins and ends, measured along the whole paragraph as
// if it stood on one line, and the glyph whose mark would start a line with
// it.  The glyph is kept by its index in the wrapper's list and checked again
// when its mark is cleared: script code (an __int__ of a width) may change
// the list between building the words and choosing the breaks.
struct Word {
    Py_ssize_t glyph;
    double start_x;
    double end_x;
};

struct WordWrapper;

// Each returns 0, or -1 with the exception set.
struct WordWrapperVtable {
    int (*clear_unchosen_splits)(WordWrapper* self);
    int (*fit_lines)(WordWrapper* self, int first_width, int rest_width, int subtitle);
    int (*make_word_list)(WordWrapper* self, PyObject* glyphs);
};

struct WordWrapper {
    PyObject_HEAD WordWrapperVtable* vtab;
    Word* words;
    int len_words;
    PyObject* glyphs;
    double* scores;
    int* splits;
};

extern PyTypeObject WordWrapperType;

// The charge for every line; an overflowing word costs this per pixel.
constexpr double line_cost = 100000.0;

Glyph* glyph_at(PyObject* list, Py_ssize_t i) {
    if (!PyList_Check(list) || i >= PyList_GET_SIZE(list)) capi::raise(PyExc_IndexError, "list index out of range");
    PyObject* o = PyList_GET_ITEM(list, i);
    capi::check_cast(o, types.glyph, capi::none_is::refused);
    return reinterpret_cast<Glyph*>(o);
}

template <class T>
T* allocate_array(Py_ssize_t n) {
    if (n < 0 || static_cast<std::size_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(T))
        throw std::bad_alloc();
    void* p = PyMem_Malloc(n ? n * sizeof(T) : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

void free_arrays(WordWrapper* self) {
    PyMem_Free(self->words);
    PyMem_Free(self->scores);
    PyMem_Free(self->splits);
    self->words = nullptr;
    self->scores = nullptr;
    self->splits = nullptr;
    self->len_words = 0;
}

// ------------------------------------------------------------ native methods

int make_word_list(WordWrapper* self, PyObject* glyphs) {
    return capi::guard_status([&] {
        const Py_ssize_t n = PyList_GET_SIZE(glyphs);
        Word* words = allocate_array<Word>(n);
        try {
            int count = 0;
            Glyph* first = glyph_at(glyphs, 0);
            Word* word = &words[count++];
            *word = {0, 0.0, 0.0};
            double x = first->advance;
            for (Py_ssize_t i = 1; i < PyList_GET_SIZE(glyphs); i++) {
                Glyph* g = glyph_at(glyphs, i);
                if (is_ruby_top(g->ruby)) continue;
                if (g->split == SPLIT_BEFORE) {
                    word->end_x = x;
                    word = &words[count++];
                    *word = {i, x, 0.0};
                } else if (g->split == SPLIT_REPLACES) {
                    word->end_x = x;
                    word = &words[count++];
                    *word = {i, x + g->advance, 0.0};
                }
                x += g->advance;
            }
            word->end_x = x;
            free_arrays(self);
            self->words = words;
            self->len_words = count;
        } catch (...) {
            PyMem_Free(words);
            throw;
        }
    });
}

int fit_lines(WordWrapper* self, int first_width, int rest_width, int subtitle) {
    return capi::guard_status([&] {
        const int n = self->len_words;
        PyMem_Free(self->scores);
        PyMem_Free(self->splits);
        self->scores = nullptr;
        self->splits = nullptr;
        double* scores = self->scores = allocate_array<double>(n + 1);
        int* splits = self->splits = allocate_array<int>(n + 1);
        for (int i = 0; i <= n; i++) {
            scores[i] = 0.0;
            splits[i] = 0;
        }
        const Word* words = self->words;
        for (int i = 1; i <= n; i++) {
            const double end = words[i - 1].end_x;
            double best = std::numeric_limits<double>::infinity();
            int best_start = i - 1;
            for (int k = i - 1; k >= 0; k--) {
                const double room = k == 0 ? first_width : rest_width;
                const double width = end - words[k].start_x;
                // Lines of several words never overflow, and starting
                // earlier only makes the line wider.
                if (width > room && k < i - 1) break;
                double cost = scores[k] + line_cost;
                if (width > room) cost += (width - room) * line_cost;
                else if (i != n || subtitle) cost += (room - width) * (room - width);
                if (cost < best) {
                    best = cost;
                    best_start = k;
                }
            }
            scores[i] = best;
            splits[i] = best_start;
        }
    });
}

int clear_unchosen_splits(WordWrapper* self) {
    return capi::guard_status([&] {
        int e = self->len_words;
        while (e != 0) {
            const int s = self->splits[e];
            for (int j = s + 1; j < e; j++) glyph_at(self->glyphs, self->words[j].glyph)->split = SPLIT_NONE;
            e = s;
        }
    });
}

WordWrapperVtable wrapper_vtable{clear_unchosen_splits, fit_lines, make_word_list};

void slot(int status) {
    if (status < 0) capi::fail();
}

// ------------------------------------------------------------ the type

constexpr PyObject* WordWrapper::*const wrapper_references[] = {&WordWrapper::glyphs};
using wrapper_gc = capi::gc_fields<WordWrapper, wrapper_references>;

PyObject* wrapper_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<WordWrapper>(type, [](WordWrapper* self) {
        self->vtab = &wrapper_vtable;
        wrapper_gc::set_none(self);
    });
}

int wrapper_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [glyphs, first_arg, rest_arg, subtitle_arg] =
            capi::parse("__init__", args, kwds, {"glyphs", "first_width", "rest_width", "subtitle"});
        capi::check_argument_type(glyphs, "glyphs", &PyList_Type, capi::none_is::allowed, capi::subtypes_are::refused);
        if (glyphs == Py_None || PyList_GET_SIZE(glyphs.get()) == 0) return;
        auto* self = reinterpret_cast<WordWrapper*>(o);
        Py_INCREF(glyphs);
        Py_SETREF(self->glyphs, glyphs);
        slot(self->vtab->make_word_list(self, glyphs));
        const int first_width = capi::to_int<int>(first_arg);
        const int rest_width = capi::to_int<int>(rest_arg);
        const bool subtitle = capi::truth(subtitle_arg);
        slot(self->vtab->fit_lines(self, first_width, rest_width, subtitle));
        slot(self->vtab->clear_unchosen_splits(self));
    });
}

void wrapper_dealloc(PyObject* o) noexcept {
    wrapper_gc::dealloc_with(o, [o] { free_arrays(reinterpret_cast<WordWrapper*>(o)); });
}

constexpr capi::pickle_refusal pickle_refusal = capi::unconvertible("self.scores,self.splits,self.words");

PyMethodDef wrapper_methods[] = {
    capi::refuse_reduce<pickle_refusal>(),
    capi::refuse_setstate<pickle_refusal>(),
    capi::end_of_methods,
};

PyTypeObject WordWrapperType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.texwrap.WordWrapper",
    .tp_basicsize = sizeof(WordWrapper),
    .tp_dealloc = wrapper_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = wrapper_gc::traverse,
    .tp_clear = wrapper_gc::clear,
    .tp_init = wrapper_init,
    .tp_new = wrapper_new,
};

// ------------------------------------------------------------ module

void linebreak_tex(PyObject*, PyObject* args, PyObject* kwds) {
    auto [glyphs, first_width, rest_width, subtitle] =
        capi::parse("linebreak_tex", args, kwds, {"glyphs", "first_width", "rest_width", "subtitle"});
    capi::call(reinterpret_cast<PyObject*>(&WordWrapperType), glyphs, first_width, rest_width, subtitle);
}

PyMethodDef module_methods[] = {
    capi::method<&linebreak_tex>("linebreak_tex"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    types = import_text_types();
    capi::add_type(module, "WordWrapper", &WordWrapperType, {.methods = wrapper_methods, .vtable = &wrapper_vtable});
}

}  // namespace
}  // namespace tavik::text

PyMODINIT_FUNC inittexwrap() {
    capi::init_module("tavik.text.texwrap", tavik::text::module_methods, tavik::text::init_body);
}
