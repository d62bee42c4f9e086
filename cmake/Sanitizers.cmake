# The sanitizer build (make test-asan, make fuzz): everything of ours built
# with AddressSanitizer and UndefinedBehaviorSanitizer, in its own build
# folder.  Included before any target is defined, so that every object and
# every executable gets the flags.
#
# With clang the same build also carries libFuzzer's coverage
# instrumentation, so that the fuzz targets (cmake/Fuzz.cmake) link the very
# objects the test suites ran: one sanitizer build serves both.

option(TAVIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(TAVIK_FUZZ OFF)

if(TAVIK_SANITIZE)
  set(sanitizers address,undefined)
  add_compile_options(
    -O1 -gline-tables-only -fno-omit-frame-pointer
    -fsanitize=${sanitizers} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${sanitizers})
  # An Objective-C method is called through the runtime's untyped method
  # pointer by design; the function-type check would flag every such call.
  add_compile_options($<$<COMPILE_LANGUAGE:OBJCXX>:-fno-sanitize=function>)
  # The interpreter's arenas, made visible to the leak checker
  # (tools/sanitizer_defaults.cpp).
  add_link_options(-Wl,--wrap=mmap64 -Wl,--wrap=munmap)

  # The vector pixel kernels walk rows that may start at any byte as 32-bit
  # words, and copy a row's remainder with memcpy through those word
  # pointers.  The copy itself is byte-wise, but clang takes memcpy as a
  # builtin and, from release 16 on, checks its arguments against their
  # pointee's alignment.  Calling the library's memcpy there leaves every
  # other alignment check in these files as clang 14 made them; the kernels
  # can drop this once their copies go through byte pointers.  Set once the
  # whole tree is read, after the kernels' own options.
  function(tavik_library_memcpy_in_vector_kernels)
    file(GLOB_RECURSE kernels CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/native/*_vector.cpp
      ${CMAKE_SOURCE_DIR}/src/*_vector.cpp ${CMAKE_SOURCE_DIR}/tavik/*_vector.cpp)
    set_property(SOURCE ${kernels} DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
      COMPILE_OPTIONS -fno-builtin-memcpy)
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavik_library_memcpy_in_vector_kernels)

  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Earlier runtimes' leak checker can crash at exit while it stops the
    # threads of a process whose threads use dynamic thread-local storage,
    # as the GL driver's do, and so fail a run that leaked nothing.  A
    # folder configured with an older clang keeps it: start it afresh.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
      message(FATAL_ERROR "The sanitizer build needs clang 17 or later; ${CMAKE_BINARY_DIR} "
        "was configured with clang ${CMAKE_CXX_COMPILER_VERSION}: remove it and run make build-asan")
    endif()
    set(TAVIK_FUZZ ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()

  # Reports name files and lines through the symbolizer of the compiler's
  # own release.
  string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
  find_program(LLVM_SYMBOLIZER NAMES llvm-symbolizer-${compiler_major} llvm-symbolizer)
  if(LLVM_SYMBOLIZER)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/tools/sanitizer_defaults.cpp APPEND PROPERTY
      COMPILE_DEFINITIONS TAVIK_SYMBOLIZER="${LLVM_SYMBOLIZER}")
  endif()

  # The runtime options and the leak suppressions are compiled into every
  # executable, so that a test, a process a test starts and a run by hand all
  # behave alike.  Executables are known only once the whole tree is read.
  function(tavik_add_sanitizer_defaults)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(kind ${target} TYPE)
      if(kind STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/sanitizer_defaults.cpp)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavik_add_sanitizer_defaults)
endif()
