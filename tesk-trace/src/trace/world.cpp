/*
 * Converts baked level data into a World and answers box sweeps, ray casts and water tests on it.
 * The conversion fills the base's collider list, and finish then derives from it the grids, the
 * always list, the slot map, the water list and the private copies. A sweep or ray sets up a
 * Sweep, whose run either walks the grids or goes through the colliders by number; both hand
 * candidates to test, which narrows one shared Trace. Queries read colliders through
 * World::collider, so a private copy takes precedence over the base's entry.
 */
#include "trace/world.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/pool.h"
#include "sim/types.h"
#include "trace/convex.h"

namespace tesk_trace {

// ---- construction ----

namespace {

// The rotation of a placed model normalised by its 4-component length. The zero
// quaternion stands for no rotation; a quaternion with a component that is not finite
// is kept as it is, and such an instance is never hit.
Quat unit_rotation(const std::array<float, 4>& r) {
  Quat q{r[0], r[1], r[2], r[3]};
  if (!finite_rotation(q)) return q;
  float sum = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  // The lower bound also turns away sums that are subnormal, where too few bits are left for an
  // exact length.
  if (std::isfinite(sum) && sum >= std::numeric_limits<float>::min()) {
    float inv = 1.0f / std::sqrt(sum);
    return {q.x * inv, q.y * inv, q.z * inv, q.w * inv};
  }
  // Squares that overflow or underflow single precision: normalise in double.
  double dx = q.x, dy = q.y, dz = q.z, dw = q.w;
  // A component of 1e-30 squares to 1e-60, which is zero in single precision but well inside the
  // range of double; likewise 1e20 squares to 1e40 without overflowing.
  double len = std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
  // Even the smallest nonzero float has a nonzero square in double, so a length of zero means that
  // all four components are zero.
  if (!(len > 0)) return Quat{};
  return {float(dx / len), float(dy / len), float(dz / len), float(dw / len)};
}

// A collider whose solid cannot be placed in cells by its bounds: a door piece, bounds
// that are not finite or are inverted on some axis, or a planes solid without planes
// (which fills its bounds, so it is met wherever the sweep overlaps them).
bool tested_always(const Collider& c) {
  // Leaving here on bounds that are not finite keeps NaN out of the comparisons below, which would
  // all be false for it.
  if (c.door || !finite(c.bounds.lo) || !finite(c.bounds.hi)) return true;
  if (c.bounds.lo.x > c.bounds.hi.x || c.bounds.lo.y > c.bounds.hi.y || c.bounds.lo.z > c.bounds.hi.z)
    return true;
  const auto* p = std::get_if<Planes>(&c.shape);
  return p && p->planes.empty();
}

}  // namespace

// Position i must hold model i, because collider_of_with looks a shape up by the model number
// stored in the placed piece. Instances of one model share its shape through the pointer.
std::vector<std::shared_ptr<const MeshShape>> mesh_models(std::span<const tesk::BakedCollisionModel> models) {
  return tesk::pool::map_ordered<std::shared_ptr<const MeshShape>>(models.size(), [&](size_t i) {
    return std::make_shared<const MeshShape>(MeshShape::from_baked(models[i].mesh));
  });
}

Collider collider_of_with(const tesk::BakedCollider& bc, std::span<const std::shared_ptr<const MeshShape>> shapes) {
  Collider c;
  c.variants = bc.variants;
  c.variants_not = bc.variants_not;
  c.breakable = bc.breakable;
  c.door = bc.door;
  c.source = bc.source;
  c.material = bc.material;
  c.gametypes = bc.gametypes;
  c.bounds = {bc.lo, bc.hi};
  uint32_t f = bc.flags;
  c.ladder = (f & tesk::COLLIDER_LADDER) ? 1 : 0;
  c.surface = uint8_t((f & tesk::COLLIDER_FOOTSTEP_MASK) >> tesk::COLLIDER_FOOTSTEP_SHIFT);
  c.shootthrough = (f & tesk::COLLIDER_SHOOTTHROUGH) ? 1 : 0;
  c.water = (f & tesk::COLLIDER_WATER) ? 1 : 0;
  c.playerthrough = (f & tesk::COLLIDER_PLAYERTHROUGH) ? 1 : 0;
  c.projectilethrough = (f & tesk::COLLIDER_PROJECTILETHROUGH) ? 1 : 0;
  // Set before the visit, since the hull and placed-model branches may overwrite it.
  c.enabled = 1;

  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, tesk::ColliderPlanes>) {
          Planes p;
          p.planes.reserve(s.planes.size());
          for (const tesk::Plane& q : s.planes) p.planes.push_back({q.normal, q.dist});
          c.shape = std::move(p);
        } else if constexpr (std::is_same_v<S, tesk::BakedHull>) {
          std::vector<Vec3> points;
          points.reserve(s.points.size());
          for (const auto& q : s.points) points.push_back(q);
          std::vector<Face> faces = hull_faces(s);
          // Just the shape and the enabled state are taken from the hull's collider; the bounds
          // stay the baked ones set above.
          Collider hull = convex_collider(points, faces);
          c.shape = std::move(hull.shape);
          c.enabled = hull.enabled;
        } else if constexpr (std::is_same_v<S, tesk::BakedMesh>) {
          c.shape = Mesh{std::make_shared<const MeshShape>(MeshShape::from_baked(s))};
        } else {
          // A piece whose model has no shape stays in the list, switched off, so that the numbers
          // of the pieces after it do not shift. Its empty planes make finish put it in the always
          // list, where test skips it while it is disabled.
          if (s.model >= shapes.size() || !shapes[s.model]) {
            c.shape = Planes{};
            c.enabled = 0;
            return;
          }
          c.shape = Instance{s.pos, s.scale, unit_rotation(s.rot), shapes[s.model]};
        }
      },
      bc.shape);
  return c;
}

World World::from_baked_with_models(std::span<const tesk::BakedCollider> colliders,
                                    std::span<const tesk::BakedCollisionModel> models,
                                    std::span<const tesk::BakedTrigger> triggers,
                                    std::span<const tesk::BakedTeleportDest> destinations) {
  // The shapes must be complete before the conversion starts, since the conversion reads them for
  // placed models.
  auto shapes = mesh_models(models);
  auto converted = tesk::pool::map_ordered<Collider>(colliders.size(),
                                                     [&](size_t i) { return collider_of_with(colliders[i], shapes); });
  World w;
  w.base = Shared<WorldBase>::make();
  w.base->colliders = std::move(converted);
  w.triggers.reserve(triggers.size());
  for (const tesk::BakedTrigger& t : triggers) {
    Trigger r;
    if (const auto* p = std::get_if<tesk::TriggerPush>(&t.kind))
      r.kind = PushTrigger{p->velocity};
    else
      r.kind = TeleportTrigger{std::get<tesk::TriggerTeleport>(t.kind).dest};
    r.gametypes = t.gametypes;
    r.variants = t.variants;
    r.variants_not = t.variants_not;
    r.box = {t.lo, t.hi};
    w.triggers.push_back(r);
  }
  w.destinations.reserve(destinations.size());
  for (const tesk::BakedTeleportDest& d : destinations) w.destinations.push_back({d.pos, d.yaw});
  w.finish();
  return w;
}

// Afterwards this world is the sole holder of its base and may write to it. Copying the base
// copies its vectors, while mesh shapes stay shared through their pointers. The base may be a new
// object after this call, so references into it have to be taken afterwards.
void World::own_base() {
  if (!base)
    base = Shared<WorldBase>::make();
  else if (!base.sole())
    base = Shared<WorldBase>::make(std::as_const(*base));
}

// Can be run again after a change to the list. The private copies are then made afresh from the
// base, so earlier switching of door and breakable pieces is lost.
void World::finish() {
  own_base();
  WorldBase& b = *base;
  const auto& cs = b.colliders;
  std::vector<uint32_t> fine, coarse;
  Index ix;
  for (uint32_t i = 0; i < cs.size(); ++i) {
    const Collider& c = cs[i];
    if (tested_always(c)) {
      ix.always.push_back(i);
      continue;
    }
    Vec3 ext = c.bounds.hi - c.bounds.lo;
    // The longest side picks the structure: a piece 300 long goes to the fine grid, one 5000 long
    // to the coarse grid, and one 70000 long is tested by each walk.
    float e = std::fmax(std::fmax(ext.x, ext.y), ext.z);
    if (e <= 4096)
      fine.push_back(i);
    else if (e <= 65536)
      coarse.push_back(i);
    else
      ix.always.push_back(i);
  }
  ix.fine = Grid::build(cs, fine, 256, 64);
  ix.coarse = Grid::build(cs, coarse, 4096, 4096);
  // What the grids set aside as big joins the always list, and their own lists are emptied so that
  // walk_grid does not test those pieces a second time.
  ix.always.insert(ix.always.end(), ix.fine.big.begin(), ix.fine.big.end());
  ix.always.insert(ix.always.end(), ix.coarse.big.begin(), ix.coarse.big.end());
  ix.fine.big.clear();
  ix.coarse.big.clear();
  std::sort(ix.always.begin(), ix.always.end());
  ix.always.erase(std::unique(ix.always.begin(), ix.always.end()), ix.always.end());
  b.index = std::move(ix);

  b.slots.assign(cs.size(), NO_SLOT);
  b.water.clear();
  for (uint32_t i = 0; i < cs.size(); ++i)
    if (cs[i].water) b.water.push_back(i);
  live.clear();
  for (uint32_t i = 0; i < cs.size(); ++i)
    if (cs[i].breakable || cs[i].door) {
      // The slot is the position the copy is about to take, so it must be read before the push.
      b.slots[i] = uint32_t(live.size());
      live.push_back(cs[i]);
    }
}

// Dropping the slots makes collider() read the base for each number until finish runs, so edits to
// the returned list are not hidden behind old private copies.
std::vector<Collider>& World::colliders_mut() {
  own_base();
  base->index = Index{};
  base->slots.clear();
  base->water.clear();
  live.clear();
  return base->colliders;
}

void World::set_enabled(uint32_t index, bool enabled) {
  if (index >= base->colliders.size()) return;
  // The size check covers the time between colliders_mut and finish, when the slot map is empty.
  if (index < base->slots.size() && base->slots[index] != NO_SLOT) {
    live[base->slots[index]].enabled = enabled ? 1 : 0;
    return;
  }
  // This is the expensive path: a base shared with other worlds is copied whole for one flag. The
  // index is left alone, because test reads the flag at query time.
  own_base();
  base->colliders[index].enabled = enabled ? 1 : 0;
}

// The reference points into the private copies or the base, so it lasts until either is rebuilt or
// replaced.
const Collider& World::collider(uint32_t i) const {
  const WorldBase& b = *base;
  if (i >= b.colliders.size())
    throw tesk::Fault(fmt::format("collider {} of {} does not exist", i, b.colliders.size()));
  if (i < b.slots.size()) {
    uint32_t s = b.slots[i];
    if (s != NO_SLOT && s < live.size()) return live[s];
  }
  return b.colliders[i];
}

bool World::water_at(Vec3 p) const {
  for (uint32_t i : base->water) {
    const Collider& c = collider(i);
    if (!c.enabled || !present_for(c, gametypes, variants) || !contains(c.bounds, p)) continue;
    if (const auto* planes = std::get_if<Planes>(&c.shape)) {
      bool inside = true;
      // A point is inside while it is on or behind each plane: with normal (0, 1, 0) and distance
      // 64, y = 64 gives 0 and passes, y = 65 gives 1 and fails. The negated comparison counts NaN
      // as outside. Without planes the bounds alone decide, as they do for other shapes below.
      for (const Plane& q : planes->planes)
        if (!(dot(q.normal, p) - q.distance <= 0)) {
          inside = false;
          break;
        }
      if (inside) return true;
    } else {
      return true;
    }
  }
  return false;
}

// ---- queries ----

Index::Cost Index::worth_it_swept(Vec3 start, Vec3 end, Vec3 r, size_t colliders) const {
  if (!fine.has_cells() && !coarse.has_cells()) return {false, 0};
  float cost = 0;
  for (const Grid* g : {&fine, &coarse}) {
    if (!g->has_cells()) continue;
    float s[3];
    // Cells touched along one axis: a move of 300 with margin 16 in cells of 64 gives 332 / 64 +
    // 1, about 6.2.
    for (int a = 0; a < 3; ++a) s[a] = (std::fabs(end[a] - start[a]) + 2 * r[a]) / g->cell + 1;
    std::sort(s, s + 3, [](float x, float y) { return x > y; });
    float m = s[0];
    // Estimates a walk along the longest axis with a small cross-section per slice, not the full
    // box: spans of 10, 5 and 1 give 10 * 1.5 * 1.1 = 16.5 cells instead of 50.
    float visited = m * (s[1] / m + 1) * (s[2] / m + 1);
    cost += (g->fill * 6 + 0.5f) * visited;
  }
  cost += 6 * float(always.size());
  // A collider tested directly counts 1 and one met by walking counts 6, so 10 always entries
  // among 50 colliders already rule the walk out. An infinite or NaN estimate fails the comparison
  // too.
  return {float(colliders) > cost, cost};
}

namespace {

// The state of one query. It is filled by position in trace_box_via and ray_via, so the order of
// the fields matters; he and cs are the half extents and the box centre at the start.
struct Sweep {
  const World& w;
  Vec3 he, cs, delta;
  float eps;
  Vec3 margin;
  Aabb swept;
  bool ray;
  Trace tr;

  // A piece lying in several cells can come here more than once and in varying order, so the
  // result must not depend on either. Water never stops a sweep or ray; water_at is what finds it.
  void test(uint32_t i) {
    const Collider& c = w.collider(i);
    if (!c.enabled || !present_for(c, w.gametypes, w.variants) || c.water) return;
    if (!overlaps(c.bounds, swept)) return;
    if (ray ? c.shootthrough : c.playerthrough) return;
    trace_through(c, i, he, cs, cs + delta, tr, eps);
  }

  void cell_items(const Grid& g, size_t cell) {
    // The items of a cell run from its own offset up to the next cell's, so the offset table needs
    // one entry past the last cell.
    for (uint32_t k = g.cells[cell]; k < g.cells[cell + 1]; ++k) test(g.items[k]);
  }

  void walk_grid(const Grid& g) {
    if (!g.has_cells()) return;
    for (uint32_t i : g.big) test(i);
    auto lo = g.cell_of(swept.lo), hi = g.cell_of(swept.hi);
    Vec3 ad = vabs(delta);
    // The axis of the largest move; on a tie the lower axis wins.
    int k = (ad.y <= ad.x && ad.z <= ad.x) ? 0 : (ad.z <= ad.y ? 1 : 2);
    float d = delta[k];
    // Slicing pays off when the move is at least a cell long and spans three or more cells. The
    // length test also keeps d away from zero for the divisions below.
    if (std::fabs(d) >= g.cell && hi[k] - lo[k] > 1) {
      int u = (k + 1) % 3, v = (k + 2) % 3;
      float best = 1;
      int32_t span = hi[k] - lo[k];
      for (int32_t e = 0; e <= span; ++e) {
        int32_t s = d >= 0 ? lo[k] + e : hi[k] - e;
        float b0 = g.origin[k] + float(s) * g.cell - margin[k];
        float b1 = g.origin[k] + float(s + 1) * g.cell + margin[k];
        // The part of the move during which the widened box can touch this slice. For cells of 64
        // from origin 0, start 10, move 200 and margin 1, slice 1 spans 63 to 129, which gives
        // fractions 0.265 to 0.595.
        float ta = (b0 - cs[k]) / d, tb = (b1 - cs[k]) / d;
        float I = std::fmax(std::fmin(ta, tb), 0.0f), J = std::fmin(std::fmax(ta, tb), 1.0f);
        if (I > J) continue;
        // Slices come in travel order, so later ones are entered no earlier and cannot hold a
        // nearer contact. The comparison is strict because a contact at an equal fraction may
        // still win by its lower collider number.
        if (best < I) break;
        std::array<int32_t, 3> a, b;
        a[k] = b[k] = s;
        for (int ax : {u, v}) {
          // Across the travel axis, just the stretch covered while inside this slice is visited,
          // which follows a diagonal move instead of filling its bounding box.
          float p0 = cs[ax] + delta[ax] * I, p1 = cs[ax] + delta[ax] * J;
          a[ax] = g.axis_cell(ax, std::fmin(p0, p1) - margin[ax]);
          b[ax] = g.axis_cell(ax, std::fmax(p0, p1) + margin[ax]);
        }
        for (int32_t z = a[2]; z <= b[2]; ++z)
          for (int32_t y = a[1]; y <= b[1]; ++y)
            for (int32_t x = a[0]; x <= b[0]; ++x) {
              size_t c = g.cell_index(x, y, z);
              for (uint32_t it = g.cells[c]; it < g.cells[c + 1]; ++it) {
                test(g.items[it]);
                best = tr.fraction;
              }
            }
      }
      return;
    }
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t x = lo[0]; x <= hi[0]; ++x) cell_items(g, g.cell_index(x, y, z));
  }

  void run(Route route) {
    const Index& ix = w.index();
    size_t n = w.collider_count();
    bool walk;
    if (route == Route::Walk)
      walk = true;
    else if (route == Route::Every)
      walk = false;
    else
      walk = ix.worth_it_swept(cs, cs + delta, margin, n).walk;
    if (walk) {
      // These pieces were kept out of both grids, so a walk without them would miss them.
      for (uint32_t i : ix.always) test(i);
      walk_grid(ix.fine);
      walk_grid(ix.coarse);
    } else {
      for (size_t i = 0; i < n; ++i) test(uint32_t(i));
    }
  }
};

}  // namespace

Trace trace_box_via(const World& world, Route route, Vec3 he, Vec3 start, Vec3 end, float eps) {
  // Callers give bottom-centre points while the clipping works on the box centre: with he.y = 28,
  // a start at y = 0 becomes a centre at y = 28.
  Vec3 lift{0, he.y, 0};
  Vec3 cs = start + lift, ce = end + lift;
  // Covers the box, the distance kept from planes and one unit of slack, so that a piece within
  // epsilon of the path still passes the overlap test.
  Vec3 margin = he + splat(eps + 1);
  Sweep sw{world, he, cs, ce - cs, eps, margin, {vmin(cs, ce) - margin, vmax(cs, ce) + margin}, false, {}};
  sw.run(route);
  // Computed from the caller's points rather than the lifted centres, so the result is again a
  // bottom-centre point.
  sw.tr.end = start + (end - start) * sw.tr.fraction;
  return sw.tr;
}

Trace trace_box(const World& world, Vec3 he, Vec3 start, Vec3 end, float eps) {
  return trace_box_via(world, Route::Auto, he, start, end, eps);
}

std::optional<RayHit> ray_via(const World& world, Route route, Vec3 origin, Vec3 direction, float length) {
  auto dir = normalized(direction);
  // A direction that cannot be normalised is reported as no hit.
  if (!dir) return std::nullopt;
  Vec3 end = origin + *dir * length;
  Vec3 margin = splat(1);
  Sweep sw{world, Vec3{}, origin, end - origin, 0, margin, {vmin(origin, end) - margin, vmax(origin, end) + margin},
           true, {}};
  sw.run(route);
  if (!sw.tr.normal) return std::nullopt;
  float f = sw.tr.fraction;
  sw.tr.end = origin + (end - origin) * f;
  // The direction has unit length, so the fraction scales straight to a distance: 0.25 of a length
  // of 1000 is 250.
  return RayHit{sw.tr.collider, sw.tr.end, *sw.tr.normal, length * f};
}

std::optional<RayHit> ray(const World& world, Vec3 origin, Vec3 direction, float length) {
  return ray_via(world, Route::Auto, origin, direction, length);
}

}  // namespace tesk_trace
