/*
 * Reads a texture header, works out where each mip level is stored, and loads the levels that fit
 * a size limit. `load` runs the steps in order: `read` fills a `Txtr`, `mips` derives sizes,
 * offsets and sources from it and the asset entry, and `load_txtr` fetches and unpacks the chosen
 * levels. Levels are numbered from the largest: the optional group comes first, then the streamed
 * one, then those in the pak. Block formats other than Bc2 keep their blocks beside a decoded
 * preview, and the rest go through `dds::loaded`.
 */
#include "engines/apex/texture/texture.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "images/dds/dds.h"
#include "readers/bytes/bytes.h"
#include "readers/kestrune/kestrune.h"
#include "stream/mod.h"

namespace tesk_bake::apex::texture {

namespace {

struct Format {
  uint16_t index;
  uint32_t dxgi;
  uint32_t bytes;  // per 4x4 block, or per pixel
  bool block;
};

// The indices have gaps, so `format_of` searches by value and a row's place means nothing.
constexpr Format FORMATS[] = {
    {0, 71, 8, true},   {1, 72, 8, true},   {2, 74, 16, true},  {3, 75, 16, true},  {4, 77, 16, true},
    {5, 78, 16, true},  {6, 80, 8, true},   {7, 81, 8, true},   {8, 83, 16, true},  {9, 84, 16, true},
    {10, 95, 16, true}, {11, 96, 16, true}, {12, 98, 16, true}, {13, 99, 16, true}, {31, 28, 4, false},
    {32, 29, 4, false}, {44, 49, 2, false}, {53, 61, 1, false},
};

const Format& format_of(uint16_t index) {
  for (const auto& f : FORMATS)
    if (f.index == index) return f;
  tesk::fail("texture format {} is not one this build reads", index);
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Stops at 255 where a plain byte sum would wrap: 200 and 100 give 255, not 44.
uint8_t sat_add(uint8_t a, uint8_t b) { return uint8_t(std::min(255, int(a) + int(b))); }

}  // namespace

uint32_t Txtr::dxgi() const { return format_of(format).dxgi; }

// A usage listed here decides the slot alone. For others the file name is searched, and the first
// match in the order below wins.
uint8_t Txtr::slot() const {
  switch (usage) {
    case 4: case 34: case 45: return 0;
    case 5: case 8: case 9: case 17: case 25: case 26: case 44: return 255;
    case 6: return 5;
    case 12: return 1;
    case 13: return 4;
    case 19: case 22: case 23: case 24: return 3;
    default: break;
  }
  // The folders are cut off, so a directory with "_col" in its name does not make its textures
  // colour maps.
  size_t sep = name.find_last_of("/\\");
  std::string f = lower(sep == std::string::npos ? name : name.substr(sep + 1));
  auto has = [&](const char* s) { return f.find(s) != std::string::npos; };
  if (has("_col") || has("_albedo")) return 0;
  if (has("_nml") || has("_normal")) return 1;
  if (has("_spc")) return 4;
  if (has("_ilm") || has("_emis")) return 3;
  if (has("_det")) return 5;
  return 255;
}

bool Txtr::is_mask() const {
  if (usage == 5 || usage == 8 || usage == 9 || usage == 44) return true;
  // The name counts only when usage is 0, and here the folders are searched too.
  if (usage != 0) return false;
  std::string l = lower(name);
  return l.find("_opa") != std::string::npos || l.find("_msk") != std::string::npos;
}

Txtr read(const rpak::Rpak& pak, const rpak::AssetEntry& entry) {
  if (entry.version != 10) tesk::fail("txtr v{}, this build reads v10", entry.version);
  rpak::Slice head = pak.at(entry.head, 56);
  bytes::Bytes h{head.bytes()};
  Txtr t;
  // Braces evaluate from left to right, so the page is read before the offset. The reads below
  // depend on their order in the same way, as each moves the cursor on.
  rpak::PagePtr name{h.u32(), h.u32()};
  if (name.page != 0xFFFFFFFF && name.offset != 0xFFFFFFFF) {
    try {
      // A name that cannot be read stays empty and does not fail the texture. `slot` and `is_mask`
      // then have just the usage to go by.
      t.name = pak.string(name);
    } catch (const tesk::Error&) {
    }
  }
  t.format = h.u16();
  t.width = h.u16();
  t.height = h.u16();
  h.u16();
  uint8_t layers = uint8_t(h.u16() & 0xFF);
  // Zero layers count as one. Otherwise the pak levels in `mips` would take no room and share one
  // offset.
  t.layers = layers == 0 ? 1 : layers;
  h.pos = 24;
  t.permanent = h.u8();
  t.streamed = h.u8();
  t.optional = h.u8();
  h.u8();
  t.other_mips = h.u8();
  t.usage = h.u8();
  t.packing = h.u16();
  for (auto& s : t.packed_sizes) s = h.u16();
  return t;
}

std::vector<Mip> mips(const Txtr& t, const rpak::AssetEntry& entry) {
  // With 1 optional, 2 streamed and 7 permanent levels, n is 10: level 0 is optional, 1 and 2 are
  // streamed, and 3 to 9 lie in the pak.
  uint8_t n = sat_add(sat_add(t.permanent, t.streamed), t.optional);
  if (n == 0) tesk::fail("{}: a texture with no mip levels", t.name);
  if (t.other_mips != 0) tesk::fail("{}: {} mips of a kind this build does not know", t.name, t.other_mips);
  const Format& f = format_of(t.format);
  // Streamed levels first count from the optional group; the sum may pass n.
  const unsigned streamed_levels = unsigned(t.streamed) + t.optional;
  std::vector<Mip> out(n);
  for (int m = n - 1; m >= 0; --m) {
    Mip& x = out[size_t(m)];
    x.level = uint8_t(m);
    // Levels 16 and above are 1x1: a shift that far is not defined for 16-bit sides.
    x.width = m >= 16 ? 1 : std::max<uint32_t>(uint32_t(t.width) >> m, 1);
    x.height = m >= 16 ? 1 : std::max<uint32_t>(uint32_t(t.height) >> m, 1);
    // Sides round up to whole blocks: a 10x6 level at 8 bytes a block is 3 by 2 blocks, 48 bytes.
    x.size = f.block ? uint64_t((x.width + 3) / 4) * ((x.height + 3) / 4) * f.bytes : uint64_t(x.width) * x.height * f.bytes;
    // Unpacked levels are padded to 16 bytes, so a single 8-byte block takes 16.
    x.stored = (x.size + 15) / 16 * 16;
    if (unsigned(m) < streamed_levels) {
      // Two bits per level, lowest level in the lowest bits: 0x000F gives packing 3 to levels 0
      // and 1. Level 8 reads the bits of level 0 again.
      x.packing = uint16_t((t.packing >> (2 * (m % 8))) & 3);
      if (x.packing != 0) {
        // `packed_sizes` has seven entries, for levels 0 to 6.
        if (m > 6) tesk::fail("{}: mip {} is packed and has no packed size", t.name, m);
        // The header counts 4096-byte units less one: 0 means 4096 bytes and 2 means 12288.
        x.stored = (uint64_t(t.packed_sizes[size_t(m)]) + 1) * 4096;
      }
    }
  }
  uint64_t running = 0;
  for (int m = n - 1; m >= 0; --m) {
    Mip& x = out[size_t(m)];
    if (unsigned(m) >= streamed_levels) {
      x.source = MipSource::Pak;
      x.offset = running;
      // Pak levels lie smallest first, each with its layers together, so the offset is that of the
      // first layer.
      running += x.stored * t.layers;
      x.present = entry.data.page != 0xFFFFFFFF && entry.data.offset != 0xFFFFFFFF;
    }
  }
  // Places one group in its streaming file, largest level first, the reverse of the pak. For
  // levels of 8192 and 4096 bytes the first lies at `base` and the second at `base` + 8192. A
  // negative `base` marks the levels as not present, and `load_txtr` then leaves their offsets
  // alone.
  auto group = [&](unsigned lo, unsigned hi, MipSource src, int64_t base) {
    // The level counts can add up to more than the capped n, and `out` has just n entries.
    hi = std::min<unsigned>(hi, n);
    uint64_t total = 0;
    for (unsigned m = lo; m < hi; ++m) total += out[m].stored;
    uint64_t upto = 0;
    for (int m = int(hi) - 1; m >= int(lo); --m) {
      Mip& x = out[size_t(m)];
      upto += x.stored;
      x.source = src;
      x.offset = uint64_t(base) + total - upto;
      x.present = base >= 0;
    }
  };
  group(t.optional, unsigned(t.optional) + t.streamed, MipSource::Streamed, entry.streamed);
  group(0, t.optional, MipSource::Optional, entry.opt_streamed);
  return out;
}

bake::atlas::Loaded load_txtr(const vfs::ApexVfs& view, const rpak::Rpak& pak, const rpak::AssetEntry& entry,
                              const Txtr& t, uint32_t max) {
  std::vector<Mip> all = mips(t, entry);
  // Refused before any mip is read: a packed mip's buffer is sized from the header.
  if (uint64_t(t.width) * t.height > bake::atlas::MAX_TEXELS)
    tesk::fail("{}: a {}x{} texture is larger than this build reads", t.name, t.width, t.height);
  // Holds pointers into `all`, which must not change from here on. Level order is kept, so the
  // last entry is the smallest present level.
  std::vector<const Mip*> present;
  for (const auto& m : all)
    if (m.present) present.push_back(&m);
  if (present.empty()) tesk::fail("no mip of a {}x{} texture fits {}", t.width, t.height, max);
  std::vector<const Mip*> chosen;
  if (max == 0) {
    chosen = present;
  } else {
    for (const Mip* m : present)
      if (m->width <= max && m->height <= max) chosen.push_back(m);
    // When even the smallest present level is above the limit, it is used anyway.
    if (chosen.empty()) chosen.push_back(present.back());
  }
  std::vector<std::vector<uint8_t>> bufs;
  for (const Mip* m : chosen) {
    std::vector<uint8_t> raw;
    switch (m->source) {
      case MipSource::Pak: {
        // Added in 64 bits, since the sum may not fit the 32-bit page offset it is narrowed to
        // below.
        uint64_t off = uint64_t(entry.data.offset) + m->offset;
        if (off > 0xFFFFFFFF) tesk::fail("a mip offset overflows its page");
        // `stored` covers one layer, so a texture with several layers yields its first.
        rpak::Slice s = pak.at(entry.data.page, uint32_t(off), m->stored);
        raw.assign(s.bytes().begin(), s.bytes().end());
        break;
      }
      case MipSource::Streamed:
        if (pak.starpaks.empty()) tesk::fail("a streamed mip and no streaming file");
        raw = view.starpaks.read_at(pak.starpaks[0], int64_t(m->offset), m->stored);
        break;
      case MipSource::Optional:
        if (pak.opt_starpaks.empty()) tesk::fail("an optional mip and no optional streaming file");
        raw = view.starpaks.read_at(pak.opt_starpaks[0], int64_t(m->offset), m->stored);
        break;
    }
    switch (m->packing) {
      case 0:
        if (raw.size() < m->size) tesk::fail("{}: mip {} holds {} of {} bytes", t.name, m->level, raw.size(), m->size);
        // Drops the padding: an 8-byte level stored as 16 goes on with 8.
        raw.resize(m->size);
        bufs.push_back(std::move(raw));
        break;
      case 3: {
        std::vector<uint8_t> out;
        tesk::with_context(fmt::format("mip {} of {}", m->level, t.name), [&] {
          // The chunk walk reads headers only: a stream that would not fill the level is
          // refused before the level's buffer exists.
          auto walked = ::kestrune::stream::seek_chunks(raw, m->size);
          if (!walked.ok()) tesk::fail("kestrune seek walk: {}", walked.error().text());
          if (walked.value().empty() || walked.value().back().output_end != m->size)
            tesk::fail("{}: mip {} unpacks to {} B", t.name, m->level, m->size);
          out.resize(m->size);
          // Takes the chunk list from the walk above, whose last chunk is known to end at the
          // level's size.
          tesk_bake::kestrune::decompress_seekable_into(raw, out, walked.value());
        });
        bufs.push_back(std::move(out));
        break;
      }
      case 1:
        tesk::fail("{}: mip {} is {} compressed, which this build does not read", t.name, m->level, "pakfile");
      case 2:
        tesk::fail("{}: mip {} is {} compressed, which this build does not read", t.name, m->level, "snowflake");
      default:
        tesk::fail("{}: mip {} has compression {}", t.name, m->level, m->packing);
    }
  }
  uint32_t dxgi = t.dxgi();
  // The buffers are in level order, so the first chosen level gives the image its width and
  // height.
  dds::Dds d = dds::from_desc(chosen[0]->width, chosen[0]->height, dxgi, std::move(bufs));
  if (d.format.kind == dds::Format::Kind::Block && d.format.block != tesk::bc::Block::Bc2) {
    // The preview is the largest chosen level with both sides at most 256, or the smallest chosen
    // one if none is. From 1024, 512, 256 and 128 it takes 256.
    size_t pick = chosen.size() - 1;
    for (size_t i = 0; i < chosen.size(); ++i)
      if (std::max(chosen[i]->width, chosen[i]->height) <= 256) {
        pick = i;
        break;
      }
    // The preview is decoded from the chosen level where it lies, lent and taken back,
    // not from a copy of it.
    dds::Dds preview;
    preview.width = chosen[pick]->width;
    preview.height = chosen[pick]->height;
    preview.format = d.format;
    preview.mips.push_back(std::move(d.mips[pick]));
    bake::atlas::Loaded out;
    out.pixels = dds::decode(preview);
    // Must come before the mips move into `blocks`, or the kept chain would lack this level's
    // data.
    d.mips[pick] = std::move(preview.mips[0]);
    bake::atlas::SourceBlocks blocks;
    // These are the sides of the first chosen level, while `pixels` may hold a smaller one.
    blocks.width = d.width;
    blocks.height = d.height;
    using tesk::bc::Block;
    using E = tesk::ImageEncoding;
    switch (d.format.block) {
      case Block::Bc1: blocks.encoding = E::Bc1; break;
      case Block::Bc3: blocks.encoding = E::Bc3; break;
      case Block::Bc4: blocks.encoding = E::Bc4; break;
      case Block::Bc5: blocks.encoding = E::Bc5; break;
      case Block::Bc6h: blocks.encoding = E::Bc6h; break;
      default: blocks.encoding = E::Bc7; break;
    }
    blocks.mips = std::move(d.mips);
    out.source = std::move(blocks);
    return out;
  }
  return dds::loaded(std::move(d));
}

bake::atlas::Loaded load(const vfs::ApexVfs& view, const rpak::Rpak& pak, const rpak::AssetEntry& entry, uint32_t max) {
  Txtr t = read(pak, entry);
  // The name is known only after `read`, so this context covers the errors of loading and not
  // those of the header.
  return tesk::with_context(fmt::format("texture {}", t.name), [&] { return load_txtr(view, pak, entry, t, max); });
}

}  // namespace tesk_bake::apex::texture
