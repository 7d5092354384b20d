#include "assembly/lights/lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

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
  return i < 0 ? int32_t(uint32_t(i) ^ 0x7FFFFFFFu) : i;
}

bool free_at(const tesk_trace::World& world, Vec3 p) {
  // The query takes the box's foot point; the box is centred on the candidate.
  const Vec3 foot = p - Vec3{0, 1, 0};
  return !tesk_trace::trace_box(world, tesk::splat(1.0f), foot, foot, 0.03f).start_solid;
}

// Clusters by material and by the cell of their centroid. Cells are wider than the
// merge distance with room for rounding, so every cluster a triangle could join lies
// in the 27 cells around the triangle's own; the lowest such index is the first one
// the plain creation-order search would find.
constexpr double CELL = 128;

struct Key {
  uint32_t material;
  int32_t x, y, z;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  size_t operator()(const Key& k) const noexcept {
    uint64_t h = k.material * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(uint32_t(k.x)) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= uint64_t(uint32_t(k.y)) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= uint64_t(uint32_t(k.z)) * 0x27D4EB2F165667C5ull + (h << 6) + (h >> 2);
    return size_t(h);
  }
};

int32_t cell_of(float v) {
  const double c = std::floor(double(v) / CELL);
  // Far and non-finite centroids share the edge cells, where float spacing is far
  // above the merge distance; the exact tests decide.
  if (!(c > -1e9)) return -1000000000;
  if (c > 1e9) return 1000000000;
  return int32_t(c);
}

Key key_of(uint32_t material, Vec3 c) { return {material, cell_of(c.x), cell_of(c.y), cell_of(c.z)}; }

// Each cluster is listed under the cell it was last filed in, kept beside it: the cell of
// its centroid worked out again from the sums can differ from the one it was filed under
// by a rounding, so the old cell is never recomputed.
struct Cells {
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> map;
  std::vector<Key> filed;  // by cluster
  void add(const Key& k, uint32_t i) {
    map[k].push_back(i);
    if (filed.size() <= i) filed.resize(size_t(i) + 1);
    filed[i] = k;
  }
  void move(uint32_t i, const Key& to) {
    if (filed[i] == to) return;
    auto& v = map[filed[i]];
    if (auto it = std::find(v.begin(), v.end(), i); it != v.end()) v.erase(it);
    add(to, i);
  }
};

}  // namespace

Vec3 Cluster::normal() const { return tesk::normalized(normal_sum).value_or(UP); }

std::vector<Cluster> clusters(const tesk::BakedLevel& level) {
  std::vector<Cluster> out;
  Cells cells;
  const auto& vs = level.vertices;
  const auto& ix = level.indices;
  for (const tesk::Batch& b : level.batches) {
    if (b.material >= level.materials.size()) continue;
    const tesk::Material& m = level.materials[b.material];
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
      const Key home = key_of(b.material, centroid);
      uint32_t into = UINT32_MAX;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            auto it = cells.map.find({b.material, home.x + dx, home.y + dy, home.z + dz});
            if (it == cells.map.end()) continue;
            for (uint32_t i : it->second) {
              if (i >= into) continue;
              const Cluster& c = out[i];
              if (!(tesk::length(c.centroid() - centroid) < MERGE_DISTANCE)) continue;
              if (!(tesk::dot(c.normal(), normal) > MERGE_DOT)) continue;
              into = i;
            }
          }
      if (into != UINT32_MAX) {
        Cluster& c = out[into];
        c.position_sum = c.position_sum + centroid * area;
        c.normal_sum = c.normal_sum + normal * area;
        c.area += area;
        cells.move(into, key_of(c.material, c.centroid()));
      } else {
        cells.add(home, uint32_t(out.size()));
        out.push_back({b.material, centroid * area, normal * area, area});
      }
    }
  }
  return out;
}

Vec3 place(const tesk_trace::World& world, Vec3 c, Vec3 n) {
  for (const Vec3 dir : {n, Vec3{0, -1, 0}, UP})
    for (int k = 8; k <= 96; k += 8) {
      const Vec3 p = c + dir * float(k);
      if (free_at(world, p)) return p;
    }
  return c + n * 8.0f;
}

float radius(float area, float intensity) {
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
  if (out.size() > MAX_LIGHTS) {
    std::stable_sort(out.begin(), out.end(), [](const tesk::BakedLight& a, const tesk::BakedLight& b) {
      return total_key(a.intensity * a.area) > total_key(b.intensity * b.area);
    });
    out.resize(MAX_LIGHTS);
  }
  return out;
}

}  // namespace tesk_bake::lights
