tesk_fuzz(fuzz_view_pick
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_pick.cpp
  DEPS tesk_app_view_pick tesk_app_view_colliders tesk_app_view_markers)
if(TARGET fuzz_view_pick)
  target_include_directories(fuzz_view_pick PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
