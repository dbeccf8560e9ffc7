# Watching folder trees for changed files (inotify).
list(APPEND QOR_PLATFORM_SOURCES folder_watch.cpp)
