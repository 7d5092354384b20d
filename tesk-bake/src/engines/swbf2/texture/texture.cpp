/*
 * Picks one stored format of a texture chunk and decodes its first level to RGBA8. `load` walks
 * the formats, has `format_of` rank each code, gathers the level payloads and keeps the best
 * candidate; pixels are decoded after that choice, by the block decoder or one by one through
 * `pixel`. Until then the levels are views into the chunk's bytes, which must stay alive during
 * the call.
 */
#include "engines/swbf2/texture/texture.h"

#include <cstring>
#include <vector>

#include "bc/bc.h"
#include "core/error.h"

namespace tesk_bake::swbf2::texture {

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Scales a value of `bits` bits to 0..255, rounded to nearest by adding half the divisor first.
// With 5 bits, 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
uint8_t widen(uint32_t v, unsigned bits) {
  uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Block counts round up, so a partial block takes its full size: 5x3 at 8 bytes per block is 2 x 1
// blocks, 16 bytes.
uint64_t level_bytes(const Format& f, uint32_t w, uint32_t h) {
  if (f.block) return uint64_t((w + 3) / 4) * ((h + 3) / 4) * f.bytes;
  return uint64_t(w) * h * f.bytes;
}

// Expects an unblocked code that `format_of` accepts and that format's byte count readable at `p`;
// another code would leave `o` unwritten.
void pixel(uint32_t code, const uint8_t* p, uint8_t* o) {
  auto u16 = [&] { return uint32_t(p[0]) | uint32_t(p[1]) << 8; };
  switch (code) {
    case 20: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; break;
    case 21: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; break;
    case 22: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255; break;
    case 23: {
      uint32_t v = u16();
      // Red sits in the top five bits: 0xF800 becomes 255, 0, 0, 255.
      o[0] = widen(v >> 11, 5), o[1] = widen((v >> 5) & 63, 6), o[2] = widen(v & 31, 5), o[3] = 255;
      break;
    }
    case 24:
    case 25: {
      uint32_t v = u16();
      o[0] = widen((v >> 10) & 31, 5), o[1] = widen((v >> 5) & 31, 5), o[2] = widen(v & 31, 5);
      // Code 24 ignores the top bit and is opaque; code 25 reads it as on or off alpha.
      o[3] = code == 24 || (v & 0x8000) ? 255 : 0;
      break;
    }
    case 26:
    case 30: {
      uint32_t v = u16();
      o[0] = widen((v >> 8) & 15, 4), o[1] = widen((v >> 4) & 15, 4), o[2] = widen(v & 15, 4);
      o[3] = code == 30 ? 255 : widen(v >> 12, 4);
      break;
    }
    case 28: o[0] = o[1] = o[2] = 255, o[3] = p[0]; break;
    case 50: o[0] = o[1] = o[2] = p[0], o[3] = 255; break;
    case 51: o[0] = o[1] = o[2] = p[0], o[3] = p[1]; break;
  }
}

struct Choice {
  Format format;
  uint32_t width = 0, height = 0;
  std::vector<std::span<const uint8_t>> levels;
};

}  // namespace

// The second value is the rank `load` compares, higher being preferred.
std::optional<Format> format_of(uint32_t code) {
  switch (code) {
    case 20: return Format{code, 2, 3, false};
    case 21:
    case 22: return Format{code, 2, 4, false};
    case 23:
    case 24:
    case 25:
    case 26:
    case 30:
    case 51: return Format{code, 1, 2, false};
    case 28:
    case 50: return Format{code, 1, 1, false};
  }
  if (code == fourcc("DXT1")) return Format{code, 4, 8, true};
  if (code == fourcc("DXT2") || code == fourcc("DXT3")) return Format{code, 3, 16, true};
  if (code == fourcc("DXT4") || code == fourcc("DXT5")) return Format{code, 4, 16, true};
  return std::nullopt;
}

bake::atlas::Loaded load(const ucfb::Chunk& tex) {
  std::string name = tex.asset_name().value_or("");
  std::optional<Choice> best;
  uint64_t best_score = 0;
  ucfb::Chunks fmts = tex.children();
  while (auto fmt = fmts.next()) {
    if (!fmt->is("FMT_") || fmt->data.size() < 8) continue;
    auto info = fmt->child("INFO");
    if (!info || info->data.size() < 16) continue;
    uint32_t code;
    uint16_t w, h;
    std::memcpy(&code, info->data.data(), 4);
    std::memcpy(&w, info->data.data() + 4, 2);
    std::memcpy(&h, info->data.data() + 6, 2);
    auto f = format_of(code);
    // A rejected format is passed over by itself; the walk goes on to the next one.
    if (info->data[12] != 1 || w == 0 || h == 0 || !f) continue;
    auto face = fmt->child("FACE");
    if (!face) continue;
    Choice c{*f, w, h, {}};
    ucfb::Chunks lvls = face->children();
    while (auto lvl = lvls.next()) {
      if (!lvl->is("LVL_") || lvl->data.size() < 8) continue;
      auto body = lvl->child("BODY");
      if (!body) continue;
      size_t i = c.levels.size();
      // Sides halve per level and stop at 1, so 64x16 at level 5 is 2x1. The limit of 32 keeps the
      // shift below the width of the integer, past which it is undefined.
      uint32_t lw = i < 32 ? std::max<uint32_t>(w >> i, 1) : 1, lh = i < 32 ? std::max<uint32_t>(h >> i, 1) : 1;
      uint64_t need = level_bytes(*f, lw, lh);
      // A short body ends the list, since a level's place in the list sets its size. A longer body
      // is trimmed to the bytes needed.
      if (body->data.size() < need) break;
      c.levels.push_back(body->data.first(need));
    }
    if (c.levels.empty()) continue;
    // The width stays below 65536, so it only decides between equal ranks: rank 4 at 64 wide
    // scores 262208 and beats rank 3 at 1024 wide with 197632. A full tie keeps the earlier
    // format.
    uint64_t score = uint64_t(f->rank) * 65536 + w;
    if (!best || score > best_score) {
      best = std::move(c);
      best_score = score;
    }
  }
  if (!best) tesk::fail("{}: no readable format", name);

  bake::atlas::Loaded out;
  const Choice& c = *best;
  // Failures in here are caught below and raised again with the texture's name in front.
  try {
    uint64_t texels = uint64_t(c.width) * c.height;
    if (texels > bake::atlas::MAX_TEXELS)
      tesk::fail("{}x{} is more than {} texels", c.width, c.height, bake::atlas::MAX_TEXELS);
    out.pixels.width = c.width;
    out.pixels.height = c.height;
    if (c.format.block) {
      using tesk::bc::Block;
      Block b = c.format.bytes == 8 ? Block::Bc1 : (c.format.code == fourcc("DXT2") || c.format.code == fourcc("DXT3"))
                                                       ? Block::Bc2
                                                       : Block::Bc3;
      out.pixels.pixels = tesk::bc::decode(b, c.width, c.height, c.levels[0]);
      if (out.pixels.pixels.size() < texels * 4) tesk::fail("bad block image");
      if (b != Block::Bc2) {
        bake::atlas::SourceBlocks blocks;
        blocks.width = c.width;
        blocks.height = c.height;
        blocks.encoding = b == Block::Bc1 ? tesk::ImageEncoding::Bc1 : tesk::ImageEncoding::Bc3;
        for (auto l : c.levels) blocks.mips.emplace_back(l.begin(), l.end());
        out.source = std::move(blocks);
      }
    } else {
      out.pixels.pixels.resize(texels * 4);
      const uint8_t* p = c.levels[0].data();
      for (uint64_t i = 0; i < texels; ++i) pixel(c.format.code, p + i * c.format.bytes, &out.pixels.pixels[i * 4]);
    }
  } catch (const tesk::Error& e) {
    tesk::fail("{}: {}", name, e.message());
  }
  return out;
}

}  // namespace tesk_bake::swbf2::texture
