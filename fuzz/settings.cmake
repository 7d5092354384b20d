tesk_fuzz(fuzz_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings.cpp DEPS tesk_app_settings)
tesk_fuzz(fuzz_progress SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress.cpp DEPS tesk_app_settings)
tesk_fuzz(fuzz_user_dirs SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_dirs.cpp DEPS tesk_app_settings)
