// BC1 to BC5 with SSSE3: each block's palette is built in one register and the texels
// are picked from it with byte shuffles, one output row of four texels per shuffle.
// This file is compiled with -mssse3 and is reached only through the run-time check in
// bc.cpp; it uses no library templates, so that nothing built for SSSE3 here can stand
// in for code the rest of the program shares.
#include "bc/simd.h"
#include "bc/tables.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

namespace tesk::bc::simd {
namespace {

struct alignas(16) Mask {
  uint8_t b[16];
};

// BC1 indices of one texel row (a byte, texel i in bits 2i) to the shuffle that picks
// each texel's four palette bytes.
struct RowShuffles {
  Mask m[256];
};

constexpr RowShuffles make_row_shuffles() {
  RowShuffles t{};
  for (uint32_t v = 0; v < 256; ++v)
    for (uint32_t j = 0; j < 16; ++j) t.m[v].b[j] = uint8_t(((v >> (2 * (j / 4))) & 3) * 4 + (j & 3));
  return t;
}

alignas(64) constexpr RowShuffles ROW_SHUFFLES = make_row_shuffles();

// Texel row r of 16 one-byte values into chosen bytes of each texel word; the others
// are cleared. `lanes` has bit c set for byte c of a texel.
struct RowMasks {
  Mask m[4];
};

constexpr RowMasks make_row_masks(uint32_t lanes) {
  RowMasks t{};
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t j = 0; j < 16; ++j) t.m[r].b[j] = (lanes >> (j & 3)) & 1 ? uint8_t(4 * r + j / 4) : 0x80;
  return t;
}

constexpr RowMasks GREY_ROWS = make_row_masks(0b0111);
constexpr RowMasks RED_ROWS = make_row_masks(0b0001);
constexpr RowMasks GREEN_ROWS = make_row_masks(0b0010);
constexpr RowMasks ALPHA_ROWS = make_row_masks(0b1000);

inline __m128i mask(const Mask& m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m.b)); }

inline uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t expand565(uint32_t c) {
  uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
  return r | g << 8 | b << 16;
}

// The four colours of a BC1-style colour block as texel words. FOUR_ONLY for BC2 and
// BC3, whose colour blocks always take four colours and leave alpha clear.
template <bool FOUR_ONLY>
inline __m128i colour_palette(const uint8_t* src) {
  const uint32_t alpha = FOUR_ONLY ? 0 : 0xFF000000u;
  const uint32_t c0 = load16(src), c1 = load16(src + 2);
  const __m128i p01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(expand565(c0) | alpha)),
                                         _mm_cvtsi32_si128(int(expand565(c1) | alpha)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_unpacklo_epi8(p01, zero);  // 16-bit lanes: endpoint 0, endpoint 1
  const __m128i b = _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2));
  // (2a + b) / 3 for lanes up to 765: the multiply by 43691 / 2^17 is exact there.
  __m128i mixed = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(a, a), b), _mm_set1_epi16(-21845)), 1);
  if constexpr (!FOUR_ONLY) {
    // Three colours: the midpoint, then transparent black.
    const __m128i half = _mm_unpacklo_epi64(_mm_srli_epi16(_mm_add_epi16(a, b), 1), zero);
    const __m128i four = _mm_set1_epi16(c0 > c1 ? -1 : 0);
    mixed = _mm_or_si128(_mm_and_si128(four, mixed), _mm_andnot_si128(four, half));
  }
  return _mm_unpacklo_epi64(p01, _mm_packus_epi16(mixed, mixed));
}

// The 16 values of a BC4-style channel block, one byte per texel in texel order.
inline __m128i channel_values(const uint8_t* src) {
  const uint32_t a0 = src[0], a1 = src[1];
  const __m128i v0 = _mm_set1_epi16(short(a0)), v1 = _mm_set1_epi16(short(a1));
  // Palette entry k: a0, a1, then the six (or four) steps between them. The divisions
  // by 7 and by 5 are multiplies by 9363 / 2^16 and 13108 / 2^16, exact for sums below
  // 7 x 256 and 5 x 256.
  const __m128i seven = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v0, _mm_setr_epi16(7, 0, 6, 5, 4, 3, 2, 1)),
                                                      _mm_mullo_epi16(v1, _mm_setr_epi16(0, 7, 1, 2, 3, 4, 5, 6))),
                                        _mm_set1_epi16(9363));
  const __m128i five = _mm_or_si128(
      _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v0, _mm_setr_epi16(5, 0, 4, 3, 2, 1, 0, 0)),
                                    _mm_mullo_epi16(v1, _mm_setr_epi16(0, 5, 1, 2, 3, 4, 0, 0))),
                      _mm_set1_epi16(13108)),
      _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 255));
  const __m128i use7 = _mm_set1_epi16(a0 > a1 ? -1 : 0);
  const __m128i pal16 = _mm_or_si128(_mm_and_si128(use7, seven), _mm_andnot_si128(use7, five));
  const __m128i pal = _mm_packus_epi16(pal16, pal16);

  // Texel t's 3-bit index sits at bit 3t of the 48 bits from byte 2: each 16-bit lane
  // takes the two bytes holding it, a multiply moves it to bit 8.
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  const __m128i lo = _mm_shuffle_epi8(raw, _mm_setr_epi8(2, 3, 2, 3, 2, 3, 3, 4, 3, 4, 3, 4, 4, 5, 4, 5));
  const __m128i hi = _mm_shuffle_epi8(raw, _mm_setr_epi8(5, 6, 5, 6, 5, 6, 6, 7, 6, 7, 6, 7, 7, -128, 7, -128));
  const __m128i to8 = _mm_setr_epi16(256, 32, 4, 128, 16, 2, 64, 8);
  const __m128i seven_bits = _mm_set1_epi16(7);
  const __m128i ilo = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(lo, to8), 8), seven_bits);
  const __m128i ihi = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(hi, to8), 8), seven_bits);
  return _mm_shuffle_epi8(pal, _mm_packus_epi16(ilo, ihi));
}

// BC2's explicit alpha: 4 bits per texel, scaled by 17.
inline __m128i explicit_alpha(const uint8_t* src) {
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  const __m128i nibble = _mm_set1_epi8(15);
  const __m128i v = _mm_unpacklo_epi8(_mm_and_si128(raw, nibble), _mm_and_si128(_mm_srli_epi16(raw, 4), nibble));
  return _mm_or_si128(v, _mm_slli_epi16(v, 4));
}

inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i colour_row(__m128i pal, uint32_t idx, uint32_t r) {
  return _mm_shuffle_epi8(pal, mask(ROW_SHUFFLES.m[(idx >> (8 * r)) & 255]));
}

// With KEEP, each block is also stored at `kept` (blocks back to back) from the register
// it is first loaded into: the copy costs no second read of the source.
template <bool KEEP>
void bc1_blocks_keeping(const uint8_t* src, size_t count, uint8_t* dst, size_t stride, uint8_t* kept) {
  for (size_t k = 0; k < count; ++k, src += 8, dst += 16) {
    if constexpr (KEEP) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(kept), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
      kept += 8;
    }
    const __m128i pal = colour_palette<false>(src);
    const uint32_t idx = load32(src + 4);
    for (uint32_t r = 0; r < 4; ++r) store(dst + r * stride, colour_row(pal, idx, r));
  }
}

void bc1_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  bc1_blocks_keeping<false>(src, count, dst, stride, nullptr);
}

template <bool EXPLICIT, bool KEEP>
void alpha_colour_blocks_keeping(const uint8_t* src, size_t count, uint8_t* dst, size_t stride, uint8_t* kept) {
  for (size_t k = 0; k < count; ++k, src += 16, dst += 16) {
    if constexpr (KEEP) {
      store(kept, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
      kept += 16;
    }
    const __m128i alpha = EXPLICIT ? explicit_alpha(src) : channel_values(src);
    const __m128i pal = colour_palette<true>(src + 8);
    const uint32_t idx = load32(src + 12);
    for (uint32_t r = 0; r < 4; ++r)
      store(dst + r * stride, _mm_or_si128(colour_row(pal, idx, r), _mm_shuffle_epi8(alpha, mask(ALPHA_ROWS.m[r]))));
  }
}

template <bool EXPLICIT>
void alpha_colour_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  alpha_colour_blocks_keeping<EXPLICIT, false>(src, count, dst, stride, nullptr);
}

void bc4_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (size_t k = 0; k < count; ++k, src += 8, dst += 16) {
    const __m128i v = channel_values(src);
    for (uint32_t r = 0; r < 4; ++r)
      store(dst + r * stride, _mm_or_si128(_mm_shuffle_epi8(v, mask(GREY_ROWS.m[r])), opaque));
  }
}

void bc5_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  const __m128i blue_alpha = _mm_set1_epi32(int(0xFFFF0000u));
  for (size_t k = 0; k < count; ++k, src += 16, dst += 16) {
    const __m128i red = channel_values(src), green = channel_values(src + 8);
    for (uint32_t r = 0; r < 4; ++r) {
      const __m128i rg = _mm_or_si128(_mm_shuffle_epi8(red, mask(RED_ROWS.m[r])),
                                      _mm_shuffle_epi8(green, mask(GREEN_ROWS.m[r])));
      store(dst + r * stride, _mm_or_si128(rg, blue_alpha));
    }
  }
}

// ---- BC7 --------------------------------------------------------------------------

// Per partition of one, two and three subsets: each texel's palette offset (16 per
// subset) and the anchor texels in ascending order (texel 0 first).
struct Bc7Partition {
  uint8_t offset[16];
  uint8_t anchors[3];
};

struct Bc7Partitions {
  Bc7Partition p[3][64];
};

constexpr Bc7Partitions make_bc7_partitions() {
  Bc7Partitions t{};
  for (uint32_t s = 1; s <= 3; ++s)
    for (uint32_t p = 0; p < 64; ++p) {
      Bc7Partition& info = t.p[s - 1][p];
      for (uint32_t texel = 0; texel < 16; ++texel) {
        uint32_t sub = s == 2 ? (PARTITION2[p] >> texel) & 1 : s == 3 ? PARTITION3[p][texel] : 0;
        info.offset[texel] = uint8_t(16 * sub);
      }
      uint32_t a = s == 2 ? ANCHOR2[p] : s == 3 ? ANCHOR3A[p] : 0;
      uint32_t b = s == 3 ? ANCHOR3B[p] : 0;
      if (a > b && s == 3) {
        const uint32_t x = a;
        a = b;
        b = x;
      }
      info.anchors[0] = 0;
      info.anchors[1] = uint8_t(a);
      info.anchors[2] = uint8_t(b);
    }
  return t;
}

constexpr Bc7Partitions BC7_PARTITIONS = make_bc7_partitions();

// Weight pairs for the palette: entries 2k and 2k + 1 in the low and high four lanes.
struct alignas(16) WeightPairs {
  int16_t w[8][8];
};

constexpr WeightPairs make_weight_pairs(const uint8_t* w, uint32_t n) {
  WeightPairs t{};
  for (uint32_t k = 0; 2 * k < n; ++k)
    for (uint32_t lane = 0; lane < 8; ++lane) t.w[k][lane] = int16_t(w[2 * k + lane / 4]);
  return t;
}

constexpr WeightPairs PAIRS2 = make_weight_pairs(WEIGHTS2, 4);
constexpr WeightPairs PAIRS3 = make_weight_pairs(WEIGHTS3, 8);
constexpr WeightPairs PAIRS4 = make_weight_pairs(WEIGHTS4, 16);

using u128 = unsigned __int128;

// Inserts a clear bit at `q`: an anchor texel's index drops its top bit, so that after
// the insertions every texel's index has the same width.
inline uint64_t insert_zero(uint64_t v, uint32_t q) {
  const uint64_t low = (uint64_t(1) << q) - 1;
  return (v & low) | ((v & ~low) << 1);
}

// The 2^BITS palette entries between two endpoints (texel words), into `pal`.
template <uint32_t BITS>
inline void palette(uint32_t e0, uint32_t e1, uint32_t* pal) {
  const WeightPairs& wp = BITS == 2 ? PAIRS2 : BITS == 3 ? PAIRS3 : PAIRS4;
  const __m128i zero = _mm_setzero_si128();
  __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(e0)), zero);
  __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(e1)), zero);
  a = _mm_unpacklo_epi64(a, a);
  b = _mm_unpacklo_epi64(b, b);
  // (64 - w) a + w b + 32 = 64 a + 32 + w (b - a), all within 16 signed bits.
  const __m128i d = _mm_sub_epi16(b, a);
  const __m128i base = _mm_add_epi16(_mm_slli_epi16(a, 6), _mm_set1_epi16(32));
  for (uint32_t k = 0; k < (1u << BITS) / 2; k += 2) {
    const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(wp.w[k]));
    const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(wp.w[k + 1]));
    const __m128i v0 = _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(w0, d)), 6);
    const __m128i v1 = _mm_srai_epi16(_mm_add_epi16(base, _mm_mullo_epi16(w1, d)), 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pal + 2 * k), _mm_packus_epi16(v0, v1));
  }
}

inline uint32_t word(const uint32_t c[4]) { return c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24; }

// Texel t straight into place: gathering words into a block first and then copying
// rows would stall on store forwarding.
inline void put(uint8_t* dst, size_t stride, uint32_t t, uint32_t v) {
  std::memcpy(dst + (t / 4) * stride + (t % 4) * 4, &v, 4);
}

// Per mode, where each endpoint channel sits in the block, for unpacking in vector
// lanes: lane 4e + c of the three registers is channel c of endpoint e. A lane takes the
// two bytes holding its field, a multiply and a shift bring the field to bit 0, the
// p-bit joins below it and the value is widened to 8 bits by repeating its top bits.
struct alignas(16) Bc7Lanes {
  uint8_t shuf[3][16];
  int16_t mul[3][8];
  int16_t mask[3][8];
  uint8_t pshuf[3][16];
  int16_t pmul[3][8];
  int16_t widen[3][8];  // 2^(8 - bits)
  int16_t top[3][8];    // 2^(16 - bits): a high multiply by it shifts right by bits
  int16_t fill[3][8];   // 255 in the alpha lanes of modes without alpha
};

struct Bc7LanePlans {
  Bc7Lanes m[8];
};

constexpr Bc7LanePlans make_bc7_lanes() {
  Bc7LanePlans t{};
  for (uint32_t mode = 0; mode < 8; ++mode) {
    const Bc7Mode m = BC7_MODES[mode];
    Bc7Lanes& p = t.m[mode];
    const uint32_t n_ep = m.subsets * 2u;
    const uint32_t start = mode + 1 + m.partition_bits + m.rotation_bits + m.index_select_bits;
    const uint32_t pstart = start + 3 * n_ep * m.colour_bits + n_ep * m.alpha_bits;
    const uint32_t extra = m.pbits ? 1 : 0;
    for (uint32_t j = 0; j < 24; ++j) {
      const uint32_t r = j / 8, lane = j % 8, e = j / 4, c = j % 4;
      uint32_t pos = 0, bits = 0;
      if (e < n_ep && c < 3) {
        pos = start + (c * n_ep + e) * m.colour_bits;
        bits = m.colour_bits;
      } else if (e < n_ep && m.alpha_bits) {
        pos = start + 3 * n_ep * m.colour_bits + e * m.alpha_bits;
        bits = m.alpha_bits;
      }
      p.shuf[r][2 * lane] = bits ? uint8_t(pos / 8) : 0x80;
      p.shuf[r][2 * lane + 1] = bits && pos / 8 + 1 < 16 ? uint8_t(pos / 8 + 1) : 0x80;
      p.mul[r][lane] = int16_t(1 << (8 - pos % 8));
      p.mask[r][lane] = int16_t((1 << bits) - 1);
      p.pshuf[r][2 * lane] = p.pshuf[r][2 * lane + 1] = 0x80;
      if (m.pbits && bits) {
        const uint32_t ppos = pstart + (m.pbits == 1 ? e : e / 2);
        p.pshuf[r][2 * lane] = uint8_t(ppos / 8);
        p.pmul[r][lane] = int16_t(1 << (8 - ppos % 8));
      }
      const uint32_t total = bits ? bits + extra : 0;
      p.widen[r][lane] = total ? int16_t(1 << (8 - total)) : 0;
      p.top[r][lane] = total ? int16_t(1 << (16 - total)) : 0;
      p.fill[r][lane] = e < n_ep && c == 3 && !m.alpha_bits ? 255 : 0;
    }
  }
  return t;
}

constexpr Bc7LanePlans BC7_LANES = make_bc7_lanes();

template <typename T>
inline __m128i row(const T* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// The mode's endpoints as texel words, endpoint e in words[e].
template <uint32_t MODE>
inline void bc7_endpoints(const uint8_t* src, uint32_t words[8]) {
  constexpr Bc7Mode m = BC7_MODES[MODE];
  const Bc7Lanes& p = BC7_LANES.m[MODE];
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i v[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  for (uint32_t r = 0; r < m.subsets; ++r) {
    __m128i x = _mm_shuffle_epi8(block, row(p.shuf[r]));
    x = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(x, row(p.mul[r])), 8), row(p.mask[r]));
    if constexpr (m.pbits != 0) {
      __m128i pb = _mm_shuffle_epi8(block, row(p.pshuf[r]));
      pb = _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(pb, row(p.pmul[r])), 8), _mm_set1_epi16(1));
      x = _mm_add_epi16(_mm_add_epi16(x, x), pb);
    }
    x = _mm_mullo_epi16(x, row(p.widen[r]));
    v[r] = _mm_or_si128(_mm_or_si128(x, _mm_mulhi_epu16(x, row(p.top[r]))), row(p.fill[r]));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_packus_epi16(v[0], v[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), _mm_packus_epi16(v[2], v[2]));
}

template <uint32_t MODE>
void bc7_mode(const uint8_t* src, u128 all, uint8_t* dst, size_t stride) {
  constexpr Bc7Mode m = BC7_MODES[MODE];
  const uint32_t head = uint32_t(all >> (MODE + 1));
  const uint32_t partition = head & ((1u << m.partition_bits) - 1);
  const uint32_t rotation = (head >> m.partition_bits) & ((1u << m.rotation_bits) - 1);
  const uint32_t index_select = (head >> (m.partition_bits + m.rotation_bits)) & ((1u << m.index_select_bits) - 1);
  alignas(16) uint32_t words[8];
  bc7_endpoints<MODE>(src, words);

  if constexpr (m.index2_bits == 0) {
    constexpr uint32_t B = m.index_bits;
    constexpr uint32_t STORED = 16 * B - m.subsets;  // the index fields end the block
    const Bc7Partition& info = BC7_PARTITIONS.p[m.subsets - 1][partition];
    uint64_t idx = uint64_t(all >> (128 - STORED));
    for (uint32_t k = 0; k < m.subsets; ++k) idx = insert_zero(idx, B * info.anchors[k] + B - 1);
    alignas(16) uint32_t pal[48];
    for (uint32_t s = 0; s < m.subsets; ++s) palette<B>(words[2 * s], words[2 * s + 1], pal + 16 * s);
    for (uint32_t t = 0; t < 16; ++t) put(dst, stride, t, pal[info.offset[t] + ((idx >> (B * t)) & ((1u << B) - 1))]);
  } else {
    // Modes 4 and 5: colour and alpha take separate index sets (the selection bit swaps
    // them) and the rotation swaps alpha with one colour channel; both are folded into
    // the two palettes.
    constexpr uint32_t B1 = m.index_bits, B2 = m.index2_bits;
    constexpr uint32_t S1 = 16 * B1 - 1, S2 = 16 * B2 - 1;
    const uint64_t idx1 = insert_zero(uint64_t(all >> (128 - S1 - S2)) & ((uint64_t(1) << S1) - 1), B1 - 1);
    const uint64_t idx2 = insert_zero(uint64_t(all >> (128 - S2)), B2 - 1);
    const uint32_t cb = index_select ? B2 : B1, ab = index_select ? B1 : B2;
    const uint8_t* cw = cb == 2 ? WEIGHTS2 : WEIGHTS3;
    const uint8_t* aw = ab == 2 ? WEIGHTS2 : WEIGHTS3;
    const uint32_t e0[4] = {words[0] & 255, (words[0] >> 8) & 255, (words[0] >> 16) & 255, words[0] >> 24};
    const uint32_t e1[4] = {words[1] & 255, (words[1] >> 8) & 255, (words[1] >> 16) & 255, words[1] >> 24};
    auto mix = [](uint32_t a, uint32_t b, uint32_t w) { return ((64 - w) * a + w * b + 32) >> 6; };
    uint32_t cpal[8], apal[8];
    for (uint32_t i = 0; i < (1u << cb); ++i) {
      uint32_t c[4] = {mix(e0[0], e1[0], cw[i]), mix(e0[1], e1[1], cw[i]), mix(e0[2], e1[2], cw[i]), 0};
      if (rotation) {
        c[3] = c[rotation - 1];
        c[rotation - 1] = 0;
      }
      cpal[i] = word(c);
    }
    const uint32_t ashift = rotation ? 8 * (rotation - 1) : 24;
    for (uint32_t i = 0; i < (1u << ab); ++i) apal[i] = mix(e0[3], e1[3], aw[i]) << ashift;
    const uint64_t ci = index_select ? idx2 : idx1, ai = index_select ? idx1 : idx2;
    const uint32_t cm = (1u << cb) - 1, am = (1u << ab) - 1;
    for (uint32_t t = 0; t < 16; ++t) put(dst, stride, t, cpal[(ci >> (cb * t)) & cm] | apal[(ai >> (ab * t)) & am]);
  }
}

void bc7_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  for (size_t k = 0; k < count; ++k, src += 16, dst += 16) {
    uint64_t lo, hi;
    std::memcpy(&lo, src, 8);
    std::memcpy(&hi, src + 8, 8);
    const u128 all = (u128(hi) << 64) | lo;
    switch (__builtin_ctz(uint32_t(lo & 0xFF) | 0x100)) {
      case 0: bc7_mode<0>(src, all, dst, stride); break;
      case 1: bc7_mode<1>(src, all, dst, stride); break;
      case 2: bc7_mode<2>(src, all, dst, stride); break;
      case 3: bc7_mode<3>(src, all, dst, stride); break;
      case 4: bc7_mode<4>(src, all, dst, stride); break;
      case 5: bc7_mode<5>(src, all, dst, stride); break;
      case 6: bc7_mode<6>(src, all, dst, stride); break;
      case 7: bc7_mode<7>(src, all, dst, stride); break;
      default:  // reserved mode: transparent black
        for (uint32_t r = 0; r < 4; ++r) store(dst + r * stride, _mm_setzero_si128());
    }
  }
}

// ---- BC6H (unsigned) --------------------------------------------------------------

// A mode's header runs as fixed bit positions in the block.
struct Bc6Read {
  uint8_t field, pos, n, lo;
  bool reversed;  // stored top bit first
};

struct Bc6Plan {
  uint32_t count = 0;
  Bc6Read r[24] = {};
};

constexpr Bc6Plan make_bc6_plan(uint32_t mode) {
  Bc6Plan p{};
  uint32_t pos = mode < 2 ? 2 : 5;
  for (const Run& run : BC6_MODES[mode].runs) {
    if (run.field == RW && run.hi == 0 && run.lo == 0) break;
    const bool reversed = run.hi < run.lo;
    const uint32_t n = reversed ? run.lo - run.hi + 1u : run.hi - run.lo + 1u;
    p.r[p.count++] = Bc6Read{run.field, uint8_t(pos), uint8_t(n), run.lo, reversed};
    pos += n;
  }
  return p;
}

struct Bc6Plans {
  Bc6Plan p[14];
};

constexpr Bc6Plans make_bc6_plans() {
  Bc6Plans t{};
  for (uint32_t m = 0; m < 14; ++m) t.p[m] = make_bc6_plan(m);
  return t;
}

constexpr Bc6Plans BC6_PLANS = make_bc6_plans();

template <uint32_t MODE, uint32_t K>
inline void bc6_read(u128 all, uint32_t v[13]) {
  constexpr Bc6Plan plan = BC6_PLANS.p[MODE];
  if constexpr (K < plan.count) {
    constexpr Bc6Read f = plan.r[K];
    const uint32_t r = uint32_t(all >> f.pos) & ((1u << f.n) - 1);
    if constexpr (f.reversed) {
      for (uint32_t k = 0; k < f.n; ++k) v[f.field] |= ((r >> k) & 1) << (f.lo - k);
    } else {
      v[f.field] |= r << f.lo;
    }
  }
}

template <uint32_t MODE, size_t... K>
inline void bc6_header(u128 all, uint32_t v[13], std::index_sequence<K...>) {
  (bc6_read<MODE, uint32_t(K)>(all, v), ...);
}

inline int32_t extend(uint32_t v, uint32_t bits) {
  const uint32_t m = 1u << (bits - 1);
  return int32_t((v ^ m) - m);
}

inline int32_t unquantize16(int32_t c, uint32_t bits) {
  if (bits >= 15) return c;
  if (c == 0) return 0;
  if (c == int32_t((1u << bits) - 1)) return 0xFFFF;
  return ((c << 16) + 0x8000) >> bits;
}

template <uint32_t MODE>
void bc6h_mode(u128 all, uint8_t* dst, size_t stride, const uint8_t* srgb) {
  constexpr Bc6Mode m = BC6_MODES[MODE];
  uint32_t v[13] = {};
  bc6_header<MODE>(all, v, std::make_index_sequence<24>());
  constexpr uint32_t n_ep = m.regions * 2u;
  constexpr uint32_t mask = (1u << m.ep_bits) - 1;
  int32_t ep[4][3];
  for (uint32_t ch = 0; ch < 3; ++ch) {
    const int32_t w = int32_t(v[ch * 4]);
    ep[0][ch] = w;
    for (uint32_t e = 1; e < n_ep; ++e) {
      const uint32_t raw = v[ch * 4 + e];
      if constexpr (m.transformed) {
        ep[e][ch] = int32_t(uint32_t(w + extend(raw, m.delta_bits[ch])) & mask);
      } else {
        ep[e][ch] = int32_t(raw);
      }
    }
    for (uint32_t e = 0; e < n_ep; ++e) ep[e][ch] = unquantize16(ep[e][ch], m.ep_bits);
  }

  // Each palette entry straight to its texel word: interpolated, scaled to a half
  // float's bits, then through the sRGB table.
  constexpr uint32_t B = m.regions == 2 ? 3 : 4;
  const uint8_t* wt = B == 3 ? WEIGHTS3 : WEIGHTS4;
  uint32_t pal[32];
  for (uint32_t s = 0; s < m.regions; ++s)
    for (uint32_t i = 0; i < (1u << B); ++i) {
      uint32_t word = 0xFF000000u;
      for (uint32_t ch = 0; ch < 3; ++ch) {
        const int32_t a = ep[2 * s][ch], b = ep[2 * s + 1][ch];
        const int32_t c = ((64 - wt[i]) * a + wt[i] * b + 32) >> 6;
        word |= uint32_t(srgb[(c * 31) >> 6]) << (8 * ch);
      }
      pal[16 * s + i] = word;
    }

  constexpr uint32_t STORED = 16 * B - m.regions;
  const Bc7Partition& info = BC7_PARTITIONS.p[m.regions - 1][m.regions == 2 ? v[D] : 0];
  uint64_t idx = uint64_t(all >> (128 - STORED));
  for (uint32_t k = 0; k < m.regions; ++k) idx = insert_zero(idx, B * info.anchors[k] + B - 1);
  for (uint32_t t = 0; t < 16; ++t) put(dst, stride, t, pal[info.offset[t] + ((idx >> (B * t)) & ((1u << B) - 1))]);
}

void bc6h_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  const uint8_t* srgb = srgb_of_half_table();
  const __m128i black = _mm_set1_epi32(int(0xFF000000u));
  for (size_t k = 0; k < count; ++k, src += 16, dst += 16) {
    uint64_t lo, hi;
    std::memcpy(&lo, src, 8);
    std::memcpy(&hi, src + 8, 8);
    const u128 all = (u128(hi) << 64) | lo;
    const uint32_t code = (lo & 3) < 2 ? uint32_t(lo & 3) : uint32_t(lo & 31);
    switch (code) {
      case 0x00: bc6h_mode<0>(all, dst, stride, srgb); break;
      case 0x01: bc6h_mode<1>(all, dst, stride, srgb); break;
      case 0x02: bc6h_mode<2>(all, dst, stride, srgb); break;
      case 0x06: bc6h_mode<3>(all, dst, stride, srgb); break;
      case 0x0A: bc6h_mode<4>(all, dst, stride, srgb); break;
      case 0x0E: bc6h_mode<5>(all, dst, stride, srgb); break;
      case 0x12: bc6h_mode<6>(all, dst, stride, srgb); break;
      case 0x16: bc6h_mode<7>(all, dst, stride, srgb); break;
      case 0x1A: bc6h_mode<8>(all, dst, stride, srgb); break;
      case 0x1E: bc6h_mode<9>(all, dst, stride, srgb); break;
      case 0x03: bc6h_mode<10>(all, dst, stride, srgb); break;
      case 0x07: bc6h_mode<11>(all, dst, stride, srgb); break;
      case 0x0B: bc6h_mode<12>(all, dst, stride, srgb); break;
      case 0x0F: bc6h_mode<13>(all, dst, stride, srgb); break;
      default:  // reserved mode: opaque black
        for (uint32_t r = 0; r < 4; ++r) store(dst + r * stride, black);
    }
  }
}

}  // namespace

BlocksFn ssse3_blocks(int kind) {
  switch (kind) {
    case 0: return bc1_blocks;
    case 1: return alpha_colour_blocks<true>;
    case 2: return alpha_colour_blocks<false>;
    case 3: return bc4_blocks;
    case 4: return bc5_blocks;
    case 5: return bc6h_blocks;
    case 6: return bc7_blocks;
    default: return nullptr;
  }
}

KeepingFn ssse3_keeping_blocks(int kind) {
  switch (kind) {
    case 0: return bc1_blocks_keeping<true>;
    case 1: return alpha_colour_blocks_keeping<true, true>;
    case 2: return alpha_colour_blocks_keeping<false, true>;
    default: return nullptr;
  }
}

}  // namespace tesk::bc::simd
