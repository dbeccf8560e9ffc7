# The main window's printers, notifier and small dialogs, in the print tool's library.
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/window_parts.cpp)
