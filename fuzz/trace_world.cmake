tesk_fuzz(fuzz_trace_world SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_world.cpp DEPS tesk_trace_fuzzed)
