/*
 * Bakes small hand-written Reflex maps through scene::build and checks the scene, the report and
 * the progress calls that come out. Helpers make the map text, an Install holds it under the name
 * m, and build_of runs the bake on that install and gathers the results in one Built. A light grid
 * is put into the install before the build, which is when it is read. Notes are mostly matched as
 * whole strings, so rewording one in the baker fails these tests.
 */
#include "engines/reflex/build/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
using Report = tesk_bake::bake::report::Report;
using Options = tesk_bake::bake::report::Options;
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A map text: the WorldSpawn's property lines, a closed box brush and `entities`.
std::string map_text(const std::string& worldspawn, const std::string& entities = "") {
  // The brush belongs to the WorldSpawn above it, so `worldspawn` must hold whole lines, each with
  // two tabs and a newline. The four vertices make a tetrahedron with 64-unit legs. Its faces name
  // m/wall twice, nothing once and M/Wall once, which bakes to two materials because case is
  // ignored.
  return "reflex map version 8\nglobal\n\tentity\n\t\ttype WorldSpawn\n" + worldspawn +
         "\tbrush\n\t\tvertices\n\t\t\t0 0 0\n\t\t\t64 0 0\n\t\t\t0 64 0\n\t\t\t0 0 64\n\t\tfaces\n"
         "\t\t\t0 0 1 1 0 0 2 1 0x0 m/wall\n\t\t\t0 0 1 1 0 0 1 3 0x0 m/wall\n\t\t\t0 0 1 1 0 0 3 2 0x0\n"
         "\t\t\t0 0 1 1 0 1 2 3 0x0 M/Wall\n" +
         entities;
}

// The name needs no quotes: a value runs to the end of its line, as the title Big Room shows
// below.
std::string effect(const std::string& name) { return "\tentity\n\t\ttype Effect\n\t\tString32 effectName " + name + "\n"; }

struct Built {
  Report report;
  scene::Built built;
  std::vector<std::pair<std::string, float>> progress;
};

Built build_of(const Install& install, Options options = {}) {
  Built b;
  // Overrides whatever map the caller set, so an install passed here must hold a map called m.
  options.map = "m";
  // The stage is copied into a string because a string_view need not outlive the call.
  tesk::Progress p = [&](std::string_view stage, float f) { b.progress.emplace_back(std::string(stage), f); };
  b.built = scene::build(install.vfs, options, b.report, p);
  return b;
}

bool has_note(const Report& r, const std::string& n) {
  return std::find(r.notes.begin(), r.notes.end(), n) != r.notes.end();
}

TEST(ReflexScene, OnlyMapFiles) {
  Install install({}, {{"m", map_text("", effect("fx/a") + effect("fx/b"))}});
  Built b = build_of(install);
  const tesk_bake::ir::Scene& s = b.built.scene;
  EXPECT_TRUE(has_note(b.report, "no base/ paks in the search path: materials fall back to grey and props are skipped"));
  EXPECT_TRUE(has_note(b.report, "no m.light beside the map: the sky lights the interior"));
  // Both effects are counted as dropped props, yet they stay in the scene as entities, with the
  // key effectName in lower case.
  EXPECT_EQ(b.report.dropped_brush_entities.at("effect (props off)"), 2u);
  ASSERT_EQ(s.entities.size(), 2u);
  EXPECT_EQ(s.entities[0].keys.at("effectname"), "fx/a");
  ASSERT_EQ(s.models.size(), 1u);
  EXPECT_EQ(s.models[0].faces.size(), 4u);
  EXPECT_EQ(s.models[0].hulls.size(), 1u);
  EXPECT_EQ(s.materials.size(), 2u);  // the grey fallback and m/wall (grey, unresolved)
  EXPECT_EQ(s.provenance.materials[1].name, "m/wall");
  EXPECT_EQ(s.provenance.materials[1].baked, s.models[0].faces[0].material);
  EXPECT_EQ(s.models[0].bounds[1], (tesk::Vec3{64, 64, 64}));
  EXPECT_EQ(s.name, "m");
  EXPECT_EQ(s.map_kind, 15);
  EXPECT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Linear);
  ASSERT_TRUE(s.post);
  EXPECT_EQ(s.post->tonemap, 3);
  EXPECT_FALSE(s.grid_cubes);
  EXPECT_TRUE(s.probes.empty());
  ASSERT_TRUE(b.built.sky.cube);
  EXPECT_TRUE(s.sun);  // the default time of day is 13
  // The two are the grey fallback, drawn by the face without a material, and m/wall: there is no
  // archive to find either in.
  EXPECT_TRUE(has_note(b.report, "2 materials or textures did not resolve"));

  const std::vector<std::pair<std::string, float>> stages = {
      {"map", 0},      {"map", 1},   {"brushes", 0}, {"brushes", 0}, {"brushes", 1}, {"entities", 0},
      {"entities", 1}, {"light", 0}, {"light", 1},   {"sky", 0},     {"sky", 1},     {"textures", 0}};
  // Must be fatal, or the range below could run past the end. Only the opening calls are compared,
  // so what follows the start of the textures stage is left open.
  ASSERT_GE(b.progress.size(), stages.size());
  EXPECT_EQ(std::vector(b.progress.begin(), b.progress.begin() + stages.size()), stages);
}

TEST(ReflexScene, PropsOffWithoutEffectsCountsZero) {
  // The unrelated file gives the install an archive, so here it is the option that turns props
  // off, not a missing base/.
  Install install({{"readme.txt", bytes_of("x")}}, {{"m", map_text("")}});
  Options o;
  o.reflex_props = false;
  Built b = build_of(install, o);
  // The entry must exist even at zero, since at() throws for an absent key.
  EXPECT_EQ(b.report.dropped_brush_entities.at("effect (props off)"), 0u);
}

TEST(ReflexScene, WorldSpawnSettings) {
  struct Case {
    std::string what, worldspawn;
    std::function<void(const tesk_bake::ir::Scene&, const Report&)> check;
  };
  const std::vector<Case> cases = {
      {"time 6: no sun", "\t\tFloat sky.timeofday 6\n",
       [](const tesk_bake::ir::Scene& s, const Report&) { EXPECT_FALSE(s.sun); }},
      {"time 12: overhead", "\t\tInt32 sky.timeofday 12\n\t\tFloat sky.sunIntensitySize 100\n",
       [](const tesk_bake::ir::Scene& s, const Report&) {
         // The default hour is 13, so a sun straight overhead shows that the hour was read from an
         // Int32 too.
         ASSERT_TRUE(s.sun);
         EXPECT_NEAR(s.sun->direction.y, 1, 1e-6);
         EXPECT_EQ(s.sun->intensity, 240);
       }},
      {"a numeric title is ignored", "\t\tInt32 title 5\n\t\tString32 ownerstring Ann\n",
       [](const tesk_bake::ir::Scene& s, const Report& r) {
         // Only the Int32 title is given, so the name falls back to the map's.
         EXPECT_EQ(s.name, "m");
         EXPECT_TRUE(has_note(r, "m by Ann"));
       }},
      {"a title", "\t\tString32 title Big Room\n",
       [](const tesk_bake::ir::Scene& s, const Report&) { EXPECT_EQ(s.name, "Big Room"); }},
      {"fog ending before its start", "\t\tColourXRGB32 fogColor ff808080\n\t\tFloat fogDistanceStart 100\n\t\tFloat fogdistanceend 50\n",
       [](const tesk_bake::ir::Scene& s, const Report&) {
         ASSERT_TRUE(s.fog);
         // An end of 50 before a start of 100 leaves no range to fade over: the density is 0,
         // while both distances are kept as written.
         EXPECT_EQ(s.fog->second, 0);
         // 0x80 is 128/255 = 0.502 in sRGB, which is 0.2159 in linear light.
         EXPECT_NEAR(s.fog->first[0], 0.2159f, 1e-4);
         EXPECT_EQ(s.fog_start, 100);
         EXPECT_EQ(s.fog_end, 50);
       }},
      {"fog on", "\t\tColourXRGB32 fogColor ff808080\n\t\tInt32 fogdistanceend 400\n\t\tFloat fogheighttop 9\n",
       [](const tesk_bake::ir::Scene& s, const Report&) {
         // Without a start the range counts from 0, so the density is 1 / 400, and the start stays
         // unset instead of becoming 0.
         EXPECT_EQ(s.fog->second, 1.0f / 400);
         EXPECT_EQ(s.fog_start, std::nullopt);
         EXPECT_EQ(s.fog_height_top, 9);
       }},
      {"no fog colour: the horizon, density 0", "\t\tFloat fogdistanceend 400\n",
       [](const tesk_bake::ir::Scene& s, const Report&) {
         EXPECT_EQ(s.fog->first, (std::array<float, 3>{0.62f, 0.7f, 0.8f}));
         EXPECT_EQ(s.fog->second, 0);
       }},
  };
  for (const Case& c : cases) {
    // Names the case in failures. A fatal assert in `check` leaves only that lambda, so later
    // cases still run.
    SCOPED_TRACE(c.what);
    Install install({}, {{"m", map_text(c.worldspawn)}});
    Built b = build_of(install);
    c.check(b.built.scene, b.report);
  }
}

TEST(ReflexScene, KeepsTheStrongestLights) {
  std::string lights;
  for (int i = 0; i < 600; ++i)
    lights += "\tentity\n\t\ttype PointLight\n\t\tFloat intensity " + std::string(i == 7 ? "nan" : std::to_string(i)) + "\n";
  Install install({}, {{"m", map_text("", lights)}});
  Built b = build_of(install);
  const auto& l = b.built.scene.punctual_lights;
  ASSERT_EQ(l.size(), 512u);
  EXPECT_EQ(l.front().intensity, 599);
  // Strongest first, 512 lights run from 599 down to 599 - 511 = 88. The NaN light must not reach
  // the sort as it is: NaN compares false with everything, which breaks the ordering a sort relies
  // on.
  EXPECT_EQ(l.back().intensity, 88);
  for (const auto& x : l) EXPECT_FALSE(std::isnan(x.intensity));
}

TEST(ReflexScene, BakedLightAndFaults) {
  {
    LightSpec spec;
    spec.dims = {2, 1, 1};
    spec.cells.resize(2);
    spec.cells[0][27] = 0x3c00;  // 1.0: lit
    Install install({}, {{"m", map_text("")}});
    install.scratch->put("game/maps/m.light", write_light(spec));
    Built b = build_of(install);
    // The second cell keeps 0 in slot 27, and that is what counts it as inside geometry.
    EXPECT_TRUE(has_note(b.report, "baked light: 2x1x1 probes at 32 units, 1 inside geometry, 0 reflection probes"));
    ASSERT_TRUE(b.built.scene.grid_cubes);
    EXPECT_EQ(b.built.scene.grid_cubes->dims, (std::array<uint32_t, 3>{2, 1, 1}));
  }
  {
    Install install({}, {{"m", map_text("")}});
    const std::string path = install.scratch->put("game/maps/m.light", "tiny");
    Built b = build_of(install);
    // A light that can't be read costs a note and the grid, but the bake goes on.
    EXPECT_TRUE(has_note(b.report, path + ": 4 bytes is too short for a light file"));
    EXPECT_FALSE(b.built.scene.grid_cubes);
  }
  {
    Install install({}, {{"m", "global\n\tentity\n\tbrush\n\t\tvertices\n\t\t\t1 x 2\n"}});
    Report report;
    Options o;
    o.map = "m";
    try {
      scene::build(install.vfs, o, report, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const tesk::Error& e) {
      EXPECT_EQ(e.message(), "m.map: line 5: vertex `x` is not a number");
    }
  }
}

// The report's source counts, the faces lost to indices past their brush's vertices,
// a section left out with its line, and the grey fallback counted only when it draws.
TEST(ReflexScene, ReportsTheSourceAndWhatWasLeftOut) {
  const Files files = {{"env/a.material", write_material("shaders/base", {mat_f("albedo", {0.5f, 0.5f, 0.5f})})}};
  // `last_material` ends the first brush's fourth face line, so it brings its own leading space;
  // when empty, that face names no material.
  auto text = [](const std::string& last_material) {
    return "reflex map version 8\nglobal\n\tentity\n\t\ttype WorldSpawn\n"
           "\tbrush\n\t\tvertices\n\t\t\t0 0 0\n\t\t\t64 0 0\n\t\t\t0 64 0\n\t\t\t0 0 64\n\t\tfaces\n"
           "\t\t\t0 0 1 1 0 0 2 1 0x0 env/a\n\t\t\t0 0 1 1 0 0 1 3 0x0 env/a\n"
           "\t\t\t0 0 1 1 0 0 3 2 0x0 env/a\n\t\t\t0 0 1 1 0 1 2 3 0x0" + last_material + "\n"
           "\tbrush\n\t\tvertices\n\t\t\t0 0 0\n\t\t\t64 0 0\n\t\t\t0 64 0\n\t\tfaces\n"
           "\t\t\t0 0 1 1 0 0 9 1 0x0 env/a\n\t\t\t0 0 1 1 0 0 2 1 0x0 ENV/A\n"
           "prefab late\n\tentity\n\t\ttype WorldSpawn\n";  // line 24
  };
  {
    Install install(files, {{"m", text(" env/a")}});
    Built b = build_of(install);
    // The source count is 4 + 2 faces and includes the one dropped later: its index 9 is past a
    // brush of 3 vertices, which leaves 5 in the model.
    EXPECT_EQ(b.report.faces, 6u);
    EXPECT_EQ(b.report.brushes, 2u);
    EXPECT_EQ(b.report.shaders, 1u);
    EXPECT_EQ(b.report.skipped_faces, (tesk_bake::bake::report::Counts{{std::string(scene::PAST_VERTICES), 1}}));
    EXPECT_EQ(b.built.scene.models[0].faces.size(), 5u);
    EXPECT_TRUE(has_note(b.report, "m.map: line 24: a prefab after the global section: the section is left out"));
    // No face draws the grey fallback, which the archive lacks: nothing is unresolved.
    EXPECT_TRUE(b.report.unresolved_textures.empty()) << b.report.unresolved_textures[0];
    for (const std::string& n : b.report.notes) EXPECT_EQ(n.find("did not resolve"), std::string::npos) << n;
  }
  {
    // Now one face draws the grey fallback, so its absence from the archive is reported.
    Install install(files, {{"m", text("")}});
    Built b = build_of(install);
    EXPECT_EQ(b.report.unresolved_textures,
              std::vector<std::string>{"structural/dev/dev_grey128: no .material in base/"});
    EXPECT_TRUE(has_note(b.report, "1 materials or textures did not resolve"));
  }
}

}  // namespace
