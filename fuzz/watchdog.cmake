if(TARGET qor_watchdog)
  qor_add_fuzzer(fuzz_watchdog_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_watchdog_block.cpp LIBS qor_watchdog)
endif()
