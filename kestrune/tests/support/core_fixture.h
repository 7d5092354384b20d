// A decoder core over buffers the test owns, and the message of an error chain's root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder/mod.h"

namespace kestrune_test {

inline std::string root_message(const kestrune::stream::DecodeError& e) {
  const kestrune::stream::DecodeError* p = &e;
  while (p->source()) p = p->source();
  return p->message().value_or("");
}

struct CoreBox {
  std::vector<uint8_t> input, output, scratch, temp;
  kestrune::decoder::Core core;
  explicit CoreBox(std::vector<uint8_t> in, size_t out_size = 0x40000)
      : input(std::move(in)), output(out_size), scratch(0x40000), temp(0x40000),
        core(input, output, scratch, temp, 0, 0, out_size) {}
};

}  // namespace kestrune_test
