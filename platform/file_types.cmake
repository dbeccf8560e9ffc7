# File types by extension and the formats the print server takes; watching started programs to their end.
list(APPEND QOR_PLATFORM_SOURCES file_types.cpp child_wait.cpp)
