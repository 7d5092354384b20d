tesk_fuzz(fuzz_view_inspect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_inspect.cpp
  DEPS tesk_app_view_inspector tesk_app_view_markers)
if(TARGET fuzz_view_inspect)
  target_include_directories(fuzz_view_inspect PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
