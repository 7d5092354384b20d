tesk_fuzz(fuzz_view_data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_data.cpp
  DEPS tesk_app_view_data)
if(TARGET fuzz_view_data)
  target_include_directories(fuzz_view_data PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
