# Include probes of the layers (cmake/Layers.cmake): each row compiles one
# include as a source of the named layer would, with that layer's include
# directories and links.  A "no" row passes only when the compiler finds no
# such header; a "yes" row, which must simply build, shows that a "no" fails
# for the reason it claims.  The probes build inside the build folder, one
# at a time.
set(LAYER_PROBES
  # layer       header                              found
  "capi         capi/capi.h                         yes"
  "capi         src/gorble_sdl2/surface.h           no"
  "binding      src/gorble_sdl2/binding.h           yes"
  "binding      tavik/display/render.h              no"
  "binding      native/pixels/pixels.h              no"
  "engine_core  src/gorble_sdl2/interface.h         yes"
  "engine_core  tavik/gl/gl.h                       no"
  "engine_core  src/gorble_sdl2/binding.h           no"
  "gles_state   tavik/gles/pixel_store.h            yes"
  "gles_state   tavik/gl/gl.h                       no"
  "gles_state   tavik/gl2/gl.h                      no"
  "gl           tavik/gles/texture_limits.h         yes"
  "gl           tavik/display/render.h              yes"
  "gl           tavik/gl2/gl2draw.h                 no"
  "gl2          tavik/gles/pixel_store.h            yes"
  "gl2          tavik/display/matrix.h              yes"
  "gl2          tavik/display/render_module.h       no"
  "text         src/gorble_sdl2/surface.h           yes"
  "text         tavik/audio/sound_core.h            no"
  "audio        src/gorble_sdl2/rwobject.h          yes"
  "audio        tests/media_maker.h                 no"
  "native       src/gorble_sdl2/image_writers.h   yes"
  "native       src/gorble_sdl2/binding.h           no"
  "native       src/gorble_sdl2/blit.h              no")

foreach(row ${LAYER_PROBES})
  string(REGEX REPLACE " +" ";" fields "${row}")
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
