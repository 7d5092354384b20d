// The world stage's edge cases over small worlds built in memory: the range checks at
// their exact limits, empty surfaces, compaction order, zero normals and the mean-length
// note, lightmap bytes, the vertex's extra byte per game; and the lightmap and closing
// steps that depend on the faces: partial water triangles, found and default suns,
// overbright, symbols past the renumbering table.
#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"
#include "engines/iw/scene/scene.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene_fixture.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using namespace tesk_test::iw_scene;
using Strings = std::vector<std::string>;
using Surface = tesk_bake::iw::world::Surface;

template <typename Game>
struct Small {
  Map<Game> m{nullptr};
  std::unique_ptr<typename Map<Game>::World> w = std::make_unique<typename Map<Game>::World>();
  Bytes verts, indices;
  uint32_t held = m.image("held", 21, 2, 2, Bytes(16, 0x80));

  void vertex(Vec3 p, std::array<uint8_t, 4> bgra = {30, 60, 90, 255}, uint32_t normal = UP, float sign = 1) {
    const Bytes x = Map<Game>::vertex(p, bgra, normal, EAST, sign);
    verts.insert(verts.end(), x.begin(), x.end());
  }
  void index(std::initializer_list<uint16_t> list) {
    for (uint16_t i : list) indices.push_back(uint8_t(i)), indices.push_back(uint8_t(i >> 8));
  }
  void surface(std::optional<uint32_t> material, uint32_t first, uint16_t count, uint32_t base, uint16_t tris,
               uint8_t lightmap = 0xFF) {
    Surface s;
    s.material = material;
    s.first_vertex = first;
    s.vertex_count = count;
    s.base_index = base;
    s.tri_count = tris;
    s.lightmap = lightmap;
    s.index_bytes = {0, 0xFF, 0};
    w->surfaces.push_back(s);
  }
  struct Out {
    ir::Scene scene;
    Report report;
  };
  Out build(Options o = {}) {
    w->vertices.bytes = m.own(verts);
    w->indices.bytes = m.own(indices);
    m.add(std::move(w));
    Out out;
    if (o.map.empty()) o.map = "mp_small";
    out.scene = S::build_zone<Game>(m.take(), m.files, o, out.report, {});
    return out;
  }
};

// The notes of the world and lightmap stages: all but the synthetic spawn's (the maps
// have no spawn entity) and the closing's two.
Strings early_notes(const Report& r) { return Strings(r.notes.begin(), r.notes.end() - 3); }

template <typename Game>
void ranges() {
  Small<Game> t;
  const uint32_t lit = t.m.material("lit", "wc_l_sm_r0c0", t.held);
  const uint32_t only = t.m.material("only_here", "wc_l_sm_r0c0", t.m.image("other", 21, 2, 2, Bytes(16, 9)));
  for (int i = 0; i < 8; ++i) t.vertex({float(i), float(i * i), 0});
  t.index({0, 1, 2, 1, 2, 3, 0, 1, 4, 0, 1, 2});  // 12 indices
  t.surface(lit, 4, 4, 0, 2);                     // exactly the 8 vertices
  t.surface(lit, 5, 4, 0, 1);                     // one vertex past
  t.surface(lit, 0, 4, 0, 0);                     // no triangles
  t.surface(lit, 0, 4, 9, 1);                     // exactly the 12 indices
  t.surface(lit, 0, 4, 10, 1);                    // one index past
  t.surface(only, 0, 4, 6, 1);                    // index 4 = the vertex count
  t.surface(lit, 0, 8, 0, 1, 255);
  auto r = t.build();
  EXPECT_EQ(r.report.faces, 7u);
  EXPECT_EQ(r.report.skipped_faces,
            (tesk_bake::bake::report::Counts{{"index out of range", 1}, {"out of range", 2}}));
  const auto& faces = r.scene.models[0].faces;
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_EQ(faces[0].vertices.size(), 4u);
  EXPECT_EQ(faces[0].vertices[0].position, (Vec3{4, 16, 0}));
  // The empty face: no vertices, the up normal, its own row.
  EXPECT_TRUE(faces[1].vertices.empty());
  EXPECT_TRUE(faces[1].indices.empty());
  EXPECT_EQ(faces[1].normal, (Vec3{0, 0, 1}));
  const auto& rows = r.scene.models[0].face_rows;
  EXPECT_EQ(r.scene.provenance.sources.at(rows[1]).index, 2u);
  EXPECT_EQ(r.scene.provenance.sources.at(rows[2]).index, 3u);
  // The byte 255 on a lit surface: page 255, no lightmap.
  EXPECT_EQ(faces[3].lightmap, 255u);
  EXPECT_EQ(faces[3].lighting, 2);
  // Classified before the index check: the material's symbol exists.
  bool seen = false;
  for (const auto& sym : r.scene.provenance.materials) seen |= sym.name == "only_here";
  EXPECT_TRUE(seen);
  // 4 + 3 + 3 vertices emitted.
  EXPECT_EQ(early_notes(r.report), Strings{"world vertex colour mean 90 60 30"});
}

TEST(IwSceneWorld, RangesAtTheirLimits) {
  ranges<tesk_bake::iw::zone::Iw3>();
  ranges<tesk_bake::iw::zone::Iw4>();
  ranges<tesk_bake::iw::zone::T5>();
}

TEST(IwSceneWorld, NoSurfaces) {
  Small<tesk_bake::iw::zone::Iw4> t;
  auto r = t.build();
  EXPECT_EQ(r.report.faces, 0u);
  EXPECT_TRUE(r.scene.models[0].faces.empty());
  EXPECT_EQ(r.report.notes.size(), 3u) << "only the synthetic spawn's and the closing's notes";
  EXPECT_EQ(r.report.notes[2], "game: mw2, overbright: 0, 0 world triangles, 0 lightmap pages, 0 models placed");
  EXPECT_TRUE(r.report.skipped_faces.empty());
  // The world's recorded bounds stand alone.
  EXPECT_EQ(r.scene.models[0].bounds[0], (Vec3{0, 0, 0}));
}

TEST(IwSceneWorld, CompactionZeroNormalsAndSigns) {
  Small<tesk_bake::iw::zone::Iw3> t;
  const uint32_t lit = t.m.material("lit", "wc_l_sm_r0c0", t.held);
  const uint32_t zero = 127 | 127 << 8 | 127u << 16 | 200u << 24;
  t.vertex({0, 0, 0}, {0, 0, 0, 255}, zero, NAN);
  t.vertex({1, 0, 0}, {0, 0, 0, 255}, zero, -0.5f);
  t.vertex({0, 1, 0}, {0, 0, 0, 255}, zero, 0);
  t.vertex({1, 1, 0}, {0, 0, 0, 255}, zero, 1);
  t.index({3, 1, 2, 3, 2, 1});
  t.surface(lit, 0, 4, 0, 2);
  auto r = t.build();
  const auto& f = r.scene.models[0].faces.at(0);
  ASSERT_EQ(f.vertices.size(), 3u) << "the unused vertex is left out";
  EXPECT_EQ(f.vertices[0].position, (Vec3{1, 1, 0}));
  EXPECT_EQ(f.vertices[1].position, (Vec3{1, 0, 0}));
  EXPECT_EQ(f.vertices[2].position, (Vec3{0, 1, 0}));
  EXPECT_EQ(f.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 1})) << "zero normals: winding kept";
  for (const auto& v : f.vertices) EXPECT_EQ(v.normal, (Vec3{0, 0, 0}));
  EXPECT_EQ((*f.vertices[0].tangent)[3], 1.0f);
  EXPECT_EQ((*f.vertices[1].tangent)[3], -1.0f);
  EXPECT_EQ((*f.vertices[2].tangent)[3], 1.0f) << "0 is not below 0";
  EXPECT_EQ(f.normal, (Vec3{0, 0, 0})) << "the first vertex's normal";
  EXPECT_EQ(early_notes(r.report), (Strings{"world normals decode to mean length 0.000, the unpacking is off",
                                           "world vertex colour mean 0 0 0"}));
}

// The vertex's extra byte and colour under vertex alpha, per game.
template <typename Game>
void extra_bytes() {
  Small<Game> t;
  const uint32_t ALPHA = 0x100 | 5 | 6 << 4, ADD = 0x100 | 2 | 2 << 4;
  const uint32_t unlit_blend = t.m.material("ub", "wc_unlit_ua", t.held, ALPHA);
  const uint32_t lit_blend = t.m.material("lb", "wc_l_sm_ua", t.held, ALPHA);
  const uint32_t add = t.m.material("ad", "wc_unlit_add_ua", t.held, ADD);
  tesk_bake::iw::material::Material two;
  two.name = "two";
  two.techset_name = "wc_l_sm_b1c1";
  tesk_bake::iw::material::TexDef c0, c1;
  c0.usage = c1.usage = 2;
  c0.image = t.held;
  c1.image = t.m.image("second", 21, 2, 2, Bytes(16, 0x40));
  two.textures = {c0, c1};
  two.states = {{0, 0}};
  two.lit_technique = 9;
  const uint32_t two_layer = t.m.add(std::move(two));
  for (int i = 0; i < 3; ++i) t.vertex({float(i & 1), float(i >> 1), 0}, {10, 20, 30, 64});
  t.index({0, 1, 2});
  for (uint32_t m : {unlit_blend, lit_blend, add, two_layer}) t.surface(m, 0, 3, 0, 1);
  auto r = t.build();
  const auto& f = r.scene.models[0].faces;
  ASSERT_EQ(f.size(), 4u);
  const bool t5 = Game::IS_T5;
  EXPECT_EQ(f[0].vertices[0].alpha_cut, 255 - 64);
  EXPECT_EQ(f[1].vertices[0].alpha_cut, 0);
  EXPECT_EQ(f[2].vertices[0].alpha_cut, 0);
  EXPECT_EQ(f[3].vertices[0].alpha_cut, t5 ? 20 : 0) << "Black Ops: the green byte of a two-layer surface";
  // Stored blue 10, green 20, red 30; additive premultiplied: (c × 64 + 127) / 255.
  using Rgba = std::array<uint8_t, 4>;
  EXPECT_EQ(f[0].vertices[0].color, t5 ? (Rgba{255, 255, 255, 64}) : (Rgba{30, 20, 10, 64}));
  EXPECT_EQ(f[2].vertices[0].color, t5 ? (Rgba{64, 64, 64, 64}) : (Rgba{8, 5, 3, 64}));
}

TEST(IwSceneWorld, ExtraByteAndVertexAlpha) {
  extra_bytes<tesk_bake::iw::zone::Iw3>();
  extra_bytes<tesk_bake::iw::zone::Iw4>();
  extra_bytes<tesk_bake::iw::zone::T5>();
}

// A water face of four indices gives one volume; a sun from the worldspawn lights the
// tiles (Black Ops / 16); overbright reaches the summary and the scene.
template <typename Game>
void water_and_sun(const char* word) {
  SCOPED_TRACE(word);
  Small<Game> t;
  t.m.entity_text = "{\n\"classname\" \"worldspawn\"\n\"sundirection\" \"-90 0 0\"\n\"suncolor\" \"2 1 0.5\"\n}\n";
  const uint32_t water = t.m.material("pond", "wc_water", t.held);
  // A normal map tilted far off the surface (green 255, alpha 0): z under 0.98.
  tesk_bake::iw::material::TexDef bump;
  bump.usage = 5;
  bump.image = t.m.image("bumpy", 21, 2, 2, Bytes{0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0});
  std::get<tesk_bake::iw::material::Material>(t.m.zone.assets[water]).textures.push_back(bump);
  for (int i = 0; i < 4; ++i) t.vertex({float(i & 1), float(i >> 1), 5});
  t.index({0, 1, 2, 3, 0, 0});
  t.surface(water, 0, 4, 0, 1);
  Options o;
  o.overbright = 3;
  auto r = t.build(o);
  const auto& model = r.scene.models[0];
  ASSERT_EQ(model.hulls.size(), 1u);
  EXPECT_EQ(model.hulls[0].points[3], (Vec3{0, 0, -507}));
  const float k = Game::IS_T5 ? 0.0625f : 1.0f;
  EXPECT_EQ(r.report.notes[r.report.notes.size() - 4], "1 water volumes extruded 512 under the drawn water surfaces");
  const Vec3 d = S::worldspawn_sun(t.m.entity_text)->direction;
  EXPECT_NEAR(d.z, 1, 1e-6);
  EXPECT_EQ(r.report.notes[r.report.notes.size() - 2],
            fmt::format("sun {:.2f},{:.2f},{:.2f} colour {:.2f},{:.2f},{:.2f} added to the lightmaps; 0 models lit by "
                        "the light grid, 0 by the floor under them",
                        d.x, d.y, d.z, 0.5f * k, 0.25f * k, 0.125f * k));
  EXPECT_EQ(r.report.notes.back(),
            fmt::format("game: {}, overbright: 3, 1 world triangles, 0 lightmap pages, 0 models placed, 1 normal maps "
                        "unswizzled",
                        word));
  EXPECT_EQ(r.scene.vertex_color_shift, 3u);
}

TEST(IwSceneWorld, WaterSunAndOverbright) {
  water_and_sun<tesk_bake::iw::zone::Iw3>("cod4");
  water_and_sun<tesk_bake::iw::zone::Iw4>("mw2");
  water_and_sun<tesk_bake::iw::zone::T5>("bo1");
}

// A missing world fails after "read" only; its message names the map.
TEST(IwSceneWorld, NoWorldInAZoneBuiltInMemory) {
  Map<tesk_bake::iw::zone::T5> m{nullptr};
  Options o;
  o.map = "mp_none";
  Report report;
  std::vector<std::string> steps;
  try {
    S::build_zone<tesk_bake::iw::zone::T5>(m.take(), m.files, o, report,
                                           [&](std::string_view s, float) { steps.emplace_back(s); });
    ADD_FAILURE() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "mp_none: the zone holds no gfxworld; is it a map?");
  }
  EXPECT_EQ(steps, Strings{"read"});
}

}  // namespace
