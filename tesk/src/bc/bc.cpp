#include "bc/bc.h"
#include "bc/tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/pool.h"

namespace tesk::bc {

std::optional<Block> block_of(ImageEncoding e) {
  switch (e) {
    case ImageEncoding::Bc1: return Block::Bc1;
    case ImageEncoding::Bc3: return Block::Bc3;
    case ImageEncoding::Bc4: return Block::Bc4;
    case ImageEncoding::Bc5: return Block::Bc5;
    case ImageEncoding::Bc6h: return Block::Bc6h;
    case ImageEncoding::Bc7: return Block::Bc7;
    default: return std::nullopt;
  }
}

namespace {

// ---- Shared tables ----------------------------------------------------------------

inline bool is_anchor(uint32_t subsets, uint32_t partition, uint32_t texel) {
  if (texel == 0) return true;
  if (subsets == 2) return texel == ANCHOR2[partition];
  if (subsets == 3) return texel == ANCHOR3A[partition] || texel == ANCHOR3B[partition];
  return false;
}

// Little-endian bit stream over one 16-byte block.
struct Bits {
  uint64_t lo, hi;
  uint32_t pos = 0;

  explicit Bits(const uint8_t* p) {
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
  }
  uint32_t read(uint32_t n) {
    if (n == 0) return 0;
    uint64_t v;
    if (pos >= 64) {
      v = hi >> (pos - 64);
    } else if (pos == 0) {
      v = lo;
    } else {
      v = (lo >> pos) | (hi << (64 - pos));
    }
    pos += n;
    return static_cast<uint32_t>(v & ((uint64_t(1) << n) - 1));
  }
};

inline uint16_t load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// ---- BC1 to BC5 -------------------------------------------------------------------

void rgb565(uint16_t c, uint8_t out[3]) {
  uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  out[0] = uint8_t((r << 3) | (r >> 2));
  out[1] = uint8_t((g << 2) | (g >> 4));
  out[2] = uint8_t((b << 3) | (b >> 2));
}

// The colour half of BC1/BC2/BC3; `four_only` for BC2 and BC3, whose colour blocks
// always use four colours.
void colour_block(const uint8_t* src, uint8_t out[64], bool four_only) {
  uint16_t c0 = load16(src), c1 = load16(src + 2);
  uint8_t pal[4][4];
  rgb565(c0, pal[0]);
  rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  if (c0 > c1 || four_only) {
    for (int ch = 0; ch < 3; ++ch) {
      pal[2][ch] = uint8_t((2 * pal[0][ch] + pal[1][ch]) / 3);
      pal[3][ch] = uint8_t((pal[0][ch] + 2 * pal[1][ch]) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int ch = 0; ch < 3; ++ch) pal[2][ch] = uint8_t((pal[0][ch] + pal[1][ch]) / 2);
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  uint32_t idx = load32(src + 4);
  for (int i = 0; i < 16; ++i) std::memcpy(out + 4 * i, pal[(idx >> (2 * i)) & 3], 4);
}

// One BC4-style channel into byte `ch` of each texel.
void channel_block(const uint8_t* src, uint8_t out[64], int ch) {
  uint32_t a0 = src[0], a1 = src[1];
  uint8_t pal[8];
  pal[0] = uint8_t(a0);
  pal[1] = uint8_t(a1);
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) pal[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (uint32_t i = 1; i < 5; ++i) pal[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
  uint64_t idx = 0;
  for (int i = 0; i < 6; ++i) idx |= uint64_t(src[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[4 * i + ch] = pal[(idx >> (3 * i)) & 7];
}

// ---- BC7 --------------------------------------------------------------------------

inline uint8_t interp8(uint32_t a, uint32_t b, uint32_t w) {
  return uint8_t(((64 - w) * a + w * b + 32) >> 6);
}

void bc7_block(const uint8_t* src, uint8_t out[64]) {
  Bits bits(src);
  uint32_t mode = 0;
  while (mode < 8 && bits.read(1) == 0) ++mode;
  if (mode >= 8) {
    std::memset(out, 0, 64);  // reserved mode
    return;
  }
  const Bc7Mode& m = BC7_MODES[mode];
  uint32_t partition = bits.read(m.partition_bits);
  uint32_t rotation = bits.read(m.rotation_bits);
  uint32_t index_select = bits.read(m.index_select_bits);

  // endpoints[subset * 2 + e][channel]
  uint32_t ep[6][4] = {};
  uint32_t n_ep = m.subsets * 2u;
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][ch] = bits.read(m.colour_bits);
  if (m.alpha_bits)
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][3] = bits.read(m.alpha_bits);

  uint32_t cbits = m.colour_bits, abits = m.alpha_bits;
  if (m.pbits == 1) {
    for (uint32_t e = 0; e < n_ep; ++e) {
      uint32_t p = bits.read(1);
      for (uint32_t ch = 0; ch < 4; ++ch) ep[e][ch] = (ep[e][ch] << 1) | p;
    }
  } else if (m.pbits == 2) {
    for (uint32_t s = 0; s < m.subsets; ++s) {
      uint32_t p = bits.read(1);
      for (uint32_t e = 2 * s; e < 2 * s + 2; ++e)
        for (uint32_t ch = 0; ch < 4; ++ch) ep[e][ch] = (ep[e][ch] << 1) | p;
    }
  }
  if (m.pbits) {
    ++cbits;
    if (abits) ++abits;
  }
  uint8_t col[6][4];
  for (uint32_t e = 0; e < n_ep; ++e) {
    for (uint32_t ch = 0; ch < 3; ++ch) col[e][ch] = expand_bits(ep[e][ch], cbits);
    col[e][3] = abits ? expand_bits(ep[e][3], abits) : 255;
  }

  uint32_t idx[16], idx2[16] = {};
  for (uint32_t t = 0; t < 16; ++t) idx[t] = bits.read(m.index_bits - (is_anchor(m.subsets, partition, t) ? 1 : 0));
  if (m.index2_bits)
    for (uint32_t t = 0; t < 16; ++t) idx2[t] = bits.read(m.index2_bits - (t == 0 ? 1 : 0));

  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = subset_of(m.subsets, partition, t);
    const uint8_t* e0 = col[2 * s];
    const uint8_t* e1 = col[2 * s + 1];
    uint8_t* px = out + 4 * t;
    if (m.index2_bits) {
      // Colour and alpha take separate index sets; the selection bit swaps them.
      uint32_t ci = index_select ? idx2[t] : idx[t];
      uint32_t ai = index_select ? idx[t] : idx2[t];
      const uint8_t* cw = weights_for(index_select ? m.index2_bits : m.index_bits);
      const uint8_t* aw = weights_for(index_select ? m.index_bits : m.index2_bits);
      for (uint32_t ch = 0; ch < 3; ++ch) px[ch] = interp8(e0[ch], e1[ch], cw[ci]);
      px[3] = interp8(e0[3], e1[3], aw[ai]);
    } else {
      const uint8_t* w = weights_for(m.index_bits);
      for (uint32_t ch = 0; ch < 4; ++ch) px[ch] = interp8(e0[ch], e1[ch], w[idx[t]]);
    }
    if (rotation) std::swap(px[3], px[rotation - 1]);
  }
}

// ---- BC6H (unsigned) --------------------------------------------------------------

// Mode numbers of the 5-bit mode codes (2 and up); -1 for the reserved codes.
constexpr int8_t BC6_MODE_OF_CODE[32] = {
    -1, -1, 2, 10, -1, -1, 3, 11, -1, -1, 4, 12, -1, -1, 5, 13,
    -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1, 9, -1,
};

float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31;
  uint32_t exp = (h >> 10) & 31;
  uint32_t man = h & 1023;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // Subnormal: value = man * 2^-24.
      float f = std::ldexp(float(man), -24);
      return sign ? -f : f;
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// One BC6H block to 16 texels of three unsigned half floats (bit patterns).
void bc6h_halves(const uint8_t* src, uint16_t out[48]) {
  Bits bits(src);
  uint32_t code = bits.read(2);
  int mode;
  if (code < 2) {
    mode = int(code);
  } else {
    code |= bits.read(3) << 2;
    mode = BC6_MODE_OF_CODE[code];
  }
  if (mode < 0) {
    std::fill(out, out + 48, uint16_t(0));  // reserved mode
    return;
  }
  const Bc6Mode& m = BC6_MODES[mode];
  uint32_t v[13] = {};
  for (const Run& run : m.runs) {
    if (run.field == RW && run.hi == 0 && run.lo == 0) break;
    if (run.hi >= run.lo) {
      for (uint32_t b = run.lo; b <= run.hi; ++b) v[run.field] |= bits.read(1) << b;
    } else {
      for (uint32_t b = run.lo + 1; b-- > run.hi;) v[run.field] |= bits.read(1) << b;
    }
  }
  uint32_t partition = v[D];
  uint32_t n_ep = m.regions * 2u;
  int32_t ep[4][3];
  uint32_t mask = (1u << m.ep_bits) - 1;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    int32_t w = int32_t(v[ch * 4]);
    ep[0][ch] = w;
    for (uint32_t e = 1; e < n_ep; ++e) {
      uint32_t raw = v[ch * 4 + e];
      if (m.transformed) {
        int32_t d = sign_extend(raw, m.delta_bits[ch]);
        ep[e][ch] = int32_t(uint32_t(w + d) & mask);
      } else {
        ep[e][ch] = int32_t(raw);
      }
    }
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][ch] = unquantize(ep[e][ch], m.ep_bits);
  }

  uint32_t index_bits = m.regions == 2 ? 3 : 4;
  const uint8_t* w = weights_for(index_bits);
  for (uint32_t t = 0; t < 16; ++t) {
    uint32_t s = subset_of(m.regions, partition, t);
    bool anchor = t == 0 || (m.regions == 2 && t == ANCHOR2[partition]);
    uint32_t i = bits.read(index_bits - (anchor ? 1 : 0));
    for (uint32_t ch = 0; ch < 3; ++ch) {
      int32_t a = ep[2 * s][ch], b = ep[2 * s + 1][ch];
      int32_t c = ((64 - w[i]) * a + w[i] * b + 32) >> 6;
      out[3 * t + ch] = uint16_t((c * 31) >> 6);
    }
  }
}

}  // namespace

void decode_bc6h_block(const uint8_t* src, float out[48]) {
  uint16_t h[48];
  bc6h_halves(src, h);
  for (int i = 0; i < 48; ++i) out[i] = half_to_float(h[i]);
}

namespace {

uint8_t srgb_byte(float c) {
  if (!(c > 0.0f)) c = 0.0f;  // NaN too
  if (c > 1.0f) c = 1.0f;
  double s = c <= 0.0031308f ? 12.92 * double(c) : 1.055 * std::pow(double(c), 1.0 / 2.4) - 0.055;
  double v = std::round(s * 255.0);  // half away from zero
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

}  // namespace

void decode_block(Block block, const uint8_t* src, uint8_t out[64]) {
  switch (block) {
    case Block::Bc1:
      colour_block(src, out, false);
      return;
    case Block::Bc2: {
      colour_block(src + 8, out, true);
      for (int i = 0; i < 16; ++i) {
        uint32_t a = (src[i / 2] >> (4 * (i & 1))) & 15;
        out[4 * i + 3] = uint8_t(a * 17);
      }
      return;
    }
    case Block::Bc3:
      colour_block(src + 8, out, true);
      channel_block(src, out, 3);
      return;
    case Block::Bc4:
      channel_block(src, out, 0);
      for (int i = 0; i < 16; ++i) {
        out[4 * i + 1] = out[4 * i + 2] = out[4 * i];
        out[4 * i + 3] = 255;
      }
      return;
    case Block::Bc5:
      channel_block(src, out, 0);
      channel_block(src + 8, out, 1);
      for (int i = 0; i < 16; ++i) out[4 * i + 2] = out[4 * i + 3] = 255;
      return;
    case Block::Bc6h: {
      // Every unsigned half a block can give is below 0x8000: one table covers them.
      static const std::vector<uint8_t> SRGB_OF_HALF = [] {
        std::vector<uint8_t> t(0x8000);
        for (uint32_t h = 0; h < 0x8000; ++h) t[h] = srgb_byte(half_to_float(uint16_t(h)));
        return t;
      }();
      uint16_t h[48];
      bc6h_halves(src, h);
      for (int i = 0; i < 16; ++i) {
        for (int ch = 0; ch < 3; ++ch) out[4 * i + ch] = SRGB_OF_HALF[h[3 * i + ch] & 0x7FFF];
        out[4 * i + 3] = 255;
      }
      return;
    }
    case Block::Bc7:
      bc7_block(src, out);
      return;
  }
}

BlockGrid blocks_for(Block block, uint32_t width, uint32_t height, size_t data_len) {
  if (width == 0 || height == 0) fail("a {}x{} mip has no pixels", width, height);
  BlockGrid g;
  g.across = (width + 3) / 4;
  g.down = (height + 3) / 4;
  g.bytes_per_block = (block == Block::Bc1 || block == Block::Bc4) ? 8 : 16;
  uint64_t needed;
  if (__builtin_mul_overflow(uint64_t(g.across), uint64_t(g.down), &needed) ||
      __builtin_mul_overflow(needed, uint64_t(g.bytes_per_block), &needed) || needed > SIZE_MAX)
    fail("a {}x{} mip does not fit in memory", width, height);
  if (data_len < needed) fail("{} bytes for a {}x{} mip needing {}", data_len, width, height, needed);
  return g;
}

namespace {

// Copies the first `width` texels of each of the first `height` rows of a padded buffer.
template <typename T>
std::vector<T> crop(std::vector<T> padded, size_t padded_width, uint32_t width, uint32_t height, size_t per_texel) {
  if (padded_width == width && padded.size() == size_t(width) * height * per_texel) return padded;
  if (padded_width == width) {
    padded.resize(size_t(width) * height * per_texel);
    return padded;
  }
  std::vector<T> out(size_t(width) * height * per_texel);
  size_t row = size_t(width) * per_texel;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + y * row, padded.data() + y * padded_width * per_texel, row * sizeof(T));
  return out;
}

}  // namespace

std::vector<uint8_t> decode(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data) {
  BlockGrid g = blocks_for(block, width, height, data.size());
  size_t pw = size_t(g.across) * 4, ph = size_t(g.down) * 4;
  size_t total;
  if (__builtin_mul_overflow(pw, ph, &total) || __builtin_mul_overflow(total, size_t(4), &total))
    fail("a {}x{} mip does not fit in memory", width, height);
  std::vector<uint8_t> buf(total);
  const size_t row_bytes = pw * 4;  // one texel row of the padded buffer
  pool::for_each(g.down, [&](size_t by) {
    uint8_t texels[64];
    const uint8_t* src = data.data() + by * g.across * g.bytes_per_block;
    uint8_t* dst = buf.data() + by * 4 * row_bytes;
    for (size_t bx = 0; bx < g.across; ++bx, src += g.bytes_per_block) {
      decode_block(block, src, texels);
      for (int r = 0; r < 4; ++r) std::memcpy(dst + r * row_bytes + bx * 16, texels + r * 16, 16);
    }
  });
  return crop(std::move(buf), pw, width, height, 4);
}

std::vector<float> decode_hdr(uint32_t width, uint32_t height, std::span<const uint8_t> data) {
  BlockGrid g = blocks_for(Block::Bc6h, width, height, data.size());
  size_t pw = size_t(g.across) * 4, ph = size_t(g.down) * 4;
  size_t total;
  if (__builtin_mul_overflow(pw, ph, &total) || __builtin_mul_overflow(total, size_t(3), &total))
    fail("a {}x{} mip does not fit in memory", width, height);
  std::vector<float> buf(total);
  const size_t row = pw * 3;
  float texels[48];
  for (size_t by = 0; by < g.down; ++by) {
    for (size_t bx = 0; bx < g.across; ++bx) {
      decode_bc6h_block(data.data() + (by * g.across + bx) * 16, texels);
      for (int r = 0; r < 4; ++r)
        std::memcpy(buf.data() + (by * 4 + r) * row + bx * 12, texels + r * 12, 12 * sizeof(float));
    }
  }
  return crop(std::move(buf), pw, width, height, 3);
}

}  // namespace tesk::bc
