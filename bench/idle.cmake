# The idle cost of a logged-in QorPrint in its long poll: CPU and resident memory of the real process
# from /proc, against the same process at its login window. Build without sanitizers for real figures.
if(QOR_WITH_QT AND TARGET qor_simfixture)
  qor_add_bench(idle_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/idle_bench.cpp
    LIBS qor_printtool qor_simfixture)
  add_dependencies(idle_bench QorPrint)
endif()
