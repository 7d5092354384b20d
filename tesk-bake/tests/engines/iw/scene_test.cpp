// The IW scene build of each game over a map built in memory (scene_fixture.h): stage
// progress, skipped surfaces, faces and their vertex data, the notes, lightmap tiles
// with the grey stand-in, water hulls, the closing fields; then assembly, the level
// written and read back, and its bytes at one and eight threads. Also the game sun and
// its scene conversion, and `flip_to_shading`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "assembly/assemble/assemble.h"
#include "core/error.h"
#include "core/pool.h"
#include "engines/iw/scene/scene.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "level/build.h"
#include "images/cubemap/cubemap.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene_fixture.h"
#include "support/hull_faces.h"

namespace {

namespace S = tesk_bake::iw::scene;
namespace ir = tesk_bake::ir;
using tesk::Vec3;
using tesk_bake::bake::report::Options;
using tesk_bake::bake::report::Report;
using namespace tesk_test::iw_scene;
using Steps = std::vector<std::pair<std::string, float>>;

struct NoSky : ir::SkySource {
  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return std::nullopt; }
  tesk_bake::cubemap::Cube load(std::string_view name, uint32_t) const override {
    throw tesk::Error("no sky " + std::string(name));
  }
};

struct Outcome {
  ir::Scene scene;
  Report report;
  Steps steps;
  // What the light-grid volume was asked with.
  std::optional<std::pair<bool, float>> grid_call;
};

Options options() {
  Options o;
  o.map = "mp_yard";
  o.no_post = true;
  return o;
}

template <typename Game>
std::unique_ptr<Outcome> run(Map<Game>& m) {
  auto r = std::make_unique<Outcome>();
  auto progress = [&](std::string_view s, float f) { r->steps.emplace_back(std::string(s), f); };
  S::GridCube grid = [&](const tesk_bake::iw::lightgrid::LightGrid&, uint32_t sun, bool t5, float scale,
                         tesk_bake::bake::report::Report&) {
    EXPECT_EQ(sun, SUN_LIGHT);
    r->grid_call = std::pair{t5, scale};
    ir::GridCubeVolume v;
    for (auto& f : v.faces) f = {Vec3{0.25f, 0.25f, 0.25f}};
    v.cell = {32, 64, 32};
    v.dims = {1, 1, 1};
    return std::optional<ir::GridCubeVolume>(v);
  };
  r->scene = S::build_zone<Game>(m.take(), m.files, options(), r->report, progress, grid);
  return r;
}

struct GameCase {
  const char* word;
  uint8_t map_kind;
  tesk::SunUnits units;
  bool t5;
  const char* sun_note;
};

template <typename Game>
void check_scene(const GameCase& g) {
  SCOPED_TRACE(g.word);
  Map<Game> m;
  auto r = run(m);
  const ir::Scene& s = r->scene;
  const Report& rep = r->report;

  // The builder's own stages in order; the material step's own "textures" 1.0 last.
  const Steps want = {{"read", 0},      {"world", 0.05f},    {"lightmaps", 0.2f}, {"models", 0.3f},
                      {"collision", 0.5f}, {"entities", 0.7f}, {"textures", 0.75f}};
  ASSERT_GE(r->steps.size(), want.size());
  EXPECT_EQ(Steps(r->steps.begin(), r->steps.begin() + 7), want);
  EXPECT_EQ(r->steps.back(), (std::pair<std::string, float>{"textures", 1.0f}));

  EXPECT_EQ(rep.faces, SURFACES);
  EXPECT_EQ(rep.skipped_faces, (tesk_bake::bake::report::Counts{
                                   {"index out of range", 1}, {"not drawn", 1}, {"out of range", 1}}));
  // Drawn: lit, unlit, sky, water, multiply, additive, the shaded lit one, the one on the lost page.
  const std::vector<size_t> drawn = {LIT, UNLIT, SKY, WATER, MULTIPLY, ADDITIVE, LIT_SHADED, LIT_LOST_PAGE};
  ASSERT_EQ(s.models.size(), 1u);
  const ir::SceneModel& world = s.models[0];
  ASSERT_EQ(world.faces.size(), drawn.size());
  ASSERT_EQ(world.face_rows.size(), drawn.size());
  const auto& sources = s.provenance.sources;
  for (size_t f = 0; f < drawn.size(); ++f) {
    SCOPED_TRACE(f);
    const ir::SceneFace& face = world.faces[f];
    const tesk::symbols::Source& row = sources.at(world.face_rows[f]);
    EXPECT_EQ(row.kind, static_cast<uint8_t>(tesk::symbols::SourceKind::Face));
    EXPECT_EQ(row.index, drawn[f]);
    EXPECT_EQ(row.model, 0u);
    // The flags byte is the third after the lightmap byte.
    EXPECT_EQ(row.key_a, drawn[f] == LIT_SHADED ? 0x5Au : 0x50u + drawn[f]);
    ASSERT_EQ(face.vertices.size(), 4u);
    EXPECT_EQ(face.indices, (std::vector<uint32_t>{0, 2, 1, 0, 3, 2})) << "wound against the vertex normals";
    EXPECT_EQ(face.normal, (Vec3{0, 0, 1}));
    EXPECT_LT(face.material, s.materials.size());
    const bool lit = drawn[f] == LIT || drawn[f] == LIT_SHADED || drawn[f] == LIT_LOST_PAGE || drawn[f] == WATER ||
                     drawn[f] == MULTIPLY;
    EXPECT_EQ(face.vertices[0].tangent.has_value(), lit);
    if (lit) {
      EXPECT_EQ((*face.vertices[0].tangent)[3], -1.0f);
      EXPECT_EQ((*face.vertices[1].tangent)[3], 1.0f);
    }
  }
  EXPECT_EQ(s.provenance.strings.texts.at(sources[world.face_rows[2]].name), "") << "the sky surface has no material";
  EXPECT_EQ(s.provenance.strings.texts.at(sources[world.face_rows[0]].name), "brick_wall");
  // Lightmap flag and page: lit on a page, lit with byte 7 past the 3 pages, unlit.
  EXPECT_EQ(world.faces[0].lighting, 1);
  EXPECT_EQ(world.faces[0].lightmap, 0u);
  EXPECT_EQ(world.faces[6].lighting, 1);
  EXPECT_EQ(world.faces[6].lightmap, 2u);
  EXPECT_EQ(world.faces[7].lightmap, 1u);
  EXPECT_EQ(world.faces[3].lighting, 2);
  EXPECT_EQ(world.faces[3].lightmap, 7u);
  EXPECT_EQ(world.faces[1].lighting, 2);
  EXPECT_EQ(world.faces[1].lightmap, 0u);
  // Vertex colours: as stored (Black Ops white); additive with vertex alpha premultiplied.
  const std::array<uint8_t, 4> stored = g.t5 ? std::array<uint8_t, 4>{255, 255, 255, 255}
                                             : std::array<uint8_t, 4>{BGR[2], BGR[1], BGR[0], 255};
  EXPECT_EQ(world.faces[1].vertices[1].color, stored);
  EXPECT_EQ(world.faces[5].vertices[0].color, (std::array<uint8_t, 4>{0, 0, 0, 0})) << "additive, alpha 0";
  EXPECT_EQ(world.faces[5].vertices[1].color, stored) << "additive, alpha 255";

  // Water: one hull per triangle, 512 under it, on one synthetic row.
  ASSERT_EQ(world.hulls.size(), 2u);
  for (const ir::Hull& h : world.hulls) {
    ASSERT_EQ(h.points.size(), 6u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(h.points[k + 3], (h.points[k] - Vec3{0, 0, 512}));
    EXPECT_EQ(tesk_test::loops_of(h),
              (std::vector<std::vector<size_t>>{{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}));
    EXPECT_EQ(h.flags, 0x40u);
    EXPECT_EQ(h.kind, 5);
    EXPECT_FALSE(h.source);
    EXPECT_EQ(h.material, world.faces[3].material);
  }
  ASSERT_EQ(world.hull_rows.size(), 2u);
  EXPECT_EQ(world.hull_rows[0], world.hull_rows[1]);
  EXPECT_EQ(sources.at(world.hull_rows[0]).kind, static_cast<uint8_t>(tesk::symbols::SourceKind::Synthetic));
  EXPECT_EQ(s.provenance.strings.texts.at(sources[world.hull_rows[0]].name), "water volume under a water surface");

  // Tiles = pages, the undecodable one a grey texel.
  ASSERT_EQ(s.lightmap_tiles.size(), 3u);
  const uint8_t grey[3] = {128, 128, 128};
  EXPECT_EQ(s.lightmap_tiles[1], ir::LightmapTile::from_rgb8(1, 1, grey, 0));
  for (size_t k : {0, 2}) {
    EXPECT_EQ(s.lightmap_tiles[k].width, 4u);
    EXPECT_EQ(s.lightmap_tiles[k].height, 4u);
    EXPECT_TRUE(s.lightmap_tiles[k].l1 && s.lightmap_tiles[k].sun);
  }
  // The same page under the same face: sunlit (primary light = the sun) on page 0,
  // not on page 2 (primary light 2, the probe byte 255): the primary light is the
  // second byte after the lightmap byte.
  EXPECT_GT(s.lightmap_tiles[0].texels[5].x, s.lightmap_tiles[2].texels[5].x);
  EXPECT_EQ(rep.lightmaps, 3u);

  // Notes, verbatim and in order.
  const std::vector<std::string> notes = {
      "world vertex colour mean 90 60 30",
      "2 water volumes extruded 512 under the drawn water surfaces",
      "lightmap 1: pages could not be decoded",
      "no spawn entities; a synthetic spawn is placed above the centre",
      g.sun_note,
      fmt::format("game: {}, overbright: 0, 16 world triangles, 3 lightmap pages, 0 models placed", g.word),
  };
  ASSERT_GE(rep.notes.size(), notes.size());
  EXPECT_EQ(std::vector<std::string>(rep.notes.begin(), rep.notes.begin() + 6), notes);

  // Closing.
  EXPECT_EQ(s.name, "mp_yard");
  EXPECT_EQ(s.map_kind, g.map_kind);
  EXPECT_EQ(s.sun_units, g.units);
  EXPECT_EQ(s.lightmap_factor, 1.0f);
  EXPECT_EQ(s.vertex_color_shift, 0u);
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0], ir::Job{});
  EXPECT_EQ(r->grid_call, (std::pair<bool, float>{g.t5, g.t5 ? 0.0625f : 1.0f}));
  EXPECT_TRUE(s.grid_cubes);
  EXPECT_EQ(s.white_vertex.size(), s.materials.size());
  EXPECT_EQ(rep.materials, s.materials.size());
  EXPECT_EQ(rep.textures, s.textures.size());
  ASSERT_EQ(s.entities.size(), 1u);
  // Textures from the install's IWI and from the zone's own pixels.
  EXPECT_TRUE(rep.unresolved_textures.empty());
  auto has_image = [&](std::array<uint8_t, 4> px) {
    for (const auto& img : s.images)
      if (img.pixels.size() >= 4 && std::equal(px.begin(), px.end(), img.pixels.begin())) return true;
    return false;
  };
  EXPECT_TRUE(has_image({200, 100, 50, 255})) << "the install's brick.iwi";
  EXPECT_TRUE(has_image({0x80, 0x80, 0x80, 0x80})) << "the zone-held image";
  // Bounds: the recorded box and the faces' vertices (x up to 100 × 10 + 64).
  EXPECT_EQ(world.bounds[0], (Vec3{-100, -100, -10}));
  EXPECT_EQ(world.bounds[1], (Vec3{1064, 100, 10}));
  for (const auto& sym : s.provenance.materials)
    if (sym.baked) EXPECT_LT(*sym.baked, s.materials.size());
}

TEST(IwScene, Cod4) {
  check_scene<tesk_bake::iw::zone::Iw3>(
      {"cod4", 7, tesk::SunUnits::Iw3, false,
       "sun 0.30,0.81,0.51 colour 0.60,0.58,0.55 added to the lightmaps; 0 models lit by the light grid, 0 by the "
       "floor under them"});
}
TEST(IwScene, Mw2) {
  check_scene<tesk_bake::iw::zone::Iw4>(
      {"mw2", 14, tesk::SunUnits::Iw3, false,
       "sun 0.30,0.81,0.51 colour 0.60,0.58,0.55 added to the lightmaps; 0 models lit by the light grid, 0 by the "
       "floor under them"});
}
TEST(IwScene, Bo1) {
  check_scene<tesk_bake::iw::zone::T5>(
      {"bo1", 16, tesk::SunUnits::T5, true,
       "sun 0.30,0.81,0.51 colour 0.60,0.58,0.55 added to the lightmaps; 0 models lit by the light grid, 0 by the "
       "floor under them"});
}

// Assembly of each game's scene: the level written and read back strictly, the same
// bytes at one and eight threads.
template <typename Game>
std::string level_bytes(size_t threads, const std::filesystem::path& path) {
  tesk::pool::set_threads(threads);
  Map<Game> m;
  auto r = run(m);
  Options o = options();
  auto [level, symbols] = tesk_bake::assemble::assemble(std::move(r->scene), NoSky{}, o, r->report, {});
  tesk::file::write(path.string(), level);
  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(path.string()));
  EXPECT_EQ(back.vertices, level.vertices);
  EXPECT_EQ(back.batches, level.batches);
  EXPECT_EQ(back.materials, level.materials);
  EXPECT_EQ(back.lightmaps.size(), level.lightmaps.size());
  EXPECT_FALSE(level.vertices.empty());
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

template <typename Game>
void check_level(const char* word) {
  SCOPED_TRACE(word);
  const auto dir = std::filesystem::temp_directory_path() / ("iw_scene_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string one = level_bytes<Game>(1, dir / "one.tesk");
  const std::string eight = level_bytes<Game>(8, dir / "eight.tesk");
  tesk::pool::set_threads(0);
  EXPECT_FALSE(one.empty());
  EXPECT_TRUE(one == eight) << "level bytes differ between one and eight threads";
  std::filesystem::remove_all(dir);
}

TEST(IwScene, LevelsReadBackAndMatchAcrossThreads) {
  check_level<tesk_bake::iw::zone::Iw3>("cod4");
  check_level<tesk_bake::iw::zone::Iw4>("mw2");
  check_level<tesk_bake::iw::zone::T5>("bo1");
}

TEST(IwScene, FlipToShading) {
  std::vector<ir::SceneVertex> v(3);
  v[0].position = {0, 0, 0}, v[1].position = {1, 0, 0}, v[2].position = {0, 1, 0};
  struct Case {
    Vec3 normal;
    std::vector<uint32_t> in, out;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 1, 2}, {0, 2, 1}},            // agrees: swapped
      {{0, 0, -1}, {0, 1, 2}, {0, 1, 2}},           // disagrees: kept
      {{1, 0, 0}, {0, 1, 2}, {0, 1, 2}},            // zero product: kept
      {{NAN, 0, 0}, {0, 1, 2}, {0, 1, 2}},          // NaN: kept
      {{0, 0, 1}, {0, 1, 2, 0, 1}, {0, 2, 1, 0, 1}},  // a trailing partial triangle is left
  };
  for (const Case& c : cases) {
    for (auto& x : v) x.normal = c.normal;
    std::vector<uint32_t> idx = c.in;
    S::flip_to_shading(idx, v);
    EXPECT_EQ(idx, c.out);
  }
}

// The worldspawn fallback and the scene conversion.
TEST(IwSun, WorldspawnAndSceneSun) {
  auto ws = [](std::string keys) { return S::worldspawn_sun("{\n\"classname\" \"worldspawn\"\n" + keys + "}\n"); };
  EXPECT_FALSE(ws("\"suncolor\" \"1 0 0\"\n")) << "no sundirection, no sun";
  EXPECT_FALSE(S::worldspawn_sun("{\n\"classname\" \"info_null\"\n\"sundirection\" \"0 0 0\"\n}\n"));
  auto d0 = ws("\"sundirection\" \"0 0 0\"\n");
  ASSERT_TRUE(d0);
  EXPECT_EQ(d0->direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(d0->color, (Vec3{0.5f, 0.5f, 0.5f}));
  auto down = ws("\"sundirection\" \"-90 0 0\"\n");
  ASSERT_TRUE(down);
  EXPECT_NEAR(down->direction.z, 1, 1e-6);
  auto dim = ws("\"sundirection\" \"0 0 0\"\n\"sunlight\" \"0.5\"\n\"ambient\" \"1\"\n");
  EXPECT_NEAR(dim->color.x, 0.05f * 0.5f, 1e-7) << "intensity floors at 0.05";
  auto col = ws("\"sundirection\" \"0 0 0\"\n\"suncolor\" \"2 1 0.5\"\n");
  EXPECT_EQ(col->color, (Vec3{0.5f, 0.25f, 0.125f}));
  auto all_diffuse = ws("\"sundirection\" \"0 90 0\"\n\"diffusefraction\" \"2\"\n");
  EXPECT_EQ(all_diffuse->color, (Vec3{0, 0, 0}));

  // Scene sun: level axes (x, z, -y); colour over its brightest channel; Black Ops / 16.
  auto sc = S::scene_sun(col, 1);
  ASSERT_TRUE(sc);
  EXPECT_EQ(sc->direction, (Vec3{1, 0, 0}));
  EXPECT_EQ(sc->color, (Vec3{1, 0.5f, 0.25f}));
  EXPECT_EQ(sc->intensity, 0.5f);
  EXPECT_EQ(S::scene_sun(col, 0.0625f)->intensity, 0.03125f);
  auto zero = S::scene_sun(all_diffuse, 1);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->color, (Vec3{0, 0, 0}));
  EXPECT_EQ(zero->intensity, 0.001f);
  EXPECT_NEAR(zero->direction.z, -1, 1e-6) << "game +y is level -z";
  auto bo = S::scene_sun(S::Sun{{0, 0, 2}, {16, 8, 0}}, 0.0625f);
  EXPECT_EQ(bo->color, (Vec3{1, 0.5f, 0}));
  EXPECT_EQ(bo->intensity, 1.0f);
  EXPECT_FALSE(S::scene_sun(S::Sun{{0, 0, 0}, {1, 1, 1}}, 1)) << "a zero direction is no sun";
  EXPECT_FALSE(S::scene_sun(std::nullopt, 1));
}

// The game's own sources before the worldspawn: the stored direction must be longer than
// 0.5; comworld lights are read as vec0 colour, vec1 direction.
TEST(IwSun, GameSources) {
  const std::string ws = "{\n\"classname\" \"worldspawn\"\n\"sundirection\" \"0 0 0\"\n}\n";
  struct Case {
    const char* what;
    Vec3 direction;
    bool own;
  };
  const Case cases[] = {{"length 2 is halved", {0, 2, 0}, true},
                        {"length 0.4 falls through", {0, 0.4f, 0}, false},
                        {"NaN falls through", {NAN, 0, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<S::Sun> want =
        c.own ? std::optional<S::Sun>(S::Sun{{0, 1, 0}, {3, 2, 1}}) : S::worldspawn_sun(ws);
    tesk_bake::cod4::zone::world::GfxWorld w3;
    w3.sun = tesk_bake::iw::world::SunLight{{3, 2, 1}, {c.direction.x, c.direction.y, c.direction.z}, std::nullopt};
    EXPECT_EQ(tesk_bake::cod4::scene::game_sun(w3, ws), want);
    tesk_bake::bo1::zone::world::GfxWorld w5;
    w5.sun = w3.sun;
    EXPECT_EQ(tesk_bake::bo1::scene::game_sun(w5, ws), want);
    std::vector<tesk_bake::mw2::zone::Asset> assets;
    tesk_bake::iw::zone::ComWorld com;
    com.lights.resize(2);
    com.lights[1].vec0 = {3, 2, 1};
    com.lights[1].vec1 = {c.direction.x, c.direction.y, c.direction.z};
    assets.emplace_back(std::move(com));
    EXPECT_EQ(tesk_bake::mw2::scene::game_sun(assets, 1, ws), want);
    EXPECT_EQ(tesk_bake::mw2::scene::game_sun(assets, 2, ws), S::worldspawn_sun(ws)) << "index past the lights";
  }
  EXPECT_EQ(tesk_bake::cod4::scene::game_sun({}, ""), std::nullopt);
}

}  // namespace
