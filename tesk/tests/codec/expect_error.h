// Small helpers shared by the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <string>

#include "core/error.h"

namespace tesk::testing {

// Runs f and checks that it throws tesk::Error whose innermost message is `message`.
template <typename F>
void expect_error(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(e.root(), message);
  }
}

inline std::vector<uint8_t> bytes_of(flatbuffers::FlatBufferBuilder& b) {
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

inline std::string hex(const std::vector<uint8_t>& v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : v) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace tesk::testing
