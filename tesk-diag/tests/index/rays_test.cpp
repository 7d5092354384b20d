#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "index/index.h"
#include "index/random_level.h"

namespace tesk_diag::index {
namespace {

TEST(DiagRayAabb, SlabTable) {
  struct Case {
    Vec3 o, d;
    std::optional<float> t;
  };
  const Vec3 lo{0, 0, 0}, hi{10, 10, 10};
  const Case cases[] = {
      {{5, 5, 5}, {1, 0, 0}, 0.0f},        // from inside
      {{-5, 5, 5}, {1, 0, 0}, 5.0f},       // entry along x
      {{-5, 5, 5}, {2, 0, 0}, 2.5f},       // in units of the direction's length
      {{-5, 11, 5}, {1, 0, 0}, std::nullopt},  // parallel on y, outside that slab
      {{-5, 10, 5}, {1, 0, 0}, 5.0f},      // on the slab's face counts
      {{15, 5, 5}, {1, 0, 0}, std::nullopt},   // box behind
      {{-5, -5, 5}, {1, 1, 0}, 5.0f},
      {{-5, 5, 5}, {1, 1e-10f, 0}, 5.0f},  // below 1e-9 is parallel
      {{-5, -1, 5}, {1, 0.5f, 0}, 5.0f},
      {{-5, -3, 5}, {1, 0.1f, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto t = ray_aabb(c.o, c.d, lo, hi);
    ASSERT_EQ(t.has_value(), c.t.has_value()) << c.o.x << " " << c.o.y;
    if (t) {
      EXPECT_FLOAT_EQ(*t, *c.t);
    }
  }
}

tesk::Vertex vtx(float x, float y, float z) {
  tesk::Vertex v;
  v.pos = {x, y, z};
  return v;
}

tesk::Batch batch_of(uint32_t first, uint32_t count, Vec3 lo, Vec3 hi) {
  tesk::Batch b;
  b.first_index = first;
  b.index_count = count;
  b.bounds = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
  return b;
}

TEST(DiagPickSurface, NearestFirstFoundAndOwnSurface) {
  // Two coincident floor squares at y = 0 in batches 0 and 1, one at y = -5 in batch 2.
  tesk::BakedLevel l;
  l.vertices = {vtx(0, 0, 0), vtx(0, 0, 10), vtx(10, 0, 0), vtx(0, -5, 0), vtx(0, -5, 10), vtx(10, -5, 0)};
  l.indices = {0, 1, 2, 0, 1, 2, 3, 4, 5};
  l.batches = {batch_of(0, 3, {0, 0, 0}, {10, 0, 10}), batch_of(3, 3, {0, 0, 0}, {10, 0, 10}),
               batch_of(6, 3, {0, -5, 0}, {10, -5, 10})};
  const auto r = view::Retained::from_baked(l);
  const auto m = r.mesh();
  auto hit = pick_surface(m, r.batches, {2, 10, 2}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->batch, 0u);
  EXPECT_EQ(hit->triangle, 0u);
  EXPECT_FLOAT_EQ(hit->distance, 10);
  EXPECT_EQ(hit->point, (Vec3{2, 0, 2}));
  EXPECT_EQ(hit->normal, (Vec3{0, 1, 0}));
  // From the surface itself: the hit closer than 1e-4 is ignored, the one below found.
  hit = pick_surface(m, r.batches, {2, 0, 2}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->batch, 2u);
  EXPECT_FLOAT_EQ(hit->distance, 5);
  EXPECT_FALSE(pick_surface(m, r.batches, {2, 10, 2}, {0, -1, 0}, 9.9f));
  EXPECT_FALSE(pick_surface(m, r.batches, {2, 10, 2}, {0, 1, 0}, 100));
  // A batch whose box the ray misses is skipped, even though its triangles would hit.
  l.batches[0].bounds = {{50, 50, 50}, {60, 60, 60}};
  const auto r2 = view::Retained::from_baked(l);
  hit = pick_surface(r2.mesh(), r2.batches, {2, 10, 2}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->batch, 1u);
  EXPECT_EQ(hit->triangle, 1u);
  // Batches past the index list and counts that wrap in 32 bits are clamped.
  l.batches = {batch_of(0xfffffffdu, 6, {0, -5, 0}, {10, 0, 10}), batch_of(6, 0xfffffffdu, {0, -5, 0}, {10, 0, 10})};
  const auto r3 = view::Retained::from_baked(l);
  hit = pick_surface(r3.mesh(), r3.batches, {2, 10, 2}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->batch, 1u);
  EXPECT_EQ(hit->triangle, 2u);
}

// Every triangle of every batch whose triangles the pick may test, with no box culling.
std::optional<SurfaceHit> plain_pick(const tesk::BakedLevel& l, Vec3 o, Vec3 d, float maxd) {
  std::optional<SurfaceHit> best;
  for (size_t b = 0; b < l.batches.size(); ++b) {
    const auto& batch = l.batches[b];
    if (batch.index_count < 3) continue;
    for (uint64_t t = batch.first_index / 3; t < uint64_t(batch.first_index / 3) + batch.index_count / 3; ++t) {
      if (3 * t + 3 > l.indices.size()) break;
      const uint32_t i[3] = {l.indices[3 * t], l.indices[3 * t + 1], l.indices[3 * t + 2]};
      if (i[0] >= l.vertices.size() || i[1] >= l.vertices.size() || i[2] >= l.vertices.size()) continue;
      const Vec3 p0 = l.vertices[i[0]].pos, p1 = l.vertices[i[1]].pos,
                 p2 = l.vertices[i[2]].pos;
      const auto dist = ray_triangle(o, d, p0, p1, p2);
      if (dist && *dist > 1e-4f && *dist <= maxd && (!best || *dist < best->distance))
        best = SurfaceHit{*dist, uint32_t(b), uint32_t(t), {}, {}};
    }
  }
  return best;
}

TEST(DiagPickSurface, RandomLevelsEqualAPlainLoop) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    tesk::BakedLevel l = testing::random_level(seed, 0, 400, 30);
    const auto r = view::Retained::from_baked(l);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-3000, 3000), dir(-1, 1);
    int hits = 0;
    for (int q = 0; q < 200; ++q) {
      const Vec3 o{u(rng), 400, u(rng)};
      const Vec3 d = tesk::normalized({dir(rng) * 0.1f, -1, dir(rng) * 0.1f}).value();
      const auto want = plain_pick(l, o, d, 5000);
      const auto got = pick_surface(r.mesh(), r.batches, o, d, 5000);
      ASSERT_EQ(got.has_value(), want.has_value()) << q;
      if (!got) continue;
      ++hits;
      EXPECT_EQ(got->distance, want->distance);
      EXPECT_EQ(got->batch, want->batch);
      EXPECT_EQ(got->triangle, want->triangle);
    }
    EXPECT_GT(hits, 0);
  }
}

TEST(DiagPointInCollider, ShapesFacesAndSlack) {
  tesk::BakedCollider planes;
  planes.lo = {0, 0, 0};
  planes.hi = {10, 10, 10};
  // A box cut by the slanted plane x + y <= 10 (normal normalised).
  const float s = 1.0f / std::sqrt(2.0f);
  planes.shape = tesk::ColliderPlanes{{{{1, 0, 0}, 10},
                                       {{-1, 0, 0}, 0},
                                       {{0, 1, 0}, 10},
                                       {{0, -1, 0}, 0},
                                       {{0, 0, 1}, 10},
                                       {{0, 0, -1}, 0},
                                       {{s, s, 0}, 10 * s}}};
  struct Case {
    Vec3 p;
    bool in;
  };
  const Vec3 n{s, s, 0};
  const Vec3 on_face{5, 5, 5};
  const Case cases[] = {
      {{1, 1, 1}, true},
      {on_face, true},
      {on_face + n * 0.0005f, true},   // within 0.001 of the slanted face
      {on_face + n * 0.01f, false},
      {{10, 10, 10}, false},           // a corner of the box, cut off by the plane
      {{0, 0, 0}, true},               // a corner that stays
      {{-0.0001f, 1, 1}, false},       // outside the box: no slack there
      {{std::nanf(""), 1, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(point_in_collider(planes, c.p), c.in) << c.p.x << "," << c.p.y;

  tesk::BakedCollider mesh = planes;
  mesh.shape = tesk::BakedMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {0, 1, 2}};
  EXPECT_FALSE(point_in_collider(mesh, {1, 1, 1}));
  tesk::BakedCollider inst = planes;
  inst.shape = tesk::ColliderInstance{};
  EXPECT_FALSE(point_in_collider(inst, {1, 1, 1}));
}

}  // namespace
}  // namespace tesk_diag::index
