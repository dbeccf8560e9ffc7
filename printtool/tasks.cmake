# Task processing (Print.aspx to Printed.aspx, the MODE table, the print job) and the print status
# dialog, in the print tool's library (the library is declared after the pieces are read).
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/task_processing.cpp)
