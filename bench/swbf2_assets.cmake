tesk_bench(bench_swbf2_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/swbf2_assets.cpp
  DEPS tesk_bake_swbf2_vfs tesk_bake_swbf2_cfg tesk_bake_swbf2_texture tesk_bc)
