/*
 * Derives point lights from the surfaces of a level whose materials emit light. `clusters` merges
 * nearby triangles of one material that face a similar way, and `derive` turns each cluster into
 * one light, moved off the surface by `place` and given its reach by `radius`. The material index
 * kept in a cluster was checked against the level there, so `derive` indexes with it directly and
 * must be given the same level.
 */
#include "lights/lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "level/level.h"
#include "trace/world.h"

namespace tesk_bake::lights {
namespace {

using tesk::Vec3;

constexpr Vec3 UP{0, 1, 0};

// Total order on floats as a signed key: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
int32_t total_key(float f) {
  int32_t i;
  std::memcpy(&i, &f, sizeof i);
  // Negative floats grow in bit pattern as they fall in value, so their low 31 bits are flipped.
  // -0 (0x80000000) becomes -1, just under the 0 of +0.
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7FFFFFFFu) : i;
}

bool free_at(const tesk_trace::World& world, Vec3 p) {
  // The query takes the box's foot point; the box is centred on the candidate.
  const Vec3 foot = p - Vec3{0, 1, 0};
  // Start and end are the same point, so this tests only whether the box overlaps something solid.
  return !tesk_trace::trace_box(world, tesk::splat(1.0f), foot, foot, 0.03f).start_solid;
}

}  // namespace

Vec3 Cluster::normal() const { return tesk::normalized(normal_sum).value_or(UP); }

std::vector<Cluster> clusters(const tesk::BakedLevel& level) {
  std::vector<Cluster> out;
  const auto& vs = level.vertices;
  const auto& ix = level.indices;
  for (const tesk::Batch& b : level.batches) {
    if (b.material >= level.materials.size()) continue;
    const tesk::Material& m = level.materials[b.material];
    // Written as a negated `>` so that a NaN light value is skipped too.
    if (!(m.pbr.surface_light > 0) || m.kind.sky) continue;
    const uint64_t first = b.first_index;
    const uint64_t end = std::min<uint64_t>(first + b.index_count, ix.size());
    for (uint64_t t = first; t + 3 <= end; t += 3) {
      const uint32_t i0 = ix[t], i1 = ix[t + 1], i2 = ix[t + 2];
      if (i0 >= vs.size() || i1 >= vs.size() || i2 >= vs.size()) continue;
      const Vec3 p0 = vs[i0].pos, p1 = vs[i1].pos, p2 = vs[i2].pos;
      const Vec3 cross = tesk::cross(p1 - p0, p2 - p0);
      const float area = 0.5f * tesk::length(cross);
      if (!(area > 0)) continue;
      const Vec3 face = tesk::normalized(cross).value_or(UP);
      const Vec3 centroid = (p0 + p1 + p2) / 3.0f;
      const Vec3 normal = tesk::normalized(vs[i0].normal + vs[i1].normal + vs[i2].normal).value_or(face);
      Cluster* into = nullptr;
      // The first matching cluster wins and clusters are not merged with each other later, so the
      // result depends on triangle order.
      for (Cluster& c : out) {
        if (c.material != b.material) continue;
        if (!(tesk::length(c.centroid() - centroid) < MERGE_DISTANCE)) continue;
        if (!(tesk::dot(c.normal(), normal) > MERGE_DOT)) continue;
        into = &c;
        break;
      }
      if (into) {
        // Sums are weighted by area: area 3 at x = 0 and area 1 at x = 8 sum to 8, which over the
        // total area 4 is x = 2.
        into->position_sum = into->position_sum + centroid * area;
        into->normal_sum = into->normal_sum + normal * area;
        into->area += area;
      } else {
        out.push_back({b.material, centroid * area, normal * area, area});
      }
    }
  }
  return out;
}

Vec3 place(const tesk_trace::World& world, Vec3 c, Vec3 n) {
  // Tries the normal first, then down, then up, 12 steps each. When none is free the light still
  // gets a spot, 8 units along the normal.
  for (const Vec3 dir : {n, Vec3{0, -1, 0}, UP})
    for (int k = 8; k <= 96; k += 8) {
      const Vec3 p = c + dir * float(k);
      if (free_at(world, p)) return p;
    }
  return c + n * 8.0f;
}

float radius(float area, float intensity) {
  // Area 10000 at intensity 4 gives 0.35 * 200 = 70; results are held within 48..1024.
  const float r = 0.35f * std::sqrt(area * intensity);
  // A NaN product (never from a kept cluster) falls to the smallest radius.
  return r >= 48.0f ? std::min(r, 1024.0f) : 48.0f;
}

std::vector<tesk::BakedLight> derive(const tesk::BakedLevel& level, const tesk_trace::World& world) {
  std::vector<tesk::BakedLight> out;
  for (const Cluster& c : clusters(level)) {
    const tesk::Material& m = level.materials[c.material];
    tesk::BakedLight l;
    const Vec3 n = c.normal();
    l.position = place(world, c.centroid(), n);
    l.normal = n;
    l.color = m.pbr.light_color;
    l.intensity = m.pbr.surface_light;
    l.range = radius(c.area, l.intensity);
    l.area = c.area;
    l.material = c.material;
    out.push_back(l);
  }
  // Lights are ranked only when there are too many; otherwise they stay in cluster order. The sort
  // is stable, so equal strengths keep that order, and the integer key stays a valid ordering even
  // for NaN.
  if (out.size() > MAX_LIGHTS) {
    std::stable_sort(out.begin(), out.end(), [](const tesk::BakedLight& a, const tesk::BakedLight& b) {
      return total_key(a.intensity * a.area) > total_key(b.intensity * b.area);
    });
    out.resize(MAX_LIGHTS);
  }
  return out;
}

}  // namespace tesk_bake::lights
