// Overlays and infodecals over small in-memory maps, and the convex clipper they share
// (against Shapely's intersections of random convex pairs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <random>

#include "engines/source/bsp/bsp.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/scene/box_tree.h"
#include "engines/source/scene/overlays.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
#include "scene/report/report.h"
#include "support/pillow.h"
#include "symbols/symbols.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace scene = tesk_bake::source::scene;
using scene::ClipPoint;
using tesk_bake::source::Vec3;
using Poly = std::vector<std::array<float, 2>>;

// Shoelace sum over the closed outline, with the modulo joining the last corner to the first. The
// absolute value makes the winding irrelevant, and an empty polygon gives 0 because the loop never
// reaches the modulo.
double area(const std::vector<ClipPoint>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& q = p[(i + 1) % p.size()];
    a += double(p[i].x) * q.y - double(q.x) * p[i].y;
  }
  return std::abs(a) / 2;
}

Poly reversed(Poly p) {
  std::reverse(p.begin(), p.end());
  return p;
}

// The square spans 0..2 with u = x / 2 and v = y / 2, and the clip covers x from 1 to 3, so a 1 x
// 2 strip of area 2 remains. Corners made by the cut at x = 1 must carry u = 0.5, and the reversed
// clip must keep the same side.
TEST(SourceClip, CutsInterpolateAndEitherWindingAgrees) {
  const std::vector<ClipPoint> square = {{0, 0, 0, 0}, {2, 0, 1, 0}, {2, 2, 1, 1}, {0, 2, 0, 1}};
  const Poly half = {{1, -1}, {3, -1}, {3, 3}, {1, 3}};
  for (const Poly& clip : {half, reversed(half)}) {
    const auto out = scene::clip_to_convex(square, clip);
    EXPECT_NEAR(area(out), 2.0, 1e-6);
    for (const ClipPoint& p : out) {
      EXPECT_GE(p.x, 1 - 1e-6);
      EXPECT_NEAR(p.u, p.x / 2, 1e-6) << "u follows x along the cut";
      EXPECT_NEAR(p.v, p.y / 2, 1e-6);
    }
  }
  // A degenerate edge is skipped; a point 0.0005 outside an edge stays.
  const Poly with_dup = {{1, -1}, {1, -1}, {3, -1}, {3, 3}, {1, 3}};
  EXPECT_NEAR(area(scene::clip_to_convex(square, with_dup)), 2.0, 1e-6);
  const auto kept = scene::clip_to_convex({{0.9995f, 1, 0, 0}}, half);
  EXPECT_EQ(kept.size(), 1u);
  // 0.002 outside the edge is too far, so the tolerance lies between 0.0005 and 0.002.
  EXPECT_TRUE(scene::clip_to_convex({{0.998f, 1, 0, 0}}, half).empty());
  EXPECT_TRUE(scene::clip_to_convex(square, {{5, 5}, {6, 5}, {6, 6}}).empty());
  // An empty clip polygon means no clipping: the subject comes back unchanged, not empty.
  EXPECT_EQ(scene::clip_to_convex(square, {}), square);
}

// A random convex polygon: the hull of points on a circle at sorted angles.
Poly random_convex(std::mt19937& rng) {
  std::uniform_real_distribution<float> c(-10, 10), r(0.5f, 8), a(0, 6.2831853f);
  const float cx = c(rng), cy = c(rng), rad = r(rng);
  // Three to eight corners. Points on one circle taken in angle order are always convex, so no
  // hull has to be computed.
  std::vector<float> angles(3 + rng() % 6);
  for (float& t : angles) t = a(rng);
  std::sort(angles.begin(), angles.end());
  Poly p;
  for (float t : angles) p.push_back({cx + rad * std::cos(t), cy + rad * std::sin(t)});
  return p;
}

TEST(SourceClip, AreasMatchShapely) {
  // The import is tried in a separate Python run first, so a machine without Shapely skips the
  // test instead of failing it.
  if (tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, "-c", "import shapely"}) != 0)
    GTEST_SKIP() << "python3-shapely is not installed";
  // A fixed seed repeats the same sequence on each run, so a failing pair can be found again.
  std::mt19937 rng(7);
  std::vector<std::pair<Poly, Poly>> pairs;
  const auto in = tesk_bake::testing::temp_path("clip-in"), out = tesk_bake::testing::temp_path("clip-out");
  {
    // The stream has its own block so that its destructor flushes and closes the file before
    // Python reads it.
    std::ofstream f(in);
    for (int i = 0; i < 10000; ++i) {
      Poly s = random_convex(rng), c = random_convex(rng);
      // Sorted angles wind counter-clockwise, so every second clip is reversed to cover both
      // windings.
      if (i % 2) c = reversed(c);
      // Nine significant digits are enough to restore a float exactly, so both sides work on the
      // same coordinates.
      for (size_t k = 0; k < s.size(); ++k) f << (k ? " " : "") << fmt::format("{:.9g},{:.9g}", s[k][0], s[k][1]);
      f << ";";
      for (size_t k = 0; k < c.size(); ++k) f << (k ? " " : "") << fmt::format("{:.9g},{:.9g}", c[k][0], c[k][1]);
      f << "\n";
      pairs.emplace_back(std::move(s), std::move(c));
    }
  }
  ASSERT_EQ(tesk_bake::testing::run_python({tesk_bake::testing::PYTHON, TESK_CLIP_ORACLE_PY, in.string()},
                                           ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)),
            0);
  std::ifstream got(out);
  for (const auto& [s, c] : pairs) {
    double want = 0;
    // Areas are read in the order the pairs were written; too few of them stops the test here
    // instead of comparing against 0.
    ASSERT_TRUE(got >> want);
    std::vector<ClipPoint> subject;
    for (const auto& p : s) subject.push_back({p[0], p[1], 0, 0});
    const auto clipped = scene::clip_to_convex(subject, c);
    // The tolerance is absolute below an area of 1 and relative above it: 0.002 for an area of
    // 0.5, 0.1 for an area of 50.
    EXPECT_NEAR(area(clipped), want, 2e-3 * std::max(1.0, want));
  }
  std::filesystem::remove(in);
  std::filesystem::remove(out);
}

// A map of quads in one texinfo naming "decals/x" (and one in "tools/toolsnodraw").
struct Map {
  bsp::Bsp m;
  Map() {
    // The stored name has capitals while Folder writes decals/x.vmt, so finding the material takes
    // a match that ignores case. The final 0 ends the string, which the table's single offset, 0,
    // points to.
    m.texdata_string_data = {'D', 'e', 'c', 'a', 'l', 's', '/', 'X', 0};
    m.texdata_string_table = {0};
    m.texdata.push_back({});
    bsp::TexInfo ti;
    // Lightmap coordinates equal world x and y, one luxel per unit, so expected lightmap uvs can
    // be worked out by hand.
    ti.lightmap_vecs = {{{1, 0, 0, 0}, {0, 1, 0, 0}}};
    m.texinfo = {ti};
    ti.flags = 0x80;  // nodraw
    // A copy of the first texinfo that differs in its flags alone, so a face using it is told
    // apart by the nodraw bit.
    m.texinfo.push_back(ti);
    m.models.push_back({});
  }
  // A quad of `corners` on the plane (n, dist).
  uint32_t quad(std::array<Vec3, 4> corners, Vec3 n, int16_t texinfo = 0) {
    // Each quad gets its own vertices and edges, even where quads touch, so faces are related by
    // position and not by shared indices.
    const uint16_t v0 = uint16_t(m.vertices.size());
    bsp::Face f;
    f.first_edge = int32_t(m.surfedges.size());
    f.edge_count = 4;
    f.texinfo = texinfo;
    // -1 marks a face without a displacement.
    f.dispinfo = -1;
    f.lightmap_size = {16, 16};
    for (uint16_t k = 0; k < 4; ++k) {
      m.vertices.push_back(corners[k]);
      // The surfedge is pushed before its edge, while edges.size() is still the index that edge
      // will get. The last edge wraps back to v0 and closes the loop.
      m.surfedges.push_back(int32_t(m.edges.size()));
      m.edges.push_back({uint16_t(v0 + k), uint16_t(v0 + (k + 1) % 4)});
    }
    f.plane = uint16_t(m.planes.size());
    // The distance is n · corner 0, so the plane passes through the quad only if n is its unit
    // normal and the corners are coplanar. A ceiling at z = 100 with n = (0, 0, 1) gets 100.
    m.planes.push_back({n, n[0] * corners[0][0] + n[1] * corners[0][1] + n[2] * corners[0][2], 0});
    m.faces.push_back(f);
    // Model 0 is the world, and its count has to grow with the face list for the new quad to
    // belong to it.
    m.models[0].face_count = int32_t(m.faces.size());
    return uint32_t(m.faces.size() - 1);
  }
};

// A scratch game folder mounted in a vfs, together with the tables, report and scene that a pass
// fills. A test makes a new one for each run so that counts and notes start empty.
struct Folder {
  tesk_test::Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  tesk_bake::bake::report::Report report;
  scene::MaterialTable table;
  std::optional<scene::TextureCache> textures;
  tesk_bake::ir::Provenance symbols;
  tesk_bake::ir::SceneModel world;
  Folder() {
    tesk_test::vtf::VtfWriter w;
    // The 128 x 64 size is what the tests measure: a decal's size in units is this times its
    // scale. The data is four bytes per pixel.
    w.width = 128, w.height = 64;
    w.data.assign(128 * 64 * 4, 200);
    dir.put("materials/decals/x.vtf", w.build());
    // Four materials share the one texture and differ only in $decalscale: 0.5, 0, -1 and a word
    // that is no number.
    for (const char* scale : {"half", "zero", "minus", "word"}) {
      const std::string value = std::string(scale) == "half" ? "0.5" : std::string(scale) == "zero" ? "0"
                                : std::string(scale) == "minus" ? "-1" : "abc";
      dir.put(fmt::format("materials/decals/{}.vmt", scale),
              fmt::format("LightmappedGeneric {{ $basetexture decals/x $decalscale \"{}\" }}", value));
    }
    dir.put("materials/decals/x.vmt", std::string("LightmappedGeneric { $basetexture decals/x }"));
    vfs.add_path(dir.root.string());
    // The cache is optional because it is built here, once the files are written and the folder is
    // mounted.
    textures.emplace(vfs, 0);
  }
  scene::DecalInputs inputs(const bsp::Bsp& m, const std::map<uint32_t, uint32_t>& tiles) {
    // Static, so that it outlives the call even if the returned inputs only refer to it.
    static const std::optional<tesk_bake::source::props::Sun> no_sun;
    return {m, vfs, table, *textures, tiles, nullptr, no_sun};
  }
};

// Builds an overlay clipped to `faces`, which must fit the overlay's fixed face array: the copy
// doesn't check.
bsp::Overlay overlay(std::vector<int32_t> faces, Vec3 normal = {0, 0, 1}) {
  bsp::Overlay o;
  o.texinfo = 0;
  o.face_count = uint16_t(faces.size());
  std::copy(faces.begin(), faces.end(), o.faces.begin());
  o.u = {0, 1}, o.v = {0, 1};
  // A 20-unit quad around the origin; U along +x.
  o.uv_points = {Vec3{-10, -10, 1}, Vec3{-10, 10, 0}, Vec3{10, 10, 0}, Vec3{10, -10, 0}};
  o.origin = {0, 0, 0};
  o.basis_normal = normal;
  return o;
}

TEST(SourceOverlays, FacesClippingAndOutcomes) {
  Map map;
  const uint32_t floor = map.quad({Vec3{0, -50, 0}, Vec3{50, -50, 0}, Vec3{50, 50, 0}, Vec3{0, 50, 0}}, {0, 0, 1});
  const uint32_t wall = map.quad({Vec3{0, 0, 0}, Vec3{0, 50, 0}, Vec3{0, 50, 50}, Vec3{0, 0, 50}}, {1, 0, 0});
  const uint32_t far = map.quad({Vec3{100, 100, 0}, Vec3{150, 100, 0}, Vec3{150, 150, 0}, Vec3{100, 150, 0}}, {0, 0, 1});
  map.m.overlays = {overlay({}),                                         // no faces: unclipped
                    overlay({int32_t(floor), int32_t(floor), -1, 99}),    // the repeated face once
                    overlay({int32_t(wall)}),                            // only a steep face: unclipped
                    overlay({int32_t(far)}),                             // clipped away: dropped
                    overlay({int32_t(floor)}, {0, 0, 0}),                // no normal: skipped
                    overlay({int32_t(floor)}, {0, 1, 0})};               // U along the normal: skipped
  // The third components of the first uv_points hold the U axis, (1, 0, 0) by default. Here it
  // becomes (0, 1, 0), the same as this overlay's normal, which leaves no direction for V.
  map.m.overlays[5].uv_points[1][2] = 0, map.m.overlays[5].uv_points[0][2] = 0, map.m.overlays[5].uv_points[1][2] = 1;
  Folder g;
  const std::map<uint32_t, uint32_t> tiles = {{floor, 7}};
  scene::add_overlays(g.inputs(map.m, tiles), g.world, g.report, g.symbols);
  // Overlays 0, 1 and 2 give one face each, in that order. Overlay 3 is clipped to nothing, and 4
  // and 5 stop before any clipping.
  ASSERT_EQ(g.world.faces.size(), 3u);
  EXPECT_EQ(g.report.notes,
            std::vector<std::string>{"3 overlays baked as decals (2 with no face to clip to, 1 dropped for missing their own faces)"});
  const auto& unclipped = g.world.faces[0];
  EXPECT_EQ(unclipped.vertices.size(), 4u);
  EXPECT_EQ(unclipped.lighting, 2);
  // Positions stay in source axes here, lifted 0.5 along the normal to lie just off the surface.
  EXPECT_EQ(unclipped.vertices[0].position, (tesk::Vec3{-10, -10, 0.5f}));
  EXPECT_EQ(unclipped.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  // On the floor: the half of the quad at x >= 0, lightmapped from the floor's tile.
  const auto& piece = g.world.faces[1];
  EXPECT_EQ(piece.lighting, 1);
  EXPECT_EQ(piece.lightmap, 7u);
  for (const auto& v : piece.vertices) {
    EXPECT_GE(v.position.x, -1e-5f);
    EXPECT_EQ(v.color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    // The lightmap is 16 wide, so x = 10 gives 0.625.
    EXPECT_NEAR(v.lightmap_uv[0], v.position.x / 16, 1e-5);
  }
  // Overlays 4 and 5 have no usable axes and leave no row, while the dropped overlay 3 still
  // leaves one.
  EXPECT_EQ(g.symbols.sources.size(), 6u - 2u) << "rows for every overlay that got as far as its axes";
  EXPECT_EQ(g.symbols.sources[0].kind, uint8_t(tesk::symbols::SourceKind::Overlay));
}

// Five decals cover the outcomes: two are laid, and one each is out of reach, named, or without a
// texture size. The blank targetname of the first counts as no name, and the trailing space and
// capitals in its texture are ignored.
TEST(SourceDecals, SizeReachAndTheFacesLaidOn) {
  Map map;
  // A floor and a wall meeting at x = 0; a second floor piece coplanar with the first,
  // one 0.6 above it, and a nodraw floor.
  const uint32_t floor = map.quad({Vec3{0, -50, 0}, Vec3{100, -50, 0}, Vec3{100, 50, 0}, Vec3{0, 50, 0}}, {0, 0, 1});
  map.quad({Vec3{0, 0, 0}, Vec3{0, 50, 0}, Vec3{0, 50, 50}, Vec3{0, 0, 50}}, {1, 0, 0});
  const uint32_t beside = map.quad({Vec3{-100, -50, 0}, Vec3{0, -50, 0}, Vec3{0, 50, 0}, Vec3{-100, 50, 0}}, {0, 0, 1});
  map.quad({Vec3{-100, -50, 0.6f}, Vec3{0, -50, 0.6f}, Vec3{0, 50, 0.6f}, Vec3{-100, 50, 0.6f}}, {0, 0, 1});
  map.quad({Vec3{0, -50, 0.1f}, Vec3{100, -50, 0.1f}, Vec3{100, 50, 0.1f}, Vec3{0, 50, 0.1f}}, {0, 0, 1}, 1);
  const std::string ents =
      "{\"classname\" \"infodecal\" \"texture\" \"Decals/Half \" \"origin\" \"10 0 2\" \"targetname\" \"  \"}"
      "{\"classname\" \"infodecal\" \"texture\" \"decals/half\" \"origin\" \"50 0 -1\"}"     // 1 behind the floor
      "{\"classname\" \"infodecal\" \"texture\" \"decals/half\" \"origin\" \"50 0 -1.01\"}"  // out of reach
      "{\"classname\" \"infodecal\" \"texture\" \"decals/x\" \"origin\" \"0 0 0\" \"targetname\" \"later\"}"
      "{\"classname\" \"infodecal\" \"texture\" \"decals/none\" \"origin\" \"0 0 0\"}";
  Folder g;
  const std::map<uint32_t, uint32_t> tiles = {{beside, 3}};
  scene::add_decals(g.inputs(map.m, tiles), tesk_bake::q3::entities::parse(ents), g.world, g.report, g.symbols);
  EXPECT_EQ(g.report.notes, std::vector<std::string>{"2 infodecals laid on the world (1 with no surface in reach, 1 whose "
                                                     "texture has no size, 1 named and left for an input)"});
  // A texture without a size is also listed once as unresolved, besides being counted in the note.
  EXPECT_EQ(std::count(g.report.unresolved_textures.begin(), g.report.unresolved_textures.end(),
                       "decals/none (a decal with no size)"),
            1);
  // The half-scale decal (64 × 32, reach 35.78) centred on the floor reaches the wall too,
  // but lies on the floor and the coplanar piece beside it, never the wall or the raised piece.
  ASSERT_EQ(g.world.faces.size(), 3u);
  const auto& on_floor = g.world.faces[0];
  float lo = 1e9f, hi = -1e9f;
  for (const auto& v : on_floor.vertices) lo = std::min(lo, v.position.x), hi = std::max(hi, v.position.x);
  EXPECT_NEAR(lo, 0, 1e-4);
  // Centred at x = 10 and 64 wide, the decal runs from -22 to 42; the floor ends at 0, and the
  // rest falls on the piece beside it.
  EXPECT_NEAR(hi, 42, 1e-4);
  for (const auto& v : on_floor.vertices) EXPECT_EQ(v.position.z, 0.5f);
  const auto& beside_piece = g.world.faces[1];
  EXPECT_EQ(beside_piece.lighting, 1);
  EXPECT_EQ(beside_piece.lightmap, 3u);
  EXPECT_EQ(on_floor.lighting, 2) << "no tile: lightmap (0, 0) and white";
  for (const auto& v : on_floor.vertices) {
    EXPECT_EQ(v.lightmap_uv, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(v.color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  }
  (void)floor;
}

// A ceiling as the compiler stores it, on the upward plane with side 1: a decal just
// below it is in front of the face and is laid lifted down into the room.
TEST(SourceDecals, FacesOnTheBackOfTheirPlaneTakeDecals) {
  Map map;
  const uint32_t ceiling =
      map.quad({Vec3{-100, -100, 100}, Vec3{-100, 100, 100}, Vec3{100, 100, 100}, Vec3{100, -100, 100}}, {0, 0, 1});
  // Side 1 makes the face look down, against its plane's normal, so the origin at z = 98 is 2 in
  // front. Read with the plane's own normal it would be 2 behind, past the limit of 1, and nothing
  // would be laid.
  map.m.faces[ceiling].side = 1;
  Folder g;
  // The empty tile map is a temporary that lives until this full expression ends, which covers the
  // whole add_decals call.
  scene::add_decals(g.inputs(map.m, {}),
                    tesk_bake::q3::entities::parse("{\"classname\" \"infodecal\" \"texture\" \"decals/half\" \"origin\" \"0 0 98\"}"),
                    g.world, g.report, g.symbols);
  ASSERT_EQ(g.world.faces.size(), 1u) << (g.report.notes.empty() ? "" : g.report.notes[0]);
  // The 0.5 lift follows the face's own direction, down from 100.
  for (const auto& v : g.world.faces[0].vertices) EXPECT_EQ(v.position.z, 99.5f);
}

// Half scale gives 128 × 0.5 = 64, while zero, negative and unreadable scales all count as 1 and
// give 128. The floor reaches 500 each way, so clipping can't narrow the measured width.
TEST(SourceDecals, DecalScale) {
  for (const auto& [name, width] : std::vector<std::pair<std::string, float>>{
           {"decals/half", 64}, {"decals/zero", 128}, {"decals/minus", 128}, {"decals/word", 128}}) {
    Map map;
    map.quad({Vec3{-500, -500, 0}, Vec3{500, -500, 0}, Vec3{500, 500, 0}, Vec3{-500, 500, 0}}, {0, 0, 1});
    Folder g;
    scene::add_decals(g.inputs(map.m, {}),
                      tesk_bake::q3::entities::parse("{\"classname\" \"infodecal\" \"texture\" \"" + name +
                                                     "\" \"origin\" \"0 0 1\"}"),
                      g.world, g.report, g.symbols);
    ASSERT_EQ(g.world.faces.size(), 1u) << name;
    float lo = 1e9f, hi = -1e9f;
    for (const auto& v : g.world.faces[0].vertices) lo = std::min(lo, v.position.x), hi = std::max(hi, v.position.x);
    EXPECT_NEAR(hi - lo, width, 1e-3) << name;
  }
}

// The decal pass visits faces through a box tree: a query must give exactly the boxes a
// scan of all keeps, in order, and the bound must keep every face the pass's own box test
// keeps.
TEST(SourceDecals, BoxTreeMatchesAScanOfEveryBox) {
  std::mt19937 rng(69);
  std::uniform_real_distribution<float> at(-3000, 3000), unit(0, 1);
  const float inf = std::numeric_limits<float>::infinity();
  // Squared distance from p to the box along one axis, 0 when p is within it: a box from 2 to 5
  // with p at 7 gives 4.
  const auto gap2 = [](const Vec3& lo, const Vec3& hi, const Vec3& p, int a) {
    const float out = std::max({lo[a] - p[a], p[a] - hi[a], 0.0f});
    return double(out) * out;
  };
  for (int round = 0; round < 20; ++round) {
    // From no boxes to a few thousand, sizes from points to most of the map, some
    // repeated, a few not finite.
    const size_t n = round == 0 ? 0 : size_t(1 + rng() % 3000);
    std::vector<Vec3> lo(n), hi(n);
    for (size_t i = 0; i < n; ++i) {
      // A tenth of the boxes are points; the others have a size between 1 and about 3162, spread
      // evenly by magnitude.
      const float size = unit(rng) < 0.1f ? 0.0f : std::pow(10.0f, unit(rng) * 3.5f);
      for (int a = 0; a < 3; ++a) {
        lo[i][a] = at(rng);
        hi[i][a] = lo[i][a] + size * unit(rng);
      }
      if (i > 0 && rng() % 10 == 0) lo[i] = lo[i - 1], hi[i] = hi[i - 1];
      // Done after the copying, so a repeated box may also lose a finite corner, and a later
      // repeat may inherit one.
      if (rng() % 200 == 0) lo[i][rng() % 3] = rng() % 2 ? NAN : -inf;
    }
    const scene::BoxTree tree(lo, hi);
    // Reused across queries, so near() must replace its old contents for the comparison below to
    // hold.
    std::vector<uint32_t> got;
    for (int q = 0; q < 30; ++q) {
      const Vec3 p{at(rng), at(rng), at(rng)};
      const float reach = std::pow(10.0f, unit(rng) * 3.5f - 1);
      const double bound = scene::decal_gap_bound(reach);
      tree.near(p, bound, got);
      std::vector<uint32_t> want;
      for (uint32_t i = 0; i < n; ++i) {
        bool finite = true, close = true;
        for (int a = 0; a < 3; ++a) {
          finite = finite && std::isfinite(lo[i][a]) && std::isfinite(hi[i][a]);
          // Each axis is held to the bound on its own, which keeps somewhat more than a test on
          // the summed distance would.
          close = close && gap2(lo[i], hi[i], p, a) <= bound;
        }
        // Boxes that aren't finite are expected from every query, since no distance can rule them
        // out. Going through i upwards puts the expected list in index order.
        if (!finite || close) want.push_back(i);
        // The pass's own test, at the two ends of d and between.
        for (const float d : {-1.0f, 0.0f, reach * unit(rng), reach}) {
          float gap = 0;
          for (int a = 0; a < 3; ++a) gap += float(gap2(lo[i], hi[i], p, a));
          // With R = sqrt(reach² + d²), the limit is (R + 1)²: for reach 10 and d 10, R is about
          // 14.14 and the limit about 229.3. The negated > also keeps a box whose gap is NaN.
          const bool kept = !(gap > reach * reach + d * d + 2 * std::sqrt(reach * reach + d * d) + 1);
          // Checks one direction only: the bound may let through extra faces, but must not lose
          // one that the pass would keep. For a reach below 1 the largest limit comes from d = -1,
          // otherwise from d = reach.
          if (kept && finite) EXPECT_TRUE(close) << round << " " << i;
        }
      }
      // Compares order as well as content, so a tree that returned the right boxes in its own
      // visiting order would fail.
      ASSERT_EQ(got, want) << round << " " << q;
    }
  }
}

}  // namespace
