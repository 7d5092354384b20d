// Writes synthetic `ucfb` containers for the Battlefront II tests and fuzz seeds:
// chunks padded to 4 bytes, `lvl_` sublevels, and raw sizes for damaged ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace swbf2_test {

inline std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A chunk whose header claims `size` bytes, followed by `payload` as given (no padding).
inline std::string raw_chunk(std::string_view id, uint32_t size, std::string_view payload) {
  return std::string(id) + u32(size) + std::string(payload);
}

// A chunk with its true size, padded with zeros to a multiple of 4.
inline std::string chunk(std::string_view id, std::string_view payload) {
  std::string s = raw_chunk(id, static_cast<uint32_t>(payload.size()), payload);
  while (s.size() % 4) s.push_back('\0');
  return s;
}

// A chunk with a NAME child (zero-terminated) and further children.
inline std::string named(std::string_view id, std::string_view name, std::string_view rest = {}) {
  return chunk(id, chunk("NAME", std::string(name) + '\0') + std::string(rest));
}

// A `lvl_` sublevel: hash, inner size, inner chunks.
inline std::string sublevel(uint32_t hash, std::string_view inner) {
  return chunk("lvl_", u32(hash) + u32(static_cast<uint32_t>(inner.size())) + std::string(inner));
}

inline std::string container(std::string_view body) { return "ucfb" + u32(static_cast<uint32_t>(body.size())) + std::string(body); }

}  // namespace swbf2_test
