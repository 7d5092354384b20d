tesk_fuzz(fuzz_worker SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker.cpp DEPS tesk_app_worker)
