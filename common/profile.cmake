# The profile store: location, template refresh, ZQ_PATH, start-up trace, scrambler, CloneIni.
list(APPEND QOR_COMMON_SOURCES profile.cpp)
