tesk_fuzz(fuzz_bundle_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundle_report.cpp DEPS tesk_app_bundles_state)
