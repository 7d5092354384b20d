// A settings save against the bare disk work of the same file, in one run:
// - `settings::save` of a full record (every game entry, ten recent files) into a
//   scratch config folder, against writing the same bytes to a new file, syncing it
//   and renaming it over the target ("vs_write_sync_rename", goal >= 0.67: the save
//   costs at most 1.5 times the bare write, sync and rename).
// Both sides write into the same folder, so both pay its file system's sync.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "jobs/games/games.h"
#include "shell/settings.h"

namespace {
namespace fs = std::filesystem;
using bench_util::seconds_since;

tesk_app::settings::Settings full_record() {
  tesk_app::settings::Settings s;
  s.author = "bench";
  s.library = {"/levels/one", "/levels/two"};
  for (const auto& g : tesk_bake::games::catalogue()) {
    auto& e = s.game(g.id);
    e.path = "/games/" + std::string(g.id);
    e.extra = {"/mods/" + std::string(g.id)};
  }
  for (int i = 0; i < 10; ++i) s.recent.push_back("/levels/one/map" + std::to_string(i) + ".tesk");
  return s;
}

void plain_write(const fs::path& dir, const std::string& bytes) {
  const fs::path tmp = dir / "plain.toml.partial";
  const fs::path target = dir / "plain.toml";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  if (::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(d);
  ::close(d);
}

void BM_SettingsSave(benchmark::State& state) {
  const fs::path dir = bench_util::scratch_folder("settings");
  const tesk_app::settings::Settings s = full_record();
  const std::string bytes = tesk_app::settings::write(s);
  double ours = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    tesk_app::settings::save(s, dir);
    ours += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    plain_write(dir, bytes);
    bare += seconds_since(t1);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["save_ms"] = ours * 1e3 / static_cast<double>(state.iterations());
  state.counters["write_sync_rename_ms"] = bare * 1e3 / static_cast<double>(state.iterations());
  state.counters["vs_write_sync_rename"] = bare / ours;  // speed ratio: above 1 is faster
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_util::scratch_folder("settings"), ec);
  return 0;
}
