/*
 * Places effect entities in the scene as flattened mesh faces and lights. Effect and mesh files
 * are loaded once each and cached by lower-cased name, and every usable mesh node becomes an
 * instance. Detail levels are chosen per distinct mesh from the instance counts of the whole map,
 * so no face is made until all entities have been read. A second loop then picks materials and
 * colours, transforms the vertices and pushes the faces to the world. Files that are missing or do
 * not parse are reported and skipped, and lights are appended to the caller's list along the way.
 */
#include "engines/reflex/build/props.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "engines/reflex/build/build.h"
#include "readers/entities/entities.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::reflex::props {

namespace {

using q3::entities::lower_ascii;

// Treats `v` as a row vector, so each row of `m` is the image of one axis. {0, 0, 1} gives m[2],
// which is why row 2 serves as the forward direction.
Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// {0, 3, 4} becomes {0, 0.6, 0.8}. A zero, NaN or overflowing length gives the zero vector, so no
// NaN or infinity reaches the scene by way of the division.
Vec3 normalised(const Vec3& v) {
  const float inv = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(std::isfinite(inv) && inv > 0)) return {0, 0, 0};
  return {v[0] * inv, v[1] * inv, v[2] * inv};
}

// A missing key means no override, the opposite default to the spawn switches. A value that is
// neither Int nor Bool counts as no override too.
bool overridden(const map::Entity& e, std::string_view key) {
  const map::Value* v = e.get(key);
  if (!v) return false;
  if (const int64_t* i = v->int_()) return *i != 0;
  if (const bool* b = v->bool_()) return *b;
  return false;
}

std::array<float, 3> colour_key(const map::Entity& e, std::string_view key) {
  if (const map::Value* v = e.get(key))
    if (const map::Colour* c = v->colour())
      return {scene::linear(uint8_t(c->argb >> 16)), scene::linear(uint8_t(c->argb >> 8)), scene::linear(uint8_t(c->argb))};
  return {1, 1, 1};
}

// Takes the full opening angle and returns the cosine of its half: 90 degrees gives about 0.707. A
// wider cone therefore has a smaller cosine.
float cone(float degrees) { return std::cos(degrees * 0.017453292f * 0.5f); }

// Expects a position in map space and does the z flip itself, so callers must not flip it
// beforehand. The shape starts as a point, and spot lights overwrite it.
tesk::PunctualLight light_at(const Vec3& pos, const std::array<float, 3>& colour, float intensity, float near,
                             float far) {
  tesk::PunctualLight l;
  l.pos = {pos[0], pos[1], -pos[2]};
  l.color = {colour[0], colour[1], colour[2]};
  l.intensity = intensity;
  l.radius = far;
  l.shape.value = tesk::LightShape::Point{};
  l.falloff.value = tesk::Falloff::SourceQuadratic{scene::falloff_c(near, far), 0, 0, 0, 0};
  return l;
}

tesk::LightShape::Spot spot_of(const Mat3& m, float inner, float outer) {
  Vec3 d = normalised(m[2]);
  // The direction needs the same z flip as the light's position, or the spot would point the wrong
  // way along z.
  d[2] = -d[2];
  tesk::LightShape::Spot s;
  s.dir = {d[0], d[1], d[2]};
  s.outer_cos = cone(outer);
  const float in = cone(inner);
  // The inner cone may not be wider than the outer, which in cosines means not smaller. Inner 60
  // and outer 45 give 0.866 and 0.924, so the inner is raised to 0.924. If one of them is NaN, the
  // other serves for both.
  s.inner_cos = std::isnan(in) ? s.outer_cos : std::isnan(s.outer_cos) ? in : std::max(in, s.outer_cos);
  return s;
}

// Finds where an effect's light sits: the first bone with that name, ignoring case, scaled,
// rotated and moved with the entity. Without a mesh or a matching bone the offset is zero, and the
// light sits at the entity's position.
Vec3 anchor(const scene::FlatEntity& e, float s, const mesh::Mesh* bones, std::string_view name) {
  Vec3 b{0, 0, 0};
  if (bones)
    for (const mesh::Bone& bone : bones->bones)
      if (q3::entities::eq_ascii_nocase(bone.name, name)) {
        b = bone.position;
        break;
      }
  const Vec3 m = mul(e.rotation, {s * b[0], s * b[1], s * b[2]});
  return {e.position[0] + m[0], e.position[1] + m[1], e.position[2] + m[2]};
}

// Leftover indices that do not fill a triangle are not counted, in step with the way faces are
// built below.
uint64_t level_tris(const std::vector<mesh::SubMesh>& level) {
  uint64_t n = 0;
  for (const mesh::SubMesh& s : level) n += s.indices.size() / 3;
  return n;
}

}  // namespace

void push_light(std::vector<tesk::PunctualLight>& lights, const Vec3& pos, const std::array<float, 3>& colour,
                const std::optional<Spot>& spot, float intensity, float near, float far) {
  // The negated tests turn away NaN as well as zero and negative values.
  if (!(intensity > 0) || !(far > 0)) return;
  tesk::PunctualLight l = light_at(pos, colour, intensity, near, far);
  if (spot) l.shape.value = spot_of(spot->rotation, spot->inner, spot->outer);
  lights.push_back(l);
}

// Point and spot lights are decided separately. An override replaces all of the effect's lights of
// that kind with a single light at the entity's position, built from the entity's own keys;
// otherwise each light of the effect is placed at its bone.
void entity_lights(const scene::FlatEntity& entity, float s, const effect::Effect& effect, const mesh::Mesh* bones,
                   std::vector<tesk::PunctualLight>& lights) {
  const map::Entity& e = entity.entity;
  if (overridden(e, "pointLightOverridden")) {
    push_light(lights, entity.position, colour_key(e, "pointlightcolor"), std::nullopt,
               e.f32("pointLightIntensity").value_or(1.0f), e.f32("pointlightnear").value_or(8.0f),
               e.f32("pointlightfar").value_or(128.0f));
  } else {
    for (const effect::PointLight& p : effect.point_lights) {
      // These lights do not go through `push_light`, so its test is repeated here.
      if (!(p.intensity > 0) || !(p.far > 0)) continue;
      lights.push_back(light_at(anchor(entity, s, bones, p.name), p.colour, p.intensity, p.near, p.far));
    }
  }
  if (overridden(e, "spotLightOverridden")) {
    push_light(lights, entity.position, colour_key(e, "spotlightcolor"),
               Spot{entity.rotation, e.f32("spotLightInnerAnglesDegrees").value_or(30.0f),
                    e.f32("spotLightOuterAnglesDegrees").value_or(45.0f)},
               e.f32("spotLightIntensity").value_or(1.0f), e.f32("spotlightnear").value_or(8.0f),
               e.f32("spotlightfar").value_or(256.0f));
  } else {
    for (const effect::SpotLight& p : effect.spot_lights) {
      if (!(p.intensity > 0) || !(p.far > 0)) continue;
      tesk::PunctualLight l = light_at(anchor(entity, s, bones, p.name), p.colour, p.intensity, p.near, p.far);
      // The aim comes from the entity's rotation; the bone only supplies the position.
      l.shape.value = spot_of(entity.rotation, p.inner_degrees, p.outer_degrees);
      lights.push_back(l);
    }
  }
}

// Picks a detail level per mesh by greedy steps: while the total is over the limit, the mesh whose
// next level saves most across its instances goes down one. With levels {100, 40} at 10 instances,
// {500, 450} at 1 and a limit of 1000, the total of 1500 drops by 600 to 900 and the search ends.
// The result may still exceed the limit when no step saves anything.
std::vector<size_t> budget(const std::vector<std::vector<uint64_t>>& level_tris, const std::vector<uint64_t>& instances,
                           uint64_t limit) {
  std::vector<size_t> at(level_tris.size(), 0);
  auto cost = [&](size_t m, size_t level) -> uint64_t {
    // A mesh without levels costs nothing rather than being read out of range.
    return level < level_tris[m].size() ? level_tris[m][level] * instances[m] : 0;
  };
  uint64_t total = 0;
  for (size_t m = 0; m < at.size(); ++m) total += cost(m, 0);
  while (total > limit) {
    std::optional<size_t> best;
    uint64_t best_saving = 0;
    for (size_t m = 0; m < at.size(); ++m) {
      // Adding 1 on the left, instead of subtracting on the right, keeps an empty list from
      // wrapping around.
      if (at[m] + 1 >= level_tris[m].size()) continue;
      const uint64_t now = cost(m, at[m]), next = cost(m, at[m] + 1);
      // Guards the unsigned subtraction below. It also means a level that saves nothing is not
      // looked past: {100, 100, 10} stays at level 0.
      if (now <= next) continue;
      // The strict comparison gives ties to the earlier mesh, so the outcome follows the order of
      // the input.
      if (now - next > best_saving) {
        best_saving = now - next;
        best = m;
      }
    }
    if (!best) break;
    ++at[*best];
    total -= best_saving;
  }
  return at;
}

// Two kinds of limit apply. The budget from the options only steers the choice of level and can be
// exceeded, while `max_triangles` and `max_vertices` are hard caps checked for each sub-mesh.
void add(const std::vector<const scene::FlatEntity*>& entities, const vfs::ReflexVfs& vfs,
         material::Materials& materials, ir::SceneModel& world, ir::SymCtx& ctx,
         std::vector<tesk::PunctualLight>& lights, const bake::report::Options& options, bake::report::Report& report,
         const tesk::Progress& progress, uint64_t max_triangles, uint64_t max_vertices) {
  using Report = bake::report::Report;
  tesk::report(progress, "props", 0.0f);
  // In these caches an empty entry records a failure, so a bad name is looked up and reported once
  // however many entities use it.
  std::unordered_map<std::string, std::shared_ptr<const effect::Effect>> effects;
  std::unordered_map<std::string, std::shared_ptr<const mesh::Mesh>> meshes;
  std::unordered_map<std::string, std::optional<material::Resolved>> mats;
  std::vector<Instance> instances;

  for (const scene::FlatEntity* fe : entities) {
    const map::Entity& e = fe->entity;
    const map::Value* nv = e.get("effectname");
    const std::string* name = nv ? nv->text_value() : nullptr;
    if (!name) {
      Report::tally(report.dropped_brush_entities, "effect (unnamed)");
      continue;
    }
    // A missing, zero, negative or NaN scale leaves 1.
    float scale = 1;
    if (auto s = e.f32("effectscale"); s && *s > 0) scale = *s;
    const std::string key = lower_ascii(*name);
    auto it = effects.find(key);
    if (it == effects.end()) {
      std::shared_ptr<const effect::Effect> parsed;
      if (auto bytes = vfs.vfs.read(key + ".effect")) {
        try {
          parsed = std::make_shared<const effect::Effect>(effect::parse(*bytes));
        } catch (const tesk::Error& err) {
          report.unresolved_models.push_back(fmt::format("effect {}: {}", *name, err.message()));
        }
      } else {
        report.unresolved_models.push_back(fmt::format("effect {}: no .effect in base/", *name));
      }
      it = effects.emplace(key, std::move(parsed)).first;
    }
    // The load failure was reported once, but this tally counts every entity that lost its effect.
    if (!it->second) {
      Report::tally(report.dropped_brush_entities, "effect (missing)");
      continue;
    }
    const std::shared_ptr<const effect::Effect>& fx = it->second;
    const mesh::Mesh* bones = nullptr;
    for (size_t k = 0; k < fx->mesh_nodes.size(); ++k) {
      const std::string& mesh_name = fx->mesh_nodes[k].mesh;
      const std::string mkey = lower_ascii(mesh_name);
      auto mit = meshes.find(mkey);
      if (mit == meshes.end()) {
        std::shared_ptr<const mesh::Mesh> parsed;
        if (auto bytes = vfs.vfs.read(mkey + ".mesh")) {
          try {
            mesh::Mesh m = mesh::parse(*bytes);
            // Skinned meshes and those without levels stay null and are skipped without a report.
            // Later code relies on this: a stored mesh has at least one level, so `levels.size() -
            // 1` cannot wrap.
            if (!m.skinned && !m.levels.empty()) parsed = std::make_shared<const mesh::Mesh>(std::move(m));
          } catch (const tesk::Error& err) {
            report.unresolved_models.push_back(fmt::format("mesh {}: {}", mesh_name, err.message()));
          }
        } else {
          report.unresolved_models.push_back(fmt::format("mesh {}: no .mesh in base/", mesh_name));
        }
        mit = meshes.emplace(mkey, std::move(parsed)).first;
      }
      if (!mit->second) continue;
      // The first usable mesh in node order supplies the bones for all of the effect's lights.
      if (!bones) bones = mit->second.get();
      instances.push_back(Instance{fe, fx, mit->second, static_cast<uint32_t>(k), scale});
    }
    // Has to follow the node loop, which finds the bones. It also runs when no mesh was usable, so
    // an effect of lights alone still lights the map.
    entity_lights(*fe, scale, *fx, bones, lights);
    if (fx->mesh_nodes.empty()) Report::tally(report.dropped_brush_entities, "effect (no mesh)");
  }

  // Budget over distinct meshes, in first-use order.
  std::vector<const mesh::Mesh*> order;
  // Maps a mesh to its index in `order`, `counts`, `tris` and `chosen`, which run in parallel. The
  // raw pointers stay valid because `meshes` holds the objects until the end.
  std::unordered_map<const mesh::Mesh*, size_t> slot;
  std::vector<uint64_t> counts;
  for (const Instance& in : instances) {
    // A new mesh gets the current size as its index, which is the place the push below fills.
    auto [it, fresh] = slot.emplace(in.mesh.get(), order.size());
    if (fresh) {
      order.push_back(in.mesh.get());
      counts.push_back(0);
    }
    ++counts[it->second];
  }
  std::vector<std::vector<uint64_t>> tris(order.size());
  for (size_t m = 0; m < order.size(); ++m)
    for (const auto& level : order[m]->levels) tris[m].push_back(level_tris(level));
  const uint64_t limit = options.reflex_prop_tris;
  const std::vector<size_t> chosen = budget(tris, counts, limit);

  uint64_t triangles = 0, lowered = 0, vertices = 0, capped = 0;
  const float total = float(std::max<size_t>(instances.size(), 1));
  for (size_t i = 0; i < instances.size(); ++i) {
    if ((i & 255) == 0) tesk::report(progress, "props", float(i) / total);
    const Instance& in = instances[i];
    const mesh::Mesh& m = *in.mesh;
    const effect::MeshNode& node = in.effect->mesh_nodes[in.node];
    const map::Entity& e = in.entity->entity;
    const size_t li = std::min(chosen[slot.at(in.mesh.get())], m.levels.size() - 1);
    if (li > 0) ++lowered;
    const std::vector<mesh::SubMesh>& level = m.levels[li];
    for (size_t j = 0; j < level.size(); ++j) {
      const mesh::SubMesh& sub = level[j];
      if (sub.indices.size() < 3 || sub.vertices.empty()) continue;
      // A sub-mesh that would cross a cap is left out whole, but later ones are still tried. At
      // 990 of 1000 triangles one of 20 is skipped, while one of 10 still fits.
      if (triangles + sub.indices.size() / 3 > max_triangles || vertices + sub.vertices.size() > max_vertices) {
        ++capped;
        continue;
      }
      // The material name comes from the first source that has one: the entity's own key, the
      // effect node's entry (first 8 only), the mesh's slot, then plain stone.
      std::string mat_name;
      const map::Value* named = e.get(fmt::format("material{}Name", j));
      if (named && named->text_value() && !named->text_value()->empty()) {
        mat_name = *named->text_value();
      } else if (j < 8 && !node.materials[j].empty()) {
        mat_name = node.materials[j];
      } else if (j < m.slots.size()) {
        const std::string& s = m.slots[j];
        // A slot with a slash is already a path, and one starting with "material" gets the stone
        // fallback.
        if (s.find('/') != std::string::npos) {
          mat_name = s;
        } else if (lower_ascii(s).starts_with("material")) {
          mat_name = "common/materials/stone/stone";
        } else {
          // Any other slot name is looked for beside the mesh: mesh "a/b/c" with slot "d" gives
          // "a/b/d".
          const size_t cut = node.mesh.rfind('/');
          mat_name = (cut == std::string::npos ? std::string() : node.mesh.substr(0, cut)) + "/" + s;
        }
      } else {
        mat_name = "common/materials/stone/stone";
      }
      const std::string mkey = lower_ascii(mat_name);
      auto mit = mats.find(mkey);
      if (mit == mats.end()) mit = mats.emplace(mkey, materials.resolve(mat_name, report)).first;
      if (!mit->second || mit->second->drawn != 1) continue;
      const material::Resolved& r = *mit->second;

      std::array<uint8_t, 4> colour;
      const map::Value* albedo = e.get(fmt::format("material{}Albedo", j));
      const map::Colour* ac = albedo ? albedo->colour() : nullptr;
      // An albedo with zero alpha counts as not set. Otherwise it replaces both the material's
      // colour and the node's tint, and is made opaque.
      if (ac && (ac->argb >> 24) != 0) {
        colour = {uint8_t(ac->argb >> 16), uint8_t(ac->argb >> 8), uint8_t(ac->argb), 255};
      } else {
        // The material's colour holds red in its lowest byte, unlike the map's argb, where red
        // sits at bit 16.
        colour = r.white ? std::array<uint8_t, 4>{255, 255, 255, 255}
                         : std::array<uint8_t, 4>{uint8_t(r.colour), uint8_t(r.colour >> 8), uint8_t(r.colour >> 16),
                                                  uint8_t(r.colour >> 24)};
        if (j < 8) {
          const auto& t = node.tints[j];
          // A tint counts only with positive alpha and a channel below 0.999; a near-white one
          // leaves the colour, alpha included, untouched.
          if (t[3] > 0 && (t[0] < 0.999f || t[1] < 0.999f || t[2] < 0.999f)) {
            for (int c = 0; c < 3; ++c) {
              const float tc = std::isnan(t[c]) ? 0.0f : std::clamp(t[c], 0.0f, 1.0f);
              // Truncates instead of rounding: a tint of 0.5 on 255 gives 127.
              colour[c] = static_cast<uint8_t>(std::trunc(std::clamp(tc * float(colour[c]), 0.0f, 255.0f)));
            }
            colour[3] = 255;
          }
        }
      }

      ir::SceneFace face;
      face.vertices.reserve(sub.vertices.size());
      const Vec3& T = in.entity->position;
      const Mat3& M = in.entity->rotation;
      const float s = in.scale;
      for (const mesh::Vertex& v : sub.vertices) {
        // Scale comes first, then rotation, then the entity's position, so the mesh grows and
        // turns about its own origin.
        const Vec3 w = mul(M, {s * v.position[0], s * v.position[1], s * v.position[2]});
        // The scale is the same on all axes and cannot bend a normal, so rotating is enough;
        // normalising evens out what the matrix or file leaves.
        const Vec3 n = normalised(mul(M, v.normal));
        ir::SceneVertex sv;
        // Faces swap y and z, where the lights above negate z: {1, 2, 3} becomes {1, 3, 2}. The
        // normal must take the same swap to go on matching its surface.
        sv.position = {T[0] + w[0], T[2] + w[2], T[1] + w[1]};
        sv.normal = {n[0], n[2], n[1]};
        sv.uv = v.uv;
        sv.color = colour;
        face.vertices.push_back(sv);
      }
      const size_t nt = sub.indices.size() / 3;
      // Sized for every triangle, written in place, then cut to the kept ones.
      face.indices.resize(nt * 3);
      const size_t nverts = sub.vertices.size();
      uint64_t kept = 0;
      uint32_t* to = face.indices.data();
      for (size_t t = 0; t < nt; ++t) {
        const uint16_t a = sub.indices[t * 3], b = sub.indices[t * 3 + 1], c = sub.indices[t * 3 + 2];
        // A triangle naming a vertex past the sub-mesh would read outside it downstream.
        if (a >= nverts || b >= nverts || c >= nverts) continue;
        to[0] = a, to[1] = b, to[2] = c;
        to += 3;
        ++kept;
      }
      face.indices.resize(kept * 3);
      // A face with no valid triangle is dropped before it is counted or given a row.
      if (kept == 0) continue;
      // Only kept triangles count toward the cap, though the test above assumed all of them.
      triangles += kept;
      // Read before the face is moved into the world below.
      vertices += face.vertices.size();
      face.lighting = 2;
      face.material = r.material;
      // There is no single face normal, as every vertex carries its own.
      face.normal = std::nullopt;
      face.vertex_colors = true;
      // The row records the instance and sub-mesh indices, so a face can be traced back to both.
      const uint32_t row = ctx.row(5, static_cast<uint32_t>(i), static_cast<uint32_t>(j), r.material, 0, 0);
      world.push_face_fog(std::move(face), row, std::nullopt);
    }
  }

  if (capped)
    Report::tally(report.dropped_brush_entities, "effect sub-mesh (past the prop geometry cap)", capped);
  // Failed meshes are in the cache as null, so they have to be left out of the count.
  size_t present = 0;
  for (const auto& [k, m] : meshes) present += m != nullptr;
  report.props = instances.size();
  report.prop_models = present;
  report.note(fmt::format("{} prop instances of {} meshes flattened into {} triangles ({} instances at a lower LOD, budget {})",
                          instances.size(), present, triangles, lowered, limit));
  tesk::report(progress, "props", 1.0f);
}

}  // namespace tesk_bake::reflex::props
