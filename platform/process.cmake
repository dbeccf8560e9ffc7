# Starting, watching and ending other programs.
list(APPEND QOR_PLATFORM_SOURCES process.cpp)
