# The printer list texts, the port cache and the XML-to-JSON conversion (rapidxml is header-only).
list(APPEND QOR_COMMON_SOURCES printer_list.cpp)
