// The Reflex readers on large synthetic files, each against a bare loop over the same
// bytes, measured in the same run on one thread:
// - map text: `map::parse` of a 20,000-brush map against splitting the same text into
//   lines and fields and reading every field with `parse_f32` (goal at most 1.5×);
// - mesh: `mesh::parse` of a 64-slot, three-level mesh of about 1M vertices against a
//   loop copying the same position, normal and uv floats out of the buffer (goal 1.5×);
// - light: `light::parse` + `grid_cube` of a 128×32×128 grid against converting the
//   same halves in a loop (goal at most 3×).
// "ratio" is our time / the baseline's time; "base_MBps" is the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/half.h"
#include "core/text.h"
#include "engines/reflex/assets/light.h"
#include "engines/reflex/assets/mesh.h"
#include "engines/reflex/map/map.h"
#include "engines/reflex/writers.h"

namespace {

using namespace tesk_bake::reflex;
using bench_util::seconds_since;

const std::string& map_text() {
  static const std::string text = [] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(-4096, 4096);
    std::string t = "reflex map version 8\nglobal\n\tentity\n\t\ttype WorldSpawn\n\t\tString32 targetGameOverCamera end\n";
    for (int b = 0; b < 20000; ++b) {
      t += "\tbrush\n\t\tvertices\n";
      const int x = coord(rng), y = coord(rng), z = coord(rng);
      for (int v = 0; v < 8; ++v)
        t += "\t\t\t" + std::to_string(x + (v & 1) * 64) + ".000000 " + std::to_string(y + (v >> 1 & 1) * 32) +
             ".500000 " + std::to_string(z + (v >> 2) * 128) + ".250000\n";
      t += "\t\tfaces\n";
      for (int f = 0; f < 6; ++f)
        t += "\t\t\t0.000000 0.000000 1.000000 1.000000 0.000000 " + std::to_string(f) + " " + std::to_string((f + 1) % 8) +
             " " + std::to_string((f + 2) % 8) + " " + std::to_string((f + 3) % 8) +
             " 0xff808080 internal/editor/textures/editor_nolight\n";
    }
    return t;
  }();
  return text;
}

// Lines, fields split at ASCII whitespace, every field through parse_f32.
double map_baseline(const std::string& text) {
  double sum = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    std::string_view line(text.data() + at, lf - at);
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && tesk::text::is_ascii_space(line[i])) ++i;
      size_t s = i;
      while (i < line.size() && !tesk::text::is_ascii_space(line[i])) ++i;
      if (i > s)
        if (auto f = tesk::text::parse_f32(line.substr(s, i - s))) sum += *f;
    }
    at = lf + 1;
  }
  return sum;
}

void BM_reflex_map_parse(benchmark::State& st) {
  const std::string& text = map_text();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto m = map::parse(text);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(m);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(map_baseline(text));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * text.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * text.size()) / base / 1e6;
}

constexpr uint32_t MESH_VERTS = 5461;  // × 64 slots × 3 levels ≈ 1M

const testing::MeshFile& mesh_file() {
  static const testing::MeshFile f = [] {
    testing::MeshSpec s;
    s.mask = 7;
    testing::MeshBlock blk;
    blk.bits = 0x0c;  // normal and uv
    for (uint32_t v = 0; v < MESH_VERTS; ++v)
      blk.vertices.push_back({{float(v), 1, 2}, {0, 0, 1}, {0.5f, float(v)}});
    for (uint32_t i = 0; i < MESH_VERTS * 3; ++i) blk.indices.push_back(uint16_t(i % MESH_VERTS));
    for (int i = 0; i < 64; ++i) {
      s.slots.push_back("slot" + std::to_string(i));
      s.blocks.push_back({blk, blk, blk});
    }
    return testing::write_mesh(s);
  }();
  return f;
}

// Copies position, normal and uv of every block into one reused buffer of all the
// vertices, and the indices likewise.
size_t mesh_baseline(const testing::MeshFile& f, std::vector<mesh::Vertex>& out, std::vector<uint16_t>& idx) {
  size_t n = 0, ni = 0;
  out.resize(f.block_at.size() * MESH_VERTS);
  idx.resize(f.block_at.size() * MESH_VERTS * 3);
  for (size_t at : f.block_at) {
    const uint8_t* p = f.bytes.data() + at;
    uint32_t verts, indices;
    std::memcpy(&verts, p, 4);
    std::memcpy(&indices, p + 4, 4);
    p += 16;
    for (uint32_t i = 0; i < verts; ++i) {
      mesh::Vertex& v = out[n + i];
      std::memcpy(v.position.data(), p, 12);
      std::memcpy(v.normal.data(), p + 12, 12);
      std::memcpy(v.uv.data(), p + 24, 8);
      p += 32;
    }
    std::memcpy(idx.data() + ni, p, size_t(indices) * 2);
    n += verts;
    ni += indices;
  }
  return n;
}

void BM_reflex_mesh_parse(benchmark::State& st) {
  const auto& f = mesh_file();
  std::vector<mesh::Vertex> verts;
  std::vector<uint16_t> idx;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto m = mesh::parse(f.bytes);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(m);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mesh_baseline(f, verts, idx));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * f.bytes.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * f.bytes.size()) / base / 1e6;
}

const std::vector<uint8_t>& light_file() {
  static const std::vector<uint8_t> bytes = [] {
    testing::LightSpec s;
    s.dims = {128, 32, 128};
    s.cells.resize(size_t(128) * 32 * 128);
    std::mt19937 rng(3);
    for (auto& c : s.cells) {
      for (size_t i = 0; i < 27; ++i) c[i] = uint16_t(0x3000 + rng() % 0x1000);
      c[27] = rng() % 4 ? 0x3C00 : 0;
    }
    return testing::write_light(s);
  }();
  return bytes;
}

float light_baseline(const std::vector<uint8_t>& bytes, std::vector<float>& out) {
  const size_t n = size_t(128) * 32 * 128 * 28;
  out.resize(n);
  const uint8_t* p = bytes.data() + 60;
  for (size_t i = 0; i < n; ++i) {
    uint16_t h;
    std::memcpy(&h, p + 2 * i, 2);
    out[i] = tesk::half_to_float(h);
  }
  return out[n / 2];
}

void BM_reflex_light_grid(benchmark::State& st) {
  const auto& bytes = light_file();
  std::vector<float> halves;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto vol = light::parse(bytes).grid_cube();
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(vol);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(light_baseline(bytes, halves));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * bytes.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * bytes.size()) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_reflex_map_parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_reflex_mesh_parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_reflex_light_grid)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
