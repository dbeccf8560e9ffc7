# The private-profile (INI) engine.
list(APPEND QOR_PLATFORM_SOURCES profile_ini.cpp)
