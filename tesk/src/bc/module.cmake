tesk_lib_module(tesk_bc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/simd_ssse3.cpp
  DEPS tesk_core)
# Reached only after a run-time check of the processor.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/simd_ssse3.cpp PROPERTIES COMPILE_OPTIONS "-mssse3"
                            SKIP_PRECOMPILE_HEADERS ON)

tesk_test(tesk_bc_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bc/image_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/bc/bc_test.cpp
  DEPS tesk_bc)
if(TARGET tesk_bc_tests)
  target_compile_definitions(tesk_bc_tests PRIVATE TESK_SOURCE_TESTS="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
