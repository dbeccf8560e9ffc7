# Window messages between processes over per-user Unix domain sockets.
list(APPEND QOR_PLATFORM_SOURCES window_messages.cpp)
