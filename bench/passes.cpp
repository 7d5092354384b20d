// The acoustics pass and the free-for-all spawn pass on a synthetic arena of 50,000
// colliders, at 8 threads against the same pass on 1 thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "core/pool.h"
#include "passes/acoustics/acoustics.h"
#include "passes/deathmatch/deathmatch.h"
#include "passes/spawns/boxes.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
namespace acoustics = tesk_bake::bake::acoustics;
namespace deathmatch = tesk_bake::bake::deathmatch;

// Floor tiles of 128 over 16384 x 16384, with pillars, crates, ladders and doors
// between them: 50,000 colliders in all.
const tesk::BakedLevel& arena() {
  // Built once and shared by both benchmarks, which bake copies of it. The fixed seed gives every
  // run the same arena, but adding or moving a random draw shifts everything placed after it.
  static const tesk::BakedLevel level = [] {
    tesk::BakedLevel l;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-8000, 8000), w(6, 24), h(32, 320);
    for (int i = 0; i < 128; ++i)
      for (int k = 0; k < 128; ++k) {
        const float x = -8192 + 128 * float(i), z = -8192 + 128 * float(k);
        // Tops are 0, 8 or 16: tile (16, 16) gives (1 + 1) % 3 * 8 = 16, and tile (16, 32) wraps
        // back to 0.
        const float top = float((i / 16 + k / 16) % 3) * 8;  // gentle steps between blocks of tiles
        l.colliders.push_back(box({x, top - 64, z}, {x + 128, top, z + 128}));
      }
    for (int d = 0; d < 64; ++d) {
      const float x = u(rng), z = u(rng);
      l.colliders.push_back(box({x - 4, 16, z - 32}, {x + 4, 128, z + 32}));
      // The collider names its door by index, so exactly one door must be pushed per pass for d to
      // match its place in l.doors.
      l.colliders.back().door = uint32_t(d);
      tesk::BakedDoor door;
      door.lo = {x - 4, 16, z - 32};
      door.hi = {x + 4, 128, z + 32};
      l.doors.push_back(door);
    }
    for (int i = 0; i < 64; ++i) {
      const float x = u(rng), z = u(rng);
      l.colliders.push_back(box({x - 8, 0, z - 8}, {x + 8, 256, z + 8}, tesk::COLLIDER_LADDER));
    }
    // 16384 tiles, 64 doors and 64 ladders are in by now, so this adds 33488 boxes. Changing the
    // counts above changes only how many are added here.
    while (l.colliders.size() < 50000) {
      const float x = u(rng), z = u(rng), hw = w(rng), hh = h(rng);
      l.colliders.push_back(box({x - hw, 0, z - hw}, {x + hw, hh, z + hw}));
    }
    // The bounds are set once all colliders are in.
    set_bounds(l);
    l.kill_y = -1000;
    for (tesk::Vec3 p : {tesk::Vec3{-4000, 40, -4000}, {4000, 40, -4000}, {-4000, 40, 4000}, {4000, 40, 4000}})
      l.spawns.push_back(spawn(p));
    return l;
  }();
  return level;
}

const tesk_trace::World& world() {
  // Built from the shared arena on first use; both benchmarks call this before their loop, so the
  // build is not timed.
  static const tesk_trace::World w = world_of(arena());
  return w;
}

void BM_acoustics(benchmark::State& st) {
  tesk::pool::set_threads(size_t(st.range(0)));
  const tesk_trace::World& wd = world();
  tesk::BakedLevel level = arena();
  for (auto _ : st) {
    tesk_bake::bake::report::Report report;
    acoustics::bake(level, wd, {}, report, {});
    st.counters["probes"] = double(report.acoustic_probes);
    st.counters["edges"] = double(report.acoustic_edges);
    st.counters["rooms"] = double(report.acoustic_rooms);
  }
  tesk::pool::set_threads(0);
}
// Real time is used because CPU time would cover only the calling thread and miss the pool's work.
// RatioReporter looks runs up by a name that includes the argument, the iteration count and
// "real_time", so a change here must be repeated there.
BENCHMARK(BM_acoustics)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_deathmatch(benchmark::State& st) {
  tesk::pool::set_threads(size_t(st.range(0)));
  const tesk_trace::World& wd = world();
  for (auto _ : st) {
    // Each iteration bakes a fresh copy, and copying 50,000 colliders is kept out of the time.
    st.PauseTiming();
    tesk::BakedLevel level = arena();
    st.ResumeTiming();
    tesk_bake::bake::report::Report report;
    deathmatch::bake(level, wd, {}, report, {});
    st.counters["made"] = double(report.spawns_made_ffa);
    st.counters["with_room"] = double(report.ffa_candidates);
    // The label shows the last note only, cut to 200 characters; back() needs the list not to be
    // empty.
    if (!report.notes.empty()) st.SetLabel(report.notes.back().substr(0, 200));
  }
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_deathmatch)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Prints each pass's speed-up at 8 threads over its own 1-thread run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The accumulated time covers all iterations, so 3 s over 2 of them is stored as 1.5. Runs
    // without iterations are skipped, which avoids dividing by zero.
    for (const Run& r : runs)
      if (r.iterations > 0) seconds_[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* pass : {"BM_acoustics", "BM_deathmatch"}) {
      // These must equal the library's generated names exactly; otherwise the summary line is
      // silently left out.
      const std::string one = std::string(pass) + "/1/iterations:2/real_time";
      const std::string eight = std::string(pass) + "/8/iterations:2/real_time";
      // Both runs are needed, and a command-line filter may have dropped one. Checking first also
      // keeps operator[] from inserting a zero that would then be a divisor. With 1.2 s and 0.3 s
      // the line reports 4.0x.
      if (seconds_.count(one) && seconds_.count(eight))
        std::printf("%s: 1 thread %.0f ms (%.2f passes/s), 8 threads %.0f ms: %.1fx (goal 4x)\n", pass,
                    seconds_[one] * 1e3, 1 / seconds_[one], seconds_[eight] * 1e3, seconds_[one] / seconds_[eight]);
    }
  }

 private:
  // Seconds per iteration by full run name, gathered as runs are reported and read once in
  // Finalize.
  std::map<std::string, double> seconds_;
};

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the custom reporter can be passed in.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
