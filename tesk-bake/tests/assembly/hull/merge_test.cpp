#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "assembly/hull/tools.h"
#include "core/pool.h"
#include "support/hull_faces.h"

using namespace tesk_bake;
using hull::Polygon;
using hull::Tri;
using tesk::Vec3;

namespace {

const hull::MergeLimits LIMITS{512, 4, 0.5f, 1024, 0.0001f};

float area_of(const std::vector<Vec3>& p, const std::vector<size_t>& l, Vec3 n) {
  Vec3 s{};
  for (size_t i = 0; i < l.size(); ++i) s = s + tesk::cross(p[l[i]], p[l[(i + 1) % l.size()]]);
  return 0.5f * tesk::dot(s, n);
}

bool convex(const std::vector<Vec3>& p, const Polygon& poly) {
  const size_t m = poly.indices.size();
  for (size_t i = 0; i < m; ++i)
    if (!hull::corner(p, poly.indices[(i + m - 1) % m], poly.indices[i], poly.indices[(i + 1) % m], poly.normal))
      return false;
  return true;
}

// A w x h grid of unit squares at height z, two triangles each, wound up (+z).
void grid(std::vector<Vec3>& p, std::vector<Tri>& t, int w, int h, float z, float step = 1) {
  size_t base = p.size();
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) p.push_back({x * step, y * step, z});
  auto at = [&](int x, int y) { return base + size_t(y) * size_t(w + 1) + size_t(x); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      t.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
      t.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
}

}  // namespace

TEST(MergePolygons, Cases) {
  {  // Two triangles of a unit square: one 4-point polygon.
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    std::vector<Tri> t = {{0, 1, 2}, {0, 2, 3}};
    auto out = hull::merge_polygons_with(p, t, LIMITS);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].indices.size(), 4u);
    EXPECT_EQ(out[0].normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(out[0].distance, 0.0f);
  }
  {  // A fan with a convex rim: one polygon.
    std::vector<Vec3> p = {{0, 0, 0}};
    std::vector<Tri> t;
    for (int i = 0; i < 6; ++i) {
      float a = float(i) * 1.0471976f;
      p.push_back({std::cos(a) * 10, std::sin(a) * 10, 0});
    }
    for (size_t i = 0; i < 6; ++i) t.push_back({0, 1 + i, 1 + (i + 1) % 6});
    auto out = hull::merge_polygons_with(p, t, LIMITS);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].indices.size(), 6u);  // the centre is straightened out
  }
  {  // An L-shaped outline: convex pieces only, covering its area.
    std::vector<Vec3> p;
    std::vector<Tri> t;
    grid(p, t, 2, 2, 0);
    t.erase(t.begin() + 6, t.end());  // drop the top-right square
    auto out = hull::merge_polygons_with(p, t, LIMITS);
    EXPECT_GE(out.size(), 2u);
    float sum = 0;
    for (const Polygon& q : out) {
      EXPECT_TRUE(convex(p, q));
      sum += area_of(p, q.indices, q.normal);
    }
    EXPECT_NEAR(sum, 3.0f, 1e-4f);
  }
  {  // Contact at a vertex only: no merge.
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    std::vector<Tri> t = {{0, 1, 2}, {0, 3, 4}};
    EXPECT_EQ(hull::merge_polygons_with(p, t, LIMITS).size(), 2u);
  }
  {  // A strip stops growing at 1024 units.
    std::vector<Vec3> p;
    std::vector<Tri> t;
    grid(p, t, 40, 1, 0, 100);
    auto out = hull::merge_polygons_with(p, t, LIMITS);
    EXPECT_GE(out.size(), 4u);
    for (const Polygon& q : out) {
      float lo = INFINITY, hi = -INFINITY;
      for (size_t i : q.indices) {
        lo = std::fmin(lo, p[i].x);
        hi = std::fmax(hi, p[i].x);
      }
      EXPECT_LE(hi - lo, 1024.0f);
    }
  }
  {  // A collinear rim point is straightened away.
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    std::vector<Tri> t = {{0, 1, 4}, {1, 2, 3}, {1, 3, 4}};
    auto out = hull::merge_polygons_with(p, t, LIMITS);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].indices.size(), 4u);
    EXPECT_EQ(std::count(out[0].indices.begin(), out[0].indices.end(), 1u), 0);
  }
  {  // Triangles that cancel out yield nothing from their group.
    hull::Group g;
    g.tris = {0, 1, 2, 0, 2, 1};
    g.area = 1;
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(hull::merge_group(p, g, LIMITS).empty());
  }
  {  // Nothing in, nothing out.
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    std::vector<Tri> degenerate = {{0, 1, 2}};
    EXPECT_TRUE(hull::merge_polygons_with(p, {}, LIMITS).empty());
    EXPECT_TRUE(hull::merge_polygons_with(p, degenerate, LIMITS).empty());
  }
}

TEST(MergePolygons, GroupKeys) {
  // Floors 10.4 and 10.6 high fall into distance keys 10 and 11; walls at x = 10.4 and
  // 10.6 share the key 3 (steps of 4). Opposite normals never share a group.
  std::vector<Vec3> p;
  std::vector<Tri> t;
  auto floor_at = [&](float z) {
    size_t b = p.size();
    p.insert(p.end(), {{0, 0, z}, {1, 0, z}, {1, 1, z}});
    t.push_back({b, b + 1, b + 2});
  };
  auto wall_at = [&](float x) {
    size_t b = p.size();
    p.insert(p.end(), {{x, 0, 0}, {x, 1, 0}, {x, 1, 1}});
    t.push_back({b, b + 1, b + 2});
  };
  floor_at(10.4f);
  floor_at(10.6f);
  EXPECT_EQ(hull::merge_polygons_with(p, t, LIMITS).size(), 2u);
  p.clear();
  t.clear();
  wall_at(10.4f);
  size_t b = p.size();
  p.insert(p.end(), {{10.6f, 1, 0}, {10.6f, 2, 1}, {10.6f, 1, 1}});  // shares no edge
  t.push_back({b, b + 1, b + 2});
  auto out = hull::merge_polygons_with(p, t, LIMITS);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].distance, out[1].distance);  // one group, one plane
}

TEST(MergePolygons, RandomCoplanarSoupsKeepAreaAndConvexity) {
  std::mt19937 rng(3);
  for (int round = 0; round < 6; ++round) {
    std::vector<Vec3> p;
    std::vector<Tri> t;
    grid(p, t, 12, 9, 5, 7);
    std::uniform_real_distribution<float> jitter(-2, 2);
    for (Vec3& q : p) {
      q.x += jitter(rng);
      q.y += jitter(rng);
    }
    std::shuffle(t.begin(), t.end(), rng);
    t.resize(t.size() - size_t(round) * 9);
    float want = 0;
    for (const Tri& x : t) want += 0.5f * tesk::cross(p[x[1]] - p[x[0]], p[x[2]] - p[x[0]]).z;

    std::vector<Polygon> outs[3];
    size_t threads[] = {1, 2, 8};
    for (int k = 0; k < 3; ++k) {
      tesk::pool::set_threads(threads[k]);
      outs[k] = hull::merge_polygons_with(p, t, LIMITS);
    }
    tesk::pool::set_threads(0);
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
    float sum = 0;
    for (const Polygon& q : outs[0]) {
      EXPECT_TRUE(convex(p, q));
      sum += area_of(p, q.indices, q.normal);
      for (size_t i : q.indices) EXPECT_LE(std::fabs(tesk::dot(q.normal, p[i]) - q.distance), LIMITS.flat_tolerance);
    }
    EXPECT_NEAR(sum, want, want * 1e-4f);
  }
}

TEST(MeshCells, LevelsAndSplits) {
  EXPECT_TRUE(hull::mesh_cells({}, {}, 0, {}).empty());
  {  // 300 small triangles in one 1024 cell move down; 256 stay whole.
    for (auto [count, cells] : {std::pair<int, size_t>{256, 1}, {300, 4}}) {
      std::vector<Vec3> p;
      std::vector<Tri> t;
      for (int i = 0; i < count; ++i) {
        // Spread over the four 512 quadrants of the cell at the origin.
        float x = float(100 + (i % 2) * 512 + i % 50), y = float(100 + ((i / 2) % 2) * 512);
        size_t b = p.size();
        p.insert(p.end(), {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
        t.push_back({b, b + 1, b + 2});
      }
      auto out = hull::mesh_cells(p, t, 5, 9u);
      EXPECT_EQ(out.size(), cells) << count;
      size_t tris = 0;
      for (const auto& mc : out) {
        tris += mc.indices.size() / 3;
        EXPECT_EQ(mc.flags, 5u);
        EXPECT_EQ(mc.material, 9u);
      }
      EXPECT_EQ(tris, size_t(count));
    }
  }
  {  // A large triangle stays in the parent cell while the small ones move down; a
     // 5000-wide one goes to the 8192 level, a 1024-wide one to the 1024 level.
    std::vector<Vec3> p;
    std::vector<Tri> t;
    for (int i = 0; i < 300; ++i) {
      float x = float(i % 20) * 10, y = float(i / 20) * 10;
      size_t b = p.size();
      p.insert(p.end(), {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}});
      t.push_back({b, b + 1, b + 2});
    }
    size_t b = p.size();
    p.insert(p.end(), {{0, 0, 0}, {600, 0, 0}, {0, 600, 0}});  // extent 600 > 512
    t.push_back({b, b + 1, b + 2});
    b = p.size();
    p.insert(p.end(), {{0, 0, 0}, {5000, 0, 0}, {0, 10, 0}});
    t.push_back({b, b + 1, b + 2});
    b = p.size();
    p.insert(p.end(), {{0, 0, 0}, {1024, 0, 0}, {0, 10, 0}});
    t.push_back({b, b + 1, b + 2});
    auto out = hull::mesh_cells(p, t, 0, {});
    // Cell keys order by size: 256 cell(s) of the small ones first, then 1024, then 8192.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out.back().vertices[1], (Vec3{5000, 0, 0}));
    const auto& parent = out[out.size() - 2];
    EXPECT_EQ(parent.indices.size(), 6u);  // the 600 one and the 1024 one
  }
  {  // Shared vertices are copied into both cells, in order of first use.
    std::vector<Vec3> p = {{1000, 0, 0}, {1030, 0, 0}, {1000, 30, 0}, {990, 0, 0}, {1000, -30, 0}};
    std::vector<Tri> t = {{0, 1, 2}, {3, 0, 4}};
    auto out = hull::mesh_cells(p, t, 0, {});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].vertices, (std::vector<Vec3>{p[3], p[0], p[4]}));
    EXPECT_EQ(out[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(out[1].vertices, (std::vector<Vec3>{p[0], p[1], p[2]}));
  }
}

TEST(MeshCells, EveryTriangleLandsOnce) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-3000, 3000), size(0.5f, 2000);
  std::vector<Vec3> p;
  std::vector<Tri> t;
  for (int i = 0; i < 3000; ++i) {
    Vec3 a{pos(rng), pos(rng), pos(rng)};
    float s = i % 10 ? 2 : size(rng);
    size_t b = p.size();
    p.insert(p.end(), {a, a + Vec3{s, 0, 0}, a + Vec3{0, s, 1}});
    t.push_back({b, b + 1, b + 2});
  }
  std::map<std::array<float, 9>, int> want, got;
  for (const Tri& x : t)
    want[{p[x[0]].x, p[x[0]].y, p[x[0]].z, p[x[1]].x, p[x[1]].y, p[x[1]].z, p[x[2]].x, p[x[2]].y, p[x[2]].z}]++;
  for (const auto& mc : hull::mesh_cells(p, t, 0, {})) {
    for (size_t k = 0; k < mc.indices.size(); k += 3) {
      const Vec3 &a = mc.vertices[mc.indices[k]], &b = mc.vertices[mc.indices[k + 1]], &c = mc.vertices[mc.indices[k + 2]];
      got[{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z}]++;
    }
  }
  EXPECT_EQ(got, want);
}

TEST(MergePolygons, SmallAndLargeGroupsMergeAlike) {
  // A group of at most 16 triangles keeps its edges in a flat list, a larger one in a
  // hash map. A small jittered patch merged alone, and the same patch followed in its
  // group by far copies of it (no shared edges, so no merge across), must give the
  // patch the same polygons either way.
  std::mt19937 rng(89);
  std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
  std::bernoulli_distribution keep(0.8), flip(0.5);
  for (int round = 0; round < 20; ++round) {
    std::vector<Vec3> patch;
    for (int y = 0; y <= 2; ++y)
      for (int x = 0; x <= 4; ++x) patch.push_back({float(x) + jitter(rng), float(y) + jitter(rng), 2});
    std::vector<Tri> tris;  // at most 16
    for (size_t y = 0; y < 2; ++y)
      for (size_t x = 0; x < 4; ++x) {
        const size_t a = 5 * y + x, b = a + 1, c = a + 5, d = c + 1;
        const bool diagonal = flip(rng);
        const Tri one = diagonal ? Tri{a, b, d} : Tri{a, b, c}, two = diagonal ? Tri{a, d, c} : Tri{b, d, c};
        if (keep(rng)) tris.push_back(one);
        if (keep(rng)) tris.push_back(two);
      }
    if (tris.empty()) continue;
    const std::vector<Polygon> alone = hull::merge_polygons_with(patch, tris, LIMITS);

    std::vector<Vec3> p = patch;
    std::vector<Tri> t = tris;
    for (int copy = 1; copy <= 3; ++copy) {
      const size_t base = p.size();
      for (const Vec3& q : patch) p.push_back(q + Vec3{40.0f * float(copy), 0, 0});
      for (const Tri& x : tris) t.push_back({x[0] + base, x[1] + base, x[2] + base});
    }
    ASSERT_GT(t.size(), 16u);
    std::vector<std::vector<size_t>> first;
    for (const Polygon& q : hull::merge_polygons_with(p, t, LIMITS))
      if (q.indices[0] < patch.size()) first.push_back(q.indices);
    std::vector<std::vector<size_t>> want;
    for (const Polygon& q : alone) want.push_back(q.indices);
    EXPECT_EQ(first, want) << "round " << round;
  }
}

namespace {

// FNV-1a over the bits of what the soup tools give, so a stored value pins them.
struct Digest {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 0x100000001B3ull;
  }
  void u(uint64_t v) { bytes(&v, 8); }
  void f(float v) { bytes(&v, 4); }
  void v(Vec3 p) { f(p.x), f(p.y), f(p.z); }
  void list(const std::vector<size_t>& l) {
    u(l.size());
    for (size_t i : l) u(i);
  }
};

// Soups as the frontends give them: jittered, turned and shifted boxes and grids of
// several planes, with near copies of points for the weld and slivers.
void soup(std::mt19937& rng, size_t boxes, size_t grids, std::vector<Vec3>& p, std::vector<Tri>& t) {
  std::uniform_real_distribution<float> u(-1, 1), far(-3000, 3000);
  std::bernoulli_distribution coin(0.5);
  auto turn = [&](Vec3 q, float a, float b, Vec3 at) {
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    q = {ca * q.x - sa * q.y, sa * q.x + ca * q.y, q.z};
    q = {q.x, cb * q.y - sb * q.z, sb * q.y + cb * q.z};
    return q + at;
  };
  for (size_t b = 0; b < boxes; ++b) {
    const size_t base = p.size();
    const float a = coin(rng) ? 0.0f : u(rng) * 3, c = coin(rng) ? 0.0f : u(rng) * 3;
    const Vec3 at{far(rng), far(rng), far(rng) * 0.1f}, half{4 + 40 * std::fabs(u(rng)), 4 + 40 * std::fabs(u(rng)),
                                                              4 + 40 * std::fabs(u(rng))};
    for (int i = 0; i < 8; ++i)
      p.push_back(turn({i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z}, a, c, at));
    for (auto q : {std::array<size_t, 4>{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}})
      if (coin(rng)) {
        t.push_back({base + q[0], base + q[1], base + q[2]});
        t.push_back({base + q[0], base + q[2], base + q[3]});
      } else {
        t.push_back({base + q[0], base + q[1], base + q[3]});
        t.push_back({base + q[1], base + q[2], base + q[3]});
      }
    if (coin(rng)) p.push_back(p[base] + Vec3{0.01f, 0, 0});  // welds onto corner 0
  }
  for (size_t g = 0; g < grids; ++g) {
    const size_t base = p.size();
    const float a = u(rng) * 3, c = coin(rng) ? 0.0f : u(rng) * 0.2f, step = 8 + 8 * std::fabs(u(rng));
    const Vec3 at{far(rng), far(rng), far(rng) * 0.1f};
    const float jitter = coin(rng) ? 0.0f : 0.3f;
    for (int y = 0; y <= 3; ++y)
      for (int x = 0; x <= 3; ++x)
        p.push_back(turn({x * step + jitter * u(rng), y * step + jitter * u(rng), jitter * u(rng)}, a, c, at));
    for (size_t y = 0; y < 3; ++y)
      for (size_t x = 0; x < 3; ++x) {
        const size_t i = base + 4 * y + x;
        if (coin(rng)) t.push_back({i, i + 1, i + 5}), t.push_back({i, i + 5, i + 4});
        else t.push_back({i, i + 1, i + 4}), t.push_back({i + 1, i + 5, i + 4});
      }
    t.push_back({base, base + 1, base + 2});  // a sliver along the first row
  }
}

}  // namespace

TEST(MergePolygons, SoupToolsKeepTheirStoredResults) {
  // Weld, merge, slab hulls and point hulls over small soups (one box or grid, as a
  // placed prop gives) and large ones; the value was taken before the small-soup paths.
  tesk::pool::set_threads(1);
  std::mt19937 rng(2026);
  Digest d;
  for (int round = 0; round < 120; ++round) {
    std::vector<Vec3> p;
    std::vector<Tri> t;
    const bool big = round % 4 == 3;
    soup(rng, big ? 12 : round % 2, big ? 6 : 1 - round % 2, p, t);
    d.u(hull::weld_vertices(p, t));
    for (const Vec3& q : p) d.v(q);
    for (const Polygon& q : hull::merge_polygons_with(p, t, LIMITS)) {
      d.list(q.indices), d.v(q.normal), d.f(q.distance);
      if (auto h = hull::polygon_hull(p, q, 3, 4)) {
        for (const Vec3& x : h->points) d.v(x);
        for (const auto& f : tesk_test::loops_of(*h)) d.list(f);
      }
    }
    const size_t n = std::min<size_t>(p.size(), big ? 40 : 16);
    const hull::HullFaces hf = hull::hull_faces(std::span(p).first(n));
    for (const auto& q : hf.planes) d.f(q[0]), d.f(q[1]), d.f(q[2]), d.f(q[3]);
    for (const auto& f : hf.faces) d.list(f);
  }
  EXPECT_EQ(d.h, 16767440089391428062ull);
}

TEST(MergePolygons, SmallSoupsMergeAsTheTableAndPoolDo) {
  // Up to 64 triangles are grouped in a short list and merged on the calling thread;
  // more go through the table and the pool. A small soup, and the same soup followed by
  // far copies (past 64 triangles, no shared points), must give the soup the same
  // polygons in the same order.
  tesk::pool::set_threads(4);
  std::mt19937 rng(640);
  for (int round = 0; round < 60; ++round) {
    std::vector<Vec3> p;
    std::vector<Tri> t;
    soup(rng, round % 3, 1 + round % 2, p, t);
    hull::weld_vertices(p, t);
    ASSERT_LE(t.size(), 64u);
    const std::vector<Polygon> alone = hull::merge_polygons_with(p, t, LIMITS);
    const size_t points = p.size(), tris = t.size();
    // Copies turned and moved far, so that none shares a point or a plane key with the
    // soup.
    for (int copy = 1; copy <= 6; ++copy) {
      const size_t base = p.size();
      const float a = 0.9f * float(copy), c = std::cos(a), s = std::sin(a);
      for (size_t i = 0; i < points; ++i) {
        const Vec3 q = p[i];
        const Vec3 r{c * q.x - s * q.y, s * c * q.x + c * c * q.y - s * q.z, s * s * q.x + s * c * q.y + c * q.z};
        p.push_back(r + Vec3{20000.0f * float(copy), 15000.0f * float(copy), 9000.0f * float(copy)});
      }
      for (size_t k = 0; k < tris; ++k) t.push_back({t[k][0] + base, t[k][1] + base, t[k][2] + base});
    }
    ASSERT_GT(t.size(), 64u);
    std::vector<Polygon> first;
    for (const Polygon& q : hull::merge_polygons_with(p, t, LIMITS))
      if (q.indices[0] < points) first.push_back(q);
    EXPECT_EQ(first, alone) << "round " << round;
  }
  tesk::pool::set_threads(1);
}
