// The 192-byte header of a matl asset and the 40-byte header of an msnp asset.
#pragma once

#include <cstring>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

struct MatlSpec {
  PagePtr name{0xFFFFFFFF, 0xFFFFFFFF};
  uint64_t snapshot = 0;
  PagePtr textures_start{0xFFFFFFFF, 0xFFFFFFFF}, textures_end{0xFFFFFFFF, 0xFFFFFFFF};
  uint32_t flags = 0;
};

inline Bytes matl_header(const MatlSpec& m) {
  Bytes h(192, 0xCD);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(h.data() + at, &v, 4); };
  std::memcpy(h.data() + 8, &m.snapshot, 8);
  put32(24, m.name.page);
  put32(28, m.name.offset);
  put32(96, m.textures_start.page);
  put32(100, m.textures_start.offset);
  put32(104, m.textures_end.page);
  put32(108, m.textures_end.offset);
  put32(136, m.flags);
  return h;
}

// `bit1` sets bit 1 of byte 0, `bit0` bit 0 of byte 32; the state word sits at 38.
inline Bytes msnp_header(bool bit1, bool bit0, uint16_t state) {
  Bytes h(40, 0);
  h[0] = bit1 ? 0x02 : 0x00;
  h[32] = bit0 ? 0x01 : 0x00;
  std::memcpy(h.data() + 38, &state, 2);
  return h;
}

}  // namespace apex_test
