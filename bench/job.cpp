// Reading a bake request of 10,000 jobs (about 10 MB, every options and metadata key
// set) into records, against nlohmann-json's own DOM parse of the same bytes in the
// same run: "vs_nlohmann" is our throughput over its, both freeing what they built
// (goal: at least 0.8); "vs_nlohmann_parse" leaves the DOM's freeing out of the
// baseline. The baseline's own throughput is the BM_nlohmann_dom line; BM_tree_only
// and BM_records_only split our time into the JSON tree and the record readers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "jobs/job/wire.h"

namespace {

using namespace tesk_bake::job;
namespace json = tesk::json;

struct Job {
  std::string map, out;
  Preset preset = Preset::Default;
  OptionsPatch options;
  MetaPatch meta;
};

OptionsPatch full_patch(std::mt19937& rng, size_t i) {
  auto f = [&] { return static_cast<float>(rng() % 100000) / 64.0f; };
  OptionsPatch p;
  p.game = "q3";
  p.overbright = 1;
  p.textures_max = 512 + static_cast<uint32_t>(i % 512);
  p.normal_max = 256;
  p.orm_max = 256;
  p.emissive_max = 128;
  p.textures_legacy = i % 2 == 0;
  p.sky_max = 512;
  p.sky_out = "/home/player/tesk/skies/map" + std::to_string(i) + ".png";
  p.lightmap_max = 1024;
  p.lightmap_atlas = 4096;
  p.probe_size = 64;
  p.probe_samples = 32;
  p.source_exposure = f();
  p.prop_lod = 1;
  p.prop_budget = rng();
  p.halo2_scale = f();
  p.swbf2_scale = f();
  p.swbf2_mode = "conquest";
  p.reflex_props = true;
  p.reflex_prop_tris = 3000000;
  p.ground_cover = false;
  p.no_post = false;
  p.no_common = true;
  p.region = std::array<double, 3>{rng() / 3.0, rng() / 7.0, rng() / 11.0};
  p.player_half = std::array<float, 3>{15, 28, 15};
  p.player_eye = f();
  p.skin = 0.125f;
  p.gravity = 800;
  p.collision_merge_angle = f();
  p.collision_spread = f();
  p.minimap = 512;
  p.shots = std::vector<std::string>{"thumb", "wide", "uhd"};
  p.shots_pose = std::array<float, 6>{f(), f(), f(), f(), -f(), 90};
  return p;
}

const std::string& request() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string out;
    json::Writer w(out);
    w.begin_object().key("op").string("bake").key("source");
    serialize(w, Source{Source::Pk3{{"/usr/share/games/openarena/baseoa/pak0.pk3"}}});
    w.key("jobs").begin_array();
    for (size_t i = 0; i < 10000; ++i) {
      MetaPatch m{"map" + std::to_string(i), "The Title of Map " + std::to_string(i), "An Author",
                  "A longer description of the map, with \"quotes\" and a line\nbreak and é.", static_cast<uint32_t>(i),
                  std::vector<std::pair<std::string, std::string>>{{"mode", "ffa"}, {"mode", "ctf"}, {"size", "small"}}};
      w.begin_object();
      w.key("map").string("maps/map" + std::to_string(i) + ".bsp");
      w.key("out").string("/home/player/tesk/levels/map" + std::to_string(i) + ".tesk");
      w.key("preset");
      serialize(w, i % 3 ? Preset::Default : Preset::Fast);
      w.key("options");
      serialize(w, full_patch(rng, i));
      w.key("meta");
      serialize(w, m);
      w.key("cameras").null();
      w.key("symbols").boolean(true);
      w.end_object();
    }
    w.end_array().end_object();
    return out;
  }();
  return text;
}

std::vector<Job> read_jobs(const json::Value& v);

// The request into records: the tree, then each job's payloads by their readers.
std::vector<Job> read_request(const std::string& text) { return read_jobs(json::parse(text)); }

std::vector<Job> read_jobs(const json::Value& v) {
  const json::Value* jobs = v.find("jobs");
  std::vector<Job> out;
  out.reserve(jobs->items.size());
  for (const json::Value& j : jobs->items) {
    Job job;
    if (const auto* x = j.find("map")) job.map = json::read_string(*x);
    if (const auto* x = j.find("out")) job.out = json::read_string(*x);
    if (const auto* x = j.find("preset")) job.preset = read_preset(*x);
    if (const auto* x = j.find("options")) job.options = read_options_patch(*x);
    if (const auto* x = j.find("meta")) job.meta = read_meta_patch(*x);
    out.push_back(std::move(job));
  }
  return out;
}

double secs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_read_request(benchmark::State& st) {
  const std::string& text = request();
  double ours = 0, base = 0, base_parse = 0;
  for (auto _ : st) {
    // Both sides pay for freeing what they built; the records themselves are the
    // result and outlive the timing.
    auto t0 = std::chrono::steady_clock::now();
    auto jobs = read_request(text);
    benchmark::DoNotOptimize(jobs.data());
    double a = secs(t0);
    auto t1 = std::chrono::steady_clock::now();
    double b_parse = 0;
    {
      auto dom = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(&dom);
      b_parse = secs(t1);
    }
    double b = secs(t1);
    base_parse += b_parse;
    ours += a;
    base += b;
    st.SetIterationTime(a);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
  st.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  st.counters["vs_nlohmann"] = base / ours;
  // The same against its parse alone, its DOM's freeing left out.
  st.counters["vs_nlohmann_parse"] = base_parse / ours;
}

void BM_nlohmann_dom(benchmark::State& st) {
  const std::string& text = request();
  for (auto _ : st) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&dom);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

// The tree alone, to show what the records add on top of it.
void BM_tree_only(benchmark::State& st) {
  const std::string& text = request();
  for (auto _ : st) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(&v);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

// The records from a tree parsed beforehand.
void BM_records_only(benchmark::State& st) {
  const json::Value v = json::parse(request());
  for (auto _ : st) {
    auto jobs = read_jobs(v);
    benchmark::DoNotOptimize(jobs.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * request().size()));
}

}  // namespace

BENCHMARK(BM_records_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tree_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_request)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_dom)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
