/*
 * Reads DDS textures, or raw mips with a DXGI number, into a Dds and decodes its top mip to RGBA.
 * parse and from_desc both settle the format first, since mip_bytes needs it to measure the mips,
 * and both return at least one mip. loaded then calls decode and, for block formats other than
 * Bc2, also passes on the compressed mips, so that the original blocks stay available beside the
 * pixels.
 */
#include "images/dds/dds.h"

#include <cstring>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::dds {

using tesk::bc::Block;
using Kind = Format::Kind;

namespace {

constexpr uint32_t MAX_SIDE = 32768;

const char* block_name(Block b) {
  // The names follow the numeric order of Block, as does the ENC table in loaded; a change to that
  // enum must be matched in both.
  static const char* const NAMES[] = {"Bc1", "Bc2", "Bc3", "Bc4", "Bc5", "Bc6h", "Bc7"};
  return NAMES[size_t(b)];
}

// Does no bounds check: the caller must know that four bytes exist at `at`. parse makes sure of
// 128 bytes, and of 148 before it reads the DX10 fields.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Signed BC4/BC5 and signed BC6H blocks would decode wrongly as unsigned ones and
// cannot be kept as the level's unsigned encodings, so they are refused with the rest.
Format of_dxgi(uint32_t d) {
  // For Bc1, Bc3 and Bc7 the last number of each group sets the srgb flag, such as 72 for Bc1. The
  // uncompressed kinds carry no such distinction here: 28 and 29 give the same format.
  switch (d) {
    case 70:
    case 71:
    case 72: return Format::of_block(Block::Bc1, d == 72);
    case 76:
    case 77:
    case 78: return Format::of_block(Block::Bc3, d == 78);
    case 79:
    case 80: return Format::of_block(Block::Bc4, false);
    case 82:
    case 83: return Format::of_block(Block::Bc5, false);
    case 94:
    case 95: return Format::of_block(Block::Bc6h, false);
    case 97:
    case 98:
    case 99: return Format::of_block(Block::Bc7, d == 99);
    case 27:
    case 28:
    case 29: return Format::of(Kind::Rgba8);
    case 87:
    case 90:
    case 91: return Format::of(Kind::Bgra8);
    case 88: return Format::of(Kind::Bgrx8);  // the fourth byte is undefined
    case 60:
    case 61: return Format::of(Kind::R8);
    case 48:
    case 49: return Format::of(Kind::Rg8);
    default: tesk::fail("DXGI format {} is not decoded", d);
  }
}

Format of_legacy(std::span<const uint8_t> b) {
  const uint8_t* cc = b.data() + 84;
  auto is = [&](const char* s) { return std::memcmp(cc, s, 4) == 0; };
  // The four-character code is tried before the pixel flags, so a known code wins whatever the
  // flags say. DX10 files do not get here, as parse sends them to of_dxgi.
  if (is("DXT1")) return Format::of_block(Block::Bc1, false);
  if (is("DXT5")) return Format::of_block(Block::Bc3, false);
  if (is("ATI1") || is("BC4U")) return Format::of_block(Block::Bc4, false);
  if (is("ATI2") || is("BC5U")) return Format::of_block(Block::Bc5, false);
  if (is("DXT3")) tesk::fail("DXT3 is not decoded");
  uint32_t flags = le32(b, 80);
  if (flags & 0x40) {
    // Uncompressed RGB: only the two 32-bit byte orders are read; the masks say which.
    uint32_t bits = le32(b, 88), rmask = le32(b, 92), gmask = le32(b, 96), bmask = le32(b, 100);
    bool alpha = flags & 0x1;
    // Masks apply to a little-endian word, so red at 0x00FF0000 is the third byte in memory and
    // the order is B, G, R, A. Without the alpha flag the fourth byte is not trusted and decode
    // writes 255 there.
    if (bits == 32 && rmask == 0x00FF0000 && gmask == 0x0000FF00 && bmask == 0x000000FF)
      return Format::of(alpha ? Kind::Bgra8 : Kind::Bgrx8);
    if (bits == 32 && rmask == 0x000000FF && gmask == 0x0000FF00 && bmask == 0x00FF0000)
      return Format::of(alpha ? Kind::Rgba8 : Kind::Rgbx8);
    tesk::fail("DDS RGB of {} bits with masks {:#x}, {:#x}, {:#x} is not decoded", bits, rmask, gmask, bmask);
  }
  // The code may be any four bytes, so it is made valid UTF-8 and quoted before it goes into the
  // message.
  std::string text(reinterpret_cast<const char*>(cc), 4);
  tesk::fail("DDS fourcc {} is not decoded", tesk::text::quoted(tesk::text::lossy_utf8(text)));
}

// Mips in a full chain down to 1 x 1.
uint32_t chain_length(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  // The shorter side stays at 1 while the longer one goes on halving: 8 x 2 passes through 4 x 1
  // and 2 x 1 to 1 x 1, four mips.
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++n;
  }
  return n;
}

}  // namespace

std::string format_name(const Format& f) {
  switch (f.kind) {
    case Kind::Block: return fmt::format("Block({}, {})", block_name(f.block), f.srgb);
    case Kind::Rgba8: return "Rgba8";
    case Kind::Bgra8: return "Bgra8";
    case Kind::R8: return "R8";
    case Kind::Rg8: return "Rg8";
    case Kind::Rgbx8: return "Rgbx8";
    case Kind::Bgrx8: return "Bgrx8";
  }
  return "?";
}

uint64_t mip_bytes(const Format& f, uint32_t w, uint32_t h) {
  switch (f.kind) {
    case Kind::Block: {
      // Part blocks count as whole ones: 5 x 5 takes 2 x 2 blocks, so 32 bytes in Bc1 and 64 in
      // Bc7. Even a 1 x 1 mip fills a block.
      uint64_t blocks = uint64_t((w + 3) / 4) * ((h + 3) / 4);
      return blocks * ((f.block == Block::Bc1 || f.block == Block::Bc4) ? 8 : 16);
    }
    case Kind::R8: return uint64_t(w) * h;
    case Kind::Rg8: return uint64_t(w) * h * 2;
    default: return uint64_t(w) * h * 4;
  }
}

Dds parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < 128 || std::memcmp(bytes.data(), "DDS ", 4) != 0) tesk::fail("not a DDS file");
  uint32_t height = le32(bytes, 12), width = le32(bytes, 16);
  // A stored mip count of 0 means just the top level. The cap of 16 below is the full chain of the
  // largest side, 32768.
  uint32_t mips = std::max(le32(bytes, 28), 1u);
  if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE || mips > 16)
    tesk::fail("DDS of {}x{} with {} mips", width, height, mips);
  Dds d;
  d.width = width;
  d.height = height;
  size_t at = 128;
  if (std::memcmp(bytes.data() + 84, "DX10", 4) == 0) {
    if (bytes.size() < 148) tesk::fail("truncated DX10 header");
    uint32_t layers = le32(bytes, 140);
    if (layers > 1) tesk::fail("DDS array of {} layers", layers);
    d.format = of_dxgi(le32(bytes, 128));
    at = 148;
  } else {
    d.format = of_legacy(bytes);
  }
  uint32_t w = width, h = height;
  for (uint32_t m = 0; m < mips; ++m) {
    uint64_t size = mip_bytes(d.format, w, h);
    // A file cut short keeps the mips that are complete, and only one without a whole top level is
    // an error. The subtraction cannot wrap, because `at` starts within the checked header and
    // grows only by sizes that fit.
    if (size > bytes.size() - at) break;
    d.mips.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
    if (w == 1 && h == 1) break;
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  if (d.mips.empty()) tesk::fail("DDS holds no complete mip level");
  return d;
}

Dds from_desc(uint32_t width, uint32_t height, uint32_t dxgi, std::vector<std::vector<uint8_t>> mips) {
  Dds d;
  d.format = of_dxgi(dxgi);
  if (width < 1 || width > MAX_SIDE || height < 1 || height > MAX_SIDE) tesk::fail("texture of {}x{}", width, height);
  if (mips.empty()) tesk::fail("texture holds no mip level");
  // Mip 0 may be longer than needed but not shorter: a 4 x 4 Bc1 texture needs 8 bytes.
  uint64_t need = mip_bytes(d.format, width, height);
  if (mips[0].size() < need)
    tesk::fail("mip 0 of a {}x{} {} texture holds {} of {} bytes", width, height, format_name(d.format),
               mips[0].size(), need);
  // More mips than a full chain cannot be real, and the level counts mips in a byte.
  if (mips.size() > chain_length(width, height)) mips.resize(chain_length(width, height));
  d.width = width;
  d.height = height;
  d.mips = std::move(mips);
  return d;
}

bake::atlas::RgbaImage decode(const Dds& d) {
  const uint64_t n = uint64_t(d.width) * d.height;
  // Checked before any pixels are allocated; at the largest sides a texture would have 2^30
  // texels, or 4 GB as RGBA.
  if (n > bake::atlas::MAX_TEXELS)
    tesk::fail("a {}x{} texture is over the {} texel cap", d.width, d.height, bake::atlas::MAX_TEXELS);
  TESK_ASSERT(!d.mips.empty());
  const std::vector<uint8_t>& src = d.mips[0];
  bake::atlas::RgbaImage out;
  out.width = d.width;
  out.height = d.height;
  switch (d.format.kind) {
    case Kind::Rgba8:
    case Kind::Rgbx8:
    case Kind::Bgra8:
    case Kind::Bgrx8: {
      if (src.size() < n * 4) tesk::fail_text(d.format.kind == Kind::Rgba8 || d.format.kind == Kind::Rgbx8 ? "short RGBA data" : "short BGRA data");
      out.pixels.assign(src.begin(), src.begin() + n * 4);
      bool swap = d.format.kind == Kind::Bgra8 || d.format.kind == Kind::Bgrx8;
      bool opaque = d.format.kind == Kind::Rgbx8 || d.format.kind == Kind::Bgrx8;
      for (size_t i = 0; i < n; ++i) {
        if (swap) std::swap(out.pixels[i * 4], out.pixels[i * 4 + 2]);
        if (opaque) out.pixels[i * 4 + 3] = 255;
      }
      return out;
    }
    case Kind::R8:
    case Kind::Rg8: {
      const size_t per = d.format.kind == Kind::R8 ? 1 : 2;
      if (src.size() < n * per) tesk::fail("short channel data");
      out.pixels.resize(n * 4);
      for (size_t i = 0; i < n; ++i) {
        // One channel spreads to grey and two leave blue at 0: R8 200 becomes (200, 200, 200,
        // 255), and Rg8 (10, 20) becomes (10, 20, 0, 255).
        uint8_t r = src[i * per], g = per == 2 ? src[i * 2 + 1] : r;
        out.pixels[i * 4] = r;
        out.pixels[i * 4 + 1] = g;
        out.pixels[i * 4 + 2] = per == 2 ? 0 : r;
        out.pixels[i * 4 + 3] = 255;
      }
      return out;
    }
    case Kind::Block: {
      out.pixels = tesk::bc::decode(d.format.block, d.width, d.height, src);
      if (out.pixels.size() < n * 4) tesk::fail("bad block image");
      return out;
    }
  }
  tesk::fail("bad block image");
}

bake::atlas::Loaded loaded(Dds d) {
  bake::atlas::Loaded out;
  // Must come before the mips are moved out below, since decode reads d.mips[0].
  out.pixels = decode(d);
  if (d.format.kind == Kind::Block && d.format.block != Block::Bc2) {
    using tesk::ImageEncoding;
    // Indexed by Block. The second entry only fills the place of Bc2, which the condition above
    // keeps out, so that the later entries line up.
    static const ImageEncoding ENC[] = {ImageEncoding::Bc1, ImageEncoding::Bc1, ImageEncoding::Bc3, ImageEncoding::Bc4,
                                        ImageEncoding::Bc5, ImageEncoding::Bc6h, ImageEncoding::Bc7};
    out.source = bake::atlas::SourceBlocks{std::move(d.mips), d.width, d.height, ENC[size_t(d.format.block)]};
  }
  return out;
}

}  // namespace tesk_bake::dds
