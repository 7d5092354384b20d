// Studio model reads against the copying they cannot avoid, measured in the same run:
// `load_lod` of a 100k-vertex, 4-LOD model (two 50k-vertex meshes at LOD 0) against a
// memcpy of its VVD vertices and LOD-0 VTX indices into reused buffers, skinned (three
// bones and an animation) and unskinned (the no-skeleton flag). Goal: at most 4 times
// the copy. The "_sse2" rows keep to the loops a processor without AVX2 runs.
// `place` of a 5k-vertex model 10,000 times, lit and unlit, against turning the same
// positions and normals in a plain loop into reused buffers (goals: 3 and 1.5 times).
// Cold `classify` of 2,000 materials, each with its own VMT and 64x64 DXT1 VTF, against
// reading, parsing and decoding the same files (goal: 1.5 times).
// "times_base" is our time / the baseline's; "cpu_times_base" the same by thread CPU time,
// steadier on a loaded machine; "base_MBps" (or "base_Mverts", "base_files_s") the
// baseline's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "bench_util.h"
#include "engines/source/mdl/mdl.h"
#include "engines/source/mdl/model_writer.h"
#include "engines/source/props/props.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vmt/vmt.h"
#include "engines/source/vtf/vtf.h"
#include "engines/source/vtf/vtf_writer.h"
#include "scene/report/report.h"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

namespace mdl = tesk_bake::source::mdl;
using namespace tesk_test::mdlw;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

// Index lists hold 16-bit vertex numbers, so a mesh can't go past 65,536 vertices without the
// casts in `build` wrapping round.
constexpr int MESH_VERTICES = 50000;

// Counts the CPU time of the calling thread only. Time spent waiting for a processor is left out,
// and so is work done on other threads.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Files {
  Bytes m, v, x;
  size_t vertex_bytes = 0, index_bytes = 0;
};

// Builds the three files of one model so that they agree: body parts, meshes and LOD counts have
// to match between the MDL, VVD and VTX descriptions.
Files build(bool skinned) {
  MdlDesc m;
  m.flags = skinned ? 0 : 0x10;
  MeshDesc mesh;
  mesh.lod_vertices = {MESH_VERTICES, MESH_VERTICES / 2, MESH_VERTICES / 4, MESH_VERTICES / 8};
  // One body part with one model of two equal meshes, which is why the vertex counts further down
  // are doubled.
  m.bodyparts = {{{mesh, mesh}}};
  BoneDesc b0, b1, b2;
  // The bones form a chain, 0 to 1 to 2, so the pose of bone 2 depends on both others.
  b1.parent = 0, b2.parent = 1;
  b1.position = {0, 0, 10}, b2.position = {0, 10, 0};
  m.bones = {b0, b1, b2};
  AnimationDesc a;
  a.records = {{1, 0x02, {0, 140, 0, 128, 0, 64}}, {2, 0x02, {0, 128, 0, 120, 0, 64}}};
  m.animations = {a};
  VvdDesc v;
  v.lods = 4;
  // Totals over both meshes for each LOD: 100,000, 50,000, 25,000 and 12,500, twice the matching
  // `lod_vertices`.
  v.counts = {2 * MESH_VERTICES, MESH_VERTICES, MESH_VERTICES / 2, MESH_VERTICES / 4};
  for (int i = 0; i < 2 * MESH_VERTICES; ++i) {
    VertexDesc s;
    // Vertices lie on a grid 300 wide: vertex 1,000 is at x = 100, y = 3, z = 1,000 % 7 = 6.
    s.position = {float(i % 300), float(i / 300), float(i % 7)};
    s.uv = {float(i % 300) / 300, float(i / 300) / 300};
    // Bone counts and bone numbers change from one vertex to the next, so neighbours don't share a
    // skinning case. Vertex 4 has two bones, numbers 1 and 2.
    s.bone_count = uint8_t(1 + i % 3);
    s.bones = {uint8_t(i % 3), uint8_t((i + 1) % 3), 0};
    s.weights = {0.6f, 0.4f, 0};
    v.vertices.push_back(s);
  }
  auto lod = [](int n, float at) {
    GroupDesc g;
    for (int i = 0; i < n; ++i) g.ids.push_back(uint16_t(i));
    // Each vertex starts a triangle with the next two, so n vertices give 3 * (n - 2) indices:
    // 149,994 for 50,000. The single strip after it spans the whole list.
    for (int i = 0; i + 2 < n; ++i) g.indices.insert(g.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    g.strips = {{0, int32_t(g.indices.size()), 1}};
    return LodDesc{at, {VtxMeshDesc{{g}}, VtxMeshDesc{{g}}}};
  };
  VtxDesc x;
  x.bodyparts = {{{lod(MESH_VERTICES, 0), lod(MESH_VERTICES / 2, 10), lod(MESH_VERTICES / 4, 20), lod(MESH_VERTICES / 8, 40)}}};
  Files f{m.build(), v.build(), x.build()};
  f.vertex_bytes = size_t(2 * MESH_VERTICES) * 48;
  // Two meshes of 49,998 triangles with three 2-byte indices come to 599,976 bytes. The `min`
  // keeps the later copy from reading past the end of the VTX file.
  f.index_bytes = std::min(size_t(2) * 3 * (MESH_VERTICES - 2) * 2, f.x.size());
  return f;
}

// `sse2`: kept to the loops a processor without AVX2 runs.
void load_lod_against_copy(benchmark::State& st, bool sse2) {
  const Files f = build(st.range(0) != 0);
  // A global switch that the loader reads, so it is set before the first load and put back at the
  // end. Otherwise later benchmarks in the same process would keep the setting.
  mdl::mesh_without_avx2 = sse2;
  // Allocated once before the loop, so the baseline pays for copying but not for fresh memory.
  Bytes vertices(f.vertex_bytes), indices(f.index_bytes);
  // The copy takes the file's last 4,800,000 bytes. The VVD must be at least that long, or the
  // unsigned subtraction would wrap.
  const size_t vvd_data = f.v.size() - f.vertex_bytes;
  double ours = 0, base = 0, ours_cpu = 0, base_cpu = 0;
  for (auto _ : st) {
    const double c0 = thread_seconds();
    auto t0 = Clock::now();
    mdl::Model m = mdl::load_lod({f.m, f.v, f.x}, 0);
    const double s = seconds_since(t0);
    // One reading serves as the end of our CPU span and the start of the baseline's, so nothing
    // between the two goes uncounted.
    const double c1 = thread_seconds();
    benchmark::DoNotOptimize(m.meshes.data());
    auto t1 = Clock::now();
    std::memcpy(vertices.data(), f.v.data() + vvd_data, f.vertex_bytes);
    // As many bytes as LOD 0's index lists hold, from the VTX file.
    std::memcpy(indices.data(), f.x.data(), f.index_bytes);
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    base += seconds_since(t1);
    base_cpu += thread_seconds() - c1;
    ours += s;
    ours_cpu += c1 - c0;
    st.SetIterationTime(s);
  }
  st.counters["times_base"] = ours / base;
  st.counters["cpu_times_base"] = ours_cpu / base_cpu;
  st.counters["base_MBps"] = double(st.iterations() * (f.vertex_bytes + f.index_bytes)) / base / 1e6;
  mdl::mesh_without_avx2 = false;
}

void BM_source_mdl_load_lod(benchmark::State& st) { load_lod_against_copy(st, false); }
void BM_source_mdl_load_lod_sse2(benchmark::State& st) { load_lod_against_copy(st, true); }

namespace props = tesk_bake::source::props;

void BM_source_props_place(benchmark::State& st) {
  // The registered argument picks the row: 0 leaves `light` as constructed, 1 fills in the cube
  // and the sun.
  const bool lit = st.range(0) != 0;
  props::ResolvedModel r;
  mdl::Mesh mesh;
  for (int i = 0; i < 5000; ++i) {
    const float a = float(i) * 0.01f;
    mesh.positions.push_back({std::cos(a) * 30, std::sin(a) * 30, float(i % 64)});
    // These normals have a length of about 1.02, the root of 1.04, so scaling them back to 1 is
    // real work.
    mesh.normals.push_back({std::cos(a), std::sin(a), 0.2f});
    mesh.uvs.push_back({a, 0.5f});
  }
  for (uint32_t i = 0; i + 2 < 5000; ++i) mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
  r.model.meshes = {mesh};
  r.slots = {std::pair<uint32_t, uint32_t>{0, 0}};
  props::PropLight light;
  if (lit) {
    std::array<tesk_bake::source::Vec3, 6> cube;
    for (size_t f = 0; f < 6; ++f) cube[f] = {0.1f * float(f), 0.2f, 0.3f};
    light.cube = cube;
    light.sun = props::Sun{{0.3f, 0.3f, 0.9f}, {0.8f, 0.7f, 0.6f}};
  }
  constexpr int PLACES = 10000;
  // The baseline writes into these same two buffers each time, while `place` returns a new result
  // per call.
  std::vector<std::array<float, 3>> pos(5000), nrm(5000);
  double ours = 0, base = 0, ours_cpu = 0, base_cpu = 0;
  for (auto _ : st) {
    const double c0 = thread_seconds();
    auto t0 = Clock::now();
    for (int p = 0; p < PLACES; ++p) {
      auto placed = props::place(r, {float(p), 0, 0}, {0, float(p % 360), 0}, false, 0, light);
      benchmark::DoNotOptimize(placed.first.data());
    }
    const double s = seconds_since(t0);
    const double c1 = thread_seconds();
    auto t1 = Clock::now();
    for (int p = 0; p < PLACES; ++p) {
      // The factor turns degrees into radians. At p = 90 the turn is a quarter circle, so vertex 0
      // at (30, 0, 0) moves to (0, 30, 0) and then, shifted by p, to (90, 30, 0).
      const float yaw = float(p % 360) * 0.017453292f, c = std::cos(yaw), sn = std::sin(yaw);
      for (size_t i = 0; i < 5000; ++i) {
        const auto& q = mesh.positions[i];
        const auto& n = mesh.normals[i];
        pos[i] = {c * q[0] - sn * q[1] + float(p), sn * q[0] + c * q[1], q[2]};
        const float nx = c * n[0] - sn * n[1], ny = sn * n[0] + c * n[1], nz = n[2];
        // Never divides by zero, because a turn about z leaves the normal's z at 0.2.
        const float inv = 1.0f / std::sqrt(nx * nx + ny * ny + nz * nz);
        nrm[i] = {nx * inv, ny * inv, nz * inv};
      }
      benchmark::DoNotOptimize(pos.data());
      benchmark::DoNotOptimize(nrm.data());
    }
    base += seconds_since(t1);
    base_cpu += thread_seconds() - c1;
    ours += s;
    ours_cpu += c1 - c0;
    st.SetIterationTime(s);
  }
  st.counters["times_base"] = ours / base;
  st.counters["cpu_times_base"] = ours_cpu / base_cpu;
  // One iteration turns 10,000 * 5,000 = 50 million vertices.
  st.counters["base_Mverts"] = double(st.iterations()) * PLACES * 5000 / base / 1e6;
}

// 2,000 materials in a loose game folder, made once.
struct Materials {
  std::filesystem::path root;
  // Removes the whole scratch folder, not just `root` inside it. Statics are destroyed in reverse
  // order, so one that the constructor's call to `scratch_folder` set up is still alive here.
  ~Materials() { std::filesystem::remove_all(bench_util::scratch_folder("source_models")); }
  std::vector<std::string> names;
  Materials() {
    root = bench_util::scratch_folder("source_models") / "game";
    tesk_test::vtf::VtfWriter v;
    v.width = v.height = 64;
    v.format = 13;  // DXT1
    // DXT1 stores each 4x4 block in 8 bytes, and 64x64 pixels are 16 * 16 blocks, so the image
    // takes 2,048 bytes.
    v.data.resize(8 * 16 * 16);
    for (size_t i = 0; i < v.data.size(); ++i) v.data[i] = uint8_t(i * 131 + 7);
    // Built once and written under 2,000 names: the textures differ by path, not by content.
    const Bytes vtf = v.build();
    std::filesystem::create_directories(root / "materials" / "bench");
    for (int i = 0; i < 2000; ++i) {
      const std::string name = "bench/m" + std::to_string(i);
      names.push_back(name);
      std::ofstream(root / "materials" / (name + ".vmt"))
          << "LightmappedGeneric { $basetexture " << name << " $surfaceprop concrete }";
      std::ofstream(root / "materials" / (name + ".vtf"), std::ios::binary).write((const char*)vtf.data(), long(vtf.size()));
    }
  }
};

void BM_source_scene_classify_cold(benchmark::State& st) {
  static const Materials m;
  tesk_bake::source::vfs::SourceVfs vfs;
  vfs.add_path(m.root.string());
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    {
      // The caches and the report are made anew in each iteration, which is what makes the run
      // cold. The closing brace comes before the time is read, so tearing them down counts as
      // ours.
      tesk_bake::source::scene::TextureCache textures(vfs, 0);
      tesk_bake::source::scene::MaterialTable table;
      tesk_bake::bake::report::Report report;
      for (const std::string& n : m.names) benchmark::DoNotOptimize(table.classify(vfs, n, textures, report));
    }
    const double s = seconds_since(t0);
    auto t1 = Clock::now();
    for (const std::string& n : m.names) {
      auto vmt = vfs.find_under(n, "vmt");
      // The view points into the bytes that `vmt` owns, so `vmt` has to stay alive while the text
      // is parsed.
      auto def = tesk_bake::source::vmt::parse(std::string_view((const char*)vmt->second.data(), vmt->second.size()));
      benchmark::DoNotOptimize(def.params.size());
      auto vtf = vfs.find_under(n, "vtf");
      auto img = tesk_bake::source::vtf::decode(vtf->second);
      benchmark::DoNotOptimize(img.rgba.data());
    }
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["times_base"] = ours / base;
  // Two files per material, a VMT and a VTF, make 4,000 per iteration.
  st.counters["base_files_s"] = double(st.iterations()) * 2 * m.names.size() / base;
}

}  // namespace

// Fixed at three iterations, each of which turns 50 million vertices on either side.
BENCHMARK(BM_source_props_place)->ArgName("lit")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_source_scene_classify_cold)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
// With manual time the minimum of one second is filled by our share alone, so the row takes longer
// on the wall clock than that.
BENCHMARK(BM_source_mdl_load_lod)->ArgName("skinned")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_source_mdl_load_lod_sse2)->ArgName("skinned")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_MAIN();
