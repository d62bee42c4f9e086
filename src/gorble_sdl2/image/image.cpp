// gorble_sdl2.image: image files in and out.  load is the one way image
// files enter the system (through SDL2_image's loaders); save writes PNG,
// JPEG and BMP files chosen by the name's extension.
//
// Module names (error, bytes_, unicode_, filesystem_encode, os) are looked
// up in the module's namespace at each use, as the module's code would.
#include "capi/capi.h"
#include "src/gorble_sdl2/binding.h"
#include "src/gorble_sdl2/image/image_budget.h"
#include "src/gorble_sdl2/image/image_guards.h"
#include "src/gorble_sdl2/image/image_size.h"
#include "src/gorble_sdl2/image/image_streams.h"
#include "src/gorble_sdl2/rwobject.h"
#include "src/gorble_sdl2/surface.h"
#include "src/gorble_sdl2/image/image_writers.h"

#include <SDL_image.h>

#include <cstring>
#include <optional>
#include <string>

namespace gorble_sdl2 {
namespace {

using capi::owned;

// Module state, made once at import.
capi::module_handle this_module;
PyTypeObject* surface_type;
SurfaceVtable* surface_vtable;
to_rwops_function* to_rwops;

[[noreturn]] void raise_error(const char* message = nullptr) { raise_binding_error(this_module, message); }

bool is_instance_of(PyObject* o, const char* type_name) {
    return gorble_sdl2::is_instance_of(this_module, o, type_name);
}
bool equals(PyObject* a, const char* text) { return equals_text(a, text); }

// os.path.splitext(name)[index]
owned splitext(PyObject* name, int index) {
    owned os = this_module.global("os");
    owned path = capi::getattr(os.get(), "path");
    owned parts = capi::call_method(path.get(), "splitext", name);
    return capi::item(parts.get(), index);
}

// ------------------------------------------------------------ init, quit

owned init(PyObject*) {
    if (IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP) == 0) raise_error();
    return capi::none();
}

owned quit(PyObject*) {
    IMG_Quit();
    return capi::none();
}

owned get_extended(PyObject*) { return capi::py_bool(true); }

// ------------------------------------------------------------ loading

// The type SDL2_image's typed loader takes for a name hint: the upper-cased
// extension, or the whole hint when it has none.
owned process_namehint(PyObject* hint_arg) {
    owned hint = owned::borrow(hint_arg);
    if (!is_instance_of(hint.get(), "bytes_")) {
        owned encode = capi::getattr(hint.get(), "encode");
        hint = capi::call(encode.get(), capi::py_str("ascii").get(), capi::py_str("replace").get());
    }
    if (!capi::truth(hint.get())) return capi::py_str("");
    owned extension = splitext(hint.get(), 1);
    if (!capi::truth(extension.get())) extension = hint;
    owned initial = capi::item(extension.get(), 0);
    if (equals(initial.get(), ".")) extension = capi::check(PySequence_GetSlice(extension.get(), 1, PY_SSIZE_T_MAX));
    return capi::call_method(extension.get(), "upper");
}

// An alpha mask, a pixel type with its low bit set (1- and 8-bit indexed,
// 3-byte and 16-bit formats), or a palette with a translucent entry.
bool has_alpha(const SDL_PixelFormat* format) {
    if (format->Amask) return true;
    if ((format->format >> 24) & 1) return true;
    if (const SDL_Palette* palette = format->palette)
        for (int i = 0; i < palette->ncolors; i++)
            if (palette->colors[i].a != 255) return true;
    return false;
}

[[noreturn]] void raise_too_much_memory(std::int64_t bytes, std::int64_t bound) {
    char text[160];
    SDL_snprintf(text, sizeof text, "Image data of %lld bytes is past the largest loaded (%lld bytes).",
                 static_cast<long long>(bytes), static_cast<long long>(bound));
    raise_error(text);
}

[[noreturn]] void raise_too_large(std::int64_t width, std::int64_t height) {
    char text[160];
    SDL_snprintf(text, sizeof text, "Image size %lldx%lld is past the largest loaded (%lld a side, %lld pixels).",
                 static_cast<long long>(width), static_cast<long long>(height),
                 static_cast<long long>(kLargestImageSide), static_cast<long long>(kLargestImagePixels));
    raise_error(text);
}

// The reader the image library picks for the file, by its own tests in
// its own order (TGA, which has no signature, only by name), or null.
const char* library_reader(SDL_RWops* rw, const char* name) {
    if (name && SDL_strcasecmp(name, "TGA") == 0) return "TGA";
    static constexpr struct {
        const char* name;
        int(SDLCALL* test)(SDL_RWops*);
    } readers[] = {
        {"AVIF", IMG_isAVIF}, {"CUR", IMG_isCUR},   {"ICO", IMG_isICO}, {"BMP", IMG_isBMP}, {"GIF", IMG_isGIF},
        {"JPG", IMG_isJPG},   {"JXL", IMG_isJXL},   {"LBM", IMG_isLBM}, {"PCX", IMG_isPCX}, {"PNG", IMG_isPNG},
        {"PNM", IMG_isPNM},   {"SVG", IMG_isSVG},   {"TIF", IMG_isTIF}, {"XCF", IMG_isXCF}, {"XPM", IMG_isXPM},
        {"XV", IMG_isXV},     {"WEBP", IMG_isWEBP}, {"QOI", IMG_isQOI},
    };
    for (const auto& reader : readers)
        if (reader.test(rw)) return reader.name;
    return nullptr;
}

// The readers that use their allocations unchecked, whose whole state is
// what they allocate through SDL: where the budget would refuse one a
// block, it is abandoned instead.
bool is_abandonable(const char* reader) {
    return reader &&
        (std::strcmp(reader, "SVG") == 0 || std::strcmp(reader, "XCF") == 0 || std::strcmp(reader, "XPM") == 0);
}

// The XPM reader keeps its line and its error in the library's globals:
// one XPM load at a time, process-wide.  The load holds it while its file's
// read() runs script code, which may load an XPM itself, or wait for a
// thread that is about to: a wait that would never end is refused.
capi::thread_lock xpm_reader;

constexpr char kXpmReading[] =
    "an XPM image cannot be loaded while the XPM reader reads a file for a call on this thread";
constexpr char kXpmWaiting[] =
    "an XPM image cannot be loaded while the XPM reader reads a file for a call that waits for this one";

struct decode_call {
    SDL_RWops* rw;
    const char* name;
};

// The image library's decoder for the file.  It leaves the stream open: a
// decoder may be abandoned at any moment, after it would have closed it
// too, and the load closes it once whatever happened.
SDL_Surface* decode(void* context) {
    const auto* call = static_cast<decode_call*>(context);
    return call->name ? IMG_LoadTyped_RW(call->rw, 0, call->name) : IMG_Load_RW(call->rw, 0);
}

// The decoder's work: with the interpreter lock let go, and every block it
// takes through SDL charged to `budget`.  Nothing else a load does is
// charged, so no script code it runs ever is (what the stream's callbacks
// run inside steps outside the charge).
struct decoding {
    explicit decoding(image_budget& budget) : charge(budget) {}
    capi::without_gil unlocked;
    charged_to charge;
};

// The image library's decoders, on a stream bounded in length, with every
// allocation they make through SDL counted against the load's budget.
SDL_Surface* read_image(PyObject* fi, PyObject* hint) {
    image_budget budget;
    SDL_RWops* rw = to_rwops(fi, nullptr);
    if (!rw) capi::fail();
    owned type;
    const char* name = nullptr;
    try {
        if (!equals(hint, "")) type = process_namehint(hint);
        if (type) name = capi::byte_string(type.get()).data();
    } catch (...) {
        SDL_RWclose(rw);
        throw;
    }
    rw = bounded(rw, budget);
    if (!rw) capi::raise(PyExc_MemoryError, "out of memory");
    if (const char* why = refused_content(rw)) {
        SDL_RWclose(rw);
        raise_error(why);
    }
    // A size a header declares is refused early; what no header tells is
    // bounded by the budget as the decoder allocates.
    const declared_size size = read_declared_size(rw, name && SDL_strcasecmp(name, "TGA") == 0);
    if (size.undeclared) {
        SDL_RWclose(rw);
        raise_error("SVG images must declare their size (width and height, or a view box).");
    }
    if (size.refusal) {
        SDL_RWclose(rw);
        raise_error(size.refusal);
    }
    if (size.known && !within_bounds(size)) {
        SDL_RWclose(rw);
        raise_too_large(size.width, size.height);
    }
    // A decoder that uses its allocations unchecked takes what its header
    // tells at once: refused before it starts where that is past the bound.
    if (size.decoder_bytes > kLargestImageBytes) {
        SDL_RWclose(rw);
        raise_too_much_memory(size.decoder_bytes, kLargestImageBytes);
    }
    budget.widen_slack(size.block_slack);
    budget.mend_gradients(size.gradients);
    // What a decoder keeps outside SDL, as its header tells, is taken from
    // the budget first.
    if (!budget.reserve(size.work_bytes)) {
        SDL_RWclose(rw);
        raise_too_much_memory(size.work_bytes, kLargestImageBytes);
    }
    // The image library's PNG reader ignores short reads: past the end of a
    // file it goes on parsing whatever its buffer held before, and a file
    // that names a chunk longer than itself makes it read the same stale
    // chunk for ever.  It gets zeros past the end instead, an invalid chunk.
    // (Other readers check their reads, and some read far more than a file
    // holds: they keep the plain stream.)
    if (IMG_isPNG(rw)) {
        rw = zero_filled(rw);
        if (!rw) capi::raise(PyExc_MemoryError, "out of memory");
    }
    // The vector, XCF and XPM readers use their allocations unchecked:
    // where the budget would refuse one a block, it is abandoned instead.
    // (Only when it is the reader the library picks: no other decoder may
    // be abandoned.)
    const char* reader = library_reader(rw, name);
    const bool abandonable = is_abandonable(reader);
    // Its time is bounded by what the file declares: the picture's pixels
    // (all the bound allows when the header reader could not tell) and its
    // length (the bound's when the stream cannot tell it).
    const std::int64_t length = SDL_RWsize(rw);
    const int seconds = longest_abandonable_work(size.known ? size.width * size.height : kLargestImagePixels,
                                                 length >= 0 ? length : kLargestImageFile);
    // (Clearing the error also gives this thread SDL's error buffer, which
    // outlives the load, before any decoder runs.)
    SDL_ClearError();
    std::optional<capi::thread_hold> one_xpm;
    if (reader && std::strcmp(reader, "XPM") == 0) {
        try {
            one_xpm.emplace(xpm_reader, kXpmReading, kXpmWaiting);
        } catch (...) {
            SDL_RWclose(rw);
            throw;
        }
    }
    SDL_Surface* loaded;
    {
        const decoding work(budget);
        decode_call call{rw, name};
        loaded = abandonable ? run_abandonable(budget, seconds, decode, &call) : decode(&call);
        SDL_RWclose(rw);
    }
    one_xpm.reset();
    if (budget.overran()) {
        char text[120];
        SDL_snprintf(text, sizeof text, "%s image %s is past the longest allowed (%d seconds of processor time).",
                     reader, std::strcmp(reader, "SVG") == 0 ? "drawing" : "decoding", seconds);
        raise_error(text);
    }
    // As a decoder that checks its blocks fails.
    if (budget.starved()) {
        SDL_OutOfMemory();
        raise_error();
    }
    if (budget.exhausted()) {
        SDL_FreeSurface(loaded);
        raise_error(budget.exhaustion());
    }
    if (budget.exceeded()) {
        SDL_FreeSurface(loaded);
        raise_too_much_memory(budget.wanted(), kLargestImageBytes);
    }
    if (!loaded) raise_error(*SDL_GetError() ? nullptr : "The image library could not read the file.");
    if (!within_bounds({true, loaded->w, loaded->h})) {
        const int w = loaded->w, h = loaded->h;
        SDL_FreeSurface(loaded);
        raise_too_large(w, h);
    }
    return loaded;
}

owned load(PyObject*, PyObject* args, PyObject* kwds) {
    auto [fi, namehint] = capi::parse("load", args, kwds, {"fi", "namehint"}, 1);
    owned hint = namehint ? owned::borrow(namehint) : capi::py_str("");
    if (PyString_Check(fi)) {
        owned lower = capi::call_method(fi, "lower");
        if (capi::truth(capi::call_method(lower.get(), "endswith", capi::py_str(".tga").get()).get()))
            hint = capi::py_str("TGA");
    }
    SDL_Surface* loaded = read_image(fi, hint.get());
    owned surface = adopt_surface(surface_type, loaded);
    if (loaded->format->BitsPerPixel == 32) return surface;

    // Without a window there is no format to convert to.
    owned error = this_module.global("error");
    owned converted = capi::or_null_on(error.get(), [&] {
        return capi::call_method(surface.get(), has_alpha(loaded->format) ? "convert_alpha" : "convert");
    });
    return converted ? converted : surface;
}

// ------------------------------------------------------------ saving

// The writers convert the caller's surface under the blit hold, since other
// threads may be blitting it, and write the rows out without it.
constexpr image_writers::conversion held_copies{&writer_converted, &writer_released};

owned save(PyObject*, PyObject* args, PyObject* kwds) {
    auto [surface, filename_arg, compression_arg] =
        capi::parse("save", args, kwds, {"surface", "filename", "compression"}, 2);
    capi::check_argument_type(surface, "surface", surface_type, capi::none_is::refused);
    owned filename = owned::borrow(filename_arg);
    if (is_instance_of(filename.get(), "unicode_")) {
        owned encode = this_module.global("filesystem_encode");
        filename = capi::call(encode.get(), filename.get());
    }
    owned extension = capi::call_method(splitext(filename.get(), 1).get(), "upper");
    const char* name = capi::file_name(filename.get(), filename_arg);
    const int compression = compression_arg ? capi::to_int<int>(compression_arg) : -1;

    // Pinned: the pixels are written out with the interpreter lock released.
    const surface_pin pin = pinned_surface(surface, "surface", surface_type);
    // The SDL surface is read again after the last call that can run script
    // code (the comparisons, opening the file), which could give the Surface
    // other pixels.
    int result;
    if (equals(extension.get(), ".PNG")) {
        SDL_Surface* s = filled_surface(surface, "surface");
        capi::without_gil unlocked;
        result = image_writers::Gorble_SDL2_SavePNG(name, s, compression, held_copies);
    } else if (equals(extension.get(), ".BMP")) {
        owned mode = capi::py_str("wb");
        to_rwops_args optional{1, mode.get()};
        SDL_RWops* rw = to_rwops(filename.get(), &optional);
        if (!rw) capi::fail();
        SDL_Surface* s = reinterpret_cast<Surface*>(surface.get())->sdl_surface;
        if (!s) {
            SDL_RWclose(rw);
            refuse_empty_surface("surface");
        }
        // SDL's writer converts inside and reads the surface's blit set-up:
        // it is handed a copy made under the hold, and writes (through a
        // stream that may be a file object's write) with the hold let go.
        SDL_Surface* copy;
        {
            const unlocked_blit unlocked;
            copy = exact_copy(s);
        }
        if (!copy) {
            const std::string text = SDL_GetError();
            SDL_RWclose(rw);
            raise_error(text.c_str());
        }
        {
            capi::without_gil unlocked;
            result = SDL_SaveBMP_RW(copy, rw, 1);
        }
        free_under_blit_hold(copy);
    } else if (equals(extension.get(), ".JPG") || equals(extension.get(), ".JPEG")) {
        SDL_Surface* s = filled_surface(surface, "surface");
        capi::without_gil unlocked;
        result = image_writers::Gorble_SDL2_SaveJPEG(s, name, compression, held_copies);
    } else {
        owned shown = capi::str(extension.get());
        capi::raise_format(PyExc_ValueError, "Unsupported format: %s", PyString_AS_STRING(shown.get()));
    }
    if (result != 0) raise_error();
    return capi::none();
}

// ------------------------------------------------------------ module

PyMethodDef module_methods[] = {
    capi::method<&init>("init"), capi::method<&quit>("quit"), capi::method<&get_extended>("get_extended"),
    capi::method<&load>("load"), capi::method<&save>("save"), capi::end_of_methods,
};

void init_body(PyObject* module) {
    this_module.bind(module);
    capi::import_type<Surface>("gorble_sdl2.surface", "Surface", surface_type, surface_vtable);
    capi::import_function(published::to_rwops, to_rwops);
    capi::add(module, "error", capi::import_from(capi::import_module("gorble_sdl2.error").get(), "error"));
    owned compat = capi::import_module("gorble_sdl2.compat");
    for (const char* name : {"bytes_", "unicode_", "filesystem_encode"})
        capi::add(module, name, capi::import_from(compat.get(), name));
    capi::add(module, "os", capi::import_relative(module, "os"));
    capi::add(module, "gorble_sdl2", capi::import_relative(module, "gorble_sdl2"));
    install_image_budget();
    init(module);
}

}  // namespace
}  // namespace gorble_sdl2

PyMODINIT_FUNC initimage() {
    capi::init_module("gorble_sdl2.image", gorble_sdl2::module_methods, gorble_sdl2::init_body);
}
