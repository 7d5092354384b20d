/*
 * Turns the bytes of an IWI file into pixels in three stages: the header is parsed, the mip levels
 * are located by size, and one face is decoded. The format table drives the size arithmetic and
 * decides between the block decoder and the plain texel loops. Levels are views into the caller's
 * bytes, so those bytes must stay alive while levels are in use. A new format needs a table entry
 * plus a case in either the block mapping or the texel switch.
 */
#include "engines/iw/iwi/iwi.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>

#include "bc/bc.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/sat.h"
#include "core/unfilled.h"

namespace tesk_bake::iw::iwi {

namespace {

// The pixel formats of the three games' IWI files, as stored.
constexpr std::array<Format, 7> FORMATS{{
    {1, "ARGB8", 4, false},
    {2, "RGB8", 3, false},
    {3, "GA8", 2, false},
    {4, "A8", 1, false},
    {11, "DXT1", 8, true},
    {12, "DXT3", 16, true},
    {13, "DXT5", 16, true},
}};

// Assembled byte by byte, so neither alignment nor the host's byte order matters; the caller
// checks the length.
uint16_t u16_at(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Must cover each table entry marked as blocks, because the decoders dereference the result
// without testing it.
std::optional<tesk::bc::Block> block_of(uint8_t code) {
  switch (code) {
    case 11: return tesk::bc::Block::Bc1;
    case 12: return tesk::bc::Block::Bc2;
    case 13: return tesk::bc::Block::Bc3;
    default: return std::nullopt;
  }
}

[[noreturn]] void unsupported(uint8_t code) { tesk::fail("IWI format {:#x} is not supported", code); }

}  // namespace

std::span<const Format> formats() { return FORMATS; }

const Format* format_of(uint8_t code) {
  for (const Format& f : FORMATS)
    if (f.code == code) return &f;
  return nullptr;
}

// The products saturate instead of wrapping, so an absurd size stays huge and fails the callers'
// comparison with the bytes present.
uint64_t face_bytes(uint8_t code, uint32_t w, uint32_t h) {
  const Format* f = format_of(code);
  if (!f) unsupported(code);
  // Sides round up to whole blocks: a 5x5 DXT1 face takes 2 x 2 blocks of 8 bytes, 32 in all, and
  // a 1x1 face still takes a full block.
  if (f->blocks) return tesk::sat_mul(tesk::sat_mul((uint64_t(w) + 3) / 4, (uint64_t(h) + 3) / 4), f->unit_bytes);
  return tesk::sat_mul(tesk::sat_mul(w, h), f->unit_bytes);
}

Header parse(std::span<const uint8_t> bytes) {
  auto too_short = [&] { tesk::fail("{} bytes is too short for an IWI header", bytes.size()); };
  // The magic and version need four bytes; the full length can be checked only once the version
  // has given the header size.
  if (bytes.size() < 4) too_short();
  if (bytes[0] != 'I' || bytes[1] != 'W' || bytes[2] != 'i')
    tesk::fail("not an IWI file (magic [{}, {}, {}])", bytes[0], bytes[1], bytes[2]);
  Header h;
  h.version = bytes[3];
  switch (h.version) {
    case 6: h.header_len = 28; break;
    case 8: h.header_len = 32; break;
    case 13: h.header_len = 48; break;
    default: tesk::fail("IWI version {}, expected {}, {} or {}", h.version, 6, 8, 13);
  }
  if (bytes.size() < h.header_len) too_short();
  // Version 8 starts with a four-byte flag word, which pushes the format and the sides four bytes
  // further back than in the other versions.
  if (h.version == 8) {
    h.flags = u32_at(bytes, 4);
    h.format = bytes[8];
    h.width = u16_at(bytes, 10);
    h.height = u16_at(bytes, 12);
    h.depth = u16_at(bytes, 14);
  } else {
    h.format = bytes[4];
    h.flag_byte = bytes[5];
    h.width = u16_at(bytes, 6);
    h.height = u16_at(bytes, 8);
    h.depth = u16_at(bytes, 10);
  }
  // A zero side would make a level of zero bytes, which would fit in any file.
  if (h.width == 0 || h.height == 0) tesk::fail("IWI is {}x{}", h.width, h.height);
  // Only Black Ops ships volume textures; the older versions' depth is never a size.
  if (h.version == 13 && (h.flag_byte & 0x08) && h.depth >= 2) tesk::fail("IWI is a {}-deep volume texture", h.depth);
  return h;
}

// For an 8x8 DXT1 image with a full chain the body is 56 bytes: the 8x8 level takes 32 at offset
// 24, then 4x4, 2x2 and 1x1 take 8 each at offsets 16, 8 and 0.
std::vector<Level> levels(const Header& header, std::span<const uint8_t> bytes) {
  const uint32_t faces = header.faces();
  if (!format_of(header.format)) unsupported(header.format);
  // The offset table some headers carry is not trusted: levels are found by size, the
  // full-size one last in the file, each smaller one just before the previous.
  const std::span<const uint8_t> body =
      header.header_len <= bytes.size() ? bytes.subspan(header.header_len) : std::span<const uint8_t>{};
  uint64_t remaining = body.size();
  uint32_t w = header.width, h = header.height;
  std::vector<Level> out;
  for (;;) {
    // A level of a cube map holds six faces, so all of them must fit for the level to count.
    const uint64_t size = tesk::sat_mul(face_bytes(header.format, w, h), faces);
    if (size > remaining) break;
    remaining -= size;
    out.push_back({w, h, body.subspan(static_cast<size_t>(remaining), static_cast<size_t>(size))});
    // Without the 1x1 test the loop would go on taking 1x1 levels from any bytes left in front.
    if ((w == 1 && h == 1) || remaining == 0) break;
    // The shorter side stays at 1 while the longer one keeps halving: 8x2, 4x1, 2x1, 1x1.
    w = std::max<uint32_t>(w / 2, 1);
    h = std::max<uint32_t>(h / 2, 1);
  }
  if (out.empty())
    tesk::fail("IWI {}x{} format {:#x}: no complete mip level in {} bytes", header.width, header.height, header.format,
               bytes.size());
  return out;
}

bake::atlas::RgbaImage decode_level(uint8_t format, uint32_t width, uint32_t height, std::span<const uint8_t> bytes) {
  const Format* f = format_of(format);
  if (!f) unsupported(format);
  bake::atlas::RgbaImage img;
  img.width = width;
  img.height = height;
  const uint64_t texels = tesk::sat_mul(width, height);
  if (f->blocks) {
    img.pixels = tesk::bc::decode(*block_of(format), width, height, bytes);
    if (img.pixels.size() / 4 < texels) tesk::fail("bad block image");
    // Drops whatever the decoder returned beyond width x height texels.
    img.pixels.resize(static_cast<size_t>(texels) * 4);
    return img;
  }
  // Checked against the bytes given before the buffer is made.
  if (bytes.size() / f->unit_bytes < texels) tesk::fail("{} size", f->name);
  const size_t n = static_cast<size_t>(texels);
  img.pixels.resize(n * 4);
  uint8_t* o = img.pixels.data();
  const uint8_t* s = bytes.data();
  // Block formats have returned by now, so only codes 1 to 4 get here.
  switch (format) {
    case 1:
      // Whole texels as words: swapping the first and third byte vectorises.
      for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        // Stored order is blue, green, red, alpha. On a little-endian host the bytes 10 20 30 FF
        // (hex) load as 0xFF302010, become 0xFF102030 and are written as 30 20 10 FF.
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(o + 4 * i, &v, 4);
      }
      break;
    case 2:
      for (size_t i = 0; i < n; ++i, s += 3, o += 4) {
        o[0] = s[2];
        o[1] = s[1];
        o[2] = s[0];
        o[3] = 255;
      }
      break;
    case 3:
      for (size_t i = 0; i < n; ++i, s += 2, o += 4) {
        // The one grey value fills all three colour channels; the second byte is alpha.
        o[0] = o[1] = o[2] = s[0];
        o[3] = s[1];
      }
      break;
    default:  // 4, A8
      for (size_t i = 0; i < n; ++i, ++s, o += 4) {
        // There is no colour in the file, so the texel is white and only its alpha varies.
        o[0] = o[1] = o[2] = 255;
        o[3] = s[0];
      }
      break;
  }
  return img;
}

bake::atlas::RgbaImage decode(std::span<const uint8_t> bytes) {
  const Header h = parse(bytes);
  const std::vector<Level> ls = levels(h, bytes);
  const Level& top = ls.front();
  // The level's bytes cover all faces in equal parts: a 64x64 DXT5 cube level is 24576 bytes, and
  // the first 4096 are the first face.
  return decode_level(h.format, top.width, top.height, top.bytes.first(top.bytes.size() / h.faces()));
}

bake::atlas::Loaded load(std::string_view name, std::span<const uint8_t> bytes) {
  const Header h = parse(bytes);
  // With cubes refused, each level below holds exactly one face, so its bytes can be used whole.
  if (h.cube()) tesk::fail("{}: cube maps are skies, not materials", name);
  const std::vector<Level> ls = levels(h, bytes);
  const Level& top = ls.front();
  bake::atlas::Loaded out;
  auto decode_top = [&] { out.pixels = decode_level(h.format, top.width, top.height, top.bytes); };
  // DXT1 and DXT5 go to the level as they are; DXT3 has no level encoding of its own.
  if (h.format != 11 && h.format != 13) {
    // These formats return with pixels only; `source` is left as it was constructed.
    decode_top();
    return out;
  }
  bake::atlas::SourceBlocks blocks;
  blocks.width = top.width;
  blocks.height = top.height;
  blocks.encoding = h.format == 11 ? tesk::ImageEncoding::Bc1 : tesk::ImageEncoding::Bc3;
  // The largest level is copied by the decode as it reads it, so its blocks come from
  // memory once; the smaller ones are copied beside it.
  blocks.mips.reserve(ls.size());
  // Sized to the whole level before the tasks start, since the decode writes its copy through a
  // span of fixed length.
  blocks.mips.push_back(tesk::unfilled_bytes(top.bytes.size()));
  const std::span<uint8_t> top_copy = blocks.mips.front();
  // The tasks write to separate places: one fills the pixels and the first level's storage, the
  // other appends to the level list. The space reserved above covers every level, so appending
  // does not reallocate the list meanwhile.
  tesk::pool::join(
      [&] {
        out.pixels.width = top.width;
        out.pixels.height = top.height;
        out.pixels.pixels = tesk::bc::decode_keeping(*block_of(h.format), top.width, top.height, top.bytes, top_copy);
        if (out.pixels.pixels.size() / 4 < uint64_t(top.width) * top.height) tesk::fail("bad block image");
      },
      [&] {
        // Starts at 1 because the full-size level already holds slot 0, which keeps the list
        // largest first.
        for (size_t i = 1; i < ls.size(); ++i) blocks.mips.emplace_back(ls[i].bytes.begin(), ls[i].bytes.end());
      });
  // Has to follow the join, as both tasks refer to `blocks` or its storage.
  out.source = std::move(blocks);
  return out;
}

}  // namespace tesk_bake::iw::iwi
