/*
 * Turns a texture resource into 8-bit or float images. Each entry point that takes a resource
 * reads the header first, settles on a mip level, and has level_bytes find that level and
 * decompress it if needed. The level holds its faces and slices back to back, so callers cut it
 * into pieces of mip_bytes each and pass them to decode_level or decode_hdr_downsampled. The
 * header must come from parse_header, whose lower bound of 1 on sides, depth and mip count the
 * level arithmetic relies on.
 */
#include "engines/source2/resources/texture/texture.h"

#include <lz4.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bc/bc.h"
#include "core/error.h"
#include "core/half.h"
#include "core/unfilled.h"
#include "images/atlas/atlas.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::source2::texture {

namespace {

using tesk::bc::Block;

// A code listed here goes to the block decoder, and any other falls through to the per-texel paths
// of decode_level. The list has to agree with mip_bytes, which gives Bc1 and Bc4 codes 8 bytes a
// block and the rest 16.
std::optional<Block> block_kind(uint8_t f) {
  switch (f) {
    case 1: return Block::Bc1;
    case 2: case 17: case 18: return Block::Bc3;
    case 19: return Block::Bc6h;
    case 20: return Block::Bc7;
    case 21: return Block::Bc5;
    case 27: return Block::Bc4;
    default: return std::nullopt;
  }
}

// Being noreturn lets mip_bytes end its switch here without returning a value.
[[noreturn]] void unsupported(uint8_t f) { tesk::fail("vtex format {} is not supported", f); }

uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t r;
  // Sizes come from u16 sides: a product past 64 bits is no real texture.
  if (__builtin_mul_overflow(a, b, &r)) tesk::fail("a texture size overflows");
  return r;
}

// Shifting a 32-bit value by 32 or more is undefined, so such levels count as 0 before the floor
// of 1. A side of 5 gives 5, 2, 1, 1 for levels 0 to 3.
uint32_t side(uint32_t s, uint32_t level) { return std::max<uint32_t>(level >= 32 ? 0 : s >> level, 1); }

uint64_t faces(const VtexHeader& h) { return h.cube() ? 6 : 1; }
// Only a volume loses depth with each level: depth 8 at level 2 is 2 slices in a volume, but still
// 8 in an array.
uint64_t slices(const VtexHeader& h, uint32_t level) { return h.volume() ? side(h.depth, level) : h.depth; }

uint64_t computed(const VtexHeader& h, uint32_t level) {
  return mul(mul(mip_bytes(h.format, side(h.width, level), side(h.height, level)), faces(h)), slices(h, level));
}
// The size the level takes in the file, which is smaller than computed when it is compressed.
// Without an entry in the size table the level counts as raw.
uint64_t stored(const VtexHeader& h, uint32_t level) {
  return level < h.stored_sizes.size() ? h.stored_sizes[level] : computed(h, level);
}

// Falls back to the smallest level when none fits, so the caller may still get sides above
// max_side. The mip count must be at least 1, or the last subtraction would wrap.
uint32_t choose(const VtexHeader& h, uint32_t max_side) {
  if (max_side == 0) return 0;
  for (uint32_t l = 0; l < h.mip_count; ++l)
    if (side(h.width, l) <= max_side && side(h.height, l) <= max_side) return l;
  return h.mip_count - 1;
}

float linear(uint8_t b) {
  const float c = float(b) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t srgb_byte(float c) {
  if (!(c > 0)) c = 0;  // NaN too
  if (c > 1) c = 1;
  const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::clamp(std::round(e * 255.0f), 0.0f, 255.0f));
}

// Alpha is not put through the sRGB curve, and it is truncated where srgb_byte rounds: 0.5 gives
// 127.
uint8_t alpha_byte(float a) {
  if (!(a > 0)) a = 0;
  if (a > 1) a = 1;
  return static_cast<uint8_t>(a * 255.0f);
}

}  // namespace

uint64_t mip_bytes(uint8_t f, uint64_t w, uint64_t h) {
  // Partial blocks count as whole ones: 5x5 texels need 2x2 blocks, which is 32 bytes at 8 a
  // block. This function knows sizes for more codes than decode_level can convert, so a size here
  // does not promise a decode.
  const uint64_t blocks = mul((w + 3) / 4, (h + 3) / 4), texels = mul(w, h);
  switch (f) {
    case 1: case 27: return mul(blocks, 8);
    case 2: case 17: case 18: case 19: case 20: case 21: return mul(blocks, 16);
    case 3: return texels;
    case 5: case 8: case 22: return mul(texels, 2);
    case 4: case 6: case 9: case 11: case 15: case 16: case 28: return mul(texels, 4);
    case 7: case 10: case 12: return mul(texels, 8);
    case 13: return mul(texels, 12);
    case 14: return mul(texels, 16);
    default: unsupported(f);
  }
}

VtexHeader parse_header(const resource::Resource& r) {
  auto data = r.blocks("DATA");
  if (data.empty()) tesk::fail("no DATA block");
  bytes::Bytes c{data[0]};
  VtexHeader h;
  const uint16_t version = c.u16();
  h.flags = c.u16();
  if (version != 1) tesk::fail("vtex version {}", version);
  c.skip(16);
  h.width = c.u16();
  h.height = c.u16();
  h.depth = c.u16();
  h.format = c.u8();
  h.mip_count = c.u8();
  c.u32();
  // The offset counts from its own field, which sits at byte 32 of the block: a value of 8 leads
  // to byte 40, right after the count.
  const uint64_t extra = 32 + uint64_t{c.u32()};
  const uint32_t count = c.u32();
  bytes::Bytes e{data[0], static_cast<size_t>(extra)};
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = e.u32();
    const uint64_t at = e.pos + uint64_t{e.u32()};
    // Read only to step over the entry's last word, so that the next entry starts 12 bytes after
    // this one.
    e.u32();
    if (type != 4) continue;
    bytes::Bytes s{data[0], static_cast<size_t>(at)};
    s.skip(8);
    const uint32_t n = s.u32();
    // The reservation is capped by what the block could hold, so a huge count runs into the
    // cursor's end instead of a huge allocation.
    h.stored_sizes.reserve(std::min<size_t>(n, data[0].size() / 4));
    for (uint32_t k = 0; k < n; ++k) h.stored_sizes.push_back(s.u32());
  }
  // Zeros are lifted to 1 so that mip_count - 1 cannot wrap and the loops over depth run at least
  // once.
  h.width = std::max<uint32_t>(h.width, 1);
  h.height = std::max<uint32_t>(h.height, 1);
  h.depth = std::max<uint32_t>(h.depth, 1);
  h.mip_count = std::max<uint32_t>(h.mip_count, 1);
  return h;
}

namespace {

// One level's bytes: a view of the file for a raw level, else the decompressed buffer.
struct Level {
  // Points into the resource's bytes for a raw level, so the resource must outlive it; otherwise
  // it points into owned. Moving a Level keeps the view valid, while a copy's view would still
  // point at the source's buffer.
  std::span<const uint8_t> bytes;
  std::vector<uint8_t> owned;
};

Level level_bytes(const resource::Resource& r, const VtexHeader& h, uint32_t level);

}  // namespace

std::vector<uint8_t> mip_data(const resource::Resource& r, const VtexHeader& h, uint32_t level) {
  Level l = level_bytes(r, h, level);
  // An empty owned beside a non-empty view marks a raw level, which has to be copied out of the
  // file.
  if (!l.owned.empty() || l.bytes.empty()) return std::move(l.owned);
  return std::vector<uint8_t>(l.bytes.begin(), l.bytes.end());
}

namespace {

// Level data starts where the furthest block ends. Levels lie smallest first, so the offset of a
// level is the sum of the stored sizes of all higher-numbered ones: with 3 mips, level 0 starts
// after levels 2 and 1, and level 2 starts at 0.
Level level_bytes(const resource::Resource& r, const VtexHeader& h, uint32_t level) {
  const std::vector<uint8_t>& file = r.bytes();
  uint64_t end = 0;
  for (const auto& b : r.table()) end = std::max(end, b.offset + b.size);
  const uint64_t start = std::min<uint64_t>(file.size(), end);
  const uint64_t available = file.size() - start;
  uint64_t offset = 0;
  for (uint32_t j = h.mip_count; j-- > level + 1;) {
    // An overflowing sum sticks at the maximum, which the range check below then refuses.
    if (__builtin_add_overflow(offset, stored(h, j), &offset)) offset = std::numeric_limits<uint64_t>::max();
  }
  const uint64_t n = stored(h, level), want = computed(h, level);
  if (offset > available || n > available - offset)
    tesk::fail("mip {} runs past the file ({}+{} of {})", level, offset, n, available);
  const uint8_t* src = file.data() + start + offset;
  Level out;
  // Equal sizes are the only sign of a raw level; any difference is taken as LZ4.
  if (n == want) {
    out.bytes = std::span<const uint8_t>(src, static_cast<size_t>(n));
    return out;
  }
  // LZ4 expands at most 255-fold: a larger claim is refused before its buffer is made.
  if (want > n * 255 + 16 || want > static_cast<uint64_t>(std::numeric_limits<int>::max()))
    tesk::fail("mip {}: lz4: {} bytes cannot come from {}", level, want, n);
  out.owned = tesk::unfilled_bytes(static_cast<size_t>(want));
  int got = LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(out.owned.data()),
                                static_cast<int>(n), static_cast<int>(want));
  // LZ4 reports the failing input position p as -p - 1, so -11 means input byte 10.
  if (got < 0) tesk::fail("mip {}: lz4: malformed block (at input byte {})", level, -static_cast<int64_t>(got) - 1);
  // The block may decode to fewer bytes than wanted. That is no error here: the view shrinks to
  // what came out, and the size checks of the callers decide.
  out.owned.resize(static_cast<size_t>(got));
  out.bytes = out.owned;
  return out;
}

}  // namespace

Rgba decode_level(const VtexHeader& h, uint32_t w, uint32_t ht, std::span<const uint8_t> bytes) {
  const uint8_t f = h.format;
  Rgba out;
  if (auto kind = block_kind(f)) {
    out.pixels = tesk::bc::decode(*kind, w, ht, bytes);
    out.width = w;
    out.height = ht;
    if (out.pixels.size() < uint64_t{w} * ht * 4) tesk::fail("bad block image");
    return out;
  }
  const uint64_t need = mip_bytes(f, w, ht);
  if (bytes.size() < need) tesk::fail("{} bytes for a {}x{} mip needing {}", bytes.size(), w, ht, need);
  const size_t texels = static_cast<size_t>(uint64_t{w} * ht);
  out.width = w;
  out.height = ht;
  if (f == 15 || f == 16) {
    // The leading signature bytes, not the format code, choose the name the codec is given. The
    // result replaces out, so the sides set above do not apply to it.
    const bool png = bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G';
    return tesk::with_context("embedded png/jpeg", [&] { return bake::atlas::decode(png ? "embedded.png" : "embedded.jpg", bytes); });
  }
  // Codes that have a size but no conversion stop here, so the switch below covers every code that
  // gets past it.
  if (f != 3 && f != 4 && f != 7 && f != 10 && f != 22 && f != 28) unsupported(f);
  if (f == 4) {
    out.pixels.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(texels * 4));
    return out;
  }
  out.pixels = tesk::unfilled_bytes(texels * 4);
  uint8_t* o = out.pixels.data();
  const uint8_t* b = bytes.data();
  switch (f) {
    case 3:
      for (size_t i = 0; i < texels; ++i, o += 4) o[0] = o[1] = o[2] = b[i], o[3] = 255;
      break;
    case 7:
      // Keeps the high byte of each little-endian 16-bit channel: 0x80FF becomes 0x80.
      for (size_t i = 0; i < texels; ++i, o += 4)
        for (int k = 0; k < 4; ++k) o[k] = b[8 * i + 2 * k + 1];
      break;
    case 10:
      for (size_t i = 0; i < texels; ++i, o += 4) {
        float c[4];
        for (int k = 0; k < 4; ++k) c[k] = tesk::half_to_float(uint16_t(b[8 * i + 2 * k] | b[8 * i + 2 * k + 1] << 8));
        // The half floats are linear light, so colour gets the sRGB curve and alpha does not.
        o[0] = srgb_byte(c[0]), o[1] = srgb_byte(c[1]), o[2] = srgb_byte(c[2]), o[3] = alpha_byte(c[3]);
      }
      break;
    case 22:
      for (size_t i = 0; i < texels; ++i, o += 4) o[0] = o[1] = o[2] = b[2 * i], o[3] = b[2 * i + 1];
      break;
    case 28:
      // Bytes 0 and 2 trade places, as this format stores blue first.
      for (size_t i = 0; i < texels; ++i, o += 4) o[0] = b[4 * i + 2], o[1] = b[4 * i + 1], o[2] = b[4 * i], o[3] = b[4 * i + 3];
      break;
  }
  if (out.pixels.size() < texels * 4) tesk::fail("bad image");
  return out;
}

namespace {

std::span<const uint8_t> at_most(const std::vector<uint8_t>& v, uint64_t n) {
  return std::span<const uint8_t>(v).first(static_cast<size_t>(std::min<uint64_t>(v.size(), n)));
}

}  // namespace

// Only the first face or slice is decoded, because the level's bytes are cut to one mip_bytes. The
// halving at the end matters when even the last level is too large, or when an embedded image
// brings larger sides of its own.
Rgba decode(const resource::Resource& r, uint32_t max_side) {
  const VtexHeader h = parse_header(r);
  const uint32_t l = choose(h, max_side);
  const uint32_t w = side(h.width, l), ht = side(h.height, l);
  Level lv = level_bytes(r, h, l);
  const uint64_t need = mip_bytes(h.format, w, ht);
  Rgba img;
  if (h.format == 4 && lv.owned.size() >= need) {
    // A decompressed RGBA level is the image already: no second copy.
    lv.owned.resize(static_cast<size_t>(need));
    img.pixels = std::move(lv.owned);
    img.width = w;
    img.height = ht;
  } else {
    img = decode_level(h, w, ht, lv.bytes.first(static_cast<size_t>(std::min<uint64_t>(lv.bytes.size(), need))));
  }
  while (max_side != 0 && (img.width > max_side || img.height > max_side)) img = bake::atlas::downsample(img, 0);
  return img;
}

std::pair<VtexHeader, std::vector<Rgba>> decode_slices(const resource::Resource& r) {
  VtexHeader h = parse_header(r);
  auto bytes = mip_data(r, h, 0);
  const uint64_t size = mip_bytes(h.format, h.width, h.height);
  std::vector<Rgba> out;
  for (uint32_t i = 0; i < h.depth; ++i) {
    // The end of slice i is (i + 1) * size, checked before the subspan is taken; mul fails instead
    // of wrapping.
    if (mul(i + uint64_t{1}, size) > bytes.size()) tesk::fail("slice {} of {} missing", i, h.depth);
    out.push_back(decode_level(h, h.width, h.height, std::span<const uint8_t>(bytes).subspan(i * size, size)));
  }
  return {std::move(h), std::move(out)};
}

// Every texel is added in linear light to the sum of its output cell, and the sums are divided by
// their counts at the end. At width 5 and factor 2 the output is 2 wide: column 0 averages x = 0
// and 1, column 1 averages x = 2, 3 and 4.
HdrImage decode_hdr_downsampled(const VtexHeader& h, uint32_t w, uint32_t ht, std::span<const uint8_t> bytes,
                                uint32_t factor) {
  factor = std::max<uint32_t>(factor, 1);
  HdrImage out;
  out.width = std::max<uint32_t>(w / factor, 1);
  out.height = std::max<uint32_t>(ht / factor, 1);
  const uint64_t n = uint64_t{out.width} * out.height;
  if (n > bake::atlas::MAX_TEXELS) tesk::fail("a {}x{} image is past the {} texel limit", out.width, out.height, bake::atlas::MAX_TEXELS);
  std::vector<float> sum(static_cast<size_t>(n) * 3, 0.0f);
  std::vector<uint32_t> count(static_cast<size_t>(n), 0);
  auto add = [&](uint64_t x, uint64_t y, float r, float g, float b) {
    // Blocks at the right and bottom edge reach past the image: a width of 5 is decoded as 8
    // columns, and the extra 3 are dropped here.
    if (x >= w || y >= ht) return;
    const uint64_t ox = std::min<uint64_t>(x / factor, out.width - 1), oy = std::min<uint64_t>(y / factor, out.height - 1);
    const size_t k = static_cast<size_t>(oy * out.width + ox);
    sum[3 * k] += r, sum[3 * k + 1] += g, sum[3 * k + 2] += b;
    ++count[k];
  };
  auto f32 = [&](size_t at) {
    float v;
    // Copied out because the bytes need not be aligned for a float.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  const uint8_t f = h.format;
  const uint64_t texels = uint64_t{w} * ht;
  if (f == 13 || f == 14 || f == 10) {
    const size_t stride = f == 13 ? 12 : f == 14 ? 16 : 8;
    // Short data is accepted for these formats: whole texels present are used, and output cells
    // that receive none stay 0.
    const uint64_t m = std::min<uint64_t>(bytes.size() / stride, texels);
    for (uint64_t j = 0; j < m; ++j) {
      const size_t at = static_cast<size_t>(j * stride);
      if (f == 10) {
        auto half = [&](size_t k) { return tesk::half_to_float(uint16_t(bytes[at + 2 * k] | bytes[at + 2 * k + 1] << 8)); };
        add(j % w, j / w, half(0), half(1), half(2));
      } else {
        add(j % w, j / w, f32(at), f32(at + 4), f32(at + 8));
      }
    }
  } else if (f == 19) {
    const uint64_t bw = (w + 3) / 4, bh = (ht + 3) / 4;
    if (bytes.size() < bw * bh * 16) tesk::fail("{} bytes for a {}x{} BC6H mip", bytes.size(), w, ht);
    float block[48];
    for (uint64_t by = 0; by < bh; ++by)
      for (uint64_t bx = 0; bx < bw; ++bx) {
        tesk::bc::decode_bc6h_block(bytes.data() + (by * bw + bx) * 16, block);
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const float* t = block + 3 * (4 * j + i);
            add(4 * bx + i, 4 * by + j, t[0], t[1], t[2]);
          }
      }
  } else {
    Rgba img = decode_level(h, w, ht, bytes);
    // A table of all 256 byte values saves a pow call per channel and texel.
    float lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = linear(uint8_t(i));
    for (uint64_t y = 0; y < img.height; ++y)
      for (uint64_t x = 0; x < img.width; ++x) {
        const uint8_t* p = img.pixels.data() + (y * img.width + x) * 4;
        add(x, y, lut[p[0]], lut[p[1]], lut[p[2]]);
      }
  }
  for (size_t k = 0; k < count.size(); ++k)
    if (count[k])
      for (int c = 0; c < 3; ++c) sum[3 * k + c] /= float(count[k]);
  out.rgb = std::move(sum);
  return out;
}

// Takes a level up to twice too large and averages it down. With a side of 2048 and max_side 256,
// level 2 (512) is the first within 512, and factor 2 gives 256. The factor is a whole number, so
// a side of 300 keeps factor 1 and stays 300.
HdrImage decode_hdr(const resource::Resource& r, uint32_t max_side) {
  const VtexHeader h = parse_header(r);
  uint32_t l = 0, factor = 1;
  if (max_side != 0) {
    l = h.mip_count - 1;
    for (uint32_t k = 0; k < h.mip_count; ++k)
      if (side(h.width, k) <= 2 * uint64_t{max_side} && side(h.height, k) <= 2 * uint64_t{max_side}) {
        l = k;
        break;
      }
    factor = std::max<uint32_t>(std::max(side(h.width, l), side(h.height, l)) / max_side, 1);
  }
  const uint32_t w = side(h.width, l), ht = side(h.height, l);
  auto bytes = mip_data(r, h, l);
  return decode_hdr_downsampled(h, w, ht, at_most(bytes, mip_bytes(h.format, w, ht)), factor);
}

std::pair<VtexHeader, std::vector<HdrImage>> decode_hdr_slices(const resource::Resource& r) {
  VtexHeader h = parse_header(r);
  auto bytes = mip_data(r, h, 0);
  const uint64_t size = mip_bytes(h.format, h.width, h.height);
  std::vector<HdrImage> out;
  for (uint32_t i = 0; i < h.depth; ++i) {
    if (mul(i + uint64_t{1}, size) > bytes.size()) tesk::fail("slice {} of {} missing", i, h.depth);
    out.push_back(decode_hdr_downsampled(h, h.width, h.height, std::span<const uint8_t>(bytes).subspan(i * size, size), 1));
  }
  return {std::move(h), std::move(out)};
}

// Reads the first six faces of the chosen level. Unlike decode, it does no halving afterwards, so
// faces stay larger than max_side when no level fits.
Cube cubemap_hdr(const resource::Resource& r, uint32_t max_side) {
  const VtexHeader h = parse_header(r);
  if (!h.cube()) tesk::fail("not a cubemap");
  const uint32_t l = choose(h, max_side);
  const uint32_t w = side(h.width, l), ht = side(h.height, l);
  auto bytes = mip_data(r, h, l);
  const uint64_t size = mip_bytes(h.format, w, ht);
  Cube out;
  for (uint32_t k = 0; k < 6; ++k) {
    if (mul(k + uint64_t{1}, size) > bytes.size()) tesk::fail("cube face {} missing", k);
    out.push_back(decode_hdr_downsampled(h, w, ht, std::span<const uint8_t>(bytes).subspan(k * size, size), 1));
  }
  return out;
}

std::vector<Cube> cubemap_array_hdr(const resource::Resource& r, uint32_t level) {
  const VtexHeader h = parse_header(r);
  if (!h.cube()) tesk::fail("not a cubemap");
  level = std::min(level, h.mip_count - 1);
  const uint32_t w = side(h.width, level), ht = side(h.height, level);
  const uint64_t size = mip_bytes(h.format, w, ht);
  const uint64_t cubes = h.volume() ? side(h.depth, level) : h.depth;
  auto bytes = mip_data(r, h, level);
  // Checked once for the whole level, so each subspan below is in range. Faces lie cube by cube:
  // face 3 of cube 2 is piece 6 * 2 + 3 = 15.
  const uint64_t need = mul(mul(cubes, 6), size);
  if (bytes.size() < need) tesk::fail("{} bytes for {} cubes of {}x{}, needing {}", bytes.size(), cubes, w, ht, need);
  std::vector<Cube> out;
  for (uint64_t i = 0; i < cubes; ++i) {
    Cube c;
    for (uint64_t k = 0; k < 6; ++k)
      c.push_back(decode_hdr_downsampled(h, w, ht, std::span<const uint8_t>(bytes).subspan((6 * i + k) * size, size), 1));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tesk_bake::source2::texture
