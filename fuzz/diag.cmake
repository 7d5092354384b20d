tesk_fuzz(fuzz_diag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag.cpp
  DEPS tesk_diag_dump tesk_diag_checks tesk_diag_props tesk_diag_index tesk_diag_view)
