#include "bc/bc.h"
#include "bc/simd.h"
#include "bc/tables.h"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/half.h"
#include "core/pool.h"
#include "core/unfilled.h"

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

// Texels are little-endian RGBA words: red in the low byte, alpha in the high one.
inline uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

// The colour half of BC1/BC2/BC3; `four_only` for BC2 and BC3, whose colour blocks
// always use four colours and leave the alpha byte clear for the alpha half.
inline void colour_block(const uint8_t* src, uint32_t px[16], bool four_only) {
  const uint32_t alpha = four_only ? 0 : 255;
  const uint32_t c0 = load16(src), c1 = load16(src + 2);
  uint32_t r0 = (c0 >> 11) & 31, g0 = (c0 >> 5) & 63, b0 = c0 & 31;
  uint32_t r1 = (c1 >> 11) & 31, g1 = (c1 >> 5) & 63, b1 = c1 & 31;
  r0 = (r0 << 3) | (r0 >> 2);
  g0 = (g0 << 2) | (g0 >> 4);
  b0 = (b0 << 3) | (b0 >> 2);
  r1 = (r1 << 3) | (r1 >> 2);
  g1 = (g1 << 2) | (g1 >> 4);
  b1 = (b1 << 3) | (b1 >> 2);
  uint32_t pal[4];
  pal[0] = rgba(r0, g0, b0, alpha);
  pal[1] = rgba(r1, g1, b1, alpha);
  if (c0 > c1 || four_only) {
    pal[2] = rgba((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, alpha);
    pal[3] = rgba((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, alpha);
  } else {
    pal[2] = rgba((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, alpha);
    pal[3] = 0;
  }
  const uint32_t idx = load32(src + 4);
  for (int i = 0; i < 16; ++i) px[i] = pal[(idx >> (2 * i)) & 3];
}

// The eight values of a BC4-style channel block, and its 48 index bits.
inline uint64_t channel_palette(const uint8_t* src, uint32_t pal[8]) {
  const uint32_t a0 = src[0], a1 = src[1];
  pal[0] = a0;
  pal[1] = a1;
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i < 5; ++i) pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  uint64_t idx = 0;
  std::memcpy(&idx, src, 8);
  return idx >> 16;
}

// One BC4-style channel into byte `ch` of each texel (the byte must be clear).
inline void channel_block(const uint8_t* src, uint32_t px[16], int ch) {
  uint32_t pal[8];
  const uint64_t idx = channel_palette(src, pal);
  for (uint32_t& p : pal) p <<= 8 * ch;
  for (int i = 0; i < 16; ++i) px[i] |= pal[(idx >> (3 * i)) & 7];
}

// ---- BC7 --------------------------------------------------------------------------

inline uint32_t interp8(uint32_t a, uint32_t b, uint32_t w) { return ((64 - w) * a + w * b + 32) >> 6; }

// Four channels in the 16-bit lanes of a word, so that one multiply weighs them all:
// (64 - w) * 255 + w * 255 + 32 stays below 2^16, no lane carries into the next.
inline uint64_t lanes(const uint32_t c[4]) {
  return uint64_t(c[0]) | uint64_t(c[1]) << 16 | uint64_t(c[2]) << 32 | uint64_t(c[3]) << 48;
}

inline uint32_t interp_lanes(uint64_t e0, uint64_t e1, uint32_t w) {
  const uint64_t x = (((64 - w) * e0 + w * e1 + 0x0020002000200020ull) >> 6) & 0x00FF00FF00FF00FFull;
  const uint64_t y = x | x >> 8;
  return (uint32_t(y) & 0xFFFFu) | (uint32_t(y >> 16) & 0xFFFF0000u);
}

// Per partition: texel bits that are anchors (their index drops its top bit), and each
// texel's subset, for one, two and three subsets.
struct PartitionInfo {
  uint16_t anchors;
  uint8_t subset[16];
};

constexpr auto make_partitions() {
  std::array<std::array<PartitionInfo, 64>, 3> t{};
  for (uint32_t s = 1; s <= 3; ++s)
    for (uint32_t p = 0; p < 64; ++p) {
      PartitionInfo& info = t[s - 1][p];
      info.anchors = 1;
      if (s == 2) info.anchors |= uint16_t(1u << ANCHOR2[p]);
      if (s == 3) info.anchors |= uint16_t((1u << ANCHOR3A[p]) | (1u << ANCHOR3B[p]));
      for (uint32_t texel = 0; texel < 16; ++texel) {
        uint32_t sub = 0;
        if (s == 2) sub = (PARTITION2[p] >> texel) & 1;
        if (s == 3) sub = PARTITION3[p][texel];
        info.subset[texel] = uint8_t(sub);
      }
    }
  return t;
}

constexpr auto PARTITIONS = make_partitions();

// The bits of a block from `pos` on, for the index fields at its end.
struct Tail {
  unsigned __int128 v;
  uint32_t take(uint32_t n) {
    const uint32_t r = uint32_t(v) & ((1u << n) - 1);
    v >>= n;
    return r;
  }
};

inline Tail tail_at(const Bits& bits) {
  unsigned __int128 v = (static_cast<unsigned __int128>(bits.hi) << 64) | bits.lo;
  return Tail{v >> bits.pos};
}

// One block of mode MODE; the mode's field widths become constants.
template <uint32_t MODE>
void bc7_mode(const Bits& bits, uint32_t px[16]) {
  constexpr Bc7Mode m = BC7_MODES[MODE];
  Tail tail{((static_cast<unsigned __int128>(bits.hi) << 64) | bits.lo) >> (MODE + 1)};
  const uint32_t partition = tail.take(m.partition_bits);
  const uint32_t rotation = tail.take(m.rotation_bits);
  const uint32_t index_select = tail.take(m.index_select_bits);

  // endpoints[subset * 2 + e][channel]
  uint32_t ep[6][4] = {};
  const uint32_t n_ep = m.subsets * 2u;
  for (uint32_t ch = 0; ch < 3; ++ch)
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][ch] = tail.take(m.colour_bits);
  if (m.alpha_bits)
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][3] = tail.take(m.alpha_bits);

  constexpr uint32_t cbits = m.colour_bits + (m.pbits ? 1 : 0);
  constexpr uint32_t abits = m.alpha_bits ? m.alpha_bits + (m.pbits ? 1 : 0) : 0;
  if constexpr (m.pbits == 1) {
    for (uint32_t e = 0; e < n_ep; ++e) {
      const uint32_t p = tail.take(1);
      for (uint32_t ch = 0; ch < 4; ++ch) ep[e][ch] = (ep[e][ch] << 1) | p;
    }
  } else if constexpr (m.pbits == 2) {
    for (uint32_t s = 0; s < m.subsets; ++s) {
      const uint32_t p = tail.take(1);
      for (uint32_t e = 2 * s; e < 2 * s + 2; ++e)
        for (uint32_t ch = 0; ch < 4; ++ch) ep[e][ch] = (ep[e][ch] << 1) | p;
    }
  }
  uint32_t col[6][4];
  for (uint32_t e = 0; e < n_ep; ++e) {
    for (uint32_t ch = 0; ch < 3; ++ch) col[e][ch] = expand_bits(ep[e][ch], cbits);
    col[e][3] = abits ? expand_bits(ep[e][3], abits) : 255;
  }

  if constexpr (!m.index2_bits) {
    // One index set: a palette per subset, then one lookup per texel.
    const PartitionInfo& info = PARTITIONS[m.subsets - 1][partition];
    const uint32_t n = 1u << m.index_bits;
    const uint8_t* w = weights_for(m.index_bits);
    uint32_t pal[3][16];
    for (uint32_t s = 0; s < m.subsets; ++s) {
      const uint64_t e0 = lanes(col[2 * s]), e1 = lanes(col[2 * s + 1]);
      for (uint32_t i = 0; i < n; ++i) pal[s][i] = interp_lanes(e0, e1, w[i]);
    }
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t i = tail.take(m.index_bits - ((info.anchors >> t) & 1));
      px[t] = pal[info.subset[t]][i];
    }
  } else {

  // Modes 4 and 5: one subset, colour and alpha take separate index sets (the selection
  // bit swaps them) and the rotation swaps alpha with one colour channel. Both are
  // folded into the two palettes: the rotated channel lives in the alpha palette's
  // word and the alpha in that channel's byte.
  uint32_t idx[16], idx2[16];
  for (uint32_t t = 0; t < 16; ++t) idx[t] = tail.take(m.index_bits - (t == 0 ? 1 : 0));
  for (uint32_t t = 0; t < 16; ++t) idx2[t] = tail.take(m.index2_bits - (t == 0 ? 1 : 0));
  const uint32_t cb = index_select ? m.index2_bits : m.index_bits;
  const uint32_t ab = index_select ? m.index_bits : m.index2_bits;
  const uint8_t* cw = weights_for(cb);
  const uint8_t* aw = weights_for(ab);
  const uint32_t* e0 = col[0];
  const uint32_t* e1 = col[1];
  uint32_t cpal[8], apal[8];
  for (uint32_t i = 0; i < (1u << cb); ++i) {
    uint32_t c[4] = {interp8(e0[0], e1[0], cw[i]), interp8(e0[1], e1[1], cw[i]), interp8(e0[2], e1[2], cw[i]), 0};
    if (rotation) std::swap(c[3], c[rotation - 1]);
    cpal[i] = rgba(c[0], c[1], c[2], c[3]);
  }
  const uint32_t ashift = rotation ? 8 * (rotation - 1) : 24;
  for (uint32_t i = 0; i < (1u << ab); ++i) apal[i] = interp8(e0[3], e1[3], aw[i]) << ashift;
  const uint32_t* ci = index_select ? idx2 : idx;
  const uint32_t* ai = index_select ? idx : idx2;
  for (uint32_t t = 0; t < 16; ++t) px[t] = cpal[ci[t]] | apal[ai[t]];
  }
}

void bc7_block(const uint8_t* src, uint32_t px[16]) {
  Bits bits(src);
  switch (uint32_t(bits.lo & 0xFF) ? __builtin_ctz(uint32_t(bits.lo & 0xFF)) : 8) {
    case 0: return bc7_mode<0>(bits, px);
    case 1: return bc7_mode<1>(bits, px);
    case 2: return bc7_mode<2>(bits, px);
    case 3: return bc7_mode<3>(bits, px);
    case 4: return bc7_mode<4>(bits, px);
    case 5: return bc7_mode<5>(bits, px);
    case 6: return bc7_mode<6>(bits, px);
    case 7: return bc7_mode<7>(bits, px);
    default: std::memset(px, 0, 64);  // reserved mode
  }
}

// ---- BC6H (unsigned) --------------------------------------------------------------

// Mode numbers of the 5-bit mode codes (2 and up); -1 for the reserved codes.
constexpr int8_t BC6_MODE_OF_CODE[32] = {
    -1, -1, 2, 10, -1, -1, 3, 11, -1, -1, 4, 12, -1, -1, 5, 13,
    -1, -1, 6, -1, -1, -1, 7, -1, -1, -1, 8, -1, -1, -1, 9, -1,
};


// One BC6H block as a palette of unsigned half floats (bit patterns; region r's
// entries from 16 * r) and each texel's entry. False for the reserved modes.
bool bc6h_palette(const uint8_t* src, uint16_t pal[32][3], uint8_t entry[16]) {
  Bits bits(src);
  uint32_t code = bits.read(2);
  int mode;
  if (code < 2) {
    mode = int(code);
  } else {
    code |= bits.read(3) << 2;
    mode = BC6_MODE_OF_CODE[code];
  }
  if (mode < 0) return false;
  const Bc6Mode& m = BC6_MODES[mode];
  uint32_t v[13] = {};
  for (const Run& run : m.runs) {
    if (run.field == RW && run.hi == 0 && run.lo == 0) break;
    if (run.hi >= run.lo) {
      v[run.field] |= bits.read(uint32_t(run.hi - run.lo + 1)) << run.lo;
    } else {
      // Stored top bit first: the first bit read is bit `lo`.
      const uint32_t n = uint32_t(run.lo - run.hi + 1);
      const uint32_t r = bits.read(n);
      for (uint32_t k = 0; k < n; ++k) v[run.field] |= ((r >> k) & 1) << (run.lo - k);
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

  const uint32_t index_bits = m.regions == 2 ? 3 : 4;
  const uint32_t n = 1u << index_bits;
  const uint8_t* w = weights_for(index_bits);
  for (uint32_t s = 0; s < m.regions; ++s)
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t ch = 0; ch < 3; ++ch) {
        const int32_t a = ep[2 * s][ch], b = ep[2 * s + 1][ch];
        const int32_t c = ((64 - w[i]) * a + w[i] * b + 32) >> 6;
        pal[16 * s + i][ch] = uint16_t((c * 31) >> 6);
      }
  const PartitionInfo& info = PARTITIONS[m.regions - 1][partition];
  Tail tail = tail_at(bits);
  for (uint32_t t = 0; t < 16; ++t)
    entry[t] = uint8_t(16 * info.subset[t] + tail.take(index_bits - ((info.anchors >> t) & 1)));
  return true;
}

}  // namespace

void decode_bc6h_block(const uint8_t* src, float out[48]) {
  uint16_t pal[32][3];
  uint8_t entry[16];
  if (!bc6h_palette(src, pal, entry)) {
    std::fill(out, out + 48, 0.0f);  // reserved mode
    return;
  }
  for (int t = 0; t < 16; ++t)
    for (int ch = 0; ch < 3; ++ch) out[3 * t + ch] = tesk::half_to_float(pal[entry[t]][ch]);
}

namespace {

uint8_t srgb_byte(float c) {
  if (!(c > 0.0f)) c = 0.0f;  // NaN too
  if (c > 1.0f) c = 1.0f;
  double s = c <= 0.0031308f ? 12.92 * double(c) : 1.055 * std::pow(double(c), 1.0 / 2.4) - 0.055;
  double v = std::round(s * 255.0);  // half away from zero
  return uint8_t(std::clamp(v, 0.0, 255.0));
}

// Every unsigned half a block can give is below 0x8000: one table covers them.
const uint8_t* srgb_of_half() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(0x8000);
    for (uint32_t h = 0; h < 0x8000; ++h) t[h] = srgb_byte(tesk::half_to_float(uint16_t(h)));
    return t;
  }();
  return table.data();
}

}  // namespace

const uint8_t* simd::srgb_of_half_table() { return srgb_of_half(); }

namespace {

// One block of `B` to 16 texel words, row by row.
template <Block B>
inline void block_px(const uint8_t* src, uint32_t px[16], const uint8_t* srgb) {
  if constexpr (B == Block::Bc1) {
    colour_block(src, px, false);
  } else if constexpr (B == Block::Bc2) {
    colour_block(src + 8, px, true);
    for (int i = 0; i < 8; ++i) {
      const uint32_t a = src[i];
      px[2 * i] |= (a & 15) * 17u << 24;
      px[2 * i + 1] |= (a >> 4) * 17u << 24;
    }
  } else if constexpr (B == Block::Bc3) {
    colour_block(src + 8, px, true);
    channel_block(src, px, 3);
  } else if constexpr (B == Block::Bc4) {
    uint32_t pal[8];
    const uint64_t idx = channel_palette(src, pal);
    for (uint32_t& v : pal) v = v * 0x010101u | 0xFF000000u;
    for (int i = 0; i < 16; ++i) px[i] = pal[(idx >> (3 * i)) & 7];
  } else if constexpr (B == Block::Bc5) {
    for (int i = 0; i < 16; ++i) px[i] = 0xFFFF0000u;
    channel_block(src, px, 0);
    channel_block(src + 8, px, 1);
  } else if constexpr (B == Block::Bc6h) {
    uint16_t pal[32][3];
    uint8_t entry[16];
    if (!bc6h_palette(src, pal, entry)) {
      for (int i = 0; i < 16; ++i) px[i] = 0xFF000000u;  // reserved mode: black
      return;
    }
    for (int t = 0; t < 16; ++t) {
      const uint16_t* h = pal[entry[t]];
      px[t] = rgba(srgb[h[0] & 0x7FFF], srgb[h[1] & 0x7FFF], srgb[h[2] & 0x7FFF], 255);
    }
  } else {
    bc7_block(src, px);
  }
}

// `count` blocks of `B` into 4 rows of 16 bytes each, the rows `stride` bytes apart.
template <Block B>
void scalar_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  const uint8_t* srgb = B == Block::Bc6h ? srgb_of_half() : nullptr;
  constexpr size_t BPB = (B == Block::Bc1 || B == Block::Bc4) ? 8 : 16;
  uint32_t px[16];
  for (size_t k = 0; k < count; ++k, src += BPB, dst += 16) {
    block_px<B>(src, px, srgb);
    std::memcpy(dst, px, 16);
    std::memcpy(dst + stride, px + 4, 16);
    std::memcpy(dst + 2 * stride, px + 8, 16);
    std::memcpy(dst + 3 * stride, px + 12, 16);
  }
}

simd::BlocksFn scalar_fn(Block block) {
  switch (block) {
    case Block::Bc1: return scalar_blocks<Block::Bc1>;
    case Block::Bc2: return scalar_blocks<Block::Bc2>;
    case Block::Bc3: return scalar_blocks<Block::Bc3>;
    case Block::Bc4: return scalar_blocks<Block::Bc4>;
    case Block::Bc5: return scalar_blocks<Block::Bc5>;
    case Block::Bc6h: return scalar_blocks<Block::Bc6h>;
    case Block::Bc7: return scalar_blocks<Block::Bc7>;
  }
  return scalar_blocks<Block::Bc7>;
}

// Asked once, when a decoder is first wanted: the compiler's own check would link in a
// probe of the processor that runs at the start of every process.
bool has_ssse3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
}

// The fastest decoder this processor runs.
simd::BlocksFn fast_fn(Block block) {
  static const bool ssse3 = has_ssse3();
  if (ssse3)
    if (simd::BlocksFn f = simd::ssse3_blocks(int(block))) return f;
  return scalar_fn(block);
}

// Runs of blocks through a decoder, with or without a copy of the blocks kept on the way.
struct Runner {
  simd::BlocksFn fn = nullptr;
  simd::KeepingFn keeping = nullptr;  // copies from the registers it loads; may be missing
  size_t bytes_per_block = 0;

  void operator()(const uint8_t* src, size_t count, uint8_t* dst, size_t stride, uint8_t* kept) const {
    if (!kept) {
      fn(src, count, dst, stride);
    } else if (keeping) {
      keeping(src, count, dst, stride, kept);
    } else {
      // Copied first, so that the decoder reads the run from the cache.
      std::memcpy(kept, src, count * bytes_per_block);
      fn(src, count, dst, stride);
    }
  }
};

// Block rows [row_begin, row_end) into the width x height output: whole blocks straight
// into place, the blocks the right or bottom edge cuts through via a scratch block. With
// `kept`, the rows' blocks are copied to the same offsets there.
void decode_rows(const Runner& run, const uint8_t* data, const BlockGrid& g, uint32_t width, uint32_t height,
                 uint8_t* out, uint8_t* kept, size_t row_begin, size_t row_end) {
  const size_t stride = size_t(width) * 4;
  const size_t row_bytes = size_t(g.across) * g.bytes_per_block;
  for (size_t by = row_begin; by < row_end; ++by) {
    const uint8_t* src = data + by * row_bytes;
    uint8_t* keep = kept ? kept + by * row_bytes : nullptr;
    uint8_t* dst = out + by * 4 * stride;
    const uint32_t rows = std::min<uint32_t>(4, height - uint32_t(by) * 4);
    uint32_t bx = 0;
    if (rows == 4) {
      bx = width / 4;
      run(src, bx, dst, stride, keep);
    }
    for (; bx < g.across; ++bx) {
      uint8_t px[64];
      const size_t at = size_t(bx) * g.bytes_per_block;
      run(src + at, 1, px, 16, keep ? keep + at : nullptr);
      const uint32_t cols = std::min<uint32_t>(4, width - bx * 4);
      uint8_t* d = dst + size_t(bx) * 16;
      for (uint32_t r = 0; r < rows; ++r) std::memcpy(d + r * stride, px + 16 * r, 4 * cols);
    }
  }
}

}  // namespace

void decode_block(Block block, const uint8_t* src, uint8_t out[64]) { fast_fn(block)(src, 1, out, 16); }

void decode_block_scalar(Block block, const uint8_t* src, uint8_t out[64]) { scalar_fn(block)(src, 1, out, 16); }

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

size_t decoded_size(uint32_t width, uint32_t height) {
  size_t total;
  if (__builtin_mul_overflow(size_t(width), size_t(height), &total) ||
      __builtin_mul_overflow(total, size_t(4), &total))
    fail("a {}x{} mip does not fit in memory", width, height);
  return total;
}

void decode_rows_into(const Runner& run, Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                      std::span<uint8_t> out, uint8_t* kept) {
  const BlockGrid g = blocks_for(block, width, height, data.size());
  const size_t total = decoded_size(width, height);
  if (out.size() != total) fail("{} bytes of room for a {}x{} mip of {}", out.size(), width, height, total);
  // Tasks of at least 4096 blocks: fewer hand-offs, and each task faults in its own
  // stretch of fresh output.
  const size_t grain = std::max<size_t>(1, 4096 / g.across);
  pool::for_ranges(g.down, grain,
                   [&](size_t b, size_t e) { decode_rows(run, data.data(), g, width, height, out.data(), kept, b, e); });
}

size_t block_bytes(Block block) { return (block == Block::Bc1 || block == Block::Bc4) ? 8 : 16; }

std::vector<uint8_t> keeping_with(const Runner& run, Block block, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> data, std::span<uint8_t> kept) {
  const BlockGrid g = blocks_for(block, width, height, data.size());
  const size_t needed = size_t(g.across) * g.down * g.bytes_per_block;
  if (kept.size() != needed)
    fail("{} bytes of room for the {} bytes of a {}x{} mip's blocks", kept.size(), needed, width, height);
  std::vector<uint8_t> out = unfilled_bytes(decoded_size(width, height));
  decode_rows_into(run, block, width, height, data, out, kept.data());
  return out;
}

}  // namespace

void decode_into(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                 std::span<uint8_t> out) {
  decode_rows_into(Runner{fast_fn(block), nullptr, block_bytes(block)}, block, width, height, data, out, nullptr);
}

std::vector<uint8_t> decode(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data) {
  blocks_for(block, width, height, data.size());
  // Every byte is written by the row tasks, each on its own pages: no serial zero fill.
  std::vector<uint8_t> out = unfilled_bytes(decoded_size(width, height));
  decode_into(block, width, height, data, out);
  return out;
}

std::vector<uint8_t> decode_keeping(Block block, uint32_t width, uint32_t height, std::span<const uint8_t> data,
                                    std::span<uint8_t> kept) {
  static const bool ssse3 = has_ssse3();
  const simd::KeepingFn keeping = ssse3 ? simd::ssse3_keeping_blocks(int(block)) : nullptr;
  return keeping_with(Runner{fast_fn(block), keeping, block_bytes(block)}, block, width, height, data, kept);
}

std::vector<uint8_t> decode_keeping_scalar(Block block, uint32_t width, uint32_t height,
                                           std::span<const uint8_t> data, std::span<uint8_t> kept) {
  return keeping_with(Runner{scalar_fn(block), nullptr, block_bytes(block)}, block, width, height, data, kept);
}

std::vector<float> decode_hdr(uint32_t width, uint32_t height, std::span<const uint8_t> data) {
  const BlockGrid g = blocks_for(Block::Bc6h, width, height, data.size());
  size_t total;
  if (__builtin_mul_overflow(size_t(width), size_t(height), &total) ||
      __builtin_mul_overflow(total, size_t(3), &total))
    fail("a {}x{} mip does not fit in memory", width, height);
  std::vector<float> out(total);
  const size_t row = size_t(width) * 3;
  float texels[48];
  for (uint32_t by = 0; by < g.down; ++by) {
    const uint32_t rows = std::min<uint32_t>(4, height - by * 4);
    for (uint32_t bx = 0; bx < g.across; ++bx) {
      decode_bc6h_block(data.data() + (size_t(by) * g.across + bx) * 16, texels);
      const uint32_t cols = std::min<uint32_t>(4, width - bx * 4);
      for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(out.data() + (size_t(by) * 4 + r) * row + size_t(bx) * 12, texels + r * 12,
                    size_t(cols) * 3 * sizeof(float));
    }
  }
  return out;
}

}  // namespace tesk::bc
