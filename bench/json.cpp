// The shared JSON core against what a user of nlohmann-json alone gets, in one run:
// - parsing a 10 MB document of event-like records into our value tree against
//   nlohmann's own DOM parse of the same bytes ("vs_nlohmann", goal >= 0.8);
// - the float rule's text for a million values against std::to_chars' shortest text
//   into the same reused buffer ("vs_to_chars", goal >= 0.8).
// Both sides run on one thread; each reports its own throughput beside the ratio.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "bench_util.h"

namespace {

// Records as the worker sends them: objects, strings, integers and floats.
const std::string& document() {
  static const std::string doc = [] {
    std::mt19937_64 rng(13);
    std::string out;
    tesk::json::Writer w(out);
    w.begin_array();
    while (out.size() < 10u * 1000 * 1000) {
      w.begin_object().key("ev").string("progress").key("name").string("lightmaps");
      w.key("f").f32(static_cast<float>(rng() % 100000) / 100000.0f).key("at").f64(static_cast<double>(rng()) / 1e15);
      w.key("identity").u64(rng()).key("rows").begin_array();
      for (int k = 0; k < 4; ++k)
        w.begin_object().key("name").string("geometry").key("packed").u64(rng() % 100000000).key("in_identity").boolean(k & 1).end_object();
      w.end_array().end_object();
    }
    w.end_array();
    return out;
  }();
  return doc;
}

using bench_util::seconds_since;

void BM_JsonParse(benchmark::State& state) {
  const std::string& doc = document();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    tesk::json::Value v = tesk::json::parse(doc);
    benchmark::DoNotOptimize(v.items.size());
    ours += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    nlohmann::json j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j.size());
    theirs += seconds_since(t1);
  }
  double mb = static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["ours_MBps"] = mb / ours;
  state.counters["nlohmann_MBps"] = mb / theirs;
  state.counters["vs_nlohmann"] = theirs / ours;  // speed ratio: above 1 is faster
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename F>
const std::vector<F>& values() {
  static const std::vector<F> v = [] {
    std::mt19937_64 rng(7);
    std::vector<F> out;
    out.reserve(1000000);
    while (out.size() < 1000000) {
      F f;
      if constexpr (sizeof(F) == 4) {
        uint32_t b = static_cast<uint32_t>(rng());
        std::memcpy(&f, &b, 4);
      } else {
        uint64_t b = rng();
        std::memcpy(&f, &b, 8);
      }
      if (std::isfinite(f)) out.push_back(f);
    }
    return out;
  }();
  return v;
}

template <typename F>
void BM_FloatText(benchmark::State& state) {
  const std::vector<F>& v = values<F>();
  std::vector<char> buf(v.size() * tesk::text::FLOAT_TEXT_MAX);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    char* p = buf.data();
    for (F f : v) p = tesk::text::float_text(p, f);
    benchmark::DoNotOptimize(p);
    ours += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    p = buf.data();
    for (F f : v) p = std::to_chars(p, p + tesk::text::FLOAT_TEXT_MAX, f).ptr;
    benchmark::DoNotOptimize(p);
    theirs += seconds_since(t1);
  }
  double n = static_cast<double>(v.size()) * static_cast<double>(state.iterations());
  state.counters["ours_Mvalues_per_s"] = n / ours / 1e6;
  state.counters["to_chars_Mvalues_per_s"] = n / theirs / 1e6;
  state.counters["vs_to_chars"] = theirs / ours;
}
BENCHMARK_TEMPLATE(BM_FloatText, float)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_FloatText, double)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
