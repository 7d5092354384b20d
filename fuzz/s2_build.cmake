find_library(TESK_MESHOPTIMIZER meshoptimizer)
tesk_fuzz(fuzz_s2_build SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_build.cpp
  DEPS tesk_bake_source2_build ${TESK_MESHOPTIMIZER} PkgConfig::ZSTD)
if(TARGET fuzz_s2_build)
  target_include_directories(fuzz_s2_build PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
