# The profile template ships beside the print tool: start-up copies it into the data folder and
# refreshes an outdated copy from it. It is code page 950 text; COPYONLY keeps its bytes untouched.
configure_file(${CMAKE_CURRENT_LIST_DIR}/QorPrint.ini ${QOR_BIN_DIR}/QorPrint.ini COPYONLY)
