# Document printing: job settings from the server's answer, EXT_PRINT commands, mime.types.
if(TARGET qor_printtool)
  qor_add_fuzzer(fuzz_docprint_job SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_docprint_job.cpp LIBS qor_printtool)
endif()
