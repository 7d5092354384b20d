tesk_fuzz(fuzz_kestrune_roundtrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/kestrune_roundtrip.cpp
  DEPS kestrune tesk_bake_kestrune kestrune_test_encoder)
