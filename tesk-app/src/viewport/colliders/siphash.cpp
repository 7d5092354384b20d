/*
 * Hashes a byte span to 64 bits: each whole 8-byte word, read lowest byte first on any host, is
 * absorbed into a four-word state, then a closing word, and three final rounds mix the state
 * before it is folded into one value.
 */
#include "viewport/colliders/siphash.h"

#include <bit>

namespace tesk_app::view::colliders {

namespace {

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
           v3 = 0x7465646279746573ull;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash13(std::span<const uint8_t> bytes) {
  SipState s;  // keys zero: the initial words are the constants themselves
  const size_t n = bytes.size();
  const size_t whole = n & ~size_t(7);
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + size_t(b)];
    s.absorb(m);
  }
  // The top byte is the length modulo 256, the low bytes the 0 to 7 left over: for 10 bytes, 0x0A
  // on top and bytes 8 and 9 at the bottom.
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t i = whole; i < n; ++i) last |= uint64_t(bytes[i]) << (8 * (i - whole));
  s.absorb(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tesk_app::view::colliders
