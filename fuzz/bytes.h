// Small archive and byte writers the fuzz targets build their fixed fixtures with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz_bytes {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A stored (uncompressed) ZIP archive of `files`, in order.
inline Bytes zip_of(const std::vector<std::pair<std::string, Bytes>>& files) {
  Bytes out, dir;
  for (const auto& [name, data] : files) {
    const auto at = uint32_t(out.size());
    for (Bytes* b : {&out, &dir}) {
      put32(*b, b == &out ? 0x04034b50 : 0x02014b50);
      if (b == &dir) put16(*b, 20);
      put16(*b, 20);
      put16(*b, 0);
      put16(*b, 0);
      put32(*b, 0);
      put32(*b, 0);
      put32(*b, uint32_t(data.size()));
      put32(*b, uint32_t(data.size()));
      put16(*b, uint32_t(name.size()));
      put16(*b, 0);
      if (b == &dir) {
        put16(*b, 0), put16(*b, 0), put16(*b, 0), put32(*b, 0), put32(*b, at);
      }
      b->insert(b->end(), name.begin(), name.end());
    }
    out.insert(out.end(), data.begin(), data.end());
  }
  const auto dir_at = uint32_t(out.size());
  out.insert(out.end(), dir.begin(), dir.end());
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, uint32_t(files.size())), put16(out, uint32_t(files.size()));
  put32(out, uint32_t(dir.size())), put32(out, dir_at), put16(out, 0);
  return out;
}

// A little-endian u32 as four bytes.
inline std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A Battlefront II chunk: its four-letter id, its size and the payload padded to 4 bytes.
inline std::string chunk(std::string_view id, std::string_view payload) {
  std::string s = std::string(id) + u32(static_cast<uint32_t>(payload.size())) + std::string(payload);
  while (s.size() % 4) s.push_back('\0');
  return s;
}

}  // namespace fuzz_bytes
