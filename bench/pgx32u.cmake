# The document library: pages per second rendering a 50-page document to PDF (goal: 50 or more)
# against a bare cairo PDF of the same page count, and the time from the print call to the job's
# acceptance by a private cupsd against submitting a ready PDF.
if(TARGET pgx32u_core AND TARGET qor_doclib AND TARGET qor_cupsfixture)
  qor_add_bench(pgx32u_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pgx32u_bench.cpp
    LIBS pgx32u_core qor_doclib qor_cupsfixture qor_testsupport)
  target_compile_definitions(pgx32u_bench PRIVATE QOR_BIN_DIR="${QOR_BIN_DIR}/")
  add_dependencies(pgx32u_bench pgx32u)
endif()
