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
