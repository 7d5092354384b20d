#include "viewport/pick/pick.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>

#include "index/index.h"
#include "props/props.h"
#include "trace/world.h"
#include "viewport/pick/box_lanes.h"

namespace tesk_app::view::pick {

namespace {

enum class Kind : uint8_t { Marker, Collider, Surface, Prop };

constexpr uint32_t PROBLEMS_GROUP = 0x20000;

Vec3 along(const Ray& r, float t) { return r.origin + r.direction * t; }

constexpr float NO_BOUND = std::numeric_limits<float>::infinity();

using tesk_diag::index::ray_aabb;
using data::BoxTree;

// The walks' small lambdas run at every node: GCC would call them.
#define INLINE __attribute__((always_inline))

// A slab test for the collider walk: the entry distance along a unit direction from
// reciprocals, good to far less than the unit the boxes are grown by. Flat axes (as the
// box test has them) keep the origin's coordinate.
struct Slab {
  float o[3], inv[3];
  bool flat[3];
  explicit Slab(Vec3 origin, Vec3 dir) {
    for (int a = 0; a < 3; ++a) {
      o[a] = origin[a];
      flat[a] = std::fabs(dir[a]) < 1e-9f;
      inv[a] = flat[a] ? 0 : 1 / dir[a];
    }
  }
  // The entry distance (0 from inside), or a negative number for a miss.
  [[gnu::always_inline]] float enter(Vec3 lo, Vec3 hi) const {
    float tmin = 0, tmax = std::numeric_limits<float>::max();
    for (int a = 0; a < 3; ++a) {
      if (flat[a]) {
        if (o[a] < lo[a] || o[a] > hi[a]) return -1;
        continue;
      }
      const float t1 = (lo[a] - o[a]) * inv[a], t2 = (hi[a] - o[a]) * inv[a];
      tmin = std::max(tmin, std::min(t1, t2));
      tmax = std::min(tmax, std::max(t1, t2));
    }
    return tmin <= tmax ? tmin : -1;
  }
};

// Lane j of a quad or a wide node, as a box.
template <class Lanes>
Vec3 lo_of(const Lanes& q, uint32_t j) {
  return {q.coords[0][j], q.coords[1][j], q.coords[2][j]};
}
template <class Lanes>
Vec3 hi_of(const Lanes& q, uint32_t j) {
  return {q.coords[3][j], q.coords[4][j], q.coords[5][j]};
}

// Whether the tree holds the wide nodes and quads the walk reads (`box_tree_of` makes
// them).
bool walkable(const BoxTree& t) {
  return !t.nodes.empty() && (t.nodes[0].count == 0 ? !t.wides.empty() : !t.quads.empty());
}

// The walk over a tree's wide nodes, nearest lane first, from the root met at
// `root_entry`: `entries(wide)` gives the four lanes' entries (negative for a miss),
// `keep(t)` whether a node met at t may still hold an answer and `kept(t, wide)` the
// same for the four lanes as a mask, before they are taken; `leaf(quad, count)` tests
// a leaf. A lane's box lies inside its parent's, whose entry is no later and which is
// met when the lane is, so the walk keeps what the walk over every level would keep.
// False when a path is deeper than the stack, which the tree builder never makes: the
// caller then searches another way.
template <class Entries, class Keep, class Kept, class Leaf>
[[gnu::always_inline]] inline bool walk(const BoxTree& tree, float root_entry, Entries&& entries, Keep&& keep,
                                        Kept&& kept, Leaf&& leaf) {
  std::array<uint64_t, 96> stack;
  std::array<float, 96> entry;
  const auto& root = tree.nodes[0];
  stack[0] = uint64_t(root.count) << 32;  // quad 0 for a leaf, else wide node 0
  entry[0] = root_entry;
  size_t top = 1;
  while (top > 0) {
    --top;
    if (!keep(entry[top])) continue;
    const uint32_t first = uint32_t(stack[top]), count = uint32_t(stack[top] >> 32);
    if (count > 0) {
      leaf(tree.quads[first], count);
      continue;
    }
    if (top + 4 > stack.size()) return false;
    const BoxTree::Wide& w = tree.wides[first];
    const __m128 e = entries(w);
    const __m128i empty =
        _mm_cmpeq_epi32(_mm_or_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(w.first.data())),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(w.count.data()))),
                        _mm_setzero_si128());
    uint32_t bits = uint32_t(_mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(empty), kept(e, first))));
    if (bits == 0) continue;
    alignas(16) float t[4];
    _mm_store_ps(t, e);
    // Far lanes first, so that the nearest is taken next; equal entries in lane order.
    std::array<uint32_t, 4> lane;
    uint32_t n = 0;
    for (; bits != 0; bits &= bits - 1) {
      const uint32_t j = uint32_t(std::countr_zero(bits));
      uint32_t k = n++;
      for (; k > 0 && !(t[lane[k - 1]] > t[j]); --k) lane[k] = lane[k - 1];
      lane[k] = j;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = lane[i];
      stack[top] = uint64_t(w.count[j]) << 32 | w.first[j];
      entry[top++] = t[j];
    }
  }
  return true;
}

// `bound` is a key past which a marker could not be chosen: markers with a larger key
// (distance less the preference) are passed over, problems never.
std::optional<Hit> marker_hit(const DebugData& d, const DebugView& view, const tesk_diag::Findings* findings,
                              const Ray& r, float bound) {
  std::optional<Hit> best;
  const auto& markers = d.markers;
  const auto& tree = d.marker_tree;
  if (tree.boxes == markers.size() && tree.groups.size() == tree.nodes.size() &&
      tree.wide_groups.size() == tree.wides.size() && tesk::finite(r.origin) && tesk::finite(r.direction) &&
      (tree.nodes.empty() || walkable(tree))) {
    // Nearest first, ties to the earlier marker, as the list order keeps them. A node
    // is passed over when the ray misses its box or meets it past the best so far or
    // the bound: for finite boxes that are not inverted the distance to a box is at
    // most that to any box inside it, so none of its markers could be kept.
    uint32_t best_number = 0;
    float best_distance = NO_BOUND;
    auto consider = [&](uint32_t i) {
      const auto& m = markers[i];
      if ((m.group & view.show) == 0) return;
      const auto t = ray_aabb(r.origin, r.direction, m.min, m.max);
      if (!t || !(*t > 0) || *t - MARKER_PREFERENCE > bound) return;
      if (!best || *t < best->distance || (*t == best->distance && i < best_number)) {
        best = Hit{std::nullopt, m.item, *t, along(r, *t)};
        best_number = i;
        best_distance = *t;
      }
    };
    for (const uint32_t i : tree.loose) consider(i);
    auto reaches = [&](float t) INLINE { return !(t > best_distance) && !(t - MARKER_PREFERENCE > bound); };
    const __m128i show = _mm_set1_epi32(int32_t(view.show));
    auto kept = [&](__m128 t, uint32_t wide) INLINE {
      // Lanes of a shown group that the ray meets within reach of a kept marker.
      const __m128i groups = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tree.wide_groups[wide].data()));
      const __m128 hidden = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(groups, show), _mm_setzero_si128()));
      const __m128 reached = _mm_and_ps(_mm_cmpnlt_ps(t, _mm_setzero_ps()),
                                        _mm_and_ps(_mm_cmpngt_ps(t, _mm_set1_ps(best_distance)),
                                                   _mm_cmpngt_ps(_mm_sub_ps(t, _mm_set1_ps(MARKER_PREFERENCE)),
                                                                 _mm_set1_ps(bound))));
      return _mm_andnot_ps(hidden, reached);
    };
    auto leaf = [&](const BoxTree::Quad& q, uint32_t count) INLINE {
      for (uint32_t j = 0; j < count; ++j) consider(q.items[j]);
    };
    std::optional<float> root;
    if (!tree.nodes.empty() && (tree.groups[0] & view.show) != 0)
      root = ray_aabb(r.origin, r.direction, tree.nodes[0].lo, tree.nodes[0].hi);
    bool whole = true;
    if (root) {
      // Both children's entries as ray_aabb gives them: in lanes unless an axis is flat.
      const auto lane = lanes::lane_ray<lanes::Form::Exact>(r.origin, r.direction);
      if (lane.usable)
        whole = walk(
            tree, *root,
            [&](const BoxTree::Wide& w) INLINE {
              return lanes::quad_entries<lanes::Form::Exact>(lane, w.coords[0].data());
            },
            reaches, kept, leaf);
      else
        whole = walk(
            tree, *root,
            [&](const BoxTree::Wide& w) INLINE {
              alignas(16) float t[4];
              for (uint32_t j = 0; j < 4; ++j) {
                const auto e = ray_aabb(r.origin, r.direction, lo_of(w, j), hi_of(w, j));
                t[j] = e ? *e : -1;
              }
              return _mm_load_ps(t);
            },
            reaches, kept, leaf);
    }
    if (!whole)  // deeper than the tree builder makes them: every box
      for (const uint32_t i : tree.items) consider(i);
  } else {
    for (uint32_t i = 0; i < markers.size(); ++i) {
      const auto& m = markers[i];
      if ((m.group & view.show) == 0) continue;
      const auto t = ray_aabb(r.origin, r.direction, m.min, m.max);
      if (!t || !(*t > 0)) continue;
      if (!best || *t < best->distance) best = Hit{std::nullopt, m.item, *t, along(r, *t)};
    }
  }
  if (findings && (view.show & PROBLEMS_GROUP)) {
    const auto& list = findings->findings;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& f = list[i];
      Vec3 lo, hi;
      if (f.extent) {
        lo = f.extent->lo;
        hi = f.extent->hi;
      } else {
        lo = f.at - tesk::splat(PROBLEM_HALF);
        hi = f.at + tesk::splat(PROBLEM_HALF);
      }
      const auto t = ray_aabb(r.origin, r.direction, lo, hi);
      if (!t) continue;
      if (!best || best->distance > *t)
        best = Hit{std::nullopt, Item::of(data::ItemKind::Problem, uint32_t(i)), *t, along(r, *t)};
    }
  }
  return best;
}

// The collision world's ray of REACH along `direction`, as `tesk_trace::ray` answers
// it, through the level's collider tree: a collider whose grown box the ray enters past
// the nearest contact so far, or past `limit`, is not tested. The answer is the
// nearest contact, ties to the lower collider number, whatever the order of the tests,
// so it is the world's own whenever that lies within `limit`; past it the answer may
// be none or another collider. None when the tree is not of this world or the ray is
// not finite: the caller walks the world then.
struct TreeRay {
  bool answered = false;
  std::optional<tesk_trace::RayHit> hit;
};
TreeRay tree_ray(const DebugData& d, Vec3 origin, Vec3 direction, float limit) {
  const auto& world = d.index.world;
  const auto& tree = d.collider_tree;
  if (tree.boxes != world.collider_count() || !tesk::finite(origin) || !(tree.nodes.empty() || walkable(tree)))
    return {};
  const auto n = tesk::normalized(direction);
  if (!n || !tesk::finite(*n)) return {};
  TreeRay out{true, std::nullopt};
  // The same segment, box and tests as the world's ray query.
  const Vec3 end = origin + *n * REACH;
  const Vec3 delta = end - origin;
  // The world takes fmin and fmax: with finite ends they differ from min and max only in
  // the sign of a zero, which the unit taken off or added rounds away.
  auto lower = [](Vec3 a, Vec3 b) { return Vec3{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; };
  auto upper = [](Vec3 a, Vec3 b) { return Vec3{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; };
  const tesk::Box3 swept{lower(origin, end) - tesk::splat(1), upper(origin, end) + tesk::splat(1)};
  tesk_trace::Trace tr;
  auto test = [&](uint32_t i) {
    const auto& c = world.collider(i);
    if (!c.enabled || !tesk_trace::present_for(c, world.gametypes, world.variants) || c.water) return;
    if (!tesk::overlaps(c.bounds, swept)) return;
    if (c.shootthrough) return;
    tesk_trace::trace_through(c, i, Vec3{}, origin, origin + delta, tr, 0);
  };
  for (const uint32_t i : tree.loose) test(i);
  // Contacts are met inside a collider's bounds up to rounding: the boxes are grown by
  // a unit and a little more is allowed past the nearest contact.
  auto reach = [&] {
    const float l = std::min(limit, REACH * tr.fraction);
    return l + 1 + l * 1e-4f;
  };
  if (!tree.nodes.empty() && limit >= 0) {
    const Slab slab(origin, *n);
    const float root = slab.enter(tree.nodes[0].lo, tree.nodes[0].hi);
    // The reach changes only with a test; a leaf's boxes are taken in item order, each
    // against the reach as it stands.
    float within = reach();
    auto keep = [&](float t) INLINE { return t <= within; };
    auto kept = [&](__m128 t, uint32_t) INLINE {
      return _mm_and_ps(_mm_cmpnlt_ps(t, _mm_setzero_ps()), _mm_cmple_ps(t, _mm_set1_ps(within)));
    };
    // The boxes of a leaf met within reach, in item order, each against the reach as it
    // stands.
    auto take = [&](const BoxTree::Quad& q, uint32_t count, __m128 t) INLINE {
      alignas(16) float at[4];
      _mm_store_ps(at, t);
      for (uint32_t bits = uint32_t(_mm_movemask_ps(kept(t, 0))) & ((1u << count) - 1); bits != 0; bits &= bits - 1) {
        const uint32_t j = uint32_t(std::countr_zero(bits));
        if (at[j] <= within) test(q.items[j]), within = reach();
      }
    };
    bool whole = true;
    if (root >= 0) {
      const auto lane = lanes::lane_ray<lanes::Form::Recip>(origin, *n);
      if (lane.usable)
        whole = walk(
            tree, root,
            [&](const BoxTree::Wide& w) INLINE {
              return lanes::quad_entries<lanes::Form::Recip>(lane, w.coords[0].data());
            },
            keep, kept,
            [&](const BoxTree::Quad& q, uint32_t count) INLINE {
              take(q, count, lanes::quad_entries<lanes::Form::Recip>(lane, q.coords[0].data()));
            });
      else
        whole = walk(
            tree, root,
            [&](const BoxTree::Wide& w) INLINE {
              alignas(16) float t[4];
              for (uint32_t j = 0; j < 4; ++j) t[j] = slab.enter(lo_of(w, j), hi_of(w, j));
              return _mm_load_ps(t);
            },
            keep, kept,
            [&](const BoxTree::Quad& q, uint32_t count) INLINE {
              alignas(16) float t[4];
              for (uint32_t j = 0; j < 4; ++j) t[j] = slab.enter(lo_of(q, j), hi_of(q, j));
              take(q, count, _mm_load_ps(t));
            });
    }
    if (!whole) return {};
  }
  if (!tr.normal) return out;
  const float f = tr.fraction;
  out.hit = tesk_trace::RayHit{tr.collider, origin + delta * f, *tr.normal, REACH * f};
  return out;
}

// `bound` is a distance past which a collider could not be chosen: the rays may then
// stop short of it and answer none.
std::optional<Hit> collider_hit(const DebugData& d, const DebugView& view, const std::vector<bool>& mask,
                                const Ray& r, float bound) {
  const float len = tesk::length(r.direction);
  if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
  const Vec3 dir = r.direction / len;
  const bool any = view.colliders == debug::Colliders::Off;
  Vec3 start = r.origin;
  float offset = 0;
  for (int tries = 0; tries < COLLIDER_TRIES; ++tries) {
    if (offset > bound) return std::nullopt;
    auto h = tree_ray(d, start, dir, bound - offset);
    // Through the grids without the tree: the cost guess behind the default route
    // prices a long ray by the whole box it spans and then tests every collider, while
    // the grid walk stops at the first slab past the nearest contact. Both routes give
    // the same answer.
    if (!h.answered) h.hit = tesk_trace::ray_via(d.index.world, tesk_trace::Route::Walk, start, dir, REACH);
    if (!h.hit || !h.hit->collider) return std::nullopt;
    const uint32_t c = *h.hit->collider;
    const float dist = h.hit->distance;
    if (any || (c < mask.size() && mask[c]))
      return Hit{std::nullopt, Item::of(data::ItemKind::Collider, c), offset + dist, h.hit->point};
    offset += dist + 1;
    start = start + dir * (dist + 1);
  }
  return std::nullopt;
}

#undef INLINE

}  // namespace

std::optional<Hit> pick(const DebugData& debug, const DebugView& view, const std::vector<bool>& mask,
                        const tesk_diag::Findings* findings, const Ray& ray, bool cheap) {
  std::optional<Kind> wanted;
  switch (view.pick) {
    case debug::PickTarget::Colliders: wanted = Kind::Collider; break;
    case debug::PickTarget::Surfaces: wanted = Kind::Surface; break;
    case debug::PickTarget::Props: wanted = Kind::Prop; break;
    case debug::PickTarget::Markers: wanted = Kind::Marker; break;
    case debug::PickTarget::Auto: break;
  }
  // The surface and prop first: the wanted kind is returned as it is found, and else
  // the nearest key so far bounds the marker and collider searches, since a candidate
  // past it could not be chosen. The choice is the same as with every candidate found.
  std::optional<Hit> surface, prop;
  if (!cheap) {
    if (view.surfaces) {
      const auto s = tesk_diag::index::pick_surface(debug.retained.mesh(), debug.retained.batches, ray.origin,
                                                    ray.direction, REACH);
      if (s) surface = Hit{s->triangle, Item::of(data::ItemKind::Surface, s->batch), s->distance, s->point};
    }
    if (view.props) {
      const auto p = tesk_diag::props::pick(debug.retained.props, ray.origin, ray.direction, REACH);
      if (p) prop = Hit{std::nullopt, Item::of(data::ItemKind::Prop, p->prop), p->distance, p->point};
    }
  }
  if (wanted == Kind::Surface && surface) return surface;
  if (wanted == Kind::Prop && prop) return prop;
  float bound = NO_BOUND;
  for (const auto* h : {&surface, &prop})
    if (*h && std::isfinite((*h)->distance)) bound = std::min(bound, (*h)->distance);

  const auto marker = marker_hit(debug, view, findings, ray, wanted == Kind::Marker ? NO_BOUND : bound);
  if (wanted == Kind::Marker && marker) return marker;
  std::optional<Hit> collider;
  if (view.colliders != debug::Colliders::Off || view.pick == debug::PickTarget::Colliders) {
    float reach = bound;
    if (marker && std::isfinite(marker->distance)) reach = std::min(reach, marker->distance - MARKER_PREFERENCE);
    collider = collider_hit(debug, view, mask, ray, wanted == Kind::Collider ? NO_BOUND : reach);
    if (wanted == Kind::Collider && collider) return collider;
  }

  // The smallest key, ties to the earlier kind.
  const std::optional<Hit>* found[] = {&marker, &collider, &surface, &prop};
  const Hit* best = nullptr;
  float best_key = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (!*found[k]) continue;
    const Hit& h = **found[k];
    const float key = k == 0 ? h.distance - MARKER_PREFERENCE : h.distance;
    if (!best || std::strong_order(key, best_key) < 0) {
      best = &h;
      best_key = key;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace tesk_app::view::pick
