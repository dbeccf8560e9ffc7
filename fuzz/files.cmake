# File jobs on the save folder and the opened-attachment list: server answers and backup files.
if(TARGET qor_printtool AND TARGET qor_ui_scripted)
  qor_add_fuzzer(fuzz_file_jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_file_jobs.cpp LIBS qor_printtool qor_ui_scripted)
endif()
if(TARGET qor_printtool)
  qor_add_fuzzer(fuzz_doc_mirror SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_doc_mirror.cpp LIBS qor_printtool)
endif()
