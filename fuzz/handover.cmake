if(TARGET qor_printtool)
  qor_add_fuzzer(fuzz_handover SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_handover.cpp LIBS qor_printtool)
endif()
