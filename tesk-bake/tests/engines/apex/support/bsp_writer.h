// rBSP header and lump records for the tests.
#pragma once

#include <cstring>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

// A header of `size` bytes (2064 normally) whose directory entry i holds offset 1000 + i.
inline Bytes rbsp_header(uint16_t version = 50, uint16_t minor = 1, size_t size = 2064) {
  Bytes h;
  put_u32(h, 0x50534272);
  put_u16(h, version);
  put_u16(h, minor);
  put_u32(h, 77);
  put_u32(h, 0);
  for (uint32_t i = 0; i < 128; ++i) {
    put_u32(h, 1000 + i);
    put_u32(h, 0);
    put_u32(h, 0);
    put_u32(h, 0);
  }
  h.resize(size, 0xAA);
  return h;
}

template <typename T>
void put(Bytes& b, T v) {
  size_t at = b.size();
  b.resize(at + sizeof(T));
  std::memcpy(b.data() + at, &v, sizeof(T));
}

}  // namespace apex_test
