// The Reflex scene steps on large synthetic input, each against a bare loop doing the
// same arithmetic, measured in the same run on one thread:
// - brushes: the brush step over 20,000 box brushes (8 vertices, 6 quads) against a
//   loop computing the same Newell normals and fan vertices into reused buffers (goal
//   at most 2×);
// - props: the prop step placing 2,000 instances of one 600-vertex mesh against a loop
//   transforming the same vertices into a reused buffer (goal at most 2×);
// - scene: `scene::build` of the 20,000-brush map in an install without archives (no
//   texture encoding to speak of) against `map::parse` of the same text alone (goal at
//   most 4×).
// Times are the thread's CPU time, so load from other processes does not count. "ratio"
// is the median over iterations of our time / the baseline's time; "base_per_s" is the
// baseline's own rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/reflex/build/build.h"
#include "engines/reflex/build/props.h"
#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake::reflex;
using bench_util::thread_cpu_seconds;

// Built on the first call and kept for the whole process, so all callers get one text. The fixed
// seed repeats the same brush positions from run to run, which keeps timings comparable.
const std::string& map_text() {
  static const std::string text = [] {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(-4096, 4096);
    std::string t = "reflex map version 8\nglobal\n\tentity\n\t\ttype WorldSpawn\n";
    for (int b = 0; b < 20000; ++b) {
      t += "\tbrush\n\t\tvertices\n";
      const int x = coord(rng), y = coord(rng), z = coord(rng);
      // The bits of v pick the box corner: bit 0 adds 64 to x, bit 1 adds 32 to y, bit 2 adds 128
      // to z. So v = 5 gives (x + 64, y, z + 128). The last shift needs no mask because v stays
      // below 8.
      for (int v = 0; v < 8; ++v)
        t += "\t\t\t" + std::to_string(x + (v & 1) * 64) + " " + std::to_string(y + (v >> 1 & 1) * 32) + " " +
             std::to_string(z + (v >> 2) * 128) + "\n";
      t += "\t\tfaces\n";
      // Each string walks the four corners that share one bit value: "0 4 6 2" has bit 0 clear,
      // the low x side, and "1 3 7 5" has it set. The order around each quad makes its Newell
      // normal point out of the box; reversing one would flip that normal.
      for (const char* f : {"0 4 6 2", "1 3 7 5", "0 1 5 4", "2 6 7 3", "0 2 3 1", "4 5 7 6"})
        t += std::string("\t\t\t0 0 1 1 0 ") + f + " 0x0 env/wall\n";
    }
    return t;
  }();
  return text;
}

// Parsed once on first use, so the brush benchmark does not pay for parsing in its timed part.
const map::Map& parsed() {
  static const map::Map m = map::parse(map_text());
  return m;
}

// Newell normals and fan vertices of every face, into buffers kept across brushes.
double brush_baseline(const std::vector<map::Brush>& brushes, std::vector<tesk_bake::ir::SceneVertex>& verts,
                      std::vector<uint32_t>& idx) {
  double sum = 0;
  for (const map::Brush& b : brushes)
    for (const map::Face& f : b.faces) {
      // Clearing keeps the capacity, so once the buffers have grown to the largest face the loop
      // no longer allocates.
      verts.clear();
      idx.clear();
      const size_t n = f.indices.size();
      float nx = 0, ny = 0, nz = 0;
      // Sums one term per edge, with the modulo closing the loop from the last corner to the
      // first. The result's length is twice the face's area: the 64 by 32 top face of a box at x =
      // y = 0 gives nz = 64 * 64 = 4096 and zero for the other two.
      for (size_t k = 0; k < n; ++k) {
        const auto& p = b.vertices[f.indices[k]];
        const auto& q = b.vertices[f.indices[(k + 1) % n]];
        nx += (p[1] - q[1]) * (p[2] + q[2]);
        ny += (p[2] - q[2]) * (p[0] + q[0]);
        nz += (p[0] - q[0]) * (p[1] + q[1]);
      }
      const float inv = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
      for (size_t k = 0; k < n; ++k) {
        const auto& p = b.vertices[f.indices[k]];
        tesk_bake::ir::SceneVertex v;
        // Y and z trade places in both position and normal; changing only one of them would leave
        // the normals pointing off their faces.
        v.position = {p[0], p[2], p[1]};
        v.normal = {nx * inv, nz * inv, ny * inv};
        v.uv = {p[0] / 128, p[2] / 128};
        verts.push_back(v);
      }
      // A fan around corner 0: a quad gives (0, 1, 2) and (0, 2, 3), six indices.
      for (uint32_t t = 1; t + 1 < n; ++t) idx.insert(idx.end(), {0, t, t + 1});
      // Reads something from each face's output so the buffers' contents count towards the
      // returned value. It needs at least one vertex per face.
      sum += verts.back().normal.x + double(idx.size());
    }
  return sum;
}

void BM_reflex_brushes(benchmark::State& st) {
  // The clock counts only the calling thread's CPU time, so work handed to other threads would be
  // missing from the result.
  tesk::pool::set_threads(1);
  testing::Install install({}, {});
  const scene::Flat flat = [] {
    tesk_bake::bake::report::Report r;
    return scene::flatten(parsed(), r);
  }();
  std::vector<tesk_bake::ir::SceneVertex> verts;
  std::vector<uint32_t> idx;
  double base = 0;
  std::vector<double> ratios;
  for (auto _ : st) {
    // Rebuilt each iteration, before the clock starts, so that no run finds materials, names or
    // geometry left by the one before.
    material::Materials materials(install.vfs);
    tesk_bake::bake::report::Report report;
    tesk_bake::ir::Scene scene;
    tesk_bake::ir::SceneModel world;
    tesk_bake::ir::NameCache names;
    tesk_bake::ir::SymCtx ctx{scene.provenance, names, scene::describe};
    const double t0 = thread_cpu_seconds();
    scene::BrushStep step{materials, materials.resolve(material::GREY, report), {}, world, ctx, scene.hurt_volumes, report};
    step.run(flat.brushes, nullptr);
    const double s = thread_cpu_seconds() - t0;
    benchmark::DoNotOptimize(world);
    const double t1 = thread_cpu_seconds();
    benchmark::DoNotOptimize(brush_baseline(flat.brushes, verts, idx));
    const double bs = thread_cpu_seconds() - t1;
    base += bs;
    ratios.push_back(s / bs);
    // Only the step's own time is reported; the baseline shows up solely through the counters.
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = bench_util::median(ratios);
  st.counters["base_per_s"] = double(st.iterations() * flat.brushes.size()) / base;
}

constexpr int PROP_VERTS = 600, INSTANCES = 2000;

// The files refer to each other by name: the effect names models/rock, whose mesh has the slot
// "stone", which goes with models/stone.material. Renaming one means renaming its counterpart.
testing::Install& prop_install() {
  static testing::Install install = [] {
    using namespace testing;
    EffectNode node{1, effect_body(1)};
    put_name(node.body, 0, "models/rock");
    MeshSpec mesh;
    mesh.slots = {"stone"};
    mesh.mask = 1;
    MeshBlock b;
    b.bits = 4 | 8;
    // Lays the vertices out 30 to a row over 20 rows, with z cycling through 0 to 6: i = 45 lands
    // at (15, 1, 3).
    for (int i = 0; i < PROP_VERTS; ++i)
      b.vertices.push_back({{float(i % 30), float(i / 30), float(i % 7)}, {0, 1, 0}, {float(i) / PROP_VERTS, 0}});
    // Every run of three neighbouring vertices makes a triangle, 598 in all. The highest index,
    // 599, fits the 16-bit type.
    for (int i = 0; i + 2 < PROP_VERTS; ++i) b.indices.insert(b.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    mesh.blocks = {{b}};
    return Install({{"fx/rock.effect", write_effect({node}, {1, 0, 0}, {44, 0, 0})},
                    {"models/rock.mesh", write_mesh(mesh).bytes},
                    {"models/stone.material", write_material("s", {})}},
                   {});
  }();
  return install;
}

void BM_reflex_props(benchmark::State& st) {
  tesk::pool::set_threads(1);
  testing::Install& install = prop_install();
  // Sized up front because refs keeps pointers to the elements; growing this vector later would
  // leave them dangling.
  std::vector<scene::FlatEntity> entities(INSTANCES);
  std::vector<const scene::FlatEntity*> refs;
  for (int i = 0; i < INSTANCES; ++i) {
    entities[i].kind = "Effect";
    entities[i].entity.properties = {{"effectname", map::Value{std::string("fx/rock")}}};
    entities[i].position = {float(i), 0, float(i % 50)};
    entities[i].rotation = scene::rotation_of({float(i % 360), 0, 0});
    refs.push_back(&entities[i]);
  }
  // Read and parsed outside the loop, so the baseline pays for the transform alone. src refers
  // into m, which must outlive it.
  const mesh::Mesh m = mesh::parse(*install.vfs.vfs.read("models/rock.mesh"));
  const std::vector<mesh::Vertex>& src = m.levels[0][0].vertices;
  std::vector<tesk_bake::ir::SceneVertex> out;
  tesk_bake::bake::report::Options options;
  double base = 0;
  std::vector<double> ratios;
  for (auto _ : st) {
    material::Materials materials(install.vfs);
    tesk_bake::bake::report::Report report;
    tesk_bake::ir::Scene scene;
    tesk_bake::ir::SceneModel world;
    tesk_bake::ir::NameCache names;
    tesk_bake::ir::SymCtx ctx{scene.provenance, names, scene::describe};
    std::vector<tesk::PunctualLight> lights;
    const double t0 = thread_cpu_seconds();
    props::add(refs, install.vfs, materials, world, ctx, lights, options, report, nullptr);
    const double s = thread_cpu_seconds() - t0;
    benchmark::DoNotOptimize(world);
    const double t1 = thread_cpu_seconds();
    double sum = 0;
    for (const scene::FlatEntity& e : entities) {
      out.clear();
      const auto& M = e.rotation;
      const auto& T = e.position;
      for (const mesh::Vertex& v : src) {
        tesk_bake::ir::SceneVertex sv;
        const auto& p = v.position;
        // M is indexed by column first: M[0] is where the x axis ends up. The translation T is
        // added to positions only, since a normal is a direction.
        const float x = M[0][0] * p[0] + M[1][0] * p[1] + M[2][0] * p[2] + T[0];
        const float y = M[0][1] * p[0] + M[1][1] * p[1] + M[2][1] * p[2] + T[1];
        const float z = M[0][2] * p[0] + M[1][2] * p[1] + M[2][2] * p[2] + T[2];
        const auto& n = v.normal;
        const float nx = M[0][0] * n[0] + M[1][0] * n[1] + M[2][0] * n[2];
        const float ny = M[0][1] * n[0] + M[1][1] * n[1] + M[2][1] * n[2];
        const float nz = M[0][2] * n[0] + M[1][2] * n[1] + M[2][2] * n[2];
        const float inv = 1 / std::sqrt(nx * nx + ny * ny + nz * nz);
        sv.position = {x, z, y};
        sv.normal = {nx * inv, nz * inv, ny * inv};
        sv.uv = v.uv;
        out.push_back(sv);
      }
      sum += out.back().position.x;
    }
    benchmark::DoNotOptimize(sum);
    const double bs = thread_cpu_seconds() - t1;
    base += bs;
    ratios.push_back(s / bs);
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = bench_util::median(ratios);
  // Counts vertices, not instances: 1.2 million per iteration.
  st.counters["base_per_s"] = double(st.iterations()) * INSTANCES * PROP_VERTS / base;
}

void BM_reflex_scene_build(benchmark::State& st) {
  tesk::pool::set_threads(1);
  testing::Install install({}, {{"big", map_text()}});
  tesk_bake::bake::report::Options options;
  // Must match the name the map was given in the install above.
  options.map = "big";
  double base = 0;
  std::vector<double> ratios;
  for (auto _ : st) {
    tesk_bake::bake::report::Report report;
    const double t0 = thread_cpu_seconds();
    auto built = scene::build(install.vfs, options, report, nullptr);
    const double s = thread_cpu_seconds() - t0;
    benchmark::DoNotOptimize(built);
    const double t1 = thread_cpu_seconds();
    // Parses afresh rather than calling parsed(), whose cached result would leave nothing to time.
    benchmark::DoNotOptimize(map::parse(map_text()));
    const double bs = thread_cpu_seconds() - t1;
    base += bs;
    ratios.push_back(s / bs);
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = bench_util::median(ratios);
  st.counters["base_MBps"] = double(st.iterations() * map_text().size()) / base / 1e6;
}

}  // namespace

// UseManualTime makes the library use the values passed to SetIterationTime. The two-second
// minimum therefore counts our side only, and the wall time is longer by the baseline and the
// setup.
BENCHMARK(BM_reflex_brushes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_reflex_props)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_reflex_scene_build)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
