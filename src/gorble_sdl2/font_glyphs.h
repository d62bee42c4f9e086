// The outlines a TrueType glyph loads.  A composite glyph names others,
// each of which may be composite too, and FreeType loads a component each
// time it is named: components shared over 30 levels make one glyph of a
// 1.5 KB font load 2^30 outlines (minutes, and FreeType's own gigabytes).
// The glyph table's composite graph is walked once when a font opens.
#pragma once

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace gorble_sdl2 {

// Past this many outlines loaded for one glyph a font is refused; real
// fonts' composites (accents, syllables built of jamo) load a few.
constexpr long kMostGlyphOutlines = 4096;

// Why the face must not be used (a glyph that loads more outlines than the
// bound, or one that names itself through its components), or null.
const char* composite_glyph_refusal(FT_Face face);

// The same for face `index` of the font file the stream holds from its
// position, which it is left at.
const char* composite_glyph_refusal(SDL_RWops* rw, long index);

}  // namespace gorble_sdl2
