# File digests through OpenSSL.
find_package(OpenSSL REQUIRED)
list(APPEND QOR_PLATFORM_SOURCES file_digest.cpp)
list(APPEND QOR_PLATFORM_LIBS OpenSSL::Crypto)
