// Battlefront II level readers. "ratio" is our time / baseline time; "base_MBps" is the
// baseline's own throughput. One thread throughout.
// - load: `Swbf2Vfs::load` of a synthetic 64 MiB map (SWBF2_BENCH_MIB) plus a small
//   common.lvl, against reading the same two files whole (goal: ratio at most 1.3).
// - texture: `texture::load` of a 2048 x 2048 DXT1 chunk against `tesk::bc::decode` of
//   the same blocks (goal: ratio at most 1.1).
// - cfg: `cfg::parse` of a 1 MiB configuration chunk against a bare chunk walk over the
//   same bytes (goal: ratio at most 3).
// - collision: the collision step for 1,000 placements of one class (a box mesh of six
//   quads and a box primitive), against `merge_polygons_with` + `hull_faces` alone on
//   the same placed points (goal: ratio at most 1.3).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bc/bc.h"
#include "bench_util.h"
#include "core/fs.h"
#include "core/pool.h"
#include "assembly/hull/tools.h"
#include "engines/swbf2/cfg/cfg.h"
#include "engines/swbf2/collision/collision.h"
#include "engines/swbf2/texture/texture.h"
#include "engines/swbf2/vfs/vfs.h"

using bench_util::seconds_since;
using namespace tesk_bake::swbf2;

namespace {

// Builds small synthetic level files and chunks, then times each reader against a baseline that
// handles the same data. The first helpers assemble the bytes from little-endian numbers and
// tagged, padded chunks, and the benchmarks feed them to the readers from memory or through files
// in a scratch folder. In each iteration the baseline runs first and the reader second; both times
// are summed for the ratio, but only the reader's goes to SetIterationTime. The scratch files have
// to last until the final benchmark has run, so main deletes the folder at the very end.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The size field counts the payload without its padding: "NAME" with "bench" makes 4 + 4 + 5 = 13
// bytes, padded to 16, and the field still says 5. In a nested chunk the child's padding does
// count toward the parent's size.
std::string chunk(std::string_view id, std::string_view payload) {
  std::string s = std::string(id) + u32(static_cast<uint32_t>(payload.size())) + std::string(payload);
  while (s.size() % 4) s.push_back('\0');
  return s;
}

// A view, not a copy: the string must outlive the span and everything that points into it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Folder {
  std::filesystem::path root, map, common;
  // Bytes of both files together, headers included; BM_load takes its throughput from it.
  uint64_t size = 0;
};

// Named models of 4 KiB each, a quarter of them inside four mode sublevels.
const Folder& folder() {
  // Built at the first call only, so repeated runs of the benchmark read the same files.
  static const Folder f = [] {
    Folder f;
    f.root = bench_util::scratch_folder("swbf2");
    const uint64_t target = bench_util::env_or("SWBF2_BENCH_MIB", 64) << 20;
    std::string filler(4096, 'x');
    std::string top, subs[4];
    // subs[0] stands for all four sublevels. Every fourth model goes to them in turn (0 to
    // subs[0], 4 to subs[1], 16 to subs[0] again), so the estimate runs at most about three models
    // ahead of the real size.
    for (uint64_t i = 0; top.size() + subs[0].size() * 4 < target; ++i) {
      std::string c = chunk("modl", chunk("NAME", "model_" + std::to_string(i)) + filler);
      if (i % 4 == 0) subs[(i / 4) % 4] += c;
      else top += c;
    }
    const char* modes[] = {"bench_conquest", "bench_ctf", "benchc_hunt", "benchg_xl"};
    std::string body = top;
    // A sublevel's payload starts with its name hash and the size of its contents, so the
    // enclosing chunk is 8 bytes larger than subs[k].
    for (int k = 0; k < 4; ++k)
      body += chunk("lvl_", u32(ucfb::name_hash(modes[k])) + u32(static_cast<uint32_t>(subs[k].size())) + subs[k]);
    f.common = f.root / "common.lvl";
    std::string common = chunk("tex_", chunk("NAME", "rock"));
    // The number after "ucfb" leaves out the 8 header bytes. The stream is a temporary, so the
    // file is flushed and closed at the end of the statement.
    std::ofstream(f.common, std::ios::binary) << "ucfb" << u32(uint32_t(common.size())) << common;
    std::filesystem::create_directories(f.root / "m");
    f.map = f.root / "m" / "bench.lvl";
    std::ofstream(f.map, std::ios::binary) << "ucfb" << u32(uint32_t(body.size())) << body;
    f.size = body.size() + 8 + common.size() + 8;
    return f;
  }();
  return f;
}

void BM_load(benchmark::State& st) {
  const Folder& f = folder();
  vfs::Swbf2Vfs v = vfs::Swbf2Vfs::open(f.root.string());
  double ours = 0, base = 0;
  for (auto _ : st) {
    // The inner block ends before the clock is read, so freeing both buffers counts as baseline
    // time; the level below is treated alike.
    auto t1 = std::chrono::steady_clock::now();
    {
      auto a = tesk::fs::read_file(f.map.string());
      auto b = tesk::fs::read_file(f.common.string());
      benchmark::DoNotOptimize(a.data());
      benchmark::DoNotOptimize(b.data());
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      vfs::Level l = v.load("bench");
      benchmark::DoNotOptimize(l.base.index.size());
      // Stops the program if a sublevel was not found, since a load that skipped some would report
      // too good a time.
      if (l.modes().size() != 4) std::abort();
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * f.size));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * f.size) / base / 1e6;
}

void BM_texture(benchmark::State& st) {
  const uint32_t w = 2048, h = 2048;
  // BC1 takes 8 bytes for 4 x 4 texels: 512 * 512 * 8 = 2 MiB.
  std::string blocks(size_t(w / 4) * (h / 4) * 8, '\0');
  std::mt19937 rng(2);
  // The fixed seed repeats the same blocks in every run, and random endpoints give both the
  // four-colour and the three-colour block mode.
  for (auto& c : blocks) c = static_cast<char>(rng());
  // The explicit lengths keep the zero bytes, at which a plain literal would end. Each pair in
  // "\x00\x08\x00\x08" is 2048 in little-endian order and must change along with w and h.
  std::string info = u32(uint32_t('D') | uint32_t('X') << 8 | uint32_t('T') << 16 | uint32_t('1') << 24) +
                     std::string("\x00\x08\x00\x08", 4) + u32(0) + std::string("\x01\0\0\0", 4);
  std::string tex = chunk("NAME", "bench") +
                    chunk("FMT_", chunk("INFO", info) + chunk("FACE", chunk("LVL_", u32(0) + u32(0) + chunk("BODY", blocks))));
  // tex holds only the payload; the kind is passed beside it. The chunk points into tex, which
  // must stay alive and unchanged through the loop.
  ucfb::Chunk c{bytes(tex), 0, ucfb::kind_of("tex_")};
  tesk::pool::set_threads(1);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    auto px = tesk::bc::decode(tesk::bc::Block::Bc1, w, h, bytes(blocks));
    benchmark::DoNotOptimize(px.data());
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    auto t = texture::load(c);
    benchmark::DoNotOptimize(t.pixels.pixels.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  tesk::pool::set_threads(0);
  st.SetBytesProcessed(int64_t(st.iterations() * blocks.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * blocks.size()) / base / 1e6;
}

// Counts the chunks, entering only SCOP ones; at MAX_DEPTH a SCOP is counted but not entered. One
// entry of BM_cfg counts 4: a DATA, the SCOP and the two DATA inside it.
size_t walk(std::span<const uint8_t> d, unsigned depth) {
  size_t n = 0;
  ucfb::Chunks it(d);
  while (auto c = it.next()) {
    ++n;
    if (depth < cfg::MAX_DEPTH && c->is("SCOP")) n += walk(c->data, depth + 1);
  }
  return n;
}

void BM_cfg(benchmark::State& st) {
  // Light-like entries: a text datum with a SCOP of three-value data.
  std::string one = chunk("DATA", u32(1) + "\x01" + u32(4) + u32(4) + std::string("sun\0", 4)) +
                    chunk("SCOP", chunk("DATA", u32(2) + "\x03" + u32(1) + u32(2) + u32(3)) +
                                      chunk("DATA", u32(3) + "\x03" + u32(4) + u32(5) + u32(6)));
  // Whole entries are appended until 1 MiB is reached. One is 28 + 64 = 92 bytes, so 11,398 of
  // them after the 16-byte name make 1,048,632 bytes, 56 over the mark.
  std::string payload = chunk("NAME", "bench");
  while (payload.size() < (1u << 20)) payload += one;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walk(bytes(payload), 0));
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    // The tree is freed at the end of the iteration, after the clock is read, so the time covers
    // parsing but not release.
    cfg::Tree tree = cfg::parse(bytes(payload));
    benchmark::DoNotOptimize(tree.root().children().empty());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * payload.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * payload.size()) / base / 1e6;
}

float f32_bits(float f, std::string& out) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  out += u32(v);
  return f;
}

void BM_collision(benchmark::State& st) {
  std::string pos, tree;
  // Bit k of i is coordinate k of the corner: i = 5, binary 101, gives (1, 0, 1).
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) f32_bits(float((i >> k) & 1), pos);
  // One face a row, as indices into those corners and wound counter-clockwise seen from outside;
  // the first is the z = 0 face.
  const uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (auto& q : quads) {
    std::string leaf(1, '\x04');
    leaf += std::string(6, '\0');
    // Two bytes an index, low byte first; the high byte can be zero because the indices stay below
    // 8.
    for (uint16_t i : q) leaf += std::string{char(i), '\0'};
    tree += chunk("LEAF", leaf);
  }
  std::string data = u32(4);
  for (float f : {1.0f, 2.0f, 3.0f}) f32_bits(f, data);
  // Both chunks are looked up as "crate" below, but the name sits in NAME for the mesh and in INFO
  // for the primitive.
  std::string body = chunk("coll", chunk("NAME", "crate") + chunk("INFO", u32(8)) + chunk("POSI", pos) + chunk("TREE", tree)) +
                     chunk("prim", chunk("INFO", "crate") + chunk("NAME", "p") + chunk("DATA", data));
  const auto dir = bench_util::scratch_folder("swbf2") / "coll";
  std::filesystem::create_directories(dir / "m");
  std::ofstream(dir / "common.lvl", std::ios::binary) << "ucfb" << u32(0);
  std::ofstream(dir / "m" / "c.lvl", std::ios::binary) << "ucfb" << u32(uint32_t(body.size())) << body;
  // Grows the file to the minimum size with zero bytes; the size in its header still counts the
  // body alone.
  std::filesystem::resize_file(dir / "m" / "c.lvl", vfs::MIN_MAP_BYTES);
  vfs::Level level = vfs::Swbf2Vfs::open(dir.string()).load("c");

  const world::Rows r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const auto mesh = *collision::mesh(*level.asset("coll", "crate", std::nullopt));
  const auto prims = collision::primitives(*level.asset("prim", "crate", std::nullopt));
  // The baseline's inputs: each placement's points already placed and welded.
  struct Placed {
    // points is the welded mesh that tris indexes; prim holds the primitive's points, placed but
    // not welded.
    std::vector<tesk::Vec3> points, prim;
    std::vector<tesk_bake::hull::Tri> tris;
  };
  std::vector<Placed> inputs(1000);
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Rows of 40, 3 apart: i = 85 lands at (15, 0, 6). The position, r and the 32 must match the
    // collision::place call below, or the two sides time different geometry.
    tesk::Vec3 t{float(i % 40) * 3, 0, float(i / 40) * 3};
    auto to = [&](tesk::Vec3 p) { return world::scene_point(world::apply(r, p) + t, 32); };
    for (auto p : mesh.positions) inputs[i].points.push_back(to(p));
    // Splits each leaf into a fan around its first corner: {0, 2, 3, 1} gives (0, 2, 3) and (0, 3,
    // 1). Welding comes after, since it takes the points together with the finished triangles.
    for (const auto& l : mesh.leaves)
      for (size_t k = 2; k < l.size(); ++k) inputs[i].tris.push_back({l[0], l[k - 1], l[k]});
    tesk_bake::hull::weld_vertices(inputs[i].points, inputs[i].tris);
    for (auto p : collision::primitive_points(prims[0], collision::PRIMITIVE_SIDES)) inputs[i].prim.push_back(to(p));
  }
  double ours = 0, base = 0;
  size_t hulls = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& in : inputs) {
      auto polys = tesk_bake::hull::merge_polygons_with(in.points, in.tris, collision::MERGE_LIMITS);
      auto faces = tesk_bake::hull::hull_faces(in.prim);
      benchmark::DoNotOptimize(polys.data());
      benchmark::DoNotOptimize(faces.faces.data());
    }
    base += seconds_since(t1);
    // New outputs in each iteration, made before the clock starts, so results do not pile up from
    // one iteration to the next.
    tesk_bake::ir::Provenance prov;
    tesk_bake::ir::NameCache names;
    tesk_bake::ir::SymCtx ctx{prov, names, [](uint32_t, uint32_t) { return std::string("solid"); }};
    tesk_bake::ir::SceneModel w;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < inputs.size(); ++i)
      hulls += collision::place(level, std::nullopt, "crate", r, {float(i % 40) * 3, 0, float(i / 40) * 3}, uint32_t(i),
                                32, w, ctx);
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  // A run that produced no hulls would have timed nothing useful.
  if (hulls == 0) std::abort();
  st.counters["ratio"] = ours / base;
  st.counters["base_placements_per_s"] = double(st.iterations() * inputs.size()) / base;
}

}  // namespace

// With UseManualTime the reported time and the iteration count follow SetIterationTime, so
// baseline work lengthens the run without entering the figure.
BENCHMARK(BM_load)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_texture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_cfg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_collision)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("swbf2"));
}
