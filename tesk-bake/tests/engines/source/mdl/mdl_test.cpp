// Studio model reads: the MDL header and records, the cross-checks and meshes of model 0,
// the VTX LOD choice and strips, the VVD vertices and fixups, and the caps that keep
// records naming one another again and again from multiplying the work.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

#include "engines/source/mdl/mdl.h"
#include "engines/source/mdl/mesh_kernels.h"
#include "engines/source/mdl/model_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace mdl = tesk_bake::source::mdl;
using namespace tesk_test::mdlw;
using tesk_bake::source::Vec3;
using tesk_test::in_child;
using tesk_test::message_of;

VertexDesc vert(float x, float y = 0) {
  VertexDesc v;
  v.position = {x, y, 0};
  v.uv = {x / 10, y / 10};
  return v;
}

// One bodypart, one model, one mesh of 4 vertices and two triangles sharing an edge.
struct Fixture {
  MdlDesc m;
  VvdDesc v;
  VtxDesc x;
  Fixture() {
    MeshDesc mesh;
    mesh.lod_vertices = {4, 4, 0, 0, 0, 0, 0, 0};
    m.bodyparts = {{{mesh}}};
    v.counts = {4, 4};
    for (int i = 0; i < 4; ++i) v.vertices.push_back(vert(float(i), float(i * i)));
    x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{trilist({0, 1, 2, 0, 2, 3})}}}}}}};
  }
  mdl::Model load(uint32_t lod = 0) const {
    const Bytes a = m.build(), b = v.build(), c = x.build();
    return mdl::load_lod({a, b, c}, lod);
  }
  std::string error(uint32_t lod = 0) const {
    return message_of([&] { load(lod); });
  }
};

TEST(Mdl, ReadsNamesSkinsBoxesAndASharedVertexOnce) {
  Fixture f;
  f.m.textures = {"Crate", "Metal\\Rust"};
  f.m.skins = {{0}, {1}};
  const mdl::Model m = f.load();
  EXPECT_EQ(m.name, "props/Crate01.mdl");
  EXPECT_EQ(m.materials, (std::vector<std::string>{"crate", "metal/rust"}));
  EXPECT_EQ(m.texture_dirs, (std::vector<std::string>{"models/props/"}));
  EXPECT_EQ(m.skins, (std::vector<std::vector<uint16_t>>{{0}, {1}}));
  EXPECT_EQ(m.hull_min, (Vec3{-1, -2, -3}));
  EXPECT_EQ(m.view_max, (Vec3{4, 5, 6}));
  EXPECT_TRUE(m.bones.empty());
  ASSERT_EQ(m.meshes.size(), 1u);
  EXPECT_EQ(m.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  ASSERT_EQ(m.meshes[0].positions.size(), 4u);
  EXPECT_EQ(m.meshes[0].positions[3], (Vec3{3, 9, 0}));
  EXPECT_EQ(m.meshes[0].uvs[2], (std::array<float, 2>{0.2f, 0.4f}));
  EXPECT_EQ(m.lod_count, 1u);
  EXPECT_EQ(mdl::norm_name("A\\B/Cd\xc3\x89"), "a/b/cd\xc3\x89");
}

TEST(Mdl, HeaderAndRecordFailures) {
  const Fixture base;
  auto with = [&](auto change) {
    Fixture f = base;
    change(f);
    return f.error();
  };
  EXPECT_EQ(message_of([&] {
              const Bytes three(3, 0), b = base.v.build(), c = base.x.build();
              mdl::load_lod({three, b, c}, 0);
            }),
            "mdl: ran out at byte 0 of 3");
  const struct {
    std::string message;
    std::function<void(Fixture&)> change;
  } cases[] = {
      {"mdl: mdl version 43 is outside 44..=49", [](Fixture& f) { f.m.version = 43; }},
      {"mdl: mdl version 50 is outside 44..=49", [](Fixture& f) { f.m.version = 50; }},
      {"mdl: mdl id \"IDSV\" is not IDST", [](Fixture& f) { f.m.id = "IDSV"; }},
      {"mdl: mdl id \"\" is not IDST", [](Fixture& f) { f.m.id = std::string(4, '\0'); }},
      {"mdl: negative texture count -1", [](Fixture& f) { f.m.patches = {{204, -1}}; }},
      {"mdl: negative texture offset -5 from 0", [](Fixture& f) { f.m.patches = {{208, -5}}; }},
      {"mdl: texture 0: offset 999999 past end of", [](Fixture& f) { f.m.patches = {{208, 999999}}; }},
      {"mdl: texturedir table: offset 999999 past end of",
       [](Fixture& f) {
         f.m.dirs.clear();
         f.m.patches = {{216, 999999}};
       }},
      {"mdl: skin table: offset 999999 past end of",
       [](Fixture& f) {
         f.m.skins.clear();
         f.m.patches = {{228, 999999}};
       }},
      {"mdl: skin 1 slot 0 references material 1 of 1", [](Fixture& f) { f.m.skins = {{0}, {1}}; }},
      {"mdl: bodypart 0 model 0 mesh 0 material 1 of 1", [](Fixture& f) { f.m.bodyparts[0][0][0].material = 1; }},
      {"mdl: bodypart 0 model 0 mesh 0 material 0 of 0",
       [](Fixture& f) {
         f.m.textures.clear();
         f.m.skins = {{0, 0}};
       }},
      {"mdl: negative mesh lod vertex count -2", [](Fixture& f) { f.m.bodyparts[0][0][0].lod_vertices[7] = -2; }},
      {"mdl has 2 bodyparts, vtx has 1", [](Fixture& f) { f.m.bodyparts.push_back(f.m.bodyparts[0]); }},
      {"bodypart 0: mdl has 2 models, vtx has 1", [](Fixture& f) { f.m.bodyparts[0].push_back({}); }},
      {"bodypart 0 model 0: mdl has 2 meshes, vtx has 1",
       [](Fixture& f) { f.m.bodyparts[0][0].push_back(f.m.bodyparts[0][0][0]); }},
      {"bodypart 0 model 0 mesh 0: vertex 3 of 3 in vvd lod 0", [](Fixture& f) { f.v.counts[0] = 3; }},
  };
  for (const auto& c : cases) {
    const std::string got = with(c.change);
    EXPECT_EQ(got.substr(0, c.message.size()), c.message);
  }
  // Versions 44 and 49 are read; 49 with its longer strip records.
  for (int32_t version : {44, 49}) {
    Fixture f = base;
    f.m.version = f.x.mdl_version = version;
    EXPECT_EQ(f.load().meshes.at(0).indices.size(), 6u) << version;
  }
  // A model without textures whose skins are zeros and that has no meshes loads.
  Fixture none = base;
  none.m.textures.clear();
  none.m.skins = {{0}, {0}};
  none.m.bodyparts = {};
  none.x.bodyparts = {};
  EXPECT_TRUE(none.load().meshes.empty());
}

TEST(Mdl, OnlyModelZeroYieldsMeshesAndTheVertexBaseRunsOverAll) {
  Fixture f;
  auto mesh = [](int32_t n) {
    MeshDesc s;
    s.lod_vertices[0] = n;
    return s;
  };
  // Bodypart 0: models of 3, 5, 7 vertices; bodypart 1: a model of 2 meshes (4 + 3), then another.
  f.m.bodyparts = {{{mesh(3)}, {mesh(5)}, {mesh(7)}}, {{mesh(4), mesh(3)}, {mesh(1)}}};
  f.v.counts[0] = 23;
  f.v.vertices.clear();
  for (int i = 0; i < 23; ++i) f.v.vertices.push_back(vert(float(i)));
  auto lod = [](std::vector<VtxMeshDesc> meshes) { return VtxModelDesc{LodDesc{0, std::move(meshes)}}; };
  const VtxMeshDesc tri{{trilist({0, 1, 2})}};
  f.x.bodyparts = {{lod({tri}), lod({tri}), lod({tri})}, {lod({VtxMeshDesc{{trilist({3, 0, 3, 1, 2, 3})}}, VtxMeshDesc{}}), lod({tri})}};
  const mdl::Model m = f.load();
  ASSERT_EQ(m.meshes.size(), 3u);
  EXPECT_EQ(m.meshes[0].positions[0][0], 0);
  // Bodypart 1 starts after 3 + 5 + 7 vertices; first use order, the shared id once.
  ASSERT_EQ(m.meshes[1].positions.size(), 4u);
  EXPECT_EQ(m.meshes[1].positions[0][0], 18);
  EXPECT_EQ(m.meshes[1].positions[1][0], 15);
  EXPECT_EQ(m.meshes[1].indices, (std::vector<uint32_t>{0, 1, 0, 2, 3, 0}));
  // The empty VTX mesh gives an empty mesh with its material.
  EXPECT_TRUE(m.meshes[2].positions.empty());
  EXPECT_TRUE(m.meshes[2].indices.empty());
}

TEST(Mdl, VtxHeaderAndLodChoice) {
  const Fixture base;
  auto vtx_error = [&](const Bytes& x) {
    const Bytes a = base.m.build(), b = base.v.build();
    return message_of([&] { mdl::load_lod({a, b, x}, 0); });
  };
  VtxDesc v6 = base.x;
  v6.version = 6;
  EXPECT_EQ(vtx_error(v6.build()), "vtx: vtx version 6 is not 7");
  VtxDesc l0 = base.x;
  l0.lods = 0;
  EXPECT_EQ(vtx_error(l0.build()), "vtx: vtx has 0 lods");
  VtxDesc empty;
  empty.lods = 1;
  Bytes e = empty.build();
  ASSERT_EQ(e.size(), 36u);
  EXPECT_EQ(vtx_error(Bytes(e.begin(), e.end() - 1)), "vtx: ran out at byte 32 of 35");
  const mdl::Vtx none = mdl::parse_vtx(e, 48, 3);
  EXPECT_EQ(none.lod_count, 1u);
  EXPECT_EQ(none.lod, 0u);

  // Models of 3 and 4 LODs asked for LOD 5: 2; a -1 switch point at LOD 2 lowers it to 1,
  // a NaN one does not.
  auto lods = [](int n, float switch2) {
    VtxModelDesc m;
    m.resize(size_t(n));
    if (n > 2) m[2].switch_point = switch2;
    return m;
  };
  VtxDesc x;
  x.bodyparts = {{lods(3, 0), lods(4, 0)}};
  mdl::Vtx got = mdl::parse_vtx(x.build(), 48, 5);
  EXPECT_EQ(got.lod_count, 3u);
  EXPECT_EQ(got.lod, 2u);
  x.bodyparts[0][1] = lods(4, -1);
  EXPECT_EQ(mdl::parse_vtx(x.build(), 48, 5).lod, 1u);
  x.bodyparts[0][1] = lods(4, std::nanf(""));
  EXPECT_EQ(mdl::parse_vtx(x.build(), 48, 5).lod, 2u);
  x.bodyparts[0].push_back({});
  EXPECT_EQ(message_of([&] { mdl::parse_vtx(x.build(), 48, 0); }), "vtx bodypart 0 model 2 has 0 lods");

  // The LOD asked for picks its vertex counts.
  Fixture two = base;
  two.m.bodyparts[0][0][0].lod_vertices = {4, 3};
  two.v.counts = {4, 3};
  two.x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{trilist({0, 1, 2, 0, 2, 3})}}}}, LodDesc{1, {VtxMeshDesc{{trilist({0, 1, 2})}}}}}}};
  const mdl::Model m = two.load(1);
  EXPECT_EQ(m.lod, 1u);
  EXPECT_EQ(m.lod_count, 2u);
  EXPECT_EQ(m.meshes[0].indices.size(), 3u);
}

// Triangles of one strip group as vertex ids (ids are 10 + the group vertex number).
std::vector<std::array<uint16_t, 3>> strip(std::vector<uint16_t> indices, uint8_t flags, int32_t version = 48) {
  GroupDesc g;
  for (uint16_t i = 0; i < 8; ++i) g.ids.push_back(uint16_t(10 + i));
  g.indices = indices;
  g.strips = {{0, int32_t(indices.size()), flags}};
  VtxDesc x;
  x.mdl_version = version;
  x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{g}}}}}}};
  return mdl::parse_vtx(x.build(), version, 0).models.at(0).meshes.at(0).triangles;
}

TEST(Mdl, StripsAndTheirFailures) {
  using T = std::vector<std::array<uint16_t, 3>>;
  EXPECT_EQ(strip({0, 1, 2, 3}, 2), (T{{10, 11, 12}, {12, 11, 13}}));
  EXPECT_EQ(strip({0, 1, 1, 2, 3}, 2), (T{{11, 12, 13}}));
  EXPECT_EQ(strip({0, 1, 2, 2, 3, 4}, 2, 49), (T{{10, 11, 12}, {13, 12, 14}}));
  EXPECT_EQ(strip({0, 1}, 2), T{});
  EXPECT_EQ(strip({0, 1, 2, 3, 4, 5}, 3), (T{{10, 11, 12}, {13, 14, 15}}));
  const std::string mesh = "vtx bodypart 0 model 0 lod 0 mesh 0: ";
  EXPECT_EQ(message_of([] { strip({0, 1, 2}, 0); }), mesh + "strip group 0 strip 0 flags 0x0 is neither trilist nor tristrip");
  EXPECT_EQ(message_of([] { strip({0, 1, 2, 3, 4, 5, 6}, 1); }), mesh + "strip group 0 strip 0 trilist of 7 indices");
  EXPECT_EQ(message_of([] { strip({0, 1, 9}, 1); }), mesh + "strip group 0 index 9 of 8 vertices");
  // A trilist is checked whole before its triangles are made: the first bad index in
  // reading order still names the failure.
  EXPECT_EQ(message_of([] { strip({0, 1, 2, 3, 8, 4, 9, 5, 6}, 1); }), mesh + "strip group 0 index 8 of 8 vertices");
  EXPECT_EQ(strip({7, 6, 5, 4, 3, 2, 1, 0, 7}, 1), (T{{17, 16, 15}, {14, 13, 12}, {11, 10, 17}}));
  GroupDesc g = trilist({0, 1, 2});
  g.strips[0].first = 1;
  VtxDesc x;
  x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{g}}}}}}};
  EXPECT_EQ(message_of([&] { mdl::parse_vtx(x.build(), 48, 0); }), mesh + "strip group 0 strip 0 indices 1+3 of 3");
  g.strips[0] = {0, -1, 1};
  x.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{g}}}}}}};
  EXPECT_EQ(message_of([&] { mdl::parse_vtx(x.build(), 48, 0); }), mesh + "negative strip index count -1");
}

TEST(Mdl, VvdHeaderVerticesAndFixups) {
  VvdDesc v;
  v.counts = {2, 1};
  v.vertices = {vert(0), vert(1), vert(2), vert(3)};
  EXPECT_EQ(mdl::parse_vvd(v.build(), 0).size(), 2u);
  const Bytes good = v.build();
  EXPECT_EQ(message_of([&] { mdl::parse_vvd(good, 8); }), "vvd lod 8 of 8");
  EXPECT_EQ(message_of([&] { mdl::parse_vvd(Bytes(good.begin(), good.begin() + 63), 0); }), "ran out at byte 60 of 63");
  auto with = [&](auto change) {
    VvdDesc w = v;
    change(w);
    return message_of([&] { mdl::parse_vvd(w.build(), 0); });
  };
  EXPECT_EQ(with([](VvdDesc& w) { w.id = "IDST"; }), "vvd id \"IDST\" is not IDSV");
  EXPECT_EQ(with([](VvdDesc& w) { w.version = 5; }), "vvd version 5 is not 4");
  EXPECT_EQ(with([](VvdDesc& w) { w.lods = 0; }), "vvd has 0 lods");
  EXPECT_EQ(with([](VvdDesc& w) { w.data_at = 100000; }), "vvd vertex 0 of 0");
  EXPECT_EQ(with([](VvdDesc& w) { w.counts[0] = 5; }), "vvd vertex 4 of 4");
  EXPECT_EQ(with([](VvdDesc& w) { w.counts[0] = -1; }), "negative lod vertex count -1");
  // Fixups of LODs 0, 1 and 2 with LOD 1 chosen: those of 1 and 2 in table order.
  v.fixups = {{0, 0, 1}, {2, 3, 1}, {1, 1, 2}};
  std::vector<mdl::Vertex> got = mdl::parse_vvd(v.build(), 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].position[0], 3);
  EXPECT_EQ(got[1].position[0], 1);
  EXPECT_EQ(got[2].position[0], 2);
  v.fixups = {{0, 3, 2}};
  EXPECT_EQ(message_of([&] { mdl::parse_vvd(v.build(), 0); }), "vvd fixup 0: vvd vertex 4 of 4");
}

// Records that name one range or one record again and again stay bounded.
TEST(Mdl, SharedRecordsAreCapped) {
  // 100,000 fixups over 10,000 vertices, each naming all of them.
  VvdDesc v;
  v.vertices.assign(10000, vert(1));
  v.fixups.assign(100000, Fixup{0, 0, 10000});
  const Bytes vvd = v.build();
  EXPECT_EQ(in_child(64 << 20, [&] {
              return message_of([&] { mdl::parse_vvd(vvd, 0); }) == "vvd fixups name 20000 vertices, the file holds 10000" ? 0 : 1;
            }),
            0);

  // 100,000 VTX bodyparts whose model offsets all reach one model of 1,000 triangles.
  VtxDesc one;
  std::vector<uint16_t> ids;
  for (int t = 0; t < 1000; ++t) ids.insert(ids.end(), {0, 1, 2});
  one.bodyparts = {{{LodDesc{0, {VtxMeshDesc{{trilist(ids)}}}}}}};
  const Bytes small = one.build();
  const size_t n = 100000;
  Buf big;
  big.b.assign(small.begin(), small.begin() + 36);
  big.i32(28, int32_t(n));
  big.grow(8 * n);
  const size_t model = big.size();
  big.b.insert(big.b.end(), small.begin() + 44, small.end());
  for (size_t i = 0; i < n; ++i) big.i32(36 + 8 * i, 1), big.i32(36 + 8 * i + 4, int64_t(model) - int64_t(36 + 8 * i));
  Fixture f;
  f.m.bodyparts = {};
  const Bytes a = f.m.build(), b = f.v.build();
  EXPECT_EQ(in_child(256 << 20, [&] {
              const std::string got = message_of([&] { mdl::load_lod({a, b, big.b}, 0); });
              return got == "vtx: more than 1048576 triangles" ? 0 : 1;
            }),
            0);

  // MDL bodyparts that all reach one model of many meshes.
  MdlDesc m = f.m;
  MeshDesc mesh;
  m.bodyparts = {{std::vector<MeshDesc>(2000, mesh)}};
  Bytes md = m.build();
  int32_t table, models_rel;
  std::memcpy(&table, md.data() + 236, 4);
  std::memcpy(&models_rel, md.data() + table + 12, 4);
  const size_t models_at = size_t(table + models_rel);
  const size_t parts = 50000;
  const size_t new_table = md.size();
  md.resize(md.size() + 16 * parts, 0);
  Buf mb{md};
  for (size_t i = 0; i < parts; ++i)
    mb.i32(new_table + 16 * i + 4, 1), mb.i32(new_table + 16 * i + 12, int64_t(models_at) - int64_t(new_table + 16 * i));
  mb.i32(232, int32_t(parts)), mb.i32(236, int32_t(new_table));
  EXPECT_EQ(in_child(64 << 20, [&] {
              const std::string got = message_of([&] { mdl::load_lod({mb.b, b, small}, 0); });
              return got == fmt::format("mdl: more records than {} bytes hold", mb.size()) ? 0 : 1;
            }),
            0);
}

}  // namespace

namespace {

// Meshes whose ids come in first-use order skip the remap table: each case through both
// paths, skinned and not, gives the same mesh to the bit, or the same failure.
TEST(Mdl, MeshesInFirstUseOrderMatchTheRemap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<uint8_t> records;
  for (int i = 0; i < 40; ++i) {
    mdl::Vertex v;
    v.weights = {0.5f, 0.3f, 0.2f};
    v.bones = {uint8_t(i % 3), uint8_t((i + 1) % 5), uint8_t(i % 2)};  // 3 and 4: past the skin
    v.bone_count = uint8_t(i % 4);
    v.position = {float(i), float(i % 7) * 0.5f, -float(i) / 3};
    v.normal = {float(i % 3) - 1, 0.5f, i % 9 == 0 ? 0.0f : 1.0f};
    if (i == 17) v.normal = {nan, 1, 0};
    v.uv = {float(i) / 40, 1 - float(i) / 40};
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    records.insert(records.end(), b, b + sizeof v);
  }
  mdl::Mat4 turn{}, shift{};
  turn[0] = {0, -1, 0, 1}, turn[1] = {1, 0, 0, 2}, turn[2] = {0, 0, 1, 3}, turn[3] = {0, 0, 0, 1};
  shift[0] = {2, 0, 0, -1}, shift[1] = {0, 1, 0.5f, 0}, shift[2] = {0, 0, 1, 4}, shift[3] = {0, 0, 0, 1};
  const std::vector<mdl::Mat4> skin = {turn, shift, turn};
  auto strip = [](uint16_t n) {
    mdl::VtxMesh m;
    for (uint16_t t = 0; t + 2 < n; ++t) m.triangles.push_back({t, uint16_t(t + 1), uint16_t(t + 2)});
    return m;
  };
  const struct {
    const char* name;
    mdl::VtxMesh vtx;
    uint64_t start;
  } cases[] = {
      {"a strip", strip(23), 0},
      {"a strip from a base", strip(23), 9},
      {"shared and repeated ids", {{{0, 1, 2}, {2, 1, 3}, {0, 0, 0}, {3, 4, 2}, {5, 4, 3}}}, 4},
      {"a triangle with its ids late", {{{0, 1, 2}, {4, 3, 2}}}, 0},
      {"an id skipped", {{{0, 2, 3}, {1, 2, 3}}}, 0},
      {"ids starting above 0", {{{1, 2, 3}}}, 0},
      {"nothing", {}, 5},
      {"a strip past the records", strip(12), 30},
      {"past the records out of order", {{{0, 5, 1}, {2, 3, 4}}}, 36},
  };
  struct Case {
    std::string name;
    mdl::VtxMesh vtx;
    uint64_t start;
  };
  std::vector<Case> all;
  for (const auto& c : cases) all.push_back({c.name, c.vtx, c.start});
  // Ids are checked eight (with AVX2 sixteen) at a time: one id late (or early) at
  // every place of a run of 48, and the largest id there can be, in a step and after.
  for (size_t at = 0; at < 48; ++at)
    for (const int step : {1, -1}) {
      std::vector<uint16_t> ids;
      for (uint16_t k = 0; k < 48; ++k) ids.push_back(uint16_t(k / 2));  // 0 0 1 1 2 2 ...
      ids[at] = uint16_t(std::max(0, int(ids[at]) + step));
      Case c{"id " + std::to_string(at) + (step > 0 ? " late" : " early"), {}, 3};
      for (size_t t = 0; t < 16; ++t) c.vtx.triangles.push_back({ids[3 * t], ids[3 * t + 1], ids[3 * t + 2]});
      all.push_back(std::move(c));
    }
  all.push_back({"the largest id", {{{0, 1, 2}, {3, 4, 5}, {6, 7, 0xFFFF}, {1, 2, 3}}}, 0});
  all.push_back({"the largest id in a step",
                 {{{0, 1, 2}, {3, 0xFFFF, 5}, {6, 7, 8}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, 0});
  struct Restore {
    ~Restore() { mdl::mesh_without_avx2 = false; }
  } restore;
  for (const auto& c : all)
    for (const bool sse2 : {false, true})
      for (const std::vector<mdl::Mat4>* s : {static_cast<const std::vector<mdl::Mat4>*>(nullptr), &skin}) {
        SCOPED_TRACE(c.name + (s ? ", skinned" : "") + (sse2 ? ", SSE2" : ""));
        mdl::mesh_without_avx2 = sse2;
        const std::string fast_error = message_of([&] { mdl::mesh_of(c.vtx, records, c.start, s, 2); });
        const std::string plain_error = message_of([&] { mdl::mesh_of(c.vtx, records, c.start, s, 2, true); });
        EXPECT_EQ(fast_error, plain_error);
        if (plain_error != "no error") {
          EXPECT_NE(plain_error.find("in vvd lod 2"), std::string::npos) << plain_error;
          continue;
        }
        const mdl::Mesh fast = mdl::mesh_of(c.vtx, records, c.start, s, 2);
        const mdl::Mesh plain = mdl::mesh_of(c.vtx, records, c.start, s, 2, true);
        EXPECT_EQ(fast.indices, plain.indices);
        ASSERT_EQ(fast.positions.size(), plain.positions.size());
        ASSERT_EQ(fast.normals.size(), plain.normals.size());
        ASSERT_EQ(fast.uvs.size(), plain.uvs.size());
        for (size_t i = 0; i < plain.positions.size(); ++i) {
          EXPECT_EQ(std::memcmp(&fast.positions[i], &plain.positions[i], sizeof(Vec3)), 0) << i;
          EXPECT_EQ(std::memcmp(&fast.normals[i], &plain.normals[i], sizeof(Vec3)), 0) << i;
          EXPECT_EQ(std::memcmp(&fast.uvs[i], &plain.uvs[i], sizeof(fast.uvs[i])), 0) << i;
        }
      }
  // The plain path numbers the ids as met: 4 3 2 after 0 1 2 become 3 4 2.
  const mdl::Mesh late = mdl::mesh_of({{{0, 1, 2}, {4, 3, 2}}}, records, 0, nullptr, 0);
  EXPECT_EQ(late.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 2}));
  EXPECT_EQ(late.positions[3], (Vec3{4, 2, -4.0f / 3}));
}

// The AVX2 scan of a mesh's ids against its definition: the largest id, whether each is
// at most one past the largest before it (an id of 0xFFFF may answer "no"), the ids
// widened. Every length to 70 around its steps of 16, one id late or early at every
// place, random runs, and 0xFFFF in a step, in the tail and after all the ids below it.
TEST(Mdl, FirstUseScanWithAvx2MatchesItsDefinition) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  std::vector<std::vector<uint16_t>> runs;
  for (size_t n = 0; n <= 70; ++n) {
    std::vector<uint16_t> ids;
    for (size_t k = 0; k < n; ++k) ids.push_back(uint16_t(k / 2));  // 0 0 1 1 2 2 ...
    runs.push_back(ids);
    for (size_t at = 0; at < n; ++at)
      for (const int step : {2, 1, -1}) {
        std::vector<uint16_t> v = ids;
        v[at] = uint16_t(std::max(0, int(v[at]) + step));
        runs.push_back(v);
      }
  }
  std::mt19937 rng(67);
  for (int r = 0; r < 300; ++r) {
    std::vector<uint16_t> ids;
    int top = -1;
    const size_t n = rng() % 100;
    // Mostly ids already seen or the next one, now and then one further on.
    for (size_t k = 0; k < n; ++k) {
      const int id = rng() % 20 == 0 ? top + 2 : int(rng() % uint32_t(top + 2));
      ids.push_back(uint16_t(id));
      top = std::max(top, id);
    }
    runs.push_back(ids);
  }
  for (const size_t at : {0, 5, 15, 16, 23, 40}) {
    std::vector<uint16_t> ids(41, 3);
    ids[at] = 0xFFFF;
    runs.push_back(ids);
  }
  std::vector<uint16_t> every(65536);
  for (size_t k = 0; k < every.size(); ++k) every[k] = uint16_t(k);
  runs.push_back(every);
  for (const auto& ids : runs) {
    int32_t top = -1;
    bool in_order = true, widest = false;
    for (const uint16_t id : ids) {
      in_order &= id <= top + 1;
      top = std::max(top, int32_t(id));
      widest |= id == 0xFFFF;
    }
    std::vector<uint32_t> out(ids.size() + 1, 7);
    const mdl::kernels::FirstUse got = mdl::kernels::first_use_avx2(ids.data(), ids.size(), out.data());
    SCOPED_TRACE(testing::PrintToString(ids.size() < 80 ? ids : std::vector<uint16_t>{}));
    EXPECT_EQ(got.top, top);
    if (widest) {
      EXPECT_TRUE(!got.in_order || in_order);
    } else {
      EXPECT_EQ(got.in_order, in_order);
    }
    EXPECT_TRUE(std::equal(ids.begin(), ids.end(), out.begin()));
    EXPECT_EQ(out.back(), 7u);  // nothing written past them
  }
}

// Skinning takes an AVX2 loop where the processor has one: it must give the SSE2 loop's
// bits for every bone count, bone ids past the skin, zero, negative, denormal and huge
// weights and values, unusable normals, in order and remapped, at every count around the
// blocks of 8 and batches of 64 it works in. Two NaNs meeting in a sum give either one,
// as the compiler orders the operands, so any NaN stands for any NaN.
TEST(Mdl, SkinningWithAvx2MatchesTheSse2Loop) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = 1e-40f, huge = 3e38f;
  std::vector<mdl::Vertex> verts;
  auto add = [&](std::array<float, 3> w, std::array<uint8_t, 3> b, uint8_t n, Vec3 p, Vec3 nrm) {
    mdl::Vertex v;
    v.weights = w, v.bones = b, v.bone_count = n, v.position = p, v.normal = nrm;
    v.uv = {float(verts.size()) / 7, std::bit_cast<float>(0x7FA00000u + uint32_t(verts.size()))};
    verts.push_back(v);
  };
  // Edge cases first: every bone count with ids in and past the skin (3 is the identity).
  for (uint8_t n : {0, 1, 2, 3, 4, 255})
    for (std::array<uint8_t, 3> b : {std::array<uint8_t, 3>{0, 1, 2}, {2, 3, 200}, {255, 0, 1}, {1, 1, 1}})
      add({0.5f, 0.3f, 0.2f}, b, n, {1.5f, -2.25f, 3}, {0.3f, -0.4f, 0.866f});
  add({0, 0, 0}, {0, 1, 2}, 3, {1, 2, 3}, {0, 0, 1});         // zero weights
  add({-0.0f, 0, -0.0f}, {0, 1, 2}, 3, {-0.0f, 0, -0.0f}, {-0.0f, 1, 0});
  add({-0.5f, 1.5f, 0}, {1, 0, 2}, 2, {4, 5, 6}, {1, 1, 1});  // negative
  add({tiny, 1, tiny}, {0, 1, 2}, 3, {tiny, -tiny, tiny}, {tiny, tiny, tiny});  // denormal
  add({huge, huge, 1}, {0, 1, 2}, 3, {huge, -huge, 1}, {huge, huge, 0});        // overflow
  add({1, 0, 0}, {2, 0, 0}, 1, {inf, 0, 0}, {nan, 1, 0});
  add({0.5f, 0.5f, 0}, {0, 1, 0}, 2, {1, 1, 1}, {0, 0, 0});  // a zero normal keeps its own
  add({0.5f, 0.5f, 0}, {0, 1, 0}, 2, {1, 1, 1}, {1e-30f, 0, 0});  // length underflows
  // Then random ones.
  std::mt19937 rng(67);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<int> bone(0, 4), count(0, 4);
  while (verts.size() < 700) {
    const float scale = std::ldexp(1.0f, int(rng() % 40) - 20);
    add({unit(rng) + 0.5f, unit(rng), unit(rng) * 0.25f}, {uint8_t(bone(rng)), uint8_t(bone(rng)), uint8_t(bone(rng))},
        uint8_t(count(rng)), {unit(rng) * scale, unit(rng) * scale, unit(rng) * scale}, {unit(rng), unit(rng), unit(rng)});
  }
  std::vector<uint8_t> records(48 * verts.size());
  std::memcpy(records.data(), verts.data(), records.size());
  std::vector<uint8_t> odd_records(records.size() + 1);
  std::memcpy(odd_records.data() + 1, records.data(), records.size());
  mdl::Mat4 turn{}, shear{}, odd{};
  turn[0] = {0.36f, 0.48f, -0.8f, 10}, turn[1] = {-0.8f, 0.6f, 0, -20}, turn[2] = {0.48f, 0.64f, 0.6f, 0.5f};
  shear[0] = {2, -0.0f, 0.5f, -1}, shear[1] = {0, 1, 0.25f, 0}, shear[2] = {-0.0f, 0, 3, 4};
  odd[0] = {tiny, 1e30f, -1, tiny}, odd[1] = {1, -tiny, 0, 1e-38f}, odd[2] = {-1e30f, 0.1f, 7, huge};
  for (mdl::Mat4* m : {&turn, &shear, &odd}) (*m)[3] = {0, 0, 0, 1};
  const std::vector<mdl::Mat4> skin = {turn, shear, odd};

  auto same = [](float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  struct Restore {
    ~Restore() { mdl::mesh_without_avx2 = false; }
  } restore;
  for (const size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 72, 73, 129, 700})
    for (const bool remapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << (remapped ? " remapped" : " in order"));
      // In order, then the same vertices taken last first through the remap table.
      mdl::VtxMesh vtx;
      for (size_t i = 0; i < n; i += 3) {
        std::array<uint16_t, 3> t{};
        for (size_t k = 0; k < 3; ++k) {
          const size_t id = std::min(i + k, n - 1);
          t[k] = uint16_t(remapped ? n - 1 - id : id);
        }
        vtx.triangles.push_back(t);
      }
      mdl::mesh_without_avx2 = true;
      const mdl::Mesh plain = mdl::mesh_of(vtx, records, 0, &skin, 0);
      mdl::mesh_without_avx2 = false;
      const mdl::Mesh fast = mdl::mesh_of(vtx, records, 0, &skin, 0);
      // Records read straight from a file sit at any byte.
      const mdl::Mesh at_odd = mdl::mesh_of(vtx, std::span(odd_records).subspan(1), 0, &skin, 0);
      ASSERT_EQ(fast.positions.size(), n);
      ASSERT_EQ(at_odd.positions.size(), n);
      ASSERT_EQ(plain.positions.size(), n);
      EXPECT_EQ(fast.indices, plain.indices);
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
          EXPECT_PRED2(same, fast.positions[i][c], plain.positions[i][c]) << "position " << i << "." << c;
          EXPECT_PRED2(same, fast.normals[i][c], plain.normals[i][c]) << "normal " << i << "." << c;
          EXPECT_PRED2(same, at_odd.positions[i][c], plain.positions[i][c]) << "position at odd " << i << "." << c;
          EXPECT_PRED2(same, at_odd.normals[i][c], plain.normals[i][c]) << "normal at odd " << i << "." << c;
          if (c < 2) {
            EXPECT_EQ(std::bit_cast<uint32_t>(fast.uvs[i][c]), std::bit_cast<uint32_t>(plain.uvs[i][c])) << i;
          }
        }
    }
}

}  // namespace
