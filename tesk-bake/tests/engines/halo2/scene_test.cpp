/*
 * Writes a small synthetic map to a temporary directory, bakes it and compares the resulting
 * scene, report and progress steps with fixed values. In the scene tests control goes through
 * bake(), which opens the written files, runs scene::build and turns a tesk::Error into
 * SceneRun::error, so that a failed bake is data to compare. Variants hand the map writer an edit
 * of the tag list, and the plain numbers in those edits are byte offsets inside a tag. SkyPieces
 * skips the scene build and calls sky::pieces on the loaded maps to test part selection and
 * limits.
 */
#include "engines/halo2/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/error.h"
#include "lockout.h"
#include "scene/report/options.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using tesk::Vec3;

namespace {

// Outcome of one bake. A thrown error leaves `built` empty, while `report` and `steps` keep what
// was recorded before it, because scene::build fills both through references.
struct SceneRun {
  std::optional<scene::Built> built;
  tesk_bake::bake::report::Report report;
  std::vector<std::pair<std::string, float>> steps;
  std::string error;

  // Compares the whole text of a note, so a count that moves from 8 to 16 hulls makes the lookup
  // fail.
  bool noted(const std::string& text) const {
    return std::find(report.notes.begin(), report.notes.end(), text) != report.notes.end();
  }
  // Joins the notes, one per line, and ends with the error text. Failed checks print it, which
  // shows why `built` is empty.
  std::string notes() const {
    std::string s;
    for (const auto& n : report.notes) s += n + "\n";
    return s + error;
  }
};

// `options` is taken by value because the map name is overwritten below; callers choose the other
// settings only.
SceneRun bake(const LockoutOptions& o = {}, tesk_bake::bake::report::Options options = {}) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array, not
  // a pointer to a literal.
  char tmpl[] = "/tmp/tesk-h2scene-XXXXXX";
  // The ASSERT macros return without a value and cannot be used in a function that returns a
  // SceneRun, hence the abort.
  if (!::mkdtemp(tmpl)) std::abort();
  const std::filesystem::path root = tmpl;
  const auto dir = write_lockout(root, o);
  SceneRun r;
  options.map = "lockout";
  try {
    r.built = scene::build(vfs::Halo2Vfs::open(dir), options, r.report,
                           [&](std::string_view stage, float f) { r.steps.emplace_back(std::string(stage), f); });
  } catch (const tesk::Error& e) {
    r.error = e.message();
  }
  // The map files are gone before a test sees the result, so whatever `built` offers, sky.load
  // included, has to work without opening them again.
  std::filesystem::remove_all(root);
  return r;
}

// The first face of source kind `kind`, through the provenance rows.
const tesk_bake::ir::SceneFace* face_of(const tesk_bake::ir::Scene& s, tesk::symbols::SourceKind kind) {
  // `face_rows` runs parallel to `faces` and holds, for each face, an index into
  // `provenance.sources`. The at() calls turn a missing row into an exception. The result points
  // into `s` and lives no longer than the scene.
  const auto& w = s.models.at(0);
  for (size_t i = 0; i < w.faces.size(); ++i)
    if (s.provenance.sources.at(w.face_rows.at(i)).kind == uint8_t(kind)) return &w.faces[i];
  return nullptr;
}

}  // namespace

TEST(Halo2Scene, LockoutFillsEveryPart) {
  const SceneRun r = bake();
  ASSERT_TRUE(r.built) << r.notes();
  const tesk_bake::ir::Scene& s = r.built->scene;
  // Scale from the map's units to scene units in the expected values below: a fog start of 10
  // becomes 975.36, a spawn x of -5 becomes -487.68.
  const float k = 97.536f;

  // Stage names with their progress fractions, in call order. "clusters" is reported twice at
  // 0.15, and MapVariants relies on that count of two.
  const std::vector<std::pair<std::string, float>> table = {
      {"read", 0.0f},      {"materials", 0.05f}, {"clusters", 0.15f}, {"clusters", 0.15f},  {"instances", 0.5f},
      {"collision", 0.7f}, {"scenario", 0.8f},   {"scenery", 0.85f},  {"sky", 0.9f},        {"light grid", 0.91f},
      {"textures", 0.92f}};
  // Only the first entries are compared, so steps after "textures" may vary. The size check comes
  // first because begin() + table.size() would otherwise run past the end.
  ASSERT_GE(r.steps.size(), table.size());
  EXPECT_EQ(std::vector(r.steps.begin(), r.steps.begin() + table.size()), table);

  for (const char* note : {"collision: 12 hulls from the structure BSP, 8 from instanced geometry",
                           "1 kill volumes from 1 trigger volumes, 0 outside this BSP, 0 disagree with the kill list",
                           "1 scenery meshes placed", "sun from the sky tag, power 2.00"})
    EXPECT_TRUE(r.noted(note)) << note << "\n" << r.notes();
  EXPECT_EQ(r.report.sky_shaders, (std::vector<std::string>{"clouds", "stars"}));
  EXPECT_EQ(r.report.faces, 1u);
  EXPECT_EQ(r.report.brushes, 1u);
  EXPECT_EQ(r.report.props, 1u);
  EXPECT_EQ(r.report.prop_models, 1u);
  EXPECT_EQ(r.report.lightmaps, 1u);
  EXPECT_EQ(r.report.spawn_points, 4u);

  EXPECT_EQ(s.name, "lockout");
  EXPECT_EQ(s.map_kind, 13);
  EXPECT_EQ(s.sky, (std::optional<std::pair<std::string, float>>{{"sky\\lockout\\lockout_sky", 512.0f}}));
  ASSERT_TRUE(r.built->sky.cube);
  EXPECT_EQ(r.built->sky.cube->size, 512u);
  // A request for 300 gives 256, the 512 cube halved once, not a cube of exactly 300. The name "x"
  // is accepted although the scene's sky is called something else.
  EXPECT_EQ(r.built->sky.load("x", 300).size, 256u);
  EXPECT_FLOAT_EQ(*s.fog_start, 10 * k);
  EXPECT_FLOAT_EQ(*s.fog_end, 100 * k);
  EXPECT_FLOAT_EQ(*s.fog_max, 0.5f);
  EXPECT_EQ(s.fog->second, 0.5f);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Linear);
  EXPECT_TRUE(s.lightmap_gamma && s.sun_baked);
  EXPECT_EQ(s.lightmap_factor, 2.0f);
  EXPECT_EQ(s.post, std::optional<tesk::PostProcess>(tesk::PostProcess{}));
  ASSERT_TRUE(s.sun);
  // sin(0.8) is about 0.717, so the bound of 0.7 passes only if the pitch is used in radians and
  // the sign points upward.
  EXPECT_GT(s.sun->direction.y, 0.7f);  // the light's pitch of 0.8 rad, toward the sky
  ASSERT_EQ(s.lightmap_tiles.size(), 1u);
  EXPECT_TRUE(s.lightmap_tiles[0].l1);
  ASSERT_TRUE(s.light_grid);
  EXPECT_EQ(s.light_grid->encoding, tesk::LightmapEncoding::Gamma8);

  ASSERT_EQ(s.spawns.size(), 4u);
  // The height is 0.1 * 97.536 + 2 = 11.7536: the lift of 2 is added after scaling and is itself
  // in scene units.
  EXPECT_EQ(s.spawns[0].pos, (Vec3{-5 * k, 0.1f * k + 2, 5 * k}));
  EXPECT_FLOAT_EQ(s.spawns[0].yaw, -90.0f);
  EXPECT_EQ(s.spawns[0].team, std::optional<std::string>("red"));
  // The order matters as well as the names, since the checks below address the equipment as entity
  // 3 and the scenery as entity 4.
  std::vector<std::string> classes;
  for (const auto& e : s.entities) classes.emplace_back(*e.get("classname"));
  EXPECT_EQ(classes, (std::vector<std::string>{"ctf_flag_spawn", "ctf_flag_spawn", "assault_bomb_spawn",
                                               "netgame_equipment", "scenery"}));
  EXPECT_EQ(s.entities[3].get("item"), std::optional<std::string_view>("objects\\powerups\\overshield"));
  EXPECT_EQ(s.entities[4].get("model"), std::optional<std::string_view>("scenery\\crate\\crate"));
  EXPECT_EQ(s.entities[4].get("targetname"), std::optional<std::string_view>("crate_1"));
  ASSERT_EQ(s.hurt_volumes.size(), 1u);
  EXPECT_EQ(s.hurt_volumes[0].name, "kill_floor");

  // Cluster geometry carries the source kind Face and instanced geometry the kind Prop, which is
  // how the two are told apart here.
  const auto* cluster = face_of(s, tesk::symbols::SourceKind::Face);
  ASSERT_TRUE(cluster);
  // Lighting 1 goes with the lightmap tile checked above; the same face changes to 2 in
  // MapVariants once the lightmap reference is removed.
  EXPECT_EQ(cluster->lighting, 1);
  const auto* instance = face_of(s, tesk::symbols::SourceKind::Prop);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->lighting, 2);  // no page: coloured from the bucket instead
  EXPECT_EQ(instance->vertices[0].color, (std::array<uint8_t, 4>{0, 100, 200, 255}));
}

// Each block bakes its own changed copy of the map. Most of these changes are ones the bake must
// survive with a note or a fallback, unlike those in StructuralFaults.
TEST(Halo2Scene, MapVariants) {
  // Wraps an edit of the tag list as the first member of LockoutOptions. The parameter is a
  // std::function, so the generic lambdas below are instantiated for std::vector<Tag>&.
  auto edit = [](std::function<void(std::vector<Tag>&)> f) { return LockoutOptions{f}; };
  tesk_bake::bake::report::Options small;  // the sky is not the subject of most cases
  small.sky_max = 64;
  {
    const SceneRun r = bake(edit([](auto& t) { t[L_SCNR].set_count(528, 3); }), small);
    EXPECT_TRUE(r.noted("the scenario has 3 structure BSPs; the bake takes the first")) << r.notes();
  }
  {
    // Index -1 makes the lightmap reference empty. No tiles remain, the cluster face falls back to
    // lighting 2, and the instance, now without bucket colours, turns white.
    const SceneRun r = bake(edit([](auto& t) { t[L_SCNR].ref(t[L_SCNR].block_of(528) + 24, "ltmp", -1); }), small);
    ASSERT_TRUE(r.built) << r.notes();
    EXPECT_TRUE(r.built->scene.lightmap_tiles.empty());
    const auto* instance = face_of(r.built->scene, tesk::symbols::SourceKind::Prop);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->vertices[0].color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(face_of(r.built->scene, tesk::symbols::SourceKind::Face)->lighting, 2);
  }
  {
    const SceneRun r = bake(edit([](auto& t) { t[L_SBSP].set_count(20, 0); }), small);
    ASSERT_TRUE(r.built) << r.notes();
    const auto& n = r.report.notes;
    // The note about missing collision has to stand directly before the hull count, so the
    // position is kept and the next element is compared.
    const auto at = std::find(n.begin(), n.end(), "the structure BSP has no collision");
    ASSERT_NE(at, n.end()) << r.notes();
    ASSERT_NE(at + 1, n.end());
    EXPECT_EQ(*(at + 1), "collision: 0 hulls from the structure BSP, 8 from instanced geometry");
  }
  {
    const SceneRun r = bake(edit([](auto& t) {
      Tag& b = t[L_SBSP];
      const size_t old = b.block_of(320);
      // The element is copied out first, because block() gives field 320 a new place for two
      // elements and both are then filled from this copy.
      const std::vector<uint8_t> one(b.bytes.begin() + old, b.bytes.begin() + old + 88);
      const size_t two = b.block(320, 2, 88);
      std::copy(one.begin(), one.end(), b.bytes.begin() + two);
      std::copy(one.begin(), one.end(), b.bytes.begin() + two + 88);
    }), small);
    ASSERT_TRUE(r.built) << r.notes();
    // Two placements share one definition: props counts both, prop_models counts the shared model
    // once, and the instanced hulls double from 8 to 16.
    EXPECT_EQ(r.report.props, 2u);
    EXPECT_EQ(r.report.prop_models, 1u);
    EXPECT_TRUE(r.noted("collision: 12 hulls from the structure BSP, 16 from instanced geometry")) << r.notes();
  }
  {
    // A second cluster whose geometry lies past the cache: its note, and no step of its own.
    const SceneRun r = bake(edit([](auto& t) {
      Tag& b = t[L_SBSP];
      const size_t old = b.block_of(156);
      const std::vector<uint8_t> one(b.bytes.begin() + old, b.bytes.begin() + old + 176);
      const size_t two = b.block(156, 2, 176);
      std::copy(one.begin(), one.end(), b.bytes.begin() + two);
      // `positions` and `blocks` are keyed by the byte offset of a field, so copying the element's
      // bytes does not bring its entries along. Those of the old element are added again at the
      // new offset. The loops walk a copy, since appending to the vector being iterated would
      // invalidate its iterators.
      const auto positions = b.positions;
      for (auto p : positions)
        if (p.first == old + 40) b.positions.emplace_back(two + 40, p.second);
      const auto blocks = b.blocks;
      for (auto q : blocks)
        if (std::get<0>(q) == old + 56) b.blocks.emplace_back(two + 56, std::get<1>(q), std::get<2>(q));
      // In the cluster layout the vertex count is at +0, the geometry address at +40 and its size
      // at +44. The new element gets no `positions` entry, so the raw address 0x7FFFFFF0 stays and
      // lies far beyond the cache.
      b.u16(two + 176, 4);
      b.u32(two + 176 + 40, 0x7FFFFFF0);
      b.u32(two + 176 + 44, 100);
    }), small);
    ASSERT_TRUE(r.built) << r.notes();
    EXPECT_TRUE(r.noted("cluster 1: a geometry block at 0x7ffffff0 runs past the cache")) << r.notes();
    EXPECT_EQ(std::count_if(r.steps.begin(), r.steps.end(), [](const auto& s) { return s.first == "clusters"; }), 2);
  }
  // A crate of three sections: its permutations name 2, 0, 2, or none at all.
  for (const auto& [perms, note] : std::vector<std::pair<std::vector<int16_t>, std::string>>{
           {{2, 0, 2}, "2 scenery meshes placed"}, {{-1, -1}, "3 scenery meshes placed"}}) {
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by its plain name.
    const SceneRun r = bake(edit([perms = perms](auto& t) {
      Tag& m = t[L_CRATE_RENDER];
      const size_t sec = m.block(36, 3, 92);
      // Each section gets a box shifted by one along x, so the three meshes differ in their
      // geometry.
      for (size_t k = 0; k < 3; ++k)
        write_section(m, sec + 92 * k, box_section({float(k), 0, 0}, {float(k) + 0.5f, 0.5f, 0.5f}), Layout::Model);
      // Permutations are 16 bytes each with the section index at +14. {2, 0, 2} names two
      // different sections and places 2 meshes; with -1 throughout nothing is named and all 3
      // sections are placed.
      const size_t p = m.block(m.block_of(28) + 8, uint32_t(perms.size()), 16);
      for (size_t k = 0; k < perms.size(); ++k) m.u16(p + 16 * k + 14, uint16_t(perms[k]));
    }), small);
    EXPECT_TRUE(r.noted(note)) << r.notes();
  }
  // The requested size is held within limits at both ends: 0 is raised to 64 and 4096 comes down
  // to 512.
  for (auto [sky_max, size] : {std::pair{0u, 64u}, std::pair{4096u, 512u}}) {
    tesk_bake::bake::report::Options o;
    o.sky_max = sky_max;
    const SceneRun r = bake({}, o);
    ASSERT_TRUE(r.built && r.built->sky.cube) << r.notes();
    EXPECT_EQ(r.built->sky.cube->size, size);
  }
  {
    const SceneRun r = bake(edit([](auto& t) {
      // The fog element holds the maximum at +12, the start at +16 and the end at +20. Here the
      // start of 10 lies beyond the end of 5, and the fog is dropped as a whole.
      const size_t fog = t[L_SKY].block_of(72);
      t[L_SKY].f32(fog + 12, 0.3f);
      t[L_SKY].f32(fog + 16, 10);
      t[L_SKY].f32(fog + 20, 5);
    }), small);
    ASSERT_TRUE(r.built) << r.notes();
    EXPECT_FALSE(r.built->scene.fog || r.built->scene.fog_start || r.built->scene.fog_max);
  }
  {
    const SceneRun r = bake(edit([](auto& t) {
      const size_t fog = t[L_SKY].block_of(72);
      t[L_SKY].f32(fog + 12, 3);
      t[L_SKY].f32(fog + 16, 5);
      t[L_SKY].f32(fog + 20, 10);
    }), small);
    ASSERT_TRUE(r.built) << r.notes();
    // A maximum of 3 is limited to 1 in `fog_max`, while the second value of `fog` keeps the 3 as
    // read.
    EXPECT_EQ(r.built->scene.fog_max, std::optional<float>(1.0f));
    ASSERT_TRUE(r.built->scene.fog);
    EXPECT_EQ(r.built->scene.fog->second, 3.0f);
  }
  {
    LockoutOptions o;
    // The scene name is what follows the last backslash. Nothing follows it here, so the name is
    // empty and the bake still succeeds.
    o.scenario = "scenarios\\multi\\lockout\\";
    const SceneRun r = bake(o, small);
    ASSERT_TRUE(r.built) << r.notes();
    EXPECT_EQ(r.built->scene.name, "");
  }
  {
    // A sky model without a drawn part: the note, no cube, the sky name kept, and the
    // sky source's own message.
    const SceneRun r = bake(edit([](auto& t) { t[L_SKY_MODEL].set_count(36, 0); }), small);
    ASSERT_TRUE(r.built) << r.notes();
    EXPECT_TRUE(r.noted("sky: the sky model has no drawn part")) << r.notes();
    EXPECT_FALSE(r.built->sky.cube);
    ASSERT_TRUE(r.built->scene.sky);
    try {
      r.built->sky.load(r.built->scene.sky->first, 1024);
      // Reached only if load() returns, which would mean a missing sky goes unreported.
      ADD_FAILURE();
    } catch (const tesk::Error& e) {
      EXPECT_EQ(e.message(), "sky\\lockout\\lockout_sky: no sky was rendered for this map");
    }
  }
}

// Faults that leave nothing to bake: scene::build throws, and the message starts with the map
// name. A bake that succeeded would leave `error` empty and fail the comparison.
TEST(Halo2Scene, StructuralFaults) {
  auto edit = [](std::function<void(std::vector<Tag>&)> f) { return LockoutOptions{f}; };
  const std::vector<std::pair<LockoutOptions, std::string>> table = {
      {edit([](auto& t) { t[L_SCNR].group = "scnx"; }), "lockout: the cache holds no scenario tag"},
      {edit([](auto& t) { t[L_SCNR].set_count(528, 0); }), "lockout: the scenario names no structure BSP"},
      {edit([](auto& t) { t[L_SCNR].ref(t[L_SCNR].block_of(528) + 16, "sbsp", -1); }),
       "lockout: structure BSP 0 has no sbsp tag"},
  };
  for (const auto& [o, want] : table) EXPECT_EQ(bake(o).error, want);
}

TEST(Halo2Scene, SkyPieces) {
  struct Case {
    std::string name;
    std::function<void(std::vector<Tag>&)> edit;
    size_t pieces;  // 0: `pieces` fails with `error`
    std::vector<std::string> notes;
    std::string error;
  };
  // The dome's one section with its parts replaced; `triangles` cycles the box's corners.
  auto parts = [](std::vector<PartSpec> ps, uint32_t triangles = 12) {
    // Captures by value, because the returned function is stored in the table and runs long after
    // the arguments of parts() are gone.
    return [ps, triangles](std::vector<Tag>& t) {
      Tag& m = t[L_SKY_MODEL];
      SectionSpec s = box_section({1, 2, 3}, {100, 100, 100});
      // 16 floats are one pair for each of the box's 8 corners, which matches the stream's stride
      // of 8 bytes.
      std::vector<float> uv(16, 0.5f);
      s.streams.push_back({23, 8, floats(uv)});
      s.triangles = triangles;
      if (triangles != 12) {
        s.indices.clear();
        // k / 8 shifts every run of eight by one: k = 0 to 7 gives 0 to 7, then k = 8 gives (8 +
        // 1) % 8 = 1. The indices stay below 8, the number of corners.
        for (uint32_t k = 0; k < 3 * triangles; ++k) s.indices.push_back(uint16_t((k + k / 8) % 8));
      }
      s.parts = ps;
      write_section(m, m.block(36, 1, 92), s, Layout::Model);
    };
  };
  // A part is {type, shader, first index, index count}. The model is a triangle list, so 60000
  // indices are 20000 triangles: three such parts reach exactly 60000 and pass, and one more part
  // of 3 indices is triangle 60001 and is cut. Two parts with shader 0 still give two pieces, so
  // parts are not merged by shader.
  const std::vector<Case> table = {
      {"two shaders", parts({{3, 0, 0, 18}, {4, 1, 18, 18}}), 2, {}, ""},
      {"shader -1 takes material 0", parts({{3, 0xFFFF, 0, 36}}), 1, {}, ""},
      {"lightmap-only parts", parts({{5, 0, 0, 36}}), 0, {}, "the sky model has no drawn part"},
      {"60000 accepted", parts({{3, 0, 0, 60000}, {3, 0, 0, 60000}, {3, 1, 0, 60000}}, 20000), 3, {}, ""},
      {"60001 cut", parts({{3, 0, 0, 60000}, {3, 0, 0, 60000}, {3, 1, 0, 60000}, {3, 1, 0, 3}}, 20000), 3,
       {"the sky model is over 60000 triangles; the rest is left out"}, ""},
      {"utility maps only",
       [&](std::vector<Tag>& t) {
         // The two-shader model has to be written first; then the stars bitmap moves into the
         // rasterizer folder. That makes it a utility map, and only the clouds piece is left.
         parts({{3, 0, 0, 18}, {4, 1, 18, 18}})(t);
         t[L_STARS_BITMAP].name = "rasterizer\\default_bitmaps\\stars";
       },
       1, {"sky shader stars has no readable colour map; left out"}, ""},
      {"no shader", parts({{3, 7, 0, 36}}), 0, {"a sky part names no shader; left out"},
       "the sky model has no drawn part"},
  };
  for (const Case& c : table) {
    char tmpl[] = "/tmp/tesk-h2sky-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path root = tmpl;
    const auto dir = write_lockout(root, LockoutOptions{c.edit, false});
    const vfs::Maps maps = vfs::Halo2Vfs::open(dir).load("lockout");
    tesk_bake::bake::report::Report report;
    std::vector<sky::Piece> got;
    std::string error;
    try {
      got = sky::pieces(maps, L_SKY_MODEL, report);
    } catch (const tesk::Error& e) {
      error = e.message();
    }
    std::filesystem::remove_all(root);
    // When sky::pieces throws, `got` is never assigned and stays empty, so the failing rows expect
    // 0 pieces.
    EXPECT_EQ(got.size(), c.pieces) << c.name << ": " << error;
    EXPECT_EQ(error, c.error) << c.name;
    // The complete list is compared, so an unexpected extra note fails a row too.
    EXPECT_EQ(report.notes, c.notes) << c.name;
    // The box corner (1, 2, 3) arrives without the factor 97.536: pieces change axes but keep the
    // map's units.
    if (c.name == "two shaders") {
      // Game axes (x, y, z) become (x, z, -y); the clouds' constants scale their map.
      EXPECT_EQ(got[0].positions[0], (Vec3{1, 3, -2}));
      EXPECT_EQ(got[0].colour.scale, (std::array<float, 2>{2, 3}));
      EXPECT_FALSE(got[0].additive);
      EXPECT_TRUE(got[1].additive);
      EXPECT_EQ(report.sky_shaders, (std::vector<std::string>{"clouds", "stars"}));
    }
  }
}
