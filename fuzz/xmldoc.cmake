# The XML readers: the light tree reader and the document wrapper's loadXML with navigation.
qor_add_fuzzer(fuzz_xml_light SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xml_light.cpp LIBS qor_common)
qor_add_fuzzer(fuzz_xmldoc_loadxml SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xmldoc_loadxml.cpp LIBS qor_common)
