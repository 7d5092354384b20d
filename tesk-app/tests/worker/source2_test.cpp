// The built worker over a synthetic Counter-Strike 2-like folder: the `list` answer from
// the paths and from a stand-in Steam library, and a bake refused until the Source 2
// importer is built.
#include <gtest/gtest.h>

#include <filesystem>

#include "engines/source2/support/game_folder.h"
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

std::string answer(const worker_test::WorkerRun& r) {
  std::string out;
  for (const auto& w : r.events()) {
    if (const auto* l = std::get_if<Wire::List>(&w.v))
      for (const auto& m : l->maps) out += (out.empty() ? "" : ",") + m;
    if (const auto* f = std::get_if<Wire::Failed>(&w.v)) out = "failed: " + f->failure.message;
  }
  return out;
}

TEST(WorkerSource2, ListsTheMapsOfAGameFolder) {
  Cs2 g;
  const auto r = worker_test::run_worker(list_line({g.game}, false));
  EXPECT_EQ(r.status, 0) << r.err();
  EXPECT_EQ(answer(r), "My_Map,ar_shoots,de_dust2") << r.err();
  EXPECT_EQ(r.names().back(), "bye");
  const auto missing = worker_test::run_worker(list_line({"/x"}, false));
  EXPECT_EQ(answer(missing), "failed: --source2 /x: /x: does not exist");
}

TEST(WorkerSource2, ListsTheSteamGames) {
  Cs2 g("home/lib/steamapps/common/Counter-Strike Global Offensive");
  g.t.put("home/.steam/steam/steamapps/libraryfolders.vdf",
          fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", g.t.path("home/lib")));
  worker_test::RunOptions o;
  o.env = {"HOME=" + g.t.path("home"), "XDG_DATA_HOME="};
  const auto r = worker_test::run_worker(list_line({}, true), o);
  EXPECT_EQ(r.status, 0) << r.err();
  EXPECT_EQ(answer(r), "My_Map,ar_shoots,de_dust2") << r.err();
  bool mounted = false;
  for (const auto& w : r.events())
    if (const auto* l = std::get_if<Wire::Log>(&w.v))
      mounted |= l->message.starts_with("mounted ") && l->message.ends_with("/game/csgo");
  EXPECT_TRUE(mounted) << r.err();
}

TEST(WorkerSource2, BakeIsRefused) {
  Cs2 g;
  Request::Bake b;
  b.source.v = Source::Source2{{g.game}, false};
  BakeJob j;
  j.map = "de_dust2";
  j.out = g.t.path("de_dust2.tesk");
  b.jobs.push_back(j);
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n");
  std::vector<std::string> failures;
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) {
      ASSERT_TRUE(d->failure) << r.err();
      EXPECT_EQ(d->failure->kind, FailureKind::Refused);
      failures.push_back(d->failure->message);
    }
  EXPECT_EQ(failures, (std::vector<std::string>{"this build has no source2 importer, so it cannot read --source2"}))
      << r.err();
  EXPECT_FALSE(std::filesystem::exists(g.t.path("de_dust2.tesk")));
}

}  // namespace
