// Queries of a parsed map: static and detail props of the game lumps, face polygons,
// model brushes over hostile trees, and the ambient cube at a point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/source/bsp/bsp.h"
#include "engines/source/bsp/map_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
using tesk_bake::source::Vec3;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::vbsp::Bytes;
using tesk_test::vbsp::put_f32;
using tesk_test::vbsp::put_i32;
using tesk_test::vbsp::put_u16;

// Copying at most 127 bytes into 128 zeroed ones leaves a terminating zero after a name of any
// length.
Bytes name_field(const std::string& s) {
  Bytes b(128, 0);
  std::memcpy(b.data(), s.data(), std::min<size_t>(s.size(), 127));
  return b;
}

// A 56-byte v4 prop of model `model` padded to `stride`.
Bytes prop(uint16_t model, size_t stride, float x) {
  // The fields fill bytes 0 to 55: origin at 0, angles at 12, model at 24, first leaf at 26, leaf
  // count at 28, solid and flags at 30 and 31, skin at 32, two fade distances at 36 and 40,
  // lighting origin at 44. The padding is 0xEE rather than zero, so a read that strays past the v4
  // fields or uses a wrong stride shows up in the values.
  Bytes b;
  for (float v : {x, 2.0f, 3.0f, 10.0f, 20.0f, 30.0f}) put_f32(b, v);
  put_u16(b, model);
  put_u16(b, 4);
  put_u16(b, 2);
  b.push_back(6);
  b.push_back(0x2);
  put_i32(b, 3);
  for (float v : {100.0f, 200.0f, 7.0f, 8.0f, 9.0f}) put_f32(b, v);
  b.resize(stride, 0xEE);
  return b;
}

// Builds the lump in reading order: name count, 128-byte names, leaf count, 16-bit leaves, prop
// count, prop bytes. The prop count is passed apart from the bytes, so a test can promise more
// props than it stores or choose a length that does not divide evenly.
Bytes sprp(const std::vector<std::string>& names, std::vector<uint16_t> leaves, int32_t count, const Bytes& props) {
  Bytes b;
  put_i32(b, int32_t(names.size()));
  for (const auto& n : names) {
    const Bytes f = name_field(n);
    b.insert(b.end(), f.begin(), f.end());
  }
  put_i32(b, int32_t(leaves.size()));
  for (uint16_t l : leaves) put_u16(b, l);
  put_i32(b, count);
  b.insert(b.end(), props.begin(), props.end());
  return b;
}

// The entry in front has a different id, so the lookup has to go by id and not by position. The
// one behind repeats the id with version 99 and no data, and would change the version or fail the
// read if it were taken.
bsp::Bsp with_game_lump(uint32_t id, uint16_t version, Bytes data) {
  bsp::Bsp m;
  m.game_lumps.push_back({0x74657374, 0, 0, {1, 2, 3}});
  m.game_lumps.push_back({id, 0, version, std::move(data)});
  m.game_lumps.push_back({id, 0, 99, {}});  // only the first of an id counts
  return m;
}

TEST(SourceStaticProps, StrideComesFromTheRestOfTheLump) {
  // No version is told to the reader as having 65-byte props: it has to divide the 130 bytes left
  // by the count of 2. The second prop starts at byte 65, so its x of 5 comes out only with that
  // stride. The model numbers run 1, 0 so that dictionary order and prop order differ.
  const Bytes two65 = [] {
    Bytes b = prop(1, 65, 1.0f);
    const Bytes c = prop(0, 65, 5.0f);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }();
  const bsp::Bsp m = with_game_lump(bsp::SPRP, 7, sprp({"models/a.mdl", "models/b.mdl"}, {3, 9}, 2, two65));
  const auto s = m.static_props();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->version, 7);
  EXPECT_EQ(s->dictionary, (std::vector<std::string>{"models/a.mdl", "models/b.mdl"}));
  EXPECT_EQ(s->leaves, (std::vector<uint16_t>{3, 9}));
  ASSERT_EQ(s->props.size(), 2u);
  const bsp::StaticProp& p = s->props[0];
  EXPECT_EQ(p.model, "models/b.mdl");
  EXPECT_EQ(p.origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(p.angles, (Vec3{10, 20, 30}));
  EXPECT_EQ(p.first_leaf, 4);
  EXPECT_EQ(p.leaf_count, 2);
  EXPECT_EQ(p.solid, 6);
  EXPECT_EQ(p.flags, 2);
  EXPECT_EQ(p.skin, 3);
  EXPECT_EQ(p.fade_max, 200.0f);
  EXPECT_EQ(p.lighting_origin, (Vec3{7, 8, 9}));
  EXPECT_EQ(s->props[1].origin[0], 5.0f);
  EXPECT_EQ(s->props[1].model, "models/a.mdl");

  // A zero prop count ends the read; trailing bytes are not looked at.
  const auto none = with_game_lump(bsp::SPRP, 5, sprp({"a", "b", "c"}, {}, 0, Bytes(7, 1))).static_props();
  // A count of 0 gives no stride to work out, so the 7 bytes behind it raise no error. The result
  // still has a value and keeps its dictionary, unlike a map with no such lump, which gives an
  // empty optional.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->props.empty());
  EXPECT_EQ(none->dictionary.size(), 3u);
  EXPECT_FALSE(bsp::Bsp{}.static_props().has_value());
  EXPECT_FALSE(bsp::Bsp{}.detail_props().has_value());
}

// Version 11 adds a uniform scale after the 76 bytes of version 10; earlier versions,
// shorter records and scales nothing can be drawn at keep 1.
TEST(SourceStaticProps, VersionElevenCarriesAUniformScale) {
  struct Case {
    uint16_t version;
    size_t stride;
    float scale;
    float want;
  };
  // Both conditions are needed for a scale: version 11 or later and a record of at least 80 bytes.
  // Version 10 with 80 bytes has the bytes but not the version; version 11 with 76 has the version
  // but ends where the scale would start. Zero, negative and NaN scales become 1.
  const std::vector<Case> cases = {{11, 80, 2.5f, 2.5f}, {12, 84, 0.5f, 0.5f}, {10, 80, 2.5f, 1.0f},
                                   {11, 76, 2.5f, 1.0f}, {11, 80, 0.0f, 1.0f}, {11, 80, -2.0f, 1.0f},
                                   {11, 80, std::nanf(""), 1.0f}};
  for (const Case& c : cases) {
    Bytes one = prop(0, c.stride, 1.0f);
    // The scale overwrites padding at bytes 76 to 79. A 76-byte record has no such bytes, so
    // without the condition the copy would write past the vector's end.
    if (c.stride >= 80) std::memcpy(&one[76], &c.scale, 4);
    const auto s = with_game_lump(bsp::SPRP, c.version, sprp({"models/a.mdl"}, {}, 1, one)).static_props();
    ASSERT_TRUE(s && s->props.size() == 1) << c.version << " " << c.stride;
    EXPECT_EQ(s->props[0].scale, c.want) << "v" << c.version << ", " << c.stride << " bytes, scale " << c.scale;
    EXPECT_EQ(s->props[0].lighting_origin, (Vec3{7, 8, 9}));
  }
}

TEST(SourceStaticProps, FailuresNameTheirStep) {
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  // The cut points below follow from this layout: the name count ends at 4, the one name at 132,
  // the leaf count at 136, the two leaves at 140, the prop count at 144 and the prop at 200.
  // Cutting to 139 leaves the first leaf whole and one byte of the second, hence the failure at
  // byte 138.
  const Bytes full = sprp({"m"}, {1, 2}, 1, prop(0, 56, 0));
  // One name fits in the 200 bytes (4 + 128 = 132), so the read must fail on the second name, at
  // byte 132, and not on reserving room for 2^31-1 names.
  Bytes huge_dict;
  put_i32(huge_dict, 0x7FFFFFFF);
  huge_dict.resize(200, 'x');
  struct Case {
    const char* what;
    Bytes lump;
    std::string error;
  };
  // The stride cases divide the bytes left by the count: 131 / 2 leaves a remainder, 100 / 2 gives
  // 50, and 0 / 1000 gives 0, which divides evenly but is below 56. In the type case the 60-byte
  // stride is fine, and model 2 is the first index past a dictionary of two.
  const std::vector<Case> cases = {
      {"empty", {}, "sprp v6: dict count: ran out at byte 0 of 0"},
      {"names cut", cut(full, 100), "sprp v6: dict: ran out at byte 4 of 100"},
      {"leaf count cut", cut(full, 133), "sprp v6: leaf count: ran out at byte 132 of 133"},
      {"leaves cut", cut(full, 139), "sprp v6: leafs: ran out at byte 138 of 139"},
      {"prop count cut", cut(full, 141), "sprp v6: prop count: ran out at byte 140 of 141"},
      {"negative dict", [] {
         Bytes b;
         put_i32(b, -2);
         return b;
       }(), "sprp: negative dict count"},
      {"2 props in 131 bytes", sprp({"m"}, {}, 2, Bytes(131, 0)), "sprp v6: 131 bytes is not a multiple of 2 props"},
      {"2 props in 100 bytes", sprp({"m"}, {}, 2, Bytes(100, 0)),
       "sprp v6: 50 byte props are shorter than the 56 byte v4 layout"},
      {"more props than bytes", sprp({"m"}, {}, 1000, Bytes(0, 0)),
       "sprp v6: 0 byte props are shorter than the 56 byte v4 layout"},
      {"type = dictionary size", sprp({"m", "n"}, {}, 1, prop(2, 60, 0)), "sprp: prop 0: type 2 of 2"},
      {"a dict count of 2^31-1 in 200 bytes", huge_dict, "sprp v6: dict: ran out at byte 132 of 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bsp::Bsp m = with_game_lump(bsp::SPRP, 6, c.lump);
    // The child runs under a memory limit, so a count trusted for an allocation fails here. It
    // reports only a status, so the same call is repeated in this process to show the differing
    // message.
    EXPECT_EQ(in_child(64 << 20, [&] { return message_of([&] { m.static_props(); }) == c.error ? 0 : 1; }), 0);
    EXPECT_EQ(message_of([&] { m.static_props(); }), c.error);
  }
  // The -1 stands where the named count is read: straight after an empty dictionary for leaves,
  // and after an empty leaf list as well for props.
  for (const char* which : {"leaf", "prop"}) {
    Bytes b;
    put_i32(b, 0);
    if (std::string(which) == "prop") put_i32(b, 0);
    put_i32(b, -1);
    EXPECT_EQ(message_of([&] { with_game_lump(bsp::SPRP, 6, b).static_props(); }),
              std::string("sprp: negative ") + which + " count");
  }
}

// Sprites are eight floats each, numbered from 0 across all sprites, so a value tells which float
// was read. The object count and the object bytes are separate arguments, as the stride is derived
// from the two.
Bytes dprp(int32_t models, int32_t sprites, int32_t objects, size_t object_bytes) {
  Bytes b;
  put_i32(b, models);
  for (int i = 0; i < models; ++i) {
    const Bytes f = name_field("detail/m" + std::to_string(i) + ".mdl");
    b.insert(b.end(), f.begin(), f.end());
  }
  put_i32(b, sprites);
  for (int i = 0; i < sprites * 8; ++i) put_f32(b, float(i));
  put_i32(b, objects);
  for (size_t i = 0; i < object_bytes; ++i) b.push_back(uint8_t(i % 52));
  return b;
}

TEST(SourceDetailProps, ObjectsTakeAnEvenStrideAndIgnoreTheRest) {
  // The 211 object bytes over 4 objects give a stride of 52 with 3 left over. Detail props drop
  // that remainder, where static props refuse one.
  const auto d = with_game_lump(bsp::DPRP, 4, dprp(2, 1, 4, 4 * 52 + 3)).detail_props();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->models, (std::vector<std::string>{"detail/m0.mdl", "detail/m1.mdl"}));
  ASSERT_EQ(d->sprites.size(), 1u);
  // In sprite 0 the float number equals the value: lr covers floats 2 and 3, tex_lr floats 6 and
  // 7.
  EXPECT_EQ(d->sprites[0].lr[1], 3.0f);
  EXPECT_EQ(d->sprites[0].tex_lr[0], 6.0f);
  ASSERT_EQ(d->objects.size(), 4u);
  // Bytes of an object are its offsets mod 52: each field shows where it was read.
  const bsp::DetailObject& o = d->objects[3];
  // Object 3 starts at byte 156 = 3 × 52, where the fill is back at 0. The model is the
  // little-endian pair at offsets 24 and 25.
  EXPECT_EQ(o.model, uint16_t(24 | 25 << 8));
  EXPECT_EQ(o.lighting, (std::array<uint8_t, 4>{28, 29, 30, 31}));
  EXPECT_EQ(o.orientation, 40);
  EXPECT_EQ(o.type, 44);
  uint32_t scale_bits = 48 | 49 << 8 | 50 << 16 | 51u << 24;
  float scale;
  std::memcpy(&scale, &scale_bits, 4);
  EXPECT_EQ(std::bit_cast<uint32_t>(o.scale), std::bit_cast<uint32_t>(scale));

  struct Case {
    Bytes lump;
    std::string error;
  };
  Bytes neg_sprites;
  put_i32(neg_sprites, 0);
  put_i32(neg_sprites, -3);
  const std::vector<Case> cases = {
      {{1, 2}, "dprp: model count: ran out at byte 0 of 2"},
      {[] {
         Bytes b;
         put_i32(b, -1);
         return b;
       }(), "dprp: negative model count"},
      {neg_sprites, "dprp: negative sprite count"},
      {[] {
         Bytes b = dprp(0, 0, 0, 0);
         b.resize(6);
         return b;
       }(), "dprp: sprite count: ran out at byte 4 of 6"},
      {[] {
         // One model needs 4 + 128 = 132 bytes, so at 60 the count is readable and the name,
         // starting at byte 4, is not.
         Bytes b = dprp(1, 0, 0, 0);
         b.resize(60);
         return b;
       }(), "ran out at byte 4 of 60"},
      {dprp(0, 0, 3, 3 * 51), "dprp v4: 51 byte objects are shorter than the 52 byte v4 layout"},
      {dprp(0, 0, 0x7FFFFFFF, 10), "dprp v4: 0 byte objects are shorter than the 52 byte v4 layout"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { with_game_lump(bsp::DPRP, 4, c.lump).detail_props(); }), c.error);
}

// A map of four vertices and the edges between them.
bsp::Bsp quad() {
  // Surface edge n takes the first vertex of edge n, and -n the second. Edge 0 is a filler, since
  // 0 has no sign to choose an end with. Edges 1 to 4 go round the square; edge 5 runs from vertex
  // 2 to vertex 1, so -5 gives vertex 1.
  bsp::Bsp m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.edges = {{0, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 1}};
  return m;
}

// A face of side 1 lies on the even plane of a pair and looks the other way.
TEST(SourceFacePlane, SideOneTurnsThePlaneRound) {
  bsp::Bsp m;
  m.planes = {{{0, 0, 1}, 128, 2}, {{0, 0, -1}, -128, 2}};
  bsp::Face f;
  const auto up = m.face_plane(f);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(up->dist, 128.0f);
  f.side = 1;
  const auto down = m.face_plane(f);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->normal, (Vec3{-0.0f, -0.0f, -1}));
  EXPECT_EQ(down->dist, -128.0f);
  EXPECT_EQ(down->type, 2);
  // Plane 2 is the first index past the two planes; the answer is an empty optional, not an error.
  f.plane = 2;
  EXPECT_FALSE(m.face_plane(f));
}

TEST(SourceFaceVertices, WalksSurfaceEdgesUpToTheFirstBadIndex) {
  struct Case {
    const char* what;
    std::vector<int32_t> surfedges;
    int32_t first;
    int16_t count;
    std::vector<Vec3> want;
  };
  // A bad index ends the walk and keeps what came before: in {1, 2, 40, 4} edge 40 is past the six
  // edges, so the valid 4 after it is never used. A range that overruns the list is clipped, but a
  // negative first gives nothing. The lowest int32 has no positive counterpart in 32 bits, so it
  // cannot simply be negated to get an edge number.
  const std::vector<Case> cases = {
      {"a quad", {1, 2, 3, 4}, 0, 4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"negative edge takes its second vertex", {-5}, 0, 1, {{1, 0, 0}}},
      {"third edge past the list", {1, 2, 40, 4}, 0, 4, {{0, 0, 0}, {1, 0, 0}}},
      {"surface edges run out", {1, 2}, 1, 4, {{1, 0, 0}}},
      {"zero count", {1}, 0, 0, {}},
      {"negative count", {1}, 0, -3, {}},
      {"negative first", {1}, -1, 1, {}},
      {"most negative edge", {std::numeric_limits<int32_t>::min()}, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bsp::Bsp m = quad();
    m.surfedges = c.surfedges;
    bsp::Face f;
    f.first_edge = c.first;
    f.edge_count = c.count;
    EXPECT_EQ(m.face_vertices(f), c.want);
    std::vector<Vec3> reused(3, Vec3{7, 7, 7});  // what an earlier face left
    // This overload fills the caller's vector. It must replace the old contents, also when the
    // face yields no vertices, or points of the last face would leak into this one.
    m.face_vertices(f, reused);
    EXPECT_EQ(reused, c.want);
  }
  bsp::Bsp bad_vertex = quad();
  // Here the edge index is good but its second vertex, 9, is past the four vertices. It is the
  // first step, so the valid edge 2 behind it adds nothing either.
  bad_vertex.edges[1] = {0, 9};
  bad_vertex.surfedges = {-1, 2};
  bsp::Face f;
  f.edge_count = 2;
  EXPECT_TRUE(bad_vertex.face_vertices(f).empty());
}

bsp::Leaf leaf_with_brushes(uint16_t first, uint16_t count) {
  bsp::Leaf l;
  l.first_leaf_brush = first;
  l.leaf_brush_count = count;
  return l;
}

TEST(SourceModelBrushes, ListsEachBrushOnceOverAnyTree) {
  bsp::Bsp m;
  m.brushes.resize(6);
  // Leaf 0 takes brushes 4 and 1. Leaf 1 takes 1, 2 and 9, where 1 is a repeat and 9 is past the
  // six brushes and dropped. Leaf 2 asks for ten entries from 5 on, and is clipped to the two that
  // exist, 5 and 0.
  m.leaf_brushes = {4, 1, 1, 2, 9, 5, 0};
  m.leaves = {leaf_with_brushes(0, 2), leaf_with_brushes(2, 3), leaf_with_brushes(5, 10)};
  auto node = [](int32_t front, int32_t back) {
    bsp::Node n;
    n.children = {front, back};
    return n;
  };
  // A negative child c means leaf -1 - c: -1 is leaf 0 and -3 is leaf 2. The same holds for a
  // model's head node, so a head of -2 is leaf 1 alone. Results come back in ascending order.
  m.nodes = {node(1, -3), node(-1, -2)};
  struct Case {
    const char* what;
    int32_t head;
    std::vector<uint32_t> want;
  };
  const std::vector<Case> cases = {
      {"whole tree", 0, {0, 1, 2, 4, 5}},
      {"a leaf as head", -2, {1, 2}},
      {"leaf past the list", -9, {}},
      {"node past the list", 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bsp::Model mod;
    mod.head_node = c.head;
    EXPECT_EQ(m.model_brushes(mod), c.want);
  }
  // A cycle through both nodes ends after node + leaf + 1 steps.
  m.nodes = {node(1, -1), node(0, 0)};
  bsp::Model mod;
  EXPECT_EQ(in_child(64 << 20, [&] { return m.model_brushes(mod) == std::vector<uint32_t>{1, 4} ? 0 : 1; }), 0);

  // A loop back to one leaf naming the whole leaf-brush list, visited once per step:
  // the list is read once, not once per visit.
  bsp::Bsp big;
  big.brushes.resize(3);
  big.leaf_brushes.assign(65535, 2);
  big.leaf_brushes[7] = 0;
  // The 200000 leaves are there to raise the step limit to 1 + 200000 + 1; only leaf 0 is ever
  // reached. Reading its 65535 entries again on each visit would take billions of reads.
  big.leaves.assign(200000, leaf_with_brushes(0, 65535));
  big.nodes = {node(0, -1)};
  EXPECT_EQ(in_child(64 << 20, [&] { return big.model_brushes(mod) == std::vector<uint32_t>{0, 2} ? 0 : 1; }), 0);
}

// A one-node map: the plane x = 0 splits leaf 0 (front) from leaf 1 (back).
bsp::Bsp split_map() {
  // Leaf 0's box is 255 units wide from 0, so a sample's position byte equals its coordinate. In
  // leaf 1, position 0 is the corner (-100, 0, 0).
  bsp::Bsp m;
  m.planes = {{{1, 0, 0}, 0, 0}};
  bsp::Node n;
  n.children = {-1, -2};
  m.nodes = {n};
  bsp::Leaf a, b;
  a.mins = {0, 0, 0};
  a.maxs = {255, 255, 255};
  b.mins = {-100, 0, 0};
  b.maxs = {0, 10, 10};
  m.leaves = {a, b};
  return m;
}

bsp::LeafAmbientLighting sample(uint8_t red, int8_t exp, std::array<uint8_t, 3> pos) {
  bsp::LeafAmbientLighting s;
  for (auto& c : s.cube) c = {red, uint8_t(red / 2), 0, uint8_t(exp)};
  s.pos = pos;
  return s;
}

TEST(SourceAmbientCube, SamplesAreWeightedByDistance) {
  bsp::Bsp m = split_map();
  m.leaf_ambient = {sample(100, 1, {10, 0, 0}), sample(40, -2, {20, 0, 0}), sample(8, 0, {0, 0, 0})};
  // An entry is a sample count, then the first sample: leaf 0 has samples 0 and 1, leaf 1 has
  // sample 2.
  m.leaf_ambient_index = {{2, 0}, {1, 2}};
  // At distance 0 a lone sample is its own colour: (8, 4, 0) / 255 × 2^0.
  auto at_back = m.ambient_cube_l({-100, 0, 0});
  ASSERT_TRUE(at_back.has_value());
  for (int f = 0; f < 6; ++f) {
    EXPECT_FLOAT_EQ((*at_back)[3 * f], 8.0f / 255);
    EXPECT_FLOAT_EQ((*at_back)[3 * f + 1], 4.0f / 255);
  }
  // Two samples at x = 10 and 20 seen from x = 10: weights 1 and 1/101.
  const auto front = m.ambient_cube_l({10, 0, 0});
  ASSERT_TRUE(front.has_value());
  // The weight is 1 / (d² + 1), so d = 0 gives 1 and d = 10 gives 1/101.
  const double w1 = 1.0, w2 = 1.0 / 101.0;
  // Exponents apply before weighting: 100 × 2^1 = 200 and 40 × 2^-2 = 10, which mix to about 198.1
  // / 255. The cube is stored as face × 3 + channel, so index 16 below is green of face 5.
  EXPECT_NEAR((*front)[0], (200 * w1 + 10 * w2) / (w1 + w2) / 255, 1e-5);
  EXPECT_NEAR((*front)[16], (100 * w1 + 5 * w2) / (w1 + w2) / 255, 1e-5);
  // A NaN point weighs every sample NaN: no answer rather than NaN colours.
  EXPECT_FALSE(m.ambient_cube_l({std::nanf(""), 0, 0}).has_value());
}

TEST(SourceAmbientCube, ReferencesFallbacksAndListChoice) {
  bsp::Bsp m = split_map();
  m.leaves.resize(8);
  m.leaves[7].mins = {1000, 1000, 1000};
  m.leaves[7].maxs = {1255, 1255, 1255};
  m.leaf_ambient = {sample(1, 0, {0, 0, 0}), sample(50, 0, {255, 255, 255})};
  m.leaf_ambient_index.assign(8, {0, 0});
  // The point below has x > 0 and so lands in leaf 0. Its count of 0 turns the second number into
  // a leaf number, and leaf 7's entry then names sample 1, of red 50.
  m.leaf_ambient_index[0] = {0, 7};  // a reference: leaf 7's samples in leaf 7's box
  m.leaf_ambient_index[7] = {1, 1};
  const auto ref = m.ambient_cube_l({1255, 1255, 1255});
  ASSERT_TRUE(ref.has_value());
  EXPECT_FLOAT_EQ((*ref)[0], 50.0f / 255);

  // Leaf 1 has no samples: its own cube answers, unweighted; without one, nothing.
  EXPECT_FALSE(m.ambient_cube_l({-5, 0, 0}).has_value());
  bsp::Cube own{};
  // Face 2 fills results 6 to 8. With exponent -1 its bytes 3, 5 and 7 are halved to 1.5, 2.5 and
  // 3.5.
  own[2] = {3, 5, 7, uint8_t(int8_t(-1))};
  m.leaves[1].ambient = own;
  const auto fallback = m.ambient_cube_l({-5, 0, 0});
  ASSERT_TRUE(fallback.has_value());
  EXPECT_FLOAT_EQ((*fallback)[6], 1.5f / 255);
  EXPECT_FLOAT_EQ((*fallback)[8], 3.5f / 255);
  EXPECT_EQ((*fallback)[0], 0.0f);

  // A sample range past the list falls back too.
  m.leaf_ambient_index[7] = {3, 1};
  // Three samples from 1 on overrun the list of two. Leaf 0 has no cube of its own to fall back
  // on, so nothing is returned.
  EXPECT_FALSE(m.ambient_cube_l({1, 0, 0}).has_value());

  // HDR maps take the HDR lists when they hold anything.
  m.leaf_ambient_index[7] = {1, 1};
  // Filling the HDR samples alone changes nothing: the answer stays 50 until HDR lighting exists
  // too. Then the same index entry picks sample 1 of the HDR list, 9 × 2^3 = 72.
  m.hdr_leaf_ambient = {sample(2, 0, {0, 0, 0}), sample(9, 3, {0, 0, 0})};
  EXPECT_FLOAT_EQ((*m.ambient_cube_l({1, 0, 0}))[0], 50.0f / 255);
  m.hdr_lighting = {1};
  EXPECT_FLOAT_EQ((*m.ambient_cube_l({1, 0, 0}))[0], 72.0f / 255);

  // Leaves carrying only cubes answer with the cube of the leaf under the point.
  bsp::Bsp cubes = split_map();
  cubes.leaves[0].ambient = own;
  cubes.leaves[1].ambient = bsp::Cube{};
  EXPECT_FLOAT_EQ((*cubes.ambient_cube_l({5, 0, 0}))[7], 2.5f / 255);
  EXPECT_EQ((*cubes.ambient_cube_l({-5, 0, 0}))[7], 0.0f);
  EXPECT_EQ((*cubes.ambient_cube_l({std::nanf(""), 0, 0}))[7], 0.0f);  // NaN goes back
  // One sample per leaf and no index: the leaf's own sample.
  cubes.leaf_ambient = {sample(4, 0, {0, 0, 0}), sample(6, 0, {0, 0, 0})};
  // Two samples for two leaves pair up by number, so leaf 1 gets sample 1. The sample wins over
  // leaf 1's black cube, which would give 0.
  EXPECT_FLOAT_EQ((*cubes.ambient_cube_l({-5, 0, 0}))[0], 6.0f / 255);
}

TEST(SourceAmbientCube, BrokenTreesGiveNothing) {
  struct Case {
    const char* what;
    std::function<void(bsp::Bsp&)> spoil;
  };
  // Each broken tree spoils both sides of the split, so the outcome does not depend on which side
  // the point lies. The cycles have no leaf to reach, and the walk has to give up by itself.
  const std::vector<Case> cases = {
      {"no nodes", [](bsp::Bsp& m) { m.nodes.clear(); }},
      {"plane past the list", [](bsp::Bsp& m) { m.nodes[0].plane = 4; }},
      {"leaf past the list", [](bsp::Bsp& m) { m.nodes[0].children = {-9, -9}; }},
      {"a cycle", [](bsp::Bsp& m) { m.nodes[0].children = {0, 0}; }},
      {"a two-node cycle", [](bsp::Bsp& m) {
         m.nodes.push_back(m.nodes[0]);
         m.nodes[0].children = {1, 1};
         m.nodes[1].children = {0, 0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bsp::Bsp m = split_map();
    // Both leaves get a sample, so an empty answer can come only from the tree and not from
    // missing light.
    m.leaf_ambient = {sample(1, 0, {0, 0, 0}), sample(1, 0, {0, 0, 0})};
    c.spoil(m);
    EXPECT_FALSE(m.ambient_cube_l({1, 1, 1}).has_value());
  }
  // A negative plane number is plane 0.
  bsp::Bsp m = split_map();
  m.leaf_ambient = {sample(1, 0, {0, 0, 0}), sample(2, 0, {0, 0, 0})};
  m.nodes[0].plane = -4;
  // With plane 0 in use, x = -1 lies behind it, in leaf 1, whose sample has red 2.
  EXPECT_FLOAT_EQ((*m.ambient_cube_l({-1, 0, 0}))[0], 2.0f / 255);
}

}  // namespace
