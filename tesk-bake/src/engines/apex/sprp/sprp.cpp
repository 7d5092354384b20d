/*
 * Finds the static props in an rBSP's game lump and copies them out. `children` decodes the lump's
 * directory, and `read` picks the "sprp" child from it, turns its file position into one within
 * the lump, and walks names, counts and records in stored order. Sizes taken from the file are
 * checked against the child's length before the data behind them is read. Records are kept as raw
 * bytes, which the `Record` accessors decode on request.
 */
#include "engines/apex/sprp/sprp.h"

#include <algorithm>
#include <cstring>

#include "core/cursor.h"
#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::apex::sprp {

using tesk::load_le;

namespace {

constexpr uint8_t GAME_LUMP = 0x23;
// The letters "sprp" from the most significant byte down, the order `id_str` prints. Read as
// little-endian, they lie in the file as "prps".
constexpr uint32_t SPRP = 0x73707270;
constexpr uint32_t MAX_CHILDREN = 64;
constexpr uint32_t MAX_MODELS = 0x100000;

}  // namespace

std::string Child::id_str() const {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t c = uint8_t(id >> shift);
    // The byte as the code point U+0000 to U+00FF, in UTF-8.
    if (c < 0x80) {
      s.push_back(char(c));
    } else {
      // Two UTF-8 bytes hold such a code point: 0xE9 becomes 0xC3 0xA9.
      s.push_back(char(0xC0 | (c >> 6)));
      s.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

tesk::Vec3 Record::origin() const {
  return {load_le<float>(&bytes[0]), load_le<float>(&bytes[4]), load_le<float>(&bytes[8])};
}
tesk::Vec3 Record::angles() const {
  return {load_le<float>(&bytes[12]), load_le<float>(&bytes[16]), load_le<float>(&bytes[20])};
}
float Record::scale() const { return load_le<float>(&bytes[24]); }
uint16_t Record::model() const { return load_le<uint16_t>(&bytes[28]); }
bool Record::solid() const { return bytes[30] != 0; }

std::vector<Child> children(const bsp::Rbsp& bsp) {
  auto lump = bsp.need(GAME_LUMP);
  if (lump.size() < 4) tesk::fail("the game lump is empty");
  const uint32_t count = load_le<uint32_t>(lump.data());
  if (count > MAX_CHILDREN) tesk::fail("the game lump claims {} children", count);
  std::vector<Child> out;
  for (uint32_t j = 0; j < count; ++j) {
    // Entries of 16 bytes follow the 4-byte count, so two children need 36 bytes.
    const uint64_t at = 4 + 16 * uint64_t(j);
    if (at + 16 > lump.size()) tesk::fail("the game lump's directory ends early");
    const uint8_t* p = lump.data() + at;
    out.push_back({load_le<uint32_t>(p), load_le<int32_t>(p + 8), load_le<int32_t>(p + 12), load_le<uint16_t>(p + 4),
                   load_le<uint16_t>(p + 6)});
  }
  return out;
}

std::optional<StaticPropLump> read(const bsp::Rbsp& bsp) {
  // Asked before `children`, which fails on a missing lump where this function returns none.
  auto game = bsp.bytes(GAME_LUMP);
  if (!game) return std::nullopt;
  const auto kids = children(bsp);
  auto it = std::find_if(kids.begin(), kids.end(), [](const Child& c) { return c.id == SPRP; });
  if (it == kids.end()) return std::nullopt;
  const int64_t lump_at = int64_t(bsp.directory[GAME_LUMP][0]);
  // With the lump at 1000 and the child at 1020, reading starts at byte 20. A child placed before
  // the lump starts at 0.
  const int64_t rel = int64_t(it->offset) - lump_at;
  const uint64_t start = rel > 0 ? uint64_t(rel) : 0;
  if (start > game->size()) tesk::fail("the static prop lump runs past the game lump");
  // A negative length counts as 0, and one that passes the game lump is cut at its end.
  const uint64_t end = std::min<uint64_t>(start + uint64_t(std::max(it->length, 0)), game->size());
  const uint8_t* base = game->data() + start;
  const uint64_t len = end - start;

  if (len < 4) tesk::fail("the static prop lump ends early at {}", 0);
  StaticPropLump out;
  const uint32_t n = load_le<uint32_t>(base);
  if (n > MAX_MODELS) tesk::fail("the static prop lump claims {} models", n);
  if (4 + 128 * uint64_t(n) > len) tesk::fail("the static prop lump's model names end early");
  out.names.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    std::string_view name(reinterpret_cast<const char*>(base + 4 + 128 * i), 128);
    // A name without a NUL takes its whole 128-byte field.
    out.names.push_back(tesk::text::lossy_utf8(name.substr(0, name.find('\0'))));
  }
  uint64_t at = 4 + 128 * uint64_t(n);
  // Offsets count from the child's start and are checked against its clamped length.
  auto u32_at = [&](uint64_t o) {
    if (o + 4 > len) tesk::fail("the static prop lump ends early at {}", o);
    return load_le<uint32_t>(base + o);
  };
  const uint32_t m = u32_at(at);
  out.first = int32_t(u32_at(at + 4));
  out.second = int32_t(u32_at(at + 8));
  at += 12;
  // Checked before the resize, so a false count cannot ask for more records than the lump holds.
  if (at + 64 * uint64_t(m) > len) tesk::fail("{} props of v{} run past the lump", m, it->version);
  out.props.resize(m);
  for (uint64_t k = 0; k < m; ++k) std::memcpy(out.props[k].bytes.data(), base + at + 64 * k, 64);
  at += 64 * uint64_t(m);
  out.trailer = at + 4 <= len ? load_le<uint32_t>(base + at) : 0;
  return out;
}

}  // namespace tesk_bake::apex::sprp
