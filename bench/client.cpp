// The worker client's readers against parsing the same lines with nothing around them:
// one million bake progress events from a stand-in worker, spawn to the client's end
// (pipe, line split, UTF-8 check, parse, channel, poll), against `Wire::deserialize` of
// the same lines already in memory, on one thread ("vs_parse", speed ratio, goal at
// least 0.7).
#include <benchmark/benchmark.h>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "worker/client.h"
#include "worker/protocol.h"
#include "bench_util.h"
#include "wake.h"

namespace {
using namespace tesk_app::worker;
using protocol::Wire;

constexpr size_t LINES = 1'000'000;

using bench_util::seconds_since;

// The stand-in's line (it writes LINES of these, then "bye").
std::string the_line() {
  const tesk_bake::job::Event e{tesk_bake::job::Event::Progress{"sky", 0.25f, 12.5f}};
  return Wire{Wire::Bake{3, e}}.to_line();
}

using bench_util::Wake;

// Events received through a client from a stand-in worker, spawn to end.
size_t through_client() {
  auto wake = std::make_shared<Wake>();
  protocol::Request::List list;
  list.source.v = tesk_bake::job::Source::Pk3{{"/x"}};
  client::Client c =
      client::Client::start_program(TESK_CLIENT_HELPER, 0, 0, protocol::Request{list}, [wake] { (*wake)(); });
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

void BM_ClientRead(benchmark::State& state) {
  ::setenv("TESK_CLIENT_HELPER", "events", 1);
  ::setenv("TESK_CLIENT_HELPER_COUNT", std::to_string(LINES).c_str(), 1);
  const std::string line = the_line();
  const std::vector<std::string> lines(LINES, line);
  // The best of each side over the iterations, alternated, so that a busy machine's
  // worst moments do not decide the ratio.
  double client_s = 1e300, parse_s = 1e300;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const size_t got = through_client();
    client_s = std::min(client_s, seconds_since(t0));
    if (got != LINES + 1) state.SkipWithError("events went missing");  // the events and "bye"
    auto t1 = std::chrono::steady_clock::now();
    size_t parsed = 0;
    for (const auto& l : lines) parsed += Wire::deserialize(l).has_value();
    benchmark::DoNotOptimize(parsed);
    parse_s = std::min(parse_s, seconds_since(t1));
  }
  const double mb = static_cast<double>((line.size() + 1) * LINES) / 1e6;
  state.counters["client_Mlines_per_s"] = static_cast<double>(LINES) / 1e6 / client_s;
  state.counters["parse_Mlines_per_s"] = static_cast<double>(LINES) / 1e6 / parse_s;
  state.counters["parse_MBps"] = mb / parse_s;
  state.counters["vs_parse"] = parse_s / client_s;  // speed ratio: at least 0.7 is the goal
}
BENCHMARK(BM_ClientRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
