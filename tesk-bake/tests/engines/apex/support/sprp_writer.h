// Writes synthetic game lumps for the tests and fuzz seeds: a directory of children and
// a static-prop child of model names and 64-byte placement records.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace apex_test {

struct PropRec {
  float origin[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, scale = 1;
  uint16_t model = 0;
  uint8_t solid = 1;
};

struct SprpSpec {
  std::vector<std::string> names;  // each padded to 128 bytes (a 128-byte name has no NUL)
  std::vector<PropRec> props;
  std::optional<uint32_t> trailer = 7;
  uint16_t version = 13;
};

inline std::vector<uint8_t> sprp_bytes(const SprpSpec& s) {
  std::vector<uint8_t> b;
  auto put = [&](const void* v, size_t n) { b.insert(b.end(), (const uint8_t*)v, (const uint8_t*)v + n); };
  uint32_t n = uint32_t(s.names.size());
  put(&n, 4);
  for (const auto& name : s.names) {
    std::vector<uint8_t> field(128, 0);
    std::memcpy(field.data(), name.data(), std::min<size_t>(name.size(), 128));
    put(field.data(), 128);
  }
  uint32_t m = uint32_t(s.props.size());
  int32_t first = 11, second = 22;
  put(&m, 4);
  put(&first, 4);
  put(&second, 4);
  for (const auto& p : s.props) {
    std::vector<uint8_t> r(64, 0xEE);
    std::memcpy(r.data(), p.origin, 12);
    std::memcpy(r.data() + 12, p.angles, 12);
    std::memcpy(r.data() + 24, &p.scale, 4);
    std::memcpy(r.data() + 28, &p.model, 2);
    r[30] = p.solid;
    put(r.data(), 64);
  }
  if (s.trailer) put(&*s.trailer, 4);
  return b;
}

struct GameChild {
  uint32_t id = 0x73707270;
  uint16_t flags = 0, version = 13;
  std::vector<uint8_t> bytes;
  std::optional<int32_t> offset, length;  // overrides
};

// A game lump whose directory names each child at `file_offset` + its position.
inline std::vector<uint8_t> game_lump(const std::vector<GameChild>& kids, uint32_t file_offset) {
  std::vector<uint8_t> b(4 + 16 * kids.size(), 0);
  uint32_t n = uint32_t(kids.size());
  std::memcpy(b.data(), &n, 4);
  for (size_t j = 0; j < kids.size(); ++j) {
    const int32_t off = kids[j].offset.value_or(int32_t(file_offset + b.size()));
    const int32_t len = kids[j].length.value_or(int32_t(kids[j].bytes.size()));
    uint8_t* e = b.data() + 4 + 16 * j;
    std::memcpy(e, &kids[j].id, 4);
    std::memcpy(e + 4, &kids[j].flags, 2);
    std::memcpy(e + 6, &kids[j].version, 2);
    std::memcpy(e + 8, &off, 4);
    std::memcpy(e + 12, &len, 4);
    b.insert(b.end(), kids[j].bytes.begin(), kids[j].bytes.end());
  }
  return b;
}

}  // namespace apex_test
