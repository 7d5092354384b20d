// A model's collision hulls from its plane-form collision surfaces: the surface skips
// and counts, the 8-unit box slack, duplicates, the convex attempt and its limits (26
// candidates, 320 units) and the volume test, whose hull volume qhull gives
// independently; then `Props::collide`, which builds them once per model and places
// them with one row per placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "coll_surfaces.h"
#include "engines/iw/scene/collision.h"
#include "engines/iw/scene/props.h"
#include "symbols/symbols.h"
#include "support/hull_faces.h"

#ifdef TESK_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace {

namespace S = tesk_bake::iw::scene;
namespace Z = tesk_bake::iw::zone;
using tesk::Vec3;
using namespace tesk_test::coll;

struct Model {
  std::deque<std::vector<uint8_t>> keep;
  std::vector<Z::CollSurf> surfaces;
  void surface(const std::vector<Tri3>& tris, Vec3 lo, Vec3 hi, uint32_t contents = 1, uint32_t flags = 0) {
    keep.push_back(triangle_bytes(tris));
    surfaces.push_back(coll_surf(Z::View(keep.back()), lo, hi, contents, flags));
  }
  S::ModelHulls hulls() const { return S::model_hulls_of(surfaces); }
};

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

template <typename Game>
void check_collide(const char* word) {
  SCOPED_TRACE(word);
  const uint32_t BARK = 1u << 20, GRASS = 10u << 20;
  const std::vector<uint8_t> tris = triangle_bytes(cube(16));
  Z::XModel crate;
  crate.name = "crate";
  crate.contents = 0x2010001;
  crate.coll_surfs = {coll_surf(Z::View(tris), {0, 0, 0}, {16, 16, 16}, 1, BARK | 0x8),
                      coll_surf(Z::View(tris), {0, 0, 0}, {16, 16, 17}, 1, GRASS)};
  Z::XModel bare;
  bare.name = "bare";
  Z::XModel stray = crate;
  stray.name = "stray";
  Z::Zone<Game> z{Z::View{}};
  z.link(Game::AssetType::Image, "stray", Z::Image{});  // filed, but not as a model
  const uint32_t key = z.link(Game::AssetType::XModel, "crate", crate);
  z.link(Game::AssetType::XModel, "bare", bare);

  S::Props props;
  tesk_bake::ir::Provenance provenance;
  provenance.push({});  // rows count from the list's length
  tesk_bake::ir::SceneModel target;

  // Turned a quarter about z at scale 2: (x, y, z) goes to (100 − 2y, 2x, 2z).
  S::Placement turned;
  turned.origin = {100, 0, 0};
  turned.axes = {Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1}};
  turned.scale = 2;
  ASSERT_EQ(props.collide(z, crate, turned, 9, tesk_bake::ir::NONE, provenance, target), 1u);
  EXPECT_EQ(props.tris_rebuilt, 12u);
  EXPECT_EQ(props.tris_rejected, 0u);
  EXPECT_EQ(props.grass_surfaces, 1u);
  ASSERT_EQ(props.model_hulls.size(), 1u);
  const tesk_bake::ir::Hull cached = props.model_hulls.at(key).hulls.at(0);
  ASSERT_EQ(target.hulls.size(), 1u);
  const tesk_bake::ir::Hull& a = target.hulls[0];
  ASSERT_EQ(a.points.size(), cached.points.size());
  for (size_t i = 0; i < a.points.size(); ++i) {
    const Vec3 p = cached.points[i];
    EXPECT_EQ(a.points[i], (Vec3{100 - 2 * p.y, 2 * p.x, 2 * p.z}));
  }
  EXPECT_EQ(a.face_list, cached.face_list) << "a rotation keeps the winding";
  EXPECT_EQ(a.flags, 4u);
  EXPECT_EQ(a.kind, 3);

  // Mirrored in x, placed from a record whose triangles are gone: the cached hulls are
  // used and nothing is counted again.
  Z::XModel gutted = crate;
  for (Z::CollSurf& c : gutted.coll_surfs) c.tris = {};
  S::Placement mirrored;
  mirrored.origin = {0, 50, 0};
  mirrored.axes[0] = {-1, 0, 0};
  ASSERT_EQ(props.collide(z, gutted, mirrored, 10, 4, provenance, target), 1u);
  EXPECT_EQ(props.tris_rebuilt, 12u);
  EXPECT_EQ(props.grass_surfaces, 1u);
  EXPECT_EQ(props.model_hulls.size(), 1u);
  ASSERT_EQ(target.hulls.size(), 2u);
  const tesk_bake::ir::Hull& b = target.hulls[1];
  const auto b_faces = tesk_test::loops_of(b), cached_faces = tesk_test::loops_of(cached);
  ASSERT_EQ(b_faces.size(), cached_faces.size());
  for (size_t f = 0; f < b_faces.size(); ++f)
    EXPECT_EQ(b_faces[f], std::vector<size_t>(cached_faces[f].rbegin(), cached_faces[f].rend()));
  for (size_t i = 0; i < b.points.size(); ++i) {
    const Vec3 p = cached.points[i];
    EXPECT_EQ(b.points[i], (Vec3{-p.x, 50 + p.y, p.z}));
  }

  // One mesh-hull row per placement.
  EXPECT_EQ(target.hull_rows, (std::vector<uint32_t>{1, 2}));
  ASSERT_EQ(provenance.sources.size(), 3u);
  for (uint32_t r : {1u, 2u}) {
    const tesk::symbols::Source& row = provenance.sources[r];
    EXPECT_EQ(row.kind, static_cast<uint8_t>(tesk::symbols::SourceKind::MeshHull));
    EXPECT_EQ(row.index, 8 + r);
    EXPECT_EQ(row.key_a, BARK | 0x8) << "the first collision surface's flags";
    EXPECT_EQ(row.key_b, 0x2010001u) << "the model's contents";
    EXPECT_EQ(provenance.strings.texts.at(row.name), "crate collision");
    EXPECT_EQ(row.model, tesk_bake::ir::NONE);
    EXPECT_EQ(row.sub, tesk_bake::ir::NONE);
    EXPECT_EQ(row.material, tesk_bake::ir::NONE);
    EXPECT_EQ(row.extra, tesk_bake::ir::NONE);
  }
  EXPECT_EQ(provenance.sources[1].entity, tesk_bake::ir::NONE);
  EXPECT_EQ(provenance.sources[2].entity, 4u);

  // Without collision surfaces the empty list is kept and nothing is placed, every time;
  // a model the zone does not file as a model is not kept at all.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(props.collide(z, bare, turned, 11, 0, provenance, target), 0u);
  EXPECT_EQ(props.collide(z, stray, turned, 12, 0, provenance, target), 0u);
  EXPECT_EQ(props.model_hulls.size(), 2u);
  EXPECT_TRUE(props.model_hulls.at(*z.find(Game::AssetType::XModel, "bare")).hulls.empty());
  EXPECT_EQ(provenance.sources.size(), 3u);
  EXPECT_EQ(target.hulls.size(), 2u);
  EXPECT_EQ(props.tris_rebuilt, 12u);

  // The row name in other provenances is what their own interning gives: one holding
  // another text where the name was, one too short to reach it, one holding the name
  // further on; then the first again, which gains no second copy.
  const size_t texts = provenance.strings.size();
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    tesk_bake::ir::Provenance other;
    if (k == 0) other.strings.intern("crate");
    if (k == 2)
      for (const char* t : {"x", "y", "crate collision"}) other.strings.intern(t);
    tesk_bake::ir::Provenance& into = k == 3 ? provenance : other;
    const size_t before = into.strings.size();
    tesk_bake::ir::SceneModel more;
    ASSERT_EQ(props.collide(z, crate, turned, 13, 0, into, more), 1u);
    const uint32_t name = into.sources.back().name;
    EXPECT_EQ(into.strings.texts.at(name), "crate collision");
    EXPECT_EQ(name, into.strings.intern("crate collision"));
    EXPECT_EQ(into.strings.size(), k == 0 || k == 1 ? before + 1 : before);
  }
  EXPECT_EQ(provenance.strings.size(), texts);
}

TEST(IwModelCollide, CachedOncePlacedEachTime) {
  check_collide<Z::Iw3>("cod4");
  check_collide<Z::Iw4>("mw2");
  check_collide<Z::T5>("bo1");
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
