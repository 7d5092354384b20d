find_library(TESK_MESHOPTIMIZER meshoptimizer)
if(TESK_MESHOPTIMIZER)
  tesk_fuzz(fuzz_s2_meshopt SOURCES ${CMAKE_CURRENT_LIST_DIR}/s2_meshopt.cpp
    DEPS tesk_bake_source2_meshopt ${TESK_MESHOPTIMIZER})
endif()
