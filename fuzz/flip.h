// Fuzz inputs that start from a valid sample: the fuzzer's bytes name (u32 offset, xor)
// pairs to flip in it, so mutations reach past the checks a random file fails first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_flip {

// `sample` with each whole 5-byte pair of data[from, size) applied.
inline std::vector<uint8_t> flipped(std::vector<uint8_t> sample, const uint8_t* data, size_t size, size_t from) {
  if (sample.empty()) return sample;
  for (size_t i = from; i + 5 <= size; i += 5) {
    uint32_t off;
    __builtin_memcpy(&off, data + i, 4);
    sample[off % sample.size()] ^= data[i + 4];
  }
  return sample;
}

}  // namespace fuzz_flip
