# Server exchanges on loopback: the normal transport against a minimal libcurl loop, and the relay's cost.
pkg_check_modules(QOR_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(QOR_BENCH_CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL REQUIRED)
qor_add_bench(request_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_bench.cpp ${CMAKE_SOURCE_DIR}/tests/support/http_test_server.cpp
  LIBS qor_common PkgConfig::QOR_BENCH_HTTPLIB PkgConfig::QOR_BENCH_CURL OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(request_bench PRIVATE QOR_BIN_DIR="${QOR_BIN_DIR}/")
add_dependencies(request_bench Wirebox)
