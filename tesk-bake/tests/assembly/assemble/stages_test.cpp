// Stage cases through the driver and the skies stage: mesh colliders, the lightmap
// entries of the report, and the skies' choice of counterpart, fog and grid.
#include <gtest/gtest.h>

#include <filesystem>

#include "assembly/assemble/assemble.h"
#include "assembly/assemble/skies.h"
#include "core/error.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/scene.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

// A sky source each test can set up: what it offers as counterpart, and whether a load fails
// outright or gives a cube that is refused later. It also writes down what it was asked.
struct Sky : ir::SkySource {
  std::optional<std::pair<std::string, float>> offer;
  bool fail = false;
  bool short_face = false;  // loads, but its last face misses a texel, so it cannot bake
  // Requests in order, as the day flag and the current sky's name. Mutable because pick is const
  // in the interface.
  mutable std::vector<std::pair<bool, std::string>> asked;
  std::optional<std::pair<std::string, float>> pick(bool day, std::string_view current) const override {
    asked.emplace_back(day, std::string(current));
    return offer;
  }
  // The name is ignored except in the error text, which the tests then look for in the report's
  // notes. A good load gives an even grey of 0.5.
  cubemap::Cube load(std::string_view name, uint32_t) const override {
    if (fail) throw tesk::Error(std::string("no sky ") + std::string(name));
    cubemap::Cube c = cubemap::Cube::black(4);
    for (auto& f : c.faces) std::fill(f.begin(), f.end(), 0.5f);
    // A face of 4 by 4 texels with three floats each has 48; dropping one texel leaves 45.
    if (short_face) c.faces[5].resize(c.faces[5].size() - 3);
    return c;
  }
};

// One drawn triangle in model 0 without a lightmap, so that a scene whose stage under
// test gives nothing to draw or to collide with is still a level.
void add_triangle(ir::Scene& s) {
  // Model 0 must exist before this is called, but materials need not: one is made if there are
  // none, and the white vertex list is brought to the same length so that each material has its
  // entry.
  if (s.materials.empty()) s.materials.resize(1);
  s.white_vertex.resize(s.materials.size(), 0);
  ir::SceneFace f;
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{64, 0, 0}, Vec3{0, 64, 0}}) {
    ir::SceneVertex v;
    v.position = p;
    v.normal = {0, 0, 1};
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2};
  f.normal = Vec3{0, 0, 1};
  f.lighting = 2;
  f.material = 0;
  s.models[0].faces.push_back(std::move(f));
}

// Runs the driver with the later passes off, so colliders and notes come only from the stages up
// to the skies. The level is handed out only when a caller asks for it.
bake::report::Report assembled(ir::Scene scene, tesk::BakedLevel* out = nullptr) {
  bake::report::Options options;
  options.no_post = true;
  options.probe_samples = 4;
  bake::report::Report report;
  auto [level, symbols] = assemble(std::move(scene), Sky{}, options, report, {});
  if (out) *out = std::move(level);
  return report;
}

TEST(AssembleStages, MeshColliderTable) {
  struct Case {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> kept;  // empty: no collider
  };
  // Indices are read in threes over 4 vertices, so 3 is the last valid one. In the second row 9 is
  // far out and 4 just past the end, which spoils both triangles. In the third (0, 1, 7) is
  // dropped, (0, 1, 2) and (1, 2, 3) stay, and the last 3 completes nothing.
  const Case cases[] = {
      {"two indices", {0, 1}, {}},
      {"every triangle out of range", {0, 1, 9, 4, 0, 1}, {}},
      {"the good triangles of a mixed list", {0, 1, 2, 0, 1, 7, 1, 2, 3, 3}, {0, 1, 2, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    ir::Scene s;
    s.models.resize(1);
    s.breakables.resize(1);
    ir::MeshCollider m;
    m.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    m.indices = c.indices;
    m.material = 3;
    // One flag bit that has to come through to the level's collider.
    m.flags = 0x40;
    s.models[0].mesh_colliders.push_back(m);
    add_triangle(s);
    // The job makes the model part of breakable 0 and moves it by 100 along x, so both must show
    // in the collider.
    s.jobs = {{.owner = {.breakable = 0}, .model = 0, .translation = {100, 0, 0}}};
    tesk::BakedLevel l;
    const bake::report::Report r = assembled(std::move(s), &l);
    // With no usable triangle there must be neither a collider nor a count in the report.
    if (c.kept.empty()) {
      EXPECT_TRUE(l.colliders.empty()) << c.name;
      EXPECT_EQ(r.mesh_colliders, 0u) << c.name;
      continue;
    }
    ASSERT_EQ(l.colliders.size(), 1u) << c.name;
    const tesk::BakedCollider& k = l.colliders[0];
    // get_if gives null when the shape is of another kind, so the assertion has to come before the
    // mesh is read.
    const auto* mesh = std::get_if<tesk::BakedMesh>(&k.shape);
    ASSERT_TRUE(mesh) << c.name;
    EXPECT_EQ(mesh->indices, c.kept) << c.name;
    // Level axes (x, z, -y) plus the job's translation.
    EXPECT_EQ(mesh->vertices[2], (Vec3{100, 0, -10}));
    // Bounds over all four vertices after the move: (0, 10, 0) gives the lowest z, -10, while (10,
    // 0, 0) and (0, 0, 10) give the highest x, 110, and the highest y, 10.
    EXPECT_EQ(k.lo, (Vec3{100, 0, -10}));
    EXPECT_EQ(k.hi, (Vec3{110, 10, 0}));
    EXPECT_EQ(k.kind, tesk::ColliderKind::Mesh);
    EXPECT_EQ(k.material, 3u);
    EXPECT_EQ(k.breakable, 0u);
    // Only this bit is compared, leaving the driver free to set others.
    EXPECT_EQ(k.flags & 0x40, 0x40u);
    EXPECT_EQ(r.mesh_colliders, 1u);
    EXPECT_EQ(r.mesh_triangles, c.kept.size() / 3);
  }
}

TEST(AssembleStages, LightmapEntriesThroughTheDriver) {
  {
    ir::Scene s;
    s.models.resize(1);
    add_triangle(s);
    s.jobs.push_back({.model = 0});
    const bake::report::Report r = assembled(std::move(s));
    // Without a tile there is no lightmap entry, and no note may begin with "lightmap" either.
    EXPECT_FALSE(r.lightmap);
    for (const auto& n : r.notes) EXPECT_NE(n.rfind("lightmap", 0), 0u) << n;
  }
  {
    ir::Scene s;
    s.models.resize(1);
    add_triangle(s);
    s.jobs.push_back({.model = 0});
    s.lightmap_gamma = true;
    ir::LightmapTile t;
    t.width = t.height = 2;
    // Four texels for a tile of 2 by 2; the same values serve as the style layer below.
    t.texels.assign(4, ir::Rgb{0.5f, 0.5f, 0.5f});
    s.lightmap_tiles = {t};
    ir::LightmapLayers layers;
    // Style number 3 is what the note must name after "light style layers".
    layers.styles.push_back({3, t.texels});
    s.lightmap_layers = {layers};
    tesk::BakedLevel l;
    const bake::report::Report r = assembled(std::move(s), &l);
    ASSERT_TRUE(r.lightmap);
    EXPECT_EQ(l.lightmaps.size(), 1u);
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), "lightmap: 8-bit gamma pages; light style layers 3"), 1);
  }
}

// Keeps the sky source beside the results, because the requests it recorded are part of what the
// tests check.
struct SkyRun {
  Skies out;
  bake::report::Report report;
  Sky sky;
};

SkyRun run_skies(ir::Scene scene, Sky sky, bake::report::Options options = {}) {
  SkyRun r;
  // The source is moved into the result before the stage runs, so that what pick records ends up
  // in the copy the caller gets back.
  r.sky = std::move(sky);
  options.probe_samples = 4;
  r.out = skies(scene, r.sky, false, options, r.report);
  return r;
}

TEST(AssembleStages, SkiesTable) {
  const std::pair<std::string, float> night{"night_sky", 0.5f};
  {
    // No request, no sun: the counterpart is "night" and its sky is sky 0.
    Sky sky;
    sky.offer = night;
    SkyRun r = run_skies({}, sky);
    ASSERT_EQ(r.out.skies.size(), 1u);
    // Profile 0 is the map's own look and profile 1 its counterpart. The map names no sky, so the
    // only one in the list belongs to profile 1.
    EXPECT_FALSE(r.out.profiles[0].sky);
    EXPECT_EQ(r.out.profiles[1].name, "night");
    EXPECT_EQ(r.out.profiles[1].sky, 0u);
    EXPECT_EQ(r.sky.asked, (std::vector<std::pair<bool, std::string>>{{false, ""}}));
  }
  {
    // A night map asks for a day sky, naming its own.
    ir::Scene s;
    // The scene has no sun here either, so it is the sky's name that turns the counterpart to day.
    s.sky = std::pair<std::string, float>{"space_nite", 128.0f};
    SkyRun r = run_skies(std::move(s), {});
    EXPECT_EQ(r.out.profiles[1].name, "day");
    // Asked once, even though this source has nothing to offer.
    EXPECT_EQ(r.sky.asked, (std::vector<std::pair<bool, std::string>>{{true, "space_nite"}}));
    EXPECT_EQ(r.out.profiles[0].sky, 0u);
  }
  {
    // The scene's fog wins over the sky's colour.
    ir::Scene s;
    s.sky = std::pair<std::string, float>{"day", 128.0f};
    s.fog = std::pair<std::array<float, 3>, float>{{0.1f, 0.2f, 0.3f}, 0.01f};
    SkyRun r = run_skies(std::move(s), {});
    EXPECT_EQ(r.out.profiles[0].fog_color, (Vec3{0.1f, 0.2f, 0.3f}));
    EXPECT_FLOAT_EQ(r.out.profiles[0].fog_density, 0.01f);
  }
  // With no fog values in the scene, the density follows the mode alone: none gives 0, exponential
  // a default of 0.0035.
  for (auto [mode, density] : {std::pair{tesk::FogMode::None, 0.0f}, std::pair{tesk::FogMode::Exp, 0.0035f}}) {
    ir::Scene s;
    s.fog_mode = mode;
    SkyRun r = run_skies(std::move(s), {});
    EXPECT_FLOAT_EQ(r.out.profiles[0].fog_density, density);
  }
}

TEST(AssembleStages, FailedSkyWritesNoPicture) {
  const auto dir = std::filesystem::temp_directory_path() / ("skies_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ir::Scene s;
  s.sky = std::pair<std::string, float>{"broken", 128.0f};
  Sky sky;
  // The load itself throws, before there is any cube that could be written as a picture.
  sky.fail = true;
  bake::report::Options options;
  options.sky_out = (dir / "sky.png").string();
  SkyRun r = run_skies(std::move(s), sky, options);
  EXPECT_TRUE(r.out.skies.empty());
  // The text of the exception is carried into the note, and the failure does not end the run.
  EXPECT_EQ(r.report.notes, (std::vector<std::string>{"no skybox: no sky broken"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "sky.png"));
  // The directory has to be empty, so a partly written file under another name would be caught
  // too.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

// A sky that loads but does not bake: one note, nothing of it in the level or on disk,
// and the profiles fall back as without a sky.
TEST(AssembleStages, SkyThatLoadsButCannotBake) {
  const auto dir = std::filesystem::temp_directory_path() / ("skies_bake_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Each face should have 4 * 4 * 3 = 48 floats, and the last one is 3 short.
  const std::string why = "a cube face has 45 floats, not 48";
  {
    ir::Scene s;
    s.sky = std::pair<std::string, float>{"broken", 128.0f};
    Sky sky;
    sky.short_face = true;
    bake::report::Options options;
    options.sky_out = (dir / "sky.png").string();
    SkyRun r = run_skies(std::move(s), sky, options);
    EXPECT_TRUE(r.out.skies.empty());
    EXPECT_EQ(r.report.notes, (std::vector<std::string>{"no skybox: " + why}));
    // The load worked, so these make sure that nothing was put in the report before the bake
    // failed.
    EXPECT_FALSE(r.report.sky);
    EXPECT_EQ(r.report.sky_bytes, 0u);
    EXPECT_FALSE(r.out.profiles[0].sky);
    EXPECT_FALSE(r.out.profiles[0].sky_ambient);
    // The fog colour used when there is no sky to take one from.
    EXPECT_EQ(r.out.profiles[0].fog_color, (Vec3{0.55f, 0.65f, 0.8f}));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  {
    // The counterpart: no sky for it, its fog and ambient as derived from "map".
    Sky sky;
    sky.short_face = true;
    // The offer makes the stage load a counterpart, and short_face then makes that one fail. The
    // map itself has no sky, so only the counterpart's note appears.
    sky.offer = std::pair<std::string, float>{"night_sky", 0.5f};
    SkyRun r = run_skies({}, sky);
    EXPECT_TRUE(r.out.skies.empty());
    EXPECT_EQ(r.report.notes, (std::vector<std::string>{"no counterpart sky: " + why}));
    EXPECT_FALSE(r.report.counterpart);
    // Profile 1 is still made; it just points at no sky.
    EXPECT_FALSE(r.out.profiles[1].sky);
    EXPECT_FALSE(r.out.profiles[1].sky_ambient);
  }
  std::filesystem::remove_all(dir);
}

TEST(AssembleStages, EncodedCubeVolumeWinsOverTheLightGrid) {
  ir::Scene s;
  s.light_grid.emplace();
  // The plain grid has a single cell, so the 2x2x2 result below can only have come from the cube
  // volume.
  s.light_grid->dims = {1, 1, 1};
  ir::GridCubeVolume v;
  v.dims = {2, 2, 2};
  v.cell = {64, 64, 64};
  // Eight values for each face direction, one per cell of the 2x2x2 volume.
  for (auto& f : v.faces) f.assign(8, Vec3{0.2f, 0.3f, 0.4f});
  s.grid_cubes = v;
  SkyRun r = run_skies(std::move(s), {});
  ASSERT_TRUE(r.out.light_grid);
  // The kind must change with the data, since it tells how the values are to be read.
  EXPECT_EQ(r.out.light_grid->kind, tesk::GridKind::AmbientCube);
  EXPECT_EQ(r.out.light_grid->dims, (std::array<uint32_t, 3>{2, 2, 2}));
}

}  // namespace
}  // namespace tesk_bake::assemble
