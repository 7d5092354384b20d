/*
 * Checks how breakable glass panes are made from brush models and entity text. Each test writes
 * triangles into the lumps of an in-memory level, parses a few entities and calls the glass
 * builder, which welds the drawn points, hulls them and emits a breakable with bounds and health.
 * Past 64 distinct points the hull falls back to the bounding box. Where qhull is available, the
 * hulls are also compared facet by facet with its result. Hull points stay in the map's own axes,
 * while breakable bounds and positions are turned to (x, z, -y).
 */
#include "engines/apex/brushes/glass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/error_of.h"
#include "support/hull_faces.h"

#ifdef TESK_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::put;
using tesk::Vec3;

// Brush model i draws one unlit mesh of the triangles of `shapes[i]`.
bsp::Rbsp map_of(const std::vector<std::vector<Vec3>>& shapes) {
  // Record sizes matter here: a position takes 12 bytes, a vertex 20, an index 2, a material sort
  // 12, a mesh 28 and a model 64. Fields the tests do not need are left zero.
  Bytes positions, verts, indices, meshes, sorts, models, texdata(16, 0), strings{'x', 0};
  for (size_t m = 0; m < shapes.size(); ++m) {
    // Both are taken before the shape's data is appended, so they give its first vertex and its
    // first index.
    const uint32_t base = uint32_t(verts.size() / 20), first = uint32_t(indices.size() / 2);
    for (size_t k = 0; k < shapes[m].size(); ++k) {
      put(positions, shapes[m][k].x);
      put(positions, shapes[m][k].y);
      put(positions, shapes[m][k].z);
      put(verts, uint32_t(positions.size() / 12 - 1));
      verts.resize(verts.size() + 16, 0);
      // Indices restart at 0 for each shape, and the sort's base moves them to the shape's own
      // vertices. Being 16-bit, they limit a shape to 65536 corners.
      put(indices, uint16_t(k));
    }
    put(sorts, int16_t(0));
    put(sorts, int16_t(-1));
    put(sorts, uint32_t(0));
    put(sorts, base);
    put(meshes, first);
    put(meshes, uint16_t(shapes[m].size() / 3));
    meshes.resize(meshes.size() + 16, 0);
    put(meshes, uint16_t(m));
    put(meshes, 2u << 9);
    Bytes model(64, 0);
    // Model m draws exactly one mesh, number m: the first mesh is stored at byte 24 and the mesh
    // count at byte 28.
    const uint32_t one = 1, at = uint32_t(m);
    std::memcpy(model.data() + 24, &at, 4);
    std::memcpy(model.data() + 28, &one, 4);
    models.insert(models.end(), model.begin(), model.end());
  }
  bsp::Rbsp b;
  for (auto [l, bytes] : std::vector<std::pair<uint8_t, Bytes>>{{0x03, positions}, {0x47, verts}, {0x4F, indices},
                                                                {0x50, meshes}, {0x52, sorts}, {0x0E, models},
                                                                {0x02, texdata}, {0x0F, strings}})
    b.put(l, bytes);
  return b;
}

// The triangles of the box's six sides, as two quads per side.
std::vector<Vec3> box(Vec3 lo, Vec3 hi) {
  // Bits 0, 1 and 2 of the corner number choose the high x, y and z, so corner 5 is (hi.x, lo.y,
  // hi.z).
  auto c = [&](int i) { return Vec3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Vec3> out;
  for (const auto& q : quads)
    for (int k : {0, 1, 2, 0, 2, 3}) out.push_back(c(q[k]));
  return out;
}

// A fan of triangles over `n` points on a circle of radius 10 in z = 0 and z = 4.
std::vector<Vec3> drum(size_t n) {
  std::vector<Vec3> ring;
  for (size_t i = 0; i < n; ++i) {
    const float a = float(i) * 6.2831853f / float(n);
    ring.push_back({10 * std::cos(a), 10 * std::sin(a), float(i % 2) * 4});
  }
  std::vector<Vec3> out;
  // The fan uses each ring point at least once, so the drawn shape has exactly n distinct points
  // although it has 3 * (n - 2) corners. That lets a test sit on either side of the point limit.
  for (size_t i = 1; i + 1 < n; ++i) out.insert(out.end(), {ring[0], ring[i], ring[i + 1]});
  return out;
}

std::vector<tesk_bake::q3::entities::RawEntity> ents(const std::string& text) {
  return tesk_bake::q3::entities::parse(text);
}

// One material, neither sky nor blended, for the single surface that the meshes of map_of refer
// to.
material::Table table() {
  material::Table t;
  t.materials.resize(1);
  t.sky = t.alpha_blend = {false};
  return t;
}

TEST(ApexGlass, PanesAndLeftOut) {
  const bsp::Rbsp b = map_of({box({0, 0, 0}, {64, 2, 128}), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                              box({0, 0, 0}, {10, 10, 10})});
  const auto e = ents(R"(
    { "classname" "breachable_glass" "model" "*0" "health" "250" "origin" "1 2 3" }
    { "classname" "func_brush" "model" "*1" }
    { "model" "*1" }
    { "classname" "breachable_glass" "model" "models/x.rmdl" }
    { "classname" "breachable_glass" "model" "*1" }
    { "classname" "breachable_glass" "model" "*2" }
  )");
  // The last argument is the number given to the first pane's model; later panes count on from it.
  // The pane naming an .rmdl file gives neither a pane nor a left-out count, because its model is
  // not a brush model.
  const brushes::Glass g = brushes::glass(b, table(), {}, e, 4);
  ASSERT_EQ(g.breakables.size(), 2u);
  EXPECT_EQ(g.breakables[0].model, 4u);
  EXPECT_EQ(g.breakables[1].model, 5u);  // no gap after the pane drawn as nothing
  EXPECT_EQ(g.breakables[0].health, 250u);
  EXPECT_EQ(g.breakables[0].kind, tesk::BreakableKind::Glass);
  // The box spans y 0..2 and z 0..128 and the origin is (1, 2, 3). Up becomes z + 3, giving
  // 3..131, and depth becomes -(y + 2), giving -4..-2. The sign change swaps which y ends up in lo
  // and which in hi.
  EXPECT_EQ(g.breakables[0].lo, (Vec3{1, 3, -4}));
  EXPECT_EQ(g.breakables[0].hi, (Vec3{65, 131, -2}));
  EXPECT_EQ(g.positions[0], (Vec3{1, 3, -2}));
  // A pane without an origin sits at zero.
  EXPECT_EQ(g.positions[1], (Vec3{0, 0, 0}));
  ASSERT_EQ(g.models.size(), 2u);
  ASSERT_EQ(g.models[0].hulls.size(), 1u);
  EXPECT_EQ(g.models[0].hulls[0].points.size(), 8u);  // each corner once
  EXPECT_EQ(g.models[0].hulls[0].face_count(), 6u);
  EXPECT_TRUE(g.models[0].hull_rows.empty());
  EXPECT_EQ(g.models[0].faces.size(), 1u);
  // Entities are counted by class name, with the empty key for the one that has none. A pane whose
  // model yields no hull gets its own label, so it is not mistaken for an unsupported class.
  EXPECT_EQ(g.left_out, (std::map<std::string, size_t>{{"", 1}, {"breachable_glass (nothing drawn)", 1}, {"func_brush", 1}}));
  // A model number past the last one is an error for the whole call, not a left-out entity.
  EXPECT_EQ(apex_test::error_of([&] { brushes::glass(b, table(), {}, ents(R"({ "classname" "breachable_glass" "model" "*3" })"), 1); }),
            "the level has no model 3");
}

TEST(ApexGlass, Health) {
  const bsp::Rbsp b = map_of({box({0, 0, 0}, {1, 1, 1})});
  // Health is clamped to 1..4294967295, so 0.5 and -3 become 1 and 1e12 saturates. Text that is
  // not a finite number gives 1, as does a missing key, and surrounding spaces are ignored.
  const std::pair<const char*, uint32_t> cases[] = {{"250", 250},  {"0.5", 1}, {"-3", 1},  {"1e12", 4294967295u},
                                                    {"inf", 1},    {"abc", 1}, {" 7 ", 7}, {"nan", 1}};
  for (const auto& [text, want] : cases) {
    const auto g = brushes::glass(b, table(), {}, ents(std::string(R"({ "classname" "breachable_glass" "model" "*0" "health" ")") + text + "\" }"), 1);
    ASSERT_EQ(g.breakables.size(), 1u) << text;
    EXPECT_EQ(g.breakables[0].health, want) << text;
  }
  EXPECT_EQ(brushes::glass(b, table(), {}, ents(R"({ "classname" "breachable_glass" "model" "*0" })"), 1).breakables[0].health, 1u);
}

TEST(ApexGlass, ManyPointsHullTheirBox) {
  // 64 distinct points are still hulled as they are; 65 is the first count that is replaced by the
  // eight corners of the box.
  for (size_t n : {64, 65}) {
    const bsp::Rbsp b = map_of({drum(n)});
    const auto g = brushes::glass(b, table(), {}, ents(R"({ "classname" "breachable_glass" "model" "*0" })"), 1);
    ASSERT_EQ(g.models.size(), 1u) << n;
    const auto& pts = g.models[0].hulls[0].points;
    if (n == 64) {
      EXPECT_EQ(pts.size(), 64u);
    } else {
      ASSERT_EQ(pts.size(), 8u);
      // (min x, min y, min z), (max x, min y, min z), ... (max x, max y, max z).
      EXPECT_EQ(pts[1].x, 10);
      // With 65 points none lands exactly opposite the first one, so the lowest x is about -9.99
      // and not -10. The highest is exactly 10, from the point at angle 0.
      EXPECT_LT(pts[0].x, -9.9f);
      EXPECT_EQ(pts[0].y, pts[1].y);
      EXPECT_EQ(pts[2].y, pts[7].y);
      EXPECT_EQ(pts[3].z, 0);
      EXPECT_EQ(pts[4].z, 4);
      EXPECT_EQ(pts[7].x, 10);
      EXPECT_EQ(g.models[0].hulls[0].face_count(), 6u);
    }
  }
}

TEST(ApexGlass, DistinctPointsMatchThePairwiseTest) {
  std::vector<Vec3> pts;
  // The steps are shorter than the 0.01 weld distance, so neighbours merge, and the 7 * 5 * 3 =
  // 105 different points repeat within the 400.
  for (int i = 0; i < 400; ++i) pts.push_back({float(i % 7) * 0.006f, float(i % 5) * 0.004f, float(i % 3) * 0.005f});
  std::vector<Vec3> want;
  // Greedy reference: a point is kept unless it lies closer than 0.01 to one kept earlier. The
  // outcome depends on input order, so the tested function must visit points in the same order and
  // keep the first of each cluster.
  for (const Vec3& p : pts) {
    bool near = false;
    for (const Vec3& q : want) {
      const Vec3 d = p - q;
      near = near || std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < 0.01f;
    }
    if (!near) want.push_back(p);
  }
  EXPECT_EQ(brushes::distinct_points(pts), want);
  EXPECT_GT(want.size(), 1u);
}

#ifdef TESK_HAVE_QHULL
struct QFacet {
  // Unit normal pointing out of the hull, so points inside give a negative n.p + offset.
  std::array<double, 3> normal;
  double offset;  // n.p + offset = 0 on the facet
};

struct QHull {
  std::vector<QFacet> facets;
  std::vector<Vec3> vertices;
};

// Returns empty lists when qhull fails, which is why callers first assert at least four facets or
// vertices.
QHull qhull_of(const std::vector<Vec3>& points) {
  std::vector<double> coords;
  for (const Vec3& p : points) coords.insert(coords.end(), {p.x, p.y, p.z});
  QHull out;
  qhT qh_qh;
  // The FORALL macros below expand to code that uses variables named qh, facet and vertex, so
  // these names must stay.
  qhT* qh = &qh_qh;
  // The context must be cleared before its first use by qh_new_qhull.
  qh_zero(qh, stderr);
  // Facets merged while their centrums lie within 0.001 of each other's planes, as
  // `hull_faces` keeps points within 0.001 of a plane on it.
  char opts[] = "qhull C-0.001";
  if (qh_new_qhull(qh, 3, int(points.size()), coords.data(), False, opts, nullptr, stderr) == 0) {
    facetT* facet;
    vertexT* vertex;
    FORALLfacets { out.facets.push_back({{facet->normal[0], facet->normal[1], facet->normal[2]}, facet->offset}); }
    FORALLvertices { out.vertices.push_back({float(vertex->point[0]), float(vertex->point[1]), float(vertex->point[2])}); }
  }
  // Long blocks are released first, then the short-block memory. Facets and vertices belong to the
  // context, so they are copied out before this point.
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);
  return out;
}

// Arithmetic wraps at 32 bits, so a given seed yields the same points everywhere. The low 8 bits
// are dropped because they repeat with short periods in such a generator.
uint32_t lcg(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Consecutive triples of `points` as triangles, the last point repeated to fill one.
std::vector<Vec3> as_triangles(std::vector<Vec3> points) {
  while (points.size() % 3) points.push_back(points.back());
  return points;
}

// The pane's hull against qhull's hull of the points the pane drew: every qhull facet
// is one face of ours holding exactly the points on its plane, wound counter-clockwise
// seen from outside when it has four or more, and no face is left over; every qhull vertex of the drawn points
// lies within the weld distance of a hull point (the box corners past 64 points).
TEST(ApexGlass, HullsAgreeWithQhull) {
  uint32_t seed = 5;
  // Steps of 0.0001 from -1 to 1. The calls inside braces are evaluated left to right, which keeps
  // the point sets reproducible.
  auto unit = [&] { return float(lcg(seed) % 20001) / 10000.0f - 1; };
  std::vector<Vec3> sphere, doubled, cloud;
  while (sphere.size() < 40) {
    const Vec3 d{unit(), unit(), unit()};
    // Directions too short to normalise well or outside the unit ball are drawn again; the rest
    // are scaled onto a sphere of radius 50.
    const float l = tesk::length(d);
    if (l > 0.2f && l < 1) sphere.push_back(d * (50 / l));
  }
  // The copy is about 0.0054 away, within the weld distance, so 40 points must weld back to 20.
  for (size_t i = 0; i < 20; ++i) doubled.insert(doubled.end(), {sphere[i], sphere[i] + Vec3{0.004f, -0.003f, 0.002f}});
  for (size_t i = 0; i < 80; ++i) cloud.push_back({unit() * 30, unit() * 4, unit() * 60});
  std::vector<Vec3> grid;  // a pane of 5 x 3 quads a side: points inside its faces
  for (float y : {0.0f, 2.0f})
    for (int i = 0; i <= 5; ++i)
      for (int j = 0; j <= 3; ++j) grid.push_back({float(i) * 12.8f, y, float(j) * 40});
  std::vector<Vec3> prism;  // a tilted 12-sided pane
  for (float h : {0.0f, 3.0f})
    for (int i = 0; i < 12; ++i) {
      // Steps of 30 degrees, with the prism then tilted 30 degrees about x. Twelve sides and two
      // caps give the 14 faces expected below.
      const float a = float(i) * 0.5235988f, x = 20 * std::cos(a), y = 20 * std::sin(a);
      prism.push_back({x, y * 0.8660254f - h * 0.5f, y * 0.5f + h * 0.8660254f});
    }
  struct Case {
    const char* what;
    std::vector<Vec3> triangles;
    // A face count of 0 leaves the number open, and the hull is then held to qhull's count alone.
    size_t points, faces;  // of our hull
  };
  const Case cases[] = {
      {"thin pane", box({0, 0, 0}, {64, 2, 128}), 8, 6},
      {"subdivided pane", as_triangles(grid), 48, 6},
      {"tilted prism", as_triangles(prism), 24, 14},
      {"points on a sphere", as_triangles(sphere), 40, 0},
      {"welded near-duplicates", as_triangles(doubled), 20, 0},
      {"81 points: their box", as_triangles(cloud), 8, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto g = brushes::glass(map_of({c.triangles}), table(), {}, ents(R"({ "classname" "breachable_glass" "model" "*0" })"), 1);
    ASSERT_EQ(g.models.size(), 1u);
    ASSERT_EQ(g.models[0].hulls.size(), 1u);
    const tesk_bake::ir::Hull& h = g.models[0].hulls[0];
    EXPECT_EQ(h.points.size(), c.points);
    // Built from our own hull points, so a facet can be matched by point index.
    const QHull q = qhull_of(h.points);
    ASSERT_GE(q.facets.size(), 4u);
    const auto loops = tesk_test::loops_of(h);
    if (c.faces) EXPECT_EQ(loops.size(), c.faces);
    EXPECT_EQ(loops.size(), q.facets.size());
    std::vector<bool> matched(loops.size());
    for (const QFacet& f : q.facets) {
      // Indices of the points on the facet's plane, in ascending order. The loop is sorted too, so
      // comparing the vectors compares sets, including points in the interior of a face.
      std::vector<size_t> on;
      for (size_t i = 0; i < h.points.size(); ++i) {
        const Vec3& p = h.points[i];
        if (std::fabs(f.normal[0] * p.x + f.normal[1] * p.y + f.normal[2] * p.z + f.offset) < 0.002) on.push_back(i);
      }
      bool found = false;
      for (size_t k = 0; k < loops.size() && !found; ++k) {
        std::vector<size_t> face = loops[k];
        std::sort(face.begin(), face.end());
        // A loop may serve one facet only. Together with the equal counts above, this means that
        // no face of ours is left over.
        if (face != on || matched[k]) continue;
        found = matched[k] = true;
        // Newell's normal of the loop as wound; triangles keep their index order, and
        // whoever takes the hull orients them by its centre.
        const auto& loop = loops[k];
        if (loop.size() < 4) continue;
        // Summed over the closed loop, with the modulo joining the last point to the first. A
        // positive dot product with the outward normal means counter-clockwise seen from outside.
        std::array<double, 3> n{};
        for (size_t i = 0; i < loop.size(); ++i) {
          const Vec3 &a = h.points[loop[i]], &b = h.points[loop[(i + 1) % loop.size()]];
          n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
          n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
          n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
        }
        EXPECT_GT(n[0] * f.normal[0] + n[1] * f.normal[1] + n[2] * f.normal[2], 0) << "face " << k;
      }
      EXPECT_TRUE(found) << "a facet of " << on.size() << " points";
    }
    const QHull drawn = qhull_of(c.triangles);
    ASSERT_GE(drawn.vertices.size(), 4u);
    // This counts triangle corners, not distinct points. Here the cloud alone exceeds 64, with 81
    // corners from 80 points; a new case with many shared corners would take this branch as well.
    if (c.triangles.size() > 64) {
      // The box: the drawn hull's own extremes.
      Vec3 lo = drawn.vertices[0], hi = lo;
      for (const Vec3& v : drawn.vertices) {
        lo = tesk::vmin(lo, v);
        hi = tesk::vmax(hi, v);
      }
      // Box corners are ordered from the minimum to the maximum, so the first and last are the two
      // extremes.
      EXPECT_EQ(h.points.front(), lo);
      EXPECT_EQ(h.points.back(), hi);
      continue;
    }
    for (const Vec3& v : drawn.vertices) {
      float nearest = INFINITY;
      for (const Vec3& p : h.points) nearest = std::min(nearest, tesk::length(v - p));
      EXPECT_LT(nearest, 0.01f);
    }
  }
}
#endif

}  // namespace
