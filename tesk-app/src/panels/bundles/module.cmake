# The Bundles window's state, its request and the report's model.
tesk_group_module(APP tesk_app_bundles_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bundles.cpp
  DEPS tesk_core tesk_bake_share tesk_app_worker)
