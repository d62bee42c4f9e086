# Every suite is one CTest entry so that they run in parallel.

# Python suites run inside the bundle's executable.
file(GLOB PYTHON_SUITES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/python/test_*.py)
foreach(suite ${PYTHON_SUITES})
  get_filename_component(name ${suite} NAME_WE)
  add_test(NAME py.${name} COMMAND ${BUNDLE_DIR}/run-python ${suite})
  set_tests_properties(py.${name} PROPERTIES TIMEOUT 300)
endforeach()

# C++ cores, with GoogleTest; an embedded interpreter where a test needs one.
find_package(GTest REQUIRED)
include(GoogleTest)
file(GLOB CPP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/*_test.cpp)
add_executable(cpp_tests ${CPP_TESTS})
target_link_libraries(cpp_tests PRIVATE capi GTest::gtest_main py27::embed)
target_compile_definitions(cpp_tests PRIVATE TAVIK_BUNDLE_DIR="${BUNDLE_DIR}")
# The interpreter archive refers to the module hook; the executable's own
# definitions serve the tests too.
target_sources(cpp_tests PRIVATE ${CMAKE_SOURCE_DIR}/ios/dynload.cpp ${GEN_DIR}/native_modules.cpp)
target_link_libraries(cpp_tests PRIVATE modules deps::all)
gtest_discover_tests(cpp_tests DISCOVERY_MODE PRE_TEST)

# Benchmarks are built here and run by hand (make bench).
find_package(benchmark REQUIRED)
file(GLOB BENCHMARKS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
foreach(source ${BENCHMARKS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source} ${CMAKE_SOURCE_DIR}/bench/main.cpp
                 ${CMAKE_SOURCE_DIR}/ios/dynload.cpp ${GEN_DIR}/native_modules.cpp)
  target_link_libraries(${name} PRIVATE modules capi deps::all py27::embed benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE TAVIK_BUNDLE_DIR="${BUNDLE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endforeach()
