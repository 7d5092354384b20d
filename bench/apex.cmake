tesk_bench(bench_apex SOURCES ${CMAKE_CURRENT_LIST_DIR}/apex.cpp DEPS tesk_bake_apex_rpak tesk_bake_kestrune kestrune_test_encoder)
