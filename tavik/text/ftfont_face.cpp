// tavik.text.ftfont's FTFace: a FreeType face read through any Python file
// object.  FreeType reads the face through io_func, which calls the file
// object's seek and read inside a FreeType call on the face; a failed read
// is printed and reported to FreeType as a short read.
#include "tavik/text/ftfont_module.h"

#include "capi/gc_fields.h"
#include "src/gorble_sdl2/font_glyphs.h"

namespace tavik::text::ftfont_module {
namespace {

// traceback.print_exc() for the exception that is set, as an except clause
// would show it.
void print_exception() {
    capi::handling_exception handling;
    bool printed = capi::guard_value(false, [] {
        owned traceback = this_module.global("traceback");
        owned print_exc = capi::getattr(traceback.get(), "print_exc");
        capi::call(print_exc.get());
        return true;
    });
    if (!printed) capi::write_unraisable("tavik.text.ftfont.io_func");
}

unsigned long io_func(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    auto* self = static_cast<FTFace*>(stream->descriptor.pointer);
    const unsigned long failed = count == 0 ? 1 : 0;
    try {
        owned f = owned::borrow(self->f);
        // Another face over the same object may have moved it since.
        capi::file_turn turn(f.get(), self);
        if (offset != self->stream_position || !turn.moved_last()) {
            capi::call_method(f.get(), "seek", capi::py_int(offset).get());
            self->stream_position = offset;
            turn.moved();
        }
        if (count == 0) return 0;
        // FreeType takes a short count for a damaged file: a short read is
        // read on from, up to the end of the file.
        const unsigned long copied = capi::read_fully(reinterpret_cast<char*>(buffer), count, [&](unsigned long n) {
            return capi::call_method(f.get(), "read", capi::py_int(n).get());
        });
        self->stream_position += copied;
        turn.moved();
        return copied;
    } catch (...) {
        capi::translate_exception();
        print_exception();
        return failed;
    }
}

void close_func(FT_Stream) {}

// f.seek(position, whence)
void seek(PyObject* f, long position, int whence) {
    owned method = capi::getattr(f, "seek");
    capi::call(method.get(), capi::py_int(position).get(), capi::py_int(whence).get());
}

constexpr PyObject* FTFace::*const face_references[] = {&FTFace::f, &FTFace::fn};
using face_gc = capi::gc_fields<FTFace, face_references>;

PyObject* face_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<FTFace>(type, [](FTFace* self) { face_gc::set_none(self); });
}

int face_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [f, index, fn] = capi::parse("__init__", args, kwds, {"f", "index", "fn"});
        auto* self = reinterpret_cast<FTFace*>(o);
        // The stream record below may be the one FreeType is reading: the
        // face is held from here, and asked again once it is.
        freetype_call call(o);
        if (self->face) capi::raise(PyExc_RuntimeError, "an FTFace is opened only once");
        capi::set_field(self->fn, fn);
        capi::set_field(self->f, f);
        unsigned long size;
        {
            capi::file_turn turn(f, self);
            seek(f, 0, 2);
            owned tell = capi::call_method(f, "tell");
            size = capi::to_int<unsigned long>(tell.get());
            seek(f, 0, 0);
            turn.moved();
        }

        self->stream_position = 0;
        self->stream = FT_StreamRec{};
        self->stream.size = size;
        self->stream.pos = 0;
        self->stream.descriptor.pointer = self;
        self->stream.read = io_func;
        self->stream.close = close_func;
        self->open_args = FT_Open_Args{};
        self->open_args.flags = FT_OPEN_STREAM;
        self->open_args.stream = &self->stream;

        const long face_index = capi::to_int<long>(index);
        FT_Face face = nullptr;
        check_freetype(FT_Open_Face(library, &self->open_args, face_index, &face));
        // A glyph whose components load past the bound is refused as
        // FreeType refuses a damaged composite.
        if (gorble_sdl2::composite_glyph_refusal(face)) {
            FT_Done_Face(face);
            raise_freetype(FT_Err_Invalid_Composite);
        }
        self->face = face;
        check_freetype(FT_Select_Charmap(face, FT_ENCODING_UNICODE));
        self->current_size = -1.0f;
    });
}

void face_dealloc(PyObject* o) noexcept {
    face_gc::dealloc_with(o, [o] {
        auto* self = reinterpret_cast<FTFace*>(o);
        // The face reads through the stream record inside this object, so it
        // is closed first.  FreeType is never inside a call on this face here:
        // such a call holds the object.
        if (self->face) FT_Done_Face(self->face);
        capi::forget_reader(self);
    });
}

owned face_fn_get(FTFace* self) { return owned::borrow(self->fn); }
int face_fn_set(PyObject* o, PyObject* value, void*) noexcept {
    capi::set_field(reinterpret_cast<FTFace*>(o)->fn, value ? value : Py_None);
    return 0;
}
PyObject* face_fn_getter(PyObject* o, void*) noexcept {
    return capi::guard([&] { return face_fn_get(reinterpret_cast<FTFace*>(o)); });
}

const capi::field face_fields[] = {
    capi::computed("fn", face_fn_getter, face_fn_set, capi::writable, capi::contents::object),
};

constexpr capi::pickle_refusal face_refusal = capi::unconvertible("self.face,self.open_args,self.stream");

PyMethodDef face_methods[] = {
    capi::refuse_reduce<face_refusal>(),
    capi::refuse_setstate<face_refusal>(),
    capi::end_of_methods,
};

}  // namespace

PyTypeObject FTFaceType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.ftfont.FTFace",
    .tp_basicsize = sizeof(FTFace),
    .tp_dealloc = face_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = face_gc::traverse,
    .tp_clear = face_gc::clear,
    .tp_init = face_init,
    .tp_new = face_new,
};

void add_face_type(PyObject* module) {
    capi::add_type(module, "FTFace", &FTFaceType, {.methods = face_methods, .fields = face_fields});
}

}  // namespace tavik::text::ftfont_module
