// The built worker over a synthetic Reflex install: the map listing, a bake with the
// default preset that reads back strictly with its sidecar, and bakes of a damaged map.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engines/reflex/duel.h"
#include "file/level_file.h"
#include "level/build.h"
#include "damaged.h"
#include "run_worker.h"
#include "symbols/sidecar.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

TEST(WorkerReflex, ListsAndBakesTheDuelMap) {
  tesk_test::Scratch t;
  ASSERT_TRUE(tesk_bake::reflex::testing::write_duel(t.root));
  const std::string folder = t.path("reflex");

  Request::List l;
  l.source.v = Source::Reflex{{folder}};
  const auto listed = worker_test::run_worker(Request{l}.serialize() + "\n");
  EXPECT_EQ(listed.status, 0) << listed.err();
  std::vector<std::string> maps;
  for (const auto& w : listed.events())
    if (const auto* a = std::get_if<Wire::List>(&w.v)) maps = a->maps;
  EXPECT_EQ(maps, std::vector<std::string>{"duel"}) << listed.err();

  Request::Bake b;
  b.source.v = Source::Reflex{{folder}};
  BakeJob j;
  j.map = "duel";
  j.out = t.path("duel.tesk");
  j.symbols = true;
  b.jobs.push_back(j);
  worker_test::RunOptions o;
  o.env = {"TESK_GPU_ADAPTER=llvmpipe", "LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP};
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n", o);
  EXPECT_EQ(r.status, 0) << r.err();
  ASSERT_FALSE(r.names().empty());
  EXPECT_EQ(r.names().front(), "hello");
  EXPECT_EQ(r.names().back(), "bye");
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) EXPECT_FALSE(d->failure) << d->failure->message;

  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(j.out));
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Reflex);
  EXPECT_EQ(back.probes.size(), 1u);
  EXPECT_TRUE(back.light_grid.has_value());
  const auto loaded = tesk::symbols::load_for(j.out);
  EXPECT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
}

// duel.map cut short (a text map has no size to patch), and duel.light with its grid
// claiming 0xFFFFFFF0 cells in its first row.
TEST(WorkerReflex, DamagedMapsFailOrNameWhatWasSkipped) {
  tesk_test::Scratch t;
  ASSERT_TRUE(tesk_bake::reflex::testing::write_duel(t.root));
  const std::filesystem::path maps = t.root / "reflex/maps";
  const std::vector<uint8_t> map = worker_test::file_bytes(maps / "duel.map");
  const std::vector<uint8_t> light = worker_test::file_bytes(maps / "duel.light");
  std::vector<worker_test::Damage> cases = worker_test::damages(map, [](std::vector<uint8_t>&) {}, {});
  cases.back().bytes = light;
  std::memcpy(cases.back().bytes.data() + 8, &worker_test::OVERCLAIM, 4);
  int i = 0;
  for (const auto& d : cases) {
    const bool lit = &d == &cases.back();
    worker_test::put_bytes(maps / "duel.map", lit ? map : d.bytes);
    worker_test::put_bytes(maps / "duel.light", lit ? d.bytes : light);
    Source s;
    s.v = Source::Reflex{{t.path("reflex")}};
    worker_test::expect_told(s, "duel", t.path("damaged" + std::to_string(i++) + ".tesk"),
                             lit ? "duel.light" : "duel.map", d.label);
  }
}

}  // namespace
