/*
 * Places props in the level from their baked transforms and finds the one a ray hits first. A
 * model point c lands at pos + turn(q, scale * c), with q normalised beforehand. The pick takes
 * world boxes as its broad phase, sorts the candidates by entry distance, then moves the ray into
 * each model's space instead of moving the triangles out.
 */
#include "props/props.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>
#include <vector>

#include "core/pool.h"
#include "index/index.h"

namespace tesk_diag::props {
namespace {

Vec3 v3(Vec3 a) { return a; }

// Rotating v by the unit quaternion (u, s): 2(u.v)u + (s^2 - u.u)v + 2s(u x v).
Vec3 turn(tesk::Quat q, Vec3 v) {
  // Only a unit quaternion keeps the length of v. A quarter turn about y, u = (0, 0.7071, 0) and s
  // = 0.7071, takes (1, 0, 0) to (0, 0, -1): the first two terms vanish and the cross term
  // remains.
  const Vec3 u{q.x, q.y, q.z};
  return u * (2.0f * tesk::dot(u, v)) + v * (q.w * q.w - tesk::dot(u, u)) + tesk::cross(u, v) * (2.0f * q.w);
}

// Exact comparison: 0 equals -0, a NaN equals nothing, and q and -q differ although they turn
// alike.
bool same(const std::array<float, 4>& a, const std::array<float, 4>& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}
bool same(Vec3 a, Vec3 b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Maps a float to an unsigned key in IEEE total order, so sorting stays well defined for any bit
// pattern. Negatives are inverted and the rest get the top bit: -1 becomes 0x407FFFFF and 1
// becomes 0xBF800000.
uint32_t total_key(float f) {
  const auto u = std::bit_cast<uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

}  // namespace

tesk::Quat unit_rotation(const std::array<float, 4>& rot) {
  const tesk::Quat q{rot[0], rot[1], rot[2], rot[3]};
  const float inv = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A zero quaternion makes `inv` infinite, an overflowing sum makes it 0, and a NaN carries
  // through; each ends here.
  if (!(std::isfinite(inv) && inv > 0)) return tesk::Quat{};
  return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

std::optional<std::array<Vec3, 8>> corners(const tesk::BakedProps& props, uint32_t prop) {
  if (prop >= props.props.size()) return std::nullopt;
  const tesk::BakedProp& p = props.props[prop];
  if (p.model >= props.models.size()) return std::nullopt;
  const tesk::BakedPropModel& m = props.models[p.model];
  const tesk::Quat q = unit_rotation(p.rot);
  const Vec3 lo = v3(m.lo), hi = v3(m.hi), scale = v3(p.scale), pos = v3(p.pos);
  std::array<Vec3, 8> out;
  for (int k = 0; k < 8; ++k) {
    // k = 5 is binary 101, so it takes hi.x, lo.y and hi.z.
    const Vec3 c{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
    out[k] = pos + turn(q, tesk::mul(scale, c));
  }
  return out;
}

std::optional<Aabb> bounds(const tesk::BakedProps& props, uint32_t prop) {
  const auto c = corners(props, prop);
  if (!c) return std::nullopt;
  // Starts inside out, so the first corner replaces both ends.
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
  for (const Vec3& p : *c) {
    box.lo = tesk::vmin(box.lo, p);
    box.hi = tesk::vmax(box.hi, p);
  }
  return box;
}

Attitude attitude(const tesk::BakedProp& prop) {
  const tesk::Quat q = unit_rotation(prop.rot);
  Attitude a;
  a.up = turn(q, {0, 1, 0});
  // Rounding can push up.y slightly past 1, where acos returns NaN, hence the clamp. The factor
  // turns radians into degrees: up.y = 0.5 gives 60.
  a.tilt = std::acos(std::clamp(a.up.y, -1.0f, 1.0f)) * 57.29578f;
  a.forward = turn(q, {1, 0, 0});
  return a;
}

std::optional<uint32_t> collider_of(std::span<const tesk::BakedCollider> colliders, const tesk::BakedProp& prop) {
  for (size_t n = 0; n < colliders.size(); ++n) {
    const auto* inst = std::get_if<tesk::ColliderInstance>(&colliders[n].shape);
    if (inst && same(inst->rot, prop.rot) && same(inst->pos, prop.pos) && same(inst->scale, prop.scale))
      return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<PropHit> pick(const tesk::BakedProps& props, Vec3 origin, Vec3 dir, float max_distance) {
  const size_t n = props.props.size();
  // Broad phase: the entry into each prop's world box, in parallel, kept in prop order.
  std::vector<float> entry(n, 0);
  // Bytes rather than vector<bool>, whose packed bits would make parallel ranges write to the same
  // word.
  std::vector<uint8_t> hit(n, 0);
  tesk::pool::for_ranges(n, 256, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) {
      const auto box = bounds(props, static_cast<uint32_t>(i));
      if (!box) continue;
      const auto t = index::ray_aabb(origin, dir, box->lo, box->hi);
      if (t && *t <= max_distance) {
        entry[i] = *t;
        hit[i] = 1;
      }
    }
  });
  std::vector<std::pair<float, uint32_t>> cands;
  for (size_t i = 0; i < n; ++i)
    if (hit[i]) cands.emplace_back(entry[i], static_cast<uint32_t>(i));
  // Stable, so props entered at the same distance stay in prop order.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const auto& a, const auto& b) { return total_key(a.first) < total_key(b.first); });

  std::optional<PropHit> best;
  const uint64_t n_idx = props.indices.size();
  for (const auto& [t_entry, i] : cands) {
    // No triangle lies nearer than the entry into its prop's box, and entries only grow from here,
    // so nothing later can beat the best hit.
    if (best && t_entry > best->distance) break;
    const tesk::BakedProp& p = props.props[i];
    if (p.model >= props.models.size()) continue;
    const tesk::BakedPropModel& m = props.models[p.model];
    std::span<const tesk::BakedPropMesh> meshes = m.meshes;
    // With detail levels present only the first one's meshes are tested; without them, all of the
    // model's meshes are.
    if (!m.lods.empty()) {
      const tesk::BakedPropLod& lod = m.lods[0];
      if (uint64_t(lod.first_mesh) + lod.mesh_count > meshes.size()) continue;
      meshes = meshes.subspan(lod.first_mesh, lod.mesh_count);
    }
    // The ray in model space: inverse translation, rotation, then scale.
    const tesk::Quat q = unit_rotation(p.rot);
    const tesk::Quat qi = tesk::conj(q);
    const Vec3 scale = v3(p.scale);
    const Vec3 o = tesk::div(turn(qi, origin - v3(p.pos)), scale);
    // `d` must not be normalised: its changed length is what keeps t equal in both spaces. At
    // scale 2 a world hit at t = 10 along x has d = 0.5 and model x = 5, again t = 10. That is why
    // `max_distance` and hits on other props compare directly.
    const Vec3 d = tesk::div(turn(qi, dir), scale);
    for (const tesk::BakedPropMesh& mesh : meshes) {
      if (uint64_t(mesh.first_index) + mesh.index_count > n_idx) continue;
      const uint64_t tris = mesh.index_count / 3;
      for (uint64_t t = 0; t < tris; ++t) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
          const uint32_t v = props.indices[mesh.first_index + 3 * t + k];
          c[k] = v < props.vertices.size() ? v3(props.vertices[v].pos) : Vec3{};
        }
        const auto dist = index::ray_triangle(o, d, c[0], c[1], c[2]);
        if (!dist || !(*dist > 1e-4f) || !(*dist <= max_distance) || (best && !(*dist < best->distance))) continue;
        best = PropHit{i, *dist, origin + dir * *dist};
      }
    }
  }
  return best;
}

}  // namespace tesk_diag::props
