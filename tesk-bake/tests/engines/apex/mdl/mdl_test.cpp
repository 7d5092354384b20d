/*
 * Writes model assets into in-memory paks and checks that the reader returns their names, levels,
 * meshes and collision parts, or fails with the exact message expected. Most tests start from
 * `one_mesh_model`, change one thing and read it back through Loaded, which writes the pak and
 * opens a view on it. Others call the vertex layout, normal, byte-range and collision functions
 * directly. The grouped decoders are checked bit for bit against their one-at-a-time versions, so
 * the two must change together.
 */
#include "engines/apex/mdl/mdl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/error.h"
#include "engines/apex/support/bvh_writer.h"
#include "engines/apex/support/collision_writer.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/mdl_writer.h"
#include "support/bounded.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::GroupSpec;
using apex_test::MeshRec;
using apex_test::ModelAsset;
using tesk::Vec3;

using apex_test::error_of;

// Float positions, a packed normal, a colour and one texture coordinate: 28 B.
constexpr uint64_t FLOAT_FLAGS = 1 | 0x200 | 0x10 | (uint64_t(2) << 24);
// Packed positions and a normal only: 12 B.
constexpr uint64_t PACKED_FLAGS = 2 | 0x200;
// A field value of 256 stands for 0, so both nine-bit fields hold zero and the remaining axis
// carries the whole length.
constexpr uint32_t UP = (3u << 29) | (256u << 10) | (256u << 19);  // (0, 0, 1)

// Makes each vertex recognisable by its number: vertex 2 has position (2, 2, 3) when `at` is 0,
// texture coordinate (0.5, 2) and alpha 102. A reader that mixes up stride or order then gives
// visibly wrong values.
MeshRec float_mesh(size_t n, std::vector<uint16_t> indices, float at = 0) {
  MeshRec r;
  r.flags = FLOAT_FLAGS;
  r.vertex_count = uint32_t(n);
  r.vertex_size = 28;
  for (size_t i = 0; i < n; ++i) {
    Bytes v(28, 0);
    float p[3] = {at + float(i), 2, 3}, uv[2] = {0.5f, float(i)};
    std::memcpy(v.data(), p, 12);
    std::memcpy(v.data() + 12, &UP, 4);
    // Only the fourth colour byte should come through. The 9 in the first checks that the reader
    // replaces red with 255.
    v[16] = 9, v[19] = uint8_t(100 + i);
    std::memcpy(v.data() + 20, uv, 8);
    r.vertices.insert(r.vertices.end(), v.begin(), v.end());
  }
  r.indices = std::move(indices);
  return r;
}

// A valid model with two levels, switching at 0 and 40. In `parts`, 1 is the mesh's material and 0
// its slot in a level. The group's mask has one bit per level, so 0b11 fills both, with 3 and 4
// vertices.
ModelAsset one_mesh_model() {
  ModelAsset m;
  m.studio.materials = {0xAA, 0xBB};
  m.studio.parts = {{{1, 0}}};
  m.studio.switches = {0, 40};
  GroupSpec g;
  g.mask = 0b11;
  g.levels = {{float_mesh(3, {0, 1, 2})}, {float_mesh(4, {0, 1, 2, 2, 3, 0, 1})}};
  m.studio.groups = {g};
  m.studio.surface = "metal";
  m.studio.mass = 12.5f;
  return m;
}

// Model i gets GUID 100 + i and becomes asset i of the only pak, which is why `read` can index the
// assets directly.
struct Loaded {
  vfs::ApexVfs view;
  explicit Loaded(const std::vector<ModelAsset>& models) : view(make(models)) {}
  static vfs::ApexVfs make(const std::vector<ModelAsset>& models) {
    apex_test::PakSpec spec;
    for (size_t i = 0; i < models.size(); ++i) apex_test::add_model(spec, models[i], 100 + i);
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_x.rpak"));
    return vfs::ApexVfs("/nonexistent-apex-mdl", "mp_x", std::move(paks));
  }
  mdl::Model read(size_t i = 0) const { return mdl::read(view, view.paks[0], view.paks[0].assets[i]); }
};

TEST(Mdl, ReadsNameMaterialsLevelsAndMeshes) {
  Loaded l({one_mesh_model()});
  auto m = l.read();
  EXPECT_EQ(m.name, "mdl/props/x.rmdl");
  EXPECT_EQ(m.materials, (std::vector<uint64_t>{0xAA, 0xBB}));
  EXPECT_EQ(m.surface, "metal");
  EXPECT_EQ(m.mass, 12.5f);
  ASSERT_EQ(m.lods.size(), 2u);
  EXPECT_EQ(m.lods[1].switch_value, 40);
  ASSERT_EQ(m.lods[0].meshes.size(), 1u);
  const auto& mesh = m.lods[0].meshes[0];
  EXPECT_EQ(mesh.material, 1);
  EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_EQ(mesh.vertices.size(), 3u);
  const auto& v = mesh.vertices[2];
  EXPECT_EQ(v.position, (Vec3{2, 2, 3}));
  EXPECT_EQ(v.normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(v.uv, (std::array<float, 2>{0.5f, 2}));
  EXPECT_EQ(v.color, (std::array<uint8_t, 4>{255, 255, 255, 102}));
  // The flags give no second coordinate set and no tangent, so the one reads as zeros and the
  // other as absent.
  EXPECT_EQ(v.lightmap_uv, (std::array<float, 2>{0, 0}));
  EXPECT_FALSE(v.tangent.has_value());
  EXPECT_EQ(v.alpha_cut, 0);
  // Seven indices are two triangles.
  EXPECT_EQ(m.lods[1].meshes[0].indices.size(), 6u);
}

TEST(Mdl, EdgeCases) {
  // The GUID name, no vertex groups (no vertex data read), more than 8 levels.
  {
    ModelAsset a = one_mesh_model();
    a.name.reset();
    a.studio.groups.clear();
    a.studio.switches = std::vector<float>(10, 1);
    Loaded l({a});
    auto m = l.read();
    // 0x64 is 100, the GUID that Loaded gives the first model.
    EXPECT_EQ(m.name, "0x0000000000000064");
    EXPECT_EQ(m.lods.size(), 8u);
    for (const auto& lod : m.lods) EXPECT_TRUE(lod.meshes.empty());
  }
  // A mask naming a level the model lacks, flags 0, packed positions, compression 0
  // with a wrong stored size, the surface name at FIX(1) = 0.
  {
    ModelAsset a = one_mesh_model();
    a.studio.surface_at_start = true;
    GroupSpec high;
    // Bit 2 means a third level, and the model has two. The group is passed over rather than
    // refused.
    high.mask = 0b100;
    high.levels = {{float_mesh(3, {0, 1, 2})}};
    GroupSpec empty;
    empty.mask = 0b1;
    // A default record has flags 0, which marks a mesh without vertices. It is left out, so level
    // 0 ends up empty although a group names it.
    empty.levels = {{MeshRec{}}};
    empty.stored = 999999;
    MeshRec packed;
    packed.flags = PACKED_FLAGS;
    packed.vertex_count = 1;
    packed.vertex_size = 12;
    packed.vertices.resize(12);
    // x and y take 21 bits and z takes 22, in steps of 1/1024 with offsets of 1024, 1024 and 2048.
    // So x is (1024 * 1024 + 1) / 1024 - 1024 = 1/1024, y is 1536 - 1024 = 512 and z is 3072.5 -
    // 2048 = 1024.5.
    const uint64_t p = (1024 * 1024 + 1) | (uint64_t(1536 * 1024) << 21) | (uint64_t(3072 * 1024 + 512) << 42);
    std::memcpy(packed.vertices.data(), &p, 8);
    std::memcpy(packed.vertices.data() + 8, &UP, 4);
    packed.indices = {0, 0, 0};
    GroupSpec pg;
    pg.mask = 0b10;
    pg.levels = {{packed}};
    a.studio.groups = {high, empty, pg};
    Loaded l({a});
    auto m = l.read();
    EXPECT_EQ(m.surface, "");  // the header's first byte is 0
    EXPECT_TRUE(m.lods[0].meshes.empty());
    ASSERT_EQ(m.lods[1].meshes.size(), 1u);
    EXPECT_EQ(m.lods[1].meshes[0].vertices[0].position, (Vec3{1.0f / 1024, 512, 1024.5f}));
    EXPECT_EQ(m.lods[1].meshes[0].vertices[0].uv, (std::array<float, 2>{0, 0}));
    // Without a colour in the vertex, alpha is 255 and not 0.
    EXPECT_EQ(m.lods[1].meshes[0].vertices[0].color[3], 255);
  }
  // A Kestrune group.
  {
    ModelAsset a = one_mesh_model();
    a.studio.groups[0].compression = 3;
    Loaded l({a});
    // Reads the second level, so the mesh must still be found at its place in the unpacked bytes.
    EXPECT_EQ(l.read().lods[1].meshes[0].vertices.size(), 4u);
  }
}

// Indices are widened in runs of several hundred: every one kept across the runs, the
// part triangle left off, and an index past the vertices found in a later run.
TEST(Mdl, IndicesAcrossRuns) {
  std::vector<uint16_t> indices;
  // 1537 is 3 * 512 + 1, so one index is left over and the expected list stops one short. The
  // values stay below 1000, the vertex count, so each is valid.
  for (size_t i = 0; i < 1537; ++i) indices.push_back(uint16_t(i * 7 % 1000));
  ModelAsset a = one_mesh_model();
  a.studio.groups[0].levels[0][0] = float_mesh(1000, indices);
  const std::vector<uint32_t> want(indices.begin(), indices.end() - 1);
  EXPECT_EQ(Loaded({a}).read().lods[0].meshes[0].indices, want);
  // 1000 is the first value past the end, since the vertices are numbered 0 to 999.
  a.studio.groups[0].levels[0][0].indices[700] = 1000;
  Loaded bad({a});
  EXPECT_EQ(error_of([&] { bad.read(); }), "mdl/props/x.rmdl: vertex group 0: an index past the mesh's 1000 vertices");
}

TEST(Mdl, VertexDataFromAStreamingFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("apex_mdl_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ModelAsset a = one_mesh_model();
  a.streamed = true;
  a.studio.groups[0].compression = 3;
  apex_test::PakSpec spec;
  // The pak gives a path with backslashes, while the file is written straight into `dir`, so the
  // lookup has to go by the last part of the name.
  spec.starpak_names = apex_test::name_block({"paks\\Win64\\m.starpak"});
  // For a streamed model the vertex bytes are returned for the test to store, instead of being
  // read from the pak.
  Bytes data = apex_test::add_model(spec, a, 5);
  // The stream is a temporary and closes at the end of this statement, so the whole file is on
  // disk before the model is read.
  std::ofstream((dir / "m.starpak").string(), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<rpak::Rpak> paks;
  paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_x.rpak"));
  vfs::ApexVfs v(dir.string(), "mp_x", std::move(paks));
  auto m = mdl::read(v, v.paks[0], v.paks[0].assets[0]);
  ASSERT_EQ(m.lods[1].meshes.size(), 1u);
  EXPECT_EQ(m.lods[1].meshes[0].vertices[3].position, (Vec3{3, 2, 3}));
  std::filesystem::remove_all(dir);
}

// A wrong version or asset kind is reported without the model's name; the later failures put the
// name first.
TEST(Mdl, FailuresCarryTheName) {
  struct Case {
    const char* name;
    // Each edit is applied to a fresh valid model, so the message can only come from that change.
    // The size 268435457 is 2^28 + 1.
    std::function<void(ModelAsset&)> edit;
    std::string message;
  } cases[] = {
      {"version", [](ModelAsset& a) { a.version = 19; }, "mdl_ v19, this build reads v20"},
      {"no cpu data", [](ModelAsset& a) { a.cpu_data = false; }, "mdl/props/x.rmdl: the model has no CPU data"},
      {"source name", [](ModelAsset& a) { a.studio.source_field = 0x11; },
       "mdl/props/x.rmdl: a studio header of a layout this build does not know (source name at 0x100)"},
      {"negative size", [](ModelAsset& a) { a.studio.groups[0].size = -1; },
       "mdl/props/x.rmdl: vertex group 0 has a negative size"},
      {"too many bytes", [](ModelAsset& a) { a.studio.groups[0].size = 268435457; },
       "mdl/props/x.rmdl: 268435457 B of vertex groups"},
      {"compression", [](ModelAsset& a) { a.studio.groups[0].compression = 5; },
       "mdl/props/x.rmdl: vertex group 0 is compressed with type 5, which this build does not read"},
      {"slot", [](ModelAsset& a) { a.studio.parts = {{{0, 3}}}; },
       "mdl/props/x.rmdl: vertex group 0: a mesh names slot 3 of a level with 1"},
      {"vertex size", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].vertex_size = 24; },
       "mdl/props/x.rmdl: vertex group 0: vertex flags 0x2000211 lay out 28 B and the mesh says 24"},
      {"index", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].indices = {0, 1, 3}; },
       "mdl/props/x.rmdl: vertex group 0: an index past the mesh's 3 vertices"},
      {"position format", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].flags = 0x200; },
       "mdl/props/x.rmdl: vertex group 0: vertex position format 0"},
      {"normal", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].flags = 1; },
       "mdl/props/x.rmdl: vertex group 0: a vertex without a packed normal (flags 0x1)"},
      {"uv format", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].flags = 1 | 0x200 | (uint64_t(3) << 28); },
       "mdl/props/x.rmdl: vertex group 0: texture coordinate format 3"},
      {"vertex bytes", [](ModelAsset& a) { a.studio.groups[0].levels[0][0].vertex_count = 1000; },
       "mdl/props/x.rmdl: vertex group 0: the vertex group ends at "},
  };
  for (const auto& c : cases) {
    ModelAsset a = one_mesh_model();
    c.edit(a);
    Loaded l({a});
    // Compares only the start of the message, because the "vertex bytes" text goes on with offsets
    // that depend on the writer's layout.
    EXPECT_TRUE(error_of([&] { l.read(); }).starts_with(c.message)) << c.name << ": " << error_of([&] { l.read(); });
  }
  // Not a model; vertex data in neither place.
  {
    apex_test::PakSpec spec;
    apex_test::add_model(spec, one_mesh_model(), 7);
    // Changes just the kind; everything else is still a valid model, so the kind check itself must
    // refuse it.
    std::memcpy(spec.entries[0].kind, "txtr", 4);
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(spec), "mp_x.rpak"));
    vfs::ApexVfs v("/nonexistent-apex-mdl", "mp_x", std::move(paks));
    EXPECT_EQ(error_of([&] { mdl::read(v, v.paks[0], v.paks[0].assets[0]); }),
              "asset 0x0000000000000007 is a txtr, not a model");
    // Vertex data neither streamed nor in the pak.
    apex_test::PakSpec s2;
    ModelAsset a = one_mesh_model();
    a.streamed = true;
    apex_test::add_model(s2, a, 7);
    // `streamed` has already taken the vertex data out of the pak, and -1 removes the streaming
    // position as well, which leaves the reader with no source.
    s2.entries[0].streamed = -1;
    std::vector<rpak::Rpak> p2;
    p2.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(s2), "mp_x.rpak"));
    vfs::ApexVfs v2("/nonexistent-apex-mdl", "mp_x", std::move(p2));
    EXPECT_EQ(error_of([&] { mdl::read(v2, v2.paks[0], v2.paks[0].assets[0]); }),
              "mdl/props/x.rmdl: the model's vertex data is in neither its pak nor a streaming file");
  }
}

// The stated size must be refused before memory is taken for it. The read runs under a bound of 64
// MiB, far below the 2147483647 B the group claims, so allocating first would fail the test.
TEST(Mdl, HugeCompressedGroupIsRefusedBeforeItsBuffer) {
  ModelAsset a = one_mesh_model();
  a.studio.groups[0].compression = 3;
  a.studio.groups[0].size = 0x7FFFFFFF;
  Loaded l({a});
  int status = kestrune_test::run_bounded(
      [&] { return error_of([&] { l.read(); }) == "mdl/props/x.rmdl: vertex group 0 unpacks to 2147483647 B"; }, 20,
      uint64_t(64) << 20);
  EXPECT_EQ(status, 0);
}

TEST(Mdl, LayoutsAndNormals) {
  // The position takes 12 B and flag 0x1000 adds 8, which puts the normal at 20, the colour at 24
  // and the coordinates at 28. The second pair of floats, in the field at bit 36, ends the vertex
  // at 44.
  auto l = mdl::Layout::of(FLOAT_FLAGS | 0x1000 | (uint64_t(2) << 36));
  EXPECT_EQ(l.normal, 20u);
  EXPECT_EQ(l.colour, 24u);
  EXPECT_EQ(l.uv, 28u);
  EXPECT_EQ(l.size, 44u);
  // Expected values from numpy's float32 arithmetic of the same formula.
  struct Case {
    uint32_t bits;
    Vec3 want;
  } cases[] = {{0x324b000, {0.843940675f, -0.516293108f, 0.145621136f}},
               {0x3fa02800, {-0.571819425f, -0.592739642f, 0.567170501f}},
               {0x48040000, {0, 0, 1}},
               {0x7007fc00, {0.576595545f, -0.578856707f, -0.576595545f}}};
  // In the first row, the field at bit 10 holds 300 and the one at bit 19 holds 100. They give z =
  // (300 - 256) / 255 = 0.1725 and y = (100 - 256) / 255 = -0.6118 beside x = 1, and dividing by
  // the length 1.1849 yields the expected values. In the last row, bit 28 makes the main axis
  // negative. The third row has 2 in the top two bits where UP has 3, and both give (0, 0, 1).
  for (const auto& c : cases) {
    auto n = mdl::unpack_normal32(c.bits);
    EXPECT_NEAR(n.x, c.want.x, 1e-6) << std::hex << c.bits;
    EXPECT_NEAR(n.y, c.want.y, 1e-6) << std::hex << c.bits;
    EXPECT_NEAR(n.z, c.want.z, 1e-6) << std::hex << c.bits;
  }
}

// The grouped unpack gives each word's `unpack_normal32` bit for bit: every pattern of
// the bits it reads, words at odd addresses and strides, and runs of every length
// around its group size.
TEST(Mdl, GroupedNormalsMatchOneAtATime) {
  // Compares bits, since == would treat 0 and -0 as equal and NaN as different from itself.
  auto same = [](const Vec3& a, const Vec3& b) {
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
           std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
           std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
  };
  // Words start at byte 1, so they are unaligned, and the gaps hold 0xA5, so reading from a wrong
  // place shows up.
  auto check = [&](const std::vector<uint32_t>& words, size_t stride) {
    std::vector<uint8_t> bytes(1 + words.size() * stride, 0xA5);
    for (size_t i = 0; i < words.size(); ++i) std::memcpy(bytes.data() + 1 + i * stride, &words[i], 4);
    std::vector<tesk_bake::ir::SceneVertex> out(words.size());
    mdl::unpack_normals32(bytes.data() + 1, stride, out);
    // Counting the mismatches gives one report per run rather than up to two million.
    size_t wrong = 0;
    for (size_t i = 0; i < words.size(); ++i)
      if (!same(out[i].normal, mdl::unpack_normal32(words[i]))) ++wrong;
    EXPECT_EQ(wrong, 0u) << words.size() << " words, stride " << stride;
  };
  std::vector<uint32_t> all;
  // `v` covers bits 10 to 30. Bit 31 and the low ten bits are varied too, to show that they do not
  // affect the result.
  for (uint32_t v = 0; v < (1u << 21); ++v) all.push_back((v << 10) | (v & 0x3FF) | (v & 1 ? 0x80000000u : 0));
  check(all, 4);
  // The counts are multiples of 997, from 0 to 8973. As 997 is odd, they leave every possible
  // remainder after groups of 4 or 8.
  for (size_t count = 0; count < 10; ++count)
    check(std::vector<uint32_t>(all.begin() + 4000, all.begin() + 4000 + ptrdiff_t(count) * 997), 7);
}

// The four-at-a-time decode gives each record's `decode_vertex` bit for bit, and only
// values: for float and packed positions, with and without colour and coordinates, the
// 8 B gap and a second coordinate set; random records (NaN bits and all) at an odd
// address; counts around its groups of four, and a part record at the end, which it
// leaves. It appends after the vertices there, into room that held other vertices, and
// sets every field.
TEST(Mdl, VerticesMatchOneAtATime) {
  using tesk_bake::ir::SceneVertex;
  const uint64_t layouts[] = {1 | 0x200,
                              PACKED_FLAGS,
                              FLOAT_FLAGS,
                              PACKED_FLAGS | 0x10,
                              PACKED_FLAGS | (uint64_t(2) << 24) | (uint64_t(2) << 28),
                              FLOAT_FLAGS | 0x1000,
                              PACKED_FLAGS | 0x4000 | (uint64_t(2) << 32)};
  // Flattens the fields into bytes, so NaN values compare by their bits and struct padding is left
  // out. For the tangent only its presence is recorded.
  auto fields = [](const SceneVertex& v) {
    std::array<uint8_t, 46> b{};
    std::memcpy(b.data(), &v.position, 12);
    std::memcpy(b.data() + 12, &v.normal, 12);
    std::memcpy(b.data() + 24, v.uv.data(), 8);
    std::memcpy(b.data() + 32, v.lightmap_uv.data(), 8);
    std::memcpy(b.data() + 40, v.color.data(), 4);
    b[44] = v.alpha_cut, b[45] = v.tangent.has_value();
    return b;
  };
  // Every value differs from what a decoded vertex should hold by default, so a field the decoder
  // forgets to set would keep a trace of it.
  SceneVertex used;
  used.tangent = std::array<float, 4>{1, 2, 3, 4};
  used.position = {5, 6, 7}, used.lightmap_uv = {8, 9}, used.color = {1, 2, 3, 4}, used.alpha_cut = 7;
  // The fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 rng(77);
  for (const uint64_t flags : layouts) {
    const mdl::Layout l = mdl::Layout::of(flags);
    for (const size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 256, 1001}) {
      // One byte to make the address odd, `count` whole records, then a record short of one byte.
      // With count 0 and 28 B records that leaves 27 bytes, from which nothing may be decoded.
      std::vector<uint8_t> bytes(1 + count * l.size + l.size - 1);
      for (auto& b : bytes) b = uint8_t(rng());
      const std::span<const uint8_t> records(bytes.data() + 1, bytes.size() - 1);
      std::vector<SceneVertex> out(count + 2, used);
      // Shrinking keeps the capacity, so the decoder appends into memory that held copies of
      // `used` and does not reallocate.
      out.resize(1);
      mdl::decode_vertices(records, flags, l, out);
      ASSERT_EQ(out.size(), 1 + count);
      // Starts at 1 if the vertex already in the list was changed.
      size_t wrong = fields(out[0]) != fields(used);
      for (size_t i = 0; i < count; ++i)
        if (fields(out[1 + i]) != fields(mdl::decode_vertex(records.data() + i * l.size, flags, l))) ++wrong;
      EXPECT_EQ(wrong, 0u) << std::hex << flags << std::dec << ", " << count << " records";
    }
  }
}

TEST(Mdl, BytesNameTheirFailures) {
  Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  mdl::Bytes v(b, "a vertex");
  EXPECT_EQ(v.u16(8), 0x0A09);
  EXPECT_EQ(error_of([&] { v.u32(8); }), "a vertex ends at 10 and a read wants 4 B at 8");
  // The coordinates are read one at a time: those at 0 and 4 fit, and the third, at 8, fails,
  // which is why the message asks for 4 B and not 12.
  EXPECT_EQ(error_of([&] { v.vec3(0); }), "a vertex ends at 10 and a read wants 4 B at 8");
  // 2 + UINT64_MAX wraps round to 1, which would pass a check on the sum. The range test must not
  // add the two.
  EXPECT_EQ(error_of([&] { v.get(2, UINT64_MAX); }), fmt::format("a vertex ends at 10 and a read wants {} B at 2", UINT64_MAX));
  EXPECT_EQ(mdl::Bytes::cstr(b, 20), "");
  // Seven bytes remain from offset 3, so the limit of 6 applies; at offset 10 nothing remains and
  // the result is empty, not an error.
  EXPECT_EQ(mdl::Bytes::tail(b, 3, 6).size(), 6u);
  EXPECT_TRUE(mdl::Bytes::tail(b, 10, 6).empty());
}

}  // namespace

namespace {

using apex_test::collision_block;
using Tree = apex_test::CollisionTree;
using apex_test::tree_of;
using Shape = apex_test::Shape;
using apex_test::tri;

TEST(MdlCollision, CountsAndHeaders) {
  struct Case {
    const char* name;
    Bytes data;
    std::string message;
  };
  Bytes none(16, 0);
  // This count means that there is no collision, so it must be recognised before the check for too
  // many trees.
  apex_test::put_at(none, 12, int32_t(4161536));
  Bytes many(16, 0);
  apex_test::put_at(many, 12, int32_t(65));
  Bytes sixty_four(16 + 40 * 64, 0);
  apex_test::put_at(sixty_four, 12, int32_t(64));
  // Headers are 40 B each after the first 16, so the block is 2576 B and the offsets of 1 << 20
  // lie far outside it. Expecting no error shows that 64 is an accepted count and that such trees
  // are passed over.
  for (size_t l = 0; l < 64; ++l)
    for (size_t f : {4, 8, 12}) apex_test::put_at(sixty_four, 16 + 40 * l + f, int32_t(1 << 20));
  std::vector<Tree> two = {tree_of({{0x1, {tri({0, 0, 0})}}}), tree_of({{0x1, {tri({0, 0, 0})}}})};
  Bytes negative = collision_block(two, {});
  // Byte 64 is the field at 8 in the second header, which the message counts as header 1.
  apex_test::put_at(negative, 16 + 40 + 8, int32_t(-4));
  Case cases[] = {
      {"no collision", none, "(no error)"},
      {"count 0", Bytes(16, 0), "(no error)"},
      {"65 trees", many, "65 collision headers"},
      {"64 trees", sixty_four, "(no error)"},
      {"12 bytes", Bytes(12, 0), "the collision model ends at 12 and a read wants 4 B at 12"},
      {"negative offset", negative, "collision header 1 has a negative offset"},
  };
  for (const auto& c : cases) {
    std::pair<std::vector<mdl::CollisionPart>, uint64_t> got;
    EXPECT_EQ(error_of([&] { got = mdl::collision_of(c.data); }), c.message) << c.name;
    // One bad header fails the whole block: no parts come back, even from the valid tree before
    // it.
    EXPECT_TRUE(got.first.empty()) << c.name;
    EXPECT_EQ(got.second, 0u) << c.name;
  }
}

TEST(MdlCollision, PartsByFlagsLargestFirst) {
  // The second tree's list names the first two entries of the shared table again.
  std::vector<Tree> trees = {
      tree_of({{0x10000, {tri({0, 0, 0})}},
               {0x1, {tri({0, 0, 0}), tri({20, 0, 0})}},
               {0x0, {tri({40, 0, 0})}},
               {0x400000, {tri({60, 0, 0})}},
               {0x1, {{Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}}}}}),
      tree_of({{0x10000, {tri({0, 0, 0})}}, {0x1, {tri({0, 0, 0})}}}),
  };
  // The shared table comes from the first tree, so the second tree's entries have to match its
  // first two for their contents to be right.
  auto [parts, left_out] = mdl::collision_of(collision_block(trees, trees[0].w.contents));
  EXPECT_EQ(left_out, 2u);  // contents 0 and the collinear corners
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].flags, 0u);
  // Three triangles: two from the first tree and one from the second.
  EXPECT_EQ(parts[0].indices.size(), 9u);
  EXPECT_EQ(parts[0].vertices.size(), 6u);  // the two trees' triangles at the origin share corners
  EXPECT_EQ(parts[1].flags, 0x120u);
  // Holds the same triangle from both trees. The corners are merged but both triangles count,
  // which puts this part ahead of 0x80 with its one.
  EXPECT_EQ(parts[1].vertices.size(), 3u);
  EXPECT_EQ(parts[2].flags, 0x80u);
  // Equal counts come in flag order whatever order they were filled in.
  std::vector<Tree> one = {tree_of({{0x400000, {tri({0, 0, 0})}}, {0x20000001, {tri({0, 0, 0})}}, {0x1, {tri({5, 0, 0})}}})};
  auto [even, none] = mdl::collision_of(collision_block(one, one[0].w.contents));
  // Through the model reader, from the studio header's collision offset on.
  ModelAsset a = one_mesh_model();
  a.studio.collision = collision_block(one, one[0].w.contents);
  Loaded l({a});
  auto m = l.read();
  // The reader must give the same parts as the direct call, which shows that it passes on the
  // right bytes.
  EXPECT_EQ(m.collision, even);
  Bytes many(16, 0);
  apex_test::put_at(many, 12, int32_t(65));
  a.studio.collision = many;
  Loaded bad({a});
  // The reader puts the model's name and "collision" before the message that the direct call
  // gives.
  EXPECT_EQ(error_of([&] { bad.read(); }), "mdl/props/x.rmdl: collision: 65 collision headers");
  ASSERT_EQ(even.size(), 3u);
  // The contents were listed as 0x400000, 0x20000001 and 0x1, which become flags 0x80, 0x21 and 0.
  // With one triangle each, the parts are ordered by flags.
  EXPECT_EQ(even[0].flags, 0u);
  EXPECT_EQ(even[1].flags, 0x21u);
  EXPECT_EQ(even[2].flags, 0x80u);
  EXPECT_EQ(none, 0u);
}

}  // namespace
