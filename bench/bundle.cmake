tesk_bench(bench_bundle SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundle.cpp DEPS tesk_bake_bundle OpenSSL::Crypto)
if(TARGET bench_bundle)
  target_include_directories(bench_bundle PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
