/*
 * Flattens a map's prefab tree into lists of world brushes and entities in world coordinates.
 * flatten starts place on the global entities with the identity transform, and place calls itself
 * for each prefab instance it expands, passing down the combined transform, the depth and the
 * stack of open names. The results and the count of vector angles gather in one Flat shared by the
 * whole recursion, while skipped instances go straight to the report.
 */
#include "engines/reflex/scene/flatten.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "readers/entities/entities.h"
#include "scene/report/report.h"

namespace tesk_bake::reflex::scene {

namespace {

using q3::entities::eq_ascii_nocase;
using q3::entities::lower_ascii;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  // Column c of the product is a applied to column c of b. The translation is zero because axes
  // are directions, not points.
  for (int c = 0; c < 3; ++c) out[c] = apply(a, Vec3{0, 0, 0}, b[c]);
  return out;
}

map::Brush moved(const map::Brush& b, const Mat3& m, const Vec3& t) {
  map::Brush out;
  out.vertices.reserve(b.vertices.size());
  for (const auto& v : b.vertices) out.vertices.push_back(apply(m, t, v));
  out.faces = b.faces;
  return out;
}

uint64_t placed(const Flat& flat) { return flat.brushes.size() + flat.entities.size(); }

}  // namespace

Mat3 rotation_of(const Vec3& angles) {
  const float k = 0.017453292f;
  const float y = angles[0] * k, x = angles[1] * k, z = angles[2] * k;
  const Mat3 ry = {{{std::cos(y), 0, -std::sin(y)}, {0, 1, 0}, {std::sin(y), 0, std::cos(y)}}};
  const Mat3 rx = {{{1, 0, 0}, {0, std::cos(x), std::sin(x)}, {0, -std::sin(x), std::cos(x)}}};
  const Mat3 rz = {{{std::cos(z), std::sin(z), 0}, {-std::sin(z), std::cos(z), 0}, {0, 0, 1}}};
  // The right factor acts first: a point turns about z, then x, then y. With a yaw of 90 alone,
  // the z axis lands on (1, 0, 0) and the x axis on (0, 0, -1).
  return mul(mul(ry, rx), rz);
}

Vec3 angles_of(const map::Entity& e, bool& vector) {
  vector = false;
  if (e.get("angles")) return e.angles();
  const map::Value* v = e.get("angle");
  if (!v) return Vec3{0, 0, 0};
  if (const auto* a = v->vec3()) {
    vector = true;
    return Vec3{(*a)[1], 0, 0};
  }
  if (const auto* f = v->float_()) return Vec3{*f, 0, 0};
  if (const auto* i = v->int_()) return Vec3{float(*i), 0, 0};
  return Vec3{0, 0, 0};
}

Vec3 apply(const Mat3& m, const Vec3& t, const Vec3& p) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = p[0] * m[0][i] + p[1] * m[1][i] + p[2] * m[2][i] + t[i];
  return out;
}

void place(const map::Map& map, std::span<const map::Entity> entities, const Vec3& t, const Mat3& m,
           const std::optional<std::string>& prefab, uint32_t depth, std::vector<std::string>& stack, Flat& flat,
           bake::report::Report& report) {
  for (const map::Entity& e : entities) {
    if (e.kind == "Prefab") {
      std::string name;
      for (const auto& [k, v] : e.properties) {
        if (!eq_ascii_nocase(k, "prefabname")) continue;
        if (auto s = v.text_value()) name = *s;
        // The first property of that name decides even when it holds no text; the name then stays
        // empty.
        break;
      }
      bool vector = false;
      // A child's frame is its own turn and position seen through the parent's. Under a parent at
      // (10, 0, 0) with yaw 90, a child at (0, 0, 5) lands at about (15, 0, 0).
      const Vec3 child_t = apply(m, t, e.position());
      const Mat3 child_m = mul(m, rotation_of(angles_of(e, vector)));
      const std::vector<map::Entity>* body = map.prefab(name);
      if (!body) {
        report.unresolved_textures.push_back(fmt::format("prefab {}: not defined", name));
        bake::report::Report::tally(report.dropped_brush_entities, "prefab (undefined)");
        continue;
      }
      std::string key = lower_ascii(name);
      // The stack holds just the open ancestors, so a prefab may be placed many times side by
      // side, but one that contains itself is dropped at the inner instance. Depth is 0 in the
      // global section, so eight nested levels expand and a ninth does not.
      if (depth >= MAX_DEPTH || std::find(stack.begin(), stack.end(), key) != stack.end()) {
        bake::report::Report::tally(report.dropped_brush_entities, "prefab (nested too deep)");
        continue;
      }
      if (placed(flat) >= MAX_PLACED) {
        auto& n = report.dropped_brush_entities["prefab (too many placements)"];
        // The counter is 0 at the first skipped instance alone, which keeps the note to one
        // however many follow.
        if (n++ == 0) report.note(fmt::format("prefab expansion stopped at {} placed brushes and entities", placed(flat)));
        continue;
      }
      // Counted after the checks above, so that skipped instances stay out of the total.
      flat.angle_vectors += vector;
      stack.push_back(std::move(key));
      place(map, *body, child_t, child_m, name, depth + 1, stack, flat, report);
      stack.pop_back();
    } else if (e.kind == "WorldSpawn") {
      // WorldSpawns inside prefabs, and later global ones, still add their brushes but not their
      // settings.
      if (!prefab && !flat.worldspawn) flat.worldspawn = e;
      for (const auto& b : e.brushes) flat.brushes.push_back(moved(b, m, t));
    } else {
      FlatEntity fe;
      fe.kind = e.kind;
      fe.entity = e;
      fe.brushes.reserve(e.brushes.size());
      for (const auto& b : e.brushes) fe.brushes.push_back(moved(b, m, t));
      fe.prefab = prefab;
      bool vector = false;
      fe.position = apply(m, t, e.position());
      fe.rotation = mul(m, rotation_of(angles_of(e, vector)));
      flat.angle_vectors += vector;
      flat.entities.push_back(std::move(fe));
    }
  }
}

Flat flatten(const map::Map& map, bake::report::Report& report) {
  Flat flat;
  std::vector<std::string> stack;
  place(map, map.entities, Vec3{0, 0, 0}, IDENTITY, std::nullopt, 0, stack, flat, report);
  if (flat.angle_vectors)
    report.note(fmt::format("{} placed entities give their yaw as a Vector3 angle: its second component is read",
                            flat.angle_vectors));
  return flat;
}

}  // namespace tesk_bake::reflex::scene
