// Clamped bilinear look-ups into a page, split so a caller reading a whole grid of
// coordinates computes each row's and column's taps once (inside the lighting module).
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>

#include "engines/iw/lighting/lighting.h"

namespace tesk_bake::iw::lighting::detail {

// One axis of a look-up: the two texel indices, clamped to the edge, and the weight of the
// second. NaN reads texel 0.
struct Tap {
  size_t i0 = 0, i1 = 0;
  float f = 0;
};

inline size_t clamp_index(double x, size_t n) {
  if (!(x > 0)) return 0;
  if (x >= double(n - 1)) return n - 1;
  return static_cast<size_t>(x);
}

// Coordinate c (0…1 over n texels, texel centres at (i + 0.5) / n); n at least 1.
inline Tap tap(float c, size_t n) {
  const float x = c * static_cast<float>(n) - 0.5f;
  const float x0 = std::floor(x);
  return {clamp_index(x0, n), clamp_index(double(x0) + 1, n), x - x0};
}

inline bool has_texels(const Pages& p) {
  const size_t n = p.width * p.height;
  return n != 0 && p.primary.size() >= n && p.secondary.size() >= n;
}
inline bool has_shadow(const Pages& p) {
  const size_t n = p.shadow_width * p.shadow_height;
  return n != 0 && p.shadow_bytes.size() >= n;
}

// Both texel lists at taps over the page's extent (`has_texels` must hold).
inline std::pair<Texel, Texel> sample_taps(const Pages& p, const Tap& tx, const Tap& ty) {
  const size_t w = p.width;
  const size_t idx[4] = {ty.i0 * w + tx.i0, ty.i0 * w + tx.i1, ty.i1 * w + tx.i0, ty.i1 * w + tx.i1};
  const float wt[4] = {(1 - tx.f) * (1 - ty.f), tx.f * (1 - ty.f), (1 - tx.f) * ty.f, tx.f * ty.f};
  std::pair<Texel, Texel> out{};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 4; ++c) {
      out.first[c] += p.primary[idx[k]][c] * wt[k];
      out.second[c] += p.secondary[idx[k]][c] * wt[k];
    }
  return out;
}

// The shadow at taps over the shadow extent (`has_shadow` must hold).
inline float shadow_taps(const Pages& p, const Tap& tx, const Tap& ty) {
  const size_t w = p.shadow_width;
  auto at = [&](size_t y, size_t x) { return p.shadow_bytes[y * w + x] / 255.0f; };
  return at(ty.i0, tx.i0) * (1 - tx.f) * (1 - ty.f) + at(ty.i0, tx.i1) * tx.f * (1 - ty.f) +
         at(ty.i1, tx.i0) * (1 - tx.f) * ty.f + at(ty.i1, tx.i1) * tx.f * ty.f;
}

// `bake_tile` texel by texel, through `Pages::sample`, `Pages::shadow` and powf: the
// plain form the tests hold the lanes of `bake_tile` to, bit for bit.
ir::LightmapTile bake_tile_plain(const Pages& pages, const Frames& frames, tesk::Vec3 sun_color, uint32_t overbright);

// `rasterize` texel by texel in plain float: the form the tests hold the lanes of
// `rasterize` to, bit for bit.
Frames rasterize_plain(std::span<const ir::SceneFace> faces, std::span<const uint8_t> sunlit, int32_t page,
                       size_t width, size_t height, tesk::Vec3 sun);

}  // namespace tesk_bake::iw::lighting::detail
