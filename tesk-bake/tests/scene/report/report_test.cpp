/*
 * Checks the summary a bake report prints, line by line. A fresh report gives a fixed set of
 * lines, and a shared table then changes one thing at a time and states which lines appear and
 * where. The same table is finally applied to a single report to check indents and the order of
 * the closing groups. Both uses read the table through `cases`, so a new entry takes part in both
 * tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "scene/report/report.h"

namespace {

using tesk_bake::bake::report::Report;
using Lines = std::vector<std::string>;

// These lines print even when every count is zero. The table below measures its line counts
// against these twelve.
const Lines FRESH = {
    "baked q3dm1",
    "  source     0 faces, 0 brushes, 0 shaders, 0 lightmaps",
    "  geometry   0 vertices, 0 triangles, 0 batches over 0 materials / 0 textures (0 blended)",
    "  textures   0 kept as found, 0 block compressed, 0 jpeg, 0 png; 0.0 MB",
    "  collision  0 brush colliders + 0 patch colliders, 0 ladder, 0 water, 0 breakable",
    "  surfaces   0 metal, 0 wood, the rest concrete",
    "  breakables 0 (0 glass)",
    "  doors      0 sliding, 0 swinging; 0 on the use key",
    "  entities   0 kept (0 key/values), 0 spawn points",
    "  bounds     [0, 0, 0] .. [0, 0, 0]",
    "  winding    0.00% agree with the face normals",
    "  minimap    none",
};

Report fresh() {
  Report r;
  r.map = "q3dm1";
  return r;
}

TEST(BakeReport, FreshReportHasTwelveLines) { EXPECT_EQ(fresh().lines(), FRESH); }

// Each case changes a fresh report; `block` must appear as consecutive lines right
// after the line beginning with `after` (`replaces`: in place of the fresh line there),
// and the summary then has `count` lines.
struct Case {
  const char* name;
  // Receives a fresh report in the table test, but in the full-report test one that already
  // carries the changes of all earlier cases.
  std::function<void(Report&)> change;
  Lines block;
  // Matched as a prefix, so it must be long enough to find the intended line first, leading spaces
  // included.
  const char* after;
  // Tells an added line from a changed one: a changed line leaves 12, an added one makes 13.
  // Twelve unresolved models give 12 + 1 heading + 10 names = 23, while twelve textures give 12 +
  // 1 + 12 = 25 because that list is not shortened.
  size_t count;
  bool replaces = false;
};

// Numbers from zero: `names("m", 12)` gives m0 to m11, so a list stopped at ten ends with m9.
std::vector<std::string> names(const char* stem, size_t n) {
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) v.push_back(std::string(stem).append(std::to_string(i)));
  return v;
}

// Built once and shared by reference. The order of entries matters to the full report, where a
// later assignment to the same field replaces an earlier one while tallies and notes add up.
const std::vector<Case>& cases() {
  // The byte count is 1.5 MiB plus 52429 bytes, just over 1.55 MiB, so it must round up to 1.6. A
  // megabyte is 1048576 bytes here.
  static const std::vector<Case> c = {
      {"texture megabytes", [](Report& r) { r.texture_bytes = 1572864 + 52429; },
       {"  textures   0 kept as found, 0 block compressed, 0 jpeg, 0 png; 1.6 MB"}, "  geometry", 12, true},
      {"slots in key order", [](Report& r) { Report::tally(r.slots, "normal", 2); Report::tally(r.slots, "albedo"); },
       {"  slots      1 albedo, 2 normal"}, "  textures", 13},
      {"flat lightmap", [](Report& r) { r.lightmap = {{1024, 512}}; }, {"  lightmap   1024x512, flat"}, "  textures", 13},
      {"directional lightmap", [](Report& r) { r.lightmap = {{8, 8}}; r.lightmap_directional = true; },
       {"  lightmap   8x8, directional"}, "  textures", 13},
      {"punctual lights alone open the probe line", [](Report& r) { r.punctual_lights = 1; },
       {"  probes     0 reflection probes (0.0 MB), 1 punctual lights (0 baked)"}, "  textures", 13},
      {"instanced placements alone", [](Report& r) { r.instanced = 3; },
       {"  triangles  0 mesh colliders (0 triangles), 3 instanced placements"}, "  collision", 13},
      {"surface kinds", [](Report& r) { Report::tally(r.surface_kinds, "glass"); },
       {"  surfaces   0 metal, 0 wood, the rest concrete; of them 1 glass"}, "  collision", 12, true},
      {"collides in key order",
       [](Report& r) { r.collides["b"] = {1, 2}; r.collides["a"] = {3, 0}; },
       {"  collides   a: 3 kept, 0 dropped", "  collides   b: 1 kept, 2 dropped"}, "  surfaces", 14},
      {"teleporters without lifts", [](Report& r) { r.teleporters = 1; },
       {"  triggers   0 jump pads, 1 teleporters"}, "  doors", 13},
      {"lifted destinations", [](Report& r) { r.jump_pads = 2; r.dests_lifted = 1; },
       {"  triggers   2 jump pads, 0 teleporters (1 lifted out of the floor)"}, "  doors", 13},
      {"lifts alone print no trigger line", [](Report& r) { r.dests_lifted = 1; }, {}, "  doors", 12},
      {"hurt volumes", [](Report& r) { r.damage_volumes = 1; }, {"  hurt       0 kill volumes, 1 damage volumes"},
       "  doors", 13},
      {"buttons alone", [](Report& r) { r.buttons = 1; r.use_targets = 4; },
       {"  moving     0 movers, 0 rides, 0 climbs, 4 use targets over 1 buttons"}, "  entities", 13},
      {"props with the budget line", [](Report& r) { r.props = 5; r.prop_models = 2; r.props_left_out = 3; r.props_left_out_solid = 1; },
       {"  props      5 props from 2 models, 0 displacements",
        "             3 smaller props left out to stay under the vertex budget, 1 of them solid"}, "  entities", 14},
      {"clipmap statics, solid first", [](Report& r) { r.clipmap_static = 9; r.clipmap_static_solid = 4; },
       {"  solid      4 of 9 clipmap static models carry collision"}, "  entities", 13},
      {"physics props", [](Report& r) { r.physics_props = 3; r.physics_prop_models = 2; r.physics_props_fixed = 1; },
       {"  props      3 physics props from 2 models, 1 fixed in place and solid"}, "  entities", 13},
      {"twelve unresolved models list ten",
       [](Report& r) { r.unresolved_models = names("m", 12); },
       {"  unresolved models (12):", "    m0", "    m1", "    m2", "    m3", "    m4", "    m5", "    m6", "    m7",
        "    m8", "    m9"}, "  entities", 23},
      {"eleven dropped spawns name eight",
       [](Report& r) { r.dropped_spawns = names("s", 11); },
       {"  spawns     0 freed, 11 dropped, 0 made for free-for-all: s0, s1, s2, s3, s4, s5, s6, s7, and 3 more"},
       "  entities", 13},
      {"eight dropped spawns name all", [](Report& r) { r.dropped_spawns = names("s", 8); },
       {"  spawns     0 freed, 8 dropped, 0 made for free-for-all: s0, s1, s2, s3, s4, s5, s6, s7"}, "  entities", 13},
      {"freed spawns alone", [](Report& r) { r.spawns_freed = 2; },
       {"  spawns     2 freed, 0 dropped, 0 made for free-for-all"}, "  entities", 13},
      {"bounds truncate and saturate",
       [](Report& r) {
         // Fractions are dropped toward zero, so 12.9 and -12.9 become 12 and -12. Values beyond
         // 32 bits stop at the nearest limit, infinity included, and NaN prints as 0. A bare cast
         // to int would be undefined for these last ones.
         r.bounds = {12.9f, -12.9f, 3e10f, -3e10f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()};
       },
       {"  bounds     [12, -12, 2147483647] .. [-2147483648, 0, 2147483647]"}, "  entities", 12, true},
      {"winding share", [](Report& r) { r.winding = 0.98766f; }, {"  winding    98.77% agree with the face normals"},
       "  bounds", 12, true},
      {"tangents", [](Report& r) { r.tangents_derived = 3; },
       {"  tangents   3 of 0 derived from the uv gradient"}, "  winding", 13},
      {"minimap trimmed",
       [](Report& r) {
         // The fields are state, bytes, triangles, overlays, width, height and supersampling.
         // Sizes in KiB round down, so 2047 bytes print as 1 KiB. The trimmed state adds the
         // second line, which makes 13 although the first line replaces the fresh one.
         r.minimap = {tesk_bake::bake::report::MinimapState::Trimmed, 2047, 10, 2, 512, 256, 3};
       },
       {"  minimap    512x256, 1 KiB, 10 triangles at 3x3, 2 overlays",
        "             extent trimmed: geometry sits far outside the played area"}, "  winding", 13, true},
      {"shots in list order",
       [](Report& r) {
         // The byte count comes first, then width, height and preset. 1023 bytes print as 0 KiB,
         // so a very small shot looks empty in the summary. The shots keep the order of the list.
         r.shots = {{4096, 512, 288, tesk::ShotPreset::Thumb}, {1023, 1920, 816, tesk::ShotPreset::Wide}};
       },
       {"  shots      thumb 512x288 4 KiB, wide 1920x816 0 KiB"}, "  minimap", 13},
      {"profiles with a counterpart",
       [](Report& r) { r.profiles = {"map", "night"}; r.counterpart = {{"night", 0.3f}}; },
       {"  profiles   map, night  (night at 0.30 for the counterpart)"}, "  minimap", 13},
      {"light grid product wraps", [](Report& r) { r.lightgrid = {{65536, 65536, 2}}; },
       {"  lightgrid  65536x65536x2 = 0 voxels"}, "  minimap", 13},
      {"sky visibility",
       [](Report& r) { r.sky_vis = {{4, 5, 6, 64.0f, 3072, 0.5f, 0.75f}}; },
       {"  sky vis    4x5x6 at 64 qu, 3 KiB; 75% of spawns outdoors, mean 0.50"}, "  minimap", 13},
      {"acoustics", [](Report& r) { r.acoustic_probes = 1; }, {"  acoustics  1 probes, 0 edges, 0 rooms"}, "  minimap", 13},
      {"emissive", [](Report& r) { r.emissive_materials = 2; r.emissive_lights = 1; },
       {"  emissive   2 materials, 0 with a glow map, 1 lights derived"}, "  minimap", 13},
      {"sky with sun",
       [](Report& r) { r.sky = "sky1"; r.sky_face = 256; r.sky_bytes = 4096; r.sky_mean = 0.25f; r.sun = {{0.5f, 0.25f, -1.0f}}; r.sky_shaders = {"a"}; },
       {"  sky        sky1, 256px cube, 4 KiB, mean 0.250, sun (0.50,0.25,-1.00)"}, "  minimap", 13},
      {"sky shaders without a box", [](Report& r) { r.sky_shaders = {"a", "b"}; },
       {"  sky        2 shaders, no box"}, "  minimap", 13},
      {"skipped faces", [](Report& r) { Report::tally(r.skipped_faces, "flare", 1234567); },
       {"  skipped faces:", "    1234567  flare"}, "  minimap", 14},
      {"skipped shader under five texts",
       [](Report& r) { r.skipped_shaders["nodraw"] = {"a", "b", "c", "d", "e"}; r.skipped_shaders["fog"] = {"a", "b", "c", "d"}; },
       {"  skipped shaders:", "         4  fog: a, b, c, d", "         5  nodraw: a, b, c, d, +1 more"}, "  minimap", 15},
      {"dropped brush entities", [](Report& r) { Report::tally(r.dropped_brush_entities, "func_group", 3); },
       {"  dropped brush entities (invisible and not solid):", "         3  func_group"}, "  minimap", 14},
      {"match-type entities", [](Report& r) { Report::tally(r.match_type_entities, "ctf"); },
       {"  entities that only play in some match types:", "         1  ctf"}, "  minimap", 14},
      {"unresolved textures list all",
       [](Report& r) { r.unresolved_textures = names("t", 12); },
       {"  unresolved textures (12):", "    t0", "    t1", "    t2", "    t3", "    t4", "    t5", "    t6", "    t7",
        "    t8", "    t9", "    t10", "    t11"}, "  minimap", 25},
      {"notes in order", [](Report& r) { r.note("b"); r.note("a"); }, {"  note: b", "  note: a"}, "  minimap", 14},
      {"materials by kind", [](Report& r) { Report::tally(r.materials_by_kind, "opaque", 7); },
       {"  materials by kind:", "         7  opaque"}, "  minimap", 14},
  };
  return c;
}

TEST(BakeReport, ConditionalLinesAtTheirLimits) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new report, so a line can only come from the change under test.
    Report r = fresh();
    c.change(r);
    Lines got = r.lines();
    // For the case with an empty block this count is the whole check, as comparing two empty lists
    // always succeeds.
    EXPECT_EQ(got.size(), c.count);
    // `rfind` with position 0 can only match at the start of the line, which makes it a prefix
    // test.
    auto at = std::find_if(got.begin(), got.end(), [&](const std::string& l) { return l.rfind(c.after, 0) == 0; });
    // Must stop the test here, since stepping past the end iterator below would be undefined.
    ASSERT_NE(at, got.end());
    ++at;
    // Takes no more lines than remain, so a block expected near the end of a shorter summary fails
    // the comparison and does not read past the list.
    Lines seen(at, at + std::min<ptrdiff_t>(got.end() - at, c.block.size()));
    EXPECT_EQ(seen, c.block);
  }
}

TEST(BakeReport, IndentsOfAFullReport) {
  Report r = fresh();
  // Applies every change to one report, so nearly all the optional lines are present together and
  // their order can be compared.
  for (const Case& c : cases()) c.change(r);
  Lines got = r.lines();
  // Guards the loop below: with only a few lines printed, the indent check would say little.
  ASSERT_GT(got.size(), 60u);
  EXPECT_EQ(got.front(), "baked q3dm1");
  // Starts at 1 because the title is the one line without an indent. Nested lines pass as well, as
  // they begin with more than two spaces.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].rfind("  ", 0), 0u) << got[i];
  // The last groups keep their fixed order.
  auto pos = [&](std::string_view head) {
    // Gives the index of the first line with that start, or the number of lines when there is
    // none.
    return std::find_if(got.begin(), got.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }) - got.begin();
  };
  EXPECT_LT(pos("  skipped faces:"), pos("  skipped shaders:"));
  EXPECT_LT(pos("  skipped shaders:"), pos("  dropped brush entities"));
  EXPECT_LT(pos("  unresolved textures"), pos("  note: "));
  // The heading is second to last because this group closes the summary and the table tallies a
  // single kind, "opaque". Tallying a second kind in any case would move the heading up by one.
  EXPECT_EQ(pos("  materials by kind:"), static_cast<ptrdiff_t>(got.size()) - 2);
}

TEST(BakeReport, TallyCreatesThenAdds) {
  tesk_bake::bake::report::Counts t;
  Report::tally(t, "x");
  // The first tally creates "x" with the default step of 1 and this one adds 4, giving 5. Several
  // cases above rely on that default when they pass no amount.
  Report::tally(t, "x", 4);
  Report::tally(t, "a");
  EXPECT_EQ(t, (tesk_bake::bake::report::Counts{{"a", 1}, {"x", 5}}));
}

}  // namespace
