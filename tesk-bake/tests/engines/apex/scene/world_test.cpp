/*
 * Builds small levels lump by lump and checks the faces that scene::model_faces makes of them:
 * which meshes are drawn, skipped or dropped with a message, and how corners become deduplicated
 * vertices. Map writes consistent lumps through mesh and done, and tests then replace single lumps
 * with put to break one reference. Mesh record, material sort, index and vertex lumps refer to
 * each other by position, so the record layouts written here must match the reader byte for byte.
 * Tests that set the pool's thread count expect the same result at 1 and 8 threads and reset it at
 * the end.
 */
#include "engines/apex/scene/world.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <map>

#include "core/pool.h"
#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/error_of.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::put;

// A map of lit-bump meshes, each one triangle over its own sort, texture and three
// vertices: mesh i's corners are positions 3i .. 3i + 2.
struct Map {
  // Filled by done, which returns a copy, so a test can damage that copy and still call done again
  // for another mesh range.
  bsp::Rbsp bsp;
  std::vector<std::string> names;
  Bytes verts, indices, meshes, sorts, positions, normals;

  // Appends one triangle with everything it refers to. Indices are 0 to 2 in each mesh and count
  // from the base vertex in its sort: for the second mesh, first is 3 (index entries) and base is
  // 3 (32-byte vertices), so its corners are records 3 to 5. Bit 9 is added to the flags to mark
  // the mesh as lit-bump.
  void mesh(int16_t texture, int16_t lightmap, uint32_t flags = 0, std::array<float, 6> uv = {0, 0, 1, 0, 0, 1},
            uint32_t colour = 0xFFFFFFFF) {
    const uint32_t first = uint32_t(indices.size() / 2), base = uint32_t(verts.size() / 32);
    for (uint32_t k = 0; k < 3; ++k) {
      put(verts, base + k);  // position
      // The normal index. Nothing fills the normals lump in this struct, so these meshes read the
      // fallback normal (0, 0, 1).
      put(verts, uint32_t(0));
      put(verts, uv[2 * k]);
      put(verts, uv[2 * k + 1]);
      put(verts, uint32_t(0));
      put(verts, 0.5f);
      put(verts, 0.25f);
      put(verts, colour);
      put(indices, uint16_t(k));
      put(positions, float(base + k));
      put(positions, 0.0f);
      put(positions, 0.0f);
    }
    put(sorts, texture);
    put(sorts, lightmap);
    put(sorts, uint32_t(0));
    put(sorts, base);
    put(meshes, first);
    put(meshes, uint16_t(1));
    meshes.resize(meshes.size() + 16, 0);
    // The sort was appended just above, so the last 12-byte record is this mesh's own.
    put(meshes, uint16_t(sorts.size() / 12 - 1));
    put(meshes, flags | 1u << 9);
  }
  // Writes the lumps for a single model that covers count meshes from first. The default count of
  // 1000 runs past the mesh lump on purpose of convenience: the reader cuts the range to the
  // meshes that exist.
  bsp::Rbsp done(uint32_t first = 0, uint32_t count = 1000) {
    Bytes texdata, strings;
    for (const std::string& n : names) {
      // Each 16-byte texture record starts with the offset of its name in the strings lump, so the
      // offset is taken before the name is appended.
      put(texdata, int32_t(strings.size()));
      texdata.resize(texdata.size() + 12, 0);
      strings.insert(strings.end(), n.begin(), n.end());
      strings.push_back(0);
    }
    Bytes model(64, 0);
    std::memcpy(model.data() + 24, &first, 4);
    std::memcpy(model.data() + 28, &count, 4);
    const float hi[3] = {1, 2, 3};
    std::memcpy(model.data() + 12, hi, 12);
    bsp.put(0x02, texdata);
    bsp.put(0x0F, strings);
    bsp.put(0x03, positions);
    bsp.put(0x1E, normals);
    bsp.put(0x49, verts);
    bsp.put(0x4F, indices);
    bsp.put(0x50, meshes);
    bsp.put(0x52, sorts);
    bsp.put(0x0E, model);
    return bsp;
  }
};

// An empty sky or blend list means false for all n materials; a list that is given has to hold n
// values.
material::Table table_of(size_t n, std::vector<bool> sky = {}, std::vector<bool> blend = {}) {
  material::Table t;
  t.materials.resize(n);
  t.sky = sky.empty() ? std::vector<bool>(n) : sky;
  t.alpha_blend = blend.empty() ? std::vector<bool>(n) : blend;
  return t;
}

TEST(ApexWorld, SkipsAndKeeps) {
  Map m;
  m.names = {"world\\floor", "TOOLS\\toolsskybox", "tools", "Tools\\ToolsTrigger", "world\\foliage\\grass", "world\\sky"};
  m.mesh(0, 0);     // kept, tile 0
  m.mesh(1, -1);    // tool
  m.mesh(2, -1);    // "tools" alone is no tool name
  m.mesh(3, -1);    // tool in any case
  m.mesh(4, -1);    // ground cover
  m.mesh(5, -1);    // sky material
  m.mesh(-1, 2);    // texture -1 reads as 0
  // Either of bits 17 and 18 skips a mesh whose material would be drawn. With the two tool meshes,
  // the grass and the sky that makes the six skipped.
  m.mesh(0, 0, 1u << 17);
  m.mesh(0, 0, 1u << 18);
  const bsp::Rbsp b = m.done();
  const auto table = table_of(6, {false, false, false, false, false, true});
  // Maps texture numbers to material numbers. The kept meshes use textures 0, 2 and 0, hence
  // materials 7, 9 and 7 below. The grass texture, 4, lies past the end of this list and its mesh
  // must still become a face.
  const std::vector<uint32_t> remap = {7, 8, 9};
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    const scene::ModelFaces got = scene::model_faces(b, table, remap, 0, false);
    EXPECT_EQ(got.skipped, 6u);
    EXPECT_TRUE(got.messages.empty());
    ASSERT_EQ(got.model.faces.size(), 3u);
    EXPECT_EQ(got.model.faces[0].lighting, 1);
    EXPECT_EQ(got.model.faces[0].lightmap, 0u);
    EXPECT_EQ(got.model.faces[0].material, 7u);
    EXPECT_EQ(got.model.faces[1].lighting, 2);  // lightmap -1
    EXPECT_EQ(got.model.faces[1].material, 9u);
    EXPECT_EQ(got.model.faces[2].material, 7u);
    EXPECT_EQ(got.model.faces[2].lightmap, 2u);
    EXPECT_EQ(got.model.faces[0].normal, (tesk::Vec3{0, 0, 0}));
    EXPECT_EQ(got.model.face_fog, std::vector<uint32_t>(3, tesk_bake::ir::NONE));
    EXPECT_EQ(got.model.face_rows, std::vector<uint32_t>(3, tesk_bake::ir::NONE));
    EXPECT_EQ(got.bounds[1], (tesk::Vec3{1, 2, 3}));
    // Ground cover wanted: the grass mesh is drawn.
    EXPECT_EQ(scene::model_faces(b, table, remap, 0, true).model.faces.size(), 4u);
  }
  tesk::pool::set_threads(0);
}

// The range 1 to 10 over three meshes leaves meshes 1 and 2, and a range starting at 5 leaves
// none. Neither is an error, while asking for a model that does not exist is one.
TEST(ApexWorld, ModelsMeshRangesAndMessages) {
  Map m;
  m.names = {"world\\floor"};
  for (int i = 0; i < 3; ++i) m.mesh(0, 0);
  bsp::Rbsp b = m.done(1, 10);  // runs past lump 80
  const auto table = table_of(1);
  EXPECT_EQ(scene::model_faces(b, table, {}, 0, false).model.faces.size(), 2u);
  EXPECT_EQ(apex_test::error_of([&] { scene::model_faces(b, table, {}, 1, false); }), "the level has no model 1");
  EXPECT_TRUE(scene::model_faces(m.done(5, 1), table, {}, 0, false).model.faces.empty());

  // Twelve meshes naming missing sorts: eight messages, none skipped.
  Map bad;
  bad.names = {"world\\floor"};
  for (int i = 0; i < 12; ++i) bad.mesh(0, 0);
  bsp::Rbsp bb = bad.done();
  bb.put(0x52, {});
  const auto got = scene::model_faces(bb, table, {}, 0, false);
  EXPECT_EQ(got.skipped, 0u);
  ASSERT_EQ(got.messages.size(), 8u);
  // Mesh i names sort i, so the eighth message being about sort 7 shows that the messages follow
  // mesh order and stop after the first eight.
  EXPECT_EQ(got.messages[7], "mesh names material sort 7");
  // An index past the vertex lump: dropped with the reader's message.
  Map cut;
  cut.names = {"world\\floor"};
  cut.mesh(0, 0);
  bsp::Rbsp cb = cut.done();
  // 64 bytes hold vertex records 0 and 1, so the triangle's third corner is the one missing.
  cb.put(0x49, Bytes(64, 0));
  EXPECT_EQ(scene::model_faces(cb, table, {}, 0, false).messages,
            std::vector<std::string>{"a lit-bump vertex 2 is missing"});
}

TEST(ApexWorld, VerticesByTheirBits) {
  Map m;
  m.names = {"world\\glass", "world\\floor"};
  // Corners 0 and 2 share position 0's index only in a forged index list below.
  m.mesh(0, 0, 0, {0.0f, 0, 1, 0, -0.0f, 0}, 0x281E140A);
  m.mesh(1, 0, 0, {0, 0, 1, 0, 0, 1}, 0x281E140A);
  bsp::Rbsp b = m.done();
  // Mesh 0's corners 0 and 2 name the same position and normal; their uv differ only
  // in the sign of zero. Position 1 of mesh 1 lies past lump 3 and normal 0 past 30.
  Bytes verts(b.lumps[0x49]);
  // Copies the position index alone, the first 4 bytes of the 32-byte record. The normal index is
  // zero in both records already.
  std::memcpy(verts.data() + 2 * 32, verts.data(), 4);
  b.put(0x49, verts);
  Bytes pos(b.lumps[0x03]);
  // Keeps positions 0 to 3. Mesh 1 uses 3, 4 and 5, so its first corner still resolves and the
  // next falls back to the origin.
  pos.resize(4 * 12);
  b.put(0x03, pos);
  const auto got = scene::model_faces(b, table_of(2, {}, {true, false}), {}, 0, false);
  ASSERT_EQ(got.model.faces.size(), 2u);
  const auto& f = got.model.faces[0];
  EXPECT_EQ(f.vertices.size(), 3u);  // 0.0 and -0.0 apart
  // Colour 0x281E140A is stored low byte first: 0x0A, 0x14, 0x1E, 0x28, or 10, 20, 30, 40.
  EXPECT_EQ(f.vertices[0].color, (std::array<uint8_t, 4>{10, 20, 30, 40}));
  // On an alpha-blended material the cut is 255 less the vertex alpha, 255 - 40 = 215. Mesh 1 has
  // the same colour without blending and gets 0.
  EXPECT_EQ(f.vertices[0].alpha_cut, 215);
  EXPECT_EQ(f.vertices[0].lightmap_uv, (std::array<float, 2>{0.5f, 0.25f}));
  EXPECT_EQ(f.vertices[0].normal, (tesk::Vec3{0, 0, 1}));
  EXPECT_EQ(f.indices, (std::vector<uint32_t>{0, 1, 2}));
  const auto& g = got.model.faces[1];
  EXPECT_EQ(g.vertices[0].alpha_cut, 0);
  EXPECT_EQ(g.vertices[0].position, (tesk::Vec3{3, 0, 0}));
  EXPECT_EQ(g.vertices[1].position, (tesk::Vec3{0, 0, 0}));  // past lump 3

  // The same uv: one vertex for both corners.
  Bytes same(verts);
  // Offset 8 is the texture coordinate pair; with it the two records agree in the whole key.
  std::memcpy(same.data() + 2 * 32 + 8, same.data() + 8, 8);
  b.put(0x49, same);
  const auto one = scene::model_faces(b, table_of(2), {}, 0, false);
  EXPECT_EQ(one.model.faces[0].vertices.size(), 2u);
  EXPECT_EQ(one.model.faces[0].indices, (std::vector<uint32_t>{0, 1, 0}));
}

// A mesh of 30,000 corners over records that share keys, differ in one field of the key
// or only outside it (the colour): the vertices and indices are those of first-seen
// deduplication by an ordered map of the keys, at 1 and 8 threads.
TEST(ApexWorld, ManyCornersDeduplicateAsAMapDoes) {
  const size_t records = 700, triangles = 10000;
  Bytes verts, indices, positions, normals, sorts, meshes;
  uint32_t seed = 3;
  // Gives the upper 24 bits of a fixed-seed generator, so each run builds the same level. The low
  // bits are dropped because they repeat with short periods, which the small remainders taken
  // below would show.
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  const float uvs[3] = {0.0f, -0.0f, 0.5f};
  for (size_t r = 0; r < records; ++r) {
    // The key fields have few values, 9 * 3 * 3 * 3 * 2 * 3 = 1458 combinations, so 700 records
    // are sure to be numerous and likely to repeat some keys. The assertions on first.size() hold
    // that in place.
    put(verts, uint32_t(next() % 9));  // position 8 lies past lump 3
    put(verts, uint32_t(next() % 3));  // normal 2 past lump 30
    put(verts, uvs[next() % 3]);
    put(verts, uvs[next() % 3]);
    put(verts, uint32_t(0));
    put(verts, next() % 2 ? 0.25f : 0.75f);
    put(verts, uvs[next() % 3]);
    put(verts, uint32_t(next()));
  }
  for (int p = 0; p < 8; ++p)
    for (float v : {float(p), 1.0f, 2.0f}) put(positions, v);
  for (float v : {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) put(normals, v);
  std::vector<uint16_t> corner(3 * triangles);
  for (uint16_t& c : corner) {
    c = uint16_t(next() % records);
    put(indices, c);
  }
  put(sorts, int16_t(0));
  put(sorts, int16_t(0));
  put(sorts, uint32_t(0));
  put(sorts, uint32_t(0));
  put(meshes, uint32_t(0));
  put(meshes, uint16_t(triangles));
  meshes.resize(meshes.size() + 16, 0);
  put(meshes, uint16_t(0));
  put(meshes, 1u << 9);
  Bytes model(64, 0), texdata(16, 0);
  const uint32_t one = 1;
  std::memcpy(model.data() + 28, &one, 4);
  bsp::Rbsp b;
  for (auto& [l, bytes] : std::vector<std::pair<uint8_t, Bytes>>{{0x03, positions}, {0x1E, normals}, {0x49, verts},
                                                                 {0x4F, indices}, {0x50, meshes}, {0x52, sorts},
                                                                 {0x0E, model}, {0x02, texdata}, {0x0F, {'x', 0}}})
    b.put(l, bytes);

  auto u32 = [&](size_t r, size_t at) {
    uint32_t v;
    std::memcpy(&v, verts.data() + r * 32 + at, 4);
    return v;
  };
  auto f32 = [&](size_t r, size_t at) { return std::bit_cast<float>(u32(r, at)); };
  // The reference result. Keys are raw 32-bit words, so 0.0 and -0.0 differ; the word at 16 and
  // the colour at 28 stay out.
  std::map<std::array<uint32_t, 6>, uint32_t> seen;
  std::vector<size_t> first;  // the record each vertex comes from
  std::vector<uint32_t> want;
  for (uint16_t c : corner) {
    // The number offered is the count of vertices so far, and it is taken up when the key is new.
    // A repeated key returns the number given at its first corner.
    const auto [it, fresh] =
        seen.try_emplace({u32(c, 0), u32(c, 4), u32(c, 8), u32(c, 12), u32(c, 20), u32(c, 24)}, uint32_t(first.size()));
    if (fresh) first.push_back(c);
    want.push_back(it->second);
  }
  ASSERT_GT(first.size(), 100u);
  ASSERT_LT(first.size(), records);
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    const auto got = scene::model_faces(b, table_of(1), {}, 0, false);
    ASSERT_EQ(got.model.faces.size(), 1u);
    const auto& f = got.model.faces[0];
    EXPECT_EQ(f.indices, want);
    ASSERT_EQ(f.vertices.size(), first.size());
    for (size_t v = 0; v < first.size(); ++v) {
      // Records with equal keys may differ in colour, so the expected colour is that of the record
      // seen first.
      const size_t r = first[v];
      const uint32_t p = u32(r, 0), n = u32(r, 4), colour = u32(r, 28);
      EXPECT_EQ(f.vertices[v].position, p < 8 ? (tesk::Vec3{float(p), 1, 2}) : (tesk::Vec3{0, 0, 0})) << v;
      const tesk::Vec3 normal = n == 0 ? tesk::Vec3{1, 0, 0} : n == 1 ? tesk::Vec3{0, 1, 0} : tesk::Vec3{0, 0, 1};
      EXPECT_EQ(f.vertices[v].normal, normal);
      // Compared as bits, because a float comparison would accept 0.0 in place of -0.0.
      EXPECT_EQ(std::bit_cast<uint32_t>(f.vertices[v].uv[0]), u32(r, 8));
      EXPECT_EQ(std::bit_cast<uint32_t>(f.vertices[v].uv[1]), u32(r, 12));
      EXPECT_EQ(f.vertices[v].lightmap_uv, (std::array<float, 2>{f32(r, 20), f32(r, 24)}));
      EXPECT_EQ(f.vertices[v].color, (std::array<uint8_t, 4>{uint8_t(colour), uint8_t(colour >> 8),
                                                             uint8_t(colour >> 16), uint8_t(colour >> 24)}));
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
