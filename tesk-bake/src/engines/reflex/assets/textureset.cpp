/*
 * Reads a file's named records and loads their textures through offsets counted from the start of
 * that file. parse lists the records without following their offsets; load later picks one offset,
 * and mips_at reads the description there through desc_at and then the mips right behind it. The
 * set keeps no pixels, so load must be given the same bytes that parse was. A bad offset therefore
 * shows up when its texture is loaded, not when the set is parsed.
 */
#include "engines/reflex/assets/textureset.h"

#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/error.h"
#include "core/text.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::reflex::textureset {

namespace {

// Bytes per 4 × 4 block (block formats) or per pixel, by DXGI number.
struct Kind {
  bool block;
  uint32_t bytes;
};

// BC1 and BC4 take 8 bytes a block; BC3, BC5, BC6H and BC7 take 16. BC2 (73 to 75) is not listed,
// so it yields nothing and mips_at refuses it.
std::optional<Kind> kind_of(uint32_t dxgi) {
  switch (dxgi) {
    case 70: case 71: case 72: case 79: case 80: case 81: return Kind{true, 8};
    case 76: case 77: case 78: case 82: case 83: case 84: case 94: case 95: case 96: case 97: case 98: case 99:
      return Kind{true, 16};
    case 27: case 28: case 29: case 87: case 88: case 89: case 90: case 91: return Kind{false, 4};
    case 60: case 61: return Kind{false, 1};
    case 48: case 49: return Kind{false, 2};
    default: return std::nullopt;
  }
}

// The name ends at the first zero byte, and what follows it is ignored. A field without one is
// used whole; the search never leaves the field.
std::string fixed_name(std::span<const uint8_t> field) {
  const char* p = reinterpret_cast<const char*>(field.data());
  const void* nul = std::memchr(p, 0, field.size());
  const size_t n = nul ? size_t(static_cast<const char*>(nul) - p) : field.size();
  return tesk::text::lossy_utf8(std::string_view(p, n));
}

}  // namespace

// Only the last part goes: "a/b_c_d" gives "a/b_c", while "_x" stays "_x".
std::string set_path_of(std::string_view path) {
  const size_t at = path.rfind('_');
  if (at == std::string_view::npos || at == 0) return std::string(path);
  return std::string(path.substr(0, at));
}

TextureSet parse(std::span<const uint8_t> data) {
  if (data.size() < HEADER_BYTES)
    tesk::fail("textureset of {} bytes is shorter than its {} byte header", data.size(), HEADER_BYTES);
  bytes::Bytes c{data};
  const uint16_t version = c.u16(), magic = c.u16();
  if (version != 32 || magic != 0xD00F) tesk::fail("textureset header {}/{:#x} is not {}/{:#x}", version, magic, 32, 0xd00f);
  TextureSet set;
  set.name = fixed_name(c.take(112));
  // The cursor stands at 116 after the name, so 16 bytes are passed over. The count fills 132 to
  // 135, and the 4 bytes after it, up to the first record at 140, are not read.
  c.pos = 132;
  const uint32_t n = c.u32();
  // Records are only made once their bytes are there, so a huge count costs nothing.
  for (uint32_t i = 0; i < n; ++i) {
    // Record 2 starts at 140 + 2 * 156 = 452. The product is made in 64 bits, so a large index
    // cannot wrap back into the file.
    const uint64_t at = HEADER_BYTES + uint64_t{RECORD_BYTES} * i;
    set.records.push_back(tesk::with_context(fmt::format("textureset record {} at {}", i, at), [&] {
      bytes::Bytes r{data, at};
      auto raw = r.take(RECORD_BYTES);
      // Behind the 128-byte name come three offsets and four extra words: 128 + 12 + 16 = 156, the
      // whole record.
      bytes::Bytes f{raw, 128};
      Record rec;
      rec.a = int32_t(f.u32());
      rec.b = int32_t(f.u32());
      rec.c = int32_t(f.u32());
      rec.name = fixed_name(raw.subspan(0, 128));
      for (auto& x : rec.extra) x = f.u32();
      return rec;
    }));
  }
  return set;
}

Desc desc_at(std::span<const uint8_t> data, uint64_t d) {
  bytes::Bytes c{data, d};
  Desc out;
  out.width = tesk::with_context(fmt::format("texture desc at {}", d), [&] { return c.u32(); });
  out.height = c.u32();
  out.mips = c.u32();
  out.layers = c.u32();
  out.format = c.u32();
  // Five words, these 20 bytes and the flags make 44, which is DESC_BYTES, where mips_at expects
  // the first mip.
  c.skip(20);
  out.flags = c.u32();
  return out;
}

dds::Dds mips_at(std::span<const uint8_t> data, uint64_t d) {
  const Desc desc = desc_at(data, d);
  // The flag is tested on its own because a cube map can claim a single layer.
  if (desc.layers != 1 || (desc.flags & 0x4))
    tesk::fail("texture at {} is a cubemap or array of {} layers", d, desc.layers);
  const auto kind = kind_of(desc.format);
  if (!kind) tesk::fail("DXGI format {} is not decoded", desc.format);
  if (desc.mips < 1 || desc.mips > MAX_MIPS) tesk::fail("texture at {} claims {} mips", d, desc.mips);
  bytes::Bytes c{data, d + DESC_BYTES};
  std::vector<std::vector<uint8_t>> mips;
  uint64_t w = desc.width, h = desc.height;
  for (uint32_t k = 0; k < desc.mips; ++k) {
    const uint64_t ww = std::max<uint64_t>(w, 1), hh = std::max<uint64_t>(h, 1);
    // In 128 bits: a 2^32-wide claim must fail as too big for the file, not wrap.
    const unsigned __int128 size = kind->block ? (unsigned __int128)((ww + 3) / 4) * ((hh + 3) / 4) * kind->bytes
                                               : (unsigned __int128)ww * hh * kind->bytes;
    const size_t want = size > SIZE_MAX ? SIZE_MAX : size_t(size);
    auto mip = tesk::with_context(fmt::format("mip {} of the texture at {}", k, d), [&] { return c.take(want); });
    mips.emplace_back(mip.begin(), mip.end());
    // Sides halve downwards but stop at 1: 5 × 2, then 2 × 1, then 1 × 1.
    w = std::max<uint64_t>(w / 2, 1);
    h = std::max<uint64_t>(h / 2, 1);
  }
  return dds::from_desc(desc.width, desc.height, desc.format, std::move(mips));
}

bake::atlas::Loaded load(std::span<const uint8_t> data, const TextureSet& set, size_t index) {
  if (index >= set.records.size()) tesk::fail("{} has no record {}", set.name, index);
  const Record& r = set.records[index];
  // Offset 0 counts as present; only negative values are passed over. With a = 500, b = 900 and c
  // = -1 this takes 900.
  const int32_t off = r.c >= 0 ? r.c : r.b >= 0 ? r.b : r.a;
  if (off < 0) tesk::fail("{}/{} has no texture data", set.name, r.name);
  dds::Dds tex = tesk::with_context(fmt::format("{}/{}", set.name, r.name), [&] { return mips_at(data, uint64_t(off)); });
  return dds::loaded(std::move(tex));
}

}  // namespace tesk_bake::reflex::textureset
