# The model renderer's GL tables, generated from tavik/gl2/gl2_api.txt and
# tavik/gl2/gl_states.txt:
# the entry table and its importers' view, the script GL module's functions
# and constants.  Sources include them as "gl2/<name>", from the gl2 layer's
# own folder of generated headers.
set(GL2_API ${CMAKE_SOURCE_DIR}/tavik/gl2/gl2_api.txt)
set(GL2_STATES ${CMAKE_SOURCE_DIR}/tavik/gl2/gl_states.txt)
set(GL2_GEN_DIR ${GEN_DIR}/gl2)
set(GL2_TABLES
  ${GL2_GEN_DIR}/gl2/gl2_entries.h ${GL2_GEN_DIR}/gl2/uguugl_table.inc ${GL2_GEN_DIR}/gl2/uguu_functions.inc
  ${GL2_GEN_DIR}/gl2/gl_states.inc)
add_custom_command(
  OUTPUT ${GL2_TABLES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_gl2.py
          --list ${GL2_API} --states ${GL2_STATES} --out ${GL2_GEN_DIR}/gl2
  DEPENDS ${GL2_API} ${GL2_STATES} ${CMAKE_SOURCE_DIR}/tools/gen_gl2.py ${CMAKE_SOURCE_DIR}/tools/gl2_api.py
          ${CMAKE_SOURCE_DIR}/tools/generated.py
  COMMENT "Generating the model renderer's GL tables")
target_sources(gl2 PRIVATE ${GL2_TABLES})
target_include_directories(gl2 PUBLIC ${GL2_GEN_DIR})
