// The built worker over a synthetic Halo 2 maps folder: the map listing from the folder
// and from a stand-in Steam library, "steam" without one, and a bake of the map that
// reads back strictly with its sidecar and keeps its identity across thread counts; bakes
// of a damaged map fail or name what they skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engines/halo2/lockout.h"
#include "file/level_file.h"
#include "geometry/meta.h"
#include "level/build.h"
#include "readers/steam/steam_home.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

worker_test::WorkerRun list(const std::string& path) {
  Request::List l;
  l.source.v = Source::Halo2{path};
  return worker_test::run_worker(Request{l}.serialize() + "\n");
}

class WorkerHalo2 : public SteamHome {};

TEST_F(WorkerHalo2, ListsFromTheFolderAndFromSteam) {
  EXPECT_EQ(worker_test::list_answer(list("steam")),
            "failed: --halo2 steam: no Halo 2 maps folder in the local Steam libraries. The Master Chief Collection "
            "installs Halo 2 as an optional component; without it there is no h2_maps_win64_dx11 to read.");
  const fs::path lib = library("lib");
  tesk_bake::halo2::testing::write_lockout(lib / "steamapps/common/Halo The Master Chief Collection/halo2",
                                           {.chunked = false});
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  tesk_bake::halo2::testing::write_lockout(root / "install");
  for (const std::string& path : {(root / "install").string(), std::string("steam")}) {
    const auto r = list(path);
    EXPECT_EQ(r.status, 0) << r.err();
    EXPECT_EQ(worker_test::list_answer(r), "lockout") << path << r.err();
  }
}

// lockout.map cut short (its header's sizes patched to match), with its first chunk
// claiming 0xFFFFFFF0 bytes, and with its cluster's and instance's sections each
// claiming 0xFFFFFFF0 bytes.
TEST_F(WorkerHalo2, DamagedMapsFailOrNameWhatWasSkipped) {
  namespace h2 = tesk_bake::halo2::testing;
  const fs::path plain = h2::write_lockout(root / "plain", {.chunked = false});
  const fs::path chunked = h2::write_lockout(root / "chunked");
  h2::LockoutOptions unreadable;
  unreadable.edit = [](std::vector<h2::Tag>& tags) {
    h2::Tag& bsp = tags[h2::L_SBSP];
    for (size_t field : {156, 312}) bsp.u32(bsp.block_of(field) + 44, worker_test::OVERCLAIM);
  };
  const fs::path sections = h2::write_lockout(root / "sections", unreadable);
  auto patch = [](std::vector<uint8_t>& b) {
    const uint32_t n = uint32_t(b.size());
    uint32_t bound;
    std::memcpy(&bound, b.data() + 20, 4);
    bound = std::min(bound, n);
    std::memcpy(b.data() + 8, &n, 4);
    std::memcpy(b.data() + 20, &bound, 4);
  };
  auto overclaim = [](std::vector<uint8_t>& b) {
    uint32_t table;
    std::memcpy(&table, b.data() + 784, 4);
    std::memcpy(b.data() + table, &worker_test::OVERCLAIM, 4);
  };
  std::vector<worker_test::Damage> cases =
      worker_test::damages(worker_test::file_bytes(plain / "lockout.map"), patch, {});
  cases.back() = {cases.back().label, worker_test::file_bytes(chunked / "lockout.map")};
  overclaim(cases.back().bytes);
  cases.push_back({"sections claiming 0xFFFFFFF0 bytes", worker_test::file_bytes(sections / "lockout.map")});
  int i = 0;
  for (const auto& d : cases) {
    const fs::path dir = &d == &cases.back() ? sections : &d == &cases[3] ? chunked : plain;
    worker_test::put_bytes(dir / "lockout.map", d.bytes);
    Source s;
    s.v = Source::Halo2{dir.string()};
    worker_test::expect_told(s, "lockout", (root / ("damaged" + std::to_string(i++) + ".tesk")).string(), "lockout.map",
                             d.label);
  }
}

TEST_F(WorkerHalo2, BakesLockoutAtOneAndFourThreads) {
  const std::string folder = tesk_bake::halo2::testing::write_lockout(root / "install").string();
  std::vector<std::string> identities;
  for (const char* threads : {"1", "4"}) {
    Request::Bake b;
    b.source.v = Source::Halo2{folder};
    BakeJob j;
    j.map = "lockout";
    j.out = (root / (std::string("lockout") + threads + ".tesk")).string();
    j.symbols = true;
    // No stills, a small minimap and small probes: the passes that take longest on a
    // software GPU and in a sanitized build, none of which this test looks at.
    j.options.shots = std::vector<std::string>{};
    j.options.minimap = 128;
    j.options.probe_size = 8;
    j.options.probe_samples = 4;
    b.jobs.push_back(j);
    worker_test::RunOptions o;
    o.env = {"TESK_GPU_ADAPTER=llvmpipe", std::string("TESK_BAKE_THREADS=") + threads,
             "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
    const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
    EXPECT_EQ(r.status, 0) << r.err();
    ASSERT_FALSE(r.names().empty());
    EXPECT_EQ(r.names().back(), "bye");
    for (const auto& w : r.events())
      if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) ASSERT_FALSE(d->failure) << d->failure->message << r.err();

    const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
    EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Halo2);
    // The four player starts, with their teams; assembly adds free-for-all spawns of its
    // own to a level with so few.
    EXPECT_EQ(std::count_if(back.spawns.begin(), back.spawns.end(), [](const tesk::Spawn& s) { return s.team.has_value(); }),
              4);
    std::vector<std::string> sites;
    for (const auto& s : back.sites) sites.push_back(std::string(tesk::site_kind_word(s.kind)) + " " + s.name);
    std::sort(sites.begin(), sites.end());
    EXPECT_EQ(sites, (std::vector<std::string>{"bombsite A", "flag blue", "flag red"}));
    ASSERT_EQ(back.hurt_volumes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<tesk::HurtKill>(back.hurt_volumes[0].kind));
    ASSERT_FALSE(back.lightmaps.empty());
    EXPECT_TRUE(back.lightmaps[0].l1.has_value());
    ASSERT_TRUE(back.light_grid.has_value());
    EXPECT_EQ(back.light_grid->kind, tesk::GridKind::AmbientDirectional);
    EXPECT_EQ(back.light_grid->encoding, tesk::LightmapEncoding::Gamma8);
    EXPECT_FALSE(back.skies.empty());
    ASSERT_FALSE(back.profiles.empty());
    const tesk::LightingProfile& p = back.profiles[0];
    EXPECT_TRUE(p.sun.has_value());
    EXPECT_EQ(p.fog_mode, tesk::FogMode::Linear);
    EXPECT_TRUE(p.fog_start && p.fog_end);
    EXPECT_EQ(p.post, std::optional<tesk::PostProcess>(tesk::PostProcess{}));
    const auto loaded = tesk::symbols::load_for(j.out);
    EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
    identities.push_back(fmt::format("{}", tesk::file::LevelFile::read_header(j.out).identity));
  }
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities[0], identities[1]);
}

}  // namespace
