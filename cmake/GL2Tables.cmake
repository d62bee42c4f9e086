# The model renderer's GL tables, generated from tavik/gl2/gl2_api.txt:
# the entry table and its importers' view, the script GL module's functions
# and constants.  Sources include them as "gl2/<name>".
set(GL2_API ${CMAKE_SOURCE_DIR}/tavik/gl2/gl2_api.txt)
set(GL2_TABLES
  ${GEN_DIR}/gl2/gl2_entries.h ${GEN_DIR}/gl2/uguugl_table.inc ${GEN_DIR}/gl2/uguu_functions.inc)
add_custom_command(
  OUTPUT ${GL2_TABLES}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gen_gl2.py
          --list ${GL2_API} --out ${GEN_DIR}/gl2
  DEPENDS ${GL2_API} ${CMAKE_SOURCE_DIR}/tools/gen_gl2.py ${CMAKE_SOURCE_DIR}/tools/gl2_api.py
          ${CMAKE_SOURCE_DIR}/tools/generated.py
  COMMENT "Generating the model renderer's GL tables")
target_sources(modules PRIVATE ${GL2_TABLES})
