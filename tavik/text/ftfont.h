// tavik.text.ftfont as native code sees it: the records of a FreeType face
// read through a Python file object (FTFace) and of a sized, styled font
// with its glyph cache (FTFont), and the error text of a FreeType code.
#pragma once

#include "capi/pin.h"
#include "capi/python.h"
#include "capi/thread_lock.h"
#include "tavik/text/gsub.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H

extern "C" const char* freetype_error_to_string(int code);

namespace tavik::text {

struct FTFace {
    PyObject_HEAD FT_StreamRec stream;  // reads f through io_func
    FT_Open_Args open_args;
    FT_Face face;
    float current_size;  // the character size last set on face; -1.0 after opening
    PyObject* f;
    unsigned long long stream_position;  // where the next read without a seek begins
    PyObject* fn;
    // Held by the thread whose FreeType call is using face (and reading
    // through stream); the FTFonts of one face take turns with it.
    capi::thread_lock lock;
};

// One rendered glyph: an 8-bit coverage bitmap and where it stands relative
// to the pen position and the baseline.
struct GlyphCacheEntry {
    int index;  // the glyph index held; -1 for an empty slot
    int width;  // bitmap_left + bitmap width
    float advance;
    FT_Bitmap bitmap;
    int bitmap_left;
    int bitmap_top;
};

struct FTFont;

// Slot order is part of the contract with importers.  setup returns 0, or
// -1 with the exception set; get_glyph returns null with the exception set.
struct FTFontVtable {
    int (*setup)(FTFont* self);
    GlyphCacheEntry* (*get_glyph)(FTFont* self, unsigned index);
};

struct FTFont {
    PyObject_HEAD FTFontVtable* vtab;
    PyObject* face_object;  // the FTFace
    FT_Face face;
    GsubTable gsub;
    float size;
    float bold;
    int italic;
    int outline;
    int antialias;
    int vertical;
    int underline_offset;
    int underline_height;
    FT_Stroker stroker;  // only with an outline
    int expand;
    int ascent;
    int descent;
    int height;
    int lineskip;
    GlyphCacheEntry cache[256];  // slot = glyph index & 0xFF
    int has_setup;
    int hinting;  // FreeType load flags
    // Calls using the face, the cache or the stroker: __init__ refuses to
    // replace them under such a call.
    capi::pin_count pins;
};

}  // namespace tavik::text
