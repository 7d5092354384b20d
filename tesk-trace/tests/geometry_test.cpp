// Faces, convex plane sets, outlines, mesh shapes and world grids.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <span>

#include "core/error.h"
#include "hull/hull.h"
#include "trace/convex.h"
#include "trace/grid.h"
#include "trace/mesh.h"

using namespace tesk_trace;

namespace {

// The six faces of the box [lo, hi], corner loops in no particular winding.
std::vector<Face> box_faces(Vec3 lo, Vec3 hi, std::vector<Vec3>* points = nullptr) {
  std::vector<Vec3> p;
  for (int i = 0; i < 8; ++i) p.push_back({i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z});
  const int loops[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  Vec3 mid = (lo + hi) * 0.5f;
  std::vector<Face> faces;
  for (const auto& l : loops) faces.push_back(oriented_face({p[l[0]], p[l[1]], p[l[2]], p[l[3]]}, mid));
  if (points) *points = p;
  return faces;
}

const std::vector<Plane>& planes_of(const Collider& c) { return std::get<Planes>(c.shape).planes; }

}  // namespace

TEST(OrientedFace, NormalFacesAwayFromInsideWhateverTheCornerOrder) {
  struct Case {
    const char* name;
    std::vector<Vec3> corners;
    Vec3 inside;
    Vec3 normal;
  };
  const Case cases[] = {
      {"counter-clockwise from above", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {0.5f, -1, 0.5f}, {0, 1, 0}},
      {"clockwise from above", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {0.5f, -1, 0.5f}, {0, 1, 0}},
      {"inside above", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {0.5f, 3, 0.5f}, {0, -1, 0}},
      // Bow-tie order: the Newell normal cancels, so the corners are re-sorted.
      {"bow tie", {{0, 0, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}}, {0.5f, -1, 0.5f}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Face f = oriented_face(c.corners, c.inside);
    EXPECT_NEAR(f.normal.x, c.normal.x, 1e-6) << c.name;
    EXPECT_NEAR(f.normal.y, c.normal.y, 1e-6) << c.name;
    EXPECT_NEAR(f.normal.z, c.normal.z, 1e-6) << c.name;
    EXPECT_EQ(f.corners.size(), c.corners.size()) << c.name;
  }
}

TEST(OrientedFace, CollinearCornersGiveZeroNormalThatConvexColliderSkips) {
  Face f = oriented_face({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {5, 0, 0});
  EXPECT_EQ(f.normal, Vec3{});
  std::vector<Vec3> pts = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  Collider c = convex_collider(pts, std::vector<Face>{f});
  for (const Plane& p : planes_of(c)) EXPECT_FALSE(std::isnan(p.normal.x));
  EXPECT_TRUE(oriented_face({}, {}).corners.empty());
}

TEST(ConvexCollider, CubeHasSixPlanesAndPointBounds) {
  std::vector<Vec3> pts;
  auto faces = box_faces({-1, -2, -3}, {1, 2, 3}, &pts);
  Collider c = convex_collider(pts, faces);
  ASSERT_EQ(planes_of(c).size(), 6u);
  for (const Plane& p : planes_of(c)) {
    float expect = std::fabs(p.normal.x) * 1 + std::fabs(p.normal.y) * 2 + std::fabs(p.normal.z) * 3;
    EXPECT_FLOAT_EQ(p.distance, expect);
  }
  EXPECT_EQ(c.bounds, (Aabb{{-1, -2, -3}, {1, 2, 3}}));
  EXPECT_TRUE(c.enabled);
  EXPECT_FALSE(c.door || c.breakable || c.gametypes || c.variants);
}

TEST(ConvexCollider, NearDuplicatePlanesStoredOnce) {
  std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Face a{{}, {0, 0, 1}};
  Face b{{}, *normalized({0.00001f, 0, 1})};
  Collider c = convex_collider(pts, std::vector<Face>{a, b});
  size_t up = 0;
  for (const Plane& p : planes_of(c))
    if (p.normal.z > 0.99f) ++up;
  EXPECT_EQ(up, 1u);
}

TEST(ConvexCollider, RotatedBoxGetsBevelsAndContainsItsPoints) {
  // A box turned 30 degrees about y: face planes and axis planes differ, bevels appear.
  float c = std::cos(0.5236f), s = std::sin(0.5236f);
  std::vector<Vec3> pts;
  auto faces = box_faces({-4, -1, -2}, {4, 1, 2}, &pts);
  for (Face& f : faces) {
    for (Vec3& p : f.corners) p = {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
    f = oriented_face(f.corners, {0, 0, 0});
  }
  for (Vec3& p : pts) p = {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
  Collider col = convex_collider(pts, faces);
  EXPECT_GT(planes_of(col).size(), 6u);
  for (Vec3 p : pts)
    for (const Plane& pl : planes_of(col)) EXPECT_LE(dot(pl.normal, p) - pl.distance, 1e-4f);
}

TEST(ConvexCollider, EmptyPointListGivesInvertedBox) {
  Collider c = convex_collider({}, {});
  EXPECT_EQ(c.bounds.lo, splat(F32_MAX));
  EXPECT_EQ(c.bounds.hi, splat(-F32_MAX));
}

TEST(HullFaces, WalksCountsAndSkipsUnusableFaces) {
  tesk::BakedHull h;
  h.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A triangle, a two-corner face, a face naming a missing point, a triangle, then a
  // run past the end of the index list that ends the walk.
  h.sizes = {3, 2, 3, 3, 4};
  h.loops = {0, 1, 2, 0, 1, 0, 1, 9, 0, 1, 3, 0, 1};
  auto faces = hull_faces(h);
  ASSERT_EQ(faces.size(), 2u);
  // Normals point away from the centroid (0.25, 0.25, 0.25).
  EXPECT_NEAR(faces[0].normal.z, -1, 1e-6);
  EXPECT_NEAR(faces[1].normal.y, -1, 1e-6);
}

TEST(HullFaces, HullWithoutUsableFacesStillGetsAxisPlanes) {
  tesk::BakedHull h;
  h.points = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
  h.sizes = {2, 1};
  h.loops = {0, 1, 2};
  std::vector<Vec3> pts;
  for (auto& p : h.points) pts.push_back(p);
  Collider c = convex_collider(pts, hull_faces(h));
  ASSERT_EQ(planes_of(c).size(), 6u);
  for (const Plane& p : planes_of(c)) EXPECT_EQ(std::fabs(p.normal.x) + std::fabs(p.normal.y) + std::fabs(p.normal.z), 1);
}

TEST(Polytope, CubeFacesAndEdges) {
  std::vector<Vec3> pts;
  auto cube = box_faces({0, 0, 0}, {2, 2, 2}, &pts);
  Collider c = convex_collider(pts, cube);
  auto faces = polytope_faces(planes_of(c));
  ASSERT_EQ(faces.size(), 6u);
  for (const PolyFace& f : faces) {
    ASSERT_EQ(f.corners.size(), 4u);
    // Counter-clockwise from outside: the loop's own normal agrees with the plane's.
    Vec3 n = cross(f.corners[1] - f.corners[0], f.corners[2] - f.corners[0]);
    EXPECT_GT(dot(n, f.plane.normal), 0);
  }
  EXPECT_EQ(polytope_edges(faces).size(), 12u);
}

TEST(MeshShape, GridSizeFollowsTriangleCount) {
  struct Case {
    size_t tris;
    bool grid;
    uint32_t m;
  };
  for (Case c : {Case{127, false, 0}, Case{128, true, 4}, Case{500, true, 5}, Case{16384, true, 16},
                 Case{20000, true, 16}}) {
    std::vector<Vec3> v;
    std::vector<uint32_t> idx;
    for (size_t t = 0; t < c.tris; ++t) {
      float x = float(t % 100), z = float(t / 100);
      uint32_t b = uint32_t(v.size());
      v.push_back({x, 0, z});
      v.push_back({x + 1, 1, z});
      v.push_back({x, 2, z + 1});
      idx.insert(idx.end(), {b, b + 1, b + 2});
    }
    MeshShape s = MeshShape::create(v, idx);
    ASSERT_EQ(s.grid.has_value(), c.grid) << c.tris;
    if (!c.grid) continue;
    EXPECT_EQ(s.grid->dims, (std::array<uint32_t, 3>{c.m, c.m, c.m})) << c.tris;
    EXPECT_EQ(s.grid->cells.size(), size_t(c.m) * c.m * c.m + 1);
    // Every triangle is listed in at least one cell, in triangle order within a cell.
    std::vector<bool> seen(c.tris);
    for (uint32_t t : s.grid->items) seen[t] = true;
    EXPECT_EQ(size_t(std::count(seen.begin(), seen.end(), true)), c.tris);
    bool ordered = true;
    for (size_t cell = 0; cell + 1 < s.grid->cells.size(); ++cell)
      for (uint32_t k = s.grid->cells[cell] + 1; k < s.grid->cells[cell + 1]; ++k)
        ordered = ordered && s.grid->items[k - 1] < s.grid->items[k];
    EXPECT_TRUE(ordered) << c.tris;
  }
}

TEST(MeshShape, FlatMeshAndInvalidTriangles) {
  std::vector<Vec3> v;
  std::vector<uint32_t> idx;
  for (uint32_t t = 0; t < 130; ++t) {
    uint32_t b = uint32_t(v.size());
    v.push_back({float(t), 5, 0});
    v.push_back({float(t) + 1, 5, 0});
    v.push_back({float(t), 5, 1});
    idx.insert(idx.end(), {b, b + 1, b + 2});
  }
  idx.insert(idx.end(), {0, 1, 9999});  // names a missing vertex
  MeshShape s = MeshShape::create(v, idx);
  ASSERT_TRUE(s.grid);
  EXPECT_FLOAT_EQ(s.grid->scale.y, float(s.grid->dims[1]) / 0.001f);
  for (Vec3 p : v) EXPECT_EQ(MeshGrid::cell_of(*s.grid, s, p)[1], 0);
  for (uint32_t t : s.grid->items) EXPECT_LT(t, 130u);
}

TEST(MeshShape, BoundsAreZeroWhenEmptyOrNotFinite) {
  EXPECT_EQ(MeshShape::create({}, {}).bounds, Aabb{});
  EXPECT_EQ(MeshShape::create({{1, 2, 3}, {INFINITY, 0, 0}}, {}).bounds, Aabb{});
  EXPECT_EQ(MeshShape::create({{1, 2, 3}, {-1, 0, 5}}, {}).bounds, (Aabb{{-1, 0, 3}, {1, 2, 5}}));
}

namespace {

Collider box_collider(Vec3 lo, Vec3 hi) {
  Collider c;
  c.bounds = {lo, hi};
  return c;
}

}  // namespace

TEST(Grid, EmptyListGivesNoCellsAndCellOfAborts) {
  std::vector<Collider> cs = {box_collider({0, 0, 0}, {1, 1, 1})};
  Grid g = Grid::build(cs, {}, 256, 64);
  EXPECT_FALSE(g.has_cells());
  EXPECT_EQ(g.dims, (std::array<uint32_t, 3>{0, 0, 0}));
  try {
    g.cell_of({0, 0, 0});
    FAIL();
  } catch (const tesk::Fault& f) {
    EXPECT_EQ(f.message(), "min > max. min = 0, max = -1");
  }
}

TEST(Grid, ColliderCoveringMoreThan4096CellsGoesToBig) {
  // Cells of 1 from the origin: a collider spanning cells 0..15 on every axis covers
  // 4096 cells; one more cell along x makes it big.
  std::vector<Collider> cs = {box_collider({0, 0, 0}, {15.5f, 15.5f, 15.5f}),
                              box_collider({0, 0, 0}, {16.5f, 15.5f, 15.5f}), box_collider({0, 0, 0}, {20, 20, 20})};
  std::vector<uint32_t> list = {0, 1, 7};  // 7 is out of range and ignored
  Grid g = Grid::build_at(cs, list, {0, 0, 0}, 1, {20, 20, 20});
  EXPECT_EQ(g.big, (std::vector<uint32_t>{1}));
  EXPECT_EQ(g.items.size(), 4096u);
  EXPECT_EQ(g.dims, (std::array<uint32_t, 3>{21, 21, 21}));
  EXPECT_FLOAT_EQ(g.fill, 4096.0f / (21 * 21 * 21));
  // Points outside map to the border cells.
  EXPECT_EQ(g.cell_of({-100, 5.5f, 1e9f}), (std::array<int32_t, 3>{0, 5, 20}));
}

TEST(Grid, RefinesDenseGridsButKeepsSparseOnes) {
  // 400 small boxes packed into a 200-unit cube: at 256 every box shares one cell, so
  // the grid refines down to the smallest cell.
  std::vector<Collider> cs;
  std::vector<uint32_t> list;
  for (int i = 0; i < 400; ++i) {
    Vec3 lo{float(i % 20) * 10, float((i / 20) % 20) * 10, 0};
    cs.push_back(box_collider(lo, lo + Vec3{2, 2, 2}));
    list.push_back(uint32_t(i));
  }
  Grid dense = Grid::build(cs, list, 256, 64);
  EXPECT_EQ(dense.cell, 64);
  // Few boxes per cell: no refinement.
  std::vector<uint32_t> few = {0, 399};
  EXPECT_EQ(Grid::build(cs, few, 256, 64).cell, 256);
  // A huge extent grows the cell until the count fits.
  cs.push_back(box_collider({1e6f, 1e6f, 1e6f}, {1e6f + 1, 1e6f + 1, 1e6f + 1}));
  list.push_back(400);
  Grid wide = Grid::build(cs, list, 256, 64);
  EXPECT_LE(wide.cell_count(), GRID_MAX_CELLS);
  EXPECT_GT(wide.cell, 256);
}

TEST(Grid, RefinementRefusedWhenItPushesManyIntoBig) {
  // 100 boxes of 1030 units on one spot: 5^3 cells each at 256, 9^3 at 128, and 17^3
  // (over 4096) at 64, where all of them would be big, so the grid stays at 128.
  std::vector<Collider> cs;
  std::vector<uint32_t> list;
  for (int i = 0; i < 100; ++i) {
    cs.push_back(box_collider({0, 0, 0}, {1030, 1030, 1030}));
    list.push_back(uint32_t(i));
  }
  Grid g = Grid::build(cs, list, 256, 64);
  EXPECT_EQ(g.cell, 128);
  EXPECT_TRUE(g.big.empty());
}

namespace {

// The duplicate rule applied plainly: each offered direction against every kept plane.
std::vector<Plane> planes_by_every_pair(std::span<const Vec3> points, std::span<const Face> faces) {
  std::vector<Plane> out;
  auto offer = [&](Vec3 dir) {
    auto n = normalized(dir);
    if (!n || (n->x == 0 && n->y == 0 && n->z == 0)) return;
    float d = -F32_MAX;
    for (Vec3 p : points) d = std::fmax(d, dot(*n, p));
    for (const Plane& q : out)
      if (dot(q.normal, *n) > 0.9999f && std::fabs(q.distance - d) < 0.001f) return;
    out.push_back({*n, d});
  };
  for (const Face& f : faces) offer(f.normal);
  const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (Vec3 a : axes) {
    offer(a);
    offer(-a);
  }
  for (const Face& f : faces)
    for (size_t i = 0; i < f.corners.size(); ++i) {
      Vec3 edge = f.corners[(i + 1) % f.corners.size()] - f.corners[i];
      for (Vec3 a : axes) {
        Vec3 x = cross(edge, a);
        if (length_sq(x) < 1e-6f) continue;
        offer(x);
        offer(-x);
      }
    }
  return out;
}

}  // namespace

TEST(ConvexCollider, KeepsThePlanesThePlainDuplicateRuleKeeps) {
  // Faces whose normals and distances sit near the duplicate thresholds in every
  // direction, so that near-duplicates fall into neighbouring cells of any lookup.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int round = 0; round < 12; ++round) {
    std::vector<Vec3> pts;
    float scale = round % 4 == 0 ? 3000.0f : (round % 4 == 1 ? 1.0f : 100.0f);
    for (int i = 0; i < 40; ++i) pts.push_back(Vec3{u(gen), u(gen), u(gen)} * scale);
    std::vector<Face> faces;
    for (int f = 0; f < 30; ++f) {
      Vec3 n = *normalized(Vec3{u(gen), u(gen), u(gen)} + Vec3{0.001f, 0, 0});
      int copies = 1 + int(gen() % 4);
      for (int k = 0; k < copies; ++k) {
        // Jitter of about the size of the normal threshold (0.0141) and below.
        float j = (round % 3 == 0 ? 0.014f : 0.005f) * float(k);
        Vec3 m = *normalized(n + Vec3{u(gen), u(gen), u(gen)} * j);
        Vec3 c = m * scale;
        Vec3 t = *normalized(cross(m, Vec3{0.3f, 1, 0.2f}));
        faces.push_back({{c, c + t * scale, c + cross(m, t) * scale}, m});
      }
    }
    Collider c = convex_collider(pts, faces);
    ASSERT_TRUE(c.enabled);
    EXPECT_EQ(planes_of(c), planes_by_every_pair(pts, faces)) << "round " << round;
  }
}

TEST(ConvexCollider, HullPastThePlaneBoundIsSwitchedOff) {
  // Triangles over points of a sphere: every face and bevel direction is new.
  auto sphere = [](int n, int faces) {
    std::vector<Vec3> pts;
    for (int i = 0; i < n; ++i) {
      float t = (float(i) + 0.5f) / float(n), phi = float(i) * 2.3999632f;
      float y = 1 - 2 * t, r = std::sqrt(std::fmax(0.0f, 1 - y * y));
      pts.push_back(Vec3{r * std::cos(phi), y, r * std::sin(phi)} * 500);
    }
    std::vector<Face> fs;
    for (int f = 0; f < faces; ++f)
      fs.push_back(oriented_face({pts[size_t(f) % n], pts[size_t(f + 1) % n], pts[size_t(f * 7 + 3) % n]}, {}));
    return std::make_pair(pts, fs);
  };
  auto [few_pts, few] = sphere(100, 200);
  Collider kept = convex_collider(few_pts, few);
  EXPECT_TRUE(kept.enabled);
  EXPECT_GT(planes_of(kept).size(), 200u);
  EXPECT_LE(planes_of(kept).size(), CONVEX_MAX_PLANES);

  auto [pts, many] = sphere(2000, 4000);
  Collider off = convex_collider(pts, many);
  EXPECT_FALSE(off.enabled);
  EXPECT_TRUE(planes_of(off).empty());
  EXPECT_EQ(off.bounds.hi.y, pts.front().y);  // the bounds still cover the points
}

TEST(OrientedFace, NormalThatOverflowsIsZero) {
  // The Newell normal and the widest cross product both overflow to infinity.
  Face f = oriented_face({{1e20f, 0, 0}, {0, 1e20f, 0}, {0, 0, 1e20f}, {-1e20f, 0, 0}}, {0, -1e20f, 0});
  EXPECT_EQ(f.normal, Vec3{});
  EXPECT_EQ(f.corners.size(), 4u);
  std::vector<Vec3> pts = f.corners;
  Collider c = convex_collider(pts, std::vector<Face>{f});
  for (const Plane& p : planes_of(c)) EXPECT_TRUE(finite(p.normal));
}

TEST(MeshShape, MeshWhoseGridWouldCostTooMuchHasNone) {
  // Copies of one triangle spanning the mesh box: each would be listed in all 4096
  // cells of a 16-per-axis grid.
  std::vector<Vec3> v = {{0, 0, 0}, {100, 100, 100}, {100, 0, 100}};
  std::vector<uint32_t> idx;
  for (int t = 0; t < 20000; ++t) idx.insert(idx.end(), {0, 1, 2});
  MeshShape s = MeshShape::create(v, idx);
  EXPECT_FALSE(s.grid);
  EXPECT_EQ(s.triangle_count(), 20000u);
  // Small triangles of the same count keep theirs.
  std::vector<Vec3> w;
  std::vector<uint32_t> small;
  for (uint32_t t = 0; t < 20000; ++t) {
    Vec3 o{float(t % 100), float(t / 100 % 100), float(t / 10000)};
    w.insert(w.end(), {o, o + Vec3{0.5f, 0, 0}, o + Vec3{0, 0.5f, 0}});
    small.insert(small.end(), {3 * t, 3 * t + 1, 3 * t + 2});
  }
  EXPECT_TRUE(MeshShape::create(w, small).grid);
}
