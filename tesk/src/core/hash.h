// Quick hashes for in-memory tables (not stored, not for hostile keys' sake).
#pragma once

#include <cstdint>
#include <span>

namespace tesk {

// A hash of a few 32-bit words, mixed so that the low bits of the result suit a
// power-of-two table.
inline uint64_t hash_words(std::span<const uint32_t> words) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t v : words) h = (h ^ v) * 0x100000001B3ull + (h >> 29);
  h ^= h >> 32;
  return h * 0xD6E8FEB86659FD93ull;
}

}  // namespace tesk
