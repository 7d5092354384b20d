# The New bake form's state and its window-free rules: offered games, tags, jobs.
tesk_group_module(APP tesk_app_bake_form
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  DEPS tesk_core tesk_bake_job tesk_bake_games tesk_app_worker)
