// The door lighting search without its grid, for the tests and benchmarks: every valid
// door tested against every lit floor triangle, then the same choice and rewrite as
// `doorlight::light_doors`, whose results it must give bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "core/pool.h"
#include "engines/apex/doorlight/doorlight.h"

namespace apex_test {

namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::apex::doorlight::Xy;

// Works in three steps: reduce each door to the centre of its bounding box, collect the candidate
// floors of each world face, then pick one floor per door and rewrite that door's faces. Returns
// the number of doors that got a floor; the others keep their lighting.
inline size_t light_doors_all(const ir::SceneModel& world, std::span<ir::SceneModel> models) {
  using tesk_bake::apex::doorlight::Floor;
  // `valid` stays false for a model without vertices, which then matches no floor.
  struct Door {
    bool valid = false;
    Xy centre{};
    float middle = 0;
  };
  auto sub = [](Xy a, Xy b) { return Xy{a[0] - b[0], a[1] - b[1]}; };
  std::vector<Door> doors(models.size());
  for (size_t d = 0; d < models.size(); ++d) {
    Vec3 lo{}, hi{};
    bool any = false;
    for (const ir::SceneFace& f : models[d].faces)
      for (const ir::SceneVertex& v : f.vertices) {
        // The first vertex seeds both bounds; starting from the zero vector would stretch the box
        // to the origin.
        lo = any ? tesk::vmin(lo, v.position) : v.position;
        hi = any ? tesk::vmax(hi, v.position) : v.position;
        any = true;
      }
    if (any) doors[d] = Door{true, {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2}, (lo.z + hi.z) / 2};
  }
  // Each call fills a list of its own and only reads `doors`, so faces can run in parallel without
  // locking.
  const auto found = tesk::pool::map_ordered<std::vector<Floor>>(world.faces.size(), [&](size_t fi) {
    std::vector<Floor> out;
    const ir::SceneFace& f = world.faces[fi];
    if (f.lighting != 1) return out;
    for (size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
      const ir::SceneVertex* v[3] = {&f.vertices.at(f.indices[t]), &f.vertices.at(f.indices[t + 1]),
                                     &f.vertices.at(f.indices[t + 2])};
      const std::array<Vec3, 3> p{v[0]->position, v[1]->position, v[2]->position};
      const Vec3 n = tesk::cross(p[1] - p[0], p[2] - p[0]);
      const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      // Drops triangles tilted more than 60 degrees from level, whichever way they wind. The zero
      // test also catches degenerate ones, where 0 < 0 would let them through.
      if (n.z == 0 || std::fabs(n.z) < 0.5f * len) continue;
      const std::array<Xy, 3> c{Xy{p[0].x, p[0].y}, Xy{p[1].x, p[1].y}, Xy{p[2].x, p[2].y}};
      const std::array<Xy, 3> uv{Xy{v[0]->lightmap_uv[0], v[0]->lightmap_uv[1]},
                                 Xy{v[1]->lightmap_uv[0], v[1]->lightmap_uv[1]},
                                 Xy{v[2]->lightmap_uv[0], v[2]->lightmap_uv[1]}};
      // The margin equals the distance limit below, so this box only saves work.
      const float x0 = std::min({p[0].x, p[1].x, p[2].x}) - 256, x1 = std::max({p[0].x, p[1].x, p[2].x}) + 256;
      const float y0 = std::min({p[0].y, p[1].y, p[2].y}) - 256, y1 = std::max({p[0].y, p[1].y, p[2].y}) + 256;
      const float lowest = std::min({p[0].z, p[1].z, p[2].z});
      for (uint32_t d = 0; d < doors.size(); ++d) {
        const Door& door = doors[d];
        if (!door.valid) continue;
        const Xy q = door.centre;
        // Written as negated comparisons so that a NaN coordinate is rejected too.
        if (!(q[0] >= x0 && q[0] <= x1 && q[1] >= y0 && q[1] <= y1) || !(door.middle >= lowest)) continue;
        std::optional<std::array<float, 3>> w = tesk_bake::apex::doorlight::weights(c, q);
        if (!w) continue;
        float distance = 0;
        // Weights down to -0.0001 count as inside, at distance 0. Further out, the nearest point
        // on the triangle replaces the centre, so the height is taken on the triangle and not
        // extrapolated beyond it.
        if ((*w)[0] < -0.0001f || (*w)[1] < -0.0001f || (*w)[2] < -0.0001f) {
          const Xy on = tesk_bake::apex::doorlight::nearest_on(c, q);
          w = tesk_bake::apex::doorlight::weights(c, on);
          if (!w) continue;
          const Xy d2 = sub(q, on);
          distance = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1]);
          if (distance > 256) continue;
        }
        const float height = (*w)[0] * p[0].z + (*w)[1] * p[1].z + (*w)[2] * p[2].z;
        if (height > door.middle) continue;
        out.push_back(Floor{d, c, uv, distance, height, f.lightmap});
      }
    }
    return out;
  });
  std::vector<std::optional<Floor>> chosen(models.size());
  for (const auto& list : found)
    for (const Floor& fl : list) {
      std::optional<Floor>& c = chosen[fl.door];
      // The nearest floor wins, then the higher one: at equal distance, heights 0 and 64 give 64.
      // On a full tie the earlier candidate stays, so the order of `found` affects the result.
      if (!c || fl.distance < c->distance || (fl.distance == c->distance && fl.height > c->height)) c = fl;
    }
  size_t lit = 0;
  for (size_t d = 0; d < models.size(); ++d) {
    if (!chosen[d]) continue;
    ++lit;
    const Floor& fl = *chosen[d];
    for (ir::SceneFace& f : models[d].faces) {
      f.lighting = 1;
      f.lightmap = fl.tile;
      for (ir::SceneVertex& v : f.vertices) {
        // Only x and y matter, so vertices directly above one another get the same lightmap
        // position.
        std::array<float, 3> w = tesk_bake::apex::doorlight::weights(fl.corners, {v.position.x, v.position.y}).value_or(
            std::array<float, 3>{1, 1, 1});
        // Clamping and dividing by the sum keeps vertices outside the triangle within its lightmap
        // area: weights 1.5, -0.5, 0 become 1.5, 0, 0 and land on corner 0.
        for (float& x : w) x = std::max(x, 0.0f);
        // Also true for a NaN sum, which falls back to the average of the three corners.
        if (!(w[0] + w[1] + w[2] > 0)) w = {1, 1, 1};
        const float s = w[0] + w[1] + w[2];
        v.lightmap_uv = {(w[0] * fl.uv[0][0] + w[1] * fl.uv[1][0] + w[2] * fl.uv[2][0]) / s,
                         (w[0] * fl.uv[0][1] + w[1] * fl.uv[1][1] + w[2] * fl.uv[2][1]) / s};
      }
    }
  }
  return lit;
}

}  // namespace apex_test
