/*
 * Converts the scene's prop models, collision meshes and instances into level data. props_of takes
 * them out of the scene and works in that order, because instance colliders need the boxes of the
 * finished collision models. Models share one vertex list and one index list, and levels of detail
 * are remapped from source faces to the meshes that survived conversion. level_quaternion supplies
 * the rotation used for both the prop and its collider.
 */
#include "assembly/assemble/props.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assembly/assemble/colliders.h"
#include "assembly/assemble/faces.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {

using tesk::Vec3;

std::array<float, 4> level_quaternion(const std::array<Vec3, 3>& c) {
  // M = A R Aᵀ: column i of M is A applied to column σ(i) of R, with the axis change
  // (x, y, z) -> (x, z, -y) moving y to -z and z to y.
  const Vec3 m0 = to_level(c[0]);
  // An identity input gives m0 = (1,0,0), m1 = (0,1,0), m2 = (0,0,1), so the result is again the
  // identity.
  const Vec3 m1 = to_level(c[2]);
  const Vec3 m2 = -to_level(c[1]);
  float q[4];
  // The four cases pick a component whose f is at least 1, so the square root and the division
  // stay well away from zero. A half turn about x has m0.x = 1, m1.y = -1, m2.z = -1: this first
  // case gives f = 4, k = 0.25 and q = (1,0,0,0), where the last case would divide by zero.
  if (m2.z <= 0) {
    if (m1.y - m0.x <= 0) {
      const float f = 1 - m2.z - (m1.y - m0.x), k = 0.5f / std::sqrt(f);
      q[0] = f * k, q[1] = (m0.y + m1.x) * k, q[2] = (m0.z + m2.x) * k, q[3] = (m1.z - m2.y) * k;
    } else {
      const float f = 1 - m2.z + (m1.y - m0.x), k = 0.5f / std::sqrt(f);
      q[0] = (m0.y + m1.x) * k, q[1] = f * k, q[2] = (m1.z + m2.y) * k, q[3] = (m2.x - m0.z) * k;
    }
  } else {
    if (m1.y + m0.x <= 0) {
      const float f = 1 + m2.z - (m1.y + m0.x), k = 0.5f / std::sqrt(f);
      q[0] = (m0.z + m2.x) * k, q[1] = (m1.z + m2.y) * k, q[2] = f * k, q[3] = (m0.y - m1.x) * k;
    } else {
      const float f = 1 + m2.z + (m1.y + m0.x), k = 0.5f / std::sqrt(f);
      q[0] = (m1.z - m2.y) * k, q[1] = (m2.x - m0.z) * k, q[2] = (m0.y - m1.x) * k, q[3] = f * k;
    }
  }
  const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // The length test is negated so that NaN also falls back to the identity, stored as x, y, z, w.
  if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]) || !std::isfinite(q[3]) ||
      !(len2 > 0.000001f))
    return {0, 0, 0, 1};
  const float inv = 1.0f / std::sqrt(len2);
  return {q[0] * inv, q[1] * inv, q[2] * inv, q[3] * inv};
}

PropPass props_of(ir::Scene& scene, bake::report::Report& report) {
  // Takes the props out and leaves the scene with none, which lets the face data below be moved
  // instead of copied.
  ir::Props props = std::move(scene.props);
  scene.props = {};
  PropPass out;
  tesk::BakedProps& bp = out.props;
  for (ir::PropModel& m : props.models) {
    tesk::BakedPropModel model;
    model.name = m.name;
    // Source face of each mesh, in rising order. Faces that convert to nothing leave gaps, so mesh
    // and face numbers can differ.
    std::vector<uint32_t> mesh_face;
    tesk::Box3 box = tesk::empty_box();
    for (size_t k = 0; k < m.faces.size(); ++k) {
      ir::SceneFace face;
      face.vertices = std::move(m.faces[k].vertices);
      face.indices = std::move(m.faces[k].indices);
      face.material = m.faces[k].material;
      auto c = convert_face(face, ir::NONE, {}, nullptr, scene.white_vertex, scene.vertex_color_shift);
      if (!c) continue;
      const uint32_t base = static_cast<uint32_t>(bp.vertices.size());
      for (const auto& v : c->vertices) box = tesk::grown(box, v.pos);
      bp.vertices.insert(bp.vertices.end(), c->vertices.begin(), c->vertices.end());
      const uint32_t first = static_cast<uint32_t>(bp.indices.size());
      for (const auto& t : c->triangles) {
        // The last two corners are swapped, the same winding that Geometry stores.
        bp.indices.push_back(t[0] + base);
        bp.indices.push_back(t[2] + base);
        bp.indices.push_back(t[1] + base);
      }
      model.meshes.push_back({c->material, first, static_cast<uint32_t>(bp.indices.size()) - first});
      mesh_face.push_back(static_cast<uint32_t>(k));
      report.tangents_derived += c->tangents_derived;
    }
    if (!model.meshes.empty()) {
      model.lo = box.lo;
      model.hi = box.hi;
    }
    std::vector<tesk::BakedPropLod> lods;
    bool any = false;
    for (const ir::PropLod& l : m.lods) {
      // The sum is made in 64 bits and capped, so a huge face count cannot wrap round to a small
      // end.
      const uint64_t end = std::min<uint64_t>(uint64_t(l.first_face) + l.face_count, 0xffffffffu);
      // Maps a range of faces to a range of meshes. If face 2 of 6 was dropped, mesh_face is {0,
      // 1, 3, 4, 5}, and a level covering faces 2 and 3 gets first = 2 and count = 1.
      uint32_t first = static_cast<uint32_t>(mesh_face.size()), count = 0;
      for (size_t i = 0; i < mesh_face.size(); ++i)
        if (mesh_face[i] >= l.first_face) {
          first = static_cast<uint32_t>(i);
          break;
        }
      for (uint32_t f : mesh_face)
        if (f >= l.first_face && f < end) ++count;
      tesk::BakedPropLod lod{first, count, l.distance};
      // A level that lost all its faces repeats the meshes of the one before it but keeps its own
      // distance. One that had no faces to begin with stays empty.
      if (l.face_count > 0 && count == 0 && !lods.empty()) {
        lod.first_mesh = lods.back().first_mesh;
        lod.mesh_count = lods.back().mesh_count;
      }
      any = any || lod.mesh_count > 0;
      lods.push_back(lod);
    }
    // If no level has a mesh, the model gets no list of levels.
    if (any) model.lods = std::move(lods);
    for (const ir::Hull& h : m.hulls)
      if (auto ph = prop_hull(h)) model.hulls.push_back(std::move(*ph));
    model.mass = m.mass;
    model.surface = m.surface;
    bp.models.push_back(std::move(model));
  }
  for (const ir::CollisionMesh& cm : props.meshes) {
    tesk::BakedCollisionModel c;
    c.name = cm.name;
    for (Vec3 p : cm.vertices) c.mesh.vertices.push_back(to_level(p));
    const size_t n = c.mesh.vertices.size();
    // Drops an incomplete triple at the end and triangles that name a missing vertex. The model is
    // added even when nothing is left, because instances refer to it by position.
    for (size_t i = 0; i + 3 <= cm.indices.size(); i += 3)
      if (cm.indices[i] < n && cm.indices[i + 1] < n && cm.indices[i + 2] < n)
        c.mesh.indices.insert(c.mesh.indices.end(), cm.indices.begin() + i, cm.indices.begin() + i + 3);
    const tesk::Box3 b = bounds_of(c.mesh.vertices);
    c.lo = b.lo;
    c.hi = b.hi;
    out.collision_models.push_back(std::move(c));
  }
  // Groups the instances by model and keeps scene order within a model.
  std::stable_sort(props.instances.begin(), props.instances.end(),
                   [](const ir::PropInstance& a, const ir::PropInstance& b) { return a.model < b.model; });
  for (const ir::PropInstance& p : props.instances) {
    const auto q = level_quaternion(p.rotation);
    // A zero, negative, infinite or NaN scale becomes 1.
    const float s = p.scale > 0 && std::isfinite(p.scale) ? p.scale : 1.0f;
    const Vec3 pos = to_level(p.position);
    // Without a usable collision mesh the instance gets no collider but is still added as a prop
    // below.
    if (p.collision && *p.collision < out.collision_models.size() &&
        !out.collision_models[*p.collision].mesh.indices.empty()) {
      const auto& cm = out.collision_models[*p.collision];
      const tesk::Quat rot{q[0], q[1], q[2], q[3]};
      tesk::Box3 b = tesk::empty_box();
      // A turned box can reach its extremes at any corner, so all eight are scaled, rotated and
      // moved. The bits of `corner` choose hi for x, y and z: 5 is (hi.x, lo.y, hi.z).
      for (int corner = 0; corner < 8; ++corner) {
        const Vec3 c{corner & 1 ? cm.hi.x : cm.lo.x, corner & 2 ? cm.hi.y : cm.lo.y, corner & 4 ? cm.hi.z : cm.lo.z};
        b = tesk::grown(b, pos + tesk::rotate(rot, c * s));
      }
      tesk::BakedCollider c;
      c.shape = tesk::ColliderInstance{*p.collision, pos, q, {s, s, s}};
      c.lo = b.lo;
      c.hi = b.hi;
      c.flags = p.flags;
      c.kind = tesk::ColliderKind::Prop;
      out.colliders.push_back(std::move(c));
    }
    tesk::BakedProp prop;
    prop.entity = p.entity == ir::NONE ? std::nullopt : std::optional<uint32_t>(p.entity);
    prop.model = p.model;
    prop.pos = pos;
    prop.rot = q;
    prop.scale = {s, s, s};
    // The casts carry the number over unchanged, so the scene's and the level's enumerators have
    // to agree in value.
    prop.motion = static_cast<tesk::PropMotion>(p.motion);
    prop.solidity = static_cast<tesk::PropSolidity>(p.solidity);
    bp.props.push_back(prop);
  }
  return out;
}

}  // namespace tesk_bake::assemble
