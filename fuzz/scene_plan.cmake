tesk_fuzz(fuzz_scene_plan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene_plan.cpp
  DEPS tesk_render_scene)
if(TARGET fuzz_scene_plan)
  target_include_directories(fuzz_scene_plan PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
