// The built worker over a synthetic Source game: the map listing of a VPK set, loose
// maps and a map given directly, a missing path, bakes that mount and then fail, and a
// synthetic Counter-Strike: Source found in a Steam library, listed and baked whole, and
// a damaged map given directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "codec/shots.h"
#include "engines/source/bake/scene_map.h"
#include "engines/source/bake/synthetic_game.h"
#include "file/level_file.h"
#include "jobs/games/games.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam.h"
#include "readers/vpk/vpk_writer.h"
#include "damaged.h"
#include "run_worker.h"
#include "support/pillow.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;
namespace vw = tesk_test::vpk;

struct Game {
  tesk_test::Scratch t;
  Game() {
    vw::Set set = vw::pack({{"bsp", "maps", "a", vw::bytes_of("VBSP"), 0, 0}});
    t.put("G/pak01_dir.vpk", set.dir.build());
    t.put("G/pak01_000.vpk", set.archives[0]);
    t.put("G/maps/b.bsp", "B");
    t.put("G/maps/graphs/x.ain", "ain");
    t.put("G/maps/sub/c.bsp", "C");
    t.put("loose/De_Dust2.bsp", "D");
  }
};

std::string list_line(std::vector<std::string> paths) {
  Request::List l;
  l.source.v = Source::Source1{std::move(paths)};
  return Request{l}.serialize() + "\n";
}

TEST(WorkerSource, ListsTheMapsOfAGameFolder) {
  Game g;
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{g.t.path("G")}, "a,b"},
      {{g.t.path("G"), g.t.path("loose/De_Dust2.bsp")}, "a,b,de_dust2"},
      {{"/x"}, "failed: --source /x: no such file or directory: /x"},
  };
  for (const auto& [paths, want] : table) {
    const auto r = worker_test::run_worker(list_line(paths));
    EXPECT_EQ(r.status, want.starts_with("failed") ? 1 : 0) << r.err();
    EXPECT_EQ(worker_test::list_answer(r), want) << r.err();
    EXPECT_EQ(r.names().back(), "bye");
  }
}

TEST(WorkerSource, BakeMountsThenReadsEachMap) {
  Game g;
  Request::Bake b;
  b.source.v = Source::Source1{{g.t.path("G")}};
  for (const char* map : {"a", "b"}) {
    BakeJob j;
    j.map = map;
    j.out = g.t.path(std::string(map) + ".tesk");
    b.jobs.push_back(j);
  }
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n");
  EXPECT_EQ(r.status, 0) << r.err();
  std::vector<std::string> failures;
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) failures.push_back(d->failure ? d->failure->message : "ok");
  // Each map is read by the Source baker, and neither is a whole map file.
  EXPECT_EQ(failures, (std::vector<std::string>{"maps/a.bsp: too short to be a VBSP file",
                                                "maps/b.bsp: too short to be a VBSP file"}))
      << r.err();
  ASSERT_FALSE(r.names().empty());
  EXPECT_EQ(r.names().back(), "bye");
  EXPECT_FALSE(std::filesystem::exists(g.t.path("a.tesk")));
}

// A map as the map compiler and a level designer leave it, in a loose game folder: floor
// and wall name two materials of one texture in the editor's upper case, a buy zone's
// model box is a unit larger on every side than its brush, one world light is baked, one
// spawn's origin is written with commas and another's angles hold two numbers.
std::vector<uint8_t> designer_map() {
  using tesk_test::scene_map::Box;
  tesk_test::scene_map::Builder b;
  b.textures = {"HELDOUT/CEIL01", "HELDOUT/WALL01"};
  b.texinfo_flags = {0, 0};
  b.models = {{Box{{-512, -512, -16}, {512, 512, 0}, 1, 0}, Box{{-512, 256, 0}, {512, 272, 192}, 1, 1}},
              {Box{{-128, -128, 0}, {128, 128, 72}, 1, 0, false}}};
  // A point light of the v20 world light record (88 bytes): origin, intensity, normal,
  // cluster, type 1, style 0, the cone and exponent, radius 0 and quadratic falloff.
  tesk_test::vbsp::Bytes light;
  for (float v : {0.0f, 0.0f, 128.0f, 300.0f, 280.0f, 260.0f, 0.0f, 0.0f, 0.0f}) tesk_test::vbsp::put_f32(light, v);
  for (int32_t v : {0, 1, 0}) tesk_test::vbsp::put_i32(light, v);
  for (float v : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) tesk_test::vbsp::put_f32(light, v);
  for (int32_t v : {0, 0, 0}) tesk_test::vbsp::put_i32(light, v);
  b.lumps[15] = light;
  b.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"model\" \"*1\"\n\"TeamNum\" \"3\"\n\"classname\" \"func_buyzone\"\n}\n"
      "{\n\"origin\" \"128,96,1\"\n\"classname\" \"info_player_terrorist\"\n}\n"
      "{\n\"origin\" \"-64 -64 8\"\n\"angles\" \"0 225\"\n\"classname\" \"info_player_counterterrorist\"\n}\n";
  std::vector<uint8_t> bsp = b.build();
  // The compiler pads every model's box by a unit on each side (the models lump, 14).
  uint32_t at = 0, size = 0;
  std::memcpy(&at, &bsp[8 + 16 * 14], 4);
  std::memcpy(&size, &bsp[12 + 16 * 14], 4);
  for (uint32_t m = 0; m < size / 48; ++m)
    for (int k = 0; k < 6; ++k) {
      float v;
      std::memcpy(&v, &bsp[at + 48 * m + 4 * k], 4);
      v += k < 3 ? -1.0f : 1.0f;
      std::memcpy(&bsp[at + 48 * m + 4 * k], &v, 4);
    }
  return bsp;
}

// The designer's map through the worker: both material names stay in the sidecar on one
// level material, the buy zone is its brush, the baked light is counted, and both
// spawns are kept as the game reads them, each with its note.
TEST(WorkerSource, BakesADesignersMapAsTheGameReadsIt) {
  tesk_test::Scratch t;
  t.put("G/maps/heldout.bsp", designer_map());
  for (const char* m : {"ceil01", "wall01"})
    t.put(std::string("G/materials/heldout/") + m + ".vmt", "\"LightmappedGeneric\"\n{\n\t\"$basetexture\" \"heldout/stone\"\n}\n");
  t.put("G/materials/heldout/stone.vtf", tesk_test::source_game::texture(8, {120, 110, 100}));
  Request::Bake b;
  b.source.v = Source::Source1{{t.path("G")}};
  BakeJob j;
  j.map = "heldout";
  j.out = t.path("heldout.tesk");
  j.preset = tesk_bake::job::Preset::Fast;
  j.symbols = true;
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();
  std::vector<std::string> report;
  bool done = false;
  for (const auto& w : r.events()) {
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) {
      done = true;
      EXPECT_FALSE(d->failure) << d->failure->message;
    }
    if (const auto* bk = std::get_if<Wire::Bake>(&w.v))
      if (const auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v)) report = x->lines;
  }
  ASSERT_TRUE(done) << r.err();
  const auto has = [&](std::string_view part) {
    return std::any_of(report.begin(), report.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  for (const char* line : {"1 punctual lights (1 baked)",
                           "note: info_player_terrorist origin \"128,96,1\" read as 128 0 0",
                           "note: info_player_counterterrorist angles \"0 225\" read as 0 225 0"})
    EXPECT_TRUE(has(line)) << line << " is not in the report:\n" << testing::PrintToString(report);
  EXPECT_FALSE(has("origin \"-64 -64 8\""));

  const tesk::BakedLevel back = tesk::file::level(tesk::file::read_resolved(j.out));
  ASSERT_EQ(back.spawns.size(), 2u);
  for (const tesk::Spawn& s : back.spawns) {
    if (s.team == "t") {
      EXPECT_EQ(s.pos, (tesk::Vec3{128, 0, 0}));
      EXPECT_FLOAT_EQ(s.yaw, -90);
    } else {
      EXPECT_EQ(s.pos, (tesk::Vec3{-64, 8, 64}));
      EXPECT_FLOAT_EQ(s.yaw, 135);
    }
  }
  ASSERT_EQ(back.sites.size(), 1u);
  EXPECT_EQ(back.sites[0].kind, tesk::SiteKind::Buyzone);
  EXPECT_EQ(back.sites[0].lo, (tesk::Vec3{-128, 0, -128}));
  EXPECT_EQ(back.sites[0].hi, (tesk::Vec3{128, 72, 128}));

  const tesk::symbols::Loaded side = tesk::symbols::load_for(j.out);
  ASSERT_TRUE(side.symbols) << side.status.text();
  std::map<std::string, std::optional<uint32_t>> baked;
  for (const auto& m : side.symbols->materials) baked[m.name] = m.baked;
  ASSERT_TRUE(baked.count("heldout/ceil01") && baked.count("heldout/wall01")) << testing::PrintToString(baked);
  ASSERT_TRUE(baked["heldout/ceil01"]);
  EXPECT_EQ(baked["heldout/ceil01"], baked["heldout/wall01"]) << "the two render alike and share one level material";
  ASSERT_LT(*baked["heldout/ceil01"], back.materials.size());
  EXPECT_EQ(back.materials[*baked["heldout/ceil01"]].name, "heldout/ceil01");
}

// The synthetic install is found in its Steam library with both folders, its job lists
// the one map, and the default bake writes a level that reads back strictly, matches its
// sidecar, carries three stills and reports every pass; the identity does not depend on
// the thread count.
TEST(WorkerSource, BakesASyntheticCounterStrikeSourceFromSteam) {
  tesk_test::Scratch t;
  const std::string root = tesk_test::source_game::write_library(t, "steam");
  const auto* css = tesk_bake::games::game("css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->available(), std::nullopt);
  const auto found = css->detect(tesk_bake::steam::libraries_under({t.path("steam")}));
  const auto* f = std::get_if<tesk_bake::games::Found>(&found);
  ASSERT_NE(f, nullptr);
  const std::vector<std::filesystem::path> want = {std::filesystem::path(root) / "hl2",
                                                   std::filesystem::path(root) / "cstrike"};
  EXPECT_EQ(f->folders, want);
  const auto src = css->source(f->folders, {});
  ASSERT_TRUE(src);

  Request::List l;
  l.source = *src;
  const auto listed = worker_test::run_worker(Request{l}.serialize() + "\n");
  EXPECT_EQ(worker_test::list_answer(listed), "de_synth") << listed.err();
  bool lists_source = false;
  for (const auto& w : listed.events())
    if (const auto* h = std::get_if<Wire::Hello>(&w.v))
      lists_source = std::find(h->engines.begin(), h->engines.end(), "source") != h->engines.end();
  EXPECT_TRUE(lists_source);

  std::vector<uint64_t> identities;
  for (const char* threads : {"1", "3"}) {
    Request::Bake b;
    b.source = *src;
    BakeJob j;
    j.map = "de_synth";
    j.out = t.path(std::string("de_synth_") + threads + ".tesk");
    j.symbols = true;
    b.jobs.push_back(j);
    worker_test::RunOptions o;
    o.env = {"TESK_GPU_ADAPTER=llvmpipe", std::string("TESK_BAKE_THREADS=") + threads,
             "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
             "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
    const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
    EXPECT_EQ(r.status, 0) << r.err();
    std::vector<std::string> seq;
    for (const auto& n : r.names())
      if (n != "log" && n != "bake") seq.push_back(n);
    EXPECT_EQ(seq, (std::vector<std::string>{"hello", "job_start", "job_done", "bye"})) << r.err();
    std::vector<std::string> report;
    std::optional<tesk_bake::job::Event::Wrote> wrote;
    for (const auto& w : r.events()) {
      if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) EXPECT_FALSE(d->failure) << d->failure->message;
      const auto* bk = std::get_if<Wire::Bake>(&w.v);
      if (!bk) continue;
      if (const auto* x = std::get_if<tesk_bake::job::Event::Report>(&bk->event.v)) report = x->lines;
      if (const auto* x = std::get_if<tesk_bake::job::Event::Wrote>(&bk->event.v)) wrote = *x;
    }
    ASSERT_TRUE(wrote) << r.err();
    identities.push_back(wrote->identity);
    if (identities.size() > 1) continue;

    const tesk::BakedLevel back = tesk::file::level(tesk::file::read_resolved(j.out));
    EXPECT_FALSE(back.colliders.empty());
    EXPECT_FALSE(back.lightmaps.empty());
    EXPECT_FALSE(back.probes.empty());
    EXPECT_TRUE(back.light_grid.has_value());
    EXPECT_EQ(back.doors.size(), 2u) << "the brush door and the model door";
    EXPECT_TRUE(tesk::symbols::status_for(j.out, wrote->identity).is<tesk::symbols::Status::Matches>());
    const auto bytes = tesk::file::LevelFile::read(j.out).ext_bytes("tesk.shots");
    ASSERT_TRUE(bytes);
    const auto kept = tesk::codec::shots_decode(*bytes);
    ASSERT_EQ(kept.size(), 3u);
    std::vector<std::vector<uint8_t>> images;
    for (const auto& k : kept) images.push_back(k.image.bytes);
    const auto opened = tesk_bake::testing::pillow_read(images);
    ASSERT_EQ(opened.size(), 3u);
    for (const auto& o : opened) ASSERT_TRUE(o) << "Pillow refused a still";
    const auto& thumb = opened[0]->rgba;
    bool varied = false;
    for (size_t i = 4; i < thumb.size() && !varied; i += 4) varied = std::memcmp(&thumb[i], &thumb[0], 3) != 0;
    EXPECT_TRUE(varied) << "the thumb is one flat colour";

    const auto has = [&](std::string_view part) {
      return std::any_of(report.begin(), report.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
    };
    for (const char* line : {"props from", "displacements", "physics props from", "fixed in place and solid",
                             "3d skybox room in area 2 culled", "static props lit from leaf ambient cubes",
                             "detail sprites from detail/detailsprites", "dynamic props baked static",
                             "model doors swing on the use key", "overlays baked as decals", "rope spans hung as cables",
                             "infodecals laid on the world", "game: css"})
      EXPECT_TRUE(has(line)) << line << " is not in the report";
    EXPECT_FALSE(has("env_cubemaps have no built face"));
    EXPECT_FALSE(has("no leaf ambient lighting"));
  }
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities[0], identities[1]);
}

}  // namespace

namespace {

// de_synth given loose beside the synthetic install, cut short (a BSP has no size of its
// own to patch) and with its face lump claiming 0xFFFFFFF0 bytes.
TEST(WorkerSource, DamagedMapsFailOrNameWhatWasSkipped) {
  tesk_test::Scratch t;
  const std::string root = tesk_test::source_game::write_library(t, "steam");
  const std::string map = t.path("loose/de_cut.bsp");
  auto overclaim = [](std::vector<uint8_t>& b) { std::memcpy(b.data() + 8 + 16 * 7 + 4, &worker_test::OVERCLAIM, 4); };
  int i = 0;
  const std::vector<uint8_t> whole = tesk_test::source_game::map_bytes();
  for (const auto& d : worker_test::damages(whole, [](std::vector<uint8_t>&) {}, overclaim)) {
    t.put("loose/de_cut.bsp", d.bytes);
    Source s;
    s.v = Source::Source1{{root + "/hl2", root + "/cstrike", map}};
    worker_test::expect_told(s, "de_cut", t.path("damaged" + std::to_string(i++) + ".tesk"), "de_cut.bsp", d.label);
  }
}

}  // namespace
