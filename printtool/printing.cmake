# Document printing and the file type dialog, in the print tool's library (declared after the pieces).
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/doc_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tool_dialogs.cpp)
cmake_language(DEFER CALL target_link_libraries qor_printtool PUBLIC qor_doclib)
# The file type dialog's "ext" folder beside the program: a description per type, and samples.
file(GLOB QOR_PRINTTOOL_EXT_FILES ${CMAKE_CURRENT_LIST_DIR}/ext/*)
foreach(f ${QOR_PRINTTOOL_EXT_FILES})
  get_filename_component(name ${f} NAME)
  configure_file(${f} ${QOR_BIN_DIR}/ext/${name} COPYONLY)
endforeach()
