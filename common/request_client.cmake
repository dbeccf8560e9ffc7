# The server request client, on libcurl.
pkg_check_modules(QOR_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(QOR_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
list(APPEND QOR_COMMON_SOURCES request_client.cpp)
list(APPEND QOR_COMMON_LIBS PkgConfig::QOR_CURL PkgConfig::QOR_PUGIXML)
