# The settings load: 80 profile reads against one plain read of the same file.
qor_add_bench(bench_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_bench.cpp LIBS qor_platform)
