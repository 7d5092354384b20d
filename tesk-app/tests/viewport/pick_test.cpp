#include "viewport/pick/pick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "trace/world.h"
#include "viewport/pick/box_lanes.h"
#include "view_level.h"
#include "worlds.h"

namespace {

using namespace tesk_app::view::pick;
using tesk_app::view::data::ItemKind;
using tesk_app::view::debug::Colliders;
using tesk_app::view::debug::PickTarget;
using tesk_trace::fixtures::box;

constexpr uint32_t HURT_GROUP = 0x20;
constexpr uint32_t PROBLEMS = 0x20000;

const Ray ALONG_X{{0, 50, 0}, {1, 0, 0}};

// A wall across the +x ray from x = `at`, `thick` deep. A skipped collider is passed
// by one unit only, so the walls behind a filtered one are thinner than that.
tesk::BakedCollider wall(float at, float thick = 20) { return box({at, 0, -10}, {at + thick, 100, 10}); }

tesk::BakedHurtVolume hurt(tesk::Vec3 lo, tesk::Vec3 hi) {
  tesk::BakedHurtVolume h;
  h.name = "hurt";
  h.lo = lo;
  h.hi = hi;
  return h;
}

tesk_diag::Finding finding_at(tesk::Vec3 at, std::optional<tesk::Box3> extent = std::nullopt) {
  tesk_diag::Finding f("test.problem", tesk_diag::Severity::Warn, "here");
  f.at = at;
  f.extent = extent;
  return f;
}

DebugView view_of(Colliders c, PickTarget p, uint32_t show) {
  DebugView v;
  v.colliders = c;
  v.pick = p;
  v.show = show;
  return v;
}

// The distance the collision world reports for the first wall: markers are placed
// relative to it, so that the preference of 8 units is tested exactly.
float wall_distance(const tesk_app::view::data::DebugData& d) {
  const auto h = tesk_trace::ray(d.index.world, ALONG_X.origin, ALONG_X.direction, REACH);
  return h ? h->distance : NAN;
}

TEST(Pick, MarkerPreferenceAgainstACollider) {
  struct Case {
    float marker_after;  // the marker box's near side, past the wall's reported distance
    ItemKind want;
  };
  const Case cases[] = {{3, ItemKind::Hurt}, {8, ItemKind::Hurt}, {9, ItemKind::Collider}};
  for (const auto& c : cases) {
    tesk::BakedLevel l;
    l.colliders = {wall(100)};
    const float d0 = wall_distance(view_fixture::debug_of(l));
    ASSERT_NEAR(d0, 100, 0.1);
    l.hurt_volumes = {hurt({d0 + c.marker_after, 0, -5}, {d0 + c.marker_after + 10, 100, 5})};
    const auto d = view_fixture::debug_of(l);
    const auto h = pick(d, view_of(Colliders::Edges, PickTarget::Auto, HURT_GROUP), {true}, nullptr, ALONG_X, false);
    ASSERT_TRUE(h) << c.marker_after;
    EXPECT_EQ(h->item.kind(), c.want) << c.marker_after;
  }
}

TEST(Pick, EdgeCases) {
  tesk::BakedLevel l;
  l.colliders = {wall(100, 0.5f), wall(200, 0.5f)};
  l.hurt_volumes = {hurt({-10, 0, -10}, {10, 100, 10})};  // around the origin
  const auto d = view_fixture::debug_of(l);
  tesk_diag::Findings around;
  around.findings = {finding_at({500, 50, 0}), finding_at({0, 0, 0}, tesk::Box3{{-5, 0, -5}, {5, 60, 5}})};
  tesk_diag::Findings point_only;
  point_only.findings = {finding_at({30, 55, 5})};  // its cube spans 18..42 on x

  struct Case {
    const char* what;
    DebugView view;
    std::vector<bool> mask;
    const tesk_diag::Findings* findings;
    Ray ray;
    bool cheap;
    std::optional<tesk_app::view::data::Item> want;
    float distance;
  };
  using tesk_app::view::data::Item;
  const Item C0 = Item::of(ItemKind::Collider, 0), C1 = Item::of(ItemKind::Collider, 1);
  const Item P0 = Item::of(ItemKind::Problem, 0), P1 = Item::of(ItemKind::Problem, 1);
  const Case cases[] = {
      {"inside a hurt box: not that marker", view_of(Colliders::Off, PickTarget::Auto, HURT_GROUP), {}, nullptr,
       ALONG_X, false, std::nullopt, 0},
      {"inside a problem box: picked at 0", view_of(Colliders::Edges, PickTarget::Auto, HURT_GROUP | PROBLEMS),
       {true, true}, &around, ALONG_X, false, P1, 0},
      {"a problem's point cube", view_of(Colliders::Edges, PickTarget::Auto, PROBLEMS), {true, true}, &point_only,
       ALONG_X, false, P0, 18},
      {"problems hidden", view_of(Colliders::Edges, PickTarget::Auto, HURT_GROUP), {true, true}, &around, ALONG_X,
       false, C0, 100},
      {"no findings yet", view_of(Colliders::Edges, PickTarget::Auto, PROBLEMS), {true, true}, nullptr, ALONG_X,
       false, C0, 100},
      {"the first collider filtered out", view_of(Colliders::Edges, PickTarget::Auto, 0), {false, true}, nullptr,
       ALONG_X, false, C1, 200},
      {"empty mask while drawn", view_of(Colliders::Edges, PickTarget::Auto, 0), {}, nullptr, ALONG_X, false,
       std::nullopt, 0},
      {"off, picking colliders: any", view_of(Colliders::Off, PickTarget::Colliders, 0), {false, false}, nullptr,
       ALONG_X, false, C0, 100},
      {"off, picking automatically: none", view_of(Colliders::Off, PickTarget::Auto, 0), {true, true}, nullptr,
       ALONG_X, false, std::nullopt, 0},
      {"surfaces wanted, none there", view_of(Colliders::Edges, PickTarget::Surfaces, 0), {true, true}, nullptr,
       ALONG_X, false, C0, 100},
      {"zero direction: no collider, the problem still", view_of(Colliders::Edges, PickTarget::Auto, PROBLEMS),
       {true, true}, &around, Ray{{0, 50, 0}, {0, 0, 0}}, true, P1, 0},
      {"zero direction alone", view_of(Colliders::Edges, PickTarget::Colliders, 0), {true, true}, nullptr,
       Ray{{0, 50, 0}, {0, 0, 0}}, false, std::nullopt, 0},
      {"not normalised", view_of(Colliders::Edges, PickTarget::Auto, 0), {true, true}, nullptr,
       Ray{{0, 50, 0}, {5, 0, 0}}, false, C0, 100},
      {"NaN direction", view_of(Colliders::Edges, PickTarget::Auto, HURT_GROUP), {true, true}, nullptr,
       Ray{{0, 50, 0}, {NAN, 0, 0}}, false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto h = pick(d, c.view, c.mask, c.findings, c.ray, c.cheap);
    EXPECT_EQ(h.has_value(), c.want.has_value()) << c.what;
    if (h.has_value() != c.want.has_value()) continue;
    if (!h) continue;
    EXPECT_EQ(h->item, *c.want) << c.what;
    EXPECT_NEAR(h->distance, c.distance, 0.05) << c.what;
    EXPECT_FALSE(h->triangle) << c.what;
  }
}

TEST(Pick, AtMostEightColliderRays) {
  tesk::BakedLevel l;
  for (int i = 0; i < 9; ++i) l.colliders.push_back(wall(100 + 40 * float(i), 0.5f));
  const auto d = view_fixture::debug_of(l);
  struct Case {
    size_t first_passing;
    bool found;
  };
  const Case cases[] = {{0, true}, {7, true}, {8, false}};
  for (const auto& c : cases) {
    std::vector<bool> mask(9, false);
    mask[c.first_passing] = true;
    const auto h = pick(d, view_of(Colliders::Edges, PickTarget::Colliders, 0), mask, nullptr, ALONG_X, true);
    EXPECT_EQ(h.has_value(), c.found) << c.first_passing;
    if (h.has_value() != c.found) continue;
    if (!h) continue;
    EXPECT_EQ(h->item.number(), c.first_passing);
    // Measured from the camera: the skipped stretches and one unit per skip included.
    EXPECT_NEAR(h->distance, 100 + 40 * float(c.first_passing), 0.05);
  }
}

// Random boxes and rays: the pick agrees with a plain walk over every collider and a
// brute-force box loop over the markers.
TEST(Pick, AgreesWithTheOracles) {
  tesk_trace::fixtures::Rng rng(7);
  tesk::BakedLevel l;
  for (int i = 0; i < 150; ++i) {
    const tesk::Vec3 lo = rng.in({-1000, -200, -1000}, {1000, 200, 1000});
    l.colliders.push_back(box(lo, lo + rng.in({5, 5, 5}, {120, 120, 120})));
  }
  for (int i = 0; i < 60; ++i) {
    const tesk::Vec3 lo = rng.in({-1000, -200, -1000}, {1000, 200, 1000});
    l.hurt_volumes.push_back(hurt(lo, lo + rng.in({5, 5, 5}, {80, 80, 80})));
  }
  const auto d = view_fixture::debug_of(l);
  const std::vector<bool> mask(l.colliders.size(), true);
  int collider_hits = 0, marker_hits = 0;
  for (int i = 0; i < 400; ++i) {
    const Ray r{rng.in({-1200, -300, -1200}, {1200, 300, 1200}), tesk::normalized(rng.in({-1, -1, -1}, {1, 1, 1})).value_or(tesk::Vec3{1, 0, 0})};
    const auto want = tesk_trace::ray_via(d.index.world, tesk_trace::Route::Every, r.origin, r.direction, REACH);
    const auto got = pick(d, view_of(Colliders::Both, PickTarget::Colliders, 0), mask, nullptr, r, true);
    ASSERT_EQ(got.has_value(), want && want->collider.has_value()) << i;
    if (got) {
      ++collider_hits;
      EXPECT_EQ(got->item.number(), *want->collider) << i;
      EXPECT_NEAR(got->distance, want->distance, 1e-5f * want->distance + 1e-3f) << i;
    }
    std::optional<std::pair<float, uint32_t>> best;
    for (const auto& m : d.markers) {
      const auto t = tesk_diag::index::ray_aabb(r.origin, r.direction, m.min, m.max);
      if (t && *t > 0 && (!best || *t < best->first)) best = std::pair{*t, m.item.number()};
    }
    const auto mk = pick(d, view_of(Colliders::Off, PickTarget::Markers, HURT_GROUP), {}, nullptr, r, true);
    ASSERT_EQ(mk.has_value(), best.has_value()) << i;
    if (mk) {
      ++marker_hits;
      EXPECT_EQ(mk->item, tesk_app::view::data::Item::of(ItemKind::Hurt, best->second));
      EXPECT_EQ(mk->distance, best->first);
    }
  }
  EXPECT_GT(collider_hits, 20);
  EXPECT_GT(marker_hits, 5);
}

// The hits of two picks the same to the bit (NaN coordinates with a NaN origin).
void expect_same_hit(const std::optional<Hit>& got, const std::optional<Hit>& want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (!got) return;
  EXPECT_EQ(got->item, want->item) << what;
  EXPECT_EQ(got->triangle, want->triangle) << what;
  EXPECT_EQ(std::bit_cast<uint32_t>(got->distance), std::bit_cast<uint32_t>(want->distance)) << what;
  EXPECT_EQ(std::memcmp(&got->point, &want->point, sizeof got->point), 0) << what;
}

// The marker tree only passes over markers that could not be kept: with and without it
// the pick names the same marker at the same distance and point, ties to the earlier,
// over boxes that nest, repeat, touch, are inverted or are not finite.
TEST(Pick, MarkerTreeMatchesThePlainScan) {
  using tesk_app::view::data::Marker;
  tesk_trace::fixtures::Rng rng(11);
  tesk_app::view::data::DebugData d;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (uint32_t i = 0; i < 300; ++i) {
    Marker m;
    m.item = tesk_app::view::data::Item::of(ItemKind::Hurt, i);
    m.group = 1u << (i % 5);
    m.min = rng.in({-1000, -200, -1000}, {1000, 200, 1000});
    m.max = m.min + rng.in({0, 0, 0}, {150, 150, 150});
    if (i % 17 == 3) m = d.markers[i - 1], m.item = tesk_app::view::data::Item::of(ItemKind::Hurt, i);  // a repeat
    if (i % 29 == 5) std::swap(m.min.x, m.max.x);                                                     // inverted
    if (i == 77) m.max.y = inf;
    if (i == 150) m.min.z = nan;
    if (i == 200) m.min = m.max = {10, 10, 10};
    d.markers.push_back(m);
  }
  d.markers.push_back({tesk_app::view::data::Item::of(ItemKind::Hurt, 300), 1, {-5000, -5000, -5000}, {5000, 5000, 5000}});
  tesk_app::view::data::DebugData plain = d;
  d.marker_tree = tesk_app::view::data::marker_tree_of(d.markers);
  ASSERT_EQ(d.marker_tree.items.size() + d.marker_tree.loose.size(), d.markers.size());
  int hits = 0;
  for (int i = 0; i < 3000; ++i) {
    tesk::Vec3 dir = rng.in({-1, -1, -1}, {1, 1, 1});
    if (i % 10 == 0) dir.y = 0;                       // flat along an axis
    if (i % 50 == 1) dir = {0, 0, 1e-10f};            // below the slab test's threshold
    Ray r{rng.in({-1200, -300, -1200}, {1200, 300, 1200}), dir};
    if (i % 7 == 0) r.origin = {10, 10, -500};        // towards the point box
    if (i == 5) r.origin.x = nan;
    for (const uint32_t show : {0x1Fu, 0x1u, 0x6u, 0x0u}) {
      const auto view = view_of(Colliders::Off, PickTarget::Markers, show);
      const auto got = pick(d, view, {}, nullptr, r, true);
      expect_same_hit(got, pick(plain, view, {}, nullptr, r, true), std::to_string(i) + " " + std::to_string(show));
      if (got) ++hits;
    }
  }
  EXPECT_GT(hits, 1000);
}

// Small trees, whose wide nodes have empty lanes and leaves beside inner nodes (and a
// root that is a leaf), against the plain scan.
TEST(Pick, SmallMarkerTreesMatchThePlainScan) {
  using tesk_app::view::data::Marker;
  tesk_trace::fixtures::Rng rng(31);
  int hits = 0;
  for (const uint32_t n : {1u, 2u, 4u, 5u, 6u, 8u, 9u, 12u, 13u, 17u, 33u}) {
    tesk_app::view::data::DebugData d;
    for (uint32_t i = 0; i < n; ++i) {
      Marker m;
      m.item = tesk_app::view::data::Item::of(ItemKind::Hurt, i);
      m.group = 1u << (i % 3);
      m.min = rng.in({-300, -100, -300}, {300, 100, 300});
      m.max = m.min + rng.in({1, 1, 1}, {120, 120, 120});
      d.markers.push_back(m);
    }
    tesk_app::view::data::DebugData plain = d;
    d.marker_tree = tesk_app::view::data::marker_tree_of(d.markers);
    for (int i = 0; i < 400; ++i) {
      Ray r{rng.in({-400, -150, -400}, {400, 150, 400}), rng.in({-1, -1, -1}, {1, 1, 1})};
      if (i % 2 == 1) {  // at a marker
        const Marker& m = d.markers[size_t(i / 2) % n];
        r.direction = (m.min + m.max) * 0.5f - r.origin;
      }
      for (const uint32_t show : {0x7u, 0x1u, 0x6u}) {
        const auto view = view_of(Colliders::Off, PickTarget::Markers, show);
        const auto got = pick(d, view, {}, nullptr, r, true);
        expect_same_hit(got, pick(plain, view, {}, nullptr, r, true),
                        std::to_string(n) + " markers, ray " + std::to_string(i));
        hits += got.has_value();
      }
    }
  }
  EXPECT_GT(hits, 2000);
}

// The collider tree and the bounds the other candidates set stop the searches early:
// with and without the trees every pick target, collision mode and mask gives the same
// hit as the collision world's own walk. Colliders that repeat (ties to the lower
// number), nest, touch, turn, let shots through, span the whole level or sit on the
// marker boxes.
TEST(Pick, ColliderTreeMatchesTheWorldWalk) {
  tesk_trace::fixtures::Rng rng(17);
  tesk::BakedLevel l;
  for (int i = 0; i < 400; ++i) {
    const tesk::Vec3 lo = rng.in({-1500, -300, -1500}, {1500, 300, 1500});
    if (i % 13 == 4) {
      l.colliders.push_back(l.colliders.back());  // the same box again
      continue;
    }
    if (i % 11 == 2) {
      l.colliders.push_back(tesk_trace::fixtures::rotated_box(lo, rng.in({5, 5, 5}, {80, 80, 80}),
                                                              tesk::Quat{0, 0.38268343f, 0, 0.92387953f}));
      continue;
    }
    auto c = box(lo, lo + rng.in({1, 1, 1}, {200, 200, 200}));
    if (i % 9 == 1) c.flags |= tesk::COLLIDER_SHOOTTHROUGH;
    l.colliders.push_back(c);
  }
  l.colliders.push_back(box({-100000, -400, -100000}, {100000, -380, 100000}));  // past the coarse grid
  l.colliders.push_back(box({-5000, 380, -5000}, {5000, 400, 5000}));
  for (int i = 0; i < 20; ++i) {  // bounds inverted on x: outside the tree, tested by every ray
    const tesk::Vec3 lo = rng.in({-1500, -300, -1500}, {1500, 300, 1500});
    auto c = box(lo, lo + rng.in({20, 20, 20}, {300, 300, 300}));
    std::swap(c.lo.x, c.hi.x);
    l.colliders.push_back(c);
  }
  for (int i = 0; i < 80; ++i) {
    const tesk::Vec3 lo = rng.in({-1500, -300, -1500}, {1500, 300, 1500});
    l.hurt_volumes.push_back(hurt(lo, lo + rng.in({5, 5, 5}, {100, 100, 100})));
  }
  l.hurt_volumes.push_back(hurt(l.colliders[7].lo, l.colliders[7].hi));  // a marker on a collider
  const auto d = view_fixture::debug_of(l);
  ASSERT_EQ(d.collider_tree.boxes, l.colliders.size());
  ASSERT_EQ(d.collider_tree.loose.size(), 20u);
  auto plain = d;
  plain.collider_tree = {};
  plain.marker_tree = {};
  std::vector<bool> some_(l.colliders.size());  // every third filtered out
  for (size_t i = 0; i < some_.size(); ++i) some_[i] = i % 3 != 0;
  const std::vector<bool>& some = some_;
  const std::vector<bool> all(l.colliders.size(), true);
  int collider_hits = 0;
  for (int i = 0; i < 600; ++i) {
    tesk::Vec3 dir = rng.in({-1, -1, -1}, {1, 1, 1});
    if (i % 10 == 0) dir.y = 0;
    if (i % 37 == 1) dir = {0, -1, 0};
    Ray r{rng.in({-1600, -350, -1600}, {1600, 350, 1600}), dir};
    if (i % 19 == 0) r.origin = (l.colliders[size_t(i) % 300].lo + l.colliders[size_t(i) % 300].hi) * 0.5f;  // inside
    for (const auto target : {PickTarget::Auto, PickTarget::Colliders, PickTarget::Markers})
      for (const auto mode : {Colliders::Edges, Colliders::Off})
        for (const std::vector<bool>* mask : {&all, &some})
          for (const bool cheap : {true, false}) {
            const auto view = view_of(mode, target, HURT_GROUP);
            const auto got = pick(d, view, *mask, nullptr, r, cheap);
            expect_same_hit(got, pick(plain, view, *mask, nullptr, r, cheap),
                            std::to_string(i) + " target " + std::to_string(int(target)) + " mode " +
                                std::to_string(int(mode)) + (mask == &all ? " all" : " some"));
            if (got && got->item.kind() == ItemKind::Collider) ++collider_hits;
          }
  }
  EXPECT_GT(collider_hits, 1000);
}

// The lane tests against the plain ones, box by box: the exact form against
// ray_aabb, the reciprocal form against the collider walk's slab, both to the bit (a
// zero of either sign counts as one), with the boxes at an odd address. Rays that
// graze faces, start on them or inside, and boxes that are points or flat.
float plain_recip(tesk::Vec3 o, tesk::Vec3 d, tesk::Vec3 lo, tesk::Vec3 hi) {
  float tmin = 0, tmax = std::numeric_limits<float>::max();
  for (int a = 0; a < 3; ++a) {
    const float inv = 1 / d[a], t1 = (lo[a] - o[a]) * inv, t2 = (hi[a] - o[a]) * inv;
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
  }
  return tmin <= tmax ? tmin : -1;
}

TEST(Pick, LaneBoxTestsMatchThePlainOnes) {
  namespace lanes = tesk_app::view::pick::lanes;
  tesk_trace::fixtures::Rng rng(23);
  std::vector<unsigned char> bytes(4 * 24 + 1);
  unsigned char* odd = bytes.data() + 1;
  int hits = 0, misses = 0;
  for (int i = 0; i < 20000; ++i) {
    tesk::Vec3 o = rng.in({-300, -300, -300}, {300, 300, 300});
    const tesk::Vec3 d = rng.in({-2, -2, -2}, {2, 2, 2});
    tesk::Vec3 lo[4], hi[4];
    for (int b = 0; b < 4; ++b) {
      lo[b] = rng.in({-200, -200, -200}, {200, 200, 200});
      hi[b] = lo[b] + rng.in({0, 0, 0}, {150, 150, 150});
      if ((i + b) % 7 == 0) hi[b] = lo[b];                     // a point
      if ((i + b) % 11 == 1) hi[b].y = lo[b].y;                // flat
      if ((i + b) % 13 == 2) lo[b] = lo[0], hi[b] = hi[0];     // the same box
    }
    if (i % 5 == 0) o = (lo[0] + hi[0]) * 0.5f;               // inside
    if (i % 9 == 1) o.x = lo[1].x;                            // on a face
    if (i % 17 == 3) o = lo[0] - d * 40.0f, o.y = hi[0].y;    // along the top face
    for (const lanes::Form form : {lanes::Form::Exact, lanes::Form::Recip}) {
      const auto r = form == lanes::Form::Exact ? lanes::lane_ray<lanes::Form::Exact>(o, d)
                                                : lanes::lane_ray<lanes::Form::Recip>(o, d);
      ASSERT_TRUE(r.usable) << i;
      auto plain = [&](int b) {
        if (form == lanes::Form::Recip) return plain_recip(o, d, lo[b], hi[b]);
        const auto t = tesk_diag::index::ray_aabb(o, d, lo[b], hi[b]);
        return t ? *t : -1.0f;
      };
      float want[4];
      for (int b = 0; b < 4; ++b) want[b] = plain(b), ++(want[b] < 0 ? misses : hits);
      // All four as a quad.
      float quad[24];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 4; ++b) quad[4 * a + b] = lo[b][a], quad[12 + 4 * a + b] = hi[b][a];
      float got[4];
      std::memcpy(odd, quad, sizeof quad);
      const __m128 tq = form == lanes::Form::Exact
                            ? lanes::quad_entries<lanes::Form::Exact>(r, reinterpret_cast<const float*>(odd))
                            : lanes::quad_entries<lanes::Form::Recip>(r, reinterpret_cast<const float*>(odd));
      std::memcpy(got, &tq, sizeof got);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(got[b], want[b]) << i << " quad lane " << b;
    }
  }
  EXPECT_GT(hits, 8000);
  EXPECT_GT(misses, 8000);
  // No lane form where an axis is flat or a number is not finite: the walks test such
  // rays box by box.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const auto& [o, d] : std::vector<std::pair<tesk::Vec3, tesk::Vec3>>{
           {{0, 0, 0}, {1, 0, 1}}, {{0, 0, 0}, {1, 1, 5e-10f}}, {{0, 0, 0}, {1, -9e-10f, 1}},
           {{nan, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {1, inf, 1}}, {{0, 0, 0}, {nan, 1, 1}}})
    EXPECT_FALSE(tesk_app::view::pick::lanes::lane_ray<tesk_app::view::pick::lanes::Form::Recip>(o, d).usable);
  EXPECT_TRUE(tesk_app::view::pick::lanes::lane_ray<tesk_app::view::pick::lanes::Form::Exact>({0, 0, 0}, {1, 1e-9f, 1}).usable);
}

// The walks read the tree from its wide and quad records: each mirrors the nodes, a
// wide node's lanes are the nodes two levels below its own (a leaf child standing for
// itself), a leaf's lanes past its count repeat its last box, and every item sits in
// one leaf.
TEST(Pick, TreeRecordsMirrorTheNodes) {
  tesk_trace::fixtures::Rng rng(29);
  for (const size_t n : {1u, 3u, 4u, 5u, 9u, 17u, 300u}) {
    std::vector<tesk::Box3> boxes;
    for (size_t i = 0; i < n; ++i) {
      const tesk::Vec3 lo = rng.in({-1000, -1000, -1000}, {1000, 1000, 1000});
      boxes.push_back({lo, lo + rng.in({0, 0, 0}, {100, 100, 100})});
    }
    const auto t = tesk_app::view::data::box_tree_of(boxes);
    ASSERT_EQ(t.wides.size(), t.wide_nodes.size()) << n;
    std::vector<uint32_t> seen;
    uint32_t leaves = 0;
    auto check = [&](const tesk_app::view::data::BoxTree::Node& node, uint32_t first, uint32_t count, const std::string& what) {
      ASSERT_EQ(count, node.count) << what;
      if (count == 0) return;
      ASSERT_LT(first, t.quads.size()) << what;
      ASSERT_LE(count, 4u) << what;
      const auto& q = t.quads[first];
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t k = node.first + std::min(j, count - 1);
        EXPECT_EQ(q.items[j], t.items[k]) << what;
        const tesk::Box3& b = boxes[t.items[k]];
        for (int a = 0; a < 3; ++a) EXPECT_EQ(q.coords[size_t(a)][j], b.lo[a]) << what;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(q.coords[size_t(3 + a)][j], b.hi[a]) << what;
        if (j < count) seen.push_back(q.items[j]);
      }
      ++leaves;
    };
    // The lanes of inner node k's wide node.
    auto lanes_of = [&](uint32_t k) {
      std::array<uint32_t, 4> lanes{};
      size_t used = 0;
      for (const uint32_t c : {t.nodes[k].first, t.nodes[k].first + 1})
        if (t.nodes[c].count > 0)
          lanes[used++] = c;
        else
          lanes[used++] = t.nodes[c].first, lanes[used++] = t.nodes[c].first + 1;
      return lanes;
    };
    if (t.nodes[0].count > 0) {
      EXPECT_TRUE(t.wides.empty()) << n;
      check(t.nodes[0], 0, t.nodes[0].count, "root");
    } else {
      ASSERT_FALSE(t.wides.empty()) << n;
      EXPECT_EQ(t.wide_nodes[0], lanes_of(0)) << n;
    }
    std::vector<int> taken(t.wides.size(), 0);
    for (size_t w = 0; w < t.wides.size(); ++w)
      for (uint32_t j = 0; j < 4; ++j) {
        const auto& wide = t.wides[w];
        const std::string what = std::to_string(n) + " wide " + std::to_string(w) + " lane " + std::to_string(j);
        if (wide.first[j] == 0 && wide.count[j] == 0) {
          EXPECT_EQ(t.wide_nodes[w][j], 0u) << what;
          continue;
        }
        const auto& node = t.nodes[t.wide_nodes[w][j]];
        for (int a = 0; a < 3; ++a) {
          EXPECT_EQ(wide.coords[size_t(a)][j], node.lo[a]) << what;
          EXPECT_EQ(wide.coords[size_t(3 + a)][j], node.hi[a]) << what;
        }
        if (node.count > 0) {
          check(node, wide.first[j], wide.count[j], what);
          continue;
        }
        ASSERT_EQ(wide.count[j], 0u) << what;
        ASSERT_GT(wide.first[j], 0u) << what;
        ASSERT_LT(wide.first[j], t.wides.size()) << what;
        ++taken[wide.first[j]];
        EXPECT_EQ(t.wide_nodes[wide.first[j]], lanes_of(t.wide_nodes[w][j])) << what;
      }
    for (size_t w = 1; w < t.wides.size(); ++w) EXPECT_EQ(taken[w], 1) << n << " wide " << w;
    EXPECT_EQ(leaves, t.quads.size()) << n;
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), n);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], i) << n;
  }
}

}  // namespace
