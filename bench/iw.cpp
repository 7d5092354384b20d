// IW fastfiles and zones against the best a caller gets for the same bytes, same thread:
// - inflate of a 64 MiB zone's fastfile vs zlib's uncompress into a buffer of the known
//   size (goal: ratio at least 1/1.1, about 0.91); "fresh_ratio" sets it against a
//   freshly allocated buffer of that size, as a returned zone must be;
// - the signed IW4 form (gather, then inflate) vs inflating the already joined stream
//   (goal: at least 1/1.05, about 0.95);
// - walking a zone of a few large raw files vs a memcpy of its bytes (goal: at least
//   1/1.5, about 0.67; the stream copies nothing);
// - walking 100k small raw files, per asset, vs inserting their names into an
//   unordered_map (goal: at least 1/5, 0.2).
// - reading an IW3 world of 2M vertices and 200k surfaces vs a memcpy of its zone bytes
//   (goal: at least 1/1.5, about 0.67);
// - reading an IW3 clip map of 60k brushes and 1M collision triangles vs a memcpy of its
//   zone bytes (goal: at least 1/3, about 0.33);
// - the brushes of every submodel of that clip map vs one plain pass over its leaf-brush
//   nodes gathering every node's brushes (goal: at least 1/2, 0.5);
// - walking a 32 MiB IW4 zone of weapons, effects and menus vs a memcpy of its bytes
//   (goal: at least 1/10, 0.1).
// "ratio" is baseline time / our time; "base_MBps" or "base_ns_per_asset" is the
// baseline's own rate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "engines/iw/fastfile/fastfile.h"
#include "engines/iw/zone/zone.h"
#include "fastfile_writer.h"
#include "walker_assets.h"

namespace {

using namespace tesk_test::iw;
using bench_util::seconds_since;
namespace L = tesk_bake::iw::layout;

constexpr size_t SIZE = size_t{64} << 20;

// Zone-like content: records of slowly varying numbers and text runs.
Bytes content(size_t n) {
  Bytes v;
  v.reserve(n);
  std::mt19937 rng(79);
  uint32_t x = 0;
  while (v.size() < n) {
    for (int i = 0; i < 32; ++i) {
      x += rng() % 16;
      for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
    }
    static const char text[] = "\"classname\" \"script_model\" \"origin\" ";
    v.insert(v.end(), text, text + sizeof text - 1);
  }
  v.resize(n);
  return v;
}

struct Fixture {
  Bytes zone, ff, signed_ff, joined;
};
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture fx;
    fx.zone = content(SIZE);
    put_le(fx.zone, 0, SIZE - 40, 4);
    Bytes stream = zlib_compress(fx.zone, 6);
    fx.ff = fastfile("IWffu100", 5, stream);
    fx.signed_ff = iw4_signed(stream);
    fx.joined = stream;
    return fx;
  }();
  return f;
}

void baseline_uncompress(const Bytes& stream, Bytes& out) {
  uLongf n = out.size();
  if (uncompress(out.data(), &n, stream.data(), stream.size()) != Z_OK || n != SIZE) std::abort();
}

template <typename Ours, typename Base>
void compare(benchmark::State& st, Ours ours_fn, Base base_fn, double bytes) {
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
    double s = seconds_since(t0);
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
  st.counters["base_MBps"] = bytes * static_cast<double>(st.iterations()) / base / 1e6;
}

// Walking a whole zone against copying its bytes: the stream copies nothing.
void parse_vs_memcpy(benchmark::State& st, const Bytes& zone) {
  Bytes copy(zone.size(), 1);
  compare(
      st,
      [&] {
        auto z = tesk_bake::cod4::zone::Zone::parse(zone);
        benchmark::DoNotOptimize(z.assets.data());
      },
      [&] {
        std::memcpy(copy.data(), zone.data(), zone.size());
        benchmark::DoNotOptimize(copy.data());
      },
      static_cast<double>(zone.size()));
}

void BM_inflate_fastfile(benchmark::State& st) {
  const Fixture& f = fixture();
  Bytes reused(SIZE, 1);
  // Beside the reused buffer: uncompress into a fresh buffer of the known size, the
  // page faults a returned zone always pays.
  double fresh = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    Bytes out(SIZE);
    baseline_uncompress(f.joined, out);
    benchmark::DoNotOptimize(out.data());
    fresh += seconds_since(t) / 3;
  }
  double ours_once = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto z = tesk_bake::cod4::vfs::inflate_fastfile(f.ff);
    benchmark::DoNotOptimize(z.data());
    ours_once += seconds_since(t) / 3;
  }
  st.counters["fresh_ratio"] = fresh / ours_once;
  compare(
      st,
      [&] {
        auto z = tesk_bake::cod4::vfs::inflate_fastfile(f.ff);
        if (z.size() != SIZE) std::abort();
        benchmark::DoNotOptimize(z.data());
      },
      [&] {
        baseline_uncompress(f.joined, reused);
        benchmark::DoNotOptimize(reused.data());
      },
      SIZE);
}

void BM_signed_iw4(benchmark::State& st) {
  const Fixture& f = fixture();
  compare(
      st,
      [&] {
        auto z = tesk_bake::mw2::ff::inflate(f.signed_ff);
        benchmark::DoNotOptimize(z.data());
      },
      [&] {
        auto z = tesk_bake::iw::fastfile::inflate_stream(f.joined, f.joined.size() * 4, SIZE);
        benchmark::DoNotOptimize(z.data());
      },
      SIZE);
}

void BM_walk_large_rawfiles(benchmark::State& st) {
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    std::vector<std::pair<uint32_t, uint64_t>> list(4, {31, w.inl()});
    w.begin({}, list);
    std::string text(SIZE / 4 - 64, 'r');
    for (int i = 0; i < 4; ++i) w.rawfile("big" + std::to_string(i), text);
    return w.done();
  }();
  parse_vs_memcpy(st, zone);
}

void BM_walk_small_rawfiles(benchmark::State& st) {
  constexpr size_t N = 100000;
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    std::vector<std::pair<uint32_t, uint64_t>> list(N, {31, w.inl()});
    w.begin({}, list);
    for (size_t i = 0; i < N; ++i) w.rawfile("maps/mp/script_" + std::to_string(i) + ".gsc", "main() {}");
    return w.done();
  }();
  std::vector<std::string> names;
  for (size_t i = 0; i < N; ++i) names.push_back("maps/mp/script_" + std::to_string(i) + ".gsc");
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto z = tesk_bake::cod4::zone::Zone::parse(zone);
    benchmark::DoNotOptimize(z.assets.data());
    double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    std::unordered_map<std::string, uint32_t> m;
    for (size_t i = 0; i < N; ++i) m.emplace(names[i], static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(m.size());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  double it = static_cast<double>(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["ns_per_asset"] = ours / it / N * 1e9;
  st.counters["base_ns_per_asset"] = base / it / N * 1e9;
}

void put_f(Bytes& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

void BM_read_world(benchmark::State& st) {
  constexpr uint32_t VERTS = 2000000, SURFS = 200000;
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    w.begin({}, {{16, w.inl()}});
    Rec h(w.rec("GfxWorld"));
    h.set("name", w.inl()).set("indexCount", SURFS * 6).set("indices", w.inl());
    h.set("vertexCount", VERTS).set("vertices", w.inl()).set("surfaceCount", SURFS).set("surfaces", w.inl());
    w.header(h);
    w.str("maps/mp/bench.d3dbsp");
    Bytes idx(size_t{SURFS} * 6 * 2);
    for (size_t i = 0; i < idx.size() / 2; ++i) put_le(idx, 2 * i, i % 10, 2);
    w.put(idx, 2);
    Bytes verts(size_t{VERTS} * 44);
    for (size_t i = 0; i < VERTS; ++i) put_f(verts, 44 * i, static_cast<float>(i));
    w.put(verts, 4);
    Bytes surfs(size_t{SURFS} * 48);
    for (size_t i = 0; i < SURFS; ++i) {
      put_le(surfs, 48 * i + 4, i * 10, 4), put_le(surfs, 48 * i + 8, 10, 2), put_le(surfs, 48 * i + 10, 2, 2);
      put_le(surfs, 48 * i + 12, i * 6, 4), surfs[48 * i + 20] = static_cast<uint8_t>(i % 8);
    }
    w.put(surfs, 4);
    w.end_asset();
    return w.done();
  }();
  parse_vs_memcpy(st, zone);
}

// An IW3 clip map: 1000 submodels, each an inner node over two leaves of 30 brushes
// (60k brushes in all), 500k points and 1M triangles.
constexpr uint32_t MODELS = 1000, BRUSHES = 60000, TRIS = 1000000;
const Bytes& clip_zone() {
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    const uint64_t I = w.inl();
    w.begin({}, {{10, I}});
    Rec h(w.rec("ClipMap"));
    h.set("name", I).set("leafbrushNodeCount", 3 * MODELS).set("leafbrushNodes", I);
    h.set("vertCount", TRIS / 2).set("verts", I).set("triCount", TRIS).set("triIndices", I);
    h.set("triEdgeIsWalkable", I).set("cmodelCount", MODELS).set("cmodels", I);
    h.set("brushCount", BRUSHES).set("brushes", I);
    w.header(h);
    w.str("maps/mp/bench.d3dbsp");
    Bytes nodes(size_t{3} * MODELS * 20, 0);
    for (size_t m = 0; m < MODELS; ++m) {
      const size_t n = 3 * m * 20;
      put_le(nodes, n + 16, 1, 2), put_le(nodes, n + 18, 2, 2);
      for (size_t k = 1; k <= 2; ++k) put_le(nodes, n + 20 * k + 2, 30, 2), put_le(nodes, n + 20 * k + 8, I, 4);
    }
    w.put(nodes, 4);
    for (size_t m = 0; m < MODELS; ++m)
      for (size_t k = 0; k < 2; ++k) {
        Bytes ids(60);
        for (size_t j = 0; j < 30; ++j) put_le(ids, 2 * j, m * 60 + k * 30 + j, 2);
        w.put(ids, 2);
      }
    Bytes verts(size_t{TRIS} / 2 * 12);
    for (size_t i = 0; i < verts.size() / 4; ++i) put_f(verts, 4 * i, static_cast<float>(i % 1000));
    w.put(verts, 4);
    Bytes tris(size_t{TRIS} * 6);
    for (size_t i = 0; i < size_t{TRIS} * 3; ++i) put_le(tris, 2 * i, i % (TRIS / 2), 2);
    w.put(tris, 2);
    w.put(Bytes((size_t{TRIS} * 3 + 31) / 32 * 4, 0x55), 1);
    Bytes cm(size_t{MODELS} * 72, 0);
    for (size_t m = 0; m < MODELS; ++m) put_le(cm, 72 * m + 64, 3 * m, 4);
    w.put(cm, 4);
    Bytes brushes(size_t{BRUSHES} * 80, 0);
    for (size_t b = 0; b < BRUSHES; ++b) put_le(brushes, 80 * b + 12, 1, 4), put_f(brushes, 80 * b + 16, 8);
    w.put(brushes, 16);
    w.end_asset();
    return w.done();
  }();
  return zone;
}

void BM_read_clipmap(benchmark::State& st) {
  const Bytes& zone = clip_zone();
  parse_vs_memcpy(st, zone);
}

void BM_model_brushes(benchmark::State& st) {
  const Bytes& zone = clip_zone();
  auto z = tesk_bake::cod4::zone::Zone::parse(zone);
  const auto& m = std::get<tesk_bake::iw::zone::ClipMap>(z.assets.at(z.entries.at(0).second));
  if (m.leaf_brush_nodes.size() != 3 * MODELS) std::abort();
  std::vector<uint64_t> all, one;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    size_t n = 0;
    for (uint64_t k = 0; k < MODELS; ++k) {
      m.model_brushes(k, one);
      n += one.size();
    }
    double s = seconds_since(t0);
    if (n != BRUSHES) std::abort();
    auto t1 = std::chrono::steady_clock::now();
    all.clear();
    for (const auto& node : m.leaf_brush_nodes) all.insert(all.end(), node.brushes.begin(), node.brushes.end());
    benchmark::DoNotOptimize(all.data());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  const double it = static_cast<double>(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["base_ns_per_node"] = base / it / (3.0 * MODELS) * 1e9;
}

}  // namespace

// Weapons (with their definitions, models, effects, aliases and tracers), effects and
// menus, each group filed under the same names: every walk reads every body.
void BM_walk_weapons_fx_menus(benchmark::State& st) {
  static const Bytes zone = [] {
    namespace iwz = tesk_bake::iw::zone;
    using AT = tesk_bake::mw2::zone::AssetType;
    ZoneWriter probe(L::iw4::GAME);
    probe.begin({}, {});
    const size_t start = probe.z.size();
    weapon_asset<iwz::Iw4>(probe);
    fx_asset<iwz::Iw4>(probe);
    menu_asset<iwz::Iw4>(probe, "m");
    const size_t groups = (size_t{32} << 20) / (probe.z.size() - start);
    ZoneWriter w(L::iw4::GAME);
    std::vector<std::pair<uint32_t, uint64_t>> list;
    for (size_t i = 0; i < groups; ++i)
      for (AT t : {AT::Weapon, AT::Fx, AT::Menu}) list.push_back({static_cast<uint32_t>(t), w.inl()});
    w.begin({}, list);
    for (size_t i = 0; i < groups; ++i) {
      weapon_asset<iwz::Iw4>(w);
      fx_asset<iwz::Iw4>(w);
      menu_asset<iwz::Iw4>(w, "m");
    }
    return w.done();
  }();
  Bytes copy(zone.size(), 1);
  compare(
      st,
      [&] {
        auto z = tesk_bake::mw2::zone::Zone::walk(zone, std::nullopt, false);
        benchmark::DoNotOptimize(z.assets.data());
      },
      [&] {
        std::memcpy(copy.data(), zone.data(), zone.size());
        benchmark::DoNotOptimize(copy.data());
      },
      static_cast<double>(zone.size()));
}

BENCHMARK(BM_inflate_fastfile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_signed_iw4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
// Walking views the bytes, so it takes far less than the copy: a fixed count of rounds.
BENCHMARK(BM_walk_large_rawfiles)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_walk_small_rawfiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_read_world)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_read_clipmap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_model_brushes)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_walk_weapons_fx_menus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
