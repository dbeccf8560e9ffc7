# The server request client, on libcurl.
pkg_check_modules(QOR_CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND QOR_COMMON_SOURCES request_client.cpp)
list(APPEND QOR_COMMON_LIBS PkgConfig::QOR_CURL)
