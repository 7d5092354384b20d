/*
 * Wraps the BLAKE3 C library's incremental hasher, kept in raw storage inside `Hasher` so that the
 * header needs no library include.
 */
#include "core/blake3.h"

#include <blake3.h>

#include <cstring>

namespace tesk::blake3 {

static_assert(sizeof(blake3_hasher) <= 1912, "grow Hasher::state_");

Hasher::Hasher() { blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_)); }

void Hasher::update(std::span<const uint8_t> data) {
  blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data.data(), data.size());
}

// The library leaves the state unchanged here, so more input may follow.
Hash Hasher::finalize() const {
  Hash h;
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), h.data(), h.size());
  return h;
}

Hash hash_serial(std::span<const uint8_t> data) {
  Hasher h;
  h.update(data);
  return h.finalize();
}

std::string hex(std::span<const uint8_t> bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first: 0x3a becomes "3a".
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

}  // namespace tesk::blake3
