# The INI parser and rewrite, and the unscrambler of stored secrets.
qor_add_fuzzer(fuzz_ini_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ini_parser.cpp LIBS qor_platform)
qor_add_fuzzer(fuzz_unscramble SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_unscramble.cpp LIBS qor_common)
