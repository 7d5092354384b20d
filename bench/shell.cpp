// The frame cycle's drain of a bake run against the client alone, in one run: 10,000
// bake progress events from the stand-in worker's events mode, spawn to the worker's end,
// drained and applied to the run's job views by `App::hear` (the run's end included:
// its exit, the memory's write, the Library refresh), against `Client::poll` alone over
// the same events ("vs_poll", time ratio, goal at most 1.5). Each side's best of the
// iterations, alternated.
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_util.h"
#include "wake.h"
#include "app/app.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app;
using bench_util::seconds_since;

constexpr size_t EVENTS = 10'000;

using bench_util::Wake;

worker::protocol::Request request() {
  worker::protocol::Request::List list;
  list.source.v = tesk_bake::job::Source::Pk3{{"/x"}};
  return worker::protocol::Request{list};
}

size_t through_poll(const std::shared_ptr<Wake>& wake) {
  auto c = worker::client::Client::start_program(TESK_CLIENT_HELPER, 0, 0, request(), [wake] { (*wake)(); });
  size_t events = 0;
  while (!c.ended()) {
    const uint64_t seen = wake->n.load();
    bool any = false;
    for (const auto& m : c.poll()) {
      events += m.event() != nullptr;
      any = true;
    }
    if (!any) wake->nap(seen);
  }
  c.close_stdin();
  c.wait();
  return events;
}

void through_app(app::App& a, const std::shared_ptr<Wake>& wake) {
  a.run.emplace();
  auto& r = *a.run;
  r.engine = "q3";
  worker::protocol::BakeJob job;
  for (const char* m : {"dm1", "dm2", "dm3", "dm4"}) {
    job.map = m;
    r.jobs.push_back(ui::queue::JobView::fresh(job, "q3", a.memory));
  }
  r.jobs[3].state.kind = ui::queue::State::Running;
  r.worker.emplace(a.start_worker(request()));
  shell::Frame f;
  while (a.run->worker) {
    const uint64_t seen = wake->n.load();
    a.hear(f);
    if (a.run->worker) wake->nap(seen);
  }
}

void BM_HearBakeEvents(benchmark::State& state) {
  const fs::path home = bench_util::scratch_folder("shell");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::create_directories(home / "config" / "tesk");
  std::ofstream(home / "config" / "tesk" / "settings.toml") << "version = 1\n";
  ::setenv("TESK_CLIENT_HELPER", "events", 1);
  ::setenv("TESK_CLIENT_HELPER_COUNT", std::to_string(EVENTS).c_str(), 1);
  auto wake = std::make_shared<Wake>();
  app::Creation c;
  c.wake = [wake] { (*wake)(); };
  auto a = app::App::create(std::move(c));
  a->worker_program = TESK_CLIENT_HELPER;
  double app_s = 1e300, poll_s = 1e300;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    through_app(*a, wake);
    app_s = std::min(app_s, seconds_since(t0));
    auto t1 = std::chrono::steady_clock::now();
    if (through_poll(wake) != EVENTS + 1) state.SkipWithError("events went missing");  // and "bye"
    poll_s = std::min(poll_s, seconds_since(t1));
  }
  a.reset();
  app::settle(std::chrono::seconds(5));
  fs::remove_all(home);
  state.counters["hear_kevents_per_s"] = double(EVENTS) / 1e3 / app_s;
  state.counters["poll_kevents_per_s"] = double(EVENTS) / 1e3 / poll_s;
  state.counters["vs_poll"] = app_s / poll_s;  // time ratio: at most 1.5 is the goal
}
BENCHMARK(BM_HearBakeEvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
