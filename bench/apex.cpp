// Apex paks. "ratio" is our time / baseline time; "base_MBps" is the baseline's own
// throughput.
// - open_prefetch: `Rpak::open_at` + `prefetch_all` of a synthetic pak whose body is
//   Skua restart chunks (APEX_BENCH_MIB, 256 by default) at 8 threads, against
//   `decompress_seekable_into` of the same body alone at 8 threads (goal: ratio at most 1.1).
//   Each round drops its pak before the next opens, so the next decodes into the dropped
//   one's region, as the next bake in a worker does; a process's first open also pays
//   the kernel's zeroing of fresh pages.
// - at_across_chunks: `Rpak::at` of 1 MiB ranges that cross chunk boundaries of the
//   decoded pak, against memcpy of the same bytes into a reused buffer (goal: ratio at
//   most 1.5).
// - texture_load: `texture::load` of a 4096x4096 BC7 texture whose 13 levels lie in a
//   streaming file, against pread of the same bytes into a reused buffer (goal: ratio at
//   most 1.3 with the 256x256 preview decode taken out; "preview_ms" is that decode alone,
//   "ratio_all" keeps it in).
// - load_images: `material::load_images` of 256 BC7 textures of 256x256 in one pak at 8
//   threads, against the same at 1 thread; "speedup" is the 1-thread time / 8-thread
//   time (goal: at least 0.6 x 8 = 4.8). "cpu_1t_ms" and "cpu_8t_ms" are the process CPU
//   time of one call at each count (more at 8 is work the threads add), "faults_1t" and
//   "faults_8t" its page faults.
// - collision_cells: `collision::model_colliders` (the tree walk plus the cells) of a
//   synthetic tree of 2 million triangles in float runs (APEX_BENCH_TRIS), against a
//   plain loop over the same triangle list doing the same classification into the same
//   cells and the same final sort (goal: ratio at most 2).
// - mdl_read: `mdl::read` of a model of 1,048,576 packed vertices (16 meshes of 65,536,
//   each with 21,845 triangles) stored in its pak, against memcpy of its vertex group's
//   bytes into a reused buffer (goal: ratio at most 6).
// - props_load: `props::load` of 512 models (each 4096 float vertices in a Kestrune
//   group) named by entity props, at 8 threads against the same at 1 thread; "speedup"
//   is the 1-thread time / 8-thread time (goal: at least 0.6 x 8 = 4.8), with CPU time and
//   fault counters as load_images has them. APEX_BENCH_THREADS sets the thread count of
//   these two benchmarks' many-thread side (8 by default).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <fstream>

#include "bench_util.h"
#include "core/pool.h"
#include "bc/bc.h"
#include "core/text.h"
#include "engines/apex/bvh/bvh.h"
#include "engines/apex/collision/collision.h"
#include "engines/apex/material/material.h"
#include "engines/apex/props/props.h"
#include "engines/apex/support/bvh_writer.h"
#include "engines/apex/support/mdl_writer.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/support/txtr_writer.h"
#include "engines/apex/texture/texture.h"
#include "engines/apex/vfs/vfs.h"
#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"

using bench_util::seconds_since;
using tesk_bake::apex::rpak::Rpak;

namespace {

struct Pak {
  std::vector<uint8_t> body, stream;
  std::string path;
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

const Pak& pak() {
  static const Pak p = [] {
    Pak p;
    const size_t size = size_t(bench_util::env_or("APEX_BENCH_MIB", 256)) << 20;
    // Table area: one segment, one page spanning the rest of the body.
    p.body.resize(size);
    for (size_t i = 28; i < size; ++i) p.body[i] = uint8_t((i * 2654435761u) >> 27) + uint8_t(i / 4093 % 9);
    put32(p.body, 0, 0);
    put32(p.body, 4, 0);
    std::memset(p.body.data() + 8, 0, 8);
    put32(p.body, 16, 0);
    put32(p.body, 20, 8);
    put32(p.body, 24, uint32_t(size - 28));
    p.stream = kestrune_test::encode(p.body, [](size_t) {
      kestrune_test::BlockPlan b;
      b.code = kestrune_test::SKUA;
      b.restart = true;
      b.compress = true;
      return b;
    });
    std::vector<uint8_t> h(128, 0);
    put32(h, 0, 0x6B615052);
    uint16_t v = 8, flags = 0x200;
    std::memcpy(h.data() + 4, &v, 2);
    std::memcpy(h.data() + 6, &flags, 2);
    uint64_t cs = p.stream.size(), ds = size + 128;
    std::memcpy(h.data() + 24, &cs, 8);
    std::memcpy(h.data() + 48, &ds, 8);
    uint16_t one = 1;
    std::memcpy(h.data() + 76, &one, 2);
    std::memcpy(h.data() + 78, &one, 2);
    p.path = (bench_util::scratch_folder("apex") / "bench.rpak").string();
    std::ofstream f(p.path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
    f.write(reinterpret_cast<const char*>(p.stream.data()), p.stream.size());
    return p;
  }();
  return p;
}

void BM_open_prefetch(benchmark::State& st) {
  const Pak& p = pak();
  std::vector<uint8_t> out(p.body.size());
  tesk::pool::set_threads(8);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_seekable_into(p.stream, out);
    benchmark::DoNotOptimize(out.data());
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      Rpak r = Rpak::open_at(p.path);
      r.prefetch_all();
      benchmark::DoNotOptimize(r.body.filled());
      const double s = seconds_since(t0);
      ours += s;
      st.SetIterationTime(s);
    }
  }
  tesk::pool::set_threads(0);
  if (out != p.body) std::abort();
  st.SetBytesProcessed(int64_t(st.iterations() * p.body.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * p.body.size()) / base / 1e6;
}

void BM_at_across_chunks(benchmark::State& st) {
  const Pak& p = pak();
  Rpak r = Rpak::open_at(p.path);
  r.prefetch_all();
  const size_t len = size_t(1) << 20;
  std::vector<uint8_t> ref(len);
  double ours = 0, base = 0;
  size_t bytes = 0;
  for (auto _ : st) {
    const auto& chunks = r.body.chunks();
    double s = 0, b = 0;
    for (size_t i = 1; i + 4 < chunks.size(); i += 3) {
      uint64_t at = chunks[i].output_end - len / 2;  // every range crosses a boundary
      auto t0 = std::chrono::steady_clock::now();
      auto got = r.body.read(at, len);
      benchmark::DoNotOptimize(got.bytes().data());
      s += seconds_since(t0);
      auto t1 = std::chrono::steady_clock::now();
      std::memcpy(ref.data(), p.body.data() + at, len);
      benchmark::DoNotOptimize(ref.data());
      b += seconds_since(t1);
      bytes += len;
    }
    ours += s;
    base += b;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(bytes));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(bytes) / base / 1e6;
}

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    v = uint8_t(x);
  }
  return b;
}

// One txtr of `side` BC7 with `levels` levels, all in the pak or all streamed from file 0.
apex_test::Bytes txtr_page(uint16_t side, uint8_t levels, bool streamed, uint32_t page) {
  apex_test::TxtrSpec t;
  t.format = 12;
  t.width = t.height = side;
  t.permanent = streamed ? 0 : levels;
  t.streamed = streamed ? levels : 0;
  t.name = {page, 56};
  auto head = apex_test::txtr_header(t);
  const char name[] = "texture/bench_col";
  head.insert(head.end(), name, name + sizeof name);
  return head;
}

void BM_texture_load(benchmark::State& st) {
  namespace apex = tesk_bake::apex;
  auto dir = bench_util::scratch_folder("apex");
  uint64_t total = 0;
  for (uint32_t s = 4096; s >= 1; s /= 2) total += std::max<uint64_t>(uint64_t((s + 3) / 4) * ((s + 3) / 4) * 16, 16);
  auto star = noise(total, 7);
  {
    std::ofstream f((dir / "bench.starpak").string(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(star.data()), std::streamsize(star.size()));
  }
  apex_test::PakSpec spec;
  spec.starpak_names = apex_test::name_block({"paks\\Win64\\bench.starpak"});
  spec.pages = {txtr_page(4096, 13, true, 0)};
  apex_test::Entry e;
  e.guid = 1;
  e.head = {0, 0};
  e.streamed = 0;
  e.version = 10;
  std::memcpy(e.kind, "txtr", 4);
  spec.entries = {e};
  std::vector<Rpak> paks;
  paks.push_back(Rpak::from_bytes(apex_test::write_pak(spec), "mp_bench.rpak"));
  apex::vfs::ApexVfs view(dir.string(), "mp_bench", std::move(paks));
  const auto& pak = view.paks[0];
  std::vector<uint8_t> ref(total);
  int fd = ::open((dir / "bench.starpak").c_str(), O_RDONLY);
  // The 256x256 level lies past the 4096..512 levels.
  uint64_t preview_at = 0;
  for (uint32_t s = 4096; s > 256; s /= 2) preview_at += uint64_t(s / 4) * (s / 4) * 16;
  auto bc7 = *tesk::bc::block_of(tesk::ImageEncoding::Bc7);
  double ours = 0, base = 0, preview = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    if (::pread(fd, ref.data(), ref.size(), 0) != ssize_t(ref.size())) std::abort();
    benchmark::DoNotOptimize(ref.data());
    base += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    auto px = tesk::bc::decode(bc7, 256, 256, std::span<const uint8_t>(ref.data() + preview_at, 256 * 256));
    benchmark::DoNotOptimize(px.data());
    preview += seconds_since(t2);
    auto t0 = std::chrono::steady_clock::now();
    auto loaded = apex::texture::load(view, pak, pak.assets[0], 0);
    benchmark::DoNotOptimize(loaded.pixels.pixels.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
    if (loaded.pixels.width != 256) std::abort();
  }
  ::close(fd);
  if (ref != star) std::abort();
  st.SetBytesProcessed(int64_t(st.iterations() * total));
  st.counters["ratio"] = (ours - preview) / base;
  st.counters["ratio_all"] = ours / base;
  st.counters["preview_ms"] = preview / double(st.iterations()) * 1e3;
  st.counters["base_MBps"] = double(st.iterations() * total) / base / 1e6;
}

// The thread count of the scaling benchmarks' many-thread side (APEX_BENCH_THREADS, 8 by default).
size_t many_threads() { return size_t(bench_util::env_or("APEX_BENCH_THREADS", 8)); }

// Process CPU seconds (user + system) and minor page faults so far.
struct Usage {
  double cpu;
  double faults;
};
Usage usage_now() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return {sec(r.ru_utime) + sec(r.ru_stime), double(r.ru_minflt)};
}

void BM_load_images(benchmark::State& st) {
  namespace apex = tesk_bake::apex;
  apex_test::PakSpec spec;
  const uint32_t n = 256;
  uint64_t per = 0;
  for (uint32_t s = 256; s >= 1; s /= 2) per += std::max<uint64_t>(uint64_t((s + 3) / 4) * ((s + 3) / 4) * 16, 16);
  std::vector<apex::material::Image> images;
  for (uint32_t i = 0; i < n; ++i) {
    spec.pages.push_back(txtr_page(256, 9, false, 2 * i));
    spec.pages.push_back(noise(per, i));
    apex_test::Entry e;
    e.guid = 100 + i;
    e.head = {2 * i, 0};
    e.data = {2 * i + 1, 0};
    e.version = 10;
    std::memcpy(e.kind, "txtr", 4);
    spec.entries.push_back(e);
    images.push_back({std::nullopt, 100 + i, 0});
  }
  std::vector<Rpak> paks;
  paks.push_back(Rpak::from_bytes(apex_test::write_pak(spec), "mp_bench.rpak"));
  apex::vfs::ApexVfs view("/nonexistent-apex-bench", "mp_bench", std::move(paks));
  tesk_bake::bake::report::Options o;
  o.textures_max = 256;
  double one = 0, eight = 0, cpu[2] = {}, faults[2] = {};
  for (auto _ : st) {
    tesk::pool::set_threads(1);
    Usage u0 = usage_now();
    auto t1 = std::chrono::steady_clock::now();
    auto a = apex::material::load_images(view, images, o, {});
    benchmark::DoNotOptimize(a.data());
    one += seconds_since(t1);
    Usage u1 = usage_now();
    cpu[0] += u1.cpu - u0.cpu;
    faults[0] += u1.faults - u0.faults;
    tesk::pool::set_threads(many_threads());
    u0 = usage_now();
    auto t0 = std::chrono::steady_clock::now();
    auto b = apex::material::load_images(view, images, o, {});
    benchmark::DoNotOptimize(b.data());
    const double s = seconds_since(t0);
    u1 = usage_now();
    cpu[1] += u1.cpu - u0.cpu;
    faults[1] += u1.faults - u0.faults;
    eight += s;
    st.SetIterationTime(s);
    for (const auto& r : b)
      if (!std::holds_alternative<tesk_bake::bake::atlas::Loaded>(r)) std::abort();
  }
  tesk::pool::set_threads(0);
  const double it = double(st.iterations());
  st.counters["speedup"] = one / eight;
  st.counters["base_MBps"] = double(st.iterations() * n * per) / one / 1e6;
  st.counters["cpu_1t_ms"] = cpu[0] / it * 1e3;
  st.counters["cpu_8t_ms"] = cpu[1] / it * 1e3;
  st.counters["faults_1t"] = faults[0] / it;
  st.counters["faults_8t"] = faults[1] / it;
}

void BM_collision_cells(benchmark::State& st) {
  namespace apex = tesk_bake::apex;
  using tesk::Vec3;
  const size_t n = size_t(bench_util::env_or("APEX_BENCH_TRIS", 2000000));
  apex_test::TreeWriter w;
  uint64_t x = 0x243F6A8885A308D3ull;
  auto rnd = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return float(x >> 40) / float(1 << 24);
  };
  const uint32_t masks[4] = {0x1, 0x10000, 0x400000, 0x20000001};
  std::vector<apex_test::TreeWriter::Child> level;
  for (size_t i = 0; i < n; i += 64) {
    std::vector<apex_test::TreeWriter::Child> runs;
    for (size_t r = 0; r < 4; ++r) {
      std::vector<std::array<Vec3, 3>> shapes(16);
      for (auto& t : shapes) {
        Vec3 a{rnd() * 40000 - 20000, rnd() * 40000 - 20000, rnd() * 4000};
        float size = 1 + rnd() * (rnd() < 0.9f ? 60 : 3000);
        t = {a, a + Vec3{size, rnd() * size, 0}, a + Vec3{0, size, rnd() * size}};
      }
      auto c = w.float_run(shapes, false);
      c.tris.clear();
      runs.push_back(std::move(c));
    }
    level.push_back(w.node(std::move(runs), masks[(i / 64) % 4]));
    level.back().tris.clear();
  }
  while (level.size() > 1) {
    std::vector<apex_test::TreeWriter::Child> up;
    for (size_t i = 0; i < level.size(); i += 4)
      up.push_back(w.node({level.begin() + i, level.begin() + std::min(level.size(), i + 4)}, 0));
    level = std::move(up);
  }
  const auto map = w.map(level[0].index);
  // The same triangles as a flat list, in walk order.
  struct Tri {
    Vec3 a, b, c;
    uint32_t contents;
  };
  std::vector<Tri> list;
  list.reserve(n);
  {
    auto m = apex::bvh::Model::of(map, 0);
    apex::bvh::Stats s;
    apex::bvh::walk(m, {0, uint32_t(m.root), 0},
                    [&](const Vec3& a, const Vec3& b, const Vec3& c, uint32_t k) { list.push_back({a, b, c, k}); }, s);
  }
  struct Key {
    int32_t x, y, z;
    uint32_t flags;
    float size;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = uint64_t(uint32_t(k.x)) * 0x9E3779B97F4A7C15ull ^ uint64_t(uint32_t(k.y)) * 0xC2B2AE3D27D4EB4Full ^
                   uint64_t(uint32_t(k.z)) * 0x165667B19E3779F9ull ^ (uint64_t(k.flags) << 32 | std::bit_cast<uint32_t>(k.size));
      return size_t(h ^ (h >> 31));
    }
  };
  double ours = 0, base = 0;
  size_t colliders = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      std::unordered_map<Key, apex::collision::Cell, KeyHash> cells;
      for (const Tri& t : list) {
        auto flags = apex::collision::flags_of(t.contents);
        const Vec3 centroid = (t.a + t.b + t.c) / 3.0f;
        const float n2 = tesk::length_sq(tesk::cross(t.b - t.a, t.c - t.a));
        if (!flags || !tesk::finite(centroid) || !std::isfinite(n2) || n2 < 1e-6f) continue;
        const Vec3 lo = tesk::vmin(tesk::vmin(t.a, t.b), t.c), hi = tesk::vmax(tesk::vmax(t.a, t.b), t.c);
        const float ext = std::fmax(std::fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
        const float size = ext <= 1024 ? 1024 : ext <= 8192 ? 8192 : ext <= 65536 ? 65536 : 524288;
        Key k{tesk::text::saturate_i32(std::floor(double(centroid.x / size))),
              tesk::text::saturate_i32(std::floor(double(centroid.y / size))),
              tesk::text::saturate_i32(std::floor(double(centroid.z / size))), *flags, size};
        cells[k].push(t.a, t.b, t.c);
      }
      std::vector<tesk_bake::ir::MeshCollider> out;
      out.reserve(cells.size());
      for (auto& [k, c] : cells) out.push_back({std::move(c.vertices), std::move(c.indices), std::nullopt, k.flags});
      std::sort(out.begin(), out.end(), [](const auto& p, const auto& q) {
        auto bits = [](const tesk::Vec3& v) {
          return std::tuple(std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), std::bit_cast<uint32_t>(v.z));
        };
        return std::tuple(p.flags, bits(p.vertices[0]), p.indices.size()) <
               std::tuple(q.flags, bits(q.vertices[0]), q.indices.size());
      });
      benchmark::DoNotOptimize(out.data());
      colliders = out.size();
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      tesk_bake::bake::report::Report rep;
      auto got = apex::collision::model_colliders(map, 0, rep);
      benchmark::DoNotOptimize(got.data());
      if (got.size() != colliders) std::abort();
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_Mtris_per_s"] = double(st.iterations() * list.size()) / base / 1e6;
  st.counters["colliders"] = double(colliders);
}

void BM_props_load(benchmark::State& st) {
  namespace apex = tesk_bake::apex;
  const size_t n = 512, verts = 4096;
  apex_test::PakSpec spec;
  std::vector<apex::entities::EntityProp> ents;
  for (size_t i = 0; i < n; ++i) {
    apex_test::MeshRec r;
    r.flags = 1 | 0x200 | 0x10 | (uint64_t(2) << 24);
    r.vertex_count = uint32_t(verts);
    r.vertex_size = 28;
    r.vertices = noise(verts * 28, uint32_t(i));
    for (size_t k = 0; k + 2 < verts; k += 3) r.indices.insert(r.indices.end(), {uint16_t(k), uint16_t(k + 1), uint16_t(k + 2)});
    apex_test::ModelAsset m;
    m.name = "mdl/bench/m" + std::to_string(i) + ".rmdl";
    m.studio.materials = {1000 + i % 16};
    m.studio.parts = {{{0, 0}}};
    m.studio.switches = {0};
    apex_test::GroupSpec g;
    g.levels = {{r}};
    g.compression = 3;
    m.studio.groups = {g};
    apex_test::add_model(spec, m, apex::rpak::string_to_guid(*m.name));
    apex::entities::EntityProp p;
    p.model = *m.name;
    ents.push_back(p);
  }
  std::vector<Rpak> paks;
  paks.push_back(Rpak::from_bytes(apex_test::write_pak(spec), "mp_bench.rpak"));
  apex::vfs::ApexVfs view("/nonexistent-apex-bench", "mp_bench", std::move(paks));
  view.paks[0].prefetch_all();
  const tesk_bake::apex::bsp::Rbsp map;
  double one = 0, eight = 0, cpu[2] = {}, faults[2] = {};
  for (auto _ : st) {
    for (size_t side : {0, 1}) {
      const size_t threads = side == 0 ? 1 : many_threads();
      tesk::pool::set_threads(threads);
      apex::material::Table table;
      tesk_bake::bake::report::Report rep;
      const Usage u0 = usage_now();
      auto t0 = std::chrono::steady_clock::now();
      auto got = apex::props::load(view, map, ents, table, rep);
      benchmark::DoNotOptimize(got.models.data());
      const double s = seconds_since(t0);
      const Usage u1 = usage_now();
      cpu[side] += u1.cpu - u0.cpu;
      faults[side] += u1.faults - u0.faults;
      (side == 0 ? one : eight) += s;
      if (side == 1) st.SetIterationTime(s);
      for (const auto& m : got.models)
        if (!m) std::abort();
    }
  }
  tesk::pool::set_threads(0);
  st.counters["speedup"] = one / eight;
  st.counters["base_models_per_s"] = double(st.iterations() * n) / one;
  const double it = double(st.iterations());
  st.counters["cpu_1t_ms"] = cpu[0] / it * 1e3;
  st.counters["cpu_8t_ms"] = cpu[1] / it * 1e3;
  st.counters["faults_1t"] = faults[0] / it;
  st.counters["faults_8t"] = faults[1] / it;
}

void BM_mdl_read(benchmark::State& st) {
  namespace apex = tesk_bake::apex;
  const size_t meshes = 16, verts = 65536;
  apex_test::ModelAsset m;
  m.name = "mdl/bench/big.rmdl";
  m.studio.materials = {1000};
  m.studio.switches = {0};
  apex_test::GroupSpec g;
  g.levels.resize(1);
  m.studio.parts.resize(1);
  for (size_t k = 0; k < meshes; ++k) {
    apex_test::MeshRec r;
    r.flags = 2 | 0x200;
    r.vertex_count = uint32_t(verts);
    r.vertex_size = 12;
    r.vertices = noise(verts * 12, uint32_t(k));
    for (size_t i = 0; i + 2 < verts; i += 3)
      r.indices.insert(r.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    g.levels[0].push_back(std::move(r));
    m.studio.parts[0].push_back({0, uint16_t(k)});
  }
  m.studio.groups = {g};
  apex_test::PakSpec spec;
  const auto group = apex_test::add_model(spec, m, apex::rpak::string_to_guid(*m.name));
  std::vector<Rpak> paks;
  paks.push_back(Rpak::from_bytes(apex_test::write_pak(spec), "mp_bench.rpak"));
  apex::vfs::ApexVfs view("/nonexistent-apex-bench", "mp_bench", std::move(paks));
  view.paks[0].prefetch_all();
  const auto& pak = view.paks[0];
  const auto* entry = &pak.assets[0];
  std::vector<uint8_t> copy(group.size());
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto model = apex::mdl::read(view, pak, *entry);
    benchmark::DoNotOptimize(model.lods.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
    if (model.lods.empty() || model.lods[0].meshes.size() != meshes) std::abort();
    t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), group.data(), group.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    base += seconds_since(t0);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * group.size()) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_mdl_read)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_props_load)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_collision_cells)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_texture_load)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_load_images)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_open_prefetch)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_at_across_chunks)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("apex"));
}
