// The 56-byte header of a txtr asset for the tests.
#pragma once

#include <array>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

struct TxtrSpec {
  PagePtr name{0xFFFFFFFF, 0xFFFFFFFF};
  uint16_t format = 0, width = 4, height = 4, layers = 1;
  uint8_t permanent = 1, streamed = 0, optional = 0, other = 0, usage = 0;
  uint16_t packing = 0;
  std::array<uint16_t, 7> packed_sizes{};
};

// The puts fill 46 bytes: 24 up to the mip counts, six single bytes, packing at byte 30 and seven
// packed sizes from byte 32. The resize adds the last 10 as zeros. Their order alone fixes each
// offset.
inline Bytes txtr_header(const TxtrSpec& t) {
  Bytes h;
  put_u32(h, t.name.page);
  put_u32(h, t.name.offset);
  put_u16(h, t.format);
  put_u16(h, t.width);
  put_u16(h, t.height);
  put_u16(h, 0);
  put_u16(h, t.layers);
  h.push_back(0);
  h.push_back(0);
  put_u32(h, 0);
  for (uint8_t v : {t.permanent, t.streamed, t.optional, uint8_t(0), t.other, t.usage}) h.push_back(v);
  put_u16(h, t.packing);
  for (uint16_t s : t.packed_sizes) put_u16(h, s);
  h.resize(56, 0);
  return h;
}

}  // namespace apex_test
