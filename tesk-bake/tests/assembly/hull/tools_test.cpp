#include "assembly/hull/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "assembly/hull/hurt.h"
#include "core/error.h"
#include "core/pool.h"
#include "support/hull_faces.h"

#ifdef TESK_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

using namespace tesk_bake;
using hull::Tri;
using tesk::Vec3;

namespace {

std::vector<Vec3> cube(float s = 1) {
  std::vector<Vec3> p;
  for (int i = 0; i < 8; ++i) p.push_back({i & 1 ? s : 0, i & 2 ? s : 0, i & 4 ? s : 0});
  return p;
}

// True when the loop runs counter-clockwise seen from outside (along the normal).
bool ccw(const std::vector<Vec3>& p, const std::vector<size_t>& face, Vec3 n) {
  Vec3 s{};
  for (size_t i = 0; i < face.size(); ++i) s = s + tesk::cross(p[face[i]], p[face[(i + 1) % face.size()]]);
  return tesk::dot(s, n) > 0;
}

}  // namespace

TEST(HullFaces, KnownShapes) {
  std::vector<Vec3> c = cube();
  hull::HullFaces f = hull::hull_faces(c);
  ASSERT_EQ(f.planes.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(f.faces[k].size(), 4u);
    Vec3 n{f.planes[k][0], f.planes[k][1], f.planes[k][2]};
    EXPECT_TRUE(ccw(c, f.faces[k], n)) << k;
    for (const Vec3& p : c) EXPECT_LE(tesk::dot(n, p) - f.planes[k][3], 0.001f);
  }

  std::vector<Vec3> tet = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  f = hull::hull_faces(tet);
  ASSERT_EQ(f.planes.size(), 4u);
  for (const auto& face : f.faces) {
    EXPECT_EQ(face.size(), 3u);
    EXPECT_TRUE(std::is_sorted(face.begin(), face.end()));
  }

  EXPECT_TRUE(hull::hull_faces(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).planes.empty());
  EXPECT_TRUE(hull::hull_faces(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).planes.empty());

  // Coplanar points: the first triple's orientation, then the other orientation from a
  // triple wound the other way; every face holds every point.
  std::vector<Vec3> flat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  f = hull::hull_faces(flat);
  ASSERT_EQ(f.planes.size(), 2u);
  EXPECT_EQ(f.planes[0][2], 1.0f);
  EXPECT_EQ(f.planes[1][2], -1.0f);
  for (const auto& face : f.faces) EXPECT_EQ(face.size(), 4u);

  // A repeated point stays in the faces twice.
  std::vector<Vec3> twice = tet;
  twice.push_back(tet[0]);
  f = hull::hull_faces(twice);
  ASSERT_EQ(f.planes.size(), 4u);
  size_t listed = 0;
  for (const auto& face : f.faces) listed += std::count(face.begin(), face.end(), 4u);
  EXPECT_EQ(listed, 3u);
}

TEST(HullFaces, DuplicateRuleAtItsLimits) {
  // A cube with one top corner raised: the two top planes are near each other.
  struct Case {
    float lift;
    size_t planes;
  };
  // A lift within the side tolerance keeps the top one plane.
  for (Case k : {Case{0.0f, 6}, Case{0.0009f, 6}}) {
    std::vector<Vec3> c = cube(10);
    c[7].z += k.lift;
    EXPECT_EQ(hull::hull_faces(c).planes.size(), k.planes) << k.lift;
  }
}

#ifdef TESK_HAVE_QHULL
TEST(HullFaces, AgreesWithQhull) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0, 5);
  // qhull's facets of a random set, or none when the set is not in general position
  // for our tolerances (near-coplanar neighbours, points close to a facet).
  auto qhull_planes = [](const std::vector<Vec3>& p) -> std::optional<std::vector<std::array<double, 4>>> {
    std::vector<double> coords;
    for (const Vec3& q : p) coords.insert(coords.end(), {q.x, q.y, q.z});
    qhT qh_qh;
    qhT* qh = &qh_qh;
    qh_zero(qh, stderr);
    char opts[] = "qhull";
    if (qh_new_qhull(qh, 3, int(p.size()), coords.data(), False, opts, nullptr, stderr) != 0) return std::nullopt;
    std::vector<std::array<double, 4>> want;
    facetT* facet;
    FORALLfacets { want.push_back({facet->normal[0], facet->normal[1], facet->normal[2], -facet->offset}); }
    qh_freeqhull(qh, !qh_ALL);
    int curlong, totlong;
    qh_memfreeshort(qh, &curlong, &totlong);
    for (size_t a = 0; a < want.size(); ++a) {
      for (size_t b = a + 1; b < want.size(); ++b)
        if (want[a][0] * want[b][0] + want[a][1] * want[b][1] + want[a][2] * want[b][2] > 0.998) return std::nullopt;
      size_t on = 0;
      for (const Vec3& q : p) {
        double s = want[a][0] * q.x + want[a][1] * q.y + want[a][2] * q.z - want[a][3];
        if (s > -0.0015) ++on;
      }
      if (on != 3) return std::nullopt;
    }
    return want;
  };
  int tested = 0;
  for (int round = 0; tested < 12 && round < 2000; ++round) {
    const size_t n = 8 + size_t(tested) * 56 / 11;  // 8 to 64 points
    std::vector<Vec3> p(n);
    for (Vec3& q : p) q = {g(rng), g(rng), g(rng)};
    std::optional<std::vector<std::array<double, 4>>> planes = qhull_planes(p);
    if (!planes) continue;
    ++tested;
    const auto& want = *planes;
    hull::HullFaces f = hull::hull_faces(p);
    ASSERT_EQ(f.planes.size(), want.size()) << n;
    for (const auto& w : want) {
      bool found = false;
      for (const auto& g : f.planes) {
        double dn = std::fabs(g[0] - w[0]) + std::fabs(g[1] - w[1]) + std::fabs(g[2] - w[2]);
        if (dn < 1e-4 * 3 && std::fabs(g[3] - w[3]) < 1e-4 * 10) found = true;
      }
      EXPECT_TRUE(found) << n;
    }
  }
  EXPECT_EQ(tested, 12);
  // A trigger-sized set through the fast path alone: 500 points, 24 of them on a sphere
  // and the rest inside half its radius.
  std::vector<Vec3> sphere;
  for (int tries = 0; tries < 50; ++tries) {
    sphere.clear();
    for (int i = 0; i < 500; ++i) {
      const Vec3 q{g(rng), g(rng), g(rng)};
      sphere.push_back(q * ((i % 21 == 0 ? 200.0f : 90.0f * float(i % 7) / 7) / tesk::length(q)));
    }
    if (qhull_planes(sphere)) break;
  }
  const auto want = qhull_planes(sphere);
  ASSERT_TRUE(want);
  hull::HullFaces f = hull::hull_faces(sphere);
  ASSERT_EQ(f.planes.size(), want->size());
  for (const auto& w : *want) {
    bool found = false;
    for (const auto& p : f.planes) {
      double dn = std::fabs(p[0] - w[0]) + std::fabs(p[1] - w[1]) + std::fabs(p[2] - w[2]);
      if (dn < 1e-3 && std::fabs(p[3] - w[3]) < 1e-2) found = true;
    }
    EXPECT_TRUE(found);
  }
}
#endif

namespace {

// The fast hull against the plain one: the same planes to the bit, the same faces.
void expect_same_hull(const hull::HullFaces& fast, const hull::HullFaces& slow, const std::string& what) {
  ASSERT_EQ(fast.planes.size(), slow.planes.size()) << what;
  for (size_t f = 0; f < fast.planes.size(); ++f)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(std::bit_cast<uint32_t>(fast.planes[f][c]), std::bit_cast<uint32_t>(slow.planes[f][c]))
          << what << " plane " << f;
  EXPECT_EQ(fast.faces, slow.faces) << what;
}

}  // namespace

// The fast path gives the reference's planes (bit for bit) and faces in its order, on
// sets in general position and on the degenerate ones where the tolerances decide.
TEST(HullFaces, FastPathMatchesTriples) {
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0, 5);
  std::uniform_int_distribution<int> cell(0, 4);
  std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
  struct Set {
    const char* name;
    std::function<std::vector<Vec3>()> make;
  };
  const Set sets[] = {
      {"gaussian", [&] { std::vector<Vec3> p(40); for (auto& q : p) q = {g(rng), g(rng), g(rng)}; return p; }},
      {"box surface grid", [&] {
         std::vector<Vec3> p;
         for (int i = 0; i < 60; ++i) {
           Vec3 q{float(cell(rng)), float(cell(rng)), float(cell(rng))};
           (&q.x)[i % 3] = i % 2 ? 4.0f : 0.0f;
           p.push_back(q);
         }
         return p;
       }},
      {"jittered cube corners", [&] {
         std::vector<Vec3> p;
         for (int r = 0; r < 4; ++r)
           for (const Vec3& c : cube(8)) p.push_back(c + Vec3{jitter(rng), jitter(rng), jitter(rng)});
         return p;
       }},
      {"repeated points", [&] { auto p = cube(3); p.insert(p.end(), p.begin(), p.end()); return p; }},
      {"coplanar", [&] { std::vector<Vec3> p(20); for (auto& q : p) q = {g(rng), g(rng), 2}; return p; }},
      {"collinear", [&] { std::vector<Vec3> p(12); for (size_t i = 0; i < p.size(); ++i) p[i] = {float(i), 2.0f * i, 0}; return p; }},
      {"nearly collinear triples", [&] {
         std::vector<Vec3> p = cube(10);
         for (int i = 0; i < 12; ++i) p.push_back({1e-4f * float(i), 5.0f + 1e-7f * float(i), 0});
         return p;
       }},
      {"far from the origin", [&] { std::vector<Vec3> p(30); for (auto& q : p) q = Vec3{g(rng), g(rng), g(rng)} + Vec3{4e4f, -3e4f, 1e3f}; return p; }},
      {"gaussian, mostly inside", [&] { std::vector<Vec3> p(150); for (auto& q : p) q = {g(rng), g(rng), g(rng)}; return p; }},
      {"just inside a tetrahedron's faces", [&] {
         std::vector<Vec3> p;
         const float depth[] = {0.0005f, 0.001f, 0.0015f, 0.002f, 0.0025f, 0.003f, 0.005f, 0.01f};
         std::uniform_real_distribution<float> u(0.5f, 2.5f);
         // Three at each depth: within 0.001 of a face they start its plane.
         for (float d : depth) {
           p.insert(p.end(), {Vec3{0.5f, 0.5f, d}, Vec3{4, 1, d}, Vec3{1, 4, d}});  // above z = 0
           p.push_back({d, u(rng), u(rng)});
           const float a = u(rng), b = u(rng);  // below the slanted face x + y + z = 10
           p.push_back(Vec3{a, b, 10 - a - b} - Vec3{1, 1, 1} * (d / std::sqrt(3.0f)));
         }
         for (const Vec3& c : {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 10, 0}, Vec3{0, 0, 10}}) p.push_back(c);
         return p;
       }},
      {"non-finite", [&] { auto p = cube(2); p.push_back({NAN, 0, 0}); p.push_back({INFINITY, 1, 1}); return p; }},
  };
  for (const auto& set : sets)
    for (int round = 0; round < 6; ++round) {
      const auto p = set.make();
      const auto fast = hull::hull_faces(p), slow = hull::hull_faces_triples(p);
      expect_same_hull(fast, slow, std::string(set.name) + " " + std::to_string(round));
    }
}

// Larger sets, where the fast path tries only the triples near the hull's boundary and
// those a deep point makes with two others nearly in line: the reference's planes bit
// for bit and its faces, including the odd planes the reference keeps where the
// rounding of a nearly flat triple's cross product tilts its normal.
TEST(HullFaces, LargeSetsMatchTriples) {
  std::mt19937 rng(23);
  std::normal_distribution<float> g(0, 5);
  std::uniform_real_distribution<float> u(-1, 1);
  // A cube of side 2s about c and `count` points on the segment from a to b, at steps
  // that do not round to a line.
  auto line = [](std::vector<Vec3>& p, Vec3 a, Vec3 b, int count) {
    for (int k = 1; k <= count; ++k) p.push_back(a + (b - a) * (0.0123f + 0.9f * float(k) / float(count + 1)));
  };
  auto box = [](float s, Vec3 c) {
    std::vector<Vec3> p;
    for (int i = 0; i < 8; ++i) p.push_back(c + Vec3{i & 1 ? s : -s, i & 2 ? s : -s, i & 4 ? s : -s});
    return p;
  };
  struct Set {
    const char* name;
    std::function<std::vector<Vec3>()> make;
    bool tilted;  // the reference keeps planes of tilted normals here
  };
  const Set sets[] = {
      {"trigger piece", [&] {
         std::vector<Vec3> p;
         for (int i = 0; i < 90; ++i) {
           const Vec3 q{g(rng), g(rng), g(rng)};
           p.push_back(q * ((i % 4 == 0 ? 200.0f : 90.0f * float(i % 7) / 7) / tesk::length(q)));
         }
         return p;
       }, false},
      {"deep points in line with corners, far out", [&] {
         std::vector<Vec3> p = box(1e4f, {3e3f, -2e3f, 1e3f});
         line(p, p[7], Vec3{1234.567f, -777.1f, 333.3f}, 14);
         line(p, p[5], Vec3{-2e3f, 4.1e3f, -3.3e3f}, 8);
         line(p, p[1], Vec3{3e3f, -2e3f, 1e3f}, 6);
         return p;
       }, true},
      {"a line through the inside", [&] {
         std::vector<Vec3> p = box(3, {0.5f, 0.25f, 0});
         line(p, Vec3{-2.9f, -2.7f, -2.95f}, Vec3{3.4f, 3.2f, 2.9f}, 30);
         return p;
       }, false},
      {"copies of deep points and of corners", [&] {
         std::vector<Vec3> p = box(50, {});
         for (int i = 0; i < 30; ++i) p.push_back(i % 3 == 0 ? Vec3{1, 2, 3} : i % 3 == 1 ? Vec3{-7, 0, 0} : p[size_t(i % 8)]);
         p.push_back({0, 0, 0});
         p.push_back({-0.0f, 0, -0.0f});
         return p;
       }, false},
      {"coplanar", [&] { std::vector<Vec3> p(40); for (auto& q : p) q = {g(rng), 3, g(rng)}; return p; }},
      {"tiny coordinates", [&] { std::vector<Vec3> p(40); for (auto& q : p) q = Vec3{g(rng), g(rng), g(rng)} * 1e-4f; return p; }},
      {"tiny box, points inside", [&] {
         std::vector<Vec3> p = box(0.004f, {});
         for (int i = 0; i < 30; ++i) p.push_back(Vec3{u(rng), u(rng), u(rng)} * 0.003f);
         return p;
       }},
      {"wide and off the origin", [&] {
         std::vector<Vec3> p(40);
         for (auto& q : p) q = Vec3{g(rng), g(rng), g(rng)} * 3e3f + Vec3{2e5f, 1e5f, -1e5f};
         return p;
       }},
      {"past the judged range", [&] { std::vector<Vec3> p(30); for (auto& q : p) q = Vec3{g(rng), g(rng), g(rng)} + Vec3{2e6f, 0, 0}; return p; }},
      {"cube with points just inside its faces, before its corners", [&] {
         std::vector<Vec3> p;
         const float depth[] = {0.0002f, 0.0009f, 0.0011f, 0.002f, 0.004f};
         for (float d : depth)
           for (int axis = 0; axis < 3; ++axis) {
             Vec3 q{u(rng), u(rng), u(rng)};
             (&q.x)[axis] = 2 - d;
             p.push_back(q);
           }
         for (const Vec3& c : box(2, {})) p.push_back(c);
         return p;
       }},
  };
  for (const auto& set : sets)
    for (int round = 0; round < 3; ++round) {
      const auto p = set.make();
      const auto fast = hull::hull_faces(p), slow = hull::hull_faces_triples(p);
      expect_same_hull(fast, slow, std::string(set.name) + " " + std::to_string(round));
      if (set.tilted) {
        const size_t odd = size_t(std::count_if(slow.planes.begin(), slow.planes.end(), [](const auto& q) {
          return std::max({std::fabs(q[0]), std::fabs(q[1]), std::fabs(q[2])}) < 0.999f;
        }));
        EXPECT_GT(odd, 0u) << set.name << ": no tilted plane kept, the case is not exercised";
      }
    }
}

TEST(HullTools, WindOrder) {
  // A square's corners in any order come out in one cyclic order from the least angle.
  std::vector<Vec3> p = {{1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  std::vector<size_t> perm = {0, 1, 2, 3};
  do {
    std::vector<size_t> f = perm;
    hull::wind_face(p, f, {0, 0, 1});
    EXPECT_EQ(f, (std::vector<size_t>{3, 0, 1, 2}));
  } while (std::next_permutation(perm.begin(), perm.end()));
  // Equal angles keep input order.
  std::vector<Vec3> q = {{1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  std::vector<size_t> f = {1, 0, 2, 3};
  hull::wind_order(q, f, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(f, (std::vector<size_t>{3, 1, 0, 2}));
}

TEST(HullTools, PolygonHull) {
  std::vector<Vec3> sq = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  auto h = hull::polygon_hull(sq, {{0, 1, 2, 3}, {0, 0, 1}, 0}, 9, 3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->points.size(), 8u);
  EXPECT_EQ(h->face_count(), 6u);
  EXPECT_EQ(h->points[4], (Vec3{0, 0, -4}));
  EXPECT_EQ(tesk_test::loops_of(*h)[1], (std::vector<size_t>{7, 6, 5, 4}));
  EXPECT_EQ(tesk_test::loops_of(*h)[2], (std::vector<size_t>{0, 1, 5, 4}));
  EXPECT_EQ(tesk_test::loops_of(*h)[5], (std::vector<size_t>{3, 0, 4, 7}));
  EXPECT_EQ(h->flags, 9u);
  EXPECT_EQ(h->kind, 3u);
  EXPECT_FALSE(h->source);
  EXPECT_FALSE(h->material);

  auto tri = hull::polygon_hull(sq, {{0, 1, 2}, {0, 0, 1}, 0}, 0, 0);
  ASSERT_TRUE(tri);
  EXPECT_EQ(tri->points.size(), 6u);
  EXPECT_EQ(tri->face_count(), 5u);
  // The slab is the polygon's own spread deeper.
  std::vector<Vec3> tilted = {{0, 0, 0}, {1, 0, 1}, {1, 1, 1}};
  auto t2 = hull::polygon_hull(tilted, {{0, 1, 2}, {0, 0, 1}, 0}, 0, 0);
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->points[3].z, -5.0f);

  std::vector<Vec3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  EXPECT_FALSE(hull::polygon_hull(line, {{0, 1, 2}, {0, 0, 1}, 0}, 0, 0));
  EXPECT_FALSE(hull::polygon_hull(sq, {{0, 1}, {0, 0, 1}, 0}, 0, 0));
}

TEST(HullTools, Corner) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -1, 0}};
  const Vec3 up{0, 0, 1};
  EXPECT_TRUE(hull::corner(p, 0, 1, 2, up));   // straight on
  EXPECT_FALSE(hull::corner(p, 0, 1, 0, up));  // doubles back
  EXPECT_TRUE(hull::corner(p, 0, 1, 3, up));   // left turn about +z
  EXPECT_FALSE(hull::corner(p, 0, 1, 4, up));  // right turn
}

TEST(HullTools, Connected) {
  EXPECT_TRUE(hull::connected({}).empty());
  std::vector<Tri> share = {{0, 1, 2}, {5, 6, 7}, {2, 3, 4}, {7, 8, 9}};
  EXPECT_EQ(hull::connected(share), (std::vector<std::vector<size_t>>{{0, 2}, {1, 3}}));
  std::vector<Tri> joined = {{0, 1, 2}, {5, 6, 7}, {7, 8, 0}};
  EXPECT_EQ(hull::connected(joined), (std::vector<std::vector<size_t>>{{0, 1, 2}}));
  std::vector<Tri> apart = {{0, 1, 2}, {3, 4, 5}};
  EXPECT_EQ(hull::connected(apart).size(), 2u);
  // A huge index costs no memory for the indices not met.
  std::vector<Tri> huge = {{4000000000u, 1, 2}, {2, 7, 9}};
  EXPECT_EQ(hull::connected(huge), (std::vector<std::vector<size_t>>{{0, 1}}));
}

TEST(HullTools, WeldVertices) {
  // 0.01, 0.02 and 0.03 sit on lattice point 0, 0.04 on 1.
  std::vector<Vec3> v = {{0.01f, 0, 0}, {0.02f, 0, 0}, {0.04f, 0, 0}, {0.03f, 0, 0}, {5, 5, 5}};
  std::vector<Tri> t = {{0, 1, 4}, {0, 2, 4}, {3, 2, 4}};
  EXPECT_EQ(hull::weld_vertices(v, t), 2u);
  EXPECT_EQ(v, (std::vector<Vec3>{{0.01f, 0, 0}, {0.04f, 0, 0}, {5, 5, 5}}));
  // The first triangle collapsed; the others map to the first vertex of each point.
  EXPECT_EQ(t, (std::vector<Tri>{{0, 1, 2}, {0, 1, 2}}));
  std::vector<Vec3> nan = {{NAN, 0, 0}, {0, 0, 0}, {3e38f, 0, 0}, {INFINITY, 0, 0}};
  std::vector<Tri> none;
  EXPECT_EQ(hull::weld_vertices(nan, none), 2u);  // NaN sits at 0; 3e38 and inf saturate alike
}

TEST(HullTools, SmallWeldsAndWindsMatchTheTablePaths) {
  // Up to 64 points weld by a scan, up to 16 face points wind by an insertion sort. The
  // same points followed by far unique points (past those sizes, so the table and the
  // stable sort run) must give the small set's result on its own indices.
  std::mt19937 rng(64);
  std::uniform_int_distribution<int> cell(-3, 3);
  std::uniform_real_distribution<float> off(-0.02f, 0.02f), angle(-3.2f, 3.2f);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 3 + size_t(round) % 62;
    std::vector<Vec3> small;
    for (size_t i = 0; i < n; ++i)  // few lattice points, so many weld
      small.push_back({cell(rng) / 16.0f + off(rng), cell(rng) / 16.0f, round % 3 == 0 ? NAN : cell(rng) / 16.0f});
    std::vector<Tri> tris;
    for (size_t i = 0; i + 2 < n; ++i) tris.push_back({i, i + 1, i + 2});
    std::vector<Vec3> big = small;
    for (size_t i = 0; i < 70; ++i) big.push_back({1000.0f + float(i), 0, 0});
    std::vector<Tri> big_tris = tris;
    std::vector<Tri> small_tris = tris;
    const size_t removed = hull::weld_vertices(small, small_tris);
    EXPECT_EQ(hull::weld_vertices(big, big_tris), removed) << round;
    big.resize(small.size());
    // Bit for bit: some rounds put NaN in every point.
    auto bits = [](const std::vector<Vec3>& v) {
      std::vector<uint32_t> out;
      for (const Vec3& q : v) out.insert(out.end(), {std::bit_cast<uint32_t>(q.x), std::bit_cast<uint32_t>(q.y),
                                                      std::bit_cast<uint32_t>(q.z)});
      return out;
    };
    EXPECT_EQ(bits(big), bits(small)) << round;
    EXPECT_EQ(big_tris, small_tris) << round;

    // Angles drawn from a few values, so ties test the stable order.
    const size_t m = 4 + size_t(round) % 13;
    std::vector<Vec3> p;
    for (size_t i = 0; i < m + 20; ++i) {
      const float a = i < m && round % 2 ? float(cell(rng)) : angle(rng);
      p.push_back({std::cos(a) * (1 + float(i)), std::sin(a) * (1 + float(i)), 0});
    }
    std::vector<size_t> face(m), all(m + 20);
    for (size_t i = 0; i < m; ++i) face[i] = (i * 7) % m;
    for (size_t i = 0; i < m + 20; ++i) all[i] = i < m ? face[i] : i;
    hull::wind_order(p, face, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    hull::wind_order(p, all, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    std::vector<size_t> kept;
    for (size_t i : all)
      if (i < m) kept.push_back(i);
    EXPECT_EQ(kept, face) << round;
  }
}

// A soup large enough to weld in shards: the same points and triangles at 1 and 8
// threads, and the first vertex of each lattice point kept in order, as a plain map says.
TEST(HullTools, WeldVerticesLargeSameAtOneAndEightThreads) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> cell(0, 9999);
  std::uniform_int_distribution<int> jitter(-1, 1);
  std::vector<Vec3> v(60000);
  for (Vec3& p : v)  // about 10,000 lattice points, each met several times
    p = {float(cell(rng) % 100) * 2 + float(jitter(rng)) * 0.01f, float(cell(rng) % 100) * 2, 3};
  std::vector<Tri> t;
  for (size_t i = 0; i + 2 < v.size(); i += 3) t.push_back({i, i + 1, i + 2});
  std::map<std::array<int32_t, 3>, size_t> first;
  std::vector<Vec3> want;
  std::vector<size_t> remap;
  auto lat = [](float f) { return int32_t(std::lround(f * 16.0f)); };
  for (const Vec3& p : v) {
    auto [it, fresh] = first.emplace(std::array<int32_t, 3>{lat(p.x), lat(p.y), lat(p.z)}, want.size());
    if (fresh) want.push_back(p);
    remap.push_back(it->second);
  }
  std::vector<Tri> want_t;
  for (const Tri& q : t) {
    Tri r = {remap[q[0]], remap[q[1]], remap[q[2]]};
    if (r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) want_t.push_back(r);
  }
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    std::vector<Vec3> pv = v;
    std::vector<Tri> pt = t;
    EXPECT_EQ(hull::weld_vertices(pv, pt), v.size() - want.size()) << threads;
    EXPECT_EQ(pv, want) << threads;
    EXPECT_EQ(pt, want_t) << threads;
  }
  tesk::pool::set_threads(0);
}

TEST(HullTools, FlattenLips) {
  // Two floors (z = 0 for x < 1, z = h for x > 1) joined by a wall at x = 1, triangulated
  // so every wall corner is a floor corner.
  auto step = [](float h, bool wall_touches_floors) {
    std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},   // low floor
                           {1, 0, h}, {2, 0, h}, {2, 1, h}, {1, 1, h}};  // high floor
    std::vector<Tri> t = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}};
    if (wall_touches_floors) {
      t.push_back({1, 4, 7});
      t.push_back({1, 7, 2});
    } else {
      p.push_back({1, 0.5f, h / 2});
      t.push_back({1, 4, 8});
    }
    size_t n = hull::flatten_lips(p, t);
    return std::make_pair(n, p[4].z);
  };
  EXPECT_EQ(step(2, true), std::make_pair(size_t(2), 0.0f));
  EXPECT_EQ(step(4, true), std::make_pair(size_t(0), 4.0f));
  EXPECT_EQ(step(2, false), std::make_pair(size_t(0), 2.0f));
}

TEST(HullTools, Coincident) {
  hull::Coincident seen;
  std::vector<Vec3> a = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}};
  std::vector<Vec3> b = {{4, 5, 6}, {0.01f, 0, 0}, {1, 2, 3}};  // same lattice points, other order
  std::vector<Vec3> c = {{4, 5, 6}, {0.0625f, 0, 0}, {1, 2, 3}};  // a whole 1/16 apart
  std::vector<Vec3> d = {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}};  // a repeat
  EXPECT_TRUE(seen.fresh(a));
  EXPECT_FALSE(seen.fresh(b));
  EXPECT_TRUE(seen.fresh(c));
  EXPECT_TRUE(seen.fresh(d));
  EXPECT_TRUE(seen.fresh({}));
  EXPECT_FALSE(seen.fresh({}));
}

TEST(HullTools, IndicesPastThePointsAreFaults) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<Tri> bad = {{0, 1, 3}};
  EXPECT_THROW(hull::corner(p, 0, 1, 3, {0, 0, 1}), tesk::Fault);
  EXPECT_THROW(hull::polygon_hull(p, {{0, 1, 5}, {0, 0, 1}, 0}, 0, 0), tesk::Fault);
  EXPECT_THROW(hull::flatten_lips(p, bad), tesk::Fault);
  std::vector<Tri> bad2 = bad;
  EXPECT_THROW(hull::weld_vertices(p, bad2), tesk::Fault);
  EXPECT_THROW(hull::merge_polygons_with(p, bad, {}), tesk::Fault);
  EXPECT_THROW(hull::mesh_cells(p, bad, 0, {}), tesk::Fault);
}

TEST(HurtVolume, Shapes) {
  tesk::HurtKind kill = tesk::HurtKill{};
  auto box = hull::hurt_volume("lava", kill, cube());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->name, "lava");
  EXPECT_TRUE(box->planes.empty());
  EXPECT_EQ(box->lo, (tesk::Point3{0, 0, 0}));
  EXPECT_EQ(box->hi, (tesk::Point3{1, 1, 1}));

  std::vector<Vec3> turned;
  const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
  for (Vec3 p : cube()) turned.push_back({c * p.x + s * p.z, p.y, -s * p.x + c * p.z});
  auto rot = hull::hurt_volume("r", kill, turned);
  ASSERT_TRUE(rot);
  EXPECT_EQ(rot->planes.size(), 6u);

  std::vector<Vec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
  EXPECT_FALSE(hull::hurt_volume("q", kill, quad));
  std::vector<Vec3> three = cube();
  three.resize(3);
  EXPECT_FALSE(hull::hurt_volume("t", kill, three));
}
