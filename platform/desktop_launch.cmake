# Opening files and composing mails through the desktop's helpers.
list(APPEND QOR_PLATFORM_SOURCES desktop_launch.cpp)
