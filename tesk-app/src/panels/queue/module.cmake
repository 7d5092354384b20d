# The bake run the Queue follows: job views, the run's actions, the panel's formatting.
tesk_group_module(APP tesk_app_queue_run
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run.cpp
  DEPS tesk_core tesk_bake_job tesk_app_settings tesk_app_worker)
