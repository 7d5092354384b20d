if(NOT TARGET PkgConfig::DEFLATE)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

tesk_group_module(BAKE tesk_bake_q3bake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bake.cpp
  DEPS tesk_core tesk_symbols tesk_level tesk_bake_pk3 tesk_bake_dispatch tesk_bake_run tesk_bake_report)

tesk_test(tesk_bake_q3bake_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/write_test.cpp
  DEPS tesk_bake_q3bake)

set(_q3bake_py ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/make_pk3.py)
set(_pil_py ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pil_images.py)
tesk_test(tesk_bake_q3bake_synthetic_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/synthetic_test.cpp
  DEPS tesk_bake_q3bake)
# Hostile game folders over the synthetic map, each bake in a child with limits.
tesk_test(tesk_bake_q3bake_hostile_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/hostile_test.cpp
  DEPS tesk_bake_q3bake tesk_bake_atlas PkgConfig::DEFLATE)
# Over the whole OpenArena corpus: a binary of its own under the label "corpus", so a
# short run can leave it out (ctest -LE corpus); its few long cases run side by side.
# The whole-corpus case takes minutes under the sanitizers on a small machine.
tesk_test(tesk_bake_q3bake_corpus_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/corpus_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/tests/jobs/q3bake/maps_test.cpp
  DEPS tesk_bake_q3bake tesk_bake_atlas tesk_trace
  LABELS corpus EACH_CASE TIMEOUT 3000)
foreach(t tesk_bake_q3bake_synthetic_tests tesk_bake_q3bake_hostile_tests tesk_bake_q3bake_corpus_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE TESK_MAKE_PK3="${_q3bake_py}" TESK_PIL_IMAGES="${_pil_py}")
  endif()
endforeach()
