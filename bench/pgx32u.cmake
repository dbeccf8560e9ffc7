# The document library: pages per second rendering a 50-page document to PDF (goal: 50 or more)
# against a bare cairo PDF of the same page count, and the time from the print call to the job's
# acceptance by a private cupsd against libcups submitting a ready PDF.
if(TARGET pgx32u_core)
  if(NOT TARGET qor_doclib)
    add_subdirectory(${CMAKE_SOURCE_DIR}/printtool/doclib ${CMAKE_BINARY_DIR}/printtool/doclib)
  endif()
  qor_add_bench(pgx32u_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pgx32u_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/cupsd_fixture.cpp ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp
    LIBS pgx32u_core qor_doclib)
  target_compile_definitions(pgx32u_bench PRIVATE QOR_BIN_DIR="${QOR_BIN_DIR}/"
    QOR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  add_dependencies(pgx32u_bench pgx32u)
endif()
