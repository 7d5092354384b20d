tesk_fuzz(fuzz_apex_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex_model.cpp ${CMAKE_SOURCE_DIR}/tesk-bake/tests/engines/apex/support/rpak_writer.cpp
  DEPS tesk_bake_apex_mdl kestrune_test_encoder)
if(TARGET fuzz_apex_model)
  target_include_directories(fuzz_apex_model PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
