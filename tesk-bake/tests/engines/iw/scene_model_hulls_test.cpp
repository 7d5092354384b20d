// A model's collision hulls from its plane-form collision surfaces: the surface skips
// and counts, the 8-unit box slack, duplicates, the convex attempt and its limits (26
// candidates, 320 units) and the volume test, whose hull volume qhull gives
// independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "engines/iw/scene/collision.h"

#ifdef TESK_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace {

namespace S = tesk_bake::iw::scene;
namespace Z = tesk_bake::iw::zone;
using tesk::Vec3;
using Tri3 = std::array<Vec3, 3>;

struct D3 {
  double x, y, z;
};
D3 d(Vec3 v) { return {v.x, v.y, v.z}; }
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 scale(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// The game's plane form of a triangle: the unit normal plane, and s, t planes on which
// the corners sit at (0, 0), (1, 0), (0, 1).
std::array<float, 12> plane_form(const Tri3& t) {
  const D3 a = d(t[0]), e1 = sub(d(t[1]), a), e2 = sub(d(t[2]), a);
  D3 n = cross(e1, e2);
  n = scale(n, 1 / std::sqrt(dot(n, n)));
  const D3 en = cross(e2, n), ne = cross(n, e1);
  const D3 s = scale(en, 1 / dot(e1, en)), u = scale(ne, 1 / dot(e2, ne));
  return {float(n.x), float(n.y),       float(n.z), float(dot(n, a)), float(s.x), float(s.y),
          float(s.z), float(dot(s, a)), float(u.x), float(u.y),       float(u.z), float(dot(u, a))};
}

struct Model {
  std::deque<std::vector<uint8_t>> keep;
  std::vector<Z::CollSurf> surfaces;
  void surface(const std::vector<Tri3>& tris, Vec3 lo, Vec3 hi, uint32_t contents = 1, uint32_t flags = 0) {
    std::vector<uint8_t> bytes;
    for (const Tri3& t : tris) {
      const auto f = plane_form(t);
      const size_t at = bytes.size();
      bytes.resize(at + 48);
      std::memcpy(bytes.data() + at, f.data(), 48);
    }
    keep.push_back(std::move(bytes));
    Z::CollSurf s;
    s.tris = Z::View(keep.back());
    s.mins = tesk::to_array(lo), s.maxs = tesk::to_array(hi);
    s.contents = contents, s.surface_flags = flags;
    surfaces.push_back(s);
  }
  S::ModelHulls hulls() const { return S::model_hulls_of(surfaces); }
};

// The outward triangles of the box (0, 0, 0)–(l, l, l), each face an n × n grid.
std::vector<Tri3> cube(float l, int n = 1) {
  const std::array<std::array<Vec3, 3>, 6> faces = {{{Vec3{l, 0, 0}, {0, l, 0}, {0, 0, l}},
                                                     {Vec3{0, 0, 0}, {0, 0, l}, {0, l, 0}},
                                                     {Vec3{0, l, 0}, {0, 0, l}, {l, 0, 0}},
                                                     {Vec3{0, 0, 0}, {l, 0, 0}, {0, 0, l}},
                                                     {Vec3{0, 0, l}, {l, 0, 0}, {0, l, 0}},
                                                     {Vec3{0, 0, 0}, {0, l, 0}, {l, 0, 0}}}};
  std::vector<Tri3> out;
  for (const auto& f : faces)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        auto at = [&](int a, int b) { return f[0] + f[1] * (float(a) / float(n)) + f[2] * (float(b) / float(n)); };
        out.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        out.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  return out;
}

TEST(IwModelHulls, SurfaceSkipsAndCounts) {
  const uint32_t BARK = 1u << 20, METAL = 13u << 20, GRASS = 10u << 20, FOLIAGE = 8u << 20;
  struct Case {
    const char* what;
    Vec3 hi;  // of the surface box from (0, 0, 0); the cube is 16 units
    uint32_t contents, flags;
    size_t hulls;
    uint64_t rebuilt, rejected, grass;
    uint32_t hull_flags;
  };
  const Case cases[] = {
      {"bark", {16, 16, 16}, 1, BARK, 1, 12, 0, 0, 4},
      {"metal, player clip", {16, 16, 16}, 0x10000, METAL, 1, 12, 0, 0, 2},
      {"not solid", {16, 16, 16}, 0x20, 0, 0, 0, 0, 0, 0},
      {"solid grass", {16, 16, 16}, 1, GRASS, 0, 0, 0, 1, 0},
      {"foliage, not solid", {16, 16, 16}, 0, FOLIAGE, 0, 0, 0, 0, 0},
      {"flat box", {16, 16, 0.9f}, 1, 0, 0, 0, 0, 0, 0},
      {"small box", {7.9f, 7.9f, 7.9f}, 1, 0, 0, 0, 0, 0, 0},
      // Corners at x = 16 lie exactly 8 outside a box to 8, and rebuild.
      {"8 units out", {8, 16, 16}, 1, 0, 1, 12, 0, 0, 0},
      // At 7.5 the corners at x = 16 stray: 10 of the 12 triangles touch x = 16; the
      // two left make a flat piece, dropped.
      {"8.5 units out", {7.5f, 16, 16}, 1, 0, 0, 2, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    m.surface(cube(16), {0, 0, 0}, c.hi, c.contents, c.flags);
    const S::ModelHulls h = m.hulls();
    EXPECT_EQ(h.rebuilt, c.rebuilt);
    EXPECT_EQ(h.rejected, c.rejected);
    EXPECT_EQ(h.grass, c.grass);
    ASSERT_EQ(h.hulls.size(), c.hulls);
    for (const auto& x : h.hulls) {
      EXPECT_EQ(x.flags, c.hull_flags);
      EXPECT_EQ(x.kind, 3);
    }
  }
}

TEST(IwModelHulls, DuplicatesAndBadTriangles) {
  Model m;
  m.surface(cube(16), {0, 0, 0}, {16, 16, 16});
  m.surface(cube(16), {0, 0, 0}, {16.1f, 16, 16});             // equal to 1/8 unit: skipped
  m.surface(cube(16), {0, 0, 0}, {16, 16, 16}, 1, 10u << 20);  // a duplicate, grass or not
  auto grass = cube(16);
  m.surface(grass, {0, 0, 0}, {16, 16, 16.125f}, 1, 10u << 20);  // another key: grass
  m.surface(grass, {0, 0, 0}, {16, 16, 16.25f}, 1, 10u << 20);   // again grass, counted
  const S::ModelHulls h = m.hulls();
  EXPECT_EQ(h.hulls.size(), 1u);
  EXPECT_EQ(h.rebuilt, 12u);
  EXPECT_EQ(h.grass, 2u);

  // A triangle whose s and t planes are parallel is rejected; the rest still hull.
  Model p;
  p.surface(cube(16), {0, 0, 0}, {16, 16, 16});
  auto& bytes = p.keep.back();
  std::memcpy(bytes.data() + 32, bytes.data() + 16, 16);  // t plane := s plane
  const S::ModelHulls q = p.hulls();
  EXPECT_EQ(q.rejected, 1u);
  EXPECT_EQ(q.rebuilt, 11u);
  EXPECT_EQ(q.hulls.size(), 1u);
}

#ifdef TESK_HAVE_QHULL
double qhull_volume(const std::vector<Vec3>& points) {
  std::vector<double> coords;
  for (const Vec3& p : points) coords.insert(coords.end(), {p.x, p.y, p.z});
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, stderr);
  char opts[] = "qhull";
  double v = -1;
  if (qh_new_qhull(qh, 3, int(points.size()), coords.data(), False, opts, nullptr, stderr) == 0) {
    qh_getarea(qh, qh->facet_list);
    v = qh->totvol;
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);
  return v;
}

// The volume a closed or open soup encloses about the origin, as the test takes it.
double soup_volume(const std::vector<Tri3>& tris) {
  double v = 0;
  for (const Tri3& t : tris) v += dot(d(t[0]), cross(d(t[1]), d(t[2]))) / 6;
  return std::fabs(v);
}

TEST(IwModelHulls, ConvexAttemptAgainstQhull) {
  // Two walls meeting at the z axis: open, no volume about the origin, concave.
  std::vector<Tri3> walls = {{Vec3{0, 0, 0}, {64, 0, 0}, {64, 0, 64}},
                             {Vec3{0, 0, 0}, {64, 0, 64}, {0, 0, 64}},
                             {Vec3{0, 0, 0}, {0, 0, 64}, {0, 64, 64}},
                             {Vec3{0, 0, 0}, {0, 64, 64}, {0, 64, 0}}};
  // The 26-point lattice cube, and one more point: a triangle split at its centre.
  std::vector<Tri3> lattice = cube(32, 2), more = lattice;
  const Tri3 t = more.back();
  more.pop_back();
  const Vec3 c = (t[0] + t[1] + t[2]) * (1.0f / 3);
  for (int k = 0; k < 3; ++k) more.push_back({t[k], t[(k + 1) % 3], c});
  struct Case {
    const char* what;
    std::vector<Tri3> tris;
    Vec3 hi;
    size_t points;     // of the convex hull; 0: the soup path
    size_t slabs = 0;  // soup path: one per planar polygon
  };
  const std::vector<Case> cases = {
      {"cube", cube(16), {16, 16, 16}, 8},
      {"26 points, all used", lattice, {32, 32, 32}, 26},
      {"27 points, at most 26", more, {32, 32, 32}, 26},
      {"walls", walls, {64, 64, 64}, 0, 2},
      {"just under 320", cube(319.5f), {319.5f, 319.5f, 319.5f}, 8},
      {"320: the soup path", cube(320), {320, 320, 320}, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m;
    m.surface(c.tris, {0, 0, 0}, c.hi);
    const S::ModelHulls h = m.hulls();
    ASSERT_FALSE(h.hulls.empty());
    if (c.points == 0) {
      EXPECT_EQ(h.hulls.size(), c.slabs);
      continue;
    }
    ASSERT_EQ(h.hulls.size(), 1u);
    EXPECT_LE(h.hulls[0].points.size(), c.points);
    if (c.points != 26 || c.tris.size() == lattice.size()) EXPECT_EQ(h.hulls[0].points.size(), c.points);
    // The test's own decision: qhull's volume of the candidates, the soup's volume.
    const double hull = qhull_volume(h.hulls[0].points);
    EXPECT_GT(hull, 1.0);
    EXPECT_GE(soup_volume(c.tris), hull / 2);
  }
  // The walls fail the volume test by qhull too: their hull is far above twice theirs.
  std::vector<Vec3> wall_points;
  for (const Tri3& t : walls) wall_points.insert(wall_points.end(), t.begin(), t.end());
  EXPECT_LT(soup_volume(walls), qhull_volume(wall_points) / 2);
}
#endif

}  // namespace
