/*
 * Turns drawn water triangles into solid prisms that are added to the world as hulls. The main
 * overload filters faces through a callback, asks `depth_at` how far each triangle reaches down,
 * and gathers the prisms in a local list. Only when that list is filled does it write the note,
 * the provenance row and the hulls. The `Materials` overload supplies just the callback.
 */
#include "engines/source2/scene/water/water.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "engines/source2/scene/materials/materials.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::water {

float depth_at(const std::vector<Body>& bodies, tesk::Vec3 g) {
  bool any = false;
  float best = 0;
  for (const Body& b : bodies) {
    if (!(b.min[0] <= g.x && g.x <= b.max[0] && b.min[1] <= g.y && g.y <= b.max[1] && b.min[2] - 8 <= g.z &&
          g.z <= b.max[2] + 8))
      continue;
    // The z tolerance lets g.z lie below the bottom, so the difference can be negative; the floor
    // of 16 keeps the prism from being flat or inverted. With bottoms at 0 and 40 and g.z at 100,
    // the depths are 100 and 60, and 60 wins.
    float d = std::max(g.z - b.min[2], 16.0f);
    if (!any || d < best) best = d;
    any = true;
  }
  return any ? best : 512.0f;
}

size_t add_water_volumes(ir::SceneModel& world, const std::function<bool(uint32_t)>& is_water,
                         const std::vector<Body>& bodies, ir::Provenance& provenance, bake::report::Report& report) {
  std::vector<ir::Hull> prisms;
  for (const ir::SceneFace& f : world.faces) {
    if (!is_water(f.material)) continue;
    for (size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
      if (f.indices[t] >= f.vertices.size() || f.indices[t + 1] >= f.vertices.size() ||
          f.indices[t + 2] >= f.vertices.size())
        continue;
      const tesk::Vec3 a = f.vertices[f.indices[t]].position, b = f.vertices[f.indices[t + 1]].position,
                       c = f.vertices[f.indices[t + 2]].position;
      const tesk::Vec3 n = tesk::cross(b - a, c - a);
      const float len = tesk::length(n);
      // |n.z| / len is the cosine of the tilt, so triangles steeper than 60 degrees are dropped,
      // as are degenerate ones. Either winding passes because of the absolute value.
      if (len < 0.000001f || 0.5f * len > std::fabs(n.z)) continue;
      const tesk::Vec3 g = (a + b + c) / 3.0f;
      const float depth = depth_at(bodies, g);
      const tesk::Vec3 down{0, 0, depth};
      ir::Hull h;
      h.points = {a, b, c, a - down, b - down, c - down};
      h.add_faces({{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}});
      h.material = f.material;
      h.flags = 0x40;
      h.kind = 5;
      prisms.push_back(std::move(h));
    }
  }
  // Leaving here keeps the report and the provenance table untouched when there is no water.
  if (prisms.empty()) return 0;
  report.note(fmt::format("{} water volumes under the drawn water surfaces, {} func_water bodies bounding their depth",
                          prisms.size(), bodies.size()));
  tesk::symbols::Source row;
  row.kind = 11;
  row.name = provenance.strings.intern("water volume under a water surface");
  const uint32_t id = provenance.push(row);
  const size_t n = prisms.size();
  for (ir::Hull& h : prisms) world.push_hull(std::move(h), id);
  return n;
}

size_t add_water_volumes(ir::SceneModel& world, const scene::Materials& materials, const std::vector<Body>& bodies,
                         ir::Provenance& provenance, bake::report::Report& report) {
  return add_water_volumes(
      world, [&](uint32_t m) { return materials.is_water(m); }, bodies, provenance, report);
}

}  // namespace tesk_bake::source2::water
