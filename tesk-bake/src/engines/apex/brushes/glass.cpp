/*
 * Turns glass brush entities into models that can be drawn, collided with and broken. `glass`
 * takes an entity's brush model, thins its vertices with `distinct_points`, builds a convex hull
 * from them and appends one entry each to the models, breakables and positions, so the three lists
 * share an index. An entity that is left out raises a count and uses up no index.
 */
#include "engines/apex/brushes/glass.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "assembly/hull/tools.h"
#include "core/text.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/scene/world.h"

namespace tesk_bake::apex::brushes {

namespace {

constexpr float WELD = 0.01f;
constexpr size_t MAX_HULL_POINTS = 64;

// Floors so that the cells on both sides of zero are equally wide: -0.005 lands in cell -1 and
// 0.005 in cell 0.
int64_t cell_of(float v) { return tesk::text::saturate_i64(std::floor(double(v) / double(WELD))); }

struct CellHash {
  size_t operator()(const std::array<int64_t, 3>& c) const {
    uint64_t h = uint64_t(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(c[1]) * 0xC2B2AE3D27D4EB4Full + (h >> 31);
    h ^= uint64_t(c[2]) * 0x165667B19E3779F9ull + (h >> 29);
    return size_t(h);
  }
};

// Stops at the int64 ends, where one more step would be signed overflow.
int64_t step(int64_t c, int d) {
  if (d < 0) return c == INT64_MIN ? c : c - 1;
  if (d > 0) return c == INT64_MAX ? c : c + 1;
  return c;
}

// A missing or non-finite value gives 1, 0.4 gives 1 and 250.7 gives 250. The upper bound is
// tested before the cast because converting a float beyond the uint32 range is undefined.
uint32_t health_of(const q3::entities::RawEntity& e) {
  const std::optional<float> v = e.f32("health");
  if (!v || !std::isfinite(*v)) return 1;
  const float h = std::max(*v, 1.0f);
  if (h >= 4294967295.0f) return UINT32_MAX;
  return uint32_t(h);
}

}  // namespace

// Points closer than WELD lie at most one cell apart on each axis, so the 27 cells around a point
// are enough to search. Comparison is with kept points only: x values 0, 0.008 and 0.016 keep 0
// and 0.016, since the dropped 0.008 no longer counts.
std::vector<tesk::Vec3> distinct_points(std::span<const tesk::Vec3> points) {
  std::vector<tesk::Vec3> out;
  std::unordered_map<std::array<int64_t, 3>, std::vector<uint32_t>, CellHash> cells;
  for (const tesk::Vec3& p : points) {
    const std::array<int64_t, 3> c{cell_of(p.x), cell_of(p.y), cell_of(p.z)};
    bool near = false;
    for (int dz = -1; dz <= 1 && !near; ++dz)
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          // Saturated cells repeat a neighbour; testing one twice changes nothing.
          const auto it = cells.find({step(c[0], dx), step(c[1], dy), step(c[2], dz)});
          if (it == cells.end()) continue;
          for (uint32_t k : it->second) {
            const tesk::Vec3 d = p - out[k];
            if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < WELD) {
              near = true;
              break;
            }
          }
        }
    if (near) continue;
    cells[c].push_back(uint32_t(out.size()));
    out.push_back(p);
  }
  return out;
}

Glass glass(const bsp::Rbsp& bsp, const material::Table& table, std::span<const uint32_t> remap,
            const std::vector<q3::entities::RawEntity>& entities, uint32_t first_model) {
  Glass out;
  for (const q3::entities::RawEntity& e : entities) {
    const std::optional<size_t> k = entities::brush_model_of(e);
    if (!k) continue;
    const std::string classname(e.get("classname").value_or(""));
    if (classname != "breachable_glass") {
      ++out.left_out[classname];
      continue;
    }
    scene::ModelFaces faces = scene::model_faces(bsp, table, remap, *k, true);
    std::vector<tesk::Vec3> all;
    for (const ir::SceneFace& f : faces.model.faces)
      for (const ir::SceneVertex& v : f.vertices) all.push_back(v.position);
    std::vector<tesk::Vec3> points = distinct_points(all);
    // Past 64 distinct points the hull is built from the eight corners of their bounding box, a
    // coarser shape that encloses them all. Bits 0, 1 and 2 of c choose hi on x, y and z, so c = 5
    // gives (hi.x, lo.y, hi.z).
    if (points.size() > MAX_HULL_POINTS) {
      tesk::Vec3 lo = points[0], hi = points[0];
      for (const tesk::Vec3& p : points) {
        lo = tesk::vmin(lo, p);
        hi = tesk::vmax(hi, p);
      }
      points.clear();
      for (int c = 0; c < 8; ++c)
        points.push_back({(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z});
    }
    hull::HullFaces hf = hull::hull_faces(points);
    // Three faces or fewer cannot enclose a volume. Leaving here, before anything is appended,
    // keeps the output lists in step.
    if (hf.faces.size() <= 3) {
      ++out.left_out[fmt::format("{} (nothing drawn)", classname)];
      continue;
    }
    const tesk::Vec3 o = e.vec3("origin").value_or(tesk::Vec3{});
    const float big = std::numeric_limits<float>::max();
    tesk::BakedBreakable b;
    // The bounds start inverted so that the first point sets both ends. Each point is moved by the
    // origin and turned to level axes as (x, z, -y): (1, 2, 3) with a zero origin becomes (1, 3,
    // -2). Negating y swaps its ends, so min and max are taken after the turn.
    b.lo = {big, big, big};
    b.hi = {-big, -big, -big};
    for (const tesk::Vec3& p : points) {
      const tesk::Vec3 l{p.x + o.x, p.z + o.z, -(p.y + o.y)};
      b.lo = tesk::vmin(b.lo, l);
      b.hi = tesk::vmax(b.hi, l);
    }
    ir::Hull h;
    // The hull stays in the space of the model's own vertices, without the origin, which travels
    // separately in `positions`.
    h.points = std::move(points);
    h.add_faces(hf.faces);
    faces.model.hulls.push_back(std::move(h));
    // Computed before the model is pushed, so the first pane gets `first_model` itself.
    b.model = first_model + uint32_t(out.models.size());
    b.health = health_of(e);
    b.kind = tesk::BreakableKind::Glass;
    out.breakables.push_back(std::move(b));
    out.models.push_back(std::move(faces.model));
    out.positions.push_back({o.x, o.z, -o.y});
  }
  return out;
}

}  // namespace tesk_bake::apex::brushes
