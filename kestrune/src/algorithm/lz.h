// The calling contract of the Skua family's LZ codecs: one LZ sub-chunk of a quantum,
// decoded through the quantum's core into the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/mod.h"

namespace kestrune::algorithm {

class Algorithm {
 public:
  virtual ~Algorithm() = default;
  // The codec's debug text: "Skua", "Petrel", "Albatross".
  virtual const char* name() const = 0;
  // Reads at most src_len bytes from src and writes exactly dst_size bytes at dst; no
  // match reaches before dst_start.
  virtual stream::Result<> process(decoder::Core& core, uint32_t mode, decoder::InPtr src, size_t src_len,
                                   decoder::OutPtr dst_start, decoder::OutPtr dst, size_t dst_size) const = 0;
};

// The codecs are values without fields (skua.cpp, petrel.cpp, albatross.cpp).
class Skua final : public Algorithm {
 public:
  const char* name() const override { return "Skua"; }
  stream::Result<> process(decoder::Core& core, uint32_t mode, decoder::InPtr src, size_t src_len,
                           decoder::OutPtr dst_start, decoder::OutPtr dst, size_t dst_size) const override;
};

class Petrel final : public Algorithm {
 public:
  const char* name() const override { return "Petrel"; }
  stream::Result<> process(decoder::Core& core, uint32_t mode, decoder::InPtr src, size_t src_len,
                           decoder::OutPtr dst_start, decoder::OutPtr dst, size_t dst_size) const override;
};

class Albatross final : public Algorithm {
 public:
  const char* name() const override { return "Albatross"; }
  stream::Result<> process(decoder::Core& core, uint32_t mode, decoder::InPtr src, size_t src_len,
                           decoder::OutPtr dst_start, decoder::OutPtr dst, size_t dst_size) const override;
};

}  // namespace kestrune::algorithm
