find_package(PkgConfig REQUIRED)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(ZLIB REQUIRED)

tesk_group_module(BAKE tesk_bake_atlas
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/decode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/halve.cpp
    ${CMAKE_CURRENT_LIST_DIR}/encode.cpp
  DEPS tesk_core tesk_bc tesk_bake_bcenc PkgConfig::SPNG PkgConfig::TURBOJPEG PkgConfig::STB ZLIB::ZLIB)

tesk_no_coverage(SOURCES ${CMAKE_CURRENT_LIST_DIR}/halve.cpp)

tesk_test(tesk_bake_atlas_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/atlas_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pillow_test.cpp
  DEPS tesk_bake_atlas)
if(TARGET tesk_bake_atlas_tests)
  target_compile_definitions(tesk_bake_atlas_tests PRIVATE TESK_PIL_IMAGES="${CMAKE_CURRENT_SOURCE_DIR}/tests/images/atlas/pil_images.py")
endif()
