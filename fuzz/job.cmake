tesk_fuzz(fuzz_job SOURCES ${CMAKE_CURRENT_LIST_DIR}/job.cpp DEPS tesk_bake_job)
