// The IW light grid's ambient-cube volume against the least its output costs: grid_cube
// of a 500 x 400 x 10 grid (2,000,000 cells, every column stored, runs of 1 to 7 columns)
// vs a memcpy of the volume's lists (six face colour lists and the sun list) into
// buffers of their size (goal: ratio at least 1/5, 0.2); "fresh_ratio" sets it against
// a memcpy into freshly allocated lists, whose page faults a returned volume always pays.
// "ratio" is baseline time / our time; "base_MBps" the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "engines/iw/lightgrid/lightgrid.h"
#include "lightgrid_writer.h"
#include "scene/report/report.h"

namespace {

using bench_util::seconds_since;

constexpr uint16_t ROWS = 500, COLS = 400, UP = 10;

const tesk_test::iw::GridWriter& fixture() {
  static const tesk_test::iw::GridWriter w = [] {
    tesk_test::iw::GridWriter g;
    std::mt19937 rng(82);
    g.mins = {4000, 4000, 2040};
    g.maxs = {uint16_t(4000 + ROWS - 1), uint16_t(4000 + COLS - 1), uint16_t(2040 + UP - 1)};
    g.sun = 1;
    for (int s = 0; s < 1024; ++s) {
      std::array<std::array<uint8_t, 3>, 56> c;
      for (auto& b : c) b = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      g.set(c);
    }
    g.set_rows(ROWS);
    uint32_t entry = 0;
    for (uint16_t r = 0; r < ROWS; ++r) {
      std::vector<uint8_t> runs;
      for (uint32_t c = 0; c < COLS;) {
        uint8_t n = uint8_t(std::min<uint32_t>(1 + rng() % 7, COLS - c));
        runs.insert(runs.end(), {n, uint8_t(UP), 0});
        c += n;
      }
      runs.push_back(0);
      g.row(r, 4000, COLS, 2040, entry, runs);
      for (uint32_t i = 0; i < uint32_t(COLS) * UP; ++i) g.entry(uint16_t(rng() % 1024), uint8_t(rng() % 3));
      entry += uint32_t(COLS) * UP;
    }
    return g;
  }();
  return w;
}

void BM_grid_cube_vs_memcpy(benchmark::State& st) {
  const auto grid = fixture().grid();
  tesk_bake::bake::report::Report report;
  auto first = tesk_bake::iw::lightgrid::grid_cube(grid, 1, 0, 1.0f, report);
  if (!first || size_t(first->dims[0]) * first->dims[1] * first->dims[2] != 2000000) std::abort();
  std::array<std::vector<tesk::Vec3>, 6> faces;
  std::vector<float> sun(first->sun.size());
  for (auto& f : faces) f.resize(first->faces[0].size());
  const double bytes = double(6 * faces[0].size() * sizeof(tesk::Vec3) + sun.size() * sizeof(float));

  double ours = 0, base = 0;
  bool base_first = false;  // alternate so neither run gains from going second
  auto baseline = [&] {
    auto t = std::chrono::steady_clock::now();
    for (size_t k = 0; k < 6; ++k)
      std::memcpy(faces[k].data(), first->faces[k].data(), faces[k].size() * sizeof(tesk::Vec3));
    std::memcpy(sun.data(), first->sun.data(), sun.size() * sizeof(float));
    benchmark::DoNotOptimize(faces[5].data());
    benchmark::DoNotOptimize(sun.data());
    return seconds_since(t);
  };
  for (auto _ : st) {
    double b = base_first ? baseline() : 0;
    auto t = std::chrono::steady_clock::now();
    auto v = tesk_bake::iw::lightgrid::grid_cube(grid, 1, 0, 1.0f, report);
    benchmark::DoNotOptimize(v->faces[0].data());
    double s = seconds_since(t);
    if (!base_first) b = baseline();
    base_first = !base_first;
    ours += s;
    base += b;
    st.SetIterationTime(s);
  }
  double fresh = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    std::array<std::vector<tesk::Vec3>, 6> copy;
    for (size_t k = 0; k < 6; ++k) copy[k].assign(first->faces[k].begin(), first->faces[k].end());
    std::vector<float> sun_copy(first->sun.begin(), first->sun.end());
    benchmark::DoNotOptimize(copy[5].data());
    benchmark::DoNotOptimize(sun_copy.data());
    fresh += seconds_since(t) / 3;
  }
  st.counters["ratio"] = base / ours;
  st.counters["fresh_ratio"] = fresh * double(st.iterations()) / ours;
  st.counters["base_MBps"] = bytes * double(st.iterations()) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_grid_cube_vs_memcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
