#include "engines/halo2/lighting/lighting.h"

#include <fmt/core.h>
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/error.h"
#include "core/sat.h"
#include "core/unfilled.h"
#include "engines/halo2/tags/tags.h"
#include "engines/halo2/texture/texture.h"

namespace tesk_bake::halo2::lighting {
namespace {

using tesk::Vec3;

// Floats ordered totally (negative zero before zero, NaN at the ends).
int32_t order_key(float f) {
  const int32_t b = std::bit_cast<int32_t>(f);
  return b ^ ((b >> 31) & 0x7fffffff);
}

uint64_t floor_u64(float x) {
  if (!(x > 0)) return 0;
  if (x >= 1.8e19f) return UINT64_MAX;
  return uint64_t(x);
}

// round(v × 127) + 128 with halves away from zero, clamped to a byte. Within ±128 the
// rounding is done on integers (libm's roundf is a call per channel, and a page has
// millions of them); the fractional part x − trunc(x) is exact there.
[[gnu::always_inline]] inline uint8_t encode(float v) {
  v = std::min(v, 1.0f);
  const float x = v * 127.0f;
  if (x >= -128.0f && x <= 128.0f) {
    int i = int(x);
    const float f = x - float(i);
    i += int(f >= 0.5f) - int(f <= -0.5f);
    return uint8_t(std::clamp(i + 128, 0, 255));
  }
  if (std::isnan(x)) return 0;  // what the float-to-byte conversion gave x86 before
  const float r = std::round(x) + 128.0f;
  return uint8_t(std::clamp(r, 0.0f, 255.0f));
}

inline std::array<uint8_t, 9> bands(Vec3 d) {
  const uint8_t x = encode(d.x), y = encode(d.y), z = encode(d.z);
  return {x, y, z, x, y, z, x, y, z};
}

// The terms of one texel of `finish`: the direction's length, the colour boost p and the
// direction scale k, and whether the texel takes a direction at all.
struct Terms {
  float len, p, k;
  bool take;
};

inline Terms terms(Vec3 d, const ir::Rgb& colour, bool covered) {
  const float len = tesk::length(d), m = std::min(len, 1.0f);
  const float cmax = std::max({colour.x, colour.y, colour.z, 0.0f});
  const bool take = covered && !(cmax < 1e-6f || m < 1e-6f);
  const float nz = std::max(d.z, 0.0f);
  // min(1/q, 1/cmax) is 1/max(q, cmax): rounding keeps the order of reciprocals.
  const float q = 1.0f - m + nz;
  float p = 1.0f / (q > 1e-6f ? std::max(q, cmax) : cmax);
  p = std::max(p, 1.0f);
  // At p = 1 the clamped ratio is 0 / (m − nz) = 0 exactly (a NaN gap takes the
  // division); most texels need no boost.
  const float gap = m - nz;
  const float k = gap <= 1e-4f                ? 1.0f
                  : p == 1.0f && gap > 0.0f ? 0.0f
                                            : std::clamp((1.0f - 1.0f / p) / gap, 0.0f, 1.0f);
  return {len, p, k, take};
}

// `encode` of four values. In ±128 it is the same integer rounding; past it a value is
// 0 below and 255 above, and a NaN is 0, as the clamped `round` gives.
inline __m128i encode4(__m128 v) {
  const __m128 x = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(1.0f), v), _mm_set1_ps(127.0f));  // (1 < v) ? 1 : v
  const __m128 in = _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(-128.0f)), _mm_cmple_ps(x, _mm_set1_ps(128.0f)));
  __m128i i = _mm_cvttps_epi32(x);
  const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
  // A true compare is -1: up by one at a half or more, down by one at minus a half or less.
  i = _mm_add_epi32(_mm_sub_epi32(i, _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(0.5f)))),
                    _mm_castps_si128(_mm_cmple_ps(f, _mm_set1_ps(-0.5f))));
  i = _mm_add_epi32(i, _mm_set1_epi32(128));
  const __m128i past = _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(x, _mm_set1_ps(128.0f))), _mm_set1_epi32(255));
  return _mm_or_si128(_mm_and_si128(_mm_castps_si128(in), i), past);
}

// Texels j to j + 3 of `finish`: the `terms` and then the direction bytes and boosted
// colour of the texels that take a direction, a texel a lane. Each step is the same IEEE
// operation lane by lane in the plain loop's order, and every min and max takes its
// operands in the order that sends a NaN where std::min, std::max and std::clamp send it
// (minps/maxps give their second operand on a NaN). The other texels get the bytes of no
// direction and keep their colour.
inline void finish4(const Vec3* d, ir::Rgb* c, const uint8_t* covered, std::array<uint8_t, 9>* layer,
                    const std::array<uint8_t, 9>& none) {
  alignas(16) float dx[4], dy[4], dz[4], cx[4], cy[4], cz[4];
  for (int l = 0; l < 4; ++l) {
    dx[l] = d[l].x, dy[l] = d[l].y, dz[l] = d[l].z;
    cx[l] = c[l].x, cy[l] = c[l].y, cz[l] = c[l].z;
  }
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), e6 = _mm_set1_ps(1e-6f), e4 = _mm_set1_ps(1e-4f);
  const __m128 X = _mm_load_ps(dx), Y = _mm_load_ps(dy), Z = _mm_load_ps(dz);
  const __m128 CX = _mm_load_ps(cx), CY = _mm_load_ps(cy), CZ = _mm_load_ps(cz);
  const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(X, X), _mm_mul_ps(Y, Y)), _mm_mul_ps(Z, Z)));
  const __m128 m = _mm_min_ps(one, len);  // (1 < len) ? 1 : len
  __m128 cmax = CX;                        // r = (r < next) ? next : r, in list order
  cmax = _mm_max_ps(CY, cmax);
  cmax = _mm_max_ps(CZ, cmax);
  cmax = _mm_max_ps(zero, cmax);
  const int dark = _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(cmax, e6), _mm_cmplt_ps(m, e6)));
  const __m128 nz = _mm_max_ps(zero, Z);  // (z < 0) ? 0 : z
  const __m128 q = _mm_add_ps(_mm_sub_ps(one, m), nz);
  const __m128 wide = _mm_cmpgt_ps(q, e6);
  const __m128 top = _mm_max_ps(cmax, q);  // (q < cmax) ? cmax : q
  __m128 p = _mm_div_ps(one, _mm_or_ps(_mm_and_ps(wide, top), _mm_andnot_ps(wide, cmax)));
  p = _mm_max_ps(one, p);  // (p < 1) ? 1 : p
  const __m128 gap = _mm_sub_ps(m, nz);
  const __m128 ratio = _mm_div_ps(_mm_sub_ps(one, _mm_div_ps(one, p)), gap);
  const __m128 clamped = _mm_min_ps(one, _mm_max_ps(zero, ratio));
  const __m128 flat = _mm_cmple_ps(gap, e4);
  const __m128 plain = _mm_and_ps(_mm_cmpeq_ps(p, one), _mm_cmpgt_ps(gap, zero));
  const __m128 k = _mm_or_ps(_mm_and_ps(flat, one), _mm_andnot_ps(flat, _mm_andnot_ps(plain, clamped)));
  const __m128 over = _mm_cmpgt_ps(len, one);
  // d / len past unit length; then (k d < -1) ? -1 : k d, as bytes.
  const __m128 down = _mm_set1_ps(-1.0f);
  auto axis = [&](__m128 v) {
    const __m128 u = _mm_or_ps(_mm_and_ps(over, _mm_div_ps(v, len)), _mm_andnot_ps(over, v));
    const __m128i b = encode4(_mm_max_ps(down, _mm_mul_ps(k, u)));
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(b, b), _mm_setzero_si128())));
  };
  const uint32_t bx = axis(X), by = axis(Y), bz = axis(Z);
  // (1 < c p) ? 1 : c p.
  alignas(16) float rx[4], ry[4], rz[4];
  _mm_store_ps(rx, _mm_min_ps(one, _mm_mul_ps(CX, p)));
  _mm_store_ps(ry, _mm_min_ps(one, _mm_mul_ps(CY, p)));
  _mm_store_ps(rz, _mm_min_ps(one, _mm_mul_ps(CZ, p)));
  for (int l = 0; l < 4; ++l) {
    if (!covered[l] || (dark >> l & 1)) {
      layer[l] = none;
      continue;
    }
    const uint8_t x = uint8_t(bx >> 8 * l), y = uint8_t(by >> 8 * l), z = uint8_t(bz >> 8 * l);
    layer[l] = {x, y, z, x, y, z, x, y, z};
    c[l] = {rx[l], ry[l], rz[l]};
  }
}

}  // namespace

std::pair<bool, uint32_t> Pages::tile(const vfs::Maps& maps, uint16_t page, bake::report::Report& report) {
  if (page & 0x8000) return {false, 0};
  const int16_t key = int16_t(page);
  if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  std::pair<bool, uint32_t> got{false, 0};
  [&] {
    if (!bitmap) return;
    tags::BitmapData data;
    cache::Ref r;
    try {
      r = maps.meta(*bitmap);
      const cache::Block b = r.block(cache::BITMAP.bitmap_data);
      if (page >= b.count) return;
      data = tags::bitmap_data(b.at(page));
    } catch (const tesk::Error&) {
      return;
    }
    std::vector<uint8_t> pixels;
    try {
      pixels = texture::read_bitmap(maps, r.cache->data, data);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("lightmap page {}: {}", key, e.message()));
      return;
    }
    std::vector<texture::Level> levels;
    try {
      levels = texture::levels(data, pixels);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("lightmap page {}: {}", key, e.message()));
      return;
    }
    if (levels.empty()) return;
    try {
      const texture::Level& l = levels[0];
      const bake::atlas::RgbaImage rgba = texture::decode_level(data.format, l.width, l.height, l.bytes);
      const size_t n = size_t(rgba.width) * rgba.height;
      if (rgba.pixels.size() < n * 4) return;
      std::vector<uint8_t> rgb(n * 3);
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgba.pixels[4 * i + c];
      tiles.push_back(ir::LightmapTile::from_rgb8_gamma(rgba.width, rgba.height, rgb));
      got = {true, uint32_t(tiles.size() - 1)};
    } catch (const tesk::Error&) {
    }
  }();
  memo_.emplace(key, got);
  return got;
}

void Incident::splat(uint32_t t, std::span<const ir::LightmapTile> tiles, std::span<const ir::SceneVertex> verts,
                     std::span<const Vec3> stream, std::span<const std::array<uint32_t, 3>> triangles) {
  if (t >= tiles.size()) return;
  if (stream.size() < verts.size()) {
    without_stream += 3 * uint64_t(triangles.size());
    return;
  }
  const ir::LightmapTile& tile = tiles[t];
  auto it = splats.find(t);
  if (it == splats.end()) it = splats.emplace(t, ir::Splat::make(tile.width, tile.height)).first;
  ir::Splat& sp = it->second;
  // A corner's value depends on its vertex alone: it is worked out the first time the
  // vertex is met and kept for the other triangles that share it.
  std::vector<uint8_t> seen(verts.size(), 0);
  std::vector<ir::Rgb> values(verts.size());
  for (const auto& tri : triangles) {
    if (tri[0] >= verts.size() || tri[1] >= verts.size() || tri[2] >= verts.size()) continue;
    std::array<std::array<float, 2>, 3> uv;
    std::array<ir::Rgb, 3> value;
    for (int c = 0; c < 3; ++c) {
      const uint32_t vi = tri[c];
      const ir::SceneVertex& v = verts[vi];
      uv[c] = v.lightmap_uv;
      if (seen[vi]) {
        value[c] = values[vi];
        continue;
      }
      seen[vi] = 1;
      const Vec3 in = stream[vi];
      const Vec3 n = tesk::normalized(v.normal).value_or(Vec3{0, 0, 1});
      Vec3 t0{};
      float s = 1;
      if (v.tangent) {
        t0 = {(*v.tangent)[0], (*v.tangent)[1], (*v.tangent)[2]};
        if ((*v.tangent)[3] < 0) s = -1;
      }
      Vec3 tan = tesk::normalized(t0 - n * tesk::dot(n, t0)).value_or(Vec3{});
      if (tan == Vec3{}) {
        const float sigma = std::copysign(1.0f, n.z);
        const float a = -1.0f / (sigma + n.z);
        const float b = n.x * n.y * a;
        tan = {b, sigma + n.y * n.y * a, -n.y};
      }
      const Vec3 bit = tesk::cross(n, tan) * s;
      value[c] = values[vi] = {tesk::dot(in, tan), tesk::dot(in, bit), tesk::dot(in, n)};
      ++vertices;
      const float len = tesk::length(in);
      if (len >= 0.85f) {
        const float u = std::clamp(v.lightmap_uv[0], 0.0f, 0.9999f), w = std::clamp(v.lightmap_uv[1], 0.0f, 0.9999f);
        const uint64_t col = floor_u64(u * float(tile.width)), row = floor_u64(w * float(tile.height));
        const uint64_t at = tesk::sat_add(col, tesk::sat_mul(row, tile.width));
        if (at < tile.texels.size()) {
          const ir::Rgb& px = tile.texels[at];
          const float weight = std::max({px.x, px.y, px.z, 0.0f});
          if (weight >= 0.2f) samples.emplace_back(in / len, weight);
        }
      }
    }
    sp.triangle(uv, value);
  }
}

std::optional<Vec3> Incident::sun_estimate() const {
  if (samples.size() < 100) return std::nullopt;
  std::vector<std::pair<Vec3, float>> sorted = samples;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return order_key(a.second) > order_key(b.second); });
  const size_t k = std::min(sorted.size(), std::max<size_t>(100, sorted.size() / 10));
  Vec3 m{};
  for (size_t i = 0; i < k; ++i) m = m + sorted[i].first;
  m = m / float(k);
  const float len = tesk::length(m);
  if (!(len > 0.2f)) return std::nullopt;
  return m / len;
}

std::array<uint8_t, 9> encode_direction(Vec3 d) { return bands(d); }

void Incident::finish(std::vector<ir::LightmapTile>& tiles, bake::report::Report& report) {
  if (splats.empty()) return;
  uint64_t texels = 0, covered = 0;
  const size_t pages = splats.size();
  for (auto& [t, sp] : splats) {
    if (t >= tiles.size()) continue;
    ir::LightmapTile& tile = tiles[t];
    sp.dilate(2);
    texels += uint64_t(tile.width) * tile.height;
    for (uint8_t c : sp.covered) covered += c != 0;
    // Every texel of the layer is written once below, the ones without a direction
    // too, so it is not filled first.
    const std::array<uint8_t, 9> none = bands({});
    std::vector<std::array<uint8_t, 9>> layer = tesk::unfilled_vector<std::array<uint8_t, 9>>(tile.texels.size());
    const size_t n = std::min({tile.texels.size(), sp.texels.size(), sp.covered.size()});
    // Four texels at a time, the last few one by one.
    size_t j = 0;
    for (; j + 4 <= n; j += 4) finish4(&sp.texels[j], &tile.texels[j], &sp.covered[j], &layer[j], none);
    for (; j < n; ++j) {
      const Terms t = terms(sp.texels[j], tile.texels[j], sp.covered[j] != 0);
      if (!t.take) {
        layer[j] = none;
        continue;
      }
      ir::Rgb& colour = tile.texels[j];
      Vec3 d = sp.texels[j];
      const float p = t.p, k = t.k;
      if (t.len > 1) d = d / t.len;
      layer[j] = bands({std::max(k * d.x, -1.0f), std::max(k * d.y, -1.0f), std::max(k * d.z, -1.0f)});
      colour = {std::min(colour.x * p, 1.0f), std::min(colour.y * p, 1.0f), std::min(colour.z * p, 1.0f)};
    }
    for (size_t j = n; j < layer.size(); ++j) layer[j] = none;
    tile.l1 = std::move(layer);
  }
  report.note(fmt::format("lightmap incident direction: {} of {} texels on {} pages, from {} vertices ({} without the stream)",
                          covered, texels, pages, vertices, without_stream));
  splats.clear();
}

Buckets Buckets::make(const cache::Block& buckets, const cache::Block& bucket_refs) {
  Buckets out;
  out.refs = bucket_refs;
  out.buckets.reserve(buckets.count);
  for (cache::Ref e : buckets) {
    std::optional<section::Section> s;
    try {
      section::Section read = section::read_at(e, 0, 0, cache::LIGHTMAP_BUCKET.offset, cache::LIGHTMAP_BUCKET.size,
                                                 cache::LIGHTMAP_BUCKET.header_size, cache::LIGHTMAP_BUCKET.resources);
      if (!read.resources.empty()) s = std::move(read);
    } catch (const tesk::Error&) {
    }
    out.buckets.push_back(std::move(s));
  }
  return out;
}

std::optional<std::vector<std::array<uint8_t, 4>>> Buckets::colors(uint32_t instance, uint32_t n) const {
  if (instance >= refs.count) return std::nullopt;
  try {
    const cache::Ref r = refs.at(instance);
    const int16_t bucket = r.i16(cache::BUCKET_REF.bucket);
    if (bucket < 0) return std::nullopt;
    const cache::Block first = r.block(cache::BUCKET_REF.first);
    uint64_t f = 0;
    if (!first.empty()) {
      try {
        f = first.at(0).u16(cache::BUCKET_FIRST.vertex);
      } catch (const tesk::Error&) {
        f = 0;
      }
    }
    if (size_t(bucket) >= buckets.size() || !buckets[bucket]) return std::nullopt;
    const std::vector<section::Stream> streams = buckets[bucket]->streams();
    const section::Stream* colour = nullptr;
    for (const section::Stream& s : streams)
      if (s.format == 0x30 || s.stride == 4) {
        colour = &s;
        break;
      }
    if (!colour) return std::nullopt;
    const uint64_t e = colour->format == 0x30 ? std::max<uint64_t>(colour->stride, 1) : 4;
    if (f + n > colour->data.size() / e) return std::nullopt;
    std::vector<std::array<uint8_t, 4>> out(n);
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t at = (f + k) * colour->stride;
      if (at + 4 > colour->data.size()) {
        out[k] = {0, 0, 0, 255};
        continue;
      }
      for (int c = 0; c < 4; ++c) out[k][c] = colour->data[at + c];
    }
    return out;
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

}  // namespace tesk_bake::halo2::lighting
