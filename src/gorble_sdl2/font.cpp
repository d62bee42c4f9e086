// gorble_sdl2.font: TrueType text through SDL2_ttf.  Font is one font file
// at one point size with style bits; it renders a line of text into a new
// Surface, measures text and reports font and glyph metrics.
//
// The style bits reach SDL2_ttf only at the start of a render, so `size`
// and `metrics` measure with the style the font last rendered with.  The
// interpreter lock is held throughout, but a font read through a file
// object runs its read inside SDL2_ttf's calls, and that read can let other
// threads run: each Font is used by one thread at a time (its lock).
#include "capi/capi.h"
#include "capi/thread_lock.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/color.h"
#include "src/gorble_sdl2/font_glyphs.h"
#include "src/gorble_sdl2/image/image_size.h"
#include "src/gorble_sdl2/rwobject.h"
#include "src/gorble_sdl2/surface.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <unordered_set>
#include <utility>

namespace gorble_sdl2 {
namespace {

using capi::owned;

capi::module_handle this_module;
PyTypeObject* surface_type;
to_sdl_color_function* to_sdl_color;
to_rwops_function* to_rwops;

[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

// ------------------------------------------------------------ Font

struct Font;

struct FontVtable {
    PyObject* (*set_style)(Font* self, PyObject* flag, PyObject* on);
};

struct Font {
    PyObject_HEAD FontVtable* vtab;
    TTF_Font* font;  // null until the constructor opens it
    int style;       // 1 bold, 2 italic, 4 underline
    // Calls using font: __init__ refuses to close it under them.
    capi::pin_count pins;
    // Held around SDL2_ttf's use of font: neither it nor its shaper may be
    // in two threads' calls on one font at once.
    capi::thread_lock lock;
};

Font* as_font(PyObject* o) { return reinterpret_cast<Font*>(o); }

// A Font whose constructor never ran holds no font to hand to SDL2_ttf.
TTF_Font* opened(Font* self) {
    if (!self->font) capi::raise(PyExc_ValueError, "This Font holds no open font.");
    return self->font;
}

// Fonts pinned by calls in progress: quit refuses to close the library
// under them.
capi::pin_count fonts_in_use;

// Every Font holding an open font.  Closing the library frees their faces
// with it, so quit closes them first; they then hold none.
std::unordered_set<Font*> open_fonts;

// The open font, pinned for a call that runs script code while it uses it
// (an encoding, a colour conversion, an iterator).
struct font_pin {
    capi::pin font_pin, library_pin;
    TTF_Font* font;
};

font_pin pinned(Font* self) {
    TTF_Font* font = opened(self);
    PyObject* o = reinterpret_cast<PyObject*>(self);
    return {capi::pin(o, self->pins), capi::pin(o, fonts_in_use), font};
}

constexpr char kFontInUse[] = "this Font is in use by a call: __init__ cannot replace its font until that call returns";

// SDL2_ttf's use of a pinned font, one thread at a time.  Script code run
// by the font's own file read cannot use the font: the call it runs inside
// is half-way through a load.  Nor can a thread whose use would wait for a
// call that waits, in its own file read, for this thread.
capi::thread_hold in_turn(Font* self) {
    return capi::thread_hold(self->lock, "a Font cannot be used while its file is being read by a call on it",
                             "a Font cannot be used while its file is being read by a call that waits for this one");
}

// Sets or clears the flag's bits, in interpreter integers.
PyObject* set_style(Font* self, PyObject* flag, PyObject* on) {
    return capi::guard([&] {
        owned style = capi::py_int(self->style);
        owned result;
        if (capi::truth(on)) {
            result = capi::bit_or(style.get(), flag);
        } else {
            owned cleared = capi::invert(flag);
            result = capi::bit_and(style.get(), cleared.get());
        }
        self->style = capi::to_int<int>(result.get());
    });
}

FontVtable font_vtable = {.set_style = set_style};

PyObject* font_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<Font>(type, [](Font* self) { self->vtab = &font_vtable; });
}

int font_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        Font* self = as_font(o);
        auto [fi_arg, size_arg] = capi::parse("__init__", args, kwds, {"fi", "size"});
        capi::refuse_if_pinned(self->pins, kFontInUse);
        // An opening Font is in use: its file's read can run script code
        // (on this thread or, once it lets go of the interpreter lock, on
        // any) that must not close the library or replace this font.
        const capi::pin opening(o, self->pins), library_in_use(o, fonts_in_use);
        owned fi = owned::borrow(fi_arg);
        if (fi.is_none()) fi = capi::call(this_module.global("get_default_font").get());
        SDL_RWops* rw = to_rwops(fi.get(), nullptr);
        if (!rw) capi::fail();
        int size;
        try {
            size = capi::to_int<int>(size_arg);
        } catch (...) {
            SDL_RWclose(rw);
            throw;
        }
        if (const char* why = composite_glyph_refusal(rw, 0)) {
            SDL_RWclose(rw);
            raise_error(why);
        }
        // SDL2_ttf owns the stream from here, closing it with the font or
        // at once when opening fails.
        TTF_Font* font = TTF_OpenFontRW(rw, 1, size);
        if (!font) raise_error();
        // Asked again: the arguments' script code may have started a call
        // on another thread.  The one pin expected is this opening's own.
        if (self->pins > 1) {
            TTF_CloseFont(font);
            capi::refuse_if_pinned(self->pins, kFontInUse);
        }
        // The new font is in place before the old one closes: closing runs
        // its file's close, script code that may use this Font.
        open_fonts.insert(self);
        if (TTF_Font* old = std::exchange(self->font, font)) TTF_CloseFont(old);
    });
}

void font_dealloc(PyObject* o) noexcept {
    Font* self = as_font(o);
    // Let go of before it closes: the close runs script code, which may
    // quit the library (closing every font still listed).
    open_fonts.erase(self);
    if (TTF_Font* font = std::exchange(self->font, nullptr)) TTF_CloseFont(font);
    Py_TYPE(o)->tp_free(o);
}

// The text's UTF-8 bytes, through its own encode method.
owned utf8(PyObject* text, const char*& bytes) {
    owned encoding = capi::py_str("utf-8");
    owned encoded = capi::call_method(text, "encode", encoding.get());
    if (PyString_Check(encoded.get())) bytes = PyString_AS_STRING(encoded.get());
    else if (PyByteArray_Check(encoded.get())) bytes = PyByteArray_AS_STRING(encoded.get());
    else
        capi::raise_format(PyExc_TypeError, "encode() returned %.200s, not a byte string",
                           Py_TYPE(encoded.get())->tp_name);
    return encoded;
}

// SDL2_ttf fails some renders without a word (a surface past its size
// limit, memory it could not get): SDL's text would then be whatever an
// earlier call left there.
[[noreturn]] void raise_too_large_text(int w, int h) {
    char text[128];
    SDL_snprintf(text, sizeof text, "Text of %d x %d pixels is too large to render.", w, h);
    raise_error(text);
}

owned render(Font* self, PyObject* args, PyObject* kwds) {
    auto [text, antialias, color, background] =
        capi::parse("render", args, kwds, {"text", "antialias", "color", "background"}, 3);
    if (!capi::truth(text)) {
        // No text: a surface as high as a line, zero wide.
        owned space = capi::py_str(" ");
        owned measured = capi::call_method(reinterpret_cast<PyObject*>(self), "size", space.get());
        owned height = capi::item(measured.get(), 1);
        owned zero = capi::py_int(0);
        owned size = capi::tuple_of(zero.get(), height.get());
        return capi::call(reinterpret_cast<PyObject*>(surface_type), size.get());
    }
    const font_pin in_use = pinned(self);
    TTF_Font* font = in_use.font;
    SDL_Color foreground;
    capi::check(to_sdl_color(color, &foreground));
    const bool blended = capi::truth(antialias);
    const char* bytes;
    owned encoded = utf8(text, bytes);
    // A font may draw a few letters thousands of pixels wide: the text is
    // measured (metrics only, nothing drawn) and held to the pixel bound of
    // a loaded image before anything is rendered.
    int w = 0, h = 0;
    bool measured, bounded = false;
    SDL_Surface* made = nullptr;
    {
        const capi::thread_hold held = in_turn(self);
        TTF_SetFontStyle(font, self->style);
        measured = TTF_SizeUTF8(font, bytes, &w, &h) == 0;
        if (measured) bounded = within_bounds({true, w, h});
        if (bounded) {
            SDL_ClearError();
            made = blended ? TTF_RenderUTF8_Blended(font, bytes, foreground)
                           : TTF_RenderUTF8_Solid(font, bytes, foreground);
        }
    }
    if (!measured) raise_error();
    if (!bounded) raise_too_large_text(w, h);
    if (!made) {
        if (SDL_GetError()[0] == '\0') raise_too_large_text(w, h);
        raise_error();
    }
    owned surface = adopt_surface(surface_type, made);
    if (made->format->BitsPerPixel != 32) surface = capi::call_method(surface.get(), "convert");
    if (!background || background == Py_None) return surface;
    owned copy = capi::call_method(surface.get(), "copy");
    capi::call_method(copy.get(), "fill", background);
    owned origin = capi::tuple_of(0, 0);
    owned blit = capi::getattr(copy.get(), "blit");
    capi::call(blit.get(), surface.get(), origin.get());
    return copy;
}

owned size(Font* self, PyObject* text) {
    const font_pin in_use = pinned(self);
    TTF_Font* font = in_use.font;
    const char* bytes;
    owned encoded = utf8(text, bytes);
    int w, h;
    bool measured;
    {
        const capi::thread_hold held = in_turn(self);
        measured = TTF_SizeUTF8(font, bytes, &w, &h) == 0;
    }
    if (!measured) raise_error();
    return capi::tuple_of(w, h);
}

// One character's code: a one-byte string's byte, a one-character
// unicode string's code point (whole: this interpreter's characters are
// full code points).
Uint32 character(PyObject* item) {
    if (PyUnicode_Check(item)) {
        if (PyUnicode_GET_SIZE(item) != 1)
            capi::raise_format(PyExc_ValueError,
                               "only single character unicode strings can be converted to Py_UCS4, got length %zd",
                               PyUnicode_GET_SIZE(item));
        return Uint32(PyUnicode_AS_UNICODE(item)[0]);
    }
    Py_ssize_t length;
    const char* data;
    if (PyString_Check(item)) {
        length = PyString_GET_SIZE(item);
        data = PyString_AS_STRING(item);
    } else if (PyByteArray_Check(item)) {
        length = PyByteArray_GET_SIZE(item);
        data = PyByteArray_AS_STRING(item);
    } else {
        capi::raise_format(PyExc_TypeError, "ord() expected string of length 1, but %.200s found",
                           Py_TYPE(item)->tp_name);
    }
    if (length != 1)
        capi::raise_format(PyExc_TypeError, "ord() expected a character, but string of length %zd found", length);
    return static_cast<unsigned char>(data[0]);
}

owned metrics(Font* self, PyObject* text) {
    if (text == Py_None) capi::argument_is_none("text");
    const font_pin in_use = pinned(self);
    TTF_Font* font = in_use.font;
    owned result = capi::check(PyList_New(0));
    for (owned item : capi::iterate(text)) {
        int minx, maxx, miny, maxy, advance;
        owned entry;
        const Uint32 code = character(item.get());
        bool found;
        {
            const capi::thread_hold held = in_turn(self);
            found = TTF_GlyphMetrics32(font, code, &minx, &maxx, &miny, &maxy, &advance) == 0;
        }
        if (found) {
            entry = capi::tuple_of(minx, maxx, miny, maxy, advance);
        } else {
            entry = capi::none();
        }
        capi::append(result.get(), entry.get());
    }
    return result;
}

owned set_flag(Font* self, long flag, PyObject* on) {
    owned value = capi::py_int(flag);
    return capi::check(self->vtab->set_style(self, value.get(), on));
}
owned set_bold(Font* self, PyObject* on) { return set_flag(self, TTF_STYLE_BOLD, on); }
owned set_italic(Font* self, PyObject* on) { return set_flag(self, TTF_STYLE_ITALIC, on); }
owned set_underline(Font* self, PyObject* on) { return set_flag(self, TTF_STYLE_UNDERLINE, on); }
owned get_bold(Font* self) { return capi::py_int(self->style & TTF_STYLE_BOLD); }
owned get_italic(Font* self) { return capi::py_int(self->style & TTF_STYLE_ITALIC); }
owned get_underline(Font* self) { return capi::py_int(self->style & TTF_STYLE_UNDERLINE); }

owned get_linesize(Font* self) { return capi::py_int(TTF_FontLineSkip(opened(self))); }
owned get_height(Font* self) { return capi::py_int(TTF_FontHeight(opened(self))); }
owned get_ascent(Font* self) { return capi::py_int(TTF_FontAscent(opened(self))); }
owned get_descent(Font* self) { return capi::py_int(TTF_FontDescent(opened(self))); }

constexpr capi::pickle_refusal pickle_refusal = capi::native_constructor();

PyMethodDef font_methods[] = {
    capi::method<&render>("render"),
    capi::method<&size>("size"),
    capi::method<&set_underline>("set_underline"),
    capi::method<&get_underline>("get_underline"),
    capi::method<&set_bold>("set_bold"),
    capi::method<&get_bold>("get_bold"),
    capi::method<&set_italic>("set_italic"),
    capi::method<&get_italic>("get_italic"),
    capi::method<&metrics>("metrics"),
    capi::method<&get_linesize>("get_linesize"),
    capi::method<&get_height>("get_height"),
    capi::method<&get_ascent>("get_ascent"),
    capi::method<&get_descent>("get_descent"),
    capi::refuse_reduce<pickle_refusal>(),
    capi::refuse_setstate<pickle_refusal>(),
    capi::end_of_methods,
};

PyTypeObject FontType = {
    CAPI_TYPE_HEAD,
    .tp_name = "gorble_sdl2.font.Font",
    .tp_basicsize = sizeof(Font),
    .tp_dealloc = font_dealloc,
    .tp_flags = capi::default_flags,
    .tp_init = font_init,
    .tp_new = font_new,
};

// ------------------------------------------------------------ module functions

owned init(PyObject*) {
    TTF_Init();
    return capi::none();
}

void refuse_if_fonts_in_use() {
    capi::refuse_if_pinned(fonts_in_use, "a Font is in use by a call: the font library cannot close until it returns");
}

owned quit(PyObject*) {
    // Only the last of the library's starts closes it.
    if (TTF_WasInit() == 1) {
        // Closing a font runs its file's close: script code that may drop,
        // open or start using Fonts, or quit, from this thread or (once it
        // lets go of the interpreter lock) another.  Each Font lets go of
        // its font before that font closes, and a Font put to use meanwhile
        // stops the closing: the library closes only once no font is open.
        // (A start or a quit made meanwhile leaves the rest to the count.)
        for (;;) {
            refuse_if_fonts_in_use();
            if (open_fonts.empty() || TTF_WasInit() != 1) break;
            Font* f = *open_fonts.begin();
            open_fonts.erase(open_fonts.begin());
            if (TTF_Font* font = std::exchange(f->font, nullptr)) TTF_CloseFont(font);
        }
    } else {
        refuse_if_fonts_in_use();
    }
    TTF_Quit();
    return capi::none();
}

owned get_init(PyObject*) { return capi::py_bool(TTF_WasInit() != 0); }

// The font beside the module's stub file, else what the system offers as sans.
owned get_default_font(PyObject*) {
    owned path = capi::getattr(this_module.global("os").get(), "path");
    owned folder = capi::call(capi::getattr(path.get(), "dirname").get(), this_module.global("__file__").get());
    owned name = capi::py_str("DejaVuSans.ttf");
    owned candidate = capi::call(capi::getattr(path.get(), "join").get(), folder.get(), name.get());
    if (capi::truth(capi::call(capi::getattr(path.get(), "exists").get(), candidate.get()).get())) return candidate;
    owned sans = capi::py_str("sans");
    return capi::call(this_module.global("match_font").get(), sans.get());
}

PyMethodDef module_methods[] = {
    capi::method<&get_init>("get_init"),
    capi::method<&get_default_font>("get_default_font"),
    capi::end_of_methods,
};

PyMethodDef init_def = capi::method<&init>("init");
PyMethodDef quit_def = capi::method<&quit>("quit");

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::add_type(module, "Font", &FontType, {.methods = font_methods, .vtable = &font_vtable});
    surface_type = capi::import_type("gorble_sdl2.surface", "Surface", sizeof(Surface));
    capi::import_vtable<SurfaceVtable>(surface_type);
    PyTypeObject* color_type = capi::import_type("gorble_sdl2.color", "Color", sizeof(Color));
    capi::import_vtable<ColorVtable>(color_type);
    capi::import_function(published::to_sdl_color, to_sdl_color);
    capi::import_function(published::to_rwops, to_rwops);
    owned sysfont = capi::import_module("gorble_sdl2.sysfont");
    for (const char* name : {"SysFont", "match_font", "get_fonts"})
        capi::add(module, name, capi::import_from(sysfont.get(), name));
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    capi::add(module, "os", capi::import_relative(module, "os"));
    register_with_package(this_module, "gorble_sdl2.font", &init_def, "register_init");
    register_with_package(this_module, "gorble_sdl2.font", &quit_def, "register_quit");
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initfont() {
    capi::init_module("gorble_sdl2.font", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
