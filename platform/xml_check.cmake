#The well - formedness check of request texts, shared by the request client and the relay.
list(APPEND QOR_PLATFORM_SOURCES xml_check.cpp)
