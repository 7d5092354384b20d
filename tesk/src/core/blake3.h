// BLAKE3 hashing. Inputs of 1 MiB or more are hashed in parallel on the pool; the
// result always equals the plain single-threaded hash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tesk::blake3 {

using Hash = std::array<uint8_t, 32>;

inline constexpr size_t PARALLEL_MIN = 1 << 20;

// Plain, single-threaded.
Hash hash_serial(std::span<const uint8_t> data);
// Parallel on the pool for inputs of PARALLEL_MIN bytes or more.
Hash hash(std::span<const uint8_t> data);
// The hash of `prefix` followed by `data`, without joining them first; parallel as
// above when the two together are large.
Hash hash(std::span<const uint8_t> prefix, std::span<const uint8_t> data);

// Incremental hashing of streamed input (one thread).
class Hasher {
 public:
  Hasher();
  void update(std::span<const uint8_t> data);
  Hash finalize() const;

 private:
  alignas(8) unsigned char state_[1912];
};

std::string hex(std::span<const uint8_t> bytes);

}  // namespace tesk::blake3
