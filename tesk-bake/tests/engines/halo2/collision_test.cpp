#include "engines/halo2/collision/collision.h"

#include <gtest/gtest.h>

#include "cache_writer.h"
#include "core/error.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using tesk::Vec3;

namespace {

struct Edge {
  int16_t start, end, forward, reverse, left;
};
struct Surface {
  uint16_t plane;
  int16_t first_edge;
  uint8_t flags = 0;
  int16_t material = 0;
};
struct BspSpec {
  std::vector<Vec3> planes, vertices;
  std::vector<Surface> surfaces;
  std::vector<Edge> edges;
};

void putf(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}

// A cache whose tag 0 is a structure BSP collision element with the four blocks.
struct Written {
  cache::Cache cache;
  collision::Bsp bsp;
};
std::unique_ptr<Written> write(const BspSpec& s) {
  std::vector<uint8_t> d(64, 0);
  auto block = [&](size_t field, size_t count, size_t stride, auto&& fill) {
    const size_t at = d.size();
    d.resize(at + count * stride + 4);
    for (size_t k = 0; k < count; ++k) fill(at + k * stride, k);
    put32(d, field, uint32_t(count));
    put32(d, field + 4, uint32_t(at));  // relative; made absolute below
  };
  auto vec = [&](size_t at, Vec3 v) {
    putf(d, at, v.x);
    putf(d, at + 4, v.y);
    putf(d, at + 8, v.z);
  };
  block(8, s.planes.size(), 16, [&](size_t at, size_t k) { vec(at, s.planes[k]); });
  block(40, s.surfaces.size(), 8, [&](size_t at, size_t k) {
    const Surface& f = s.surfaces[k];
    put16(d, at, f.plane);
    put16(d, at + 2, uint16_t(f.first_edge));
    d[at + 4] = f.flags;
    put16(d, at + 6, uint16_t(f.material));
  });
  block(48, s.edges.size(), 12, [&](size_t at, size_t k) {
    const Edge& e = s.edges[k];
    for (int j = 0; j < 5; ++j) put16(d, at + 2 * j, uint16_t((&e.start)[j]));
  });
  block(56, s.vertices.size(), 16, [&](size_t at, size_t k) { vec(at, s.vertices[k]); });
  CacheSpec spec;
  spec.tags = {{"coll", "c", d, 0}};
  std::vector<size_t> at;
  auto body = write_cache(spec, &at);
  for (size_t f : {8, 40, 48, 56}) put32(body, at[0] + f + 4, pointer_of(spec, at[0] + get32(body, at[0] + f + 4)));
  auto w = std::make_unique<Written>(Written{cache::Cache::parse("c.map", body), {}});
  w->bsp = collision::read(w->cache.ref(at[0]), 8, 40, 48, 56);
  return w;
}

// A surface over the given vertices: its own edges, all with it on the left (or, with
// `right`, all with another surface on the left, walked backwards).
void add_loop(BspSpec& s, const std::vector<int16_t>& vs, uint16_t plane, uint8_t flags = 0, int16_t material = 0,
              bool right = false) {
  const int16_t i = int16_t(s.surfaces.size());
  const int16_t e0 = int16_t(s.edges.size());
  const int16_t n = int16_t(vs.size());
  for (int16_t k = 0; k < n; ++k) {
    const int16_t next = int16_t(e0 + (k + 1) % n);
    if (!right) s.edges.push_back({vs[k], vs[(k + 1) % n], next, -1, i});
    else s.edges.push_back({vs[(k + 1) % n], vs[k], -1, next, int16_t(i + 100)});
  }
  s.surfaces.push_back({plane, e0, flags, material});
}

}  // namespace

TEST(Halo2Collision, LoopsAndNormals) {
  BspSpec s;
  s.planes = {{0, 0, 2}, {0, 0, 0}, {1, 0, 0}, {0, 3, 0}};
  s.vertices = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
  add_loop(s, {0, 1, 2, 3}, 0);              // 0: left of its edges
  add_loop(s, {3, 2, 1}, 0, 0, 0, true);     // 1: right of its edges
  add_loop(s, {0, 1}, 0);                    // 2: two edges
  s.surfaces.push_back({0, int16_t(s.edges.size())});  // 3: never returns to its first edge
  s.edges.push_back({0, 1, int16_t(s.edges.size() + 1), -1, 3});
  s.edges.push_back({1, 2, int16_t(s.edges.size()), -1, 3});
  s.surfaces.push_back({0, -1});  // 4: no first edge
  const auto w = write(s);
  const collision::Bsp& b = w->bsp;
  EXPECT_EQ(b.loop_of(0), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(b.loop_of(1), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(b.loop_of(2), std::nullopt);
  EXPECT_EQ(b.loop_of(3), std::nullopt);
  EXPECT_EQ(b.loop_of(4), std::nullopt);
  EXPECT_EQ(b.loop_of(99), std::nullopt);
  EXPECT_EQ(b.normal(0x8003), (Vec3{0, -1, 0}));
  EXPECT_EQ(b.normal(0), (Vec3{0, 0, 1}));
  EXPECT_EQ(b.normal(1), std::nullopt);
  EXPECT_EQ(b.normal(4), std::nullopt);
  EXPECT_EQ(b.points().size(), 4u);
}

TEST(Halo2Collision, BoxBecomesSixHulls) {
  BspSpec s;
  s.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  s.planes = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  // Some loops are wound against their plane and get reversed.
  add_loop(s, {0, 3, 2, 1}, 0);
  add_loop(s, {4, 7, 6, 5}, 1);  // wound inward
  add_loop(s, {0, 1, 5, 4}, 2);
  add_loop(s, {3, 7, 6, 2}, 3);
  add_loop(s, {0, 4, 7, 3}, 4);
  add_loop(s, {1, 2, 6, 5}, 5);
  add_loop(s, {0, 1, 2}, 0, 16);         // left out, not counted
  add_loop(s, {0, 1, 9}, 0);              // a vertex past the points: unclosed
  const auto w = write(s);
  uint64_t unclosed = 0;
  const auto hs = collision::hulls(w->bsp, [](int16_t) { return 2u; }, unclosed, 64.0f);
  EXPECT_EQ(unclosed, 1u);
  ASSERT_EQ(hs.size(), 6u);
  for (const auto& h : hs) {
    EXPECT_EQ(h.kind, 4);
    EXPECT_EQ(h.flags, 2u);
    // Oriented by their planes, the slabs lie inside the box, behind each face.
    for (const Vec3& p : h.points)
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(p[k] >= -0.01f && p[k] <= 64.01f) << p[k];
  }
  // The identity rows give the same points; the material word is cleared.
  auto h = hs[0];
  h.material = 7;
  h.source = 3;
  const auto moved = collision::transform(h, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  EXPECT_EQ(moved.points, h.points);
  EXPECT_EQ(moved.face_list, h.face_list);
  EXPECT_EQ(moved.source, 3u);
  EXPECT_EQ(moved.material, std::nullopt);
  const auto shifted = collision::transform(h, {0, 1, 0, 10, 1, 0, 0, 0, 0, 0, 2, 0});
  EXPECT_EQ(shifted.points[0], (Vec3{h.points[0].y + 10, h.points[0].x, 2 * h.points[0].z}));
}

TEST(Halo2Collision, KeysGroupInAscendingOrder) {
  BspSpec s;
  s.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 3}, {6, 0, 3}, {6, 1, 3}, {5, 1, 3}};
  s.planes = {{0, 0, 1}};
  add_loop(s, {0, 1, 2, 3}, 0, 4, 1);  // flag bit 2: key 2 | 1
  add_loop(s, {4, 5, 6, 7}, 0, 0, 1);  // key 2
  const auto w = write(s);
  uint64_t unclosed = 0;
  const auto hs = collision::hulls(w->bsp, [](int16_t m) { return m == 1 ? 2u : 0u; }, unclosed, 64.0f);
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].flags, 2u);
  EXPECT_EQ(hs[1].flags, 3u);
  EXPECT_GT(hs[0].points[0].z, 100.0f);  // the key-2 surface lies at z = 3 × 64
  EXPECT_EQ(unclosed, 0u);
}

TEST(Halo2Collision, BlocksOutsideTheCacheFailTheRead) {
  BspSpec s;
  s.vertices = {{0, 0, 0}};
  const auto w = write(s);
  auto body = w->cache.data;
  // Point the vertex block far away: the read fails with the block error.
  const cache::Ref tag = w->cache.address(w->cache.tags[0].address);
  put32(body, tag.pos + 60, 0x7FFFFFF0);
  const cache::Cache c = cache::Cache::parse("c.map", body);
  try {
    collision::read(c.ref(tag.pos), 8, 40, 48, 56);
    ADD_FAILURE();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "pointer 0x7ffffff0 lands outside the cache");
  }
}

TEST(Halo2Collision, WanderingSurfacesShareOneBudget) {
  // 2000 surfaces all starting on one 3000-edge chain that never closes: each walk alone
  // may take 3001 steps, together they stop once the shared budget is spent.
  BspSpec s;
  s.vertices = {{0, 0, 0}};
  for (int16_t k = 0; k < 3000; ++k) {
    const int16_t next = int16_t(k + 1 < 3000 ? k + 1 : 1);
    s.edges.push_back({0, 0, next, next, -1});
  }
  for (int k = 0; k < 2000; ++k) s.surfaces.push_back({0, 0});
  const auto w = write(s);
  EXPECT_EQ(w->bsp.loop_of(0), std::nullopt);
  uint64_t budget = 10;
  EXPECT_EQ(w->bsp.loop_of(0, budget), std::nullopt);
  EXPECT_EQ(budget, 0u);
  uint64_t unclosed = 0;
  EXPECT_TRUE(collision::hulls(w->bsp, [](int16_t) { return 0u; }, unclosed, 1.0f).empty());
  EXPECT_EQ(unclosed, 2000u);
}
