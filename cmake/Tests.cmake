# Every suite is one CTest entry so that they run in parallel.

# Python suites run inside the test executable, through the bundle's
# run-python.
file(GLOB PYTHON_SUITES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/python/test_*.py)
foreach(suite ${PYTHON_SUITES})
  get_filename_component(name ${suite} NAME_WE)
  add_test(NAME py.${name} COMMAND ${BUNDLE_DIR}/run-python ${suite})
  set_tests_properties(py.${name} PROPERTIES TIMEOUT 300)
endforeach()

# A cross build runs its programs under the emulator (QEMU_CPU picks the
# CPU): run-python and the launcher's tests start the executables through
# TAVIK_EMULATOR, and the emulated GL driver keeps its shader cache here
# rather than in the user's home.  Emulated, a suite runs some ten times
# slower (the GL driver compiles its shaders under the emulator too): its
# time limit, only there to end a hang, grows to match.
set(CPP_TEST_PROPERTIES "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(shader_cache MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa-shader-cache)
  set(CPP_TEST_PROPERTIES PROPERTIES ENVIRONMENT ${shader_cache})
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  set(PY_ENVIRONMENT ${shader_cache} "TAVIK_EMULATOR=${emulator}")
  foreach(suite ${PYTHON_SUITES})
    get_filename_component(name ${suite} NAME_WE)
    set_tests_properties(py.${name} PROPERTIES ENVIRONMENT "${PY_ENVIRONMENT}" TIMEOUT 3000)
  endforeach()
endif()

# The idiom check's own rules, each tried on code it must refuse and code
# it must let through; then the tree itself, which must hold no finding.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME tools.check_idioms COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_idioms.py --self-test)
  add_test(NAME tools.check_idioms.tree COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_idioms.py)
  # The link's check of the module list: a planted row with no init function
  # is named with its line.
  add_test(NAME tools.check_inits COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check_inits.py
           --self-test --list ${MODULE_LIST} --nm ${CMAKE_NM} --objects ${CMAKE_BINARY_DIR}/module_objects/tavik-test.txt)
endif()

# C++ cores, with GoogleTest; an embedded interpreter where a test needs one.
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB CPP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/*_test.cpp)
# A file there that no target takes would be a suite that never runs: only
# *_test.cpp (here), *_test.mm (cmake/ObjC.cmake) and the headers they share.
file(GLOB CPP_TEST_FOLDER CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/*)
foreach(file ${CPP_TEST_FOLDER})
  if(NOT file MATCHES "_test\\.(cpp|mm)$" AND NOT file MATCHES "\\.h$")
    message(FATAL_ERROR "${file}: no target takes this file; a C++ suite is named <name>_test.cpp")
  endif()
endforeach()
add_executable(cpp_tests ${CPP_TESTS})
target_link_libraries(cpp_tests PRIVATE GTest::gtest_main white_box test_support)
target_compile_definitions(cpp_tests PRIVATE TAVIK_BUNDLE_DIR="${BUNDLE_DIR}")
# The interpreter archive refers to the module hook; the test executable's
# modules and table serve the tests too.
link_native_modules(cpp_tests TEST)
# Listing the tests starts the sanitizer runtime, which takes far longer
# than the default 5 s on a busy machine.
gtest_discover_tests(cpp_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${CPP_TEST_PROPERTIES})

# Benchmarks are built here and run by hand (make bench).
find_package(benchmark REQUIRED)
file(GLOB BENCHMARKS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
foreach(source ${BENCHMARKS})
  get_filename_component(name ${source} NAME_WE)
  # Benchmarks measure what ships: the shipped set of modules.
  add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/bench/main.cpp)
  link_native_modules(${name})
  target_link_libraries(${name} PRIVATE white_box test_support benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE TAVIK_BUNDLE_DIR="${BUNDLE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # Only the release build's are run: the sanitizer and arm64 builds make
  # them when asked by name, and spare CI their links.
  if(TAVIK_SANITIZE OR CMAKE_CROSSCOMPILING)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endforeach()
# The pixel operations run beside their peers in two tuned C libraries;
# nothing else links these.
find_library(LIBYUV yuv REQUIRED)
find_path(LIBYUV_INCLUDE libyuv.h REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_include_directories(bench_pixels SYSTEM PRIVATE ${LIBYUV_INCLUDE})
target_link_libraries(bench_pixels PRIVATE ${LIBYUV} PkgConfig::PIXMAN)

# The layers hold: a header above a layer, or inside the binding past its
# published interface, is no file to that layer's sources.  Each case
# compiles one include with exactly the include path of the layer's own
# sources; an allowed include beside it shows the probe itself builds.
include(cmake/LayerProbes.cmake)

# capi's headers compile in any order: each one first, before all the
# others, so that every pair meets in both orders and no two headers give one
# name two meanings (each header compiles on its own too).
file(GLOB CAPI_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/capi/*.h)
list(SORT CAPI_HEADERS)
set(header_order_sources "")
foreach(first ${CAPI_HEADERS})
  get_filename_component(stem ${first} NAME_WE)
  set(text "#include \"${first}\"\n")
  foreach(header ${CAPI_HEADERS})
    if(NOT header STREQUAL first)
      string(APPEND text "#include \"${header}\"\n")
    endif()
  endforeach()
  set(unit ${CMAKE_BINARY_DIR}/capi_header_order/${stem}_first.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "${text}")
  list(APPEND header_order_sources ${unit})
endforeach()
add_library(capi_header_order OBJECT ${header_order_sources})
target_link_libraries(capi_header_order PRIVATE capi)
