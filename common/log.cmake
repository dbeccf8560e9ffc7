# The tools' logger and the message-window channel.
list(APPEND QOR_COMMON_SOURCES log.cpp log_channel.cpp log_queue.cpp)
