tesk_bench(bench_texture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  DEPS tesk_bake_bcenc tesk_bc squish)
target_compile_definitions(bench_texture PRIVATE TESK_PIL_IMAGES="${CMAKE_SOURCE_DIR}/tesk-bake/tests/images/atlas/pil_images.py")
# libsquish spreads CompressImage over OpenMP threads; the benchmark holds it to one.
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(bench_texture PRIVATE OpenMP::OpenMP_CXX)
