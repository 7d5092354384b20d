// Source readers against the work they cannot avoid, each measured in the same run:
// - map parsing (64 MiB of planes, vertices, faces, edges and surface edges) against
//   copying the same lumps into reused buffers (goal: ratio at least 0.25), and against
//   copying them into buffers made for each map ("ratio_fresh"), which a bake's single
//   parse of its map is measured by;
// - the same map with every lump LZMA against decoding the same raw streams (0.9);
// - VTF decoding of 2048² DXT1 and DXT5 against the block decoder on the same blocks
//   (0.95), and of BGRA8888 against copying the output's bytes (0.33);
// - ambient cubes at 1M points over a 50k-leaf tree against the bare descent (0.5).
// "ratio" is baseline time / our time; "base_MBps" (or "base_Mpts") the baseline's rate.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <random>
#include <vector>

#include "bc/bc.h"
#include "bench_util.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/vtf/vtf.h"
#include "readers/lzma/lzma.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace vtf = tesk_bake::source::vtf;
using bench_util::seconds_since;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Lump number and record size of the tables the map holds, with their share of 64 MiB.
struct Table {
  int lump;
  size_t record;
  size_t bytes;
};
const std::vector<Table>& tables() {
  static const std::vector<Table> t = {
      {1, 20, 4 << 20}, {3, 12, 12 << 20}, {7, 56, 32 << 20}, {12, 4, 8 << 20}, {13, 4, 8 << 20}};
  return t;
}

Bytes compress(const Bytes& data, Bytes& props) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 0);
  opt.ext_flags = 0;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) std::abort();
  Bytes out(data.size() + data.size() / 2 + 4096);
  s.next_in = data.data();
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  props = {uint8_t((opt.pb * 5 + opt.lp) * 9 + opt.lc), 0, 0, 0, 0};
  std::memcpy(&props[1], &opt.dict_size, 4);
  return out;
}

struct Map {
  Bytes file;
  std::vector<std::pair<size_t, size_t>> spans;  // stored bytes of each table's lump
  std::vector<Bytes> props;                       // LZMA form only
  std::vector<size_t> raw_sizes;
};

Map build_map(bool packed) {
  std::mt19937 g(5);
  Map m;
  m.file.assign(1036, 0);
  std::memcpy(m.file.data(), "VBSP", 4);
  put32(m.file, 4, 20);
  for (const Table& t : tables()) {
    Bytes data(t.bytes / t.record * t.record);
    // Records of small numbers, so that LZMA has something to do and indices stay sane.
    for (size_t i = 0; i + 4 <= data.size(); i += 4) put32(data, i, g() % 1024);
    Bytes stored = data, props;
    if (packed) {
      const Bytes stream = compress(data, props);
      stored = {'L', 'Z', 'M', 'A', 0, 0, 0, 0, 0, 0, 0, 0};
      put32(stored, 4, uint32_t(data.size()));
      put32(stored, 8, uint32_t(stream.size()));
      stored.insert(stored.end(), props.begin(), props.end());
      stored.insert(stored.end(), stream.begin(), stream.end());
    }
    put32(m.file, 8 + 16 * size_t(t.lump), uint32_t(m.file.size()));
    put32(m.file, 12 + 16 * size_t(t.lump), uint32_t(stored.size()));
    m.spans.emplace_back(m.file.size(), stored.size());
    m.props.push_back(props);
    m.raw_sizes.push_back(data.size());
    m.file.insert(m.file.end(), stored.begin(), stored.end());
  }
  return m;
}

const Map& plain_map() {
  static const Map m = build_map(false);
  return m;
}
const Map& packed_map() {
  static const Map m = build_map(true);
  return m;
}

void BM_source_bsp_parse(benchmark::State& st) {
  const Map& m = plain_map();
  std::vector<Bytes> buffers(m.spans.size());
  for (size_t i = 0; i < buffers.size(); ++i) buffers[i].resize(m.spans[i].second);
  double ours = 0, base = 0, fresh_base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    bsp::Bsp b = bsp::Bsp::parse(m.file);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(b.faces.data());
    auto t1 = Clock::now();
    for (size_t i = 0; i < buffers.size(); ++i) std::memcpy(buffers[i].data(), m.file.data() + m.spans[i].first, m.spans[i].second);
    benchmark::DoNotOptimize(buffers[0].data());
    base += seconds_since(t1);
    // A bake parses each map once into memory of its own: the same copies into buffers
    // made for them, as the parse's tables are.
    auto t2 = Clock::now();
    {
      std::vector<Bytes> fresh(m.spans.size());
      for (size_t i = 0; i < fresh.size(); ++i) {
        fresh[i].resize(m.spans[i].second);
        std::memcpy(fresh[i].data(), m.file.data() + m.spans[i].first, m.spans[i].second);
      }
      benchmark::DoNotOptimize(fresh[0].data());
    }
    fresh_base += seconds_since(t2);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * m.file.size()));
  st.counters["ratio"] = base / ours;
  st.counters["ratio_fresh"] = fresh_base / ours;
  st.counters["base_MBps"] = double(st.iterations() * m.file.size()) / base / 1e6;
}

void BM_source_bsp_parse_lzma(benchmark::State& st) {
  const Map& m = packed_map();
  double ours = 0, base = 0;
  size_t raw = 0;
  for (size_t n : m.raw_sizes) raw += n;
  for (auto _ : st) {
    auto t0 = Clock::now();
    bsp::Bsp b = bsp::Bsp::parse(m.file);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(b.faces.data());
    auto t1 = Clock::now();
    for (size_t i = 0; i < m.spans.size(); ++i) {
      const auto stream = std::span<const uint8_t>(m.file).subspan(m.spans[i].first + 17, m.spans[i].second - 17);
      Bytes out = tesk_bake::lzma::decode_raw(std::span<const uint8_t, 5>(m.props[i].data(), 5), m.raw_sizes[i], stream);
      benchmark::DoNotOptimize(out.data());
    }
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * raw));
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = double(st.iterations() * raw) / base / 1e6;
}

// A 2048² texture of `format` whose image bytes are random.
Bytes texture(uint32_t format, size_t& image_at, size_t& image_size) {
  constexpr uint32_t SIDE = 2048;
  const vtf::Format f = vtf::Format::from_index(format);
  Bytes file(80, 0);
  std::memcpy(file.data(), "VTF\0", 4);
  put32(file, 4, 7);
  put32(file, 8, 2);
  put32(file, 12, 80);
  const uint16_t side = SIDE;
  std::memcpy(&file[16], &side, 2);
  std::memcpy(&file[18], &side, 2);
  put32(file, 52, format);
  file[56] = 1;
  put32(file, 57, 0xFFFFFFFF);
  file[63] = 1;
  image_at = file.size();
  image_size = size_t(vtf::Format::size(f, SIDE, SIDE));
  std::mt19937 g(9);
  for (size_t i = 0; i < image_size; ++i) file.push_back(uint8_t(g()));
  return file;
}

void BM_source_vtf_dxt(benchmark::State& st) {
  const uint32_t format = uint32_t(st.range(0));
  size_t at, size;
  const Bytes file = texture(format, at, size);
  const auto block = format == 13 ? tesk::bc::Block::Bc1 : tesk::bc::Block::Bc3;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    vtf::Image img = vtf::decode(file);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(img.rgba.data());
    auto t1 = Clock::now();
    Bytes px = tesk::bc::decode(block, 2048, 2048, std::span<const uint8_t>(file).subspan(at, size));
    benchmark::DoNotOptimize(px.data());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = double(st.iterations() * 2048 * 2048 * 4) / base / 1e6;
}

void BM_source_vtf_bgra(benchmark::State& st) {
  size_t at, size;
  const Bytes file = texture(12, at, size);
  Bytes out(size_t(2048) * 2048 * 4);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    vtf::Image img = vtf::decode(file);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(img.rgba.data());
    auto t1 = Clock::now();
    std::memcpy(out.data(), file.data() + at, size);
    benchmark::DoNotOptimize(out.data());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = double(st.iterations() * out.size()) / base / 1e6;
}

// A balanced tree over x of 50k leaves, each 64 units wide, with two samples a leaf.
const bsp::Bsp& ambient_map() {
  static const bsp::Bsp m = [] {
    constexpr int LEAVES = 50000;
    bsp::Bsp b;
    b.leaves.resize(LEAVES);
    for (int i = 0; i < LEAVES; ++i) {
      b.leaves[size_t(i)].mins = {int16_t(-32768 + i % 1000), 0, 0};
      b.leaves[size_t(i)].maxs = {int16_t(-32768 + i % 1000 + 64), 64, 64};
      b.leaf_ambient_index.push_back({2, uint16_t((2 * i) % 65000)});
    }
    std::mt19937 g(3);
    for (int i = 0; i < 65002; ++i) {
      bsp::LeafAmbientLighting s;
      for (auto& c : s.cube) c = {uint8_t(g()), uint8_t(g()), uint8_t(g()), uint8_t(int8_t(g() % 8) - 4)};
      s.pos = {uint8_t(g()), uint8_t(g()), uint8_t(g())};
      b.leaf_ambient.push_back(s);
    }
    // Node over leaves [lo, hi): split at the middle.
    std::function<int32_t(int, int)> make = [&](int lo, int hi) -> int32_t {
      if (hi - lo == 1) return -1 - lo;
      const int mid = (lo + hi) / 2;
      const int32_t at = int32_t(b.nodes.size());
      b.nodes.emplace_back();
      b.planes.push_back({{1, 0, 0}, float(mid) * 64.0f, 0});
      b.nodes[size_t(at)].plane = int32_t(b.planes.size() - 1);
      const int32_t back = make(lo, mid);
      const int32_t front = make(mid, hi);
      b.nodes[size_t(at)].children = {front, back};
      return at;
    };
    make(0, LEAVES);
    return b;
  }();
  return m;
}

int64_t bare_descent(const bsp::Bsp& m, const tesk_bake::source::Vec3& p) {
  int64_t child = 0;
  while (child >= 0) {
    const bsp::Node& n = m.nodes[size_t(child)];
    const bsp::Plane& pl = m.planes[size_t(n.plane)];
    const float d = pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist;
    child = d >= 0 ? n.children[0] : n.children[1];
  }
  return -1 - child;
}

void BM_source_ambient_cube(benchmark::State& st) {
  const bsp::Bsp& m = ambient_map();
  constexpr size_t POINTS = 1000000;
  std::vector<tesk_bake::source::Vec3> pts(POINTS);
  std::mt19937 g(4);
  std::uniform_real_distribution<float> x(0, 50000 * 64.0f), yz(0, 64);
  for (auto& p : pts) p = {x(g), yz(g), yz(g)};
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    float sum = 0;
    for (const auto& p : pts)
      if (auto c = m.ambient_cube_l(p)) sum += (*c)[0];
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(sum);
    auto t1 = Clock::now();
    int64_t leaves = 0;
    for (const auto& p : pts) leaves += bare_descent(m, p);
    benchmark::DoNotOptimize(leaves);
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_Mpts"] = double(st.iterations() * POINTS) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_source_bsp_parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_source_bsp_parse_lzma)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_source_vtf_dxt)->Arg(13)->Arg(15)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_source_vtf_bgra)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_source_ambient_cube)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
