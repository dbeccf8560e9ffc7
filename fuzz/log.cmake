# Records read from shared memory written by other processes: log intake lines and message-window batches.
if(TARGET qor_msgwindow)
  qor_add_fuzzer(fuzz_log_areas SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_log_areas.cpp LIBS qor_msgwindow)
endif()
