# Window message frames and window descriptions, written by other processes.
qor_add_fuzzer(fuzz_window_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_window_records.cpp LIBS qor_platform)
