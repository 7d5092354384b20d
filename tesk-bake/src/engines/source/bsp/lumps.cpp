/*
 * Cuts lumps out of a VBSP file by its directory and reads those whose layout varies or needs
 * extra checks. `lump_data` is the common entry: it checks offset and length, then decodes through
 * `decode_counted`, and the raw, game lump, world light and leaf ambient readers build on its
 * result. The caller's `DecodeBudget` gathers the declared sizes from call to call, game lumps
 * included. The remaining functions turn shared-exponent colours into linear floats and flag words
 * into readable text.
 */
#include "engines/source/bsp/lumps.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/error.h"

namespace tesk_bake::source::bsp {

namespace {

// Copies, since a field may sit at any alignment. The caller must know that `at + 4` is within
// `b`.
int32_t i32_at(std::span<const uint8_t> b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

bool lzma_magic(std::span<const uint8_t> b) { return b.size() >= 4 && std::memcmp(b.data(), "LZMA", 4) == 0; }

// Charges a compressed lump's declared size to the budget before anything is decoded,
// then decodes; the caller adds the context.
lzma::Lump decode_counted(std::span<const uint8_t> stored, DecodeBudget* budget) {
  // Bytes 4 to 7 hold the declared size. Input without the magic, or too short to hold that size,
  // is not charged.
  if (budget && lzma_magic(stored) && stored.size() >= 8) {
    uint32_t declared;
    std::memcpy(&declared, stored.data() + 4, 4);
    // The `min` keeps the unsigned subtraction from wrapping. With a cap of 100 and 70 used, a
    // declared 30 passes and 31 fails; a refused lump leaves `used` as it was.
    if (declared > budget->cap - std::min(budget->used, budget->cap))
      tesk::fail("the map decodes to more than {} bytes", budget->cap);
    budget->used += declared;
  }
  return lzma::decode_lump(stored);
}

// 2^e / 255 for every signed exponent byte (2^e exact; the lowest two are subnormal).
constexpr std::array<float, 256> RGBEXP_SCALE = [] {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    // The byte is read as signed: 1 gives a factor of 2/255, 255 means -1 and gives 0.5/255.
    const int e = int8_t(uint8_t(i));
    // At most one of the two loops runs, and neither for exponent 0. Doubling and halving work in
    // a constant expression and stay exact.
    float v = 1.0f;
    for (int k = 0; k < e; ++k) v *= 2.0f;
    for (int k = 0; k > e; --k) v *= 0.5f;
    t[size_t(i)] = v / 255.0f;
  }
  return t;
}();

}  // namespace

float rgbexp_scale(uint8_t exponent) { return RGBEXP_SCALE[exponent]; }

// {255, 0, 0, 1} gives a red of about 2: results are not clamped to 1.
std::array<float, 3> rgbexp_linear(const std::array<uint8_t, 4>& c) {
  const float s = RGBEXP_SCALE[c[3]];
  return {float(c[0]) * s, float(c[1]) * s, float(c[2]) * s};
}

// `file` must hold the whole header, as the directory entry is read unchecked; `Bsp::parse`
// ensures this before its first call.
LumpData lump_data(std::span<const uint8_t> file, int index, DecodeBudget* budget) {
  // Entries of 16 bytes follow the 8 bytes of magic and version, so lump 3 has its entry at 56.
  const size_t at = 8 + 16 * size_t(index);
  LumpData out;
  out.offset = i32_at(file, at);
  out.length = i32_at(file, at + 4);
  out.version = i32_at(file, at + 8);
  if (out.offset < 0 || out.length < 0) tesk::fail("lump {}: negative offset/length", index);
  // Added in 64 bits, because two large 32-bit values would overflow before the comparison with
  // the file size.
  const uint64_t end = uint64_t(out.offset) + uint64_t(out.length);
  if (end > file.size())
    tesk::fail("lump {}: {}+{} runs past the {} byte file", index, out.offset, out.length, file.size());
  const auto stored = file.subspan(size_t(out.offset), size_t(out.length));
  out.lump = tesk::with_context(fmt::format("lump {}: decompressing", index),
                                [&] { return decode_counted(stored, budget); });
  return out;
}

std::vector<uint8_t> raw_lump(std::span<const uint8_t> file, int index, DecodeBudget* budget) {
  LumpData d = lump_data(file, index, budget);
  // A decoded buffer is moved out without a copy; otherwise the bytes are copied, so the result
  // owns its data either way.
  if (d.lump.decoded()) return std::move(d.lump).take();
  const auto b = d.bytes();
  return {b.begin(), b.end()};
}

// Reads the directory in lump 35, then cuts each game lump out of the whole file: the offsets in
// the entries count from the file's start, not from the lump's.
std::vector<GameLump> read_game_lumps(std::span<const uint8_t> file, DecodeBudget* budget) {
  const LumpData lump = lump_data(file, 35, budget);
  const auto bytes = lump.bytes();
  if (bytes.empty()) return {};
  const uint64_t limit = uint64_t(lump.offset) + uint64_t(lump.length);
  Reader r{bytes};
  const int32_t count = tesk::with_context("lump 35: count", [&] { return r.i32(); });
  if (count < 0) tesk::fail("lump 35: negative game lump count");

  struct Entry {
    uint32_t id;
    uint16_t flags, version;
    int32_t offset, length;
  };
  // The directory is read to its end before any data, since the end of a compressed game lump may
  // depend on the entry after it.
  std::vector<Entry> entries;
  // Each entry takes 16 bytes of the lump: room is never promised beyond them.
  entries.reserve(std::min<size_t>(size_t(count), (bytes.size() - 4) / 16));
  for (int32_t j = 0; j < count; ++j) {
    Entry e{};
    tesk::with_context(fmt::format("lump 35: game lump {}", j), [&] {
      const auto id = r.bytes4();
      // The first byte is the lowest: the file bytes 70 72 70 73 (hex) give 0x73707270, which
      // spells "sprp" from the top byte down.
      e.id = uint32_t(id[3]) << 24 | uint32_t(id[2]) << 16 | uint32_t(id[1]) << 8 | id[0];
    });
    e.flags = r.u16();
    e.version = r.u16();
    e.offset = r.i32();
    e.length = r.i32();
    if (e.offset < 0 || e.length < 0) tesk::fail("lump 35: game lump {}: negative offset/length", j);
    entries.push_back(e);
  }

  std::vector<GameLump> out;
  for (size_t j = 0; j < entries.size(); ++j) {
    const Entry& e = entries[j];
    // An empty entry yields no game lump, yet its offset still serves as the end of the entry
    // before it.
    if (e.id == 0 && e.length == 0) continue;
    const uint64_t start = uint64_t(e.offset);
    uint64_t end;
    // With bit 0 set the entry's length is not used. The data runs to the next entry's offset, or
    // to the end of lump 35 if that offset does not lie beyond the start: 1000 followed by 1400
    // gives 400 bytes, 1000 followed by 0 runs to the limit.
    if (e.flags & 1) {
      end = j + 1 < entries.size() && uint64_t(entries[j + 1].offset) > start ? uint64_t(entries[j + 1].offset)
                                                                            : limit;
    } else {
      end = start + uint64_t(e.length);
    }
    // `end` can fall below `start` when the limit is used; without this test the subtraction for
    // the span would wrap.
    if (end < start || end > file.size())
      tesk::fail("lump 35: game lump {}: {}..{} runs past the {} byte file", j, start, end, file.size());
    GameLump g;
    g.id = e.id;
    g.flags = e.flags;
    g.version = e.version;
    const auto stored = file.subspan(size_t(start), size_t(end - start));
    lzma::Lump decoded = tesk::with_context(fmt::format("lump 35: game lump {}", j),
                                            [&] { return decode_counted(stored, budget); });
    // Whether decoding took place decides here, not the flag, which is only passed on.
    if (decoded.decoded()) {
      g.data = std::move(decoded).take();
    } else {
      g.data.assign(stored.begin(), stored.end());
    }
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<WorldLight> read_worldlights(std::span<const uint8_t> file, int index, int32_t map_version,
                                         DecodeBudget* budget) {
  const LumpData lump = lump_data(file, index, budget);
  const auto bytes = lump.bytes();
  size_t size;
  // The length settles the record size, with 100 tried first and only above version 20. 2200 bytes
  // fit both: version 21 reads 22 lights, version 20 reads 25. An empty lump gives no lights.
  if (map_version > 20 && bytes.size() % 100 == 0) {
    size = 100;
  } else if (bytes.size() % 88 == 0) {
    size = 88;
  } else {
    tesk::fail("lump {}: {} bytes fits neither the 88 byte (v19/20) nor the 100 byte (v21) worldlight", index,
               bytes.size());
  }
  std::vector<WorldLight> out(bytes.size() / size);
  for (size_t i = 0; i < out.size(); ++i) {
    tesk::with_context(fmt::format("lump {}: record {}", index, i), [&] {
      Reader r{bytes.subspan(i * size, size)};
      WorldLight& w = out[i];
      w.origin = r.vec3();
      w.intensity = r.vec3();
      w.normal = r.vec3();
      // Only the 100-byte form has these 12 bytes; they push all later fields back.
      if (size == 100) w.extra = r.vec3();
      // Read and dropped, like the float after the cones, to keep the following fields in place.
      r.i32();
      w.emit_type = r.i32();
      w.style = r.i32();
      w.inner_cone = r.f32();
      w.outer_cone = r.f32();
      r.f32();
      w.radius = r.f32();
      w.constant_attn = r.f32();
      w.linear_attn = r.f32();
      w.quadratic_attn = r.f32();
    });
  }
  return out;
}

std::vector<LeafAmbientIndex> read_leaf_ambient_index(std::span<const uint8_t> file, int index,
                                                      DecodeBudget* budget) {
  try {
    const LumpData lump = lump_data(file, index, budget);
    const auto b = lump.bytes();
    if (b.empty() || b.size() % 4 != 0) return {};
    std::vector<LeafAmbientIndex> out(b.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
      // The count comes before the first index in each 4-byte record.
      std::memcpy(&out[i].count, b.data() + 4 * i, 2);
      std::memcpy(&out[i].first, b.data() + 4 * i + 2, 2);
    }
    return out;
  } catch (const tesk::Error&) {
    return {};
  }
}

std::vector<LeafAmbientLighting> read_leaf_ambient(std::span<const uint8_t> file, int index, DecodeBudget* budget) {
  try {
    const LumpData lump = lump_data(file, index, budget);
    const auto b = lump.bytes();
    // 28 is tried first, so 168 bytes make six records of 28 and not seven of 24. Zero bytes also
    // pass as 28 and give an empty list.
    const size_t size = b.size() % 28 == 0 ? 28 : b.size() % 24 == 0 ? 24 : 0;
    if (size == 0) return {};
    std::vector<LeafAmbientLighting> out(b.size() / size);
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t* p = b.data() + i * size;
      for (size_t f = 0; f < 6; ++f) std::memcpy(out[i].cube[f].data(), p + 4 * f, 4);
      if (size == 28) {
        out[i].pos = {p[24], p[25], p[26]};
      } else {
        // The 24-byte form stores no position, so the sample is put at the middle of the byte
        // range.
        out[i].pos = {128, 128, 128};
      }
    }
    return out;
  } catch (const tesk::Error&) {
    return {};
  }
}

namespace {

struct FlagName {
  const char* name;
  uint32_t bit;
};

constexpr FlagName CONTENTS_NAMES[] = {
    {"solid", 0x1},           {"window", 0x2},         {"aux", 0x4},           {"grate", 0x8},
    {"slime", 0x10},          {"water", 0x20},         {"mist", 0x40},         {"opaque", 0x80},
    {"testfogvolume", 0x100}, {"playerclip", 0x10000}, {"monsterclip", 0x20000}, {"detail", 0x8000000},
    {"translucent", 0x10000000}, {"ladder", 0x20000000},
};

constexpr FlagName SURFACE_NAMES[] = {
    {"light", 0x1},       {"sky2d", 0x2},       {"sky", 0x4},          {"warp", 0x8},
    {"trans", 0x10},      {"noportal", 0x20},   {"trigger", 0x40},     {"nodraw", 0x80},
    {"hint", 0x100},      {"skip", 0x200},      {"nolight", 0x400},    {"bumplight", 0x800},
    {"noshadows", 0x1000}, {"nodecals", 0x2000}, {"nochop", 0x4000},   {"hitbox", 0x8000},
};

// Joins the names of the set bits in table order and adds unnamed bits as one hex number: for
// contents, 0x21 gives "solid|water", 0x201 gives "solid|0x200" and 0 gives "-".
template <size_t N>
std::string flag_text(uint32_t v, const FlagName (&table)[N]) {
  std::string out;
  uint32_t left = v;
  for (const FlagName& f : table) {
    if (v & f.bit) {
      if (!out.empty()) out += '|';
      out += f.name;
    }
    left &= ~f.bit;
  }
  if (left != 0) {
    if (!out.empty()) out += '|';
    out += fmt::format("0x{:x}", left);
  }
  return out.empty() ? "-" : out;
}

}  // namespace

std::string contents_text(uint32_t contents) { return flag_text(contents, CONTENTS_NAMES); }
std::string surface_text(uint32_t surface) { return flag_text(surface, SURFACE_NAMES); }

// Takes the surface flags first but prints the contents first. The casts to unsigned let a set top
// bit print as 0x80000000 and not as a negative number.
std::string describe(int32_t surface, int32_t contents) {
  return fmt::format("contents {} surf {}", contents_text(uint32_t(contents)), surface_text(uint32_t(surface)));
}

}  // namespace tesk_bake::source::bsp
