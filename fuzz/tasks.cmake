if(TARGET qor_printtool)
  qor_add_fuzzer(fuzz_task_texts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_task_texts.cpp LIBS qor_printtool)
endif()
