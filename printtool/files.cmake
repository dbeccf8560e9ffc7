# File jobs, uploads, the attachment watch and the document folder mirror, in the print tool's library.
cmake_language(DEFER CALL target_sources qor_printtool PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_job_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opened_attachments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attach_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doc_mirror.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_work.cpp)
