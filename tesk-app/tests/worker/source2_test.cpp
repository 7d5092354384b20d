// The built worker over a synthetic Counter-Strike 2-like folder: the `list` answer from
// the paths and from a stand-in Steam library, and a bake of the synthetic map that
// reads back, beside a map that is not there; bakes of a damaged map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "engines/source2/support/cs2_game.h"
#include "engines/source2/support/cs2_map.h"
#include "engines/source2/support/game_folder.h"
#include "file/level_file.h"
#include "geometry/meta.h"
#include "jobs/games/games.h"
#include "level/build.h"
#include "symbols/sidecar.h"
#include "damaged.h"
#include "run_worker.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;
using tesk_bake::source2::test::bytes_of;

struct Cs2 {
  tesk_test::Scratch t;
  std::string game;
  explicit Cs2(const std::string& root = "cs2") {
    game = tesk_bake::source2::test::cs2_like(t, root,
                                              {{"maps/de_dust2.vmap_c", bytes_of("m")},
                                               {"maps/de_dust2/world.vwrld_c", bytes_of("w")},
                                               {"maps/error.vmap_c", bytes_of("m")},
                                               {"maps/error/world.vwrld_c", bytes_of("w")}},
                                              {{"maps/ar_shoots.vmap_c", bytes_of("m")}, {"maps/ar_shoots/world.vwrld_c", bytes_of("w")}},
                                              {"My_Map", "workshop_preview_x"});
  }
};

std::string list_line(std::vector<std::string> paths, bool steam) {
  Request::List l;
  l.source.v = Source::Source2{std::move(paths), steam};
  return Request{l}.serialize() + "\n";
}

TEST(WorkerSource2, ListsTheMapsOfAGameFolder) {
  Cs2 g;
  const auto r = worker_test::run_worker(list_line({g.game}, false));
  EXPECT_EQ(r.status, 0) << r.err();
  EXPECT_EQ(worker_test::list_answer(r), "My_Map,ar_shoots,de_dust2") << r.err();
  EXPECT_EQ(r.names().back(), "bye");
  const auto missing = worker_test::run_worker(list_line({"/x"}, false));
  EXPECT_EQ(worker_test::list_answer(missing), "failed: --source2 /x: /x: does not exist");
}

TEST(WorkerSource2, ListsTheSteamGames) {
  Cs2 g("home/lib/steamapps/common/Counter-Strike Global Offensive");
  g.t.put("home/.steam/steam/steamapps/libraryfolders.vdf",
          fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", g.t.path("home/lib")));
  worker_test::RunOptions o;
  o.env = {"HOME=" + g.t.path("home"), "XDG_DATA_HOME="};
  const auto r = worker_test::run_worker(list_line({}, true), o);
  EXPECT_EQ(r.status, 0) << r.err();
  EXPECT_EQ(worker_test::list_answer(r), "My_Map,ar_shoots,de_dust2") << r.err();
  bool mounted = false;
  for (const auto& w : r.events())
    if (const auto* l = std::get_if<Wire::Log>(&w.v))
      mounted |= l->message.starts_with("mounted ") && l->message.ends_with("/game/csgo");
  EXPECT_TRUE(mounted) << r.err();
}

// A new user's install: the folder they pick is judged by the catalogue's Counter-Strike
// 2 row, whose source bakes de_test from its archives beside a map that is not there.
TEST(WorkerSource2, BakesANewUsersInstallAndRefusesAMissingMap) {
  tesk_bake::source2::test::Cs2Map m("de_test");
  tesk_bake::source2::test::cs2_game(m, "cs2", "de_test");
  const std::string root = m.f.scratch.path("cs2");
  const tesk_bake::games::Game& cs2 = *tesk_bake::games::game("cs2");
  EXPECT_EQ(cs2.available(), std::nullopt);
  const tesk_bake::games::Detection found = cs2.check(root);
  ASSERT_TRUE(std::holds_alternative<tesk_bake::games::Found>(found));
  const std::optional<Source> source = cs2.source(std::get<tesk_bake::games::Found>(found).folders, {});
  ASSERT_TRUE(source);
  ASSERT_TRUE(std::holds_alternative<Source::Source2>(source->v));

  Request::Bake b;
  b.source = *source;
  BakeJob j;
  j.map = "de_test";
  j.out = m.f.scratch.path("out/de_test.tesk");
  j.symbols = true;
  b.jobs.push_back(j);
  BakeJob missing;
  missing.map = "missing";
  missing.out = m.f.scratch.path("out/missing.tesk");
  b.jobs.push_back(missing);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();

  // hello; per job its start, its bake events (the missing map's only up to its search)
  // and its end; bye. A Source 2 job mounts for itself, with no "mounted" event.
  std::vector<std::string> outline;
  for (const std::string& n : r.names())
    if (n != "log" && (outline.empty() || n != "bake" || outline.back() != "bake")) outline.push_back(n);
  EXPECT_EQ(outline, (std::vector<std::string>{"hello", "job_start", "bake", "job_done", "job_start", "bake", "job_done", "bye"}))
      << r.err();
  std::vector<std::optional<Failure>> outcomes;
  std::vector<std::string> report;
  for (const auto& w : r.events()) {
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) outcomes.push_back(d->failure);
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
      if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) report = rep->lines;
    if (const auto* l = std::get_if<Wire::Log>(&w.v)) EXPECT_FALSE(l->message.starts_with("mounted ")) << l->message;
  }
  ASSERT_EQ(outcomes.size(), 2u) << r.err();
  EXPECT_EQ(outcomes[0], std::nullopt) << outcomes[0]->message;
  ASSERT_TRUE(outcomes[1]);
  EXPECT_EQ(outcomes[1]->kind, FailureKind::Refused);
  EXPECT_TRUE(outcomes[1]->message.ends_with("maps/missing.vmap_c is not in the search path")) << outcomes[1]->message;
  EXPECT_FALSE(std::filesystem::exists(missing.out));
  for (const auto& e : std::filesystem::directory_iterator(m.f.scratch.path("out")))
    EXPECT_FALSE(e.path().filename().string().starts_with(".tesk-partial-")) << e.path() << " left behind";

  // The report names the lightmap, probes, collision, sun and exposure, the crate broken
  // by its prop_data and both ropes; the BC1, BC7 and PNG textures all decode, and the
  // surface properties come from game/core.
  auto reports = [&](std::string_view part) {
    return std::any_of(report.begin(), report.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  for (std::string_view part : {"lit from the irradiance lightmap", "props lit from 1 light probe volumes",
                                "collision from ", "sun [", "exposure 0.500..2.000", "1 breakable by their model's prop_data",
                                "2 particle ropes hung as cables"})
    EXPECT_TRUE(reports(part)) << part << "\n" << testing::PrintToString(report);
  for (std::string_view part : {"materials/t/", "surfaceproperties.vsurf"}) EXPECT_FALSE(reports(part)) << part;

  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Source2);
  EXPECT_EQ(back.spawns.size(), 2u);
  auto has_site = [&](tesk::SiteKind k) {
    return std::any_of(back.sites.begin(), back.sites.end(), [&](const tesk::BakedSite& s) { return s.kind == k; });
  };
  EXPECT_TRUE(has_site(tesk::SiteKind::Hostage));
  EXPECT_TRUE(has_site(tesk::SiteKind::Buyzone));
  EXPECT_TRUE(has_site(tesk::SiteKind::Bombsite));
  EXPECT_FALSE(back.doors.empty());
  EXPECT_FALSE(back.movers.empty());
  EXPECT_EQ(back.breakables.size(), 2u) << "the glass pane and the crate by its prop_data";
  EXPECT_FALSE(back.hurt_volumes.empty());
  EXPECT_FALSE(back.punctual_lights.empty());
  EXPECT_FALSE(back.probes.empty());
  EXPECT_FALSE(back.lightmaps.empty());
  EXPECT_TRUE(back.light_grid.has_value());
  EXPECT_FALSE(back.skies.empty());
  ASSERT_FALSE(back.profiles.empty());
  EXPECT_EQ(back.profiles[0].fog_mode, tesk::FogMode::Gradient);
  EXPECT_TRUE(back.profiles[0].post.has_value());
  const auto loaded = tesk::symbols::load_for(j.out);
  EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
}

// The synthetic map's files laid loose into a game folder `game` under `root`.
std::string game_with_map(const tesk_bake::source2::test::Cs2Map& m, const std::string& root, const std::string& game) {
  const std::string g =
      tesk_bake::source2::test::cs2_like(m.f.scratch, root, {{"readme.txt", bytes_of("x")}}, {}, {}, game);
  std::filesystem::copy(m.f.scratch.dir("g"), g, std::filesystem::copy_options::recursive);
  return g;
}

// A Deadlock-like folder from its path, and a Counter-Strike 2 install found through a
// stand-in Steam library, mounted once for its job.
// The map's VPK cut short (a version 2 VPK's data size patched to match), and one whose
// node 0 resource has its first block claiming 0xFFFFFFF0 bytes.
TEST(WorkerSource2, DamagedMapsFailOrNameWhatWasSkipped) {
  tesk_bake::source2::test::Cs2Map m("de_test");
  const std::string game = tesk_bake::source2::test::cs2_game(m, "cs2", "de_test");
  const std::filesystem::path vpk = game + "/maps/de_test.vpk";
  const std::vector<uint8_t> whole = worker_test::file_bytes(vpk);
  auto patch = [](std::vector<uint8_t>& b) {
    uint32_t version, tree;
    std::memcpy(&version, b.data() + 4, 4);
    std::memcpy(&tree, b.data() + 8, 4);
    if (version != 2 || b.size() < 28 + uint64_t(tree)) return;
    const uint32_t data = uint32_t(b.size() - 28 - tree);
    std::memcpy(b.data() + 12, &data, 4);
  };
  auto overclaim = [&](std::vector<uint8_t>& b) {
    // The VPK keeps the resource whole past its first few (preloaded) bytes: found by its
    // bytes from its block table on, the first block's size patched.
    const std::vector<uint8_t> node = worker_test::file_bytes(m.f.scratch.path("g/maps/de_test/node0.vwnod_c"));
    ASSERT_GT(node.size(), 32u);
    const auto at = std::search(b.begin(), b.end(), node.begin() + 16, node.end());
    ASSERT_NE(at, b.end());
    std::memcpy(&*at + 8, &worker_test::OVERCLAIM, 4);
  };
  const tesk_bake::games::Game& cs2 = *tesk_bake::games::game("cs2");
  const auto found = cs2.check(m.f.scratch.path("cs2"));
  ASSERT_TRUE(std::holds_alternative<tesk_bake::games::Found>(found));
  const std::optional<Source> source = cs2.source(std::get<tesk_bake::games::Found>(found).folders, {});
  ASSERT_TRUE(source);
  int i = 0;
  for (const auto& d : worker_test::damages(whole, patch, overclaim)) {
    worker_test::put_bytes(vpk, d.bytes);
    worker_test::expect_told(*source, "de_test", m.f.scratch.path("damaged" + std::to_string(i) + ".tesk"),
                             i == 3 ? "node0" : "de_test.vpk", d.label);
    ++i;
  }
}

TEST(WorkerSource2, BakesFromADeadlockFolderAndFromSteam) {
  tesk_bake::source2::test::Cs2Map m;
  const std::string citadel = game_with_map(m, "deadlock", "citadel");
  game_with_map(m, "home/lib/steamapps/common/Counter-Strike Global Offensive", "csgo");
  m.f.scratch.put("home/.steam/steam/steamapps/libraryfolders.vdf",
                  fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", m.f.scratch.path("home/lib")));
  struct Case {
    std::string name;
    Source::Source2 source;
    size_t mounts;
  };
  for (const Case& c : {Case{"deadlock", {{citadel}, false}, 0}, Case{"steam", {{}, true}, 1}}) {
    Request::Bake b;
    b.source.v = c.source;
    BakeJob j;
    j.map = "m";
    j.out = m.f.scratch.path(c.name + ".tesk");
    b.jobs.push_back(j);
    worker_test::RunOptions o;
    o.env = {"HOME=" + m.f.scratch.path("home"), "XDG_DATA_HOME=", "TESK_GPU_ADAPTER=llvmpipe",
             "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
    const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
    EXPECT_EQ(r.status, 0) << c.name << r.err();
    size_t mounts = 0, done = 0;
    for (const auto& w : r.events()) {
      if (const auto* l = std::get_if<Wire::Log>(&w.v)) mounts += l->message.starts_with("mounted ");
      if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) {
        ++done;
        EXPECT_FALSE(d->failure) << c.name << ": " << d->failure->message;
      }
    }
    EXPECT_EQ(done, 1u) << c.name << r.err();
    EXPECT_EQ(mounts, c.mounts) << c.name;
    const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
    EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Source2) << c.name;
    EXPECT_EQ(back.spawns.size(), 2u) << c.name;
  }
}

// A fast bake draws no minimap, so an encoded texture keeps no preview: a glowing
// material (its own mask keeps it apart from the rock) placed after the floor's rock had
// their colour texture encoded still lights in that texture's mean colour, and the
// report counts the map's two baked lights.
TEST(WorkerSource2, FastBakeGlowsInItsTexturesColourAndCountsBakedLights) {
  using namespace tesk_bake::source2::test;
  Cs2Map m;
  const std::string lamp = "materials/t/lamp.vmat";
  m.f.put(lamp, material_value({.name = lamp,
                                .shader = "csgo_complex.vfx",
                                .ints = {{"F_SELF_ILLUM", 1}},
                                .textures = {{"g_tColor", "materials/t/rock.vtex"},
                                             {"g_tSelfIllumMask", "materials/t/rock.vtex"}}}));
  m.f.put_bytes("models/lamp.vmdl_c", squares({lamp}, 0));
  // Node 1 is placed after node 0's textures were encoded.
  m.f.put("maps/m/node1.vwnod",
          obj({{"m_sceneObjects", arr({obj({{"m_renderableModel", str("models/lamp.vmdl")},
                                            {"m_vTransform", floats({1, 0, 0, 1000, 0, 1, 0, 0, 0, 0, 1, 64})}})})}}));
  const std::string citadel = game_with_map(m, "deadlock", "citadel");
  Request::Bake b;
  b.source.v = Source::Source2{{citadel}, false};
  BakeJob j;
  j.map = "m";
  j.out = m.f.scratch.path("fast.tesk");
  j.preset = tesk_bake::job::Preset::Fast;
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"HOME=" + m.f.scratch.path("home"), "XDG_DATA_HOME=", "TESK_GPU_ADAPTER=llvmpipe",
           "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();
  std::vector<std::string> report;
  for (const auto& w : r.events()) {
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) EXPECT_FALSE(d->failure) << d->failure->message;
    if (const auto* e = std::get_if<Wire::Bake>(&w.v))
      if (const auto* rep = std::get_if<tesk_bake::job::Event::Report>(&e->event.v)) report = rep->lines;
  }
  EXPECT_TRUE(std::any_of(report.begin(), report.end(),
                          [](const std::string& l) { return l.find("2 punctual lights (2 baked)") != std::string::npos; }))
      << testing::PrintToString(report);

  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
  const tesk::Vec3 rock{200 / 255.0f, 100 / 255.0f, 50 / 255.0f};
  const auto near = [&](tesk::Vec3 c) {
    return std::fabs(c.x - rock.x) < 1e-5f && std::fabs(c.y - rock.y) < 1e-5f && std::fabs(c.z - rock.z) < 1e-5f;
  };
  size_t glowing = 0;
  for (const tesk::Material& mat : back.materials)
    if (mat.pbr.surface_light > 0) {
      ++glowing;
      EXPECT_TRUE(near(mat.pbr.light_color)) << mat.name << " lights in " << mat.pbr.light_color.x << " "
                                             << mat.pbr.light_color.y << " " << mat.pbr.light_color.z;
    }
  EXPECT_EQ(glowing, 1u);
  // Lights the level derives from glowing surfaces take this colour.
  for (const tesk::BakedLight& l : back.lights) EXPECT_TRUE(near(l.color)) << l.color.x << " " << l.color.y << " " << l.color.z;
}

}  // namespace
