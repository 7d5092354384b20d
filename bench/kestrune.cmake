tesk_bench(bench_kestrune SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune.cpp DEPS tesk_bake_kestrune kestrune_test_encoder)
