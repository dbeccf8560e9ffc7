# The .ddd loader (documents come from the server), with the settings text and colour readers,
# and the printer list's XML-to-JSON conversion.
if(TARGET pgx32u_core)
  # fontconfig itself: the target releases its caches at exit.
  pkg_check_modules(FUZZ_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  qor_add_fuzzer(fuzz_ddd_loader SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ddd_loader.cpp
    LIBS pgx32u_core qor_common PkgConfig::FUZZ_FONTCONFIG)
endif()
