# Libraries of the system, and the embedded interpreter.

find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET
  sdl2 SDL2_image SDL2_ttf SDL2_gfx)
pkg_check_modules(MEDIA REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
# One group per layer that uses it, so that a layer sees only its own.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
pkg_check_modules(PNG_JPEG REQUIRED IMPORTED_TARGET libpng libjpeg)
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET libwebp zlib)
pkg_check_modules(GLES REQUIRED IMPORTED_TARGET glesv2 egl)
# Portable SIMD with run-time dispatch, for the pixel loops.
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)

# Everything, for the executables' link.
add_library(deps_all INTERFACE)
target_link_libraries(deps_all INTERFACE
  PkgConfig::SDL2 PkgConfig::MEDIA PkgConfig::FREETYPE PkgConfig::FRIBIDI PkgConfig::PNG_JPEG
  PkgConfig::CODECS PkgConfig::GLES PkgConfig::HWY bz2)
add_library(deps::all ALIAS deps_all)

# --- Python 2.7, unpacked from Debian 11's packages by tools/setup.sh (for
# the arm64 build, by tools/sysroot-arm64.sh; its toolchain file says where).
# Debian's multiarch folders are named for the target, which CMake knows
# from the compiler (or the toolchain file).
set(PY27_ROOT ${CMAKE_SOURCE_DIR}/third_party/py27 CACHE PATH "The unpacked Python 2.7 for the target")
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "The compiler names no multiarch folder (CMAKE_LIBRARY_ARCHITECTURE)")
endif()
set(PY27_ARCHIVE ${PY27_ROOT}/usr/lib/python2.7/config-${CMAKE_LIBRARY_ARCHITECTURE}/libpython2.7.a)
if(NOT EXISTS ${PY27_ARCHIVE})
  message(FATAL_ERROR "Python 2.7 is not unpacked: run tools/setup.sh (or make setup)")
endif()

add_library(py27_headers INTERFACE)
target_include_directories(py27_headers SYSTEM INTERFACE
  ${PY27_ROOT}/usr/include/python2.7 ${PY27_ROOT}/usr/include)
add_library(py27::headers ALIAS py27_headers)

# The executable supplies the module hook itself, so the interpreter's
# dynload_shlib.o is left out; every other object goes in whole so that the
# standard library's shared modules find the full interpreter API.
set(PY27_CORE ${CMAKE_BINARY_DIR}/libpython2.7-core.a)
add_custom_command(
  OUTPUT ${PY27_CORE}
  COMMAND ${CMAKE_COMMAND} -E copy ${PY27_ARCHIVE} ${PY27_CORE}.tmp
  COMMAND ${CMAKE_AR} d ${PY27_CORE}.tmp dynload_shlib.o
  COMMAND ${CMAKE_COMMAND} -E rename ${PY27_CORE}.tmp ${PY27_CORE}
  DEPENDS ${PY27_ARCHIVE}
  COMMENT "Preparing the interpreter archive")
add_custom_target(py27_core DEPENDS ${PY27_CORE})

add_library(py27_embed INTERFACE)
add_dependencies(py27_embed py27_core)
target_link_libraries(py27_embed INTERFACE
  py27::headers
  -Wl,--whole-archive ${PY27_CORE} -Wl,--no-whole-archive
  -Wl,--export-dynamic
  # An old-style DT_RPATH: it also reaches the libraries that dlopened
  # standard modules need (libffi, libssl), which DT_RUNPATH would not.
  -Wl,--disable-new-dtags
  -Wl,-rpath,${PY27_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
  z expat pthread dl util m)
add_library(py27::embed ALIAS py27_embed)
