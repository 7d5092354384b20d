tesk_group_module(BAKE tesk_bake_source2_meshopt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vertex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/index.cpp
  DEPS tesk_core)

# libmeshoptimizer's encoder is the test oracle only; it is never linked into tesk.
find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_test(tesk_bake_source2_meshopt_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/source2/resources/meshopt_test.cpp
  DEPS tesk_bake_source2_meshopt ${TESK_MESHOPTIMIZER}
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
