# The light tree reader against pugixml and rapidxml on a 1 MB wait answer.
qor_add_bench(bench_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_bench.cpp LIBS qor_common)
