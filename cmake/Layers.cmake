# The native code is built in layers, one library each, and a layer's
# sources see only the headers of that layer and of the layers it links.
# Includes name a header by its path in the tree ("tavik/gl/gl.h"), so the
# tree itself is never an include directory: each layer has its own include
# roots under build/layers/<layer>/, which mirror (by symbolic links) just
# the paths that layer offers.  A header a layer does not reach is then no
# file at all, and an include the wrong way fails to build.
#
#   layer_headers(<target> PUBLIC|PRIVATE|INTERFACE <path>...)
#
# mirrors each path (a header or a whole folder, relative to the tree) into
# the target's root for that scope and adds the root to its include
# directories: PUBLIC for the headers other layers may include, PRIVATE for
# the ones only the layer's own sources use.  Called once per target and
# scope: each call lays that root anew.
function(layer_headers target scope)
  string(TOLOWER ${scope} kind)
  set(root ${CMAKE_BINARY_DIR}/layers/${target}/${kind})
  # Laid anew at each configure, so that a path dropped from a list is no
  # longer reachable.  Removal does not follow the links.
  file(REMOVE_RECURSE ${root})
  foreach(path ${ARGN})
    get_filename_component(folder ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# ------------------------------------------------------------------ the table
# cmake/LayerTable.cmake declares every layer once, in one call each:
#
#   layer(<name> STATIC|OBJECT|INTERFACE [MODULES|TEST_MODULES]
#         SOURCES <folder>/ | <file>...      what it compiles
#         VECTORISED <folder>/ | <file>...   those of its sources built at -O3
#         PUBLIC|PRIVATE|INTERFACE <path>... headers it offers / keeps
#         INCLUDES <dir>...                  generated include roots of its own
#         LINKS <lib>...  PRIVATE_LINKS <lib>...
#         SEES <header>...  CANNOT_SEE <header>...)
#
# A folder (written with a trailing slash) stands for its own .cpp files, less
# those another row names one by one; every source under the layered folders
# must fall to exactly one layer, so a new file lands where a row says or the
# configure stops.  MODULES marks a layer whose modules ship in `tavik`,
# TEST_MODULES the test-only one.  SEES and CANNOT_SEE are the include probes
# of cmake/LayerProbes.cmake: a header the layer's sources find, and one they
# must not.
set(LAYERED_FOLDERS capi src tavik native tests/test_modules)

function(layer name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "MODULES;TEST_MODULES"
    "" "SOURCES;VECTORISED;PUBLIC;PRIVATE;INTERFACE;INCLUDES;LINKS;PRIVATE_LINKS;SEES;CANNOT_SEE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "layer ${name}: unknown words ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} ${kind})
  set(scope PUBLIC)
  if(kind STREQUAL "INTERFACE")
    set(scope INTERFACE)
  endif()
  foreach(headers PUBLIC PRIVATE INTERFACE)
    if(arg_${headers})
      layer_headers(${name} ${headers} ${arg_${headers}})
    endif()
  endforeach()
  if(arg_INCLUDES)
    target_include_directories(${name} PRIVATE ${arg_INCLUDES})
  endif()
  target_link_libraries(${name} ${scope} ${arg_LINKS})
  if(arg_PRIVATE_LINKS)
    target_link_libraries(${name} PRIVATE ${arg_PRIVATE_LINKS})
  endif()
  set_property(GLOBAL APPEND PROPERTY LAYERS ${name})
  set_property(GLOBAL PROPERTY LAYER_${name}_SOURCES ${arg_SOURCES})
  set_property(GLOBAL PROPERTY LAYER_${name}_VECTORISED ${arg_VECTORISED})
  if(arg_MODULES)
    set_property(GLOBAL APPEND PROPERTY MODULE_LAYERS ${name})
  endif()
  if(arg_TEST_MODULES)
    set_property(GLOBAL APPEND PROPERTY TEST_MODULE_LAYERS ${name})
  endif()
  foreach(header ${arg_SEES})
    set_property(GLOBAL APPEND PROPERTY LAYER_PROBES "${name}|${header}|yes")
  endforeach()
  foreach(header ${arg_CANNOT_SEE})
    set_property(GLOBAL APPEND PROPERTY LAYER_PROBES "${name}|${header}|no")
  endforeach()
endfunction()

# The files a SOURCES or VECTORISED list stands for, relative to the tree.
function(layer_files out named)
  set(files "")
  foreach(entry ${ARGN})
    if(entry MATCHES "/$")
      file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
        ${CMAKE_SOURCE_DIR}/${entry}*.cpp)
      list(REMOVE_ITEM found ${named})
      list(APPEND files ${found})
    elseif(IS_ABSOLUTE ${entry} OR EXISTS ${CMAKE_SOURCE_DIR}/${entry})
      list(APPEND files ${entry})
    else()
      message(FATAL_ERROR "the layer table names ${entry}, which is no file")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Gives each layer its sources once every row is known (a file named by one
# row is taken out of another row's folder), and stops the configure where a
# source under the layered folders falls to no layer or to two.
function(layers_take_sources)
  get_property(layers GLOBAL PROPERTY LAYERS)
  set(named "")
  foreach(name ${layers})
    get_property(entries GLOBAL PROPERTY LAYER_${name}_SOURCES)
    foreach(entry ${entries})
      if(NOT entry MATCHES "/$")
        list(APPEND named ${entry})
      endif()
    endforeach()
  endforeach()
  set(taken "")
  foreach(name ${layers})
    get_property(entries GLOBAL PROPERTY LAYER_${name}_SOURCES)
    layer_files(files "${named}" ${entries})
    foreach(file ${files})
      if(file IN_LIST taken)
        message(FATAL_ERROR "${file} falls to two layers of cmake/LayerTable.cmake")
      endif()
    endforeach()
    list(APPEND taken ${files})
    list(TRANSFORM files PREPEND ${CMAKE_SOURCE_DIR}/ REGEX "^[^/]")
    target_sources(${name} PRIVATE ${files})
    get_property(entries GLOBAL PROPERTY LAYER_${name}_VECTORISED)
    layer_files(hot "${named}" ${entries})
    list(TRANSFORM hot PREPEND ${CMAKE_SOURCE_DIR}/)
    if(hot)
      set_source_files_properties(${hot} PROPERTIES COMPILE_OPTIONS -O3)
    endif()
  endforeach()
  foreach(folder ${LAYERED_FOLDERS})
    file(GLOB_RECURSE present CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
      ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    foreach(file ${present})
      if(NOT file IN_LIST taken)
        message(FATAL_ERROR "${file} falls to no layer: give it one in cmake/LayerTable.cmake")
      endif()
    endforeach()
  endforeach()
endfunction()
