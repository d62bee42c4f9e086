# The first renderer's GL entry table, generated from tavik/gl/gl_entries.txt:
# the importers' declarations, the wrappers of tavik.gl.gl and the callers of
# the test module, in the gl layer's own folder of generated headers.
set(GL_ENTRY_LIST ${CMAKE_SOURCE_DIR}/tavik/gl/gl_entries.txt)
set(GL_GEN_DIR ${GEN_DIR}/gl)
set(GL_ENTRY_OUTPUTS
  ${GL_GEN_DIR}/tavik_gl_entries.h ${GL_GEN_DIR}/tavik_gl_wrappers.inc ${GL_GEN_DIR}/tavik_gl_entry_calls.inc)
add_custom_command(
  OUTPUT ${GL_ENTRY_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_gl_entries.py
          --list ${GL_ENTRY_LIST} --out ${GL_GEN_DIR}
  DEPENDS ${GL_ENTRY_LIST} ${CMAKE_SOURCE_DIR}/tools/gen_gl_entries.py ${CMAKE_SOURCE_DIR}/tools/generated.py
  COMMENT "Generating the GL entry table")
target_sources(gl PRIVATE ${GL_ENTRY_OUTPUTS})
target_include_directories(gl PUBLIC ${GL_GEN_DIR})
