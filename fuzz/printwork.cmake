# The print work's readers of wait answers and account lists.
qor_add_fuzzer(fuzz_wait_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wait_answer.cpp LIBS qor_printtool)
