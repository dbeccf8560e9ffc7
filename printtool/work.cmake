# The login, the print work (wait-for-work loop) and its supervision, in the print tool's library.
# Pieces are read before the library is declared, so the sources join it once the folder is done.
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/account_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/print_work.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait_supervision.cpp)
