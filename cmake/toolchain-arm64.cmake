# Cross build for 64-bit ARM (make test-arm64): Debian's aarch64-linux-gnu
# compilers against the sysroot that tools/sysroot-arm64.sh lays out in
# TAVIK_ARM64_ROOT (sysroot/ and py27/), programs run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT TAVIK_ARM64_ROOT)
  message(FATAL_ERROR "Set TAVIK_ARM64_ROOT to the folder tools/sysroot-arm64.sh filled")
endif()
# try_compile projects read this file again: hand them the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVIK_ARM64_ROOT)

set(CMAKE_SYSROOT ${TAVIK_ARM64_ROOT}/sysroot)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Full paths: CMake finds no Objective-C++ compiler from a bare name.
set(CMAKE_C_COMPILER /usr/bin/aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/aarch64-linux-gnu-g++)
set(CMAKE_OBJCXX_COMPILER /usr/bin/aarch64-linux-gnu-g++)

# Libraries, headers and packages from the sysroot only; programs (Python
# 3, gnustep-config, ccache) from the host.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CMAKE_SYSROOT})

# The CPU is chosen per run through QEMU_CPU.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64;-L;${CMAKE_SYSROOT})

set(PY27_ROOT ${TAVIK_ARM64_ROOT}/py27 CACHE PATH "The unpacked Python 2.7 for the target")
