# The job files' download addresses and local extensions, shared by task processing and document printing.
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/job_files.cpp)
