/*
 * Blurs a cube into mip levels of rising roughness by averaging samples spread around each texel's
 * direction. prefilter first halves the cube into an unfiltered chain, then for each output level
 * picks a source from that chain, computes one set of lobes and runs filtered on every texel.
 * Since levels are read from the unfiltered chain and not from each other, blur does not build up
 * from level to level.
 */
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/pool.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::cubemap {

using tesk::Vec3;

namespace {

Vec3 unit_or_zero(Vec3 v) { return tesk::normalized(v).value_or(Vec3{}); }

float radical_inverse(uint32_t k) {
  k = (k << 16) | (k >> 16);
  k = ((k & 0x00FF00FFu) << 8) | ((k & 0xFF00FF00u) >> 8);
  k = ((k & 0x0F0F0F0Fu) << 4) | ((k & 0xF0F0F0F0u) >> 4);
  k = ((k & 0x33333333u) << 2) | ((k & 0xCCCCCCCCu) >> 2);
  k = ((k & 0x55555555u) << 1) | ((k & 0xAAAAAAAAu) >> 1);
  // Reversed bits read as a fraction: k = 1, 2, 3 gives 0.5, 0.25, 0.75.
  return float(k) * 2.3283064e-10f;  // 2^-32
}

// The half-vector angles of one level's samples; the same for every texel.
struct Lobe {
  float sin_t_cos_p, sin_t_sin_p, cos_t;
};

std::vector<Lobe> lobes(float alpha, uint32_t samples) {
  std::vector<Lobe> out(samples);
  float a2 = alpha * alpha;
  for (uint32_t k = 0; k < samples; ++k) {
    float xi = radical_inverse(k);
    float phi = 6.2831855f * (float(k) + 0.5f) / float(samples);
    // GGX spread: alpha 1 with xi = 0.5 gives cos_t 0.707, while alpha 0.25 gives 0.970, a much
    // tighter lobe.
    float cos_t = std::sqrt(std::max(0.0f, (1.0f - xi) / ((a2 - 1.0f) * xi + 1.0f)));
    float sin_t = std::sqrt(std::max(0.0f, 1.0f - cos_t * cos_t));
    out[k] = {sin_t * std::cos(phi), sin_t * std::sin(phi), cos_t};
  }
  return out;
}

Vec3 filtered(const Cube& src, Vec3 n, const std::vector<Lobe>& lobe) {
  // Close to the z axis the cross product with z would vanish, so x takes over.
  Vec3 up = std::fabs(n.z) < 0.999f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  Vec3 t = unit_or_zero(tesk::cross(up, n));
  Vec3 b = tesk::cross(n, t);
  Vec3 sum{};
  float weight = 0.0f;
  for (const Lobe& l : lobe) {
    Vec3 h = unit_or_zero(t * l.sin_t_cos_p + b * l.sin_t_sin_p + n * l.cos_t);
    // Mirrors n about h, taking the view direction to be n itself. Results below the horizon have
    // w <= 0 and are left out.
    Vec3 dir = unit_or_zero(h * (2.0f * tesk::dot(n, h)) - n);
    float w = tesk::dot(n, dir);
    if (w > 0) {
      sum = sum + src.sample(dir) * w;
      weight += w;
    }
  }
  return weight > 0 ? sum / weight : src.sample(n);
}

}  // namespace

std::vector<Cube> prefilter(const Cube& cube, uint32_t levels, uint32_t samples) {
  std::vector<Cube> out;
  out.push_back(cube);
  if (levels <= 1) return out;
  std::vector<Cube> chain;
  chain.push_back(cube);
  while (chain.back().size > 1) chain.push_back(chain.back().resize(chain.back().size / 2));
  uint32_t n = cube.size;
  for (uint32_t f = 1; f < levels; ++f) {
    uint32_t m = f < 32 ? std::max<uint32_t>(1, n >> f) : 1;
    float r = float(f) / float(levels - 1);
    const Cube* src = &chain[0];
    uint64_t best = UINT64_MAX;
    for (const Cube& c : chain) {
      // The source is the level nearest twice the target side; on a tie the larger one, met first,
      // stays. For a target of 64 that is side 128.
      uint64_t dist = uint64_t(std::llabs(int64_t(c.size) - 2 * int64_t(m)));
      if (dist < best) best = dist, src = &c;
    }
    Cube level = Cube::black(m);
    if (src->size == 0) {  // nothing to filter: an empty cube stays black
      out.push_back(std::move(level));
      continue;
    }
    auto lobe = lobes(std::max(r * r, 0.001f), samples);
    tesk::pool::for_each(size_t(6) * m, [&](size_t row) {
      uint32_t face = uint32_t(row / m), j = uint32_t(row % m);
      float* dst = level.faces[face].data() + size_t(j) * m * 3;
      for (uint32_t i = 0; i < m; ++i) {
        Vec3 c = filtered(*src, unit_or_zero(texel_direction(face, i, j, m)), lobe);
        dst[i * 3] = c.x;
        dst[i * 3 + 1] = c.y;
        dst[i * 3 + 2] = c.z;
      }
    });
    out.push_back(std::move(level));
  }
  return out;
}

}  // namespace tesk_bake::cubemap
