tesk_bench(bench_scene SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene.cpp DEPS tesk_render)
