// BC1 to BC5 with SSSE3: each block's palette is built in one register and the texels
// are picked from it with byte shuffles, one output row of four texels per shuffle.
// This file is compiled with -mssse3 and is reached only through the run-time check in
// bc.cpp; it uses no library templates, so that nothing built for SSSE3 here can stand
// in for code the rest of the program shares.
#include "bc/simd.h"

#include <immintrin.h>

#include <cstring>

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

void bc1_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  for (size_t k = 0; k < count; ++k, src += 8, dst += 16) {
    const __m128i pal = colour_palette<false>(src);
    const uint32_t idx = load32(src + 4);
    for (uint32_t r = 0; r < 4; ++r) store(dst + r * stride, colour_row(pal, idx, r));
  }
}

template <bool EXPLICIT>
void alpha_colour_blocks(const uint8_t* src, size_t count, uint8_t* dst, size_t stride) {
  for (size_t k = 0; k < count; ++k, src += 16, dst += 16) {
    const __m128i alpha = EXPLICIT ? explicit_alpha(src) : channel_values(src);
    const __m128i pal = colour_palette<true>(src + 8);
    const uint32_t idx = load32(src + 12);
    for (uint32_t r = 0; r < 4; ++r)
      store(dst + r * stride, _mm_or_si128(colour_row(pal, idx, r), _mm_shuffle_epi8(alpha, mask(ALPHA_ROWS.m[r]))));
  }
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

}  // namespace

BlocksFn ssse3_blocks(int kind) {
  switch (kind) {
    case 0: return bc1_blocks;
    case 1: return alpha_colour_blocks<true>;
    case 2: return alpha_colour_blocks<false>;
    case 3: return bc4_blocks;
    case 4: return bc5_blocks;
    default: return nullptr;
  }
}

}  // namespace tesk::bc::simd
