tesk_group_module(DIAG tesk_diag_checks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/analyse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/collider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spawn.cpp
    ${CMAKE_CURRENT_LIST_DIR}/owner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/material.cpp
    ${CMAKE_CURRENT_LIST_DIR}/entity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/level.cpp
  DEPS tesk_diag_index tesk_diag_text tesk_symbols tesk_fmt)

tesk_test(tesk_diag_checks_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/checks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/runner_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/sections_file_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/truth_test.cpp
  DEPS tesk_diag_checks)
if(TARGET tesk_diag_checks_tests)
  target_include_directories(tesk_diag_checks_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()

tesk_test(tesk_diag_checks_hostile_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/hostile_test.cpp
  DEPS tesk_diag_checks)
if(TARGET tesk_diag_checks_hostile_tests)
  target_include_directories(tesk_diag_checks_hostile_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-trace/tests)
endif()

# Real OpenArena bakes: links the baker for the test only; the library never does.
tesk_test(tesk_diag_checks_corpus_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/checks/corpus_test.cpp
  DEPS tesk_diag_checks tesk_bake_dispatch tesk_bake_run)
if(TARGET tesk_diag_checks_corpus_tests)
  target_include_directories(tesk_diag_checks_corpus_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk-bake/tests)
endif()
