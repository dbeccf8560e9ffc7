# Shared build helpers of the suite.
include_guard(GLOBAL)

set(QOR_WARNINGS -Wall -Wextra -Wno-unused-parameter)

if(QOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QOR_FUZZ)
  # Everything is instrumented for coverage; only fuzz targets link the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Tests find the leak suppressions themselves, so a test run straight from CTest or by hand reports
# only our own leaks.
set(QOR_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
# The suppressions name functions inside system libraries built without frame pointers, which the
# fast unwinder cannot walk. Tests that draw with pango and cairo record whole allocation stacks
# (FULL_STACKS), so that those frames are there to match; the rest keep the faster default.
set(QOR_TEST_ENVIRONMENT_FULL_STACKS "${QOR_TEST_ENVIRONMENT}:fast_unwind_on_malloc=0")

# Embeds the suite's version stamp into a target (see platform/version_stamp.h).
function(qor_stamp target)
  set(stamp_src ${CMAKE_BINARY_DIR}/stamps/${target}_version_stamp.cpp)
  set(QOR_STAMP_VERSION ${PROJECT_VERSION})
  set(QOR_STAMP_NAME ${target})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_stamp.cpp.in ${stamp_src} @ONLY)
  target_sources(${target} PRIVATE ${stamp_src})
endfunction()

# A static library of the suite: qor_add_library(name SOURCES ... [LIBS ...])
function(qor_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QOR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_LIBS})
endfunction()

# A program of the suite, staged in the program folder with its version stamp.
function(qor_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qor_stamp(${name})
endfunction()

# A shared library of the suite (the outside components), staged in the program folder.
function(qor_add_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qor_stamp(${name})
endfunction()

# A GoogleTest executable, kept out of the program folder, its cases registered with CTest.
# LABELS: "slow" for tests that start real servers.
function(qor_add_gtest name)
  cmake_parse_arguments(A "FULL_STACKS" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${QOR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} qor_testsupport GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QOR_BIN_DIR="${QOR_BIN_DIR}" QOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QOR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # An empty LABELS value would swallow the next property name: name labels only when there are some.
  set(label_property)
  if(A_LABELS)
    set(label_property LABELS "${A_LABELS}")
  endif()
  set(environment "${QOR_TEST_ENVIRONMENT}")
  if(A_FULL_STACKS)
    set(environment "${QOR_TEST_ENVIRONMENT_FULL_STACKS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}" ${label_property} ${A_PROPERTIES})
endfunction()

# A fuzz target: fuzz/<name>.cpp defines LLVMFuzzerTestOneInput. With QOR_FUZZ it links libFuzzer;
# otherwise it links a small driver that replays the seed corpus, registered as a test.
function(qor_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QOR_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    if(QOR_TESTS)
      add_test(NAME replay.${name} COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
      set_tests_properties(replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz-replay
        ENVIRONMENT "${QOR_TEST_ENVIRONMENT}")
    endif()
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
