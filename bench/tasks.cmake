# A queued job to its Printed.aspx report through the real QorPrint and a private cupsd, against the
# print system alone. The simulator and cupsd helpers of the tests are compiled in (benchmark builds
# leave the tests out).
if(TARGET QorPrint AND TARGET QorOfficeSim)
  pkg_check_modules(QOR_TASKS_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  pkg_check_modules(QOR_TASKS_BENCH_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  find_package(OpenSSL REQUIRED)
  qor_add_bench(tasks_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tasks_bench.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/sim_fixture.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/cupsd_fixture.cpp
    LIBS qor_common qor_doclib pgx32u_core PkgConfig::QOR_TASKS_BENCH_HTTPLIB PkgConfig::QOR_TASKS_BENCH_JSONCPP
      OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(tasks_bench PRIVATE QOR_BIN_DIR="${QOR_BIN_DIR}"
    QOR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  add_dependencies(tasks_bench QorPrint QorOfficeSim pgx32u)
endif()
