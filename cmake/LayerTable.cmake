# The layers of the native code, each said once: what it compiles, which
# headers it offers the layers above (PUBLIC) and keeps to itself (PRIVATE),
# what it links, and the include probes that show where its sight ends
# (cmake/Layers.cmake says what each word does).  A layer links only the
# layers below it that it uses, and of the system's libraries only its own.
# Above the binding only its published interface is visible: the layouts and
# signature texts of what its modules publish, which the engine's modules
# import at run time; likewise above engine_core only the matrix and the
# render tree's layout.  The layers with modules are OBJECT libraries, so
# that every module's init function reaches the executables.

# The helper layer over the interpreter's C API.
layer(capi STATIC
  SOURCES capi/
  PUBLIC capi
  LINKS py27::headers
  SEES capi/capi.h
  CANNOT_SEE src/gorble_sdl2/surface.h)

# The PNG and JPEG writers, which the binding and _tavik share.
layer(image_writers STATIC
  SOURCES src/gorble_sdl2/image/image_writers.cpp
  PUBLIC src/gorble_sdl2/image/image_writers.h
  LINKS PkgConfig::SDL2
  PRIVATE_LINKS PkgConfig::PNG_JPEG)

# The walk of a font's composite glyphs, which both font modules make when
# a font opens.
layer(font_glyphs STATIC
  SOURCES src/gorble_sdl2/font_glyphs.cpp
  PUBLIC src/gorble_sdl2/font_glyphs.h
  LINKS PkgConfig::SDL2 PkgConfig::FREETYPE)

# The SDL2 binding.  Each public header says how other native modules see
# one of its modules.
layer(binding OBJECT MODULES
  SOURCES src/gorble_sdl2/ src/gorble_sdl2/blit/ src/gorble_sdl2/image/ src/gorble_sdl2/primitives/
  PUBLIC src/gorble_sdl2/color.h src/gorble_sdl2/display.h
         src/gorble_sdl2/interface.h src/gorble_sdl2/rect.h
         src/gorble_sdl2/rwobject.h src/gorble_sdl2/surface.h
  PRIVATE src/gorble_sdl2 include
  LINKS capi PkgConfig::SDL2
  PRIVATE_LINKS image_writers font_glyphs PkgConfig::HWY PkgConfig::PNG_JPEG
  SEES src/gorble_sdl2/binding.h
  CANNOT_SEE tavik/display/render.h native/pixels/pixels.h)

# tavik.display, the style system, pydict and parsersupport.
layer(engine_core OBJECT MODULES
  SOURCES tavik/display/ tavik/styledata/
          tavik/style.cpp tavik/style_cache.cpp tavik/style_core.cpp tavik/style_names.cpp
          tavik/style_manager.cpp tavik/style_registry.cpp
          tavik/pydict.cpp tavik/parsersupport.cpp ${STYLE_GENERATED}
  PUBLIC tavik/display/matrix.h tavik/display/render.h
  PRIVATE tavik/display tavik/styledata tavik/style.h tavik/style_module.h
  INCLUDES ${STYLE_GEN_DIR}
  LINKS binding
  SEES src/gorble_sdl2/interface.h
  CANNOT_SEE tavik/gl/gl.h src/gorble_sdl2/binding.h)

# Header-only: what both renderers do alike, written once: what they must
# do to the shared GL ES context before GL reads or writes their memory
# (pixel-store and draw state, texture size limits, the context a name was
# made in), and what both draw objects answer the script layer the same way
# (redraw pacing, the pointer, screenshots).  The renderers are siblings
# that may not see each other's headers, so this sits one floor below both,
# named for the API it serves rather than for either renderer.
layer(gles_state INTERFACE
  INTERFACE tavik/gles
  LINKS capi binding PkgConfig::GLES
  SEES tavik/gles/pixel_store.h src/gorble_sdl2/surface.h
  CANNOT_SEE tavik/gl/gl.h tavik/gl2/gl.h)

# The two renderers.
layer(gl OBJECT MODULES
  SOURCES tavik/gl/
  PUBLIC tavik/gl
  LINKS engine_core gles_state PkgConfig::GLES
  PRIVATE_LINKS PkgConfig::HWY
  SEES tavik/gles/texture_limits.h tavik/display/render.h
  CANNOT_SEE tavik/gl2/gl2draw.h)

layer(gl2 OBJECT MODULES
  SOURCES tavik/gl2/
  PUBLIC tavik/gl2
  LINKS engine_core gles_state PkgConfig::GLES
  SEES tavik/gles/pixel_store.h tavik/display/matrix.h
  CANNOT_SEE tavik/display/render_module.h)

layer(text OBJECT MODULES
  SOURCES tavik/text/
  PUBLIC tavik/text
  LINKS binding font_glyphs PkgConfig::FREETYPE
  SEES src/gorble_sdl2/surface.h src/gorble_sdl2/font_glyphs.h
  CANNOT_SEE tavik/audio/sound_core.h)

layer(audio OBJECT MODULES
  SOURCES tavik/audio/
  PUBLIC tavik/audio
  LINKS binding PkgConfig::MEDIA
  SEES src/gorble_sdl2/rwobject.h
  CANNOT_SEE tests/media_maker.h)

# _tavik, _tavikbidi and the pixel kernels.  Each kernel's inner loops come
# plain and as vectors of the machine's widest instruction set, chosen at
# run time (native/pixels/vector.h); the kernels are built at -O3, whose
# vectoriser the plain forms are written for.
layer(native OBJECT MODULES
  SOURCES native/ native/pixels/
  VECTORISED native/pixels/
  PUBLIC native
  LINKS binding image_writers PkgConfig::FRIBIDI
  PRIVATE_LINKS PkgConfig::HWY
  SEES src/gorble_sdl2/image/image_writers.h
  CANNOT_SEE src/gorble_sdl2/binding.h src/gorble_sdl2/blit/blit.h)

# Modules that exist only for the test suites (rows marked test in
# ios/native_modules.txt): they reach into every layer, as the suites need,
# and only tavik-test and the test programs hold them.
layer(test_modules OBJECT TEST_MODULES
  SOURCES tests/test_modules/
  PRIVATE src/gorble_sdl2/image/image_budget.h src/gorble_sdl2/image/image_size.h
          src/gorble_sdl2/image/image_bounds.h
  LINKS gl gl2 text audio native test_support)

layers_take_sources()
