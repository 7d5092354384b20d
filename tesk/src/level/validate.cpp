// The cross-section check of a whole level. Each decoder only checks its own section;
// this walks every position one record keeps into another list, and the counts of
// collision and prop geometry, so that a strictly read level can be indexed blindly.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <variant>

#include "core/error.h"
#include "core/text.h"
#include "level/level.h"

namespace tesk {
namespace {

// `index` must lie strictly below `len`.
void want(const std::string& subject, std::string_view kind, uint64_t index, size_t len) {
  // The test is >= because positions count from zero: with a len of 5, index 4 passes and 5 fails,
  // and with an empty list even index 0 fails.
  if (index >= len) fail("{} wants {} {} of {}", subject, kind, index, len);
}

// An empty optional names nothing and passes. A held value is unwrapped to a plain uint32_t, for
// which overload resolution prefers the integer overload above to building a new optional, so this
// call does not recurse into itself.
void want(const std::string& subject, std::string_view kind, const std::optional<uint32_t>& index, size_t len) {
  if (index) want(subject, kind, *index, len);
}

// Checks a half-open range, so first 4 with count 6 exactly fits a list of 10. A count of 0 passes
// as long as first is not past the end.
void draws(const std::string& subject, uint32_t first, uint32_t count, size_t len) {
  // Widened before the addition: first 4294967295 with count 2 would wrap to 1 in 32 bits and
  // pass, while here it gives 4294967297.
  const uint64_t end = uint64_t{first} + count;
  if (end > len) fail("{} draws indices {}..{} of {}", subject, first, end, len);
}

// isfinite is needed for positive infinity, which would pass the comparison alone. Zero and
// negative values fail the comparison.
bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// All three axes must pass, so neither a flattened axis of 0 nor a mirrored one of -1 is accepted.
// Collider instances and placed props share this rule.
void scale_ok(const std::string& subject, const Vec3& s) {
  if (!positive_finite(s[0]) || !positive_finite(s[1]) || !positive_finite(s[2])) {
    fail("{} is placed at a scale of [{}, {}, {}]", subject, text::f32_point(s[0]), text::f32_point(s[1]),
         text::f32_point(s[2]));
  }
}

// A span, so that a collider's arena list is read in place rather than copied.
bool triangles_ok(std::span<const uint32_t> indices, size_t vertices) {
  // Every triangle takes three indices. With 4 vertices, {0, 1, 2, 1, 2, 3} passes, {0, 1} fails
  // here and {0, 1, 4} fails below on the 4. An empty list passes both tests.
  if (indices.size() % 3 != 0) return false;
  return std::all_of(indices.begin(), indices.end(), [&](uint32_t i) { return i < vertices; });
}

// Names a record by its position for the failure messages, as in "material 3".
std::string nth(std::string_view what, size_t i) { return fmt::format("{} {}", what, i); }

}  // namespace

// The texture count comes from the caller; the other bounds are lengths that this level holds
// itself.
void BakedLevel::validate_with(size_t texture_count) const {
  // 1. Materials name textures.
  for (size_t i = 0; i < materials.size(); ++i) {
    const Material& m = materials[i];
    const std::string s = nth("material", i);
    want(s, "texture", m.texture, texture_count);
    const MaterialMaps& mp = m.maps;
    // The braced list needs one common pointer type, and it is kept by hand: a texture slot added
    // to MaterialMaps is checked only once it is listed here.
    for (const auto* slot : {&mp.normal, &mp.orm, &mp.emissive, &mp.albedo_b, &mp.specular, &mp.detail, &mp.paint,
                             &mp.normal_b, &mp.orm_b}) {
      want(s, "texture", *slot, texture_count);
    }
    want(s, "texture", m.pbr.glow, texture_count);
    if (m.shading) want(s, "texture", m.shading->lightwarp, texture_count);
  }

  // 2. Batches.
  for (size_t i = 0; i < batches.size(); ++i) {
    const Batch& b = batches[i];
    const std::string s = nth("batch", i);
    want(s, "material", b.material, materials.size());
    // This bounds the part of the index list a batch reads, and step 3 bounds the values in that
    // list. Both must hold before a vertex can be fetched without a check.
    draws(s, b.first_index, b.index_count, indices.size());
    want(s, "breakable", b.breakable, breakables.size());
    want(s, "door", b.door, doors.size());
    want(s, "fog volume", b.fog, fog_volumes.size());
  }

  // 3. World indices.
  if (!indices.empty()) {
    // The largest index decides for the whole list. The empty case is skipped because max_element
    // then returns the end iterator, which must not be dereferenced.
    const uint32_t top = *std::max_element(indices.begin(), indices.end());
    if (top >= vertices.size()) fail("an index reaches vertex {} of {}", top, vertices.size());
  }

  // 4. Colliders.
  for (size_t i = 0; i < colliders.size(); ++i) {
    const BakedCollider& c = colliders[i];
    const std::string s = nth("collider", i);
    want(s, "breakable", c.breakable, breakables.size());
    want(s, "door", c.door, doors.size());
    want(s, "collider source", c.source, collider_sources.size());
    want(s, "mover", c.mover, movers.size());
    want(s, "ride", c.ride, rides.size());
    want(s, "climb", c.climb, climbs.size());
    // get_if gives null for the alternatives the shape does not hold, so at most one branch runs.
    // An instance has no triangles of its own here: it names a collision model, whose mesh step 5
    // checks.
    if (const auto* hull = std::get_if<BakedHull>(&c.shape)) {
      if (!hull->consistent()) fail("{} is a hull whose faces do not add up", s);
    } else if (const auto* mesh = std::get_if<BakedMesh>(&c.shape)) {
      if (!triangles_ok(mesh->indices, mesh->vertices.size())) fail("{} is a mesh whose indices do not add up", s);
    } else if (const auto* inst = std::get_if<ColliderInstance>(&c.shape)) {
      want(s, "collision model", inst->model, collision_models.size());
      scale_ok(s, inst->scale);
    }
  }

  // 5. Collision models.
  for (size_t i = 0; i < collision_models.size(); ++i) {
    const BakedMesh& m = collision_models[i].mesh;
    if (!triangles_ok(m.indices, m.vertices.size())) fail("collision model {} has indices that do not add up", i);
  }

  // 6. Breakables.
  for (size_t i = 0; i < breakables.size(); ++i) {
    const BakedBreakable& b = breakables[i];
    const std::string s = nth("breakable", i);
    want(s, "door", b.door, doors.size());
    want(s, "mover", b.mover, movers.size());
    want(s, "site", b.site, sites.size());
    for (const Stage& st : b.stages) {
      for (uint32_t x : st.batches) want(s, "batch", x, batches.size());
      for (uint32_t x : st.colliders) want(s, "collider", x, colliders.size());
    }
  }

  // 7. Minimap overlays.
  if (minimap) {
    for (size_t i = 0; i < minimap->overlays.size(); ++i) {
      const std::string s = nth("minimap overlay", i);
      for (uint32_t x : minimap->overlays[i].sites) want(s, "site", x, sites.size());
    }
  }

  // 8. Movers.
  for (size_t i = 0; i < movers.size(); ++i) {
    const BakedMover& m = movers[i];
    const std::string s = nth("mover", i);
    for (uint32_t x : m.batches) want(s, "batch", x, batches.size());
    for (uint32_t x : m.props) want(s, "prop", x, props.props.size());
  }

  // 9. Rides.
  for (size_t i = 0; i < rides.size(); ++i) {
    const BakedRide& r = rides[i];
    const std::string s = nth("ride", i);
    // Mounts are positions in this ride's own path, not in a list of the level.
    for (uint32_t x : r.mounts) want(s, "path point", x, r.path.size());
  }

  // 10. Uses.
  for (size_t i = 0; i < uses.size(); ++i) {
    const std::string s = nth("use", i);
    for (const Target& t : uses[i].targets) {
      // Starting from 0 means that a kind outside the cases below leaves an empty range, so any
      // index it carries is refused.
      size_t len = 0;
      switch (t.kind) {
        case TargetKind::Door: len = doors.size(); break;
        case TargetKind::Mover: len = movers.size(); break;
        case TargetKind::Trigger: len = triggers.size(); break;
        case TargetKind::Breakable: len = breakables.size(); break;
        case TargetKind::Ride: len = rides.size(); break;
        case TargetKind::Use: len = uses.size(); break;
      }
      want(s, "target", t.index, len);
    }
  }

  // 11. Triggers.
  for (size_t i = 0; i < triggers.size(); ++i) {
    // Of the trigger kinds, only a teleport is checked here, for its destination.
    if (const auto* tp = std::get_if<TriggerTeleport>(&triggers[i].kind)) {
      want(nth("trigger", i), "teleport", tp->dest, teleport_dests.size());
    }
  }

  // 12. Lighting profiles.
  for (size_t i = 0; i < profiles.size(); ++i) {
    const LightingProfile& p = profiles[i];
    const std::string s = nth("profile", i);
    want(s, "lightmap", p.lightmap, lightmaps.size());
    want(s, "sky", p.sky, skies.size());
    if (p.post) want(s, "texture", p.post->lut, texture_count);
  }

  // 13. Reflection probes.
  for (size_t i = 0; i < probes.size(); ++i) want(nth("probe", i), "cubemap", probes[i].cubemap, cubemaps.size());

  // 14. Prop geometry.
  if (!props.indices.empty()) {
    const uint32_t top = *std::max_element(props.indices.begin(), props.indices.end());
    if (top >= props.vertices.size()) fail("a prop index reaches vertex {} of {}", top, props.vertices.size());
  }

  // 15. Prop models.
  for (size_t i = 0; i < props.models.size(); ++i) {
    const BakedPropModel& m = props.models[i];
    const std::string s = nth("prop model", i);
    for (const BakedPropMesh& mesh : m.meshes) {
      want(s, "material", mesh.material, materials.size());
      // Prop meshes draw from the props' own index list, not from the world indices of step 3.
      // Step 14 has already bounded the values in it.
      draws(s, mesh.first_index, mesh.index_count, props.indices.size());
    }
    for (const BakedHull& h : m.hulls) {
      if (!h.consistent()) fail("{} has a hull whose faces do not add up", s);
    }
    for (size_t l = 0; l < m.lods.size(); ++l) {
      const BakedPropLod& lod = m.lods[l];
      // Summed in 64 bits for the same reason as in draws. A lod with first mesh 2 and 3 meshes
      // ends at 5, which fits a model of 5 meshes.
      const uint64_t end = uint64_t{lod.first_mesh} + lod.mesh_count;
      if (end > m.meshes.size()) {
        fail("{} lod {} draws meshes {}..{} of {}", s, l, lod.first_mesh, end, m.meshes.size());
      }
    }
  }

  // 16. Placed props.
  for (size_t i = 0; i < props.props.size(); ++i) {
    const BakedProp& p = props.props[i];
    const std::string s = nth("prop", i);
    want(s, "prop model", p.model, props.models.size());
    const auto& q = p.rot;
    const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. (0.5, 0.5, 0.5, 0.5) has length 1 and passes; an all-zero rotation has length 0 and
    // fails.
    if (!(len >= 0.99f && len <= 1.01f)) fail("{} has a rotation of length {}", s, text::f32(len));
    scale_ok(s, p.scale);
  }
}

}  // namespace tesk
