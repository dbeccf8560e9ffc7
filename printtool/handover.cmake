# The login hand-over (signing tool, account switch, token re-validation, watchdog) and the restart,
# stop-service and shut-down routines, in the print tool's library (declared after the pieces).
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/handover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_control.cpp)
