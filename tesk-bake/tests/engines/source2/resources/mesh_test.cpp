// Model loading over synthetic model resources: buffers raw, Zstandard and meshopt,
// old and new style, the draw-call checks and compaction, vertex attributes, skins and
// the skeleton's parent transform.
#include "engines/source2/resources/mesh/mesh.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cmath>
#include <cstring>
#include <random>
#include <variant>

#include <fmt/core.h>
#include <zstd.h>

#include "engines/source2/support/model_writer.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using mesh::Mesh;
using tesk_test::message_of;

// 110 vertices of 16 bytes: position (i, 2i, 3i) as floats, then RGBA8 (i, 128, 0, 255).
std::vector<uint8_t> vertex_bytes(size_t n = 110) {
  // The first colour byte repeats the vertex number, which fits in a byte for 110 vertices, so a
  // vertex that ends up in the wrong place shows in both its position and its colour.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) {
    auto p = f32s({float(i), float(2 * i), float(3 * i)});
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), {uint8_t(i), 128, 0, 255});
  }
  return out;
}
// Copies the values in the host's byte order, so the bytes match the file format on a
// little-endian machine.
std::vector<uint8_t> u16s(std::vector<uint16_t> v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// The semantic names differ in case on purpose: `position` here has to match just as `POSITION`
// does elsewhere. The colour starts at byte 12, right after three floats.
const std::vector<Value> FIELDS = {field("position", 6, 0), field("COLOR", 28, 12, 0, "VertexPaintTintColor")};

// Builds one mesh with one vertex and one index buffer. The default indices hold a triangle with a
// repeated vertex (5, 7, 5) at the start and plain 0, 1, 2 from index 4. Many expected numbers
// below depend on these defaults.
ModelSpec simple(kv3::Array calls, BufferSpec vb = {vertex_bytes(), 110, 16, FIELDS},
                 BufferSpec ib = {u16s({5, 7, 5, 9, 0, 1, 2, 3, 4}), 9, 2}) {
  ModelSpec m;
  m.meshes.push_back({mesh_data(std::move(calls)), {std::move(vb)}, {std::move(ib)}, {}});
  return m;
}

// Goes through the file bytes instead of handing over structures, so block lookup and kv3 decoding
// take part in each load.
Mesh load(const ModelSpec& m) { return mesh::load(resource::Resource::parse(model_file(m))); }

std::vector<uint8_t> meshopt_vertices(const std::vector<uint8_t>& v, size_t count, size_t size) {
  // The encoder's version is a global setting of the library, so it is set before the size bound
  // is taken.
  meshopt_encodeVertexVersion(0);
  std::vector<uint8_t> out(meshopt_encodeVertexBufferBound(count, size));
  // The encoder runs before `resize` takes effect, so it writes into the full bound and the vector
  // then shrinks to the bytes actually written.
  out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), v.data(), count, size));
  return out;
}
std::vector<uint8_t> meshopt_indices(const std::vector<uint32_t>& idx) {
  meshopt_encodeIndexVersion(1);
  // The 200 is the vertex count the bound is computed for, so indices passed here must stay below
  // it.
  std::vector<uint8_t> out(meshopt_encodeIndexBufferBound(idx.size(), 200));
  out.resize(meshopt_encodeIndexBuffer(out.data(), out.size(), idx.data(), idx.size()));
  return out;
}

// The same vertices and indices are stored in four ways and must load to the same draw call.
// Compaction keeps the vertices a draw call uses and renumbers them in order of first use.
TEST(Mesh, CompactionOverEveryStorage) {
  const auto raw_v = vertex_bytes();
  // Triangles whose meshopt rotation keeps the first-use order (5, 7, 9).
  const std::vector<uint32_t> idx32 = {5, 7, 9, 9, 7, 5, 0, 1, 2};
  std::vector<uint8_t> idx_bytes(idx32.size() * 4);
  std::memcpy(idx_bytes.data(), idx32.data(), idx_bytes.size());
  struct Case {
    const char* name;
    BufferSpec vb, ib;
  };
  // The two values after the fields are the zstd flag and the meshopt flag. They are given as
  // bool, signed and unsigned integers, since a flag may arrive as any of these. The meshopt index
  // stream is decoded to two-byte indices, while the others hold four-byte ones.
  const std::vector<Case> cases = {
      {"raw", {raw_v, 110, 16, FIELDS}, {idx_bytes, 9, 4}},
      {"zstd", {zstd_of(raw_v), 110, 16, FIELDS, Value{true}}, {zstd_of(idx_bytes), 9, 4, {}, Value{int64_t{1}}}},
      {"meshopt", {meshopt_vertices(raw_v, 110, 16), 110, 16, FIELDS, Value{false}, Value{true}},
       {meshopt_indices(idx32), 9, 2, {}, Value{false}, Value{uint64_t{1}}}},
      {"zstd over meshopt", {zstd_of(meshopt_vertices(raw_v, 110, 16)), 110, 16, FIELDS, Value{true}, Value{true}},
       {idx_bytes, 9, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are base vertex, vertex count, first index and index count. Six of the nine
    // indices are drawn, so vertices 0, 1 and 2 of the last triangle must not show up.
    Mesh m = load(simple({draw_call(100, 10, 0, 6)}, c.vb, c.ib));
    ASSERT_EQ(m.draw_calls.size(), 1u);
    const auto& d = m.draw_calls[0];
    // The meshopt encoder may rotate a triangle, keeping its winding.
    auto canon = [](std::vector<uint32_t> v) {
      // Turns each triangle until its smallest index comes first: (2, 1, 0) becomes (1, 0, 2) and
      // then (0, 2, 1). Rotation keeps the winding, so a flipped triangle would still fail. The
      // strict comparison lets the loop end when indices repeat.
      for (size_t t = 0; t + 2 < v.size(); t += 3)
        while (v[t] > v[t + 1] || v[t] > v[t + 2]) std::rotate(v.begin() + ptrdiff_t(t), v.begin() + ptrdiff_t(t) + 1, v.begin() + ptrdiff_t(t) + 3);
      return v;
    };
    EXPECT_EQ(canon(d.indices), canon({0, 1, 2, 2, 1, 0}));
    ASSERT_EQ(d.positions.size(), 3u);
    // Index 5 on base 100 is vertex 105, hence (105, 210, 315). Index 9 was met third and lands in
    // slot 2.
    EXPECT_EQ(d.positions[0], (std::array<float, 3>{105, 210, 315}));
    EXPECT_EQ(d.positions[2], (std::array<float, 3>{109, 218, 327}));
    EXPECT_TRUE(d.has_colors);
    EXPECT_EQ(d.colors[1], (std::array<uint8_t, 4>{107, 128, 0, 255}));
    // The buffer has no normals, so the default that points up is expected.
    EXPECT_EQ(d.normals[0], (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(d.material, "materials/a.vmat");
    // The bounds are those stated in the mesh data: the positions themselves start at 105.
    EXPECT_EQ(m.min, (std::array<float, 3>{-1, -1, -1}));
  }
  // (5, 7, 5, 9) at base 100 from 16-bit indices.
  ModelSpec s = simple({draw_call(100, 10, 0, 3), draw_call(0, 5, 4, 3)});
  s.meshes[0].index[0].bytes = u16s({5, 7, 5, 9, 0, 1, 2, 3, 4});
  Mesh m = load(s);
  ASSERT_EQ(m.draw_calls.size(), 2u);
  // The repeated 5 shares slot 0 with its first use, so two vertices serve three indices.
  EXPECT_EQ(m.draw_calls[0].indices, (std::vector<uint32_t>{0, 1, 0}));
  // The second call starts at index 4 with base 0, which shows that the renumbering starts afresh
  // per draw call.
  EXPECT_EQ(m.draw_calls[1].indices, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(m.draw_calls[1].positions[0], (std::array<float, 3>{0, 0, 0}));
}

// Each case damages one thing and expects the loader to name it. The text in `want` is a prefix,
// so it can stop before a part that depends on the compressor, such as a compressed size.
TEST(Mesh, Errors) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    std::string want;
  };
  // Captures a copy of the spec and builds the file when the case runs, so a spec must have its
  // final contents before it is passed in.
  auto model = [](ModelSpec m) { return [m] { return model_file(m); }; };
  ModelSpec bad_block = simple({draw_call(0, 10, 0, 3)});
  bad_block.meshes[0].extra = {{"m_nDataBlock", i64(99)}};
  ModelSpec no_block = simple({draw_call(0, 10, 0, 3)});
  // Two vertices are 32 bytes, against the 110 x 16 = 1760 that are declared.
  ModelSpec short_vb = simple({draw_call(0, 10, 0, 3)}, {vertex_bytes(2), 110, 16, FIELDS});
  // A floating-point 1.0 does not count as a set flag, so the compressed bytes are taken as raw
  // and found too short.
  ModelSpec double_zstd = simple({draw_call(0, 10, 0, 3)}, {zstd_of(vertex_bytes()), 110, 16, FIELDS, num(1.0)});
  ModelSpec huge = simple({draw_call(0, 10, 0, 3)}, {std::vector<uint8_t>(100, 0), 0, 16, FIELDS, Value{false}, Value{true}});
  // At 16 bytes each, 2^62 vertices come to 2^66 bytes, which wraps to 0 in 64 bits. A size check
  // that multiplied without care would let this through.
  huge.meshes[0].vertex[0].count = uint64_t{1} << 62;
  // The stream needs a first byte that passes as a vertex stream; with the zero it had, loading
  // would stop at the earlier "not a vertex stream" error.
  huge.meshes[0].vertex[0].bytes[0] = 0xA0;
  std::vector<uint8_t> zeros(4 << 20, 0);
  // Four MiB of zeros shrink to a small frame. Decoding has to stop at the cap in the message, not
  // run on to the full size the frame holds.
  ModelSpec zero_frame = simple({draw_call(0, 10, 0, 3)}, {zstd_of(zeros, 19), 110, 16, FIELDS, Value{true}});
  // The numbers follow from the default indices. On base 105 the largest index, 7, reaches vertex
  // 112 of 110. Six indices from 6 end at 12 of 9. For the one-vertex call, indices 0, 1, 0 hold a
  // single value outside the range.
  const std::vector<Case> cases = {
      {"no CTRL", [] { return resource_file({{"DATA", kv3_block(obj({}))}}); }, "no CTRL block"},
      {"no embedded meshes", [] { return resource_file({{"CTRL", kv3_block(obj({{"embedded_meshes", arr({})}}))}}); },
       "no embedded meshes"},
      {"data block past the table", model(bad_block), "data block 99"},
      {"index buffer", model(simple({draw_call(0, 10, 0, 3, {0}, 1)})), "index buffer 1 of 1"},
      {"indices past the buffer", model(simple({draw_call(0, 10, 6, 6)})), "draw call wants indices 6..12 of 9"},
      {"indices past V", model(simple({draw_call(0, 1, 0, 3)}, {vertex_bytes(), 110, 16, FIELDS}, {u16s({0, 1, 0}), 3, 2})),
       "1 of 3 indices fall outside the draw call's 1 vertices"},
      {"vertex buffer", model(simple({draw_call(0, 10, 0, 3, {0, 3})})), "vertex buffer 3 of 1"},
      {"vertices past the buffer", model(simple({draw_call(105, 10, 0, 3)})), "draw call wants vertices past 112 of 110"},
      {"no POSITION", model(simple({draw_call(0, 10, 0, 3, {})})), "no vertex buffer has a POSITION"},
      {"position format", model(simple({draw_call(0, 10, 0, 3)}, {vertex_bytes(), 110, 16, {field("POSITION", 99, 0)}})),
       "position format 99"},
      {"short buffer", model(short_vb), "vertex buffer: buffer holds 32 bytes for 110 x 16"},
      {"a Double is no zstd flag", model(double_zstd), "vertex buffer: buffer holds "},
      {"2^62 vertices behind 100 bytes", model(huge), "vertex buffer: meshopt: stream ended at 100"},
      {"a frame of zeros stops at the cap", model(zero_frame), "vertex buffer: zstd: the frame decodes past 69056 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built in the parent, so the writer's own allocations do not count against the child's limit.
    auto file = c.file();
    // In a child whose address space may grow by 200 MiB at most: hostile counts must
    // fail before they allocate.
    int rc = tesk_test::in_child(size_t{200} << 20, [&] {
      std::string got = message_of([&] { mesh::load(resource::Resource::parse(file)); });
      // The child reports through its exit code: 0 for the expected prefix, 1 otherwise, with the
      // actual message printed to stderr because the parent sees just the code.
      if (got.substr(0, c.want.size()) == c.want) return 0;
      fprintf(stderr, "%s\n", got.c_str());
      return 1;
    });
    EXPECT_EQ(rc, 0);
  }
  // Missing block numbers show as all bits set.
  ModelSpec missing = simple({draw_call(0, 10, 0, 3)});
  auto file = model_file(missing);
  // Rebuild CTRL with a vertex buffer description lacking its block.
  auto r = resource::Resource::parse(file);
  // The vertex buffer description is an empty object, so its block number is missing. The mesh has
  // no draw calls, which shows that buffers are resolved even when nothing draws from them.
  kv3::Value ctrl = obj({{"embedded_meshes", arr({obj({{"m_nDataBlock", i64(1)}, {"m_vertexBuffers", arr({obj({})})}})})}});
  auto bad = resource_file({{"CTRL", kv3_block(ctrl)}, {"MDAT", kv3_block(mesh_data({}))}});
  // All bits set in 64 bits is 2^64 - 1, the number in the message.
  EXPECT_EQ(message_of([&] { mesh::load(resource::Resource::parse(bad)); }), "vertex block 18446744073709551615");
}

TEST(Mesh, LodMasksDataBlocksAndVbib) {
  // Four meshes are told apart by their materials, `m0` to `m3`. Without masks the model data is
  // left unset.
  auto lod_model = [](std::optional<std::vector<int64_t>> masks) {
    ModelSpec m;
    for (int k = 0; k < 4; ++k)
      m.meshes.push_back({mesh_data({draw_call(0, 10, 0, 3, {0}, 0, "m" + std::to_string(k))}),
                          {{vertex_bytes(), 110, 16, FIELDS}},
                          {{u16s({0, 1, 2}), 3, 2}},
                          {}});
    if (masks) {
      kv3::Array a;
      for (int64_t v : *masks) a.push_back(i64(v));
      m.data = obj({{"m_refLODGroupMasks", arr(a)}});
    }
    return m;
  };
  // Joins the materials in draw order, so one comparison checks both which meshes were kept and
  // their order.
  auto names = [](const Mesh& m) {
    std::string s;
    for (const auto& d : m.draw_calls) s += d.material;
    return s;
  };
  // A mesh stays if its mask has bit 0 set or is 0. Mask 2 has just bit 1, so `m1` goes; mask 3
  // has both bits and stays.
  EXPECT_EQ(names(load(lod_model(std::vector<int64_t>{1, 2, 3, 0}))), "m0m2m3");
  EXPECT_EQ(names(load(lod_model(std::nullopt))), "m0m1m2m3");

  // The resource's own MDAT for a data block of -1; VBIB 2 over "vbib_block".
  VbibBuffer vb{110, 16, vertex_bytes(), {{"position", -1, 6, 0}}};
  VbibBuffer ib{3, 2, u16s({1, 2, 3})};
  auto vbib = vbib_block({vb}, {ib});
  // Blocks are numbered in file order from 0, so 2 is the VBIB after CTRL and MDAT.
  kv3::Value ctrl = obj({{"embedded_meshes", arr({obj({{"m_nDataBlock", i64(-1)}, {"m_nVBIBBlock", i64(2)}})})}});
  auto file = resource_file({{"CTRL", kv3_block(ctrl)}, {"MDAT", kv3_block(mesh_data({draw_call(0, 10, 0, 3)}))},
                             {"VBIB", vbib}});
  Mesh m = mesh::load(resource::Resource::parse(file));
  ASSERT_EQ(m.draw_calls.size(), 1u);
  // Indices 1, 2, 3 are renumbered to 0, 1, 2, so slot 1 holds vertex 2 with position (2, 4, 6).
  EXPECT_EQ(m.draw_calls[0].positions[1], (std::array<float, 3>{2, 4, 6}));
  // -1 goes to the new style without looking at "vbib_block".
  kv3::Value ctrl2 = obj({{"embedded_meshes", arr({obj({{"m_nDataBlock", i64(1)}, {"m_nVBIBBlock", i64(-1)}, {"vbib_block", i64(2)}})})}});
  auto file2 = resource_file({{"CTRL", kv3_block(ctrl2)}, {"MDAT", kv3_block(mesh_data({draw_call(0, 10, 0, 3)}))},
                              {"VBIB", vbib}});
  // The new style reads buffer lists from the mesh entry itself. This entry has none, so the draw
  // call's index buffer 0 is already out of range.
  EXPECT_EQ(message_of([&] { mesh::load(resource::Resource::parse(file2)); }), "index buffer 0 of 0");

  // Size-word flags: bit 27 alone with a longer payload is meshopt; with bit 26 the raw
  // bytes are used and the excess ignored.
  auto raw_longer = vertex_bytes();
  // Seven extra bytes make the decoded payload 1767 bytes long instead of 1760, so its length
  // alone no longer says that it is raw.
  raw_longer.resize(raw_longer.size() + 7, 0xEE);
  // The low bits of the word carry the stride, 16. The meshopt case fails on a first byte of 0x0
  // because the payload starts with vertex 0, whose position is all zeros.
  for (auto [word, want] : {std::pair<uint32_t, std::string>{16 | 1u << 27 | 1u << 26, "ok"},
                            {16 | 1u << 27, "MBUF: meshopt: not a vertex stream (0x0)"}}) {
    VbibBuffer v{110, word, zstd_of(raw_longer), {{"POSITION", 0, 6, 0}}};
    auto f = resource_file({{"CTRL", kv3_block(ctrl)}, {"MDAT", kv3_block(mesh_data({draw_call(0, 10, 0, 3)}))},
                            {"VBIB", vbib_block({v}, {ib})}});
    std::string got = message_of([&] { mesh::load(resource::Resource::parse(f)); });
    // `message_of` yields "no error" when nothing is thrown, which is mapped to the table's "ok".
    EXPECT_EQ(got == "no error" ? "ok" : got, want);
  }
  VbibBuffer cut = vb;
  // A payload shorter than count times stride is also taken as meshopt, even though no flag bit is
  // set in the word.
  cut.data.resize(100);
  auto f = resource_file({{"CTRL", kv3_block(ctrl)}, {"MDAT", kv3_block(mesh_data({}))}, {"VBIB", vbib_block({cut}, {})}});
  EXPECT_EQ(message_of([&] { mesh::load(resource::Resource::parse(f)); }), "MBUF: meshopt: not a vertex stream (0x0)");
}

TEST(Mesh, Skins) {
  Mesh m;
  // A material's place in the first group selects its replacement in the chosen group. `B` is in
  // slot 1, so skin 2 gives `y`. The third group's name equals its index, so both ways of looking
  // it up agree.
  m.material_groups = {{"default", {"a", "B"}}, {"Red", {"ra", "rb"}}, {"2", {"x", "y"}}};
  struct Case {
    std::string material, skin, want;
  };
  // Names match without regard to case, and numbers may carry a plus sign or spaces. A skin that
  // is negative, out of range, empty, not a number or too large to represent leaves the material
  // as it was passed in, and so does a material missing from the first group.
  const std::vector<Case> cases = {
      {"b", "2", "y"}, {"b", "+2", "y"}, {"b", " 2 ", "y"}, {"a", "red", "ra"}, {"b", "-1", "b"},
      {"b", "abc", "b"}, {"b", "7", "b"}, {"b", "", "b"}, {"b", "+", "b"}, {"z", "1", "z"},
      {"b", "99999999999999999999999", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(m.skinned(c.material, c.skin), c.want) << c.material << " / " << c.skin;
  Mesh none;
  // Without groups there is nothing to look up, and the name comes back unchanged.
  EXPECT_EQ(none.skinned("a", "1"), "a");
}

TEST(Mesh, SkeletonParentTransform) {
  // Gives the model a single root bone with the stated position, rotation and optional scale. The
  // scale array is left out when there is none, so the loader must cope without it.
  auto with_skeleton = [](std::vector<double> pos, std::vector<double> rot, std::optional<double> scale) {
    ModelSpec m = simple({draw_call(0, 10, 0, 3)});
    kv3::Array p, r;
    for (double v : pos) p.push_back(num(v));
    for (double v : rot) r.push_back(num(v));
    kv3::Object sk{{"m_nParent", arr({i64(-1)})}, {"m_bonePosParent", arr({arr(p)})}, {"m_boneRotParent", arr({arr(r)})}};
    if (scale) sk.push_back({"m_boneScaleParent", arr({num(*scale)})});
    m.data = obj({{"m_modelSkeleton", obj(sk)}});
    // Reads the position bytes as normals too. Vertex 7 then has (7, 14, 21), far from unit
    // length, which makes the length check at the end meaningful.
    m.meshes[0].vertex[0].fields.push_back(field("NORMAL", 6, 0));
    return load(m);
  };
  Mesh same = with_skeleton({0, 0, 0}, {1, 0, 0, 0}, 1.0);
  // Slot 1 is vertex 7, the second index of the default triangle.
  EXPECT_EQ(same.draw_calls[0].positions[1], (std::array<float, 3>{7, 14, 21}));
  Mesh up = with_skeleton({0, 0, 10}, {1, 0, 0, 0}, std::nullopt);
  EXPECT_EQ(up.draw_calls[0].positions[1], (std::array<float, 3>{7, 14, 31}));
  // The translation moves the stated bounds along with the vertices: -1 + 10 = 9 and 1 + 10 = 11
  // on z.
  EXPECT_EQ(up.min, (std::array<float, 3>{-1, -1, 9}));
  EXPECT_EQ(up.max, (std::array<float, 3>{1, 1, 11}));
  // Quaternions are stored with the scalar first, so this is a quarter turn about z. It takes (x,
  // y, z) to (-y, x, z), and (7, 14, 21) to (-14, 7, 21).
  Mesh turned = with_skeleton({0, 0, 0}, {0.7071068, 0, 0, 0.7071068}, std::nullopt);
  auto p = turned.draw_calls[0].positions[1];
  EXPECT_NEAR(p[0], -14, 1e-4);
  EXPECT_NEAR(p[1], 7, 1e-4);
  EXPECT_NEAR(p[2], 21, 1e-4);
  auto n = turned.draw_calls[0].normals[1];
  // The squared length must be 1, so normals are renormalised after the transform.
  EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5);
}

// Positions of format 6 and texture coordinates of formats 16 and 34 are copied
// without read_floats; they must be what read_floats gives for every vertex, with
// fields reaching to, over and past the element's end.
TEST(Mesh, DirectFieldReadsMatchReadFloats) {
  // A fixed seed keeps the rounds the same from run to run, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    mesh::VertexBuffer vb;
    // Strides are multiples of four from 4 to 32.
    vb.stride = 4 * (1 + rng() % 8);
    vb.count = 1 + rng() % 40;
    vb.bytes.resize(vb.count * vb.stride);
    for (uint8_t& b : vb.bytes) b = uint8_t(rng());
    const uint32_t pos_format = rng() % 4 == 0 ? 2 : 6, uv_format = rng() % 2 ? 16 : 34;
    // Offsets run from 0 to stride + 1, so a field may fit, hang over the element's end or start
    // beyond it.
    auto at = [&] { return uint64_t(rng() % (vb.stride + 2)); };
    vb.fields = {{"POSITION", "", 0, at(), pos_format}, {"TEXCOORD", "", 0, at(), uv_format}};
    const uint64_t base = rng() % 3;
    // With the base at or past the count there is no vertex to pick, and the modulo below would
    // divide by zero.
    if (base >= vb.count) continue;
    std::vector<uint64_t> used;
    for (size_t n = 1 + rng() % 20; n > 0; --n) used.push_back(rng() % (vb.count - base));
    auto bytes_of = [&](const mesh::Field& f, uint64_t j) -> std::span<const uint8_t> {
      // The view ends with the element, so an overhanging field comes up short instead of running
      // into the next vertex. An offset at or past the stride would make the subtraction wrap,
      // hence the empty result.
      if (f.offset >= vb.stride) return {};
      return std::span<const uint8_t>(vb.bytes).subspan((base + used[j]) * vb.stride + f.offset, vb.stride - f.offset);
    };
    std::vector<std::array<float, 3>> want_pos;
    std::vector<std::array<float, 2>> want_uv;
    bool pos_fails = false;
    for (size_t j = 0; j < used.size(); ++j) {
      auto p = mesh::read_floats(bytes_of(vb.fields[0], j), pos_format);
      // A position with too few components fails the whole draw call, while an unreadable texture
      // coordinate becomes (0, 0). The offset is shared by all vertices, so either they all fail
      // or none does.
      if (!p || p->n < 3) pos_fails = true;
      else want_pos.push_back({p->v[0], p->v[1], p->v[2]});
      auto t = mesh::read_floats(bytes_of(vb.fields[1], j), uv_format);
      want_uv.push_back(t && t->n >= 2 ? std::array<float, 2>{t->v[0], t->v[1]} : std::array<float, 2>{0, 0});
    }
    mesh::DrawCall call;
    // There is no NORMAL field in this buffer, so the normals are filled in beforehand, one per
    // used vertex.
    call.normals.assign(used.size(), {0, 0, 1});
    mesh::Extract x{vb, base, used, call};
    if (pos_fails) {
      EXPECT_EQ(message_of([&] { x.attributes(); }), fmt::format("position format {}", pos_format)) << round;
      continue;
    }
    x.attributes();
    // Bits, not values: the bytes are random and hold NaNs.
    ASSERT_EQ(call.positions.size(), want_pos.size());
    EXPECT_EQ(std::memcmp(call.positions.data(), want_pos.data(), want_pos.size() * 12), 0) << round;
    ASSERT_EQ(call.uvs.size(), want_uv.size());
    EXPECT_EQ(std::memcmp(call.uvs.data(), want_uv.data(), want_uv.size() * 8), 0) << round;
  }
}

// Code-28 normals four vertices at a time: the lanes against the scalar decode over every
// byte pair, then through `attributes` for counts around the lane width, fields that end
// at the stride's end and fields with bytes missing.
TEST(Mesh, PairNormalsInLanesMatchTheScalarDecode) {
  // The high byte of `p` is the first component and the low byte the second, so stepping by four
  // covers all 65536 pairs, one group of lanes at a time.
  for (uint32_t p = 0; p < 65536; p += 4) {
    float a[4], b[4];
    for (uint32_t k = 0; k < 4; ++k) a[k] = float((p + k) >> 8), b[k] = float((p + k) & 255);
    const auto lanes = mesh::detail::pair_decode4(a, b);
    for (uint32_t k = 0; k < 4; ++k) {
      const auto want = mesh::detail::pair_decode(uint8_t((p + k) >> 8), uint8_t(p + k));
      const std::array<float, 3> got = {lanes.x[k], lanes.y[k], lanes.z[k]};
      // Compares the 12 bytes of three floats, so even a difference in the last bit or in the sign
      // of a zero is caught.
      ASSERT_EQ(std::memcmp(got.data(), want.data(), 12), 0) << p + k;
    }
  }
  std::mt19937 rng(5);
  for (const uint64_t stride : {4u, 8u, 12u}) {
    // The field takes four bytes: stride - 4 fits exactly, stride - 3 lacks one byte, stride - 1
    // has a single byte, and the last two offsets have none.
    for (const uint64_t offset : {uint64_t{0}, stride - 4, stride - 3, stride - 1, stride, stride + 1}) {
      // Counts below four leave just a remainder, 4 and 8 fill the lanes exactly, and 5, 9 and 31
      // need both paths.
      for (const size_t n : {1u, 3u, 4u, 5u, 8u, 9u, 31u}) {
        mesh::VertexBuffer vb;
        vb.stride = stride;
        vb.count = 40;
        vb.bytes.resize(vb.count * vb.stride);
        for (uint8_t& c : vb.bytes) c = uint8_t(rng());
        vb.fields = {{"NORMAL", "", 0, offset, 28}};
        std::vector<uint64_t> used;
        // The base is 1, so the highest pick, 38, is vertex 39, the last one in the buffer. A wide
        // read past the field would leave the buffer there.
        for (size_t j = 0; j < n; ++j) used.push_back(rng() % (vb.count - 1));
        mesh::DrawCall call;
        mesh::Extract x{vb, 1, used, call};
        x.attributes();
        ASSERT_EQ(call.normals.size(), n);
        ASSERT_TRUE(x.compressed_tangents);
        ASSERT_EQ(x.compressed_tangents->size(), n);
        for (size_t j = 0; j < n; ++j) {
          // Bytes beyond the element count as zero, so short fields still decode instead of
          // failing.
          uint8_t e[4] = {0, 0, 0, 0};
          for (uint64_t c = 0; c < 4 && offset + c < stride; ++c) e[c] = vb.bytes[(1 + used[j]) * stride + offset + c];
          const auto nrm = mesh::detail::pair_decode(e[0], e[1]);
          const auto tan = mesh::detail::pair_decode(e[2], e[3]);
          // The last byte serves twice: as the tangent's second component and, by its top bit, as
          // the sign in the fourth component.
          const std::array<float, 4> t4 = {tan[0], tan[1], tan[2], e[3] >= 128 ? 1.0f : -1.0f};
          EXPECT_EQ(std::memcmp(call.normals[j].data(), nrm.data(), 12), 0) << stride << " " << offset << " " << n << " " << j;
          EXPECT_EQ(std::memcmp((*x.compressed_tangents)[j].data(), t4.data(), 16), 0) << stride << " " << offset << " " << j;
        }
      }
    }
  }
}

TEST(Mesh, Attributes) {
  // read_floats over its formats.
  auto h = [](std::vector<uint16_t> v) { return u16s(v); };
  EXPECT_EQ(mesh::read_floats(h({0x3C00, 0}), 34)->v[0], 1.0f);
  // Signed 16-bit values have two encodings of -1: -32768 is clamped, and -32767 maps there
  // exactly.
  EXPECT_EQ(mesh::read_floats(h({0x8000, 0}), 37)->v[0], -1.0f);
  EXPECT_EQ(mesh::read_floats(h({0x8001, 0}), 37)->v[0], -1.0f);
  EXPECT_EQ(mesh::read_floats(h({65535, 0}), 35)->v[0], 1.0f);
  EXPECT_EQ(mesh::read_floats(std::vector<uint8_t>{0x81, 0, 0, 0}, 31)->v[0], -1.0f);
  // Four bytes are needed for this format, so three give no value. The next line shows a format
  // code that is not supported, even with enough bytes.
  EXPECT_FALSE(mesh::read_floats(std::vector<uint8_t>{1, 2, 3}, 28));
  EXPECT_FALSE(mesh::read_floats(f32s({1, 2, 3, 4}), 3));
  EXPECT_EQ(mesh::read_floats(f32s({1, 2, 3}), 6)->n, 3);

  // Normals, tangents, texture coordinates and paint per vertex of 40 bytes:
  // 0 position f32x3, 12 NORMAL (28: compressed pair + tangent), 16 packed normal (42),
  // 20 TEXCOORD1 half2, 24 TEXCOORD2 half2 "LightmapUV"?..., 28 blend f32? (here RGBA8), 32 TANGENT f32x2 (dropped)
  struct V {
    // The first two bytes hold the normal and the last two the tangent.
    uint8_t nrm[4];
    uint32_t packed;
  };
  const std::vector<V> vs = {{{192, 192, 192, 128}, 0}, {{192, 128, 128, 0}, 0}, {{128, 192, 0, 0}, 0}, {{128, 128, 0, 0}, 0}};
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < vs.size(); ++i) {
    auto p = f32s({float(i), 0, 0});
    bytes.insert(bytes.end(), p.begin(), p.end());
    bytes.insert(bytes.end(), vs[i].nrm, vs[i].nrm + 4);
    auto packed = f32s({0});
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    // As half floats these are 1, 2, 0.5 and 0.25: the first pair goes to the coordinates at
    // offset 20, the second to those at 24.
    auto uv = h({0x3C00, 0x4000, 0x3800, 0x3400});
    bytes.insert(bytes.end(), uv.begin(), uv.end());
    bytes.insert(bytes.end(), {255, 0, 0, 255});
    auto t = f32s({1, 0});
    bytes.insert(bytes.end(), t.begin(), t.end());
  }
  const std::vector<Value> fields = {field("POSITION", 6, 0), field("NORMAL", 28, 12), field("TEXCOORD", 34, 20, 0),
                                     field("TEXCOORD", 34, 24, 2), field("TEXCOORD", 28, 28, 3, "VertexPaintBlendParams"),
                                     field("TANGENT", 16, 32)};
  // The indices first meet the vertices as 0, 1, 2, 3, so compaction leaves their numbers alone
  // and results can be compared by vertex.
  ModelSpec m = simple({draw_call(0, 4, 0, 6)}, {bytes, 4, 40, fields}, {u16s({0, 1, 2, 3, 2, 1}), 6, 2});
  Mesh mesh = load(m);
  const auto& d = mesh.draw_calls.at(0);
  auto near3 = [](std::array<float, 3> a, std::array<float, 3> b) {
    return std::fabs(a[0] - b[0]) < 1e-5 && std::fabs(a[1] - b[1]) < 1e-5 && std::fabs(a[2] - b[2]) < 1e-5;
  };
  EXPECT_TRUE(near3(d.normals[0], {0, 0, 1}));
  EXPECT_TRUE(near3(d.normals[1], {0, -1, 0}));
  EXPECT_TRUE(near3(d.normals[2], {-1, 0, 0}));
  EXPECT_TRUE(near3(d.normals[3], {-0.57735f, -0.57735f, -0.57735f}));
  ASSERT_EQ(d.tangents.size(), 4u);  // the format-16 TANGENT is dropped; the pair's tangents stay
  // The sign follows the fourth byte: 128 in vertex 0 gives +1, and 0 in vertex 1 gives -1.
  EXPECT_EQ(d.tangents[0][3], 1.0f);
  EXPECT_EQ(d.tangents[1][3], -1.0f);
  EXPECT_EQ(d.uvs[0], (std::array<float, 2>{1, 2}));
  // The TEXCOORD with index 2 becomes the lightmap set because index 0 already supplies the main
  // one.
  ASSERT_TRUE(d.lightmap_uvs);
  EXPECT_EQ((*d.lightmap_uvs)[0], (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(d.blend[0], (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // Blend paint has its own array and must not be mistaken for vertex colour.
  EXPECT_FALSE(d.has_colors);

  // A packed normal of 0; an index-2 "LightmapUV" TEXCOORD as the only one gives uvs.
  ModelSpec p = simple({draw_call(0, 4, 0, 3)}, {bytes, 4, 40, {field("POSITION", 6, 0), field("NORMAL", 42, 16),
                                                               field("TEXCOORD", 34, 24, 2, "LightmapUV")}},
                       {u16s({0, 1, 2}), 3, 2});
  Mesh pm = load(p);
  EXPECT_TRUE(near3(pm.draw_calls[0].normals[0], {0, 0, -1}));
  EXPECT_EQ(pm.draw_calls[0].uvs[0], (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_FALSE(pm.draw_calls[0].lightmap_uvs);

  // Paint colour floats (1.5, 0.5, -0.2, 1.0) give (255, 128, 0, 255).
  std::vector<uint8_t> cb;
  for (int i = 0; i < 3; ++i) {
    // Values are clamped to 0..1 before scaling: 0.5 * 255 = 127.5 rounds up to 128. The
    // lower-case attribute name above the colour data also has to match.
    auto p3 = f32s({0, 0, 0, 1.5f, 0.5f, -0.2f, 1.0f});
    cb.insert(cb.end(), p3.begin(), p3.end());
  }
  Mesh cm = load(simple({draw_call(0, 3, 0, 3)}, {cb, 3, 28, {field("POSITION", 6, 0), field("COLOR", 2, 12, 0, "vertexpainttintcolor")}},
                        {u16s({0, 1, 2}), 3, 2}));
  EXPECT_EQ(cm.draw_calls[0].colors[0], (std::array<uint8_t, 4>{255, 128, 0, 255}));
  // Another primitive type is skipped; a number passes.
  Value lines = draw_call(0, 10, 0, 3);
  std::get<kv3::Object>(lines.v).push_back({"m_nPrimitiveType", str("RENDER_PRIM_LINES")});
  Value numeric = draw_call(0, 10, 0, 3);
  std::get<kv3::Object>(numeric.v).push_back({"m_nPrimitiveType", i64(5)});
  // Of the two calls just the numeric one survives; the line list is left out without an error.
  EXPECT_EQ(load(simple({lines, numeric})).draw_calls.size(), 1u);
}

}  // namespace
}  // namespace tesk_bake::source2

namespace tesk_bake::source2 {
namespace {

// A frame of `in` that states its size or not.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& in, bool sized) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> c(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // Leaves the decoded size out of the frame header when `sized` is false, which is what sends the
  // decoder down the streaming path.
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, sized ? 1 : 0);
  // The checksum comes at the end of the frame, so losing even the last byte damages it.
  ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  const size_t n = ZSTD_compress2(c.get(), out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress2 failed");
  out.resize(n);
  return out;
}

// The decoded bytes, or the error text.
std::variant<std::vector<uint8_t>, std::string> unpack(std::span<const uint8_t> bytes, uint64_t cap) {
  // Turning the error into a value lets two outcomes be compared directly, whether they are bytes
  // or messages.
  try {
    return mesh::zstd(bytes, cap);
  } catch (const tesk::Error& e) {
    return e.message();
  }
}

// A frame that states its size decodes in one step; one that does not streams. Both
// give the same bytes or the same failure: sizes around the streaming steps, from an
// odd address, a second frame after the first (never read), caps just below, at and
// above the size, and frames cut short.
TEST(S2Mesh, ZstdOneStepAsStreamed) {
  // The sizes sit just around 64 KiB, with a single byte at the low end and several steps' worth
  // at the high end.
  for (size_t n : {1u, 100u, 65535u, 65536u, 65537u, 200000u}) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t((i * 7) ^ (i >> 5));
    for (bool sized : {false, true}) {
      const std::string at = fmt::format("{} bytes, sized {}", n, sized);
      std::vector<uint8_t> f = frame_of(data, sized);
      // One spare byte at the front shifts the frame to an odd address, since the vector's own
      // storage starts on an even one.
      std::vector<uint8_t> odd(f.size() + 1);
      std::memcpy(odd.data() + 1, f.data(), f.size());
      EXPECT_EQ(mesh::zstd(std::span(odd).subspan(1), 4 * n + 100), data) << at;
      std::vector<uint8_t> two = f;
      // The second frame holds 50 nines. If it were read, the result would be longer than `data`.
      const std::vector<uint8_t> other = frame_of(std::vector<uint8_t>(50, 9), sized);
      two.insert(two.end(), other.begin(), other.end());
      EXPECT_EQ(mesh::zstd(two, 4 * n + 100), data) << at;
      // At one below the size both forms must fail with the same text; at the size and above both
      // must succeed. For a single byte the lowest cap would be 0 and is skipped.
      for (uint64_t cap : {uint64_t(n) - 1, uint64_t(n), uint64_t(n) + 1})
        if (cap > 0) EXPECT_EQ(unpack(frame_of(data, true), cap), unpack(frame_of(data, false), cap)) << at << " cap " << cap;
      for (size_t cut : {f.size() / 2, f.size() - 1}) {
        const auto got = unpack(std::span(f).first(cut), 4 * n + 100);
        // Alternative 1 is the error text, so a cut frame must be refused instead of returning the
        // part that could be decoded.
        ASSERT_EQ(got.index(), 1u) << at << " cut " << cut;
        EXPECT_TRUE(std::get<1>(got).starts_with("zstd: ")) << std::get<1>(got);
      }
    }
  }
}

}  // namespace
}  // namespace tesk_bake::source2
