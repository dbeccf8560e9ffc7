# Named shared memory and single-instance mutexes (POSIX shared memory with record locks).
list(APPEND QOR_PLATFORM_SOURCES named_objects.cpp)
list(APPEND QOR_PLATFORM_LIBS rt)
