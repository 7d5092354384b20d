tesk_fuzz(fuzz_level_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_build.cpp
  DEPS tesk_level)
if(TARGET fuzz_level_build)
  target_include_directories(fuzz_level_build PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
