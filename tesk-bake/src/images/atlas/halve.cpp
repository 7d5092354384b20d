/*
 * Halves RGBA8 images with a 2x2 box filter, and spreads colour from pixels with non-zero alpha
 * into those with zero alpha. The two operations are independent: downsample returns a new image,
 * while bleed_alpha_edges edits its argument in place. The texture use decides whether halving
 * averages colour in linear light and whether it renormalises the result. The decode table,
 * constant once built, is the only state kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::bake::atlas {

namespace {

struct SrgbTable {
  float linear[256];
  SrgbTable() {
    for (int i = 0; i < 256; ++i) {
      float c = float(i) / 255.0f;
      linear[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
  }
};

const SrgbTable& srgb() {
  // Built on the first call; C++11 makes that initialisation thread-safe.
  static const SrgbTable t;
  return t;
}

inline uint8_t to_byte(float c) {
  float v = std::round(c * 255.0f);  // halves away from zero
  // Clamping must precede the cast, since converting an out-of-range float to uint8_t is
  // undefined.
  return uint8_t(std::clamp(v, 0.0f, 255.0f));
}

inline bool srgb_use(TexUse use) { return use == 0 || use == 3 || use == 4 || use == 5; }

}  // namespace

RgbaImage downsample(const RgbaImage& src, TexUse use) {
  TESK_ASSERT(src.width > 0 && src.height > 0);
  TESK_ASSERT(src.pixels.size() >= size_t(src.width) * src.height * 4);
  RgbaImage out;
  out.width = std::max(1u, src.width / 2);
  out.height = std::max(1u, src.height / 2);
  out.pixels.resize(size_t(out.width) * out.height * 4);
  const bool srgb_colour = srgb_use(use);
  const SrgbTable& t = srgb();
  for (uint32_t y = 0; y < out.height; ++y) {
    // The clamps matter only for a dimension of 1, where both samples are the same row or column.
    // An odd size drops its last one: width 5 gives 2, reading columns 0 to 3.
    uint32_t y0 = std::min(2 * y, src.height - 1), y1 = std::min(2 * y + 1, src.height - 1);
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t x0 = std::min(2 * x, src.width - 1), x1 = std::min(2 * x + 1, src.width - 1);
      const uint8_t* p[4] = {&src.pixels[(size_t(y0) * src.width + x0) * 4], &src.pixels[(size_t(y0) * src.width + x1) * 4],
                             &src.pixels[(size_t(y1) * src.width + x0) * 4], &src.pixels[(size_t(y1) * src.width + x1) * 4]};
      float m[4];
      for (int c = 0; c < 4; ++c) {
        float v[4];
        // Alpha is never sRGB-decoded. Two 0 and two 255 colour samples average to 0.5 linear and
        // encode to 188, not 128.
        for (int k = 0; k < 4; ++k) v[k] = (srgb_colour && c < 3) ? t.linear[p[k][c]] : float(p[k][c]) / 255.0f;
        m[c] = (v[0] + v[1] + v[2] + v[3]) * 0.25f;
      }
      if (use == USE_NORMAL) {
        float v[3] = {2 * m[0] - 1, 2 * m[1] - 1, 2 * m[2] - 1};
        float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Opposing normals can cancel to almost zero length; the plain average then stands,
        // avoiding a division by zero.
        if (len > 0.00001f)
          for (int c = 0; c < 3; ++c) m[c] = (v[c] / len) * 0.5f + 0.5f;
      }
      uint8_t* o = &out.pixels[(size_t(y) * out.width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        float v = std::clamp(m[c], 0.0f, 1.0f);
        if (srgb_colour) v = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
        o[c] = to_byte(v);
      }
      o[3] = to_byte(std::min(m[3], 1.0f));
    }
  }
  return out;
}

bool bleed_alpha_edges(RgbaImage& img, uint32_t passes) {
  if (img.width == 0 || img.height == 0) return false;
  const size_t n = size_t(img.width) * img.height;
  TESK_ASSERT(img.pixels.size() >= n * 4);
  std::vector<uint8_t> mark(n);
  size_t marked = 0;
  for (size_t i = 0; i < n; ++i) marked += mark[i] = img.pixels[i * 4 + 3] != 0;
  if (marked == 0 || marked == n) return false;
  bool changed = false;
  std::vector<uint8_t> before;
  for (uint32_t pass = 0; passes == 0 || pass < passes; ++pass) {
    // Reading marks from a snapshot limits growth to one pixel ring per pass, whatever the scan
    // order.
    before = mark;
    bool any = false;
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x) {
        size_t i = size_t(y) * img.width + x;
        if (before[i]) continue;
        uint32_t sum[3] = {}, count = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy) continue;
            // Signed 64-bit keeps x = 0 minus 1 negative instead of wrapping.
            int64_t nx = int64_t(x) + dx, ny = int64_t(y) + dy;
            if (nx < 0 || ny < 0 || nx >= img.width || ny >= img.height) continue;
            size_t j = size_t(ny) * img.width + size_t(nx);
            if (!before[j]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += img.pixels[j * 4 + c];
            ++count;
          }
        if (!count) continue;
        // Alpha stays 0, so only `mark` records the fill. The mean truncates: 10 and 11 give 10.
        for (int c = 0; c < 3; ++c) img.pixels[i * 4 + c] = uint8_t(sum[c] / count);
        mark[i] = 1;
        ++marked;
        any = true;
      }
    if (!any) break;
    changed = true;
    if (marked == n) break;
  }
  return changed;
}

}  // namespace tesk_bake::bake::atlas
