# The classes script code reaches through the Objective-C bridge, and the
# small stand-ins for the platform frameworks they use: Objective-C++ built
# by g++ against GCC's Objective-C runtime (libobjc), with GNUstep Base as
# Foundation (it is built for that same runtime).
if(NOT CMAKE_OBJCXX_COMPILER)
  set(CMAKE_OBJCXX_COMPILER ${CMAKE_CXX_COMPILER})
endif()
enable_language(OBJCXX)
set(CMAKE_OBJCXX_FLAGS_RELEASE "-O2")
if(CCACHE)
  set(CMAKE_OBJCXX_COMPILER_LAUNCHER ${CCACHE})
endif()

find_program(GNUSTEP_CONFIG gnustep-config REQUIRED)
execute_process(
  COMMAND ${GNUSTEP_CONFIG} --variable=GNUSTEP_SYSTEM_HEADERS
  OUTPUT_VARIABLE GNUSTEP_HEADERS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
# The host's gnustep-config answers for a cross build too: its headers lie
# at the same place within the sysroot.
if(CMAKE_SYSROOT)
  set(GNUSTEP_HEADERS ${CMAKE_SYSROOT}${GNUSTEP_HEADERS})
endif()

# Only the Objective-C++ sources of a target that links this see Foundation.
set(objcxx $<COMPILE_LANGUAGE:OBJCXX>)
add_library(objc_foundation INTERFACE)
target_include_directories(objc_foundation SYSTEM INTERFACE $<${objcxx}:${GNUSTEP_HEADERS}>)
target_compile_definitions(objc_foundation INTERFACE
  $<${objcxx}:GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1 _NATIVE_OBJC_EXCEPTIONS>)
# CMake knows no language-standard flags for g++'s Objective-C++: the one
# the C++ sources use is given here.
target_compile_options(objc_foundation INTERFACE
  $<${objcxx}:-std=c++20 -fconstant-string-class=NSConstantString -fobjc-exceptions>)
# The sanitizer build compiles with clang, which speaks GCC's runtime ABI
# when told so; the runtime's headers come with GCC and are searched after
# clang's own.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  find_program(GCC_DRIVER gcc REQUIRED)
  execute_process(COMMAND ${GCC_DRIVER} -print-file-name=include
    OUTPUT_VARIABLE GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  target_compile_options(objc_foundation INTERFACE
    $<${objcxx}:-fobjc-runtime=gcc -idirafter ${GCC_INCLUDE}>)
endif()
target_link_libraries(objc_foundation INTERFACE gnustep-base objc)

file(GLOB PLATFORM_CLASS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ios/*.mm ${CMAKE_SOURCE_DIR}/ios/platform/*.mm)
add_library(platform_classes OBJECT ${PLATFORM_CLASS_SOURCES})
target_link_libraries(platform_classes PUBLIC launcher_headers objc_foundation PkgConfig::MEDIA)

target_link_libraries(tavik PRIVATE platform_classes)
target_link_libraries(tavik-test PRIVATE platform_classes)

file(GLOB OBJC_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cpp/*_test.mm)
target_sources(cpp_tests PRIVATE ${OBJC_TESTS})
target_link_libraries(cpp_tests PRIVATE platform_classes)
