# The log operation against a plain three-write loop, with and without a pulling window; memory of a million messages.
qor_add_bench(bench_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp LIBS qor_common qor_msgwindow)
