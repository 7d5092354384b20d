#include "viewport/pick/pick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>

#include "index/index.h"
#include "props/props.h"
#include "trace/world.h"

namespace tesk_app::view::pick {

namespace {

enum class Kind : uint8_t { Marker, Collider, Surface, Prop };

struct Candidate {
  Kind kind;
  Hit hit;
};

constexpr uint32_t PROBLEMS_GROUP = 0x20000;

Vec3 along(const Ray& r, float t) { return r.origin + r.direction * t; }

std::optional<Hit> marker_hit(const DebugData& d, const DebugView& view, const tesk_diag::Findings* findings,
                              const Ray& r) {
  std::optional<Hit> best;
  const auto& markers = d.markers;
  const auto& runs = d.marker_runs;
  auto test = [&](uint32_t i) {
    const auto& m = markers[i];
    if ((m.group & view.show) == 0) return;
    const auto t = tesk_diag::index::ray_aabb(r.origin, r.direction, m.min, m.max);
    if (!t || !(*t > 0)) return;
    if (!best || *t < best->distance) best = Hit{std::nullopt, m.item, *t, along(r, *t)};
  };
  if (runs.order.size() == markers.size() && runs.runs.size() == (markers.size() + data::MARKER_RUN - 1) / data::MARKER_RUN &&
      tesk::finite(r.origin) && tesk::finite(r.direction)) {
    // Nearest first, ties to the earlier marker, as the list order keeps them. A run is
    // passed over when the ray misses its box or meets it past the best so far: the
    // run's distance is at most any of its markers', so none of them could be kept.
    size_t best_number = 0;
    for (size_t k = 0; k < runs.runs.size(); ++k) {
      const auto& run = runs.runs[k];
      if ((run.groups & view.show) == 0) continue;
      if (run.boxed) {
        const auto t = tesk_diag::index::ray_aabb(r.origin, r.direction, run.min, run.max);
        if (!t || (best && *t > best->distance)) continue;
      }
      const size_t end = std::min((k + 1) * data::MARKER_RUN, markers.size());
      for (size_t j = k * data::MARKER_RUN; j < end; ++j) {
        const uint32_t i = runs.order[j];
        const auto& m = markers[i];
        if ((m.group & view.show) == 0) continue;
        const auto t = tesk_diag::index::ray_aabb(r.origin, r.direction, m.min, m.max);
        if (!t || !(*t > 0)) continue;
        if (!best || *t < best->distance || (*t == best->distance && i < best_number)) {
          best = Hit{std::nullopt, m.item, *t, along(r, *t)};
          best_number = i;
        }
      }
    }
  } else {
    for (uint32_t i = 0; i < markers.size(); ++i) test(i);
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
      const auto t = tesk_diag::index::ray_aabb(r.origin, r.direction, lo, hi);
      if (!t) continue;
      if (!best || best->distance > *t)
        best = Hit{std::nullopt, Item::of(data::ItemKind::Problem, uint32_t(i)), *t, along(r, *t)};
    }
  }
  return best;
}

std::optional<Hit> collider_hit(const DebugData& d, const DebugView& view, const std::vector<bool>& mask,
                                const Ray& r) {
  const float len = tesk::length(r.direction);
  if (!(len > 0) || !std::isfinite(len)) return std::nullopt;
  const Vec3 dir = r.direction / len;
  const bool any = view.colliders == debug::Colliders::Off;
  Vec3 start = r.origin;
  float offset = 0;
  for (int tries = 0; tries < COLLIDER_TRIES; ++tries) {
    // Through the grids: the cost guess behind the default route prices a long ray by
    // the whole box it spans and then tests every collider, while the grid walk stops
    // at the first slab past the nearest contact. Both routes give the same answer.
    const auto h = tesk_trace::ray_via(d.index.world, tesk_trace::Route::Walk, start, dir, REACH);
    if (!h || !h->collider) return std::nullopt;
    const uint32_t c = *h->collider;
    const float dist = h->distance;
    if (any || (c < mask.size() && mask[c]))
      return Hit{std::nullopt, Item::of(data::ItemKind::Collider, c), offset + dist, h->point};
    offset += dist + 1;
    start = start + dir * (dist + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Hit> pick(const DebugData& debug, const DebugView& view, const std::vector<bool>& mask,
                        const tesk_diag::Findings* findings, const Ray& ray, bool cheap) {
  // At most one candidate per kind, so a fixed array serves without allocating per ray.
  struct Candidates {
    std::array<Candidate, 4> items;
    size_t n = 0;
    void push_back(const Candidate& c) { items[n++] = c; }
    bool empty() const { return n == 0; }
    const Candidate* begin() const { return items.data(); }
    const Candidate* end() const { return items.data() + n; }
  } cands;
  if (auto m = marker_hit(debug, view, findings, ray)) cands.push_back({Kind::Marker, *m});
  if (view.colliders != debug::Colliders::Off || view.pick == debug::PickTarget::Colliders)
    if (auto c = collider_hit(debug, view, mask, ray)) cands.push_back({Kind::Collider, *c});
  if (!cheap) {
    if (view.surfaces) {
      const auto s = tesk_diag::index::pick_surface(debug.retained.mesh(), debug.retained.batches, ray.origin,
                                                    ray.direction, REACH);
      if (s) cands.push_back({Kind::Surface, Hit{s->triangle, Item::of(data::ItemKind::Surface, s->batch),
                                                 s->distance, s->point}});
    }
    if (view.props) {
      const auto p = tesk_diag::props::pick(debug.retained.props, ray.origin, ray.direction, REACH);
      if (p) cands.push_back({Kind::Prop, Hit{std::nullopt, Item::of(data::ItemKind::Prop, p->prop), p->distance,
                                              p->point}});
    }
  }
  if (cands.empty()) return std::nullopt;

  std::optional<Kind> wanted;
  switch (view.pick) {
    case debug::PickTarget::Colliders: wanted = Kind::Collider; break;
    case debug::PickTarget::Surfaces: wanted = Kind::Surface; break;
    case debug::PickTarget::Props: wanted = Kind::Prop; break;
    case debug::PickTarget::Markers: wanted = Kind::Marker; break;
    case debug::PickTarget::Auto: break;
  }
  if (wanted)
    for (const auto& c : cands)
      if (c.kind == *wanted) return c.hit;
  const Candidate* best = nullptr;
  float best_key = 0;
  for (const auto& c : cands) {
    const float key = c.kind == Kind::Marker ? c.hit.distance - MARKER_PREFERENCE : c.hit.distance;
    if (!best || std::strong_order(key, best_key) < 0) {
      best = &c;
      best_key = key;
    }
  }
  return best->hit;
}

}  // namespace tesk_app::view::pick
