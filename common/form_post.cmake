# Multipart uploads (a record and a file in one POST), on libcurl.
pkg_check_modules(QOR_FORM_CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND QOR_COMMON_SOURCES form_post.cpp)
list(APPEND QOR_COMMON_LIBS PkgConfig::QOR_FORM_CURL)
