tesk_bench(bench_texture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  DEPS tesk_bake_bcenc tesk_bc squish)
target_compile_definitions(bench_texture PRIVATE TESK_PIL_IMAGES="${CMAKE_SOURCE_DIR}/tesk-bake/tests/atlas/pil_images.py")
