// Assembly's lightmap atlas and geometry builder against the plain copies they stand on.
//
// BM_atlas_build: `Atlas::build_layered` over 20,000 mixed tiles (sizes 1 to 24, a
// quarter with band-1 planes, a quarter with sun bytes, a fifth with a light-style
// layer), against allocating the same page-sized planes and copying every tile's texels
// into them at the same places, without gutters (goal: ratio at least 0.5).
//
// BM_geometry: `Geometry` fed 5 million triangles (faces of ten, world geometry over
// many cells and eight materials, then emitted as batches) against appending the same
// vertices and reversed triangles to plain vectors (goal: ratio at least 0.25), once
// to fresh vectors ("ratio") and once to vectors kept from the last iteration
// ("ratio_reused", which pays no page faults for the level's lists).
//
// "ratio" is baseline time / our time; "base_*" is the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

#include "assembly/assemble/atlas.h"
#include "assembly/assemble/geometry.h"
#include "bench_util.h"

namespace {

using namespace tesk_bake;
using assemble::Atlas;
using ir::LightmapLayers;
using ir::LightmapTile;
using ir::Rgb;

using bench_util::seconds_since;

struct TileSet {
  std::vector<LightmapTile> tiles;
  std::vector<LightmapLayers> layers;
  size_t texels = 0;
};

const TileSet& tile_set() {
  static TileSet s = [] {
    TileSet t;
    std::mt19937 rng(3);
    std::uniform_int_distribution<size_t> side(1, 24);
    std::uniform_real_distribution<float> light(0, 2);
    for (size_t i = 0; i < 20000; ++i) {
      LightmapTile tile;
      tile.width = side(rng);
      tile.height = side(rng);
      const size_t n = tile.width * tile.height;
      t.texels += n;
      tile.texels.resize(n);
      for (auto& v : tile.texels) v = {light(rng), light(rng), light(rng)};
      if (i % 4 == 1) tile.l1.emplace(n, std::array<uint8_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9});
      if (i % 4 == 2) tile.sun.emplace(n, uint8_t(i));
      LightmapLayers layers;
      if (i % 5 == 0) layers.styles.push_back({uint8_t(1 + i % 2), tile.texels});
      t.tiles.push_back(std::move(tile));
      t.layers.push_back(std::move(layers));
    }
    return t;
  }();
  return s;
}

// The same planes of the page, each tile's lists copied row by row to its place.
size_t copy_baseline(const TileSet& s, const assemble::Layout& lay) {
  const size_t w = lay.width, n = lay.width * lay.height;
  std::vector<Rgb> color(n);
  std::vector<std::array<uint8_t, 9>> l1(n);
  std::vector<uint8_t> sun(n);
  std::vector<Rgb> style1(n), style2(n);
  for (size_t i = 0; i < s.tiles.size(); ++i) {
    const LightmapTile& t = s.tiles[i];
    const assemble::Rect& r = lay.rects[i];
    auto rows = [&](auto& page, const auto& src) {
      for (size_t y = 0; y < r.h; ++y)
        std::memcpy(&page[(r.y + y) * w + r.x], &src[y * r.w], r.w * sizeof(src[0]));
    };
    rows(color, t.texels);
    if (t.l1) rows(l1, *t.l1);
    if (t.sun) rows(sun, *t.sun);
    for (const auto& st : s.layers[i].styles) rows(st.style == 1 ? style1 : style2, st.texels);
  }
  benchmark::DoNotOptimize(color.data());
  benchmark::DoNotOptimize(l1.data());
  benchmark::DoNotOptimize(sun.data());
  return n;
}

void BM_atlas_build(benchmark::State& st) {
  const TileSet& s = tile_set();
  const assemble::Layout lay = assemble::layout(s.tiles, s.layers);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    {
      Atlas a = Atlas::build_layered(s.tiles, s.layers, tesk::LightmapEncoding::LinearHdr, 2.2f);
      benchmark::DoNotOptimize(a.color.data());
    }
    const double t = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(copy_baseline(s, lay));
    base += seconds_since(t1);
    ours += t;
    st.SetIterationTime(t);
  }
  const double texels = double(s.texels) * double(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["Mtexels_per_s"] = texels / ours / 1e6;
  st.counters["base_Mtexels_per_s"] = texels / base / 1e6;
  st.counters["page"] = double(lay.width * lay.height);
}
BENCHMARK(BM_atlas_build)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

constexpr size_t TRIS_PER_FACE = 10;
constexpr size_t FACES = 500000;  // 5 million triangles

const std::vector<assemble::Converted>& faces() {
  static std::vector<assemble::Converted> f = [] {
    std::vector<assemble::Converted> out;
    out.reserve(FACES);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> where(-8000, 8000);
    for (size_t i = 0; i < FACES; ++i) {
      assemble::Converted c;
      const tesk::Vec3 at{where(rng), where(rng) * 0.1f, where(rng)};
      for (size_t v = 0; v < TRIS_PER_FACE + 2; ++v) {
        tesk::Vertex vx;
        const float a = float(v) * 0.5f;
        vx.pos = at + tesk::Vec3{std::cos(a) * 32, 0, std::sin(a) * 32};
        vx.normal = {0, 1, 0};
        c.vertices.push_back(vx);
      }
      for (uint32_t t = 0; t < TRIS_PER_FACE; ++t) c.triangles.push_back({0, t + 1, t + 2});
      c.material = uint32_t(i % 8);
      c.normal = {0, 1, 0};
      out.push_back(std::move(c));
    }
    return out;
  }();
  return f;
}

// The baselines: the same vertices and reversed triangles appended to plain vectors.
void append(const std::vector<assemble::Converted>& src, std::vector<tesk::Vertex>& vertices,
            std::vector<uint32_t>& indices) {
  vertices.clear();
  indices.clear();
  for (const auto& f : src) {
    const auto b = uint32_t(vertices.size());
    vertices.insert(vertices.end(), f.vertices.begin(), f.vertices.end());
    for (const auto& tri : f.triangles) indices.insert(indices.end(), {tri[0] + b, tri[2] + b, tri[1] + b});
  }
  benchmark::DoNotOptimize(indices.data());
  benchmark::DoNotOptimize(vertices.data());
}

void BM_geometry(benchmark::State& st) {
  const auto& src = faces();
  std::vector<tesk::Vertex> kept_vertices;
  std::vector<uint32_t> kept_indices;
  append(src, kept_vertices, kept_indices);  // the reused lists are warm from the start
  double reused = 0;
  std::vector<tesk::Material> materials(8);
  for (size_t m = 0; m < 8; ++m) materials[m].kind.sort = uint8_t(m % 3);
  double ours = 0, base = 0;
  for (auto _ : st) {
    std::vector<assemble::Converted> feed = src;  // consumed by the builder
    auto t0 = std::chrono::steady_clock::now();
    {
      assemble::Geometry g;
      g.vertices.reserve(FACES * (TRIS_PER_FACE + 2));  // as the placement loop does per placement
      for (size_t i = 0; i < feed.size(); ++i) g.push_face({}, std::move(feed[i]), uint32_t(i / 4));
      std::vector<uint32_t> indices;
      std::vector<tesk::Batch> batches;
      std::vector<tesk::BakedMover> movers;
      std::vector<tesk::symbols::TriRun> runs;
      g.emit(materials, {indices, batches, movers, runs});
      benchmark::DoNotOptimize(indices.data());
      benchmark::DoNotOptimize(g.vertices.data());
    }
    const double t = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    {
      std::vector<tesk::Vertex> vertices;
      std::vector<uint32_t> indices;
      append(src, vertices, indices);
    }
    base += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    append(src, kept_vertices, kept_indices);
    reused += seconds_since(t2);
    ours += t;
    st.SetIterationTime(t);
  }
  const double tris = double(FACES * TRIS_PER_FACE) * double(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["Mtris_per_s"] = tris / ours / 1e6;
  st.counters["base_Mtris_per_s"] = tris / base / 1e6;
  st.counters["ratio_reused"] = reused / ours;
  st.counters["reused_Mtris_per_s"] = tris / reused / 1e6;
}
BENCHMARK(BM_geometry)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
