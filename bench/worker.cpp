// The bake worker against what the same work costs without it, in one run:
// - a real bake of a large OpenArena map through `tesk --worker`, spawn to exit, against
//   open_frontend plus run_one in this process (same map, options and threads;
//   "vs_in_process", time ratio, goal at most 1.1);
// - the event reader over that bake's lines against nlohmann's DOM parse of each line
//   ("vs_nlohmann", speed ratio, goal at least 1.0), both on one thread.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_util.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "tools/shots/render.h"
#include "worker/protocol.h"
#include "worker/server.h"
#include "worker_pipe.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app::worker;
namespace job = tesk_bake::job;

// A large map, so that the worker's start and its pipes weigh what they weigh in a
// real bake; the whole game folder is mounted on both sides.
const std::string MAPS = "/usr/share/games/openarena/baseoa";
const std::string MAP = "ctf_compromise";

using bench_util::seconds_since;

fs::path folder() { return bench_util::scratch_folder("worker"); }

job::Source source() {
  job::Source s;
  s.v = job::Source::Pk3{{MAPS}};
  return s;
}

protocol::BakeJob the_job(const std::string& out) {
  protocol::BakeJob j;
  j.map = MAP;
  j.out = out;
  j.preset = job::Preset::Fast;
  return j;
}

// The worker's run, spawn to exit, with the request fed and stdin kept open until bye.
std::vector<std::string> through_worker(const std::string& out) {
  const std::string line = protocol::Request{protocol::Request::Bake{source(), {the_job(out)}}}.serialize();
  return bench_worker_pipe::through_worker(TESK_EXE, line).lines;
}

void in_process(const std::string& out) {
  tesk_bake::bake::report::Options defaults;
  const auto frontend = job::open_frontend(source(), defaults, job::Explicit{});
  const auto j = the_job(out);
  auto options = job::job_options(j.preset, j.options, j.map);
  job::Outputs o;
  o.out = out;
  o.symbols = false;
  job::run_one(frontend, options, o, [](const job::Event&) {}, tesk_bake::shots::render);
}

const std::vector<std::string>& bake_lines() {
  static const std::vector<std::string> lines = through_worker((folder() / "lines.tesk").string());
  return lines;
}

void BM_WorkerBake(benchmark::State& state) {
  if (!fs::exists(MAPS)) {
    state.SkipWithError("no OpenArena maps");
    return;
  }
  double worker = 0, own = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(through_worker((folder() / "w.tesk").string()).size());
    worker += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    in_process((folder() / "p.tesk").string());
    own += seconds_since(t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["worker_s"] = worker / n;
  state.counters["in_process_s"] = own / n;
  state.counters["vs_in_process"] = worker / own;  // time ratio: at most 1.1 is the goal
}
BENCHMARK(BM_WorkerBake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WireRead(benchmark::State& state) {
  const auto& lines = bake_lines();
  if (lines.empty()) {
    state.SkipWithError("no bake lines");
    return;
  }
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& l : lines) benchmark::DoNotOptimize(protocol::Wire::deserialize(l).has_value());
    ours += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& l : lines) benchmark::DoNotOptimize(nlohmann::json::parse(l).size());
    theirs += seconds_since(t1);
  }
  const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["nlohmann_MBps"] = mb / theirs;
  state.counters["vs_nlohmann"] = theirs / ours;  // speed ratio: at least 1.0 is the goal
}
BENCHMARK(BM_WireRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
