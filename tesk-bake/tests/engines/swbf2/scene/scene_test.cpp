/*
 * Bakes small installs written to a temporary directory and checks what comes out of scene::build.
 * The bake helper opens the install, runs the build and gathers the built scene, the report and
 * the progress calls into one Result, which the tests read after the file system object is gone.
 * Many checks go through the report's notes, found by prefix or filtered down to those about
 * modes. The last part leaves installs aside and compares world_bounds, bit for bit, with a plain
 * reference over the same points.
 */
#include "engines/swbf2/scene/scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <math.h>
#include <random>
#include <string>
#include <vector>

#include "../tat2.h"
#include "scene/report/options.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;
namespace fs = std::filesystem;

namespace {

// Owns a fresh directory and removes it at the end of the scope, also when an ASSERT leaves the
// test early. Don't copy one: each copy would remove the same path.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tesk-swbf2-scene-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

struct Result {
  scene::Built built;
  tesk_bake::bake::report::Report report;
  std::vector<std::pair<std::string, float>> progress;
};

// The map and mode go in through Options, the report is filled by reference, and each progress
// stage name is copied into a string because the callback receives only a view. The file system
// object v ends with this function, so the returned scene has to stand without it.
Result bake(const fs::path& lvl, const std::string& map, const std::string& mode = "conquest") {
  tesk_bake::bake::report::Options o;
  o.map = map;
  o.swbf2_mode = mode;
  Result r;
  const auto v = vfs::Swbf2Vfs::open(lvl.string());
  r.built = scene::build(v, o, r.report, [&](std::string_view s, float f) { r.progress.emplace_back(s, f); });
  return r;
}

// Matches the start of a note, so a test can leave out a tail it doesn't care about.
bool has_note(const Result& r, std::string_view prefix) {
  return std::any_of(r.report.notes.begin(), r.report.notes.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

// Picks out the notes about mode choice, in report order, so tests can compare the whole list
// exactly without being upset by notes on terrain or textures.
std::vector<std::string> mode_notes(const Result& r) {
  std::vector<std::string> out;
  for (const std::string& n : r.report.notes)
    if (n.starts_with("mode layer") || n.find("layer; baking") != std::string::npos || n.find("sublevels") != std::string::npos)
      out.push_back(n);
  return out;
}

// The width of 10 includes the 0x, so there are eight padded digits: 0x1234 prints as 0x00001234.
std::string hex(uint32_t h) { return fmt::format("{:#010x}", h); }

}  // namespace

TEST(Swbf2Scene, Describe) {
  // Both values zero is the special case. As soon as one is set, both are written in hex without
  // padding, even the one that is zero.
  EXPECT_EQ(scene::describe(0, 0), "solid");
  EXPECT_EQ(scene::describe(1, 255), "surface 0x1 contents 0xff");
  EXPECT_EQ(scene::describe(0, 0x80000000u), "surface 0x0 contents 0x80000000");
}

TEST(Swbf2Scene, Tat2) {
  TempDir t;
  const fs::path lvl = write_tat2(t.path);
  const Result r = bake(lvl, "tat2");
  const tesk_bake::ir::Scene& s = r.built.scene;

  EXPECT_EQ(mode_notes(r), std::vector<std::string>{"mode layer " + hex(hash("tat2_conquest")) + " of conquest, ctf"});
  // The mode is given in capitals here and must still find the ctf layer.
  const Result ctf = bake(lvl, "tat2", "CTF");
  EXPECT_EQ(mode_notes(ctf), std::vector<std::string>{"mode layer " + hex(hash("tat2_ctf")) + " of conquest, ctf"});

  // The progress table, then only the material finishing's own "textures" fractions.
  const std::vector<std::pair<std::string, float>> head = {
      {"level", 0},  {"level", 1},  {"terrain", 0}, {"terrain", 1}, {"instances", 0}, {"instances", 1},
      {"lights", 0}, {"lights", 1}, {"sky", 0},     {"sky", 1},     {"textures", 0}};
  // This has to stop the test when it fails, since the next line would otherwise step past the end
  // of the progress list.
  ASSERT_GE(r.progress.size(), head.size());
  EXPECT_EQ(std::vector(r.progress.begin(), r.progress.begin() + head.size()), head);
  for (size_t i = head.size(); i < r.progress.size(); ++i) EXPECT_EQ(r.progress[i].first, "textures");

  // The ground is 16 x 16 cells, 256 in all; one is cut away under a building, which leaves the
  // 255 named here and the 255 prisms checked further down.
  EXPECT_TRUE(has_note(r, "terrain tat2: 4 patches, 255 cells, 2 texture layers"));
  EXPECT_TRUE(has_note(r, "0 terrain patches are empty and 1 cells were cut away under buildings"));
  EXPECT_TRUE(has_note(r, "1 textures are named by a material and shipped in a side pack rather than this map"));
  const auto& world = s.models.at(0);
  // The four classes are the building and the three listed below without a model. The solid count
  // is taken from the hulls, so the note and the scene must agree whatever the building's
  // collision comes to.
  EXPECT_TRUE(has_note(r, fmt::format("2 placements of 4 classes across 3 world layers; {} solids", world.hulls.size())));
  // That note is for a colour without a range; this sky has both, as the fog values below show.
  EXPECT_FALSE(has_note(r, "the sky names a fog colour"));
  // Control zones and flags go on to the model step too.
  EXPECT_EQ(r.report.unresolved_models,
            (std::vector<std::string>{"com_bldg_controlzone: no model of that name in this map's files",
                                      "com_item_flag: no model of that name in this map's files",
                                      "tat2_nomodel: no model of that name in this map's files"}));
  EXPECT_TRUE(r.report.unresolved_textures.empty());

  EXPECT_EQ(world.faces.size(), 4u);
  EXPECT_EQ(world.prisms.size(), 255u);
  EXPECT_GT(world.hulls.size(), 2u);
  EXPECT_EQ(s.props.instances.size(), 2u);
  EXPECT_EQ(s.props.models.size(), 1u);
  EXPECT_EQ(s.name, "tat2");
  EXPECT_EQ(s.sky, (std::pair<std::string, float>{"tat2", 0.0f}));
  EXPECT_EQ(r.built.skies.name, "tat2");
  EXPECT_EQ(r.built.skies.cube.size, 256u);
  ASSERT_TRUE(s.sun);
  // 0.7071068 is the sine of 45 degrees, so the sun's direction has that much of its unit length
  // along y.
  EXPECT_NEAR(s.sun->direction.y, 0.7071068f, 1e-6);
  EXPECT_EQ(s.sun->intensity, 1.0f);
  ASSERT_TRUE(s.sky_ambient);
  EXPECT_EQ((*s.sky_ambient)[0], 0.5f);
  EXPECT_EQ((*s.sky_ambient)[2], 0.6f);
  // From the fourth value on the ambient must be zero.
  EXPECT_TRUE(std::all_of(s.sky_ambient->begin() + 3, s.sky_ambient->end(), [](float v) { return v == 0; }));
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Linear);
  // At 32 units to the metre, 320 and 8000 are 10 and 250 metres.
  EXPECT_EQ(s.fog_start, 320.0f);
  EXPECT_EQ(s.fog_end, 8000.0f);
  ASSERT_TRUE(s.fog);
  EXPECT_EQ(s.fog->second, 1.0f);
  // The colour channel 180 is a byte value brought into the range 0 to 1.
  EXPECT_FLOAT_EQ(s.fog->first[0], 180.0f / 255);
  EXPECT_EQ(s.lightmap_factor, 1.0f);
  EXPECT_EQ(s.vertex_color_shift, 1u);
  EXPECT_EQ(s.map_kind, 17);
  EXPECT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.punctual_lights.size(), 1u);
  EXPECT_EQ(r.report.punctual_lights, 1u);
  EXPECT_EQ(r.report.baked_lights, 1u);
  ASSERT_EQ(s.sites.size(), 2u);
  EXPECT_EQ(s.sites[0].name, "Outpost");
  EXPECT_EQ(s.sites[0].team, "1");
  EXPECT_EQ(s.sites[0].kind, tesk::SiteKind::Capture);
  EXPECT_EQ(s.sites[1].kind, tesk::SiteKind::Flag);
  // The same box as a flag at (1, 2, 3) gives in the instance tests: centre (32, 64, -96), 16
  // units each way.
  EXPECT_EQ(s.sites[1].lo, (tesk::Vec3{16, 48, -112}));
  EXPECT_EQ(s.sites[1].hi, (tesk::Vec3{48, 80, -80}));
  ASSERT_EQ(s.spawns.size(), 2u);
  EXPECT_EQ(s.spawns[0].pos, (tesk::Vec3{64, 0, 96}));
  EXPECT_EQ(s.spawns[0].team, "1");
  EXPECT_EQ(s.spawns[0].kind, tesk::SpawnKind::Team);
  EXPECT_EQ(s.spawns[0].yaw, 0.0f);
  EXPECT_NEAR(s.spawns[1].yaw, 90.0f, 1e-3);
  // Entities: every instance, the cue layer's too, and the region.
  EXPECT_EQ(s.entities.size(), 7u);
  // Materials were merged: every face names a level material, one symbol per request.
  for (const auto& f : world.faces) EXPECT_LT(f.material, s.materials.size());
  EXPECT_EQ(s.provenance.materials.size(), 3u);
  EXPECT_EQ(r.report.materials, s.materials.size());
  // The terrain spans 16 cells of 2 metres around the origin.
  EXPECT_LE(world.bounds[0].x, -512.0f);
  EXPECT_GE(world.bounds[1].x, 512.0f);
}

TEST(Swbf2Scene, MapsOwnFilesWinOverTheBases) {
  TempDir t;
  const auto v = vfs::Swbf2Vfs::open(write_tat2(t.path).string());
  const vfs::Level level = v.load("tat2");
  material::Materials m(level, std::nullopt);
  tesk_bake::bake::report::Report report;
  const auto [found, index] = m.texture("tat_ground", report);
  // The index means something only when the texture was found, so a miss ends the test here.
  ASSERT_TRUE(found);
  // Pixels are stored as four bytes each, so byte 1 is the green of the first pixel.
  EXPECT_EQ(m.textures.at(index).pixels.pixels[1], 160) << "the map's green ground, not common.lvl's red";
}

TEST(Swbf2Scene, ModeChoiceAndFallbacks) {
  // One install body with the mode notes it must give, complete and in order, and the sky name the
  // scene must end up with.
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> notes;
    std::string sky;
  };
  // A sky with a fog colour but no fog range. It serves two checks: the scene takes its name, and
  // the fog note appears.
  const std::string sky3 = named("sky_", "sky3", data("SkyInfo", {}) + scop(data("FogColor", {1, 1, 1})));
  // The bake asks for conquest each time. With only ctf on offer it falls back and says so, with
  // no sublevels it has nothing to say about modes, and a sublevel whose hash matches no mode is
  // only counted. Bodies without a sky chunk take the map's name for the sky.
  const Case cases[] = {
      {"only ctf", sublevel(hash("tat3_ctf"), ""),
       {"tat3 has no `conquest` layer; baking `ctf` instead. It ships ctf", "mode layer " + hex(hash("tat3_ctf")) + " of ctf"},
       "tat3"},
      {"no sublevels, a sky chunk named sky3", sky3, {}, "sky3"},
      {"a sublevel of no mode", sublevel(0x1234, ""), {"1 sublevels could not be named and were not offered as modes"},
       "tat3"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so one body's files can't be found by the next.
    TempDir t;
    const Result r = bake(write_install(t.path, "tat3", c.body), "tat3");
    EXPECT_EQ(mode_notes(r), c.notes) << c.what;
    EXPECT_EQ(r.built.skies.name, c.sky) << c.what;
    EXPECT_EQ(r.built.scene.sky->first, c.sky) << c.what;
    // Nothing drawn: zero bounds, no terrain note, no sun or ambient.
    EXPECT_EQ(r.built.scene.models.at(0).bounds, (std::array<tesk::Vec3, 2>{})) << c.what;
    EXPECT_FALSE(has_note(r, "terrain")) << c.what;
    EXPECT_TRUE(has_note(r, "0 placements of 0 classes across 0 world layers; 0 solids")) << c.what;
    EXPECT_FALSE(r.built.scene.sun) << c.what;
    // Compares two truth values: the note must be there for sky3 and absent from the other cases.
    EXPECT_EQ(has_note(r, "the sky names a fog colour but no range, so the level carries no fog"),
              c.sky == "sky3") << c.what;
  }
}

TEST(Swbf2Scene, ProgressEvery128Placements) {
  // 300 is not a multiple of 128, so reports are due at 0, 128 and 256, and the end is reported on
  // its own as 1. Were the last step missed, the list would stop at about 0.85.
  std::vector<Placement> many(300, Placement{"thing", "t"});
  const std::string lights = named("lght", "l", data("GlobalLights", {}) + scop(data("Top", {1, 1, 1})));
  TempDir t;
  const Result r = bake(write_install(t.path, "tat3", swbf2_test::world("w", many) + lights), "tat3");
  std::vector<float> instances;
  for (const auto& [s, f] : r.progress)
    if (s == "instances") instances.push_back(f);
  // Compared exactly, so the expected fractions are float divisions of the same whole numbers.
  EXPECT_EQ(instances, (std::vector<float>{0.0f, 128.0f / 300, 256.0f / 300, 1.0f}));
  EXPECT_FALSE(r.built.scene.sky_ambient) << "GlobalLights without Bottom";
  EXPECT_EQ(r.built.scene.entities.size(), 300u);
}

namespace {

// The box as first built: each later point p joined by the C library's fminf(p, low)
// and fmaxf(p, high), called through pointers so that the compiler keeps that order
// and calls the library (not a builtin of its own, whose NaNs may differ).
float (*volatile library_fmin)(float, float) = ::fminf;
float (*volatile library_fmax)(float, float) = ::fmaxf;

// The reference for world_bounds. Points are gathered from faces, hulls, prisms and props in that
// order, and the order is part of the result: which zero or NaN survives depends on which point
// came first. No points at all give a zero box.
std::array<tesk::Vec3, 2> plain_bounds(const tesk_bake::ir::SceneModel& w, const tesk_bake::ir::Props& props) {
  std::vector<tesk::Vec3> all;
  for (const auto& f : w.faces)
    for (const auto& v : f.vertices) all.push_back(v.position);
  for (const auto& h : w.hulls) all.insert(all.end(), h.points.begin(), h.points.end());
  for (const auto& p : w.prisms) all.insert(all.end(), p.corners.begin(), p.corners.end());
  for (const auto& i : props.instances) all.push_back(i.position);
  if (all.empty()) return {};
  // Starts from the first point instead of infinities, so a box made only of NaNs stays NaN. A
  // quiet NaN in first place gives way to the first number after it, since fminf and fmaxf prefer
  // the number.
  tesk::Vec3 lo = all[0], hi = all[0];
  for (size_t i = 1; i < all.size(); ++i) {
    const tesk::Vec3 p = all[i];
    // The new point is the first argument and the box the second. Swapping them could change the
    // sign of a zero or the NaN that comes out.
    lo = {library_fmin(p.x, lo.x), library_fmin(p.y, lo.y), library_fmin(p.z, lo.z)};
    hi = {library_fmax(p.x, hi.x), library_fmax(p.y, hi.y), library_fmax(p.z, hi.z)};
  }
  // A comparison with NaN is false, so a box whose x is NaN is returned as it is and not zeroed.
  if (lo.x > hi.x) return {};
  return {lo, hi};
}

}  // namespace

TEST(Swbf2Scene, BoundsMatchTheLibraryMinAndMaxOnHostileValues) {
  namespace ir = tesk_bake::ir;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // bit_cast keeps these exact patterns. The first is a quiet NaN with a payload; the second has
  // the quiet bit clear, which makes it a signalling one.
  const float payload = std::bit_cast<float>(0x7fc0beefu), quiet_not = std::bit_cast<float>(0x7f800001u);
  const float low = std::numeric_limits<float>::denorm_min();
  // Ties of 0 and -0 in both orders, NaNs (signalling, with payloads, negative) first,
  // last and alone, infinities and the largest values.
  const std::vector<float> values = {0.0f, -0.0f, nan, -nan, payload, quiet_not, inf, -inf, 3.4e38f, -3.4e38f,
                                     low, -low, 1.0f, -1.0f, 0.5f};
  // A fixed seed, so a failing round number means the same points on the next run.
  std::mt19937 rng(89);
  auto pick = [&] { return values[rng() % values.size()]; };
  auto point = [&] { return tesk::Vec3{pick(), pick(), pick()}; };
  // Compares the raw bits, because == would call 0 and -0 equal and a NaN different from itself.
  // The copy takes 24 bytes, two points of three floats.
  auto bits = [](const std::array<tesk::Vec3, 2>& b) {
    std::array<uint32_t, 6> out;
    std::memcpy(out.data(), b.data(), sizeof(out));
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    ir::SceneModel w;
    ir::Props props;
    // Each bit switches one list on: round 5 fills faces and prisms, round 16 fills nothing and
    // must give the zero box. 400 rounds visit each of the 16 combinations 25 times.
    const int kinds = round % 16;  // which of the four lists hold points
    if (kinds & 1) {
      w.faces.emplace_back();
      // Draws 0 to 4 vertices, so a face may be present and still add no point.
      for (int i = int(rng() % 5); i > 0; --i) w.faces.back().vertices.push_back({.position = point()});
    }
    if (kinds & 2) {
      w.hulls.emplace_back();
      for (int i = int(rng() % 5); i > 0; --i) w.hulls.back().points.push_back(point());
      // A second hull without points, which must leave the box alone.
      w.hulls.emplace_back();
    }
    if (kinds & 4) {
      w.prisms.emplace_back();
      for (auto& c : w.prisms.back().corners) c = point();
    }
    if (kinds & 8)
      for (int i = int(rng() % 3); i > 0; --i) props.instances.push_back({.position = point()});
    EXPECT_EQ(bits(scene::world_bounds(w, props)), bits(plain_bounds(w, props))) << "round " << round;
  }
  // Ties: a tie keeps the box's value, so a later -0 does not replace 0.
  ir::SceneModel w;
  ir::Props props;
  // In x the points run 0, -0, 2, so the minimum stays 0. In y they run -0, 0, 3, so it stays -0.
  // The two sign checks below pin down both orders.
  for (tesk::Vec3 p : {tesk::Vec3{0, -0.0f, 1}, {-0.0f, 0, 1}, {2, 3, -0.0f}}) props.instances.push_back({.position = p});
  EXPECT_EQ(bits(scene::world_bounds(w, props)), bits(plain_bounds(w, props)));
  EXPECT_FALSE(std::signbit(scene::world_bounds(w, props)[0].x));
  EXPECT_TRUE(std::signbit(scene::world_bounds(w, props)[0].y));
}
