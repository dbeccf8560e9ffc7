# The simulator's readers of outside input: scenario files and control bodies (JSON), page requests (XML).
if(TARGET qor_sim)
  qor_add_fuzzer(fuzz_sim_scenario SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sim_scenario.cpp LIBS qor_sim)
  qor_add_fuzzer(fuzz_sim_request SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sim_request.cpp LIBS qor_sim)
endif()
