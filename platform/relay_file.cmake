#The relay's exchange-file format, written and read alike by the request client and the relay.
list(APPEND QOR_PLATFORM_SOURCES relay_file.cpp)
