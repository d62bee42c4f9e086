# Include probes of the layers, the SEES and CANNOT_SEE words of
# cmake/LayerTable.cmake: each compiles one include as a source of the named
# layer would, with that layer's include directories and links.  A "no" row
# passes only when the compiler finds no such header; a "yes" row, which must
# simply build, shows that a "no" fails for the reason it claims.  The probes
# build inside the build folder, one at a time.
get_property(LAYER_PROBES GLOBAL PROPERTY LAYER_PROBES)
foreach(row ${LAYER_PROBES})
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 layer)
  list(GET fields 1 header)
  list(GET fields 2 found)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(source ${CMAKE_BINARY_DIR}/layer_probes/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  add_library(probe_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  get_target_property(kind ${layer} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    # A header-only layer: its users' view is what it offers.
    target_link_libraries(probe_${name} PRIVATE ${layer})
  else()
    get_target_property(dirs ${layer} INCLUDE_DIRECTORIES)
    get_target_property(links ${layer} LINK_LIBRARIES)
    target_include_directories(probe_${name} PRIVATE ${dirs})
    target_link_libraries(probe_${name} PRIVATE ${links})
  endif()

  if(found STREQUAL "yes")
    set(test layers.${layer}.sees.${header})
  else()
    set(test layers.${layer}.cannot_see.${header})
  endif()
  add_test(NAME ${test} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target probe_${name})
  set_tests_properties(${test} PROPERTIES RESOURCE_LOCK build_folder TIMEOUT 120)
  if(found STREQUAL "no")
    # g++ and clang word a missing header differently.
    set_tests_properties(${test} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory|'${header}' file not found")
  endif()
endforeach()
