// The test fixture that bakes the real OpenArena levels the tesk-app tests share, once
// per test run, through the built `tesk --worker` with the fast preset and a symbols
// sidecar: <folder>/oa_ctf2.tesk, oa_dm1.tesk and oa_dm3.tesk. Without the game data it
// writes nothing and succeeds (the tests then skip); a failed bake fails the fixture.
#include <cstdio>
#include <filesystem>
#include <string>

#include "run_worker.h"
#include "support/real_levels.h"
#include "worker/protocol.h"

namespace fs = std::filesystem;
using namespace tesk_app::worker::protocol;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "wants the output folder\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code ec;
  for (const char* map : tesk_app::testing::REAL_MAPS) {
    fs::remove(dir / (std::string(map) + ".tesk"), ec);
    fs::remove(dir / (std::string(map) + ".quib"), ec);
  }
  if (!tesk_app::testing::have_openarena()) {
    std::printf("OpenArena data is not installed: no real levels baked\n");
    return 0;
  }
  fs::create_directories(dir);
  Request::Bake b;
  tesk_bake::job::Source::Pk3 paks{{tesk_app::testing::OA_MAPS, tesk_app::testing::OA_TEXTURES}};
  for (const std::string& p : tesk_app::testing::OA_PATCHES)
    if (fs::is_regular_file(p)) paks.paths.push_back(p);
  b.source.v = paks;
  for (const char* map : tesk_app::testing::REAL_MAPS) {
    BakeJob j;
    j.map = map;
    j.out = (dir / (std::string(map) + ".tesk")).string();
    j.preset = tesk_bake::job::Preset::Fast;
    j.options.shots = std::vector<std::string>{"none"};  // the tests look at the level, not at stills
    j.symbols = true;
    b.jobs.push_back(j);
  }
  // The GPU driver's allocations kept for the life of the worker are not ours.
  const worker_test::WorkerRun r = worker_test::run_worker(
      Request{b}.serialize() + "\n", {.env = {"LSAN_OPTIONS=print_suppressions=0:suppressions=" TESK_LSAN_SUPP}});
  bool failed = r.status != 0;
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v); d && d->failure) failed = true;
  for (const char* map : tesk_app::testing::REAL_MAPS)
    if (!fs::is_regular_file(dir / (std::string(map) + ".tesk"))) failed = true;
  if (failed) {
    std::fprintf(stderr, "the bake failed (exit status: %d):\n%s", r.status, r.err().c_str());
    return 1;
  }
  std::printf("baked into %s\n", dir.c_str());
  return 0;
}
