// The passes after the skies stage: the no_post gate and the stage order, sky and sun
// visibility over a yard with a roofless room, the world's switches after each pass,
// flag stands, the minimap outcome and the same level at any thread count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "assembly/assemble/assemble.h"
#include "assembly/assemble/flags.h"
#include "assembly/assemble/post.h"
#include "core/error.h"
#include "core/pool.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "images/atlas/atlas.h"
#include "images/cubemap/cubemap.h"
#include "passes/spawns/spawns.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "trace/world.h"
#include "yard.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;
using testing::box;
using testing::team_spawn;
using Steps = std::vector<std::pair<std::string, float>>;

// Expected order of the driver's stages, compared whole in GateAndStageOrder. "probes" is listed
// here but assemble_floor never records it, so the test takes it out before comparing.
const char* const DRIVER_STAGES[] = {"atlas",          "assemble",       "colliders",         "probes",
                                     "lightmap encode", "skies",          "sim world",         "spawns",
                                     "sky visibility", "sun visibility", "deathmatch spawns", "minimap"};

// Exact match against the table. It lets the order test pass over progress names that are not
// stages of the driver.
bool driver_stage(std::string_view s) {
  for (const char* d : DRIVER_STAGES)
    if (s == d) return true;
  return false;
}

// A sky source with nothing to offer: pick declines each request, and load gives a black cube with
// faces of 4 by 4 texels whatever the name.
struct NoSky : ir::SkySource {
  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return {}; }
  cubemap::Cube load(std::string_view, uint32_t) const override { return cubemap::Cube::black(4); }
};

// A floor brush with its face and two spawns, in scene axes (z up).
ir::Scene floor_scene() {
  ir::Scene s;
  s.name = "floor";
  s.materials.resize(1);
  s.white_vertex = {0};
  s.models.resize(1);
  ir::SceneModel& m = s.models[0];
  // Each plane is a normal and a distance, with the solid where dot(normal, p) <= distance. So {1,
  // 0, 0, 1024} and {-1, 0, 0, 0} bound x to 0..1024, and the last two bound z to -64..0, the same
  // box as the model's bounds below.
  m.push_brush({.planes = {{1, 0, 0, 1024}, {-1, 0, 0, 0}, {0, 1, 0, 1024}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 64}}},
               ir::NONE);
  ir::SceneFace f;
  // The corners run counterclockwise seen from above, in line with the +z normal, and the six
  // indices split the quad along its 0-2 diagonal.
  for (Vec3 d : {Vec3{0, 0, 0}, Vec3{1024, 0, 0}, Vec3{1024, 1024, 0}, Vec3{0, 1024, 0}}) {
    ir::SceneVertex v;
    v.position = d;
    v.normal = {0, 0, 1};
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2, 0, 2, 3};
  f.normal = Vec3{0, 0, 1};
  f.lighting = 2;
  m.push_face_fog(std::move(f), ir::NONE, std::nullopt);
  m.bounds = {Vec3{0, 0, -64}, Vec3{1024, 1024, 0}};
  s.jobs = {{.model = 0}};
  // Spawns are already in level axes (x, z, -y), unlike the brush and face. The floor covers x
  // 0..1024 and z -1024..0 there, so both points stand on it; a positive z would put them beside
  // it.
  s.spawns = {testing::spawn({100, 0, -100}), testing::spawn({900, 0, -900})};
  return s;
}

struct Baked {
  Steps steps;
  bake::report::Report report;
  tesk::BakedLevel level;
};

// Runs the whole driver on a fresh floor scene and keeps what it reported beside the level. The
// scene is built anew for each call because assemble takes it over, so two runs share no scene
// data.
Baked assemble_floor(bool no_post) {
  Baked r;
  bake::report::Options options;
  options.no_post = no_post;
  options.minimap.resolution = 64;
  auto progress = [&](std::string_view s, float f) {
    // The name is copied into a string because the view need not outlive the callback. Steps of
    // "probes" are dropped here, so no test built on this helper can check them.
    if (s != "probes") r.steps.emplace_back(std::string(s), f);
  };
  r.level = assemble(floor_scene(), NoSky{}, options, r.report, progress).first;
  return r;
}

// The fractions one stage reported, in the order they came; empty if the stage never ran.
std::vector<float> fractions(const Steps& steps, std::string_view stage) {
  std::vector<float> out;
  for (const auto& [s, f] : steps)
    if (s == stage) out.push_back(f);
  return out;
}

TEST(AssemblePost, GateAndStageOrder) {
  // With no_post: the one line, and nothing after the skies.
  Baked off = assemble_floor(true);
  // The gate must stop the driver after the skies, so the last step recorded is theirs.
  EXPECT_EQ(off.steps.back().first, "skies");
  for (const auto& [s, f] : off.steps)
    EXPECT_TRUE(s == "atlas" || s == "assemble" || s == "colliders" || s == "lightmap encode" || s == "skies") << s;
  // The line has to appear once and as the last note: it stands in for the passes that did not
  // run.
  EXPECT_EQ(std::count(off.report.notes.begin(), off.report.notes.end(), std::string(NO_POST_LINE)), 1);
  EXPECT_EQ(off.report.notes.back(), NO_POST_LINE);
  EXPECT_FALSE(off.level.sky_vis);
  EXPECT_FALSE(off.level.minimap);

  // Without: every stage in order, each with the driver's fractions.
  Baked on = assemble_floor(false);
  std::vector<std::string> order;
  // Repeated reports of one stage in a row collapse to one entry. A stage that came back after
  // another would be listed twice and fail the comparison, so this checks for interleaving as well
  // as order.
  for (const auto& [s, f] : on.steps)
    if (driver_stage(s) && (order.empty() || order.back() != s)) order.push_back(s);
  std::vector<std::string> want(std::begin(DRIVER_STAGES), std::end(DRIVER_STAGES));
  want.erase(std::find(want.begin(), want.end(), "probes"));
  EXPECT_EQ(order, want);
  // The sim world reports only its start, with no closing 1, unlike the stages checked next.
  EXPECT_EQ(fractions(on.steps, "sim world"), std::vector<float>{0});
  for (const char* s : {"spawns", "sky visibility", "sun visibility"})
    EXPECT_EQ(fractions(on.steps, s), (std::vector<float>{0, 1})) << s;
  // These two may report fractions in between, so only the first and last values are fixed.
  for (const char* s : {"deathmatch spawns", "minimap"}) {
    const auto f = fractions(on.steps, s);
    ASSERT_FALSE(f.empty()) << s;
    EXPECT_EQ(f.front(), 0) << s;
    EXPECT_EQ(f.back(), 1) << s;
  }
  EXPECT_EQ(on.steps.back(), (std::pair<std::string, float>{"minimap", 1}));
  EXPECT_EQ(std::count(on.report.notes.begin(), on.report.notes.end(), std::string(NO_POST_LINE)), 0);
  EXPECT_TRUE(on.level.sky_vis);
  EXPECT_TRUE(on.level.minimap);
  EXPECT_NE(on.report.minimap.state, bake::report::MinimapState::None);
  // rfind with position 0 can match only at the start, so this is a prefix test. The index line
  // comes before the other notes, as the sim world is built before the passes that trace through
  // it.
  EXPECT_EQ(on.report.notes.front().rfind("sim index: ", 0), 0u) << on.report.notes.front();
}

TEST(AssemblePost, AssembledWithPassesAlikeAtAnyThreadCount) {
  std::optional<Baked> first;
  // The run with one thread gives the reference; the runs with 2 and 8 must equal it in both level
  // and report. Steps are left out of the comparison.
  for (size_t threads : {1, 2, 8}) {
    tesk::pool::set_threads(threads);
    Baked b = assemble_floor(false);
    if (!first)
      first = std::move(b);
    else
      EXPECT_TRUE(first->level == b.level && first->report == b.report) << threads << " threads";
  }
  // The thread count is held by the pool and outlives this test. Without the reset the tests that
  // follow would run with 8 still set.
  tesk::pool::set_threads(0);
}

TEST(AssemblePost, IndexLine) {
  tesk::BakedLevel empty;
  // A level without colliders has nothing to index, and the line must say so instead of printing a
  // grid of zero cells.
  EXPECT_EQ(index_line(testing::world_of(empty)), "sim index: none, every trace scans every collider");
  // The crates bring in enough colliders for the fine grid to be built; the assertion on has_cells
  // below guards this, since otherwise the expected text would describe an empty grid.
  const tesk::BakedLevel l = testing::yard({.crates = 400});
  const tesk_trace::World w = testing::world_of(l);
  const auto& ix = w.index();
  ASSERT_TRUE(ix.fine.has_cells());
  // The expected text is built from the index itself, so it does not depend on how the cell size
  // is chosen. The entry count adds the fine and the coarse items; colliders kept outside the
  // cells are counted apart as "everywhere".
  std::string want = fmt::format("sim index: {:.0f}u cells, {}x{}x{}, {} entries, {} everywhere", ix.fine.cell,
                                 ix.fine.dims[0], ix.fine.dims[1], ix.fine.dims[2],
                                 ix.fine.items.size() + ix.coarse.items.size(), ix.always.size());
  // The coarse part is printed only when that grid exists, which a cell size above 0 tells.
  if (ix.coarse.cell > 0)
    want += fmt::format("; coarse {:.0f}u cells, {}x{}x{}", ix.coarse.cell, ix.coarse.dims[0], ix.coarse.dims[1],
                        ix.coarse.dims[2]);
  EXPECT_EQ(index_line(w), want);
}

TEST(AssemblePost, SimWorldAppendsDerivedLights) {
  tesk::BakedLevel l = testing::yard();
  // Two lights are present before the pass, so the test can tell appending from replacing: the
  // derived light has to land at index 2.
  l.lights.resize(2);  // the frontend's own
  bake::report::Report report;
  sim_world(l, report, {});
  ASSERT_EQ(l.lights.size(), 3u);
  EXPECT_EQ(l.lights[2].material, 1u);
  // The report counts the level's full list, 3, and not just the one light that was added.
  EXPECT_EQ(report.emissive_lights, 3u);
}

// Reads one cell of the visibility volume from its flat image. The z slices are stacked down the
// image, so cell (x, y, z) sits in column x of row y + dims[1] * z. With dims 4x3x2, cell (1, 2,
// 1) is pixel 1 + 4 * (2 + 3 * 1) = 21, and its red byte is at 84. Widening to size_t keeps the
// product from wrapping in 32 bits.
uint8_t cell_value(const bake::atlas::RgbaImage& img, const tesk::BakedSkyVis& v, uint32_t x, uint32_t y,
                   uint32_t z) {
  return img.pixels[(size_t(x) + size_t(v.dims[0]) * (y + size_t(v.dims[1]) * z)) * 4];
}

TEST(AssemblePost, SkyVisibilityOverARooflessRoom) {
  tesk::BakedLevel l = testing::yard();
  bake::report::Report report;
  // sim_world comes first because it returns the world that sky_stage traces against.
  tesk_trace::World world = sim_world(l, report, {});
  sky_stage(l, world, report, {});
  ASSERT_TRUE(l.sky_vis);
  const tesk::BakedSkyVis& v = *l.sky_vis;
  const bake::atlas::RgbaImage img = bake::atlas::decode_baked(v.image);
  // The width and height fix the layout that cell_value relies on; if they were off, every later
  // lookup would read the wrong cell.
  ASSERT_EQ(img.width, v.dims[0]);
  ASSERT_EQ(img.height, v.dims[1] * v.dims[2]);
  // Nearest cell centre to a point: an offset of 2.4 steps from the origin gives 2, one of 2.6
  // gives 3. Points outside the volume take the border cell. The clamp has to come before the
  // cast, since turning a negative float into an unsigned integer is undefined.
  auto index = [&](Vec3 p) {
    std::array<uint32_t, 3> i;
    for (int a = 0; a < 3; ++a)
      i[a] = uint32_t(std::clamp(std::round((p[a] - v.origin[a]) / v.step), 0.0f, float(v.dims[a] - 1)));
    return i;
  };
  auto at = [&](Vec3 p) {
    const auto i = index(p);
    return cell_value(img, v, i[0], i[1], i[2]);
  };
  // In the room the walls hide the low sky; above the walls every direction is open.
  const uint8_t inside = at({0, 64, 0});
  // Both bounds are strict: 0 would mean the open top was missed, 255 that the walls hid nothing.
  EXPECT_GT(inside, 0);
  EXPECT_LT(inside, 255);
  EXPECT_EQ(at({0, testing::ROOM_TOP + 200, 0}), 255);
  EXPECT_EQ(at({-450, 600, 450}), 255);

  // A closed cell (its small box in solid) takes its best open face neighbour.
  const float h = v.step * 0.25f;
  // Tells whether a cell's small box overlaps a solid. The trace starts and ends at the same
  // point, so it is a pure overlap test read from start_solid. trace_box places the box by the
  // middle of its bottom face, which is why the centre is lowered by h.
  auto closed = [&](uint32_t x, uint32_t y, uint32_t z) {
    const Vec3 c = v.origin + Vec3{float(x), float(y), float(z)} * v.step;
    if (c.y + h > testing::SKY_Y - 1) return false;  // the sky brush is open while measured
    const Vec3 foot = c - Vec3{0, h, 0};
    return tesk_trace::trace_box(world, tesk::splat(h), foot, foot, 0).start_solid;
  };
  size_t checked = 0;
  for (uint32_t z = 0; z < v.dims[2]; ++z)
    for (uint32_t y = 0; y < v.dims[1]; ++y)
      for (uint32_t x = 0; x < v.dims[0]; ++x) {
        // Only closed cells are compared; open ones hold a measured value that this loop takes as
        // given.
        if (!closed(x, y, z)) continue;
        uint8_t best = 0;
        // Face neighbours only, no edges or corners. The offsets are signed 64-bit, so x = 0 with
        // -1 gives -1 and the range check below catches it, where unsigned arithmetic would wrap
        // to a huge index.
        const int64_t d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (const auto& o : d) {
          const int64_t nx = x + o[0], ny = y + o[1], nz = z + o[2];
          if (nx < 0 || ny < 0 || nz < 0 || nx >= v.dims[0] || ny >= v.dims[1] || nz >= v.dims[2]) continue;
          // Closed neighbours are skipped, so a filled value comes straight from an open cell and
          // never from another filled one. A cell with no open neighbour keeps 0.
          if (closed(uint32_t(nx), uint32_t(ny), uint32_t(nz))) continue;
          best = std::max(best, cell_value(img, v, uint32_t(nx), uint32_t(ny), uint32_t(nz)));
        }
        ASSERT_EQ(cell_value(img, v, x, y, z), best) << x << " " << y << " " << z;
        ++checked;
      }
  // Guards against a loop that passes because it found nothing to compare.
  EXPECT_GT(checked, 100u);

  // The summary: the spawns sampled 32 units up.
  float sum = 0;
  uint32_t outdoors = 0;
  for (const auto& s : l.spawns) {
    const float vis = float(at(s.pos + Vec3{0, 32, 0})) / 255.0f;
    sum += vis;
    // The comparison adds 1 or 0. Above a quarter counts as outdoors: a byte of 64 gives 0.251 and
    // counts, 63 gives 0.247 and does not.
    outdoors += vis > 0.25f;
  }
  ASSERT_TRUE(report.sky_vis);
  EXPECT_FLOAT_EQ(report.sky_vis->mean, sum / float(l.spawns.size()));
  EXPECT_FLOAT_EQ(report.sky_vis->outdoors, float(outdoors) / float(l.spawns.size()));
  EXPECT_EQ(report.sky_vis->bytes, v.image.bytes.size());
}

// Looks for a note by its start, for notes that end in measured values the tests do not fix.
bool has_note(const bake::report::Report& r, std::string_view prefix) {
  for (const auto& n : r.notes)
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(AssemblePost, SunVisibilityPreconditionsGiveNoLine) {
  // Each case takes away one thing the sun pass needs, by changing a yard that would otherwise get
  // both planes.
  struct Case {
    const char* name;
    std::function<void(tesk::BakedLevel&)> change;
  };
  const Case cases[] = {
      {"no lightmap or grid",
       [](auto& l) {
         l.lightmaps.clear();
         l.light_grid.reset();
       }},
      {"planes already there",
       [](auto& l) {
         // An empty image is enough here: the optional is set, so the plane counts as present and
         // must not be computed again or replaced.
         l.lightmaps[0].sun_visibility = tesk::BakedImage{};
         l.light_grid->sun_visibility = tesk::BakedImage{};
       }},
      {"no sun", [](auto& l) { l.profiles[0].sun.reset(); }},
      {"a sun of no length", [](auto& l) { l.profiles[0].sun->direction = {0, 0, 0}; }},
      {"an empty page and grid",
       [](auto& l) {
         // One zero dimension is enough to leave the page or the grid with nothing to trace.
         l.lightmaps[0].color.width = 0;
         l.light_grid->dims[1] = 0;
       }},
      {"no colliders", [](auto& l) { l.colliders.clear(); }},
  };
  for (const Case& c : cases) {
    tesk::BakedLevel l = testing::yard();
    c.change(l);
    // Copied after the change, so the comparison below covers just what the stage did. The world
    // is built from the changed level too, which matters for the case without colliders.
    const tesk::BakedLevel before = l;
    bake::report::Report report;
    tesk_trace::World world = testing::world_of(l);
    sun_stage(l, world, report, {});
    // The text after << is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(report.notes.empty()) << c.name << ": " << report.notes.front();
    EXPECT_TRUE(l == before) << c.name;
  }
}

TEST(AssemblePost, SunVisibilityPlanesAndTheRoofRule) {
  {
    tesk::BakedLevel l = testing::yard();
    bake::report::Report report;
    // The world is built straight from the level: the sun pass needs neither the sim world stage
    // nor the sky pass to have run before it.
    tesk_trace::World world = testing::world_of(l);
    sun_stage(l, world, report, {});
    EXPECT_TRUE(l.lightmaps[0].sun_visibility);
    EXPECT_EQ(l.lightmaps[0].sun_visibility->encoding, tesk::ImageEncoding::Bc4);
    ASSERT_TRUE(l.light_grid->sun_visibility);
    // All 1024 texels were traced. The mean is left open by matching only the start of the note.
    EXPECT_TRUE(has_note(report, "sun visibility: 1024/1024 texels lit-traced, mean "));
    EXPECT_TRUE(has_note(report, "light grid sun visibility: "));
  }
  {
    // A roof below the sky brush, reaching past the yard so that the play bounds lie
    // under it: neither plane is kept.
    tesk::BakedLevel l = testing::yard();
    l.colliders.push_back(box({-2048, 300, -2048}, {2048, 332, 2048}));
    // The bounds have to be set again after the roof is added, and both before the world is built,
    // or the play bounds would not reach under the roof.
    testing::set_bounds(l);
    bake::report::Report report;
    tesk_trace::World world = testing::world_of(l);
    sun_stage(l, world, report, {});
    EXPECT_FALSE(l.lightmaps[0].sun_visibility);
    EXPECT_FALSE(l.light_grid->sun_visibility);
    // The whole list is compared, so a dropped plane gives one note each for page and grid and
    // nothing more.
    EXPECT_EQ(report.notes,
              (std::vector<std::string>{
                  "sun visibility: only 0 of 1024 texels see the sun; something occludes the whole map, so the plane "
                  "is not kept",
                  "light grid sun visibility: no cell sees the sun, so the plane is not kept"}));
  }
}

TEST(AssemblePost, PassesLeaveTheWorldsSwitchesAsFound) {
  tesk::BakedLevel l = testing::yard();
  bake::report::Report report;
  // One world goes through all the passes in turn, so a switch left wrong by one pass would still
  // show after the next.
  tesk_trace::World world = sim_world(l, report, {});
  // Positions in the yard's collider list. The sky's is confirmed by its flag just below; the
  // other two are borne out by the points inside them, which must read as open once those
  // colliders are off.
  const uint32_t sky = 5, crate = 6, wall = 1;
  ASSERT_TRUE(l.colliders[sky].flags & tesk::COLLIDER_SKY);
  // A collider that was off before a pass (here a wall, flagged nodraw too) stays off.
  l.colliders[wall].flags |= tesk::COLLIDER_NODRAW;
  // Switched off before any pass runs. A pass that turned everything back on at its end, instead
  // of restoring what it found, would make these two solid again.
  world.set_enabled(wall, false);
  world.set_enabled(crate, false);
  // Overlap test with a box 4 units wide around c, lowered by its half height because the trace
  // places a box by its foot.
  auto solid_at = [&](Vec3 c) {
    const Vec3 foot = c - Vec3{0, 2, 0};
    return tesk_trace::trace_box(world, tesk::splat(2), foot, foot, 0).start_solid;
  };
  // Points well inside each collider: 16 units past the near face for the sky and the wall, the
  // middle of its bounds for the crate.
  const Vec3 in_sky{0, testing::SKY_Y + 16, 0};
  const Vec3 in_wall{-testing::ROOM_HALF - 16, 100, 0};
  const Vec3 in_crate = (l.colliders[crate].lo + l.colliders[crate].hi) * 0.5f;
  // Sky and wall are checked twice, by the trace and by the stored switch, so a switch and a trace
  // that disagree would show as well.
  auto check = [&](const char* after) {
    EXPECT_TRUE(solid_at(in_sky)) << after;
    EXPECT_TRUE(world.collider(sky).enabled) << after;
    EXPECT_FALSE(solid_at(in_wall)) << after;
    EXPECT_FALSE(world.collider(wall).enabled) << after;
    EXPECT_FALSE(solid_at(in_crate)) << after;
  };
  // A baseline before any pass. If this one fails, the setup is wrong and not a pass.
  check("nothing");
  sky_stage(l, world, report, {});
  check("sky visibility");
  sun_stage(l, world, report, {});
  check("sun visibility");
  bake::report::Options options;
  gameplay_stage(l, world, options, report, {});
  check("gameplay");
}

// Flag stands: one table over small levels of a floor, walls and two teams.
struct FlagCase {
  // One row of the table: the colliders and spawns that go in, then the exact notes and the number
  // of sites that must come out. Two sites is the usual result, one for each team; rows where none
  // are made say 0.
  const char* name;
  std::vector<tesk::BakedCollider> solids;
  std::vector<tesk::Spawn> spawns;
  std::vector<std::string> notes;
  size_t sites = 2;
};

// Sets the mask to exactly the value given, whatever the name suggests: the table also uses it
// with a mask that leaves the flag bit 64 out.
tesk::Spawn ctf_only(tesk::Spawn s, uint32_t gametypes) {
  s.gametypes = gametypes;
  return s;
}

TEST(AssemblePost, FlagStandTable) {
  const auto floor = testing::floor_slab(2048);
  // 70 bytes, six more than a site name may hold, so the cut has to happen.
  const std::string long_name(70, 'x');
  // In a note, "2/3" is the size of the chosen cluster over the team's spawns. Red at (0, 0, 0)
  // and (200, 0, 100) lie about 224 apart and join; the third is 1600 away and stays out, giving
  // the mean (100, 0, 50). In the blocked case the mean of 0 and 400 is x = 200, with a wall at
  // 90..110 in the way. In the cramped case the walls leave 192..208, too narrow for a stand 32
  // units wide. Teams are listed by name without regard to case.
  const FlagCase cases[] = {
      {"one spawn each: the floor below",
       {floor},
       {team_spawn({0, 0, 0}, "red"), team_spawn({1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at 1000 0 0; red centroid of 1/1 spawns at 0 0 0"}},
      {"the centroid of the largest cluster; a far spawn stays out",
       {floor},
       {team_spawn({0, 0, 0}, "red"), team_spawn({200, 0, 100}, "red"), team_spawn({1800, 0, 0}, "red"),
        team_spawn({-1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at -1000 0 0; red centroid of 2/3 spawns at 100 0 "
        "50"}},
      {"equal clusters: the one of the earlier spawn",
       {floor},
       {team_spawn({1500, 0, 0}, "red"), team_spawn({0, 0, 0}, "red"), team_spawn({-1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at -1000 0 0; red centroid of 1/2 spawns at 1500 0 0"}},
      {"a floor far below: the nearest spawn",
       {floor},
       {team_spawn({0, 100, 0}, "red"), team_spawn({1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at 1000 0 0; red nearest spawn of 1/1 spawns at 0 "
        "100 0"}},
      {"a steep floor: the nearest spawn",
       {floor, tesk_trace::fixtures::rotated_box({0, 0, 0}, {300, 40, 300}, tesk::axis_angle({0, 0, 1}, 1.0f))},
       {team_spawn({0, 60, 0}, "red"), team_spawn({1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at 1000 0 0; red nearest spawn of 1/1 spawns at 0 "
        "60 0"}},
      {"a blocked sight line: the nearest spawn",
       {floor, box({90, 0, -300}, {110, 400, 300})},
       {team_spawn({0, 0, 0}, "red"), team_spawn({400, 0, 0}, "red"), team_spawn({-1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at -1000 0 0; red nearest spawn of 2/2 spawns at 0 "
        "0 0"}},
      {"a cramped room: the nearest spawn",
       {floor, box({208, 0, -100}, {240, 400, 100}), box({160, 0, -100}, {192, 400, 100})},
       {team_spawn({0, 0, 0}, "red"), team_spawn({400, 0, 0}, "red"), team_spawn({-1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at -1000 0 0; red nearest spawn of 2/2 spawns at 0 "
        "0 0"}},
      {"case and white space make one team; blank, teamless and non-flag spawns take no part",
       {floor},
       {team_spawn({0, 0, 0}, " Red "), team_spawn({100, 0, 0}, "RED"), team_spawn({500, 0, 0}, "  "),
        testing::spawn({600, 0, 0}), ctf_only(team_spawn({700, 0, 0}, "green"), 1),
        ctf_only(team_spawn({-1000, 0, 0}, "blue"), 64 | 1)},
       {"synthesized flag stands: blue centroid of 1/1 spawns at -1000 0 0; Red centroid of 2/2 spawns at 50 0 0"}},
      {"a spawn without a finite position takes no part",
       {floor},
       {team_spawn({NAN, 0, 0}, "red"), team_spawn({0, 0, 0}, "red"), team_spawn({INFINITY, 0, 0}, "blue"),
        team_spawn({1000, 0, 0}, "blue")},
       {"synthesized flag stands: blue centroid of 1/1 spawns at 1000 0 0; red centroid of 1/1 spawns at 0 0 0"}},
      {"one team", {floor}, {team_spawn({0, 0, 0}, "red")}, {"no flag stands synthesized: 1 spawn teams (red)"}, 0},
      {"three teams",
       {floor},
       {team_spawn({0, 0, 0}, "red"), team_spawn({10, 0, 0}, "blue"), team_spawn({20, 0, 0}, "Green")},
       {"no flag stands synthesized: 3 spawn teams (blue, Green, red)"},
       0},
      {"no teams", {floor}, {testing::spawn({0, 0, 0})}, {}, 0},
      {"a long team name is cut for the site",
       {floor},
       {team_spawn({0, 0, 0}, long_name.c_str()), team_spawn({1000, 0, 0}, "blue")},
       {"site name \"" + long_name + "\" cut to 64 bytes",
        "synthesized flag stands: blue centroid of 1/1 spawns at 1000 0 0; " + long_name +
            " centroid of 1/1 spawns at 0 0 0"}},
  };
  for (const FlagCase& c : cases) {
    tesk::BakedLevel l;
    l.colliders = c.solids;
    l.spawns = c.spawns;
    // The world holds just the row's colliders, so what lies under or around a stand is set by the
    // row alone.
    const tesk_trace::World world = testing::world_of(l);
    bake::report::Report report;
    flag_stands(l, world, bake::PlayerBox{}, report);
    EXPECT_EQ(report.notes, c.notes) << c.name;
    // Asserted, since the loop below would pass without checking anything if the list were empty.
    ASSERT_EQ(l.sites.size(), c.sites) << c.name;
    // Rows without stands are done once their notes are compared.
    if (c.sites == 0) continue;
    EXPECT_EQ(report.site_boxes, 2u) << c.name;
    for (const auto& s : l.sites) {
      EXPECT_EQ(s.kind, tesk::SiteKind::Flag);
      // Stands carry only bit 64, the same bit a spawn must have to count for a team's stand.
      EXPECT_EQ(s.gametypes, 64u);
      EXPECT_LE(s.name.size(), 64u);
      // Each stand is a cube of 32 units, wherever its point came from.
      EXPECT_EQ(s.hi - s.lo, (Vec3{32, 32, 32}));
    }
  }
  // The team keeps its whole text where the site name is cut.
  tesk::BakedLevel l;
  l.colliders = {floor};
  l.spawns = {team_spawn({0, 0, 0}, long_name.c_str()), team_spawn({1000, 0, 0}, "blue")};
  bake::report::Report report;
  flag_stands(l, testing::world_of(l), bake::PlayerBox{}, report);
  ASSERT_EQ(l.sites.size(), 2u);
  // The long name is at index 1 because "blue" sorts before a name of x's, the same order the
  // notes use.
  EXPECT_EQ(l.sites[1].team, long_name);
  EXPECT_EQ(l.sites[1].name, std::string(64, 'x'));

  // A level that has a flag already gets none.
  tesk::BakedLevel has;
  has.colliders = {floor};
  has.spawns = {team_spawn({0, 0, 0}, "red"), team_spawn({1000, 0, 0}, "blue")};
  // A single flag with no team is enough to hold back both stands, and no note is written about
  // it.
  has.sites.push_back({.name = "f", .kind = tesk::SiteKind::Flag});
  bake::report::Report quiet;
  flag_stands(has, testing::world_of(has), bake::PlayerBox{}, quiet);
  EXPECT_EQ(has.sites.size(), 1u);
  EXPECT_TRUE(quiet.notes.empty());
}

TEST(AssemblePost, FlagClusters) {
  // Links of exactly 512 join; 513 does not.
  const std::vector<Vec3> ps = {{0, 0, 0}, {2000, 0, 0}, {512, 0, 0}, {1024, 0, 0}, {2512, 0, 0}, {3025, 0, 0}};
  EXPECT_EQ(flag_clusters(ps), (std::vector<uint32_t>{0, 1, 0, 0, 1, 5}));

  // Against every pair compared, chains grown until nothing joins.
  for (uint32_t seed : {1u, 2u}) {
    tesk_trace::fixtures::Rng r(seed);
    std::vector<Vec3> pts(600);
    for (auto& p : pts) p = r.in({-6000, -300, -6000}, {6000, 300, 6000});
    std::vector<uint32_t> want(pts.size());
    // The slow reference starts with each point as its own cluster.
    for (size_t i = 0; i < pts.size(); ++i) want[i] = uint32_t(i);
    // Takes the lower label across every link until a full round changes nothing. Labels only ever
    // fall, so this ends, and then each point holds the lowest index of its chain. The distance
    // test is inclusive, as in the fixed case above.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = 0; j < pts.size(); ++j)
          if (tesk::length_sq(pts[i] - pts[j]) <= 512.0f * 512.0f && want[j] < want[i]) {
            want[i] = want[j];
            changed = true;
          }
    }
    EXPECT_EQ(flag_clusters(pts), want) << seed;
  }
}

TEST(AssemblePost, MinimapDrawsFromTheDecodedImages) {
  // The scene's decoded images stand in for textures that would not decode again.
  tesk::BakedLevel l = testing::yard();
  // Three bytes that no decoder accepts. MinimapOutcomes shows the same bytes giving no map when
  // no decoded images are passed, so success here proves that the images were used.
  l.textures[0].bytes = {1, 2, 3};
  // One pixel at index 0, matching the texture that was spoiled.
  const std::vector<bake::atlas::RgbaImage> images = {{.pixels = {200, 10, 10, 255}, .width = 1, .height = 1}};
  bake::report::Options options;
  options.minimap.resolution = 64;
  bake::report::Report report;
  minimap_stage(l, images, options, report, {});
  EXPECT_TRUE(l.minimap);
  EXPECT_TRUE(report.notes.empty());
}

TEST(AssemblePost, MinimapOutcomes) {
  struct Case {
    const char* name;
    uint32_t resolution;
    bool bad_texture;
    bool made;
    // The start of the one note expected; empty means there must be none.
    std::string note;
  };
  // A resolution of 0 switches the map off without a note, while a texture that fails to decode
  // costs the map but gives a note instead of an exception.
  const Case cases[] = {
      {"drawn", 64, false, true, ""},
      {"switched off", 0, false, false, ""},
      {"a texture that does not decode", 64, true, false, "no minimap: "},
  };
  for (const Case& c : cases) {
    tesk::BakedLevel l = testing::yard();
    if (c.bad_texture) l.textures[0].bytes = {1, 2, 3};
    bake::report::Options options;
    options.minimap.resolution = c.resolution;
    bake::report::Report report;
    Steps steps;
    // An empty image list makes the stage decode the level's own textures, so the spoiled one is
    // reached.
    minimap_stage(l, {}, options, report, [&](std::string_view s, float f) { steps.emplace_back(std::string(s), f); });
    EXPECT_EQ(l.minimap.has_value(), c.made) << c.name;
    EXPECT_EQ(report.minimap.state != bake::report::MinimapState::None, c.made) << c.name;
    if (c.note.empty()) {
      EXPECT_TRUE(report.notes.empty()) << c.name;
    } else {
      ASSERT_EQ(report.notes.size(), 1u) << c.name;
      EXPECT_EQ(report.notes[0].rfind(c.note, 0), 0u) << report.notes[0];
    }
    // The stage reports 0 and 1 in all three cases, also when it is off or fails, so progress
    // never stops half way.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<std::string, float>{"minimap", 0})) << c.name;
    EXPECT_EQ(steps.back(), (std::pair<std::string, float>{"minimap", 1})) << c.name;
  }
}

// Writes the level and gives back the file's raw bytes. The path is overwritten on each call.
// Binary mode keeps the bytes unchanged on platforms that translate line ends.
std::vector<uint8_t> stored(const tesk::BakedLevel& l, const std::string& path) {
  tesk::file::write(path, l);
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssemblePost, SameLevelBytesAtAnyThreadCount) {
  // The process id in the name keeps test processes that run at the same time from writing to the
  // same file.
  const auto dir = std::filesystem::temp_directory_path() / ("post_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::optional<std::vector<uint8_t>> first;
  for (size_t threads : {1, 2, 8}) {
    tesk::pool::set_threads(threads);
    tesk::BakedLevel l = testing::yard();
    bake::report::Options options;
    options.minimap.resolution = 64;
    bake::report::Report report;
    // Calls the passes directly on the yard, where the other thread count test goes through the
    // whole driver with the plain floor.
    post(l, {}, options, report, {});
    // Every pass had work.
    EXPECT_TRUE(l.sky_vis);
    // These checks keep the byte comparison meaningful: a pass that did nothing would be equal at
    // any thread count.
    EXPECT_TRUE(l.lightmaps[0].sun_visibility);
    EXPECT_TRUE(l.light_grid->sun_visibility);
    EXPECT_TRUE(l.minimap);
    EXPECT_FALSE(l.lights.empty());
    EXPECT_GT(l.spawns.size(), 6u);  // free-for-all spawns made
    // One stand for each of the yard's two teams.
    EXPECT_EQ(std::count_if(l.sites.begin(), l.sites.end(), [](auto& s) { return s.kind == tesk::SiteKind::Flag; }),
              2);
    // Stored bytes are compared, so differences in the written form count too, not only those that
    // level equality sees.
    const auto bytes = stored(l, (dir / "yard.tesk").string());
    if (!first)
      first = bytes;
    else
      EXPECT_TRUE(*first == bytes) << threads << " threads";
  }
  tesk::pool::set_threads(0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tesk_bake::assemble
