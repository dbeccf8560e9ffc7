# The workstation's printers through libcups.
list(APPEND QOR_PLATFORM_SOURCES printers.cpp)
execute_process(COMMAND cups-config --libs OUTPUT_VARIABLE QOR_CUPS_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT QOR_CUPS_LIBS)
  set(QOR_CUPS_LIBS -lcups)
endif()
separate_arguments(QOR_CUPS_LIBS UNIX_COMMAND "${QOR_CUPS_LIBS}")
list(APPEND QOR_PLATFORM_LIBS ${QOR_CUPS_LIBS})
