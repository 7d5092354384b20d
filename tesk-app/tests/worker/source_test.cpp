// The built worker over a synthetic Source game: the map listing of a VPK set, loose
// maps and a map given directly, a missing path, and bakes that mount and then fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "readers/pk3/scratch.h"
#include "readers/vpk/vpk_writer.h"
#include "run_worker.h"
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

}  // namespace
