// The panels' per-frame and per-card hot paths, each against a baseline measured in the
// same run:
// - the Library filter over 10,000 cards against lower-casing the same joined texts alone
//   ("of_lower": ours over the baseline, goal <= 1.2);
// - the problems filter over 100,000 findings with a needle that matches no check id
//   against lower-casing their messages alone ("of_lower", goal <= 1.2);
// - the 320-wide reduction of a 1920 x 1080 picture against a memcpy of its pixels
//   ("of_memcpy", goal <= 6).
// Each prints the baseline's throughput ("base_MBps").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench_util.h"
#include "panels/library/library.h"
#include "panels/properties/properties.h"
#include "text/unicode.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_util::seconds_since;

template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    f();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

std::vector<tesk_app::ui::library::Card> panels_cards() {
  std::vector<tesk_app::ui::library::Card> cards(10000);
  for (size_t i = 0; i < cards.size(); ++i) {
    cards[i].name = "map_" + std::to_string(i);
    cards[i].title = i % 3 ? "The Arena of Level " + std::to_string(i) : "Été à la plage";
    cards[i].kind = i % 2 ? "q3" : "native";
  }
  return cards;
}

void BM_LibraryFilter(benchmark::State& state) {
  const auto cards = panels_cards();
  const std::string needle = tesk_app::text::lower("ARENA 9");
  size_t bytes = 0;
  for (const auto& c : cards) bytes += c.name.size() + c.title.size() + c.kind.size() + 2;
  const double base = best_of(5, [&] {
    for (const auto& c : cards) benchmark::DoNotOptimize(tesk_app::text::lower(c.name + " " + c.title + " " + c.kind));
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    size_t n = 0;
    for (const auto& c : cards) n += tesk_app::ui::library::passes(c, needle);
    benchmark::DoNotOptimize(n);
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_lower"] = ours / base;
  state.counters["base_MBps"] = double(bytes) / base / 1e6;
}

void BM_ProblemsFilter(benchmark::State& state) {
  tesk_diag::Findings found;
  for (size_t i = 0; i < 100000; ++i)
    found.findings.push_back(tesk_diag::Finding(i % 2 ? "spawn.no_floor" : "collider.tiny",
                                                tesk_diag::Severity(i % 3), "Spawn " + std::to_string(i) + " Has No Floor"));
  size_t bytes = 0;
  for (const auto& f : found.findings) bytes += f.message.size();
  tesk_app::ui::properties::ProblemsState s;
  s.shown_severities = {true, true, true};
  const std::string needle = "floor 7";
  const double base = best_of(5, [&] {
    for (const auto& f : found.findings) benchmark::DoNotOptimize(tesk_app::text::lower(f.message));
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(tesk_app::ui::properties::shown(found, s, needle, {}));
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_lower"] = ours / base;
  state.counters["base_MBps"] = double(bytes) / base / 1e6;
}

void BM_CardReduction(benchmark::State& state) {
  tesk_app::ui::Rgba src{1920, 1080, std::vector<uint8_t>(size_t(1920) * 1080 * 4)};
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = uint8_t(i * 31 + (i >> 12));
  std::vector<uint8_t> copy(src.pixels.size());
  const double base = best_of(10, [&] {
    std::memcpy(copy.data(), src.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(tesk_app::ui::library::reduce(src));
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_memcpy"] = ours / base;
  state.counters["base_MBps"] = double(src.pixels.size()) / base / 1e6;
}

BENCHMARK(BM_LibraryFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProblemsFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardReduction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
