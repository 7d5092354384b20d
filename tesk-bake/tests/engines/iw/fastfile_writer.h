// Fastfile fixtures: the IW3 and T5 containers, the unsigned IW4 one, and the signed IW4
// form with its stream cut into runs between 8192-byte blocks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zone_writer.h"

namespace tesk_test::iw {

inline Bytes fastfile(std::string_view magic, uint32_t version, const Bytes& stream, size_t pad = 0) {
  Bytes out(magic.begin(), magic.end());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(version >> (8 * i)));
  out.resize(out.size() + pad, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}
inline Bytes iw3_fastfile(const Bytes& zone) { return fastfile("IWffu100", 5, zlib_compress(zone)); }
inline Bytes t5_fastfile(const Bytes& zone) { return fastfile("IWffu100", 473, zlib_compress(zone)); }
inline Bytes iw4_fastfile(const Bytes& zone) { return fastfile("IWffu100", 276, zlib_compress(zone), 9); }
// The signed form: header to 8213, then per group an 8192-byte block of `fill` and up
// to 256 chunks of 8192 stream bytes.
inline Bytes iw4_signed(const Bytes& stream, uint8_t fill = 0xA5) {
  Bytes out = fastfile("IWff0100", 276, {}, 8213 - 12);
  size_t at = 0;
  do {
    out.insert(out.end(), 8192, fill);
    size_t n = std::min<size_t>(stream.size() - at, 256 * 8192);
    out.insert(out.end(), stream.begin() + at, stream.begin() + at + n);
    at += n;
  } while (at < stream.size());
  return out;
}

}  // namespace tesk_test::iw
