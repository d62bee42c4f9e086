// tavik.text.ftfont: text rendering with FreeType.  FTFace is a face read
// through any Python file object; FTFont is a face at one size and style
// with its line metrics and a 256-slot cache of rendered glyphs; its methods
// make glyph lists, measure them and draw them into 32-bit surfaces.
//
// FreeType reads the face through io_func, which calls the Python file
// object: every FreeType call is made with the interpreter lock held and
// the face held (its lock), so script code in a file object's read cannot
// use that face, and another thread's call on it waits its turn.
#include "tavik/text/ftfont.h"

#include "capi/capi.h"
#include "capi/gc_fields.h"
#include "src/gorble_sdl2/font_glyphs.h"
#include "src/gorble_sdl2/interface.h"
#include "src/gorble_sdl2/surface.h"
#include "tavik/text/textsupport.h"

#include FT_BITMAP_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// FreeType's own table of error texts, from the headers of the release in use.
namespace {
struct freetype_error_text {
    int code;
    const char* text;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST constexpr freetype_error_text freetype_errors[] = {
#define FT_ERROR_END_LIST \
    }                     \
    ;
#include FT_ERRORS_H
}  // namespace

extern "C" const char* freetype_error_to_string(int code) {
    for (const freetype_error_text& e : freetype_errors)
        if (e.code == code) return e.text;
    return "unknown error";
}

namespace tavik::text {
namespace {

using capi::owned;

FT_Library library;               // made by init(), never released
capi::module_handle this_module;  // traceback, tavik and FreetypeError are looked up per use
PyObject* freetype_error_class;   // held for the life of the process
TextTypes text_types;
PyTypeObject* surface_type;
gorble_sdl2::BindingInterface binding;

extern PyTypeObject FTFaceType;
extern PyTypeObject FTFontType;

[[noreturn]] void raise_freetype(FT_Error code) {
    capi::raise_with(freetype_error_class, capi::py_int(static_cast<int>(code)).get());
}

void check_freetype(FT_Error code) {
    if (code) raise_freetype(code);
}

// A face is used by one FreeType call at a time.  io_func runs script code
// in the middle of a call, which may let other threads run: another
// thread's call on the same face waits for the face, and a font used from
// the read itself would re-enter FreeType on a face that is half-way
// through a load, so it is refused.  Calls on other faces go on.
//
// The call holds the FTFace it works on: the face's record embeds the
// stream FreeType reads, so the face cannot go while the call lasts.
capi::thread_lock& face_lock(PyObject* face_object) {
    capi::thread_lock& lock = reinterpret_cast<FTFace*>(face_object)->lock;
    if (capi::held_here(lock))
        capi::raise(PyExc_RuntimeError, "a font cannot be used while FreeType is reading a font file");
    return lock;
}

class freetype_call {
public:
    explicit freetype_call(PyObject* face_object)
        : face_(capi::owned::borrow(face_object)), held_(face_lock(face_object)) {}
    freetype_call(const freetype_call&) = delete;
    freetype_call& operator=(const freetype_call&) = delete;

private:
    capi::owned face_;
    capi::thread_hold held_;
};

long floor_div(long a, long b) {
    long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Row r, counted from the top, of a bitmap whose pitch may be negative.
const unsigned char* bitmap_row(const FT_Bitmap& b, unsigned r) {
    if (b.pitch >= 0) return b.buffer + static_cast<std::ptrdiff_t>(r) * b.pitch;
    return b.buffer + static_cast<std::ptrdiff_t>(b.rows - 1 - r) * -b.pitch;
}

// ------------------------------------------------------------ module functions

// A second call keeps the library it made: faces, strokers and cached
// bitmaps made with it are still open, and a new one would leak the first.
void init_library(PyObject*) {
    if (!library) check_freetype(FT_Init_FreeType(&library));
}

// FreetypeError.__init__(self, code): the code is part of the message only.
owned freetype_error_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, code] = capi::parse("__init__", args, kwds, {"self", "code"});
    const int number = capi::to_int<int>(code);
    owned values = capi::make_tuple({code, capi::py_str(freetype_error_to_string(number)).get()});
    owned message = capi::check(PyString_Format(capi::py_str("%d: %s").get(), values.get()));
    owned base_init = capi::getattr(PyExc_Exception, "__init__");
    capi::call(base_init.get(), self, message.get());
    return capi::none();
}

PyMethodDef freetype_error_init_def = capi::method<&freetype_error_init>("__init__");

// ------------------------------------------------------------ FTFace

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
        if (offset != self->stream_position) {
            capi::call_method(f.get(), "seek", capi::py_int(offset).get());
            self->stream_position = offset;
        }
        if (count == 0) return 0;
        owned data = capi::call_method(f.get(), "read", capi::py_int(count).get());
        std::string_view bytes = capi::byte_string(data.get());
        const unsigned long copied = std::min(static_cast<unsigned long>(bytes.size()), count);
        std::memcpy(buffer, bytes.data(), copied);
        self->stream_position += copied;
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
        seek(f, 0, 2);
        owned tell = capi::call_method(f, "tell");
        const unsigned long size = capi::to_int<unsigned long>(tell.get());
        seek(f, 0, 0);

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
    capi::computed("fn", face_fn_getter, face_fn_set, capi::writable, capi::holds::object),
};

constexpr capi::pickle_refusal face_refusal = capi::unconvertible("self.face,self.open_args,self.stream");

PyMethodDef face_methods[] = {
    capi::refuse_reduce<face_refusal>(),
    capi::refuse_setstate<face_refusal>(),
    capi::end_of_methods,
};

PyTypeObject FTFaceType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.ftfont.FTFace",
    .tp_basicsize = sizeof(FTFace),
    .tp_dealloc = face_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = face_gc::traverse,
    .tp_clear = face_gc::clear,
    .tp_methods = face_methods,
    .tp_init = face_init,
    .tp_new = face_new,
};

// ------------------------------------------------------------ FTFont: setup and the glyph cache

FTFace* face_of(FTFont* self) {
    if (!capi::is_instance(self->face_object, &FTFaceType) || !self->face)
        capi::raise(PyExc_ValueError, "the font's face has been released");
    return reinterpret_cast<FTFace*>(self->face_object);
}

// tavik.config.<table>.get(fn, 1.0)
owned config_scale(const char* table, PyObject* fn) {
    owned tavik = this_module.global("tavik");
    owned config = capi::getattr(tavik.get(), "config");
    owned mapping = capi::getattr(config.get(), table);
    owned get = capi::getattr(mapping.get(), "get");
    return capi::call(get.get(), fn, capi::py_float(1.0).get());
}

owned preference(const char* name) {
    owned tavik = this_module.global("tavik");
    owned game = capi::getattr(tavik.get(), "game");
    owned preferences = capi::getattr(game.get(), "preferences");
    return capi::getattr(preferences.get(), name);
}

// Puts the face at this font's size, with no transform, inside a FreeType
// call on it: the FTFonts of one face take turns with it, and another may
// have used it (from script code on this thread or another) since this one
// last did.
void use_size(FTFont* self) {
    FTFace* face_object = reinterpret_cast<FTFace*>(self->face_object);
    if (face_object->current_size != self->size) {
        const long char_size = capi::saturate<long>(std::trunc(static_cast<double>(self->size) * 64));
        check_freetype(FT_Set_Char_Size(self->face, 0, char_size, 0, 0));
        // Recorded once the size is in place, so a refused size is tried again.
        face_object->current_size = self->size;
    }
    FT_Set_Transform(self->face, nullptr, nullptr);
}

void setup_font(FTFont* self) {
    FTFace* face_object = face_of(self);
    FT_Size_Metrics metrics;
    {
        freetype_call call(self->face_object);
        use_size(self);
        metrics = self->face->size->metrics;
    }
    if (self->has_setup) return;
    self->has_setup = 1;

    const double vs = capi::to_double(config_scale("ftfont_vertical_extent_scale", face_object->fn).get());
    const long a = trunc_int(static_cast<double>(metrics.ascender) * vs);
    self->ascent = static_cast<int>((a + 63) >> 6);
    const long d = trunc_int(static_cast<double>(metrics.descender) * vs);
    self->descent = -static_cast<int>(std::labs(d >> 6));
    self->ascent += self->expand;
    self->descent -= self->expand;
    self->height = self->ascent - self->descent;
    const double spacing = capi::to_double(preference("font_line_spacing").get());
    self->lineskip = trunc_int(self->height * spacing);

    FT_Face face = self->face;
    const long u =
        self->vertical ? face->ascender + face->descender - face->underline_position : face->underline_position;
    self->underline_offset = static_cast<int>(FT_MulFix(u, metrics.y_scale) >> 6);
    self->underline_height =
        std::max(1, static_cast<int>(FT_MulFix(face->underline_thickness, metrics.y_scale) >> 6)) + self->expand;
}

int setup(FTFont* self) {
    return capi::guard_status([&] { setup_font(self); });
}

// Frees the FreeType glyph however the rendering ends.
struct glyph_owner {
    FT_Glyph glyph = nullptr;
    ~glyph_owner() {
        if (glyph) FT_Done_Glyph(glyph);
    }
};

// A font may scale an outline to FreeType's largest (32767 pixels a side)
// at a modest size, and the cache keeps what it renders: a glyph's bitmap
// and the cache's bytes are bounded.
constexpr long long largest_glyph_side = 32768;
constexpr long long largest_glyph_pixels = 1LL << 24;
constexpr long long largest_glyph_cache_bytes = 1LL << 26;

void check_glyph_size(long long w, long long h) {
    if (w > largest_glyph_side || h > largest_glyph_side || w * h > largest_glyph_pixels)
        capi::raise_format(PyExc_ValueError, "Glyph of %lld x %lld pixels is past the largest rendered (%lld pixels).",
                           w, h, largest_glyph_pixels);
}

long long bitmap_bytes(const FT_Bitmap& b) { return b.buffer ? static_cast<long long>(b.rows) * std::abs(b.pitch) : 0; }

// Makes room for `bytes` more beside every slot but `keep`: the other
// slots are emptied when they hold too much.
void make_room(FTFont* self, const GlyphCacheEntry& keep, long long bytes) {
    long long held = 0;
    for (const GlyphCacheEntry& entry : self->cache)
        if (&entry != &keep) held += bitmap_bytes(entry.bitmap);
    if (held + bytes <= largest_glyph_cache_bytes) return;
    for (GlyphCacheEntry& entry : self->cache) {
        if (&entry == &keep) continue;
        entry.index = -1;
        FT_Bitmap_Done(library, &entry.bitmap);
    }
}

void render_into(FTFont* self, GlyphCacheEntry& entry, unsigned index, int vertical_mode) {
    FT_Face face = self->face;
    glyph_owner owner;
    {
        freetype_call call(self->face_object);
        use_size(self);
        check_freetype(FT_Load_Glyph(face, index, self->hinting));
        check_freetype(FT_Get_Glyph(face->glyph, &owner.glyph));
    }
    if (owner.glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &reinterpret_cast<FT_OutlineGlyph>(owner.glyph)->outline;
        if (self->italic) {
            FT_Matrix shear{0x10000, 13565, 0, 0x10000};
            FT_Outline_Transform(outline, &shear);
        }
        if (vertical_mode) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            if (vertical_mode == 1)
                FT_Outline_Translate(outline, m.vertBearingX - m.horiBearingX, -(m.vertBearingY + m.horiBearingY));
            else FT_Outline_Translate(outline, floor_div(-m.horiAdvance, 2), -face->bbox.yMax);
            FT_Matrix quarter_turn{0, -0x10000, 0x10000, 0};
            FT_Outline_Transform(outline, &quarter_turn);
            FT_Outline_Translate(outline, 0, floor_div(face->bbox.yMax + face->bbox.yMin, 2));
        }
    }
    if (owner.glyph->format != FT_GLYPH_FORMAT_BITMAP) {
        if (self->stroker) FT_Glyph_Stroke(&owner.glyph, self->stroker, 1);
        // Measured before it is drawn: drawing is where the time goes.
        FT_BBox box;
        FT_Glyph_Get_CBox(owner.glyph, FT_GLYPH_BBOX_PIXELS, &box);
        check_glyph_size(static_cast<long long>(box.xMax) - box.xMin, static_cast<long long>(box.yMax) - box.yMin);
        FT_Error error =
            FT_Glyph_To_Bitmap(&owner.glyph, self->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO, nullptr, 1);
        // A glyph FreeType cannot render (one of a format without a
        // renderer) has no bitmap to read.
        if (owner.glyph->format != FT_GLYPH_FORMAT_BITMAP) raise_freetype(error ? error : FT_Err_Invalid_Glyph_Format);
    }
    auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(owner.glyph);
    // A bitmap font may describe a glyph's size and leave out its pixels (a
    // character without its bitmap lines): FreeType hands such a glyph over
    // with no buffer, and there is nothing to copy, convert or draw.
    const FT_Bitmap& source = bitmap_glyph->bitmap;
    if (!source.buffer && source.rows && source.width) raise_freetype(FT_Err_Invalid_Glyph_Format);
    const int strength = self->bold != 0.0f ? static_cast<int>(face->size->metrics.y_ppem / 10) : 0;
    check_glyph_size(static_cast<long long>(source.width) + strength, static_cast<long long>(source.rows));
    make_room(self, entry, (static_cast<long long>(source.width) + strength + 3) * source.rows);

    entry.index = -1;  // marked empty until the slot holds the new glyph whole
    if (source.pixel_mode == FT_PIXEL_MODE_GRAY) {
        check_freetype(FT_Bitmap_Copy(library, &source, &entry.bitmap));
    } else {
        check_freetype(FT_Bitmap_Convert(library, &source, &entry.bitmap, 4));
        FT_Bitmap& b = entry.bitmap;
        for (unsigned r = 0; r < b.rows; r++) {
            auto* row = const_cast<unsigned char*>(bitmap_row(b, r));
            for (unsigned c = 0; c < b.width; c++)
                if (row[c]) row[c] = 255;
        }
        b.num_grays = 256;
    }
    if (strength) check_freetype(FT_Bitmap_Embolden(library, &entry.bitmap, static_cast<FT_Pos>(strength) * 64, 0));
    if (vertical_mode == 2) {
        entry.advance = static_cast<float>(self->lineskip + strength);
    } else {
        const FT_Pos advance = vertical_mode == 1 ? face->glyph->metrics.vertAdvance : face->glyph->metrics.horiAdvance;
        entry.advance = static_cast<float>(static_cast<double>(advance) / 64.0 + self->expand + strength);
    }
    const int e = static_cast<int>(floor_div(self->expand, 2));
    entry.bitmap_left = bitmap_glyph->left + e;
    entry.bitmap_top = bitmap_glyph->top - e;
    entry.width = entry.bitmap_left + static_cast<int>(entry.bitmap.width);
    entry.index = static_cast<int>(index);
}

GlyphCacheEntry* find_glyph(FTFont* self, unsigned index) {
    face_of(self);
    int vertical_mode = 0;
    if (self->vertical) {
        unsigned substitute;
        if (GetVerticalGlyph(&self->gsub, index, &substitute) == 0) index = substitute;
        vertical_mode = (self->face->face_flags & FT_FACE_FLAG_VERTICAL) ? 1 : 2;
    }
    GlyphCacheEntry& entry = self->cache[index & 0xFF];
    if (entry.index == static_cast<int>(index)) return &entry;
    render_into(self, entry, index, vertical_mode);
    return &entry;
}

GlyphCacheEntry* get_glyph(FTFont* self, unsigned index) {
    return capi::guard_value<GlyphCacheEntry*>(nullptr, [&] { return find_glyph(self, index); });
}

FTFontVtable font_vtable{setup, get_glyph};

// ------------------------------------------------------------ FTFont: the type

constexpr PyObject* FTFont::*const font_references[] = {&FTFont::face_object};
using font_gc = capi::gc_fields<FTFont, font_references>;

PyObject* font_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<FTFont>(type, [](FTFont* self) {
        self->vtab = &font_vtable;
        font_gc::set_none(self);
        for (GlyphCacheEntry& entry : self->cache) {
            entry.index = -1;
            FT_Bitmap_Init(&entry.bitmap);
        }
        init_gsubtable(&self->gsub);
    });
}

// Python equality with a hinting name.
bool equals(PyObject* o, const char* text) {
    return capi::truth(capi::check(PyObject_RichCompare(o, capi::py_str(text).get(), Py_EQ)).get());
}

// A GSUB table read before it replaces the font's own.
struct loaded_gsub {
    GsubTable table{};
    loaded_gsub() { init_gsubtable(&table); }
    ~loaded_gsub() { free_gsubtable(&table); }
    loaded_gsub(const loaded_gsub&) = delete;
    loaded_gsub& operator=(const loaded_gsub&) = delete;
};

int font_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [face, size_arg, bold_arg, italic_arg, outline_arg, antialias_arg, vertical_arg, hinting] = capi::parse(
            "__init__", args, kwds, {"face", "size", "bold", "italic", "outline", "antialias", "vertical", "hinting"});
        auto* self = reinterpret_cast<FTFont*>(o);
        // A second construction replaces the face, the stroker, the GSUB
        // table and the cache: never under a call using them.  Everything
        // that runs script code comes first, under this construction's own
        // pin; the font is then changed in one step.
        capi::refuse_if_pinned(self->pins,
                               "this FTFont is in use by a call: __init__ cannot run again until that call returns");
        const capi::pin constructing(o, self->pins);
        float size = capi::to_float(size_arg);
        const float bold = capi::to_float(bold_arg);
        const bool italic = capi::truth(italic_arg);
        const int outline = capi::to_int<int>(outline_arg);
        bool antialias = capi::truth(antialias_arg);
        const bool vertical = capi::truth(vertical_arg);

        if (size < 1) size = 1.0f;
        if (bold != 0.0f) antialias = true;
        owned fn = capi::getattr(face, "fn");
        owned scaled = capi::multiply(capi::py_float(size).get(), config_scale("ftfont_scale", fn.get()).get());
        scaled = capi::multiply(scaled.get(), preference("font_size").get());
        size = capi::to_float(scaled.get());

        capi::check_cast(face, &FTFaceType, capi::none_is::refused);
        owned new_face = owned::borrow(face.get());
        FT_Face ft_face = reinterpret_cast<FTFace*>(face.get())->face;
        if (!ft_face) capi::raise(PyExc_ValueError, "Argument 'face' holds no open face");
        int hinting_flags;
        if (equals(hinting, "bytecode")) hinting_flags = FT_LOAD_NO_AUTOHINT;
        else if (hinting == Py_None || equals(hinting, "none")) hinting_flags = FT_LOAD_NO_HINTING;
        else hinting_flags = FT_LOAD_FORCE_AUTOHINT;
        loaded_gsub gsub;
        {
            freetype_call call(face);
            LoadGSUBTable(&gsub.table, ft_face);
        }

        owned old_face = owned::steal(self->face_object);  // released last: its release can run script code
        self->face_object = new_face.release();
        self->face = ft_face;
        self->size = size;
        self->bold = bold;
        self->italic = italic;
        self->outline = outline;
        self->antialias = antialias;
        self->vertical = vertical;
        std::swap(self->gsub, gsub.table);
        if (self->stroker) {
            FT_Stroker_Done(self->stroker);
            self->stroker = nullptr;
        }
        if (outline) {
            FT_Stroker_New(library, &self->stroker);
            if (self->stroker)
                FT_Stroker_Set(self->stroker, static_cast<FT_Fixed>(outline) * 64, FT_STROKER_LINECAP_ROUND,
                               FT_STROKER_LINEJOIN_ROUND, 0);
            self->expand = outline * 2;
        } else {
            self->expand = 0;
        }
        self->has_setup = 0;
        self->hinting = hinting_flags;
        // Glyphs rendered for an earlier face, size or style are not this
        // font's; each slot keeps its bitmap to render into.
        for (GlyphCacheEntry& entry : self->cache) entry.index = -1;
    });
}

void font_dealloc(PyObject* o) noexcept {
    font_gc::dealloc_with(o, [o] {
        auto* self = reinterpret_cast<FTFont*>(o);
        for (GlyphCacheEntry& entry : self->cache) FT_Bitmap_Done(library, &entry.bitmap);
        if (self->stroker) FT_Stroker_Done(self->stroker);
        free_gsubtable(&self->gsub);
    });
}

// ------------------------------------------------------------ FTFont: glyphs, bounds, draw

Glyph* as_glyph(PyObject* o) {
    capi::check_cast(o, text_types.glyph, capi::none_is::refused);
    return reinterpret_cast<Glyph*>(o);
}

bool is_invisible(std::uint32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

// A call's pin on the font: its face, stroker, GSUB table and cache stay
// as they are until it returns.
capi::pin pinned(FTFont* self) { return capi::pin(reinterpret_cast<PyObject*>(self), self->pins); }

owned font_glyphs(FTFont* self, PyObject* s) {
    const capi::pin in_use = pinned(self);
    capi::check_argument_type(s, "s", &PyUnicode_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    setup_font(self);
    if (s == Py_None) capi::no_len();
    const Py_ssize_t n = PyUnicode_GET_SIZE(s);
    owned result = capi::check(PyList_New(0));
    if (n == 0) return result;
    owned text = owned::borrow(s);  // unicode is immutable: its characters stay put
    const Py_UNICODE* chars = PyUnicode_AS_UNICODE(s);
    owned no_args = capi::check(PyTuple_New(0));
    FT_Face face = self->face;

    std::uint32_t c = chars[0];
    FT_UInt g_index;
    {
        freetype_call call(self->face_object);
        g_index = FT_Get_Char_Index(face, c);
    }
    float carry = 0.0f;
    for (Py_ssize_t i = 0; i < n; i++) {
        // Read before the allocation below, which can run script code that
        // renders into the same cache slot.
        const GlyphCacheEntry* e = find_glyph(self, g_index);
        const int glyph_width = e->width;
        const float glyph_advance = e->advance;
        owned glyph_object = capi::check(text_types.glyph->tp_new(text_types.glyph, no_args.get(), nullptr));
        Glyph* g = reinterpret_cast<Glyph*>(glyph_object.get());
        g->character = c;
        g->ascent = static_cast<short>(self->ascent);
        g->width = static_cast<float>(glyph_width);
        g->line_spacing = static_cast<short>(self->lineskip);
        g->draw = 1;
        std::uint32_t c2 = 0;
        FT_UInt g2 = 0;
        if (i + 1 < n) {
            c2 = chars[i + 1];
            FT_Vector kern;
            {
                freetype_call call(self->face_object);
                use_size(self);  // kerning is scaled by the face's size
                g2 = FT_Get_Char_Index(face, c2);
                check_freetype(FT_Get_Kerning(face, g_index, g2, FT_KERNING_DEFAULT, &kern));
            }
            const long kx = (kern.x + 32) >> 6;
            const float a = glyph_advance + static_cast<float>(kx);
            g->advance = std::max(a, carry);
            carry = glyph_advance - g->advance;
        } else {
            g->advance = glyph_advance;
        }
        if (is_invisible(g->character)) {
            g->width = 0.0f;
            g->advance = 0.0f;
            g->draw = 0;
        }
        capi::check_status(PyList_Append(result.get(), glyph_object.get()));
        c = c2;
        g_index = g2;
    }
    return result;
}

// The rendering of a glyph's character (the vertical form is chosen inside).
GlyphCacheEntry* rendering(FTFont* self, std::uint32_t character) {
    FT_UInt index;
    {
        freetype_call call(self->face_object);
        index = FT_Get_Char_Index(self->face, character);
    }
    return find_glyph(self, index);
}

owned font_bounds(FTFont* self, PyObject* args, PyObject* kwds) {
    auto [glyphs, bounds] = capi::parse("bounds", args, kwds, {"glyphs", "bounds"});
    const capi::pin in_use = pinned(self);
    auto corners = capi::unpack<4>(bounds);
    int x0 = capi::to_int<int>(corners[0].get()), y0 = capi::to_int<int>(corners[1].get());
    int x1 = capi::to_int<int>(corners[2].get()), y1 = capi::to_int<int>(corners[3].get());
    setup_font(self);
    for (owned item : capi::iterate(glyphs)) {
        Glyph* g = as_glyph(item.get());
        if (g->split == SPLIT_REPLACES || g->character == 0x200B) continue;
        const GlyphCacheEntry* e = rendering(self, g->character);
        const int bx = trunc_int(g->x + 0.5) + e->bitmap_left;
        const int by = g->y - e->bitmap_top;
        x0 = std::min(x0, bx);
        y0 = std::min(y0, by);
        x1 = std::max(x1, bx + static_cast<int>(e->bitmap.width));
        y1 = std::max(y1, by + static_cast<int>(e->bitmap.rows));
    }
    return capi::make_tuple(
        {capi::py_int(x0).get(), capi::py_int(y0).get(), capi::py_int(x1).get(), capi::py_int(y1).get()});
}

// The pixels of a surface, locked while they are written when SDL needs it.
class surface_pixels {
public:
    explicit surface_pixels(SDL_Surface* s) : surface_(s), locked_(SDL_MUSTLOCK(s)) {
        if (locked_ && SDL_LockSurface(s) != 0) capi::raise(PyExc_ValueError, "Argument 'pysurf' cannot be locked");
        if (!s->pixels) {
            if (locked_) SDL_UnlockSurface(s);
            capi::raise(PyExc_ValueError, "Argument 'pysurf' has no pixels");
        }
    }
    ~surface_pixels() {
        if (locked_) SDL_UnlockSurface(surface_);
    }
    surface_pixels(const surface_pixels&) = delete;
    surface_pixels& operator=(const surface_pixels&) = delete;

private:
    SDL_Surface* surface_;
    bool locked_;
};

// A 32-bit Surface pinned, or a refusal naming the argument.
gorble_sdl2::surface_pin target_surface(PyObject* pysurf) {
    gorble_sdl2::surface_pin pin = gorble_sdl2::pinned_surface(pysurf, "pysurf", surface_type);
    SDL_Surface* surface = pin.get();
    if (!surface->format || surface->format->BytesPerPixel != 4)
        capi::raise(PyExc_ValueError, "Argument 'pysurf' must be a 32-bit surface");
    return pin;
}

// Fills rows [top, bottom) of columns [left, right) with one colour.
void fill_bar(unsigned char* pixels, int pitch, int h, long left, long right, long top, long bottom,
              const unsigned char colour[4]) {
    top = std::max(top, 0L);
    bottom = std::min(bottom, static_cast<long>(h));
    if (left >= right) return;
    for (long y = top; y < bottom; y++) {
        unsigned char* p = pixels + y * pitch + left * 4;
        for (long x = left; x < right; x++, p += 4) std::memcpy(p, colour, 4);
    }
}

void font_draw(FTFont* self, PyObject* args, PyObject* kwds) {
    auto [pysurf, xo_arg, yo_arg, color, glyphs, underline_arg, strikethrough_arg, black_color] = capi::parse(
        "draw", args, kwds, {"pysurf", "xo", "yo", "color", "glyphs", "underline", "strikethrough", "black_color"});
    const capi::pin in_use = pinned(self);
    const float xo = capi::to_float(xo_arg);
    const int yo = capi::to_int<int>(yo_arg);
    const int underline = capi::to_int<int>(underline_arg);
    const bool strikethrough = capi::truth(strikethrough_arg);
    capi::check_argument_type(glyphs, "glyphs", &PyList_Type, capi::none_is::allowed, capi::subtypes_are::refused);
    // Pinned: the conversions and the file reads below run script code.
    const gorble_sdl2::surface_pin surface_in_use = target_surface(pysurf);
    SDL_Surface* surface = surface_in_use.get();
    auto channels = capi::unpack<4>(color);
    unsigned int rgba[4];
    for (int i = 0; i < 4; i++) rgba[i] = capi::to_int<unsigned int>(channels[i].get());
    const unsigned int ca = rgba[3];
    if (ca == 0) return;

    setup_font(self);
    if (glyphs == Py_None) capi::not_iterable();
    surface_pixels lock(surface);
    auto* pixels = static_cast<unsigned char*>(surface->pixels);
    const int pitch = surface->pitch, w = surface->w, h = surface->h;
    const unsigned char bar_colour[4] = {static_cast<unsigned char>(rgba[0]), static_cast<unsigned char>(rgba[1]),
                                         static_cast<unsigned char>(rgba[2]), static_cast<unsigned char>(ca)};

    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(glyphs.get()); i++) {
        owned item = owned::borrow(PyList_GET_ITEM(glyphs.get(), i));
        Glyph* g = as_glyph(item.get());
        if (g->split == SPLIT_REPLACES) continue;
        const long px = trunc_int(xo + static_cast<float>(g->x));
        const long py = static_cast<long>(yo) + g->y;
        const long right = std::min(static_cast<long>(w) - 1, self->expand + px + trunc_int(g->advance));

        const GlyphCacheEntry* e = rendering(self, g->character);
        // The glyph list or the surface may have changed while a file read
        // ran script code; the surface's pixels are read again.
        if (binding.as_surface(pysurf) != surface)
            capi::raise(PyExc_ValueError, "Argument 'pysurf' changed while drawing");
        const FT_Bitmap& b = e->bitmap;
        const long bx = e->bitmap_left + static_cast<long>(trunc_int(static_cast<double>(px) + 0.5));
        const long by = py - e->bitmap_top;
        const long skip = std::max(-bx, 0L);
        const long rows = std::min(static_cast<long>(h) - by, static_cast<long>(b.rows));
        const long cols = std::min(static_cast<long>(w) - std::max(bx, 0L), static_cast<long>(b.width) - skip);

        if (rows >= 1 && cols >= 1 && g->draw) {
            for (long r = std::max(0L, -by); r < rows; r++) {
                const unsigned char* src = bitmap_row(b, static_cast<unsigned>(r)) + skip;
                unsigned char* dst = pixels + (by + r) * pitch + std::max(bx, 0L) * 4;
                for (long q = 0; q < cols; q++, dst += 4) {
                    const unsigned int a = (ca * src[q] + ca) >> 8;
                    if (dst[3] < a) {
                        dst[0] = bar_colour[0];
                        dst[1] = bar_colour[1];
                        dst[2] = bar_colour[2];
                        dst[3] = static_cast<unsigned char>(a);
                    }
                }
            }
        }

        const long left = std::max(px - g->delta_x_offset, 0L);
        if (underline) {
            const long u0 = py - self->underline_offset - 1;
            fill_bar(pixels, pitch, h, left, right, u0, u0 + static_cast<long>(underline) * self->underline_height,
                     bar_colour);
        }
        if (strikethrough) {
            const long thickness = std::max(1L, floor_div(self->height, 10));
            const long top = py - self->ascent + floor_div(self->height, 2);
            fill_bar(pixels, pitch, h, left, right, top, top + thickness, bar_colour);
        }
    }
}

const capi::field font_fields[] = {
    capi::member<&FTFont::underline_offset>("underline_offset"),
    capi::member<&FTFont::underline_height>("underline_height"),
    capi::member<&FTFont::expand>("expand"),
    capi::member<&FTFont::ascent>("ascent"),
    capi::member<&FTFont::descent>("descent"),
    capi::member<&FTFont::height>("height"),
    capi::member<&FTFont::lineskip>("lineskip"),
};

constexpr capi::pickle_refusal font_refusal = capi::native_constructor();

PyMethodDef font_methods[] = {
    capi::method<&font_glyphs>("glyphs"), capi::method<&font_bounds>("bounds"),  capi::method<&font_draw>("draw"),
    capi::refuse_reduce<font_refusal>(),  capi::refuse_setstate<font_refusal>(), capi::end_of_methods,
};

PyTypeObject FTFontType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.text.ftfont.FTFont",
    .tp_basicsize = sizeof(FTFont),
    .tp_dealloc = font_dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = font_gc::traverse,
    .tp_clear = font_gc::clear,
    .tp_methods = font_methods,
    .tp_init = font_init,
    .tp_new = font_new,
};

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&init_library>("init"),
    capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "FTFace", &FTFaceType, {.fields = face_fields});
    capi::add_type(module, "FTFont", &FTFontType, {.vtable = &font_vtable, .fields = font_fields});
    text_types = import_text_types();
    binding = gorble_sdl2::import_binding_interface();
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(gorble_sdl2::Surface));

    capi::add(module, "traceback", capi::import_module("traceback"));
    capi::add(module, "tavik",
              capi::check(PyImport_ImportModuleLevel(const_cast<char*>("tavik.config"), nullptr, nullptr, nullptr, 0)));

    owned dict = capi::check(PyDict_New());
    capi::check_status(PyDict_SetItemString(dict.get(), "__module__", capi::py_str("tavik.text.ftfont").get()));
    owned error_class = capi::check(
        PyErr_NewException(const_cast<char*>("tavik.text.ftfont.FreetypeError"), PyExc_Exception, dict.get()));
    owned function = capi::check(PyCFunction_NewEx(&freetype_error_init_def, nullptr, nullptr));
    owned method = capi::check(PyMethod_New(function.get(), nullptr, error_class.get()));
    capi::setattr(error_class.get(), "__init__", method.get());
    Py_XDECREF(freetype_error_class);
    freetype_error_class = owned(error_class).release();
    capi::add(module, "FreetypeError", error_class);
}

}  // namespace
}  // namespace tavik::text

PyMODINIT_FUNC initftfont() {
    capi::init_module("tavik.text.ftfont", tavik::text::module_methods, tavik::text::init_body);
}
