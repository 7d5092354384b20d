if(TESK_FUZZ AND NOT TARGET PkgConfig::DEFLATE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()
tesk_fuzz(fuzz_q3_bake SOURCES ${CMAKE_CURRENT_LIST_DIR}/q3_bake.cpp DEPS tesk_bake_q3scene tesk_bake_assemble tesk_bake_sky
  PkgConfig::DEFLATE)
