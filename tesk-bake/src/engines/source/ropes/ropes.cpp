/*
 * Hangs rope entities as tubes in two passes over the entity list. The first maps the names of
 * rope points to their origins; the second looks up each point's next name there, so a point may
 * name one that comes later in the list. A span that passes the room and material tests becomes a
 * curve, then a tube whose vertices are coloured from light sampled at one point near the middle.
 * The finished face goes to the world model with a provenance row that carries the entity's index.
 */
#include "engines/source/ropes/ropes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "assembly/rope/rope.h"
#include "engines/source/materials/materials.h"
#include "engines/source/props/common.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::ropes {
namespace {

using props::detail::lower;
using q3::entities::RawEntity;
using q3::entities::trim;

bool is_rope(const RawEntity& e) {
  const auto c = e.get("classname");
  return c == std::optional<std::string_view>("move_rope") || c == std::optional<std::string_view>("keyframe_rope");
}

// NaN fails the comparison, so it takes the fallback just as zero, a negative or a missing value
// does.
float positive_or(std::optional<float> v, float fallback) { return v && *v > 0 ? *v : fallback; }

}  // namespace

std::string material_name(std::string_view value) {
  std::string m = lower(trim(value));
  // The prefix is dropped once only, while the suffix loop repeats: "materials/cable/rope.vmt.vmt"
  // becomes "cable/rope".
  if (m.starts_with("materials/")) m.erase(0, 10);
  while (m.ends_with(".vmt")) m.resize(m.size() - 4);
  return m.empty() ? "cable/cable" : m;
}

uint32_t segments(std::optional<float> subdiv) {
  if (!subdiv || std::isnan(*subdiv)) return 12;
  const float s = std::max(*subdiv, 0.0f);
  // Large and infinite values are settled before the cast, which could not hold them. The fraction
  // is cut: 2.9 counts as 2 and gives 12 segments.
  return s >= 7 ? 32 : uint32_t(std::min(4 * uint32_t(s) + 4, 32u));
}

void add_ropes(const bsp::Bsp& map, const vfs::SourceVfs& vfs, const std::vector<RawEntity>& entities,
               scene::MaterialTable& materials, scene::TextureCache& textures, ir::SceneModel& world,
               const std::optional<std::pair<Vec3, Vec3>>& room, const std::optional<props::Sun>& sun,
               bake::report::Report& report, ir::Provenance& symbols) {
  std::map<std::string, Vec3> names;
  for (const RawEntity& e : entities) {
    if (!is_rope(e)) continue;
    const auto name = e.get("targetname");
    const auto o = e.vec3("origin");
    // emplace keeps the first point of a name; later duplicates are ignored.
    if (name && o) names.emplace(lower(trim(*name)), Vec3{o->x, o->y, o->z});
  }
  uint64_t hung = 0, unnamed = 0;
  for (uint32_t i = 0; i < entities.size(); ++i) {
    const RawEntity& e = entities[i];
    if (!is_rope(e)) continue;
    const std::string next = lower(trim(e.get("NextKey").value_or("")));
    if (next.empty()) continue;
    const auto far = names.find(next);
    const auto o = e.vec3("origin");
    if (far == names.end() || !o) {
      ++unnamed;
      continue;
    }
    const Vec3 a{o->x, o->y, o->z}, b = far->second;
    if (room && (props::detail::inside(a, *room) || props::detail::inside(b, *room))) continue;
    const auto material = materials.classify(vfs, material_name(e.get("RopeMaterial").value_or("")), textures, report);
    if (!material) continue;
    const uint32_t n = segments(e.f32("Subdiv"));
    const auto slack = e.f32("Slack");
    const float width = positive_or(e.f32("Width"), 2.0f), scale = positive_or(e.f32("TextureScale"), 1.0f);
    // A missing or NaN slack hangs with 25, and a negative one with 0.
    const std::vector<tesk::Vec3> points = rope::hang({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, n, {0, 0, -1},
                                                      slack && !std::isnan(*slack) ? std::max(*slack, 0.0f) : 25.0f);
    const rope::TubeMesh tube = rope::tube(points, 6, width * 0.5f, width * 4 / scale);
    if (tube.indices.empty()) continue;
    // For 12 segments this is point 6; the clamp keeps the index valid when the curve has fewer
    // points.
    const tesk::Vec3 mid = points[std::min<size_t>((n + 1) / 2, points.size() - 1)];
    const props::PropLight light = props::PropLight::at(map, {mid.x, mid.y, mid.z}, sun);
    ir::SceneFace f;
    // The shortest of the three arrays sets the count, so the loop below reads none of them past
    // its end.
    const size_t count = std::min({tube.positions.size(), tube.normals.size(), tube.uvs.size()});
    f.vertices.reserve(count);
    for (size_t k = 0; k < count; ++k) {
      ir::SceneVertex v;
      v.position = tube.positions[k];
      v.normal = tube.normals[k];
      v.uv = tube.uvs[k];
      const uint32_t c = props::lit_color(light, {v.normal.x, v.normal.y, v.normal.z});
      // The lowest byte of the packed colour comes first: 0xFF204060 becomes {0x60, 0x40, 0x20,
      // 0xFF}.
      v.color = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
      f.vertices.push_back(v);
    }
    f.indices = tube.indices;
    f.material = material->material;
    // A tube has no single facing, so the face normal stays zero and the vertices carry their own.
    f.normal = tesk::Vec3{0, 0, 0};
    tesk::symbols::Source src;
    src.kind = uint8_t(tesk::symbols::SourceKind::Synthetic);
    src.index = i;
    src.entity = i;
    src.name = symbols.strings.intern(e.get("classname").value_or(""));
    world.push_face_fog(std::move(f), symbols.push(src), std::nullopt);
    ++hung;
  }
  if (hung || unnamed)
    report.notes.push_back(fmt::format("{} rope spans hung as cables ({} name no next key there is)", hung, unnamed));
}

}  // namespace tesk_bake::source::ropes
