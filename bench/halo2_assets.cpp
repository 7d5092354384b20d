// Halo 2 map cache readers. "ratio" is our time / baseline time; "base_MBps" is the
// baseline's own throughput. One thread unless a benchmark says otherwise.
// - cache_open: `Cache::open` of a 64 MiB chunked cache (H2_BENCH_MIB) against reading
//   the file and inflating the same chunks with libdeflate into a reused buffer (goal:
//   ratio at most 1.1). "ratio_fresh" adds a fresh buffer of the inflated size to the
//   baseline, the part of the cost that owning the bytes brings.
// - bitmaps: `read_pixels` + `load` of 32 DXT1 512 x 512 bitmaps (with mips) from
//   textures.dat against reading and inflating the same segments and calling
//   `tesk::bc::decode` on the base level directly (goal: ratio at most 1.2).
// - collision: `collision::hulls` of a 20,000-surface BSP against `merge_polygons_with`
//   alone on the same triangles (goal: ratio at most 1.5).
// - sky: `render` at 512 of a 60,000-triangle dome at 1, 2, 4, 6 and 8 threads;
//   "scaling_8t" is the 1-thread time over the 8-thread time (goal: at least 0.6 x 8 =
//   4.8), "scaling_2t" to "scaling_6t" the same at fewer threads;
//   "speedup_per_ray" is the brute-force caster's time per ray (every triangle for every
//   texel, on a sample of 4096 texels) over `render`'s at 1 thread (goal: at least 10).
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "assembly/hull/tools.h"
#include "bc/bc.h"
#include "bench_util.h"
#include "core/fs.h"
#include "core/pool.h"
#include "engines/halo2/cache/cache.h"
#include "engines/halo2/collision/collision.h"
#include "engines/halo2/sky/render.h"
#include "engines/halo2/texture/texture.h"

using bench_util::seconds_since;
using namespace tesk_bake::halo2;
using Bytes = std::vector<uint8_t>;

namespace {

void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  std::memcpy(b.data() + at, &v, 2);
}
void putf(Bytes& b, size_t at, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  put32(b, at, u);
}

constexpr size_t INDEX = 896;
constexpr uint32_t BASE = 0x40000000;
uint32_t pointer_of(size_t pos) { return uint32_t(pos - INDEX + BASE); }

// An inflated cache of no tags: the header and an empty tag index; `body` follows.
Bytes cache_head() {
  Bytes b(INDEX + 32, 0);
  put32(b, 0, cache::MAGIC);
  put32(b, 4, cache::VERSION);
  put32(b, 16, INDEX);
  put32(b, 720, BASE);
  put32(b, INDEX, BASE + 32);
  put32(b, INDEX + 4, BASE);
  put32(b, INDEX + 8, BASE + 32);
  return b;
}
void finish(Bytes& b) {
  put32(b, 8, uint32_t(b.size()));
  put32(b, 20, uint32_t(b.size()));
}

Bytes zlib(const Bytes& raw, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes z(libdeflate_zlib_compress_bound(c, raw.size()));
  z.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

// Tag-data-like bytes: runs of zeros, small integers and random floats.
Bytes mixed(size_t n, uint32_t seed) {
  Bytes b(n, 0);
  std::mt19937 rng(seed);
  for (size_t at = 0; at + 64 <= n; at += 64) {
    switch (rng() % 4) {
      case 0: break;
      case 1:
        for (size_t k = 0; k < 64; k += 4) put32(b, at + k, rng() % 16);
        break;
      default:
        for (size_t k = 0; k < 64; k += 4) putf(b, at + k, float(rng() % 100000) / 7.0f);
    }
  }
  return b;
}

struct ChunkedCache {
  std::filesystem::path path;
  uint64_t size = 0;  // inflated
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // (offset, zlib size)
};

const ChunkedCache& chunked_cache() {
  static const ChunkedCache c = [] {
    ChunkedCache c;
    Bytes body = cache_head();
    const uint64_t target = bench_util::env_or("H2_BENCH_MIB", 64) << 20;
    const Bytes rest = mixed(target - body.size(), 1);
    body.insert(body.end(), rest.begin(), rest.end());
    finish(body);
    put16(body, 28, 1);
    const size_t CHUNK = 256 << 10;
    const size_t count = (body.size() - INDEX + CHUNK - 1) / CHUNK;
    Bytes file(body.begin(), body.begin() + INDEX);
    put32(file, 784, uint32_t(INDEX));
    put32(file, 788, uint32_t(count));
    file.resize(INDEX + 8 * count);
    for (size_t i = 0; i < count; ++i) {
      const size_t from = INDEX + i * CHUNK, n = std::min(CHUNK, body.size() - from);
      const Bytes z = zlib(Bytes(body.begin() + long(from), body.begin() + long(from + n)), 6);
      put32(file, INDEX + 8 * i, uint32_t(z.size()));
      put32(file, INDEX + 8 * i + 4, uint32_t(file.size()));
      c.chunks.emplace_back(uint32_t(file.size()), uint32_t(z.size()));
      file.insert(file.end(), z.begin(), z.end());
    }
    c.path = bench_util::scratch_folder("halo2") / "bench.map";
    std::ofstream(c.path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    c.size = body.size();
    return c;
  }();
  return c;
}

void BM_cache_open(benchmark::State& st) {
  const ChunkedCache& c = chunked_cache();
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(c.size);
  double ours = 0, base = 0, alloc = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      const auto file = tesk::fs::read_file(c.path.string());
      std::memcpy(out.data(), file.data(), INDEX);
      size_t at = INDEX;
      for (auto [off, n] : c.chunks) {
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, file.data() + off, n, out.data() + at, out.size() - at, &got) !=
            LIBDEFLATE_SUCCESS)
          std::abort();
        at += got;
      }
      benchmark::DoNotOptimize(out.data());
    }
    base += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    {
      std::vector<uint8_t> fresh(c.size);
      benchmark::DoNotOptimize(fresh.data());
    }
    alloc += seconds_since(t2);
    auto t0 = std::chrono::steady_clock::now();
    {
      const cache::Cache cache = cache::Cache::open(c.path);
      if (cache.data.size() != c.size) std::abort();
      benchmark::DoNotOptimize(cache.data.data());
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  libdeflate_free_decompressor(d);
  st.SetBytesProcessed(int64_t(st.iterations() * c.size));
  st.counters["ratio"] = ours / base;
  // The cache owns its bytes: against a baseline that also pays for a fresh buffer of
  // the inflated size (allocated, zeroed and freed).
  st.counters["ratio_fresh"] = ours / (base + alloc);
  st.counters["base_MBps"] = double(st.iterations() * c.size) / base / 1e6;
}

struct Dat {
  std::filesystem::path path;
  std::vector<tags::BitmapData> bitmaps;
  uint64_t pixels = 0;  // block bytes of every bitmap's levels
};

// DXT1 blocks as a compressor leaves them: endpoints that vary slowly, random indices.
Bytes dxt1(uint32_t w, uint32_t h, std::mt19937& rng) {
  Bytes b(size_t(w / 4) * (h / 4) * 8);
  for (size_t k = 0; k < b.size(); k += 8) {
    const uint16_t c0 = uint16_t(0x8000 + (k / 8) % 4096), c1 = uint16_t(c0 - 64);
    put16(b, k, c0);
    put16(b, k + 2, c1);
    put32(b, k + 4, rng());
  }
  return b;
}

const Dat& dat() {
  static const Dat d = [] {
    Dat d;
    d.path = bench_util::scratch_folder("halo2") / "textures.dat";
    Bytes f;
    std::mt19937 rng(3);
    for (int i = 0; i < 32; ++i) {
      tags::BitmapData b;
      b.width = b.height = 512;
      b.format = 14;  // DXT1
      b.mip_count = 9;
      b.pixel_offset = uint32_t(f.size());
      Bytes all;
      for (uint32_t s = 512; s >= 1; s /= 2) {
        const Bytes l = dxt1(std::max(s, 4u), std::max(s, 4u), rng);
        all.insert(all.end(), l.begin(), l.end());
      }
      d.pixels += all.size();
      // Two segments: the base level compressed, the mips stored.
      const size_t base_bytes = 512 / 4 * 512 / 4 * 8;
      const Bytes z = zlib(Bytes(all.begin(), all.begin() + base_bytes), 6);
      const size_t at = f.size();
      put32(f, at, 2);
      put32(f, at + 4, uint32_t(z.size()));
      put32(f, at + 8, uint32_t(-int32_t(all.size() - base_bytes)));
      f.insert(f.end(), z.begin(), z.end());
      f.insert(f.end(), all.begin() + base_bytes, all.end());
      d.bitmaps.push_back(b);
    }
    std::ofstream(d.path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return d;
  }();
  return d;
}

void BM_bitmaps(benchmark::State& st) {
  const Dat& d = dat();
  tesk::pool::set_threads(1);
  const std::optional<std::filesystem::path> path = d.path;
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  Bytes buf(1 << 20), head(12);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      std::ifstream in(d.path, std::ios::binary);
      for (const tags::BitmapData& b : d.bitmaps) {
        in.seekg(b.pixel_offset);
        in.read(reinterpret_cast<char*>(head.data()), 12);
        int32_t zs, ss;
        std::memcpy(&zs, head.data() + 4, 4);
        std::memcpy(&ss, head.data() + 8, 4);
        Bytes z(size_t(zs) + size_t(-ss));
        in.read(reinterpret_cast<char*>(z.data()), std::streamsize(z.size()));
        size_t got = 0;
        if (libdeflate_zlib_decompress(dec, z.data(), size_t(zs), buf.data(), buf.size(), &got) != LIBDEFLATE_SUCCESS)
          std::abort();
        std::memcpy(buf.data() + got, z.data() + zs, size_t(-ss));
        auto px = tesk::bc::decode(tesk::bc::Block::Bc1, 512, 512, std::span<const uint8_t>(buf.data(), got));
        benchmark::DoNotOptimize(px.data());
      }
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    for (const tags::BitmapData& b : d.bitmaps) {
      const auto pixels = texture::read_pixels(path, {}, b);
      const auto loaded = texture::load(b, pixels);
      if (loaded.pixels.width != 512 || !loaded.source) std::abort();
      benchmark::DoNotOptimize(loaded.pixels.pixels.data());
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  libdeflate_free_decompressor(dec);
  tesk::pool::set_threads(0);
  st.SetBytesProcessed(int64_t(st.iterations() * d.pixels));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * d.pixels) / base / 1e6;
}

// A terraced 100 x 100 grid of quads, two triangles each: 20,000 winged-edge surfaces
// in four material patches.
struct Grid {
  cache::Cache cache;
  size_t head = 0;  // the collision element
  std::vector<tesk::Vec3> points;
  std::map<uint32_t, std::vector<tesk_bake::hull::Tri>> groups;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid g;
    const int N = 100;
    auto vid = [&](int x, int y) { return int16_t(y * (N + 1) + x); };
    std::mt19937 rng(4);
    for (int y = 0; y <= N; ++y)
      for (int x = 0; x <= N; ++x) {
        const float z = float((x / 10 + y / 10) % 3) * 2 + ((rng() % 7 == 0) ? 0.5f : 0.0f);
        g.points.push_back({float(x) * 4, float(y) * 4, z});
      }
    std::vector<std::array<int16_t, 3>> tris;
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        tris.push_back({vid(x, y), vid(x + 1, y), vid(x + 1, y + 1)});
        tris.push_back({vid(x, y), vid(x + 1, y + 1), vid(x, y + 1)});
      }
    struct E {
      int16_t start, end, forward = -1, reverse = -1, left = -1, right = -1;
    };
    std::vector<E> edges;
    std::map<std::pair<int16_t, int16_t>, int16_t> by;  // undirected (low, high) -> edge
    std::vector<std::array<int16_t, 3>> tri_edges(tris.size());
    for (size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        const int16_t u = tris[t][k], v = tris[t][(k + 1) % 3];
        const auto key = std::minmax(u, v);
        auto it = by.find(key);
        if (it == by.end()) {
          it = by.emplace(key, int16_t(edges.size())).first;
          edges.push_back({u, v});
        }
        E& e = edges[size_t(it->second)];
        (e.start == u ? e.left : e.right) = int16_t(t);
        tri_edges[t][k] = it->second;
      }
    for (size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        E& e = edges[size_t(tri_edges[t][k])];
        (e.left == int16_t(t) ? e.forward : e.reverse) = tri_edges[t][(k + 1) % 3];
      }
    Bytes b = cache_head();
    auto block = [&](size_t count, size_t stride) {
      const size_t at = b.size();
      b.resize(at + count * stride);
      return at;
    };
    const size_t head = g.head = block(1, 64);
    const size_t planes = block(tris.size(), 16), surfaces = block(tris.size(), 8), es = block(edges.size(), 12),
                 vs = block(g.points.size(), 16);
    for (auto [field, at, count] : std::initializer_list<std::tuple<size_t, size_t, size_t>>{
             {8, planes, tris.size()}, {40, surfaces, tris.size()}, {48, es, edges.size()}, {56, vs, g.points.size()}}) {
      put32(b, head + size_t(field), uint32_t(count));
      put32(b, head + size_t(field) + 4, pointer_of(at));
    }
    for (size_t t = 0; t < tris.size(); ++t) {
      const tesk::Vec3 a = g.points[size_t(tris[t][0])], n = tesk::cross(g.points[size_t(tris[t][1])] - a,
                                                                        g.points[size_t(tris[t][2])] - a);
      putf(b, planes + 16 * t, n.x);
      putf(b, planes + 16 * t + 4, n.y);
      putf(b, planes + 16 * t + 8, n.z);
      const uint16_t material = uint16_t((t / 2 % 100) / 50 + (t / 200) / 50 * 2);
      put16(b, surfaces + 8 * t, uint16_t(t));
      put16(b, surfaces + 8 * t + 2, uint16_t(tri_edges[t][0]));
      put16(b, surfaces + 8 * t + 6, material);
      g.groups[material].push_back({size_t(tris[t][0]), size_t(tris[t][1]), size_t(tris[t][2])});
    }
    for (size_t k = 0; k < edges.size(); ++k) {
      const E& e = edges[k];
      const int16_t f[6] = {e.start, e.end, e.forward, e.reverse, e.left, e.right};
      for (int j = 0; j < 6; ++j) put16(b, es + 12 * k + 2 * size_t(j), uint16_t(f[j]));
    }
    for (size_t k = 0; k < g.points.size(); ++k) {
      putf(b, vs + 16 * k, g.points[k].x);
      putf(b, vs + 16 * k + 4, g.points[k].y);
      putf(b, vs + 16 * k + 8, g.points[k].z);
    }
    finish(b);
    g.cache = cache::Cache::parse("grid.map", std::move(b));
    return g;
  }();
  return g;
}

void BM_collision(benchmark::State& st) {
  const Grid& g = grid();
  const collision::Bsp bsp = collision::read(g.cache.ref(g.head), 8, 40, 48, 56);
  tesk::pool::set_threads(1);
  const tesk_bake::hull::MergeLimits limits{512, 4, 0.5f, 1024, 0.0001f};
  double ours = 0, base = 0;
  size_t surfaces = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& [key, tris] : g.groups) {
      auto polys = tesk_bake::hull::merge_polygons_with(g.points, tris, limits);
      benchmark::DoNotOptimize(polys.data());
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    uint64_t unclosed = 0;
    const auto hulls = collision::hulls(bsp, [](int16_t m) { return uint32_t(m) * 2; }, unclosed, 1.0f);
    if (unclosed != 0 || hulls.empty()) std::abort();
    benchmark::DoNotOptimize(hulls.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
    surfaces += bsp.surfaces.count;
  }
  tesk::pool::set_threads(0);
  st.counters["ratio"] = ours / base;
  st.counters["base_surfaces_per_s"] = double(surfaces) / base;
}

// A hemisphere of 100 rings x 300 segments (60,000 triangles) over a 256 x 256 layer.
const std::vector<sky::Piece>& dome() {
  static const std::vector<sky::Piece> pieces = [] {
    sky::Piece p;
    const int R = 100, S = 300;
    for (int r = 0; r <= R; ++r)
      for (int s = 0; s <= S; ++s) {
        const float el = float(r) / R * 1.6f - 0.05f, az = float(s) / S * 6.2831853f;
        p.positions.push_back({100 * std::cos(el) * std::cos(az), 100 * std::cos(el) * std::sin(az), 100 * std::sin(el)});
        p.texcoords.push_back({float(s) / S * 4, float(r) / R});
      }
    for (int r = 0; r < R; ++r)
      for (int s = 0; s < S; ++s) {
        const uint32_t a = uint32_t(r * (S + 1) + s), b = a + 1, c = a + S + 1, d = c + 1;
        p.triangles.insert(p.triangles.end(), {a, b, d, a, d, c});
      }
    p.colour.width = p.colour.height = 256;
    std::mt19937 rng(5);
    for (int k = 0; k < 256 * 256 * 4; ++k) p.colour.pixels.push_back(uint8_t(rng()));
    return std::vector<sky::Piece>{p};
  }();
  return pieces;
}

double render_seconds(size_t threads) {
  tesk::pool::set_threads(threads);
  auto t0 = std::chrono::steady_clock::now();
  const auto cube = sky::render(dome(), 512);
  benchmark::DoNotOptimize(cube.faces[0].data());
  const double s = seconds_since(t0);
  tesk::pool::set_threads(0);
  return s;
}

// The nearest hit of one ray over every triangle, as the rasteriser's test does it.
float brute_ray(const sky::Piece& p, tesk::Vec3 d) {
  float best = -1;
  for (size_t k = 0; k + 3 <= p.triangles.size(); k += 3) {
    const tesk::Vec3 A = p.positions[p.triangles[k]], e1 = p.positions[p.triangles[k + 1]] - A,
                     e2 = p.positions[p.triangles[k + 2]] - A;
    const tesk::Vec3 P = tesk::cross(d, e2);
    const float det = tesk::dot(e1, P);
    if (std::fabs(det) < 1e-9f) continue;
    const float inv = 1 / det;
    const float u = tesk::dot(-A, P) * inv;
    if (u < -0.0001f || u > 1.0001f) continue;
    const tesk::Vec3 Q = tesk::cross(-A, e1);
    const float v = tesk::dot(d, Q) * inv;
    if (v < -0.0001f || u + v > 1.0001f) continue;
    const float dist = tesk::dot(e2, Q) * inv;
    if (dist > 0.001f && (best < 0 || dist < best)) best = dist;
  }
  return best;
}

// One render at each thread count and the brute-force sample: a 1-thread render takes
// long enough that one round is the measurement.
void BM_sky(benchmark::State& st) {
  const sky::Piece& p = dome()[0];
  double one = 0, two = 0, four = 0, six = 0, eight = 0, brute = 0;
  for (auto _ : st) {
    one += render_seconds(1);
    two += render_seconds(2);
    four += render_seconds(4);
    six += render_seconds(6);
    eight += render_seconds(8);
    auto t0 = std::chrono::steady_clock::now();
    float sum = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
      const uint32_t texel = i * 383;  // spread over the six faces
      const int face = int(texel / (512 * 512));
      const uint32_t r = texel / 512 % 512, c = texel % 512;
      tesk::Vec3 d = sky::face_direction(face, 2 * (float(c) + 0.5f) / 512 - 1, 2 * (float(r) + 0.5f) / 512 - 1);
      d = d / std::sqrt(tesk::dot(d, d));
      sum += brute_ray(p, d);
    }
    benchmark::DoNotOptimize(sum);
    brute += seconds_since(t0);
    st.SetIterationTime(one);
  }
  const double rays = 6.0 * 512 * 512;
  // Every tile holds the same number of texels: the mean bin length is the mean number
  // of triangles a ray would test without the per-tile culling.
  const sky::Bins bins = sky::Bins::of(p);
  double listed = 0;
  for (const auto& face : bins.tiles)
    for (const auto& tile : face) listed += double(tile.size());
  st.counters["binned_per_ray"] = listed / (6 * sky::TILES * sky::TILES);
  st.counters["scaling_2t"] = one / two;
  st.counters["scaling_4t"] = one / four;
  st.counters["scaling_6t"] = one / six;
  st.counters["scaling_8t"] = one / eight;
  st.counters["speedup_per_ray"] = (brute / 4096) / (one / rays);
  st.counters["rays_per_s_1t"] = double(st.iterations()) * rays / one;
  st.counters["brute_rays_per_s"] = double(st.iterations()) * 4096 / brute;
}

}  // namespace

BENCHMARK(BM_cache_open)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bitmaps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collision)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sky)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("halo2"));
  return 0;
}
