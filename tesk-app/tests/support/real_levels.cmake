# One bake of the real OpenArena levels per test run, shared by every tesk-app test that
# needs one: the test `tesk_app_real_levels` sets up the fixture of the same name, and a
# test binary that needs the levels calls tesk_app_real_level_test(<target>).
if(TESK_TESTS)
  set(TESK_APP_REAL_LEVELS ${CMAKE_BINARY_DIR}/tesk-app/real-levels)
  add_executable(tesk-app-real-levels ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/real_levels.cpp)
  target_link_libraries(tesk-app-real-levels PRIVATE tesk_app_worker GTest::gtest)
  target_include_directories(tesk-app-real-levels PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                             ${CMAKE_CURRENT_SOURCE_DIR}/tests/worker)
  target_compile_definitions(tesk-app-real-levels PRIVATE TESK_EXE="$<TARGET_FILE:tesk>"
    TESK_LSAN_SUPP="${CMAKE_CURRENT_SOURCE_DIR}/tests/worker/lsan.supp")
  add_dependencies(tesk-app-real-levels tesk)
  set_target_properties(tesk-app-real-levels PROPERTIES TESK_NO_COVERAGE ON)
  add_test(NAME tesk_app_real_levels COMMAND tesk-app-real-levels ${TESK_APP_REAL_LEVELS})
  set_tests_properties(tesk_app_real_levels PROPERTIES FIXTURES_SETUP tesk_app_real_levels TIMEOUT 3600)
endif()

# A gtest binary whose cases read the fixture's levels.
function(tesk_app_real_level_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TESK_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES TESK_NO_COVERAGE ON)
  tesk_test_batches(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_dependencies(${name} tesk-app-real-levels)
  tesk_gtest_tests(${name} FIXTURES tesk_app_real_levels ENV "TESK_REAL_LEVELS=${TESK_APP_REAL_LEVELS}")
endfunction()
