# Fuzz targets (make fuzz), built in the sanitizer build with clang's
# libFuzzer.  A target is one file in fuzz/targets/ with a seed corpus in
# fuzz/corpus/<name>/ (and optionally a dictionary fuzz/targets/<name>.dict):
#   <name>.py   a Python file with fuzz_one(data), run in the embedded
#               interpreter by fuzz/harness.cpp, with every native module
#               importable;
#   <name>.cpp  a native target defining LLVMFuzzerTestOneInput itself
#               (tests/embedded.h starts the interpreter where it needs one).
# Each target also runs once over its seed corpus as a test, so that every
# input that ever found a fault stays a regression test.

if(NOT TAVIK_FUZZ)
  return()
endif()

set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS ${FUZZ_DIR}/targets/*.py ${FUZZ_DIR}/targets/*.cpp)
set(fuzz_list "")
foreach(source ${FUZZ_TARGETS})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(kind ${source} LAST_EXT)
  set(target fuzz_${name})
  if(kind STREQUAL ".py")
    add_executable(${target} ${FUZZ_DIR}/harness.cpp)
    target_compile_definitions(${target} PRIVATE TAVIK_FUZZ_TARGET="${name}")
  else()
    add_executable(${target} ${source})
  endif()
  # Targets import every native module, the test-only ones included.
  link_native_modules(${target} TEST)
  target_compile_definitions(${target} PRIVATE
    TAVIK_BUNDLE_DIR="${BUNDLE_DIR}" TAVIK_FUZZ_DIR="${FUZZ_DIR}")
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE white_box test_support)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(${target} bundle)

  set(corpus ${FUZZ_DIR}/corpus/${name})
  add_test(NAME fuzz.${name} COMMAND ${target} -runs=0 ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  string(APPEND fuzz_list "${name}\n")
endforeach()
# The runner (tools/fuzz.sh) reads which targets this build has.
file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${fuzz_list}")
