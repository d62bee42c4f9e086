// What the sources of tavik.text.ftfont share: the FreeType library and
// the module's imports, FreeType's error codes raised as FreetypeError, the
// hold every FreeType call takes on its face, and what each part offers the
// others.  ftfont.cpp makes the module and FreetypeError; ftfont_face.cpp
// has FTFace; ftfont_cache.cpp an FTFont's line metrics and its cache of
// rendered glyphs, the two entries of its native table; ftfont_font.cpp the
// FTFont type with its glyphs, bounds and draw.
#pragma once

#include "tavik/text/ftfont.h"

#include "capi/capi.h"
#include "src/gorble_sdl2/interface.h"
#include "tavik/text/textsupport.h"

#include <cstddef>

namespace tavik::text::ftfont_module {

using capi::owned;

extern FT_Library library;               // made by init(), never released
extern capi::module_handle this_module;  // traceback, tavik and FreetypeError are looked up per use
extern TextTypes text_types;
extern PyTypeObject* surface_type;
extern gorble_sdl2::BindingInterface binding;

extern PyTypeObject FTFaceType;
extern FTFontVtable font_vtable;

[[noreturn]] void raise_freetype(FT_Error code);
void check_freetype(FT_Error code);

// A face is used by one FreeType call at a time.  io_func runs script code
// in the middle of a call, which may let other threads run: another
// thread's call on the same face waits for the face, and a font used from
// the read itself would re-enter FreeType on a face that is half-way
// through a load, so it is refused, as is a call whose wait for the face
// would close a cycle of such reads waiting for each other's faces.  Calls
// on other faces go on.
//
// The call holds the FTFace it works on: the face's record embeds the
// stream FreeType reads, so the face cannot go while the call lasts.
class freetype_call {
public:
    explicit freetype_call(PyObject* face_object)
        : face_(capi::owned::borrow(face_object)),
          held_(reinterpret_cast<FTFace*>(face_object)->lock,
                "a font cannot be used while FreeType is reading a font file",
                "a font cannot be used while FreeType is reading its file for a call that waits for this one") {}
    freetype_call(const freetype_call&) = delete;
    freetype_call& operator=(const freetype_call&) = delete;

private:
    capi::owned face_;
    capi::thread_hold held_;
};

inline long floor_div(long a, long b) {
    long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Row r, counted from the top, of a bitmap whose pitch may be negative.
inline const unsigned char* bitmap_row(const FT_Bitmap& b, unsigned r) {
    if (b.pitch >= 0) return b.buffer + static_cast<std::ptrdiff_t>(r) * b.pitch;
    return b.buffer + static_cast<std::ptrdiff_t>(b.rows - 1 - r) * -b.pitch;
}

// tavik.config.<table>.get(fn, 1.0)
owned config_scale(const char* table, PyObject* fn);

// tavik.game.preferences.<name>
owned preference(const char* name);

// ftfont_face.cpp: adds FTFace to the module.
void add_face_type(PyObject* module);

// ftfont_cache.cpp: the face at the font's size; the line metrics, set up
// on first use; the cache slot holding a glyph, rendered into it if it is
// not there.
void use_size(FTFont* self);
void setup_font(FTFont* self);
GlyphCacheEntry* find_glyph(FTFont* self, unsigned index);

// ftfont_font.cpp: adds FTFont to the module.
void add_font_type(PyObject* module);

}  // namespace tavik::text::ftfont_module
