tesk_lib_module(tesk_core
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/error.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unfilled.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cpu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/arena.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blake3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/blake3_parallel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fbverify.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  DEPS tesk_fmt TBB::tbb tesk_blake3_c flatbuffers::flatbuffers_shared Threads::Threads)

tesk_schemas(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/vtest.fbs)
tesk_test(tesk_core_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/core_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/verify_test.cpp
  DEPS tesk_core)
if(TARGET tesk_core_tests)
  add_dependencies(tesk_core_tests tesk_fbs_vtest tesk_fbs_all)
endif()

# FlatBuffers takes std::span only where <span> came before it and its own span elsewhere,
# under one mangled name: two meanings of one inline function, of which the linker keeps
# either. Every file asks for std::span.
target_compile_definitions(tesk_core PUBLIC
  FLATBUFFERS_USE_STD_SPAN
  FLATBUFFERS_ASSERT=TESK_FB_ASSERT
  "FLATBUFFERS_ASSERT_INCLUDE=\"core/fb_assert.h\"")

tesk_test(tesk_core_blake3_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/blake3_test.cpp
  DEPS tesk_core)

tesk_test(tesk_core_shared_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/json_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/float_text_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/log_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/channel_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/core/geometry_vocab_test.cpp
  DEPS tesk_core)
if(TARGET tesk_core_shared_tests)
  target_compile_definitions(tesk_core_shared_tests PRIVATE
    TESK_PYTHON="/usr/bin/python3" TESK_CORE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/core")
  # The million-value round trip formats and reads back its values in the test's own
  # loop: optimised, like the library it checks. (The shared precompiled header is built
  # unoptimised, so this source compiles without it.)
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tests/core/float_text_test.cpp PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS -O1)
endif()
