# Document printing and the file type dialog, in the print tool's library (declared after the pieces).
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/doc_print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_app.cpp)
cmake_language(DEFER CALL target_link_libraries qor_printtool PUBLIC qor_doclib)
