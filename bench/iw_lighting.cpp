// IWI images and IW lightmaps against the plainest work on the same data, same thread:
// - `iwi::decode` of a 2048² ARGB8 file vs a memcpy of its 16 MiB output (goal: ratio at
//   least 1/2, 0.5);
// - `iwi::load` of a 1024² DXT5 file with its chain vs `tesk::bc::decode` of the full-size
//   blocks alone (goal: at least 1/1.2, about 0.83);
// - `bake_tile` of a 1024² page vs one `Pages::sample` per texel (goal: at least 1/3);
// - `rasterize` of 100k triangles onto a 1024² page vs a bare loop filling the same
//   triangles' widened texel boxes (goal: at least 1/3).
// "ratio" is baseline time / our time; "base_MBps" or "base_Mtexels" is the baseline's
// own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bc/bc.h"
#include "bench_util.h"
#include "core/pool.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/lighting/lighting.h"
#include "iwi_writer.h"

namespace {

using bench_util::seconds_since;
using Bytes = std::vector<uint8_t>;
namespace lighting = tesk_bake::iw::lighting;

template <typename Ours, typename Base>
void compare(benchmark::State& st, Ours ours_fn, Base base_fn, double units, const char* rate, double scale) {
  // One untimed call of each first: the pool's start and the process's first touch of
  // its output pages would otherwise fall on whichever side runs first.
  ours_fn();
  base_fn();
  double ours = 0, base = 0;
  bool base_first = false;  // alternate so neither run gains from going second
  for (auto _ : st) {
    double b = 0;
    if (base_first) {
      auto t = std::chrono::steady_clock::now();
      base_fn();
      b = seconds_since(t);
    }
    auto t0 = std::chrono::steady_clock::now();
    ours_fn();
    const double s = seconds_since(t0);
    if (!base_first) {
      auto t = std::chrono::steady_clock::now();
      base_fn();
      b = seconds_since(t);
    }
    base_first = !base_first;
    ours += s;
    base += b;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters[rate] = units * static_cast<double>(st.iterations()) / base / scale;
}

Bytes noise(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(g());
  return b;
}

void BM_iwi_argb8_decode(benchmark::State& st) {
  const uint16_t n = 2048;
  const Bytes file = tesk_test::iwi::file({6, 1, n, n}, {noise(size_t(n) * n * 4, 1)});
  const Bytes src = noise(size_t(n) * n * 4, 2);
  Bytes out(src.size(), 1);
  compare(
      st,
      [&] {
        auto img = tesk_bake::iw::iwi::decode(file);
        benchmark::DoNotOptimize(img.pixels.data());
      },
      [&] {
        std::memcpy(out.data(), src.data(), src.size());
        benchmark::DoNotOptimize(out.data());
      },
      double(src.size()), "base_MBps", 1e6);
}

void BM_iwi_dxt5_load(benchmark::State& st) {
  const uint16_t n = 1024;
  // Any blocks decode; noise keeps the decoder's work realistic.
  std::vector<Bytes> chain;
  for (uint32_t s = n;; s /= 2) {
    chain.push_back(noise(size_t(std::max(s / 4, 1u)) * std::max(s / 4, 1u) * 16, s));
    if (s == 1) break;
  }
  const Bytes file = tesk_test::iwi::file({13, 13, n, n}, chain);
  compare(
      st,
      [&] {
        auto t = tesk_bake::iw::iwi::load("bench", file);
        benchmark::DoNotOptimize(t.pixels.pixels.data());
      },
      [&] {
        auto px = tesk::bc::decode(tesk::bc::Block::Bc3, n, n, chain[0]);
        benchmark::DoNotOptimize(px.data());
      },
      double(chain[0].size()), "base_MBps", 1e6);
  // What the load must do at the least: the same decode, and the chain copied into
  // lists of its own, each given back as the load's result is.
  double floor = 0, base = 0;
  for (int i = 0; i < 20; ++i) {
    auto t = std::chrono::steady_clock::now();
    {
      std::vector<uint8_t> px;
      std::vector<Bytes> kept;
      tesk::pool::join([&] { px = tesk::bc::decode(tesk::bc::Block::Bc3, n, n, chain[0]); },
                       [&] {
                         kept.reserve(chain.size());
                         for (const Bytes& l : chain) kept.emplace_back(l.begin(), l.end());
                       });
      benchmark::DoNotOptimize(px.data());
      benchmark::DoNotOptimize(kept.data());
    }
    floor += seconds_since(t);
    t = std::chrono::steady_clock::now();
    {
      auto alone = tesk::bc::decode(tesk::bc::Block::Bc3, n, n, chain[0]);
      benchmark::DoNotOptimize(alone.data());
    }
    base += seconds_since(t);
  }
  st.counters["ratio_of_decode_and_copy"] = base / floor;
}

lighting::Pages page(size_t n) {
  std::mt19937 g(3);
  std::uniform_real_distribution<float> u(0, 1);
  lighting::Pages p;
  p.width = p.height = p.shadow_width = p.shadow_height = n;
  for (size_t i = 0; i < n * n; ++i) {
    p.primary.push_back({u(g), u(g), u(g), u(g)});
    p.secondary.push_back({u(g), u(g), u(g), u(g)});
    p.shadow_bytes.push_back(uint8_t(g()));
  }
  return p;
}

void BM_bake_tile(benchmark::State& st) {
  const size_t n = 1024;
  const lighting::Pages p = page(n);
  lighting::Frames f;
  f.width = f.height = n;
  f.sun.assign(n * n, tesk::Vec3{0.3f, 0.4f, 0.866f});
  f.covered.assign(n * n, 1);
  f.sunlit.assign(n * n, 1);
  std::vector<lighting::Texel> out(n * n);
  compare(
      st,
      [&] {
        auto t = lighting::bake_tile(p, f, {1, 0.9f, 0.8f}, 1);
        benchmark::DoNotOptimize(t.texels.data());
      },
      [&] {
        for (size_t y = 0; y < n; ++y)
          for (size_t x = 0; x < n; ++x) out[y * n + x] = p.sample((x + 0.5f) / n, (y + 0.5f) / n).first;
        benchmark::DoNotOptimize(out.data());
      },
      double(n * n), "base_Mtexels", 1e6);
}

void BM_rasterize(benchmark::State& st) {
  const size_t n = 1024, tris = 100000;
  std::mt19937 g(4);
  std::uniform_real_distribution<float> pos(0, 1), off(-3.0f / n, 3.0f / n);
  tesk_bake::ir::SceneFace face;
  face.lighting = 1;
  face.lightmap = 0;
  for (size_t t = 0; t < tris; ++t) {
    const float u = pos(g), v = pos(g);
    for (int k = 0; k < 3; ++k) {
      tesk_bake::ir::SceneVertex x;
      x.lightmap_uv = {u + off(g), v + off(g)};
      x.normal = {0, 0, 1};
      x.tangent = std::array<float, 4>{1, 0, 0, 1};
      face.vertices.push_back(x);
      face.indices.push_back(uint32_t(face.vertices.size() - 1));
    }
  }
  const std::vector<tesk_bake::ir::SceneFace> faces{face};
  std::vector<uint8_t> box(n * n);
  compare(
      st,
      [&] {
        auto f = lighting::rasterize(faces, {}, 0, n, n, {0.3f, 0.4f, 0.866f});
        benchmark::DoNotOptimize(f.sun.data());
      },
      [&] {
        std::fill(box.begin(), box.end(), 0);
        const auto& vs = face.vertices;
        for (size_t i = 0; i + 3 <= vs.size(); i += 3) {
          float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
          for (int k = 0; k < 3; ++k) {
            x0 = std::min(x0, vs[i + k].lightmap_uv[0] * n);
            x1 = std::max(x1, vs[i + k].lightmap_uv[0] * n);
            y0 = std::min(y0, vs[i + k].lightmap_uv[1] * n);
            y1 = std::max(y1, vs[i + k].lightmap_uv[1] * n);
          }
          const long ax = std::max(long(std::floor(x0 - 1)), 0L), bx = std::min(long(std::ceil(x1 + 1)), long(n) - 1);
          const long ay = std::max(long(std::floor(y0 - 1)), 0L), by = std::min(long(std::ceil(y1 + 1)), long(n) - 1);
          for (long y = ay; y <= by; ++y)
            for (long x = ax; x <= bx; ++x) box[size_t(y) * n + size_t(x)] = 1;
        }
        benchmark::DoNotOptimize(box.data());
      },
      double(tris), "base_Mtris", 1e6);
}

}  // namespace

BENCHMARK(BM_iwi_argb8_decode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_iwi_dxt5_load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_bake_tile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_rasterize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
