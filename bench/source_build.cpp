// Source scene builds against the work they cannot avoid, each in the same run on one
// thread:
// - `build` of a map of 20,400 faces and 5,000 brushes over 64 textures against
//   `Bsp::parse` plus `face_vertices` of every face (goal: ratio at least 1/6);
// - 10,000 power-3 displacement grids against a plain bilinear loop over the same
//   points (goal: ratio at least 1/3);
// - `round_fates` over 50,000 entities with 200,000 outputs against `entities::parse` of
//   the same text (goal: ratio at least 1/1.5).
// "ratio" is baseline time / our time; "base_Mfaces" or "base_Mpts" the baseline's rate.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engines/source/bake/scene_map.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/disp/disp.h"
#include "engines/source/io/io.h"
#include "readers/entities/entities.h"
#include "engines/source/scene/build.h"
#include "engines/source/vfs/vfs.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace disp = tesk_bake::source::disp;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;
using tesk_test::scene_map::Box;
using tesk_test::scene_map::Builder;

// 3,400 drawn boxes (six faces each) and 1,600 undrawn ones, in a grid.
const std::vector<uint8_t>& map_bytes() {
  // The lambda runs on the first call only, so the map is packed once however often the benchmark
  // library re-enters the benchmark, and the returned reference stays valid until the program
  // exits.
  static const std::vector<uint8_t> bytes = [] {
    Builder b;
    b.textures.clear();
    b.texinfo_flags.clear();
    // One texinfo flag is pushed per texture, so the two lists stay the same length and a box's `i
    // % 64` is a valid index into both.
    for (int i = 0; i < 64; ++i) {
      b.textures.push_back("bench/t" + std::to_string(i));
      b.texinfo_flags.push_back(0);
    }
    b.light_size = 3;
    for (int i = 0; i < 5000; ++i) {
      // Boxes are 16 wide on a pitch of 20, which leaves a gap of 4, so no two touch. Box 4,999
      // starts at x = 99 * 20 = 1,980, y = 49 * 20 = 980.
      const float x = float(i % 100) * 20, y = float(i / 100) * 20;
      // The last field is true for the first 3,400 boxes only, which gives 3,400 * 6 = 20,400
      // faces, while all 5,000 still count as brushes.
      b.models[0].push_back(Box{{x, y, 0}, {x + 16, y + 16, 16}, 1, i % 64, i < 3400});
    }
    return b.build();
  }();
  return bytes;
}

// The library may call this function several times with growing iteration counts, so each call
// writes the map file, measures, and deletes its folder again.
void BM_source_build(benchmark::State& st) {
  const auto& folder = bench_util::scratch_folder("source_build");
  std::filesystem::create_directories(folder / "game/maps");
  {
    // The inner scope closes the stream, which flushes its last bytes to disk before the file
    // system below reads the file.
    std::ofstream f(folder / "game/maps/m.bsp", std::ios::binary);
    f.write(reinterpret_cast<const char*>(map_bytes().data()), std::streamsize(map_bytes().size()));
  }
  tesk_bake::source::vfs::SourceVfs vfs;
  vfs.add_path((folder / "game").string());
  tesk_bake::bake::report::Options options;
  options.map = "m";
  double ours = 0, base = 0;
  size_t faces = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    tesk_bake::bake::report::Report report;
    auto scene = tesk_bake::source::scene::build(vfs, options, report, {});
    benchmark::DoNotOptimize(scene.models.data());
    ours += seconds_since(t0);

    t0 = Clock::now();
    // The baseline reads the file again through the same `vfs`, so both sides include the cost of
    // fetching the map bytes.
    const auto file = vfs.read("maps/m.bsp");
    const bsp::Bsp m = bsp::Bsp::parse(*file);
    size_t points = 0;
    // Summing the sizes gives each `face_vertices` result a use, so the loop can't be dropped as
    // dead code.
    for (const auto& f : m.faces) points += m.face_vertices(f).size();
    benchmark::DoNotOptimize(points);
    base += seconds_since(t0);
    faces = m.faces.size();
  }
  // Higher is better here: 10 ms of baseline against 40 ms of ours gives 0.25, which meets the
  // goal of 1/6. The totals over the iterations are divided, not the single ratios averaged.
  st.counters["ratio"] = base / ours;
  st.counters["base_Mfaces"] = double(faces) * double(st.iterations()) / base / 1e6;
  std::filesystem::remove_all(folder);
}
// The clock runs over the whole loop body, so the time printed for a row is ours plus the
// baseline's. The counters are what tells the two apart.
BENCHMARK(BM_source_build)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_source_displacements(benchmark::State& st) {
  // A power-3 grid has 2^3 + 1 = 9 points a side, 81 in all, so `SIDE` has to change together with
  // `info.power`.
  constexpr size_t GRIDS = 10000, SIDE = 9;
  const std::array<tesk_bake::source::Vec3, 4> corners = {
      tesk_bake::source::Vec3{0, 0, 0}, {0, 256, 0}, {256, 256, 0}, {256, 0, 0}};
  std::vector<bsp::DispVert> verts(SIDE * SIDE);
  // Offsets point straight up with lengths 0 to 6 in turn, so the surface isn't flat.
  for (size_t i = 0; i < verts.size(); ++i) verts[i] = {{0, 0, 1}, float(i % 7), 0};
  bsp::DispInfo info;
  info.power = 3;
  std::vector<tesk_bake::source::Vec3> plain(SIDE * SIDE);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    for (size_t g = 0; g < GRIDS; ++g) {
      auto grid = disp::build(corners, info, verts);
      // The index list is part of our time, though the plain loop below makes points only.
      auto idx = grid->indices();
      benchmark::DoNotOptimize(idx.data());
    }
    ours += seconds_since(t0);
    t0 = Clock::now();
    for (size_t g = 0; g < GRIDS; ++g) {
      for (size_t r = 0; r < SIDE; ++r) {
        // Dividing by `SIDE - 1` makes the fractions run from 0 to 1 inclusive, so the outer rows
        // and columns lie on the quad's edges.
        const float f = float(r) / float(SIDE - 1);
        for (size_t c = 0; c < SIDE; ++c) {
          const float h = float(c) / float(SIDE - 1);
          const auto& v = verts[r * SIDE + c];
          for (int a = 0; a < 3; ++a) {
            // Points are first blended along the edges from corner 0 to 1 and from 3 to 2, then
            // across. For r = c = 4 both fractions are 0.5, so the base point is (128, 128, 0);
            // vertex 40 has length 40 % 7 = 5, so the result is (128, 128, 5).
            const float left = corners[0][a] * (1 - f) + corners[1][a] * f;
            const float right = corners[3][a] * (1 - f) + corners[2][a] * f;
            plain[r * SIDE + c][a] = left * (1 - h) + right * h + v.vec[a] * v.dist;
          }
        }
      }
      benchmark::DoNotOptimize(plain.data());
    }
    base += seconds_since(t0);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_Mpts"] = double(GRIDS * SIDE * SIDE) * double(st.iterations()) / base / 1e6;
}
BENCHMARK(BM_source_displacements)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 220,000 outputs: relays in chains of 50, every fourth entity a wall some relay kills, a seed per chain.
void BM_source_round_fates(benchmark::State& st) {
  constexpr size_t ENTITIES = 50000;
  std::string text;
  for (size_t i = 0; i < ENTITIES; ++i) {
    if (i % 50 == 0) {
      // Doubled braces are how fmt writes a literal brace. The last output ends in Source's prefix
      // wildcard: the seed at i = 2,000 targets `r2*`, which fits r2, r20, r200 and so on.
      text += fmt::format(R"({{"classname" "logic_auto" "OnMapSpawn" "r{},Trigger" "OnMapSpawn2" "r{},FireUser1")"
                          R"( "OnMapSpawn3" "w{},Kill" "OnMapSpawn4" "r{}*,Toggle"}})" "\n",
                          i + 1, i + 2, i + 3, i / 1000);
    } else if (i % 4 == 3) {
      text += fmt::format(R"({{"classname" "func_wall" "targetname" "w{}" "parentname" "w{}"}})" "\n", i, i - 4);
    } else {
      // `i | 3` rounds up to the last number in the group of four, which is where the walls are:
      // relays 4, 5 and 6 all kill w7.
      text += fmt::format(R"({{"classname" "logic_relay" "targetname" "r{}" "OnTrigger" "r{},Trigger")"
                          R"( "OnTrigger2" "w{},Kill" "OnUser1" "r{},FireUser1" "OnTrigger3" "!self,Disable")"
                          R"( "OnTrigger4" "r{},Add,1" "OnUser2" "w*,TurnOff"}})" "\n",
                          i, i + 1, i | 3, i + 1, i + 2);
    }
  }
  // Parsed once outside the loop, so `round_fates` is timed on ready entities and parsing counts
  // for the baseline alone.
  const auto ents = tesk_bake::q3::entities::parse(text);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto fates = tesk_bake::source::io::round_fates(ents);
    benchmark::DoNotOptimize(fates.data());
    ours += seconds_since(t0);
    t0 = Clock::now();
    auto parsed = tesk_bake::q3::entities::parse(text);
    benchmark::DoNotOptimize(parsed.data());
    base += seconds_since(t0);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_MB_s"] = double(text.size()) * double(st.iterations()) / base / 1e6;
}
BENCHMARK(BM_source_round_fates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
