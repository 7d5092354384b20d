tesk_fuzz(fuzz_s2_kv3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_kv3.cpp DEPS tesk_bake_source2_kv3)
if(TARGET fuzz_s2_kv3)
  target_include_directories(fuzz_s2_kv3 PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
