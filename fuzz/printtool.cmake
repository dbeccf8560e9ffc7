if(TARGET qor_printtool)
  qor_add_fuzzer(fuzz_printtool_cmdline SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_printtool_cmdline.cpp LIBS qor_printtool)
endif()
