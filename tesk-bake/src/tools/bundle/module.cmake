find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# Global, so the worker and the benchmark that link this module resolve it too.
get_target_property(_ssl_global OpenSSL::Crypto IMPORTED_GLOBAL)
if(NOT _ssl_global)
  set_target_properties(OpenSSL::Crypto PROPERTIES IMPORTED_GLOBAL TRUE)
endif()

tesk_group_module(BAKE tesk_bake_bundle
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/index.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bundle.cpp
  DEPS tesk_core tesk_bake_share OpenSSL::Crypto)

tesk_test(tesk_bake_bundle_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/bundle/options_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/bundle/index_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/bundle/bundle_test.cpp
  DEPS tesk_bake_bundle)
if(TARGET tesk_bake_bundle_tests)
  target_include_directories(tesk_bake_bundle_tests PRIVATE ${CMAKE_SOURCE_DIR}/tesk/tests)
endif()
