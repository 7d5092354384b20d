/*
 * Walks the BSP tree from the camera's origin down to a leaf, takes that leaf's area as the room,
 * and flags the leaves, faces and brushes that belong to it. The room's bounding box grows from
 * the same leaves and must be complete before the later steps, which use it to claim faces that no
 * leaf lists and to look for spawns. Every check that fails returns a reason in place of the room,
 * so callers get the flags only when all of them passed.
 */
#include "engines/source/skybox3d/skybox3d.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/source/bsp/bsp.h"

namespace tesk_bake::source::skybox3d {
namespace {

using q3::entities::RawEntity;

// A leaf's [first, first + count) of a list of `size`, cut at its end.
std::pair<size_t, size_t> range(size_t first, size_t count, size_t size) {
  // A start at or past the end gives an empty range, so the caller's loop does not run. With size
  // 10, first 8 and count 5 give [8, 10).
  if (first >= size) return {0, 0};
  return {first, std::min(first + count, size)};
}

}  // namespace

// The test is written as a negated "inside" so that a NaN coordinate, which fails every
// comparison, counts as outside.
bool Sky3d::contains(const Vec3& p) const {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= mins[a] && p[a] <= maxs[a])) return false;
  return true;
}

size_t Sky3d::face_count() const { return size_t(std::count(culled_faces.begin(), culled_faces.end(), 1)); }
size_t Sky3d::brush_count() const { return size_t(std::count(culled_brushes.begin(), culled_brushes.end(), 1)); }

Outcome find(const bsp::Bsp& map, const std::vector<RawEntity>& entities, IsSpawn is_spawn) {
  const RawEntity* camera = nullptr;
  for (const RawEntity& e : entities)
    if (e.get("classname") == std::optional<std::string_view>("sky_camera")) {
      camera = &e;
      break;
    }
  if (!camera) return NoCamera{};
  const auto o = camera->vec3("origin");
  if (!o) return Kept{"sky_camera has no origin"};
  const Vec3 origin{o->x, o->y, o->z};

  std::optional<uint64_t> leaf;
  int64_t child = 0;
  // A sound tree reaches a leaf in at most this many steps; the bound also ends the walk when
  // damaged child links form a loop, and `leaf` then stays empty.
  for (uint64_t steps = 0; steps < map.nodes.size(); ++steps) {
    if (uint64_t(child) >= map.nodes.size()) break;
    const bsp::Node& n = map.nodes[size_t(child)];
    const size_t plane = n.plane < 0 ? 0 : size_t(n.plane);
    if (plane >= map.planes.size()) break;
    const bsp::Plane& p = map.planes[plane];
    const float d = p.normal[0] * origin[0] + p.normal[1] * origin[1] + p.normal[2] * origin[2] - p.dist;
    // A point exactly on the plane goes to the front child.
    child = d >= 0 ? n.children[0] : n.children[1];
    if (child < 0) {
      // Negative children encode leaves: -1 is leaf 0 and -4 is leaf 3.
      leaf = uint64_t(-1 - child);
      break;
    }
  }
  if (!leaf || *leaf >= map.leaves.size()) {
    // Adding 0.0f turns a negative zero into a plain one, so -0.4 prints as "0" and not "-0".
    const auto whole = [](float v) { return std::isfinite(v) ? std::round(v) + 0.0f : v; };
    return Kept{fmt::format("sky_camera at {:.0f} {:.0f} {:.0f} is in no leaf", whole(origin[0]), whole(origin[1]),
                            whole(origin[2]))};
  }
  const uint16_t area = map.leaves[size_t(*leaf)].area;
  if (area == 0) return Kept{fmt::format("sky_camera sits in area {}, which is the map", area)};

  const bool hdr = !map.hdr_lighting.empty();
  const std::vector<bsp::Face>& faces = hdr && !map.hdr_faces.empty() ? map.hdr_faces : map.faces;
  Sky3d s;
  s.area = int16_t(area);
  s.culled_leaves.assign(map.leaves.size(), 0);
  s.culled_faces.assign(faces.size(), 0);
  s.culled_brushes.assign(map.brushes.size(), 0);
  // Faces listed by leaves of other areas. This only keeps them out of the box test below; a face
  // that a room leaf lists as well stays culled.
  std::vector<uint8_t> elsewhere(faces.size(), 0);
  constexpr float big = std::numeric_limits<float>::max();
  // The box starts inverted so that the first room leaf sets both corners.
  s.mins = {big, big, big};
  s.maxs = {-big, -big, -big};
  for (size_t l = 0; l < map.leaves.size(); ++l) {
    const bsp::Leaf& leaf_rec = map.leaves[l];
    const bool room = leaf_rec.area == area;
    const auto [f0, f1] = range(leaf_rec.first_leaf_face, leaf_rec.leaf_face_count, map.leaf_faces.size());
    for (size_t k = f0; k < f1; ++k) {
      const size_t f = map.leaf_faces[k];
      if (f < faces.size()) (room ? s.culled_faces : elsewhere)[f] = 1;
    }
    if (!room) continue;
    s.culled_leaves[l] = 1;
    const auto [b0, b1] = range(leaf_rec.first_leaf_brush, leaf_rec.leaf_brush_count, map.leaf_brushes.size());
    for (size_t k = b0; k < b1; ++k)
      if (map.leaf_brushes[k] < s.culled_brushes.size()) s.culled_brushes[map.leaf_brushes[k]] = 1;
    for (int a = 0; a < 3; ++a) {
      s.mins[a] = std::min(s.mins[a], float(leaf_rec.mins[size_t(a)]));
      s.maxs[a] = std::max(s.maxs[a], float(leaf_rec.maxs[size_t(a)]));
    }
  }
  if (s.mins[0] > s.maxs[0]) return Kept{fmt::format("area {} has no leaves", area)};
  for (size_t f = 0; f < faces.size(); ++f) {
    if (s.culled_faces[f] || elsewhere[f]) continue;
    const std::vector<Vec3> points = map.face_vertices(faces[f]);
    // A face that no leaf lists is claimed only if all its vertices are in the box. The empty
    // check matters because all_of is true for an empty list, which would cull a face without
    // vertices.
    if (!points.empty() && std::all_of(points.begin(), points.end(), [&](const Vec3& p) { return s.contains(p); }))
      s.culled_faces[f] = 1;
  }
  for (const RawEntity& e : entities) {
    if (!is_spawn(e)) continue;
    const auto at = e.vec3("origin");
    // Spawns are tested against the box, not by leaf area, so one in another area that overlaps
    // the box also keeps the room.
    if (!at || !s.contains({at->x, at->y, at->z})) continue;
    return Kept{fmt::format("area {} holds a {} spawn, so it is not a skybox room", area, e.get("classname").value_or(""))};
  }
  const size_t n = s.face_count();
  int64_t w = map.models.empty() ? 1 : map.models[0].face_count;
  // A world face count of zero or below would break the division, so it becomes 1.
  if (w < 2) w = 1;
  // Exactly half still passes: 50 of 100 faces are culled, 51 keep the room.
  if (double(n) / double(w) > 0.5)
    return Kept{fmt::format("area {} holds {:.0f}% of the world's faces, too much to be a skybox room", area,
                            double(n) * 100.0 / double(w))};
  return s;
}

std::optional<std::string> note(const Outcome& outcome) {
  if (const auto* k = std::get_if<Kept>(&outcome)) return fmt::format("3d skybox room kept in the map: {}", k->reason);
  if (const auto* s = std::get_if<Sky3d>(&outcome))
    return fmt::format("3d skybox room in area {} culled: {} faces, {} brushes", s->area, s->face_count(),
                       s->brush_count());
  return std::nullopt;
}

}  // namespace tesk_bake::source::skybox3d
