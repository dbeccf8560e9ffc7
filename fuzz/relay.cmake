# The relay reads request files that any process may have written.
qor_add_fuzzer(fuzz_wirebox_utf8 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wirebox_utf8.cpp LIBS qor_wirebox)
# The well-formedness check the relay and the request client run on every request text.
qor_add_fuzzer(fuzz_xml_check SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_xml_check.cpp LIBS qor_platform)
# The relay reads HTTP answers from whatever server the URL names.
qor_add_fuzzer(fuzz_wirebox_answer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wirebox_answer.cpp LIBS qor_wirebox)
