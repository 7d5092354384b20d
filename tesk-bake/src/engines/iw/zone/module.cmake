find_package(ZLIB REQUIRED)

tesk_group_module(BAKE tesk_bake_iw_zone
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/zone.cpp
    ${CMAKE_CURRENT_LIST_DIR}/readers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xmodel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clipmap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/world.cpp
    # The walkers of the asset types the bake passes over; dispatch reaches them, so
    # they are built into the zone library.
    ${CMAKE_CURRENT_LIST_DIR}/../assets/weapon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../assets/fx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../assets/menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../assets/t5_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../assets/misc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../assets/sound.cpp
  DEPS tesk_core tesk_bake_iw_stream tesk_bake_iw_layout PRIVATE ZLIB::ZLIB)

# Hostile zones claim huge counts and sizes: none may allocate more than a bound.
tesk_test(tesk_bake_iw_zone_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/zone_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/image_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/material_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/techset_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/misc_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/xmodel_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/clipmap_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/world_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw/walker_test.cpp
  DEPS tesk_bake_iw_zone ZLIB::ZLIB
  ENV "ASAN_OPTIONS=max_allocation_size_mb=256:detect_leaks=1:abort_on_error=1")
if(TESK_TESTS)
  tesk_test_target(tesk_bake_iw_zone_tests test)
  target_compile_definitions(${test} PRIVATE IW_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests/engines/iw")
endif()
