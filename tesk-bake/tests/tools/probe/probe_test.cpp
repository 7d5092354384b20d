// The probe over small levels written in the test: the order of its text, the spawn
// census, findings and verdict, the region, every option's report or hint line, and
// collider and triangle provenance with and without a sidecar.
#include <gtest/gtest.h>

#include "gametypes/gametypes.h"
#include "level/fixture.h"
#include "tools/probe/fixture.h"

namespace tesk_bake::probe {
namespace {

using namespace testing;
using tesk_diag::testing::Room;

// How far the room's walls stand from its middle, as used below: x = -R - 8 = -264 is 8 units into
// the -x wall.
constexpr float R = 256;

// The room with a spawn in its -x wall (W1) and one over the void beside it (W2).
Room two_bad_spawns() {
  Room r = room();
  tesk::Spawn wall;
  wall.pos = {-R - 8, 64, 0};
  tesk::Spawn void_spawn;
  void_spawn.pos = {2000, 64, 0};
  r.level.spawns.push_back(wall);
  r.level.spawns.push_back(void_spawn);
  return r;
}

// The defaults with the problems report switched on, which makes the run go on after its summary.
Options with_problems() {
  Options o = Options::defaults();
  o.problems = true;
  return o;
}

// Pins the defaults one by one, then shows that a changed box and skin reach the level report as
// well as the spawn checks.
TEST(ProbeRun, DefaultsArePlainAndChecksUseThePlayerBox) {
  const Options o = Options::defaults();
  EXPECT_FALSE(o.region || o.material || o.texture_out || o.slot || o.lightmap_out || o.dump || o.at || o.view ||
               o.lightmap_band || o.collider || o.triangle);
  EXPECT_EQ(o.region_scale, 0.0f);
  EXPECT_TRUE(o.select.empty());
  EXPECT_EQ(o.player_half, (std::array<float, 3>{15, 28, 15}));
  EXPECT_EQ(o.skin, 0.125f);
  EXPECT_FALSE(o.material_lists || o.list_problems || o.breakables || o.problems);

  // The report's player box is the probe's: crouching caps the height at 20.
  Dir dir;
  const std::string path = write_level(dir, room().level);
  Options big = with_problems();
  // Half sizes, printed doubled: 16, 40, 12 gives 32x80x24 standing. Crouching takes the smaller
  // of 40 and 20 as half height, hence 32x40x24. A box already lower than 20 would not show the
  // cap.
  big.player_half = {16, 40, 12};
  big.skin = 0.25f;
  const std::string text = probe(path, big).text;
  EXPECT_NE(text.find("player box stand 32x80x24 crouch 32x40x24 step 18 skin 0.25 eye 50"), std::string::npos)
      << text;
}

// Fixes the order of the text line by line, since people and scripts read it from the top: header,
// symbols, census, findings, summary, and the report last.
TEST(ProbeRun, WithProblemsPrintsHeaderSymbolsCensusFindingsSummaryThenTheReport) {
  Dir dir;
  const std::string path = write_level(dir, two_bad_spawns().level);
  const Probed p = probe(path, with_problems());
  const std::vector<std::string> l = lines_of(p.text);
  ASSERT_GE(l.size(), 7u);
  EXPECT_EQ(l[0], path + ": 3 spawns, 6 colliders, 6 batches, 12 triangles");
  // No sidecar was saved, so the line names the path that was looked for and says it is missing.
  EXPECT_EQ(l[1], "  symbols " + dir.file("level.quib") + " (missing)");
  // The three spawns share kind, team and modes, so the census puts them on one line, good and bad
  // alike.
  EXPECT_EQ(l[2], "     3 Deathmatch team None modes any");
  EXPECT_TRUE(l[3].starts_with("  spawn.blocked spawn W1: Deathmatch spawn at ")) << l[3];
  EXPECT_TRUE(l[3].ends_with(" starts inside a solid")) << l[3];
  EXPECT_TRUE(l[4].starts_with("  spawn.no_floor spawn W2: Deathmatch spawn at ")) << l[4];
  EXPECT_EQ(l[5], "  3 spawns: 1 fall, 1 start inside solid (0 of them team spawns)");
  EXPECT_EQ(l[6], "# tesk level dump: room  scope=problems");
  EXPECT_EQ(count_of(p.text, "# tesk level dump:"), 1u);
  EXPECT_NE(p.text.find("origin=file  file=" + path), std::string::npos);
  EXPECT_NE(p.text.find("build: offline=on"), std::string::npos);
  // Two spawns are bad, but neither belongs to a team, and the verdict asks about team spawns
  // alone.
  EXPECT_FALSE(p.flag);
  // Without `problems` the text stops at the summary.
  EXPECT_EQ(lines_of(probe(path, Options::defaults()).text).size(), 6u);
}

// Follows one pair of bad spawns through changes of team and region. The flag goes up when a team
// spawn falls or starts in a solid and lies inside the region, if there is one. The summary must
// agree with it in its last number.
TEST(ProbeRun, TheVerdictIsATeamSpawnThatFallsOrStartsInSolid) {
  struct Case {
    const char* what;
    std::function<void(Room&)> edit;
    std::optional<Region> region;
    float scale;
    std::vector<std::string> counted;  // prefixes of the finding lines
    std::string summary;
    std::optional<std::string> region_line;
    bool flag;
  };
  // A spawn counts as a team spawn by its kind or by having a team name: the second case sets just
  // the kind, the third just the name. The regions narrow the findings and the fall and solid
  // counts, while the total stays at 3. The scale multiplies centre and radius: 1000, 0, 10 by 2
  // is 20 units around x 2000, which holds W2; unscaled it would hold neither bad spawn.
  const Case cases[] = {
      {"no team spawn", [](Room&) {}, std::nullopt, 0, {"  spawn.blocked spawn W1", "  spawn.no_floor spawn W2"},
       "  3 spawns: 1 fall, 1 start inside solid (0 of them team spawns)", std::nullopt, false},
      {"a team spawn in the wall", [](Room& r) { r.level.spawns[1].kind = tesk::SpawnKind::Team; }, std::nullopt, 0,
       {"  spawn.blocked spawn W1", "  spawn.no_floor spawn W2"},
       "  3 spawns: 1 fall, 1 start inside solid (1 of them team spawns)", std::nullopt, true},
      // Errors sort first.
      {"a spawn with a team over the void", [](Room& r) { r.level.spawns[2].team = "blue"; }, std::nullopt, 0,
       {"  spawn.no_floor spawn W2", "  spawn.blocked spawn W1"},
       "  3 spawns: 1 fall, 1 start inside solid (1 of them team spawns)", std::nullopt, true},
      {"a region drops the far spawn", [](Room& r) { r.level.spawns[2].team = "blue"; }, Region{0, 0, 400}, 1,
       {"  spawn.blocked spawn W1"}, "  3 spawns: 0 fall, 1 start inside solid (0 of them team spawns)",
       "  region: within 400 units of x 0 z 0", false},
      {"a scaled region keeps only the far spawn", [](Room&) {}, Region{1000, 0, 10}, 2, {"  spawn.no_floor spawn W2"},
       "  3 spawns: 1 fall, 0 start inside solid (0 of them team spawns)", "  region: within 20 units of x 2000 z 0",
       false},
      {"no spawns", [](Room& r) { r.level.spawns.clear(); }, std::nullopt, 0, {},
       "  0 spawns: 0 fall, 0 start inside solid (0 of them team spawns)", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Room r = two_bad_spawns();
    c.edit(r);
    Dir dir;
    const std::string path = write_level(dir, r.level);
    Options o = Options::defaults();
    o.region = c.region;
    // Set in each case, also where there is no region; the zero there must change nothing.
    o.region_scale = c.scale;
    const Probed p = probe(path, o);
    const std::vector<std::string> found = starting(p.text, "  spawn.");
    // An assertion, because the loop below indexes counted by the position in found.
    ASSERT_EQ(found.size(), c.counted.size()) << c.what << "\n" << p.text;
    for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i].starts_with(c.counted[i])) << c.what << found[i];
    // Looks for the line by the level's own spawn count, so a total cut down by the region would
    // not be found.
    EXPECT_EQ(starting(p.text, "  " + std::to_string(r.level.spawns.size()) + " spawns:"),
              std::vector<std::string>{c.summary})
        << c.what;
    EXPECT_EQ(starting(p.text, "  region:"), c.region_line ? std::vector<std::string>{*c.region_line}
                                                            : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(p.flag, c.flag) << c.what;
    if (r.level.spawns.empty()) {
      // With nothing to count there is no census line either, and the summary still appears with
      // its zeros.
      EXPECT_EQ(lines_of(p.text).size(), 3u) << p.text;  // header, symbols, summary
    }
  }
}

// Spawns are grouped by kind, team and modes together. One spawn object is changed step by step
// and copied in after each change, so what is not set again carries over from the spawn before.
TEST(ProbeRun, CensusCountsEachKindTeamAndModesInKeyOrder) {
  Room r = room();
  tesk::Spawn s;
  s.pos = {64, 0, 64};
  r.level.spawns.push_back(s);  // a second plain deathmatch spawn
  s.kind = tesk::SpawnKind::Team;
  s.team = "red";
  s.gametypes = tesk::gametypes::CAPTURE_THE_FLAG;
  r.level.spawns.push_back(s);
  s.kind = tesk::SpawnKind::Start;
  s.team.reset();
  // A mask of 0 is a set value that allows no mode and prints as none. An unset mask, as made by
  // the reset further down, prints as any.
  s.gametypes = 0;
  r.level.spawns.push_back(s);
  s.kind = tesk::SpawnKind::Team;
  // Quotes in a team name are escaped in the listing. The name also sorts before "red", although
  // its spawn is added after that one.
  s.team = "a \"b\"";
  s.gametypes.reset();
  r.level.spawns.push_back(s);
  Dir dir;
  const std::string text = probe(write_level(dir, r.level), Options::defaults()).text;
  const std::vector<std::string> want = {
      "     2 Deathmatch team None modes any",
      "     1 Start team None modes none",
      "     1 Team team Some(\"a \\\"b\\\"\") modes any",
      "     1 Team team Some(\"red\") modes " + tesk::gametypes::describe(tesk::gametypes::CAPTURE_THE_FLAG),
  };
  // Census lines are picked out by their five leading spaces; the other lines of this run are
  // indented less.
  EXPECT_EQ(starting(text, "     "), want) << text;
}

// Each option is tried alone or in a pair. It must give exactly the listed reports, or one line
// saying what it lacks, and must leave the summary and the verdict as they were.
TEST(ProbeRun, EveryOptionGivesItsReportsOrItsHint) {
  struct Case {
    const char* what;
    std::function<void(Options&)> set;
    std::vector<std::string> scopes;  // the report header lines, in order
    std::optional<std::string> hint;
    // Counts section headings inside the reports. This tells two reports from one and shows which
    // elements a selection really held.
    std::vector<std::pair<std::string, size_t>> marks = {};  // how many lines begin so
  };
  const std::string head = "# tesk level dump: room  scope=";
  // The two problem flags ask for the same report and share it, but a dump scope adds its own:
  // list_problems with the dump gives two, and so does a point with the near dump. Missing input
  // and an unknown scope end in a hint, not an error.
  const Case cases[] = {
      {"nothing", [](Options&) {}, {}, std::nullopt},
      {"problems", [](Options& o) { o.problems = true; }, {head + "problems"}, std::nullopt, {{"## Problems: ", 1}}},
      {"both problem flags print once",
       [](Options& o) {
         o.problems = true;
         o.list_problems = true;
       },
       {head + "problems"}, std::nullopt, {{"## Problems: ", 1}}},
      {"and the problems dump again",
       [](Options& o) {
         o.list_problems = true;
         o.dump = "problems";
       },
       {head + "problems", head + "problems"}, std::nullopt, {{"## Problems: ", 2}}},
      {"map", [](Options& o) { o.dump = "map"; }, {head + "map"}, std::nullopt, {{"## Summary", 1}}},
      {"near without a point", [](Options& o) { o.dump = "near"; }, {},
       "  a near report wants a point: give at as x,y,z"},
      {"a point and the near dump give two",
       [](Options& o) {
         // The point does two jobs: it asks for a near report itself and supplies the place for
         // the one the dump asks for.
         o.at = {{0, 32, 0}};
         o.dump = "near";
       },
       {head + "near", head + "near"}, std::nullopt, {{"## Near: ", 2}}},
      {"a view", [](Options& o) { o.view = View{0, 50, 0, 90, -10}; }, {head + "near"}, std::nullopt,
       {{"## Near: ", 1}}},
      {"selection without entries", [](Options& o) { o.dump = "selection"; }, {},
       "  a selection report wants element references: give select as C12,S3,..."},
      {"unparsable selections",
       [](Options& o) {
         o.dump = "selection";
         // A number without a letter, a letter that names no element kind, a letter without a
         // number, and nothing. With all four dropped the list is empty, so the hint is the same
         // as for no entries.
         o.select = {"12", "Q4", "C", ""};
       },
       {}, "  a selection report wants element references: give select as C12,S3,..."},
      {"the entries that parse",
       [](Options& o) {
         o.dump = "selection";
         // Spaces around an entry and its letter case do not matter: " c1 " becomes C1. The bad
         // entry is dropped without a word and the others keep their order.
         o.select = {"nope", " c1 ", "S3"};
       },
       {head + "selection (2 items)"}, std::nullopt, {{"## Selection 1: C1", 1}, {"## Selection 2: S3", 1}}},
      {"a scope it does not know", [](Options& o) { o.dump = "everything"; }, {},
       "  no dump scope called `everything`; try map, problems, near or selection"},
      {"breakables", [](Options& o) { o.breakables = true; }, {head + "selection (1 items)"}, std::nullopt,
       {{"## Selection 1: B0", 1}}},
  };
  Room r = room();
  // Gives the breakables option something to list; the new entry is the B0 in its heading.
  r.level.breakables.emplace_back();
  Dir dir;
  const std::string path = write_level(dir, r.level);
  for (const Case& c : cases) {
    Options o = Options::defaults();
    c.set(o);
    const Probed p = probe(path, o);
    EXPECT_EQ(starting(p.text, "# tesk level dump:"), c.scopes) << c.what;
    // Missing-input hints start with "  a " and the unknown scope has its own start, so both are
    // gathered. A case without a hint must then leave the list empty, which also catches hints
    // printed by mistake.
    const std::vector<std::string> hints = starting(p.text, "  a ");
    const std::vector<std::string> unknown = starting(p.text, "  no dump scope");
    std::vector<std::string> got = hints;
    got.insert(got.end(), unknown.begin(), unknown.end());
    EXPECT_EQ(got, c.hint ? std::vector<std::string>{*c.hint} : std::vector<std::string>{}) << c.what;
    for (const auto& [mark, n] : c.marks) EXPECT_EQ(starting(p.text, mark).size(), n) << c.what << ": " << mark;
    // The summary always comes before any report.
    const size_t summary = p.text.find(" spawns: ");
    ASSERT_NE(summary, std::string::npos) << c.what;
    // Where no report was printed, find gives npos, the largest size_t, and the comparison holds
    // as well.
    EXPECT_LT(summary, p.text.find("# tesk level dump:")) << c.what;
    EXPECT_FALSE(p.flag) << c.what;
  }
}

// Traces a collider or a triangle back to the source it was baked from. The links are made by hand
// so that the first and last member of each run, and the first number past the end, can be asked
// for.
TEST(ProbeRun, ColliderAndTriangleProvenance) {
  namespace sym = tesk::symbols;
  sym::Symbols s;
  sym::MaterialSym floor;
  floor.name = "textures/base/floor";
  floor.shader = "textures/base/floor";
  floor.albedo = "floor.tga";
  // Index into the level's own materials, printed as Some(0) in the record line.
  floor.baked = 0;
  floor.flags_label = "solid";
  floor.props = "stone";
  s.materials = {floor};
  sym::Source brush;
  brush.kind = uint8_t(sym::SourceKind::Brush);
  brush.index = 4;
  // Index into the symbols' materials. The face below sets none, which is why its answers have no
  // record line.
  brush.material = 0;
  sym::Source face;
  face.kind = uint8_t(sym::SourceKind::Face);
  face.index = 9;
  s.sources = {brush, face};
  // A source index and a part number for each collider: C0 is part 0 of the brush and C1 is part 2
  // of the face. C7 has no link and prints a dash.
  s.colliders = {{0, 0}, {1, 2}};
  // First triangle, count, source. The runs cover triangles 0 to 1 and 2 to 11, so 1 and 2 fall on
  // either side of the border and 12 is the first with no run.
  s.tri_runs = {{0, 2, 0}, {2, 10, 1}};
  s.bake.generator = "tesk-bake 0.12.0";
  const std::string record =
      "    material textures/base/floor shader textures/base/floor albedo floor.tga baked Some(0) [solid] stone";

  struct Case {
    const char* what;
    std::optional<uint32_t> collider, triangle;
    bool sidecar;
    std::vector<std::string> lines;
  };
  // The wording of a source is taken from describe_source itself. These cases check which source
  // is found and how the line around it is built, not that wording.
  const std::string brush_text = s.describe_source(brush), face_text = s.describe_source(face);
  const Case cases[] = {
      {"collider without a sidecar", 0, std::nullopt, false, {"  collider C0: no symbols sidecar"}},
      {"triangle without a sidecar", std::nullopt, 5, false, {"  triangle 5: no symbols sidecar"}},
      {"collider with a material", 0, std::nullopt, true, {"  collider C0: " + brush_text + "  part 0", record}},
      {"collider without one", 1, std::nullopt, true, {"  collider C1: " + face_text + "  part 2"}},
      {"collider past the links", 7, std::nullopt, true, {"  collider C7: -"}},
      {"first triangle of a run", std::nullopt, 0, true, {"  triangle 0: " + brush_text, record}},
      {"last triangle of a run", std::nullopt, 1, true, {"  triangle 1: " + brush_text, record}},
      {"first of the next run", std::nullopt, 2, true, {"  triangle 2: " + face_text}},
      {"last of the last run", std::nullopt, 11, true, {"  triangle 11: " + face_text}},
      {"past the runs", std::nullopt, 12, true, {"  triangle 12: -"}},
      {"both", 0, 1, true, {"  collider C0: " + brush_text + "  part 0", record, "  triangle 1: " + brush_text, record}},
  };
  for (const Case& c : cases) {
    Dir dir;
    const std::string path = write_level(dir, room().level);
    if (c.sidecar) {
      // Saved from a copy, so that s stays the same for the cases that follow.
      sym::Symbols copy = s;
      sym::save_for(path, copy);
    }
    Options o = Options::defaults();
    o.collider = c.collider;
    o.triangle = c.triangle;
    const std::vector<std::string> l = lines_of(probe(path, o).text);
    // Guards the iterator arithmetic below, which would be undefined on a shorter list.
    ASSERT_GE(l.size(), 4u) << c.what;
    if (c.sidecar) {
      EXPECT_EQ(l[1], "  symbols " + dir.file("level.quib") + ": 2 sources, 2 triangle runs, 1 materials, baked by " +
                          "tesk-bake 0.12.0")
          << c.what;
    }
    // Everything after the summary (the room's one spawn is fine).
    const std::vector<std::string> tail(l.begin() + 4, l.end());
    EXPECT_EQ(tail, c.lines) << c.what;
  }
}

// A thin level keeps its texture bytes in a second file next to it. The same options are run
// twice, before and after that file is written, so the store is the one thing that differs.
TEST(ProbeRun, AThinLevelDumpsATextureFromTheStoreBesideIt) {
  Room r = room();
  // 16 bytes are the 2 x 2 texels of four bytes that the dump line reports further down.
  r.level.textures[0].bytes = tesk::levelfix::pattern(16, 7);
  const auto sections = tesk::levelfix::sections_of(r.level, tesk::levelfix::Form::Thin);
  Dir dir;
  const std::string path = dir.file("thin.tesk");
  tesk::fs::write_file(path, tesk::levelfix::assemble(sections.parts));
  Options o = Options::defaults();
  o.material = "FLOOR";
  o.texture_out = dir.file("floor.png");
  // Without its store the texture has no bytes to show.
  EXPECT_THROW(probe(path, o), tesk::Error);
  EXPECT_FALSE(stdfs::exists(*o.texture_out));

  // The store has the level's base name and sits in the same folder, which is how the reader finds
  // it: the options do not name it.
  tesk::fs::write_file(dir.file("thin.krin"), sections.outside);
  const std::vector<std::string> l = lines_of(probe(path, o).text);
  ASSERT_GE(l.size(), 9u);
  EXPECT_TRUE(l[4].starts_with("  vertices   24 in the buffer, ")) << l[4];
  EXPECT_EQ(l[5], "  drawn materials matching `floor`:");
  EXPECT_TRUE(l[6].ends_with(" textures/base/floor   <- FLAT/PLACEHOLDER")) << l[6];
  EXPECT_TRUE(l[7].starts_with("  textures/base/floor albedo 2x2 Rgba8: min [")) << l[7];
  EXPECT_EQ(l[8], "  wrote " + *o.texture_out);
  EXPECT_TRUE(stdfs::is_regular_file(*o.texture_out));
}

// Writes the fuzz target's seed levels into the folder TESK_PROBE_SEEDS names: the room
// with a breakable, textures of three encodings behind three materials, and a lightmap
// page with bands.
TEST(ProbeSeeds, WrittenWhenAsked) {
  const char* out = std::getenv("TESK_PROBE_SEEDS");
  if (!out) GTEST_SKIP() << "TESK_PROBE_SEEDS names no folder";
  Room r = room();
  r.level.breakables.emplace_back();
  tesk::BakedImage bc7;
  bc7.width = bc7.height = 4;
  bc7.encoding = tesk::ImageEncoding::Bc7;
  // One 4 x 4 block. BC6H blocks are 16 bytes as well, so the copy below needs no more than
  // another encoding.
  bc7.bytes = tesk::levelfix::pattern(16, 3);
  tesk::BakedImage bc6 = bc7;
  bc6.encoding = tesk::ImageEncoding::Bc6h;
  r.level.textures.push_back(bc7);
  r.level.textures.push_back(r.level.textures[0]);
  // New bytes for the copy, so the two raw textures do not hold the same picture.
  r.level.textures.back().bytes = tesk::levelfix::pattern(16, 9);
  for (uint32_t t = 1; t < 3; ++t) {
    // A copy and not a reference, because the push_back at the end of the loop may move the
    // vector's contents.
    tesk::Material m = r.level.materials[0];
    m.name = "a/material" + std::to_string(t);
    m.texture = t;
    m.maps.normal = 0;
    m.maps.detail = 5;
    r.level.materials.push_back(m);
  }
  r.level.lightmaps[0].color = bc6;
  r.level.lightmaps[0].l1 = std::array<tesk::BakedImage, 3>{r.level.textures[0], bc7, r.level.textures[2]};
  stdfs::create_directories(out);
  tesk::file::write((stdfs::path(out) / "room.tesk").string(), r.level);
  // The second seed is the same level without spawns and lightmap pages, which leads into the
  // answers for an empty level. The clearing has to wait until the first seed is written.
  r.level.spawns.clear();
  r.level.lightmaps.clear();
  tesk::file::write((stdfs::path(out) / "bare.tesk").string(), r.level);
}

// A file that is not there and a file that is no level both throw before the first line is
// printed.
TEST(ProbeRun, UnreadableLevelsFailWithTheReadersError) {
  Dir dir;
  std::string lines;
  // Calls run with its own sink instead of the probe helper, whose returned text would be lost
  // with the exception. Both attempts add to the same string, so one check at the end covers them.
  EXPECT_THROW(run(dir.file("missing.tesk"), Options::defaults(), [&](std::string_view t) { lines.append(t); }),
               tesk::Error);
  tesk::fs::write_file(dir.file("junk.tesk"), std::string_view("not a level at all, just text"));
  EXPECT_THROW(run(dir.file("junk.tesk"), Options::defaults(), [&](std::string_view t) { lines.append(t); }),
               tesk::Error);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tesk_bake::probe
