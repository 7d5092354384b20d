tesk_fuzz(fuzz_filter_words
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_words.cpp
  DEPS tesk_app_text)
