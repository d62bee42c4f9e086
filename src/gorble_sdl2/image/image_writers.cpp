// The PNG and JPEG writers.  Both libraries report errors by longjmp, so the
// code between each recovery point and the end of the write lives in a
// frame of its own that holds no C++ object with a destructor, and whatever
// must be released afterwards is kept outside that frame.
#include "src/gorble_sdl2/image/image_writers.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace image_writers {

namespace {

// ------------------------------------------------------------ PNG

constexpr char png_version[] = "1.6.18";

struct png_output {
    SDL_RWops* stream;
    bool short_write;
    char error[256];  // the stream's text when it fell short
};

void write_data(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<png_output*>(png_get_io_ptr(png));
    if (SDL_RWwrite(out->stream, data, 1, length) != length) {
        out->short_write = true;
        SDL_strlcpy(out->error, SDL_GetError(), sizeof out->error);
        png_error(png, "short write");
    }
}

// What the writing frame leaves for its caller to release.
struct png_leftovers {
    SDL_Surface* volatile converted;
};

int write_png(png_structp png, png_infop info, SDL_Surface* surface, int compression, png_bytep* rows, png_output* out,
              const conversion* copies, png_leftovers* left) {
    if (setjmp(png_jmpbuf(png))) {
        if (out->short_write) SDL_SetError("Couldn't write PNG: %s", out->error);
        else SDL_SetError("Unknown error writing PNG");
        return -1;
    }
    const int level = compression > 9 ? 9 : compression;
    if (level == 0) {
        png_set_filter(png, 0, PNG_FILTER_NONE);
        png_set_compression_level(png, 0);
    } else {
        png_set_compression_level(png, level < 0 ? -1 : level);
    }

    const bool alpha = surface->format->Amask != 0;
    png_set_IHDR(png, info, surface->w, surface->h, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);

    // R, G, B(, A) bytes in memory; a run-length encoded surface has no
    // plain pixels to point at and goes through a copy too.
    const Uint32 wanted = alpha ? SDL_PIXELFORMAT_ABGR8888 : SDL_PIXELFORMAT_RGB24;
    SDL_Surface* source = surface;
    if (surface->format->format != wanted || (surface->flags & SDL_RLEACCEL)) {
        left->converted = copies->convert(surface, wanted);
        if (!left->converted) {
            SDL_SetError("Couldn't allocate temp surface");
            return -1;
        }
        source = left->converted;
    }
    for (int i = 0; i < surface->h; i++)
        rows[i] = static_cast<png_bytep>(source->pixels) + std::ptrdiff_t(i) * source->pitch;
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return 0;
}

// ------------------------------------------------------------ JPEG

// libjpeg's standard manager, except that a fatal error returns to the
// writer instead of ending the process.
struct jpeg_failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leave_jpeg(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<jpeg_failure*>(cinfo->err)->jump, 1); }

int write_jpeg(SDL_Surface* copy, JSAMPARRAY rows, const char* file, int quality) {
    jpeg_compress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    jpeg_failure failure;
    std::FILE* volatile out = nullptr;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = leave_jpeg;
    if (setjmp(failure.jump)) {
        char message[JMSG_LENGTH_MAX];
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
        jpeg_destroy_compress(&cinfo);
        if (out) std::fclose(out);
        SDL_SetError("SaveJPEG: %s", message);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    out = std::fopen(file, "wb");
    if (!out) {
        jpeg_destroy_compress(&cinfo);
        SDL_SetError("SaveJPEG: could not open %s", file);
        return -1;
    }
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(copy->w);
    cinfo.image_height = JDIMENSION(copy->h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality < 0 ? 90 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_scanlines(&cinfo, rows, JDIMENSION(copy->h));
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The last buffered bytes reach the file only here.
    std::FILE* file_handle = out;
    out = nullptr;
    if (std::fclose(file_handle) != 0) {
        SDL_SetError("SaveJPEG: could not write %s", file);
        return -1;
    }
    return 0;
}

}  // namespace

int Gorble_SDL2_SavePNG_RW(SDL_RWops* dst, SDL_Surface* surface, int compression, const conversion& copies) {
    if (!dst || !surface) return -1;
    auto* rows = static_cast<png_bytep*>(SDL_malloc(sizeof(png_bytep) * (surface->h > 0 ? surface->h : 1)));
    if (!rows) {
        SDL_SetError("Couldn't allocate memory for rowpointers");
        return -1;
    }
    png_structp png = png_create_write_struct(png_version, nullptr, nullptr, nullptr);
    if (!png) {
        SDL_free(rows);
        SDL_SetError("Couldn't allocate memory for PNG file version: %s", png_version);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        SDL_free(rows);
        SDL_SetError("Couldn't allocate image information for PNG file");
        return -1;
    }
    png_output out{dst, false, {}};
    png_set_write_fn(png, &out, write_data, nullptr);
    png_leftovers left{nullptr};
    const int result = write_png(png, info, surface, compression, rows, &out, &copies, &left);
    png_destroy_write_struct(&png, &info);
    if (left.converted) copies.release(left.converted);
    SDL_free(rows);
    return result;
}

int Gorble_SDL2_SavePNG(const char* file, SDL_Surface* surface, int compression, const conversion& copies) {
    SDL_RWops* stream = SDL_RWFromFile(file, "wb");
    if (!stream) return -1;
    int result = Gorble_SDL2_SavePNG_RW(stream, surface, compression, copies);
    // Closing flushes the last bytes: a file that can't take them is a
    // failed write too.
    if (SDL_RWclose(stream) != 0 && result == 0) result = -1;
    return result;
}

int Gorble_SDL2_SaveJPEG(SDL_Surface* surface, const char* file, int quality, const conversion& copies) {
    SDL_Surface* copy = copies.convert(surface, SDL_PIXELFORMAT_RGB24);
    if (!copy) return -1;
    auto* rows = static_cast<JSAMPROW*>(SDL_malloc(sizeof(JSAMPROW) * (copy->h > 0 ? copy->h : 1)));
    if (!rows) {
        copies.release(copy);
        return -1;
    }
    for (int i = 0; i < copy->h; i++) rows[i] = static_cast<JSAMPLE*>(copy->pixels) + std::ptrdiff_t(i) * copy->pitch;
    const int result = write_jpeg(copy, rows, file, quality);
    SDL_free(rows);
    copies.release(copy);
    return result;
}

}  // namespace image_writers
