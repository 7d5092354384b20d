tesk_group_module(BAKE tesk_bake_shots
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  DEPS tesk_core tesk_codec tesk_level tesk_file tesk_embed tesk_trace tesk_bake_atlas tesk_bake_run Threads::Threads)
# The source tree this build came from: the last place the script road looks.
target_compile_definitions(tesk_bake_shots PRIVATE TESK_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")

# The external renderer runs Python scripts as its renderers: a binary of its own.
tesk_test(tesk_bake_shots_render_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/shots/render_test.cpp
  DEPS tesk_bake_shots)

# A real map baked by the job with the outside renderer; Pillow reads its stills back.
tesk_test(tesk_bake_shots_bake_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/shots/bake_test.cpp
  DEPS tesk_bake_shots tesk_bake_run tesk_bake_dispatch tesk_bake_job)
if(TARGET tesk_bake_shots_bake_tests)
  target_include_directories(tesk_bake_shots_bake_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(tesk_bake_shots_bake_tests PRIVATE
    TESK_PIL_IMAGES="${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pil_images.py")
endif()
