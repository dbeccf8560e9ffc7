# The relay reads request files that any process may have written.
qor_add_fuzzer(fuzz_wirebox_utf8 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wirebox_utf8.cpp LIBS qor_wirebox)
