/*
 * Builds small collision trees with TreeWriter, walks them and compares the triangles and Stats
 * counters that come back with what was written. walk_all gathers the visited triangles, and
 * sorted_keys makes them comparable whatever the visiting order. Whole trees are written children
 * first, since a node names its children by index, while words_map takes raw leaf words so that a
 * test can set single bit fields. The later tests turn to data past the end, absent models and
 * trees that loop.
 */
#include "engines/apex/bvh/bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "core/error.h"
#include "engines/apex/support/bvh_writer.h"
#include "engines/apex/support/error_of.h"
#include "support/bounded.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Corner16;
using apex_test::TreeWriter;
using apex_test::Tri;
using tesk::Vec3;

using apex_test::error_of;

using Key = std::array<uint32_t, 10>;

// Nine floats are 36 bytes, so words 0 to 8 hold their bit patterns and word 9 the contents. The
// match is therefore exact to the bit: -0.0 differs from 0.0.
Key key_of(const Tri& t) {
  Key k;
  const float f[9] = {t.a.x, t.a.y, t.a.z, t.b.x, t.b.y, t.b.z, t.c.x, t.c.y, t.c.z};
  std::memcpy(k.data(), f, 36);
  k[9] = t.contents;
  return k;
}

// The counters are not reset between walks, so a test that passes the same stats twice must expect
// running totals.
std::vector<Tri> walk_all(const bvh::Model& m, bvh::Entry root, bvh::Stats& stats) {
  std::vector<Tri> out;
  bvh::walk(m, root, [&](const Vec3& a, const Vec3& b, const Vec3& c, uint32_t k) { out.push_back({a, b, c, k}); },
            stats);
  return out;
}

// The walk takes children from a stack, so its order differs from the writer's. Sorting removes
// that difference but keeps duplicates, so a triangle visited twice still fails the comparison.
std::vector<Key> sorted_keys(const std::vector<Tri>& tris) {
  std::vector<Key> k;
  for (const auto& t : tris) k.push_back(key_of(t));
  std::sort(k.begin(), k.end());
  return k;
}

Corner16 c16(std::mt19937& rng) {
  std::uniform_int_distribution<int> d(-32768, 32767);
  return {int16_t(d(rng)), int16_t(d(rng)), int16_t(d(rng))};
}

TEST(Bvh, SoupOfEveryLeafKindComesBack) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> f(-5000, 5000);
  auto fshapes = [&](size_t n) {
    std::vector<std::array<Vec3, 3>> s(n);
    for (auto& t : s)
      for (auto& v : t) v = {f(rng), f(rng), f(rng)};
    return s;
  };
  auto pshapes = [&](size_t n) {
    std::vector<std::array<Corner16, 3>> s(n);
    for (auto& t : s)
      for (auto& v : t) v = c16(rng);
    return s;
  };
  TreeWriter w(/*leaf_base=*/3, /*vertex_base=*/5);
  w.scale = 0.25f / 65535;
  std::vector<TreeWriter::Child> level;
  uint64_t want_tris = 0, want_quads = 0, want_own = 0;
  for (int i = 0; i < 24; ++i) {
    std::vector<TreeWriter::Child> kids;
    // n goes from 1 to 16 and 17 - n from 16 to 1, so both kinds of run meet each length a run can
    // have. At i = 0 that is 1 float triangle and 16 packed quads, at i = 15 it is 16 float quads
    // and 1 packed triangle.
    const size_t n = 1 + size_t(i) % 16;
    kids.push_back(w.float_run(fshapes(n), i % 2 == 1));
    kids.push_back(w.packed_run(pshapes(17 - n), i % 2 == 0));
    (i % 2 ? want_quads : want_tris) += n;
    (i % 2 ? want_tris : want_quads) += 17 - n;
    kids.push_back(w.own_space({pshapes(3), pshapes(2)}, {pshapes(4)}, {f(rng), f(rng), f(rng)}, 1.0f / 65535, uint8_t(i % 3)));
    want_tris += 5;
    want_quads += 4;
    ++want_own;
    kids.push_back(w.list({{0x1000u + i, [&] { return w.float_run(fshapes(2), false); }},
                           {0x2000u + i, [&] { return w.packed_run(pshapes(3), true); }}}));
    want_tris += 2;
    want_quads += 3;
    level.push_back(w.node(std::move(kids), 0x40u + i));
  }
  // Nodes over nodes up to one root; some slots left empty.
  while (level.size() > 1) {
    std::vector<TreeWriter::Child> up;
    // Groups of three turn 24 nodes into 8, then 3, then 1. The std::min stops the last group at
    // the end of the level, as when 8 splits into 3, 3 and 2.
    for (size_t i = 0; i < level.size(); i += 3)
      up.push_back(w.node({level.begin() + i, level.begin() + std::min(level.size(), i + 3)}, 0x9));
    level = std::move(up);
  }
  auto map = w.map(level[0].index);
  auto m = bvh::Model::of(map, 0);
  bvh::Stats st;
  auto got = walk_all(m, {0, uint32_t(m.root), 0}, st);
  EXPECT_EQ(sorted_keys(got), sorted_keys(level[0].tris));
  // The tree has 24 + 8 + 3 + 1 = 36 nodes, so one missed or visited twice changes the count.
  EXPECT_EQ(st.nodes, w.nodes.size() / 64);
  EXPECT_EQ(st.triangles, want_tris);
  EXPECT_EQ(st.quads, want_quads);
  EXPECT_EQ(st.own_space, want_own);
}

// A map holding just the leaf words, float vertices i at (i, 0, 0), and one empty node.
bsp::Rbsp words_map(const std::vector<uint32_t>& words, size_t vertices = 64) {
  TreeWriter w;
  w.words = words;
  for (size_t i = 0; i < vertices; ++i) w.floats.insert(w.floats.end(), {float(i), 0, 0});
  w.node({}, 0);
  return w.map(0);
}

// words_map puts vertex i at x = i, so these values show which vertices the walk looked up; a
// vertex outside the list also shows as 0.
std::vector<float> xs_of(const std::vector<Tri>& tris) {
  std::vector<float> x;
  for (const auto& t : tris) x.insert(x.end(), {t.a.x, t.b.x, t.c.x});
  return x;
}

// A record holds a first index and two offsets that count from one past it: 5, then 5 + 3 + 1 = 9
// and 5 + 7 + 1 = 13. Quads shift the offsets by 10 and 19 instead of 11 and 20, and their extra
// corner is 9 + 13 - 5 = 17. Bits 12 to 15 of the header word store the record count less one, and
// the bits from 16 up a vertex base in steps of 1024.
TEST(Bvh, RunRecordsNameTheirVertices) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint32_t> words;
    std::vector<float> xs;
    uint64_t tris, quads;
  } cases[] = {
      {"triangle fields 5, 3, 7", 4, {0, 5 | 3u << 11 | 7u << 20}, {5, 9, 13}, 1, 0},
      {"quad fields 5, 3, 7", 6, {0, 5 | 3u << 10 | 7u << 19}, {5, 9, 13, 9, 17, 13}, 0, 1},
      {"one record", 4, {0, 1 | 0u << 11 | 1u << 20, 99}, {1, 2, 3}, 1, 0},
      {"a record past the data ends the run", 4, {0xF000, 0, 1}, {0, 1, 1, 1, 2, 2}, 2, 0},
      {"a base of 1024 past the vertices", 4, {1u << 16, 0}, {0, 0, 0}, 1, 0},
  };
  for (const auto& c : cases) {
    auto map = words_map(c.words);
    auto m = bvh::Model::of(map, 0);
    bvh::Stats st;
    auto got = walk_all(m, {c.type, 0, 5}, st);
    EXPECT_EQ(xs_of(got), c.xs) << c.name;
    EXPECT_EQ(st.triangles, c.tris) << c.name;
    EXPECT_EQ(st.quads, c.quads) << c.name;
  }
  // Sixteen records for count bits 15.
  std::vector<uint32_t> sixteen = {0xF000};
  for (int i = 0; i < 16; ++i) sixteen.push_back(i == 0 ? 0 : 3);
  auto map = words_map(sixteen);
  bvh::Stats st;
  walk_all(bvh::Model::of(map, 0), {4, 0, 0}, st);
  EXPECT_EQ(st.triangles, 16u);
}

TEST(Bvh, QuadCompletesTheParallelogram) {
  TreeWriter w;
  auto leaf = w.float_run({{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}}, true);
  w.node({leaf}, 7);
  auto map = w.map(0);
  bvh::Stats st;
  // The entry carries contents 0, so the 7 expected below must come from the node.
  auto got = walk_all(bvh::Model::of(map, 0), {0, 0, 0}, st);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].a, (Vec3{0, 0, 0}));
  EXPECT_EQ(got[1].a, (Vec3{1, 0, 0}));
  EXPECT_EQ(got[1].b, (Vec3{1, 1, 0}));
  EXPECT_EQ(got[1].c, (Vec3{0, 1, 0}));
  EXPECT_EQ(got[1].contents, 7u);
}

TEST(Bvh, PackedVerticesDecodeFromTheOrigin) {
  TreeWriter w;
  w.origin = {10, 20, 30};
  w.scale = 1.0f / 65535;
  auto leaf = w.packed_run({{Corner16{-32768, 0, 32767}, Corner16{}, Corner16{}}}, false);
  w.node({leaf}, 0);
  auto map = w.map(0);
  bvh::Stats st;
  auto got = walk_all(bvh::Model::of(map, 0), {0, 0, 0}, st);
  ASSERT_EQ(got.size(), 1u);
  // A scale of 1/65535 makes one packed step one unit, so x is 10 - 32768 = -32758 and z is 30 +
  // 32767 = 32797.
  EXPECT_NEAR(got[0].a.x, -32758, 0.01);
  EXPECT_NEAR(got[0].a.y, 20, 1e-6);
  EXPECT_NEAR(got[0].a.z, 32797, 0.01);
  // An index past the packed list gives the origin; past the float list (0, 0, 0).
  auto m = bvh::Model::of(map, 0);
  m.packed = {};
  got = walk_all(m, {5, leaf.index, 0}, st);
  EXPECT_EQ(got[0].a, (Vec3{10, 20, 30}));
  // Type 4 sends the same leaf words to the float list, which this writer never filled.
  got = walk_all(m, {4, leaf.index, 0}, st);
  EXPECT_EQ(got[0].a, (Vec3{0, 0, 0}));
}

TEST(Bvh, NodesListsAndOwnSpaceLayout) {
  // Four empty children: one node, nothing pushed; a node child past the count.
  {
    TreeWriter w;
    w.node({}, 0);
    auto map = w.map(0);
    bvh::Stats st;
    EXPECT_TRUE(walk_all(bvh::Model::of(map, 0), {0, 0, 0}, st).empty());
    EXPECT_EQ(st.nodes, 1u);
    EXPECT_TRUE(walk_all(bvh::Model::of(map, 0), {0, 9, 0}, st).empty());
    EXPECT_EQ(st.nodes, 1u);
  }
  // A list of n = 2 with sizes 3 and 5: children at o + 3 and o + 6.
  {
    // Children start after the count and the two child words, at 0 + 2 + 1 = 3. The first child's
    // size of 3, held from bit 16 up, puts the second at 3 + 3 = 6.
    std::vector<uint32_t> words = {2, 0x11 | 4u << 8 | 3u << 16, 0x22 | 4u << 8 | 5u << 16,
                                   0, 1 | 0u << 11 | 1u << 20, 0,
                                   0, 7 | 0u << 11 | 1u << 20};
    auto map = words_map(words);
    bvh::Stats st;
    auto got = walk_all(bvh::Model::of(map, 0), {3, 0, 0}, st);
    // Last in, first out: the second child first.
    EXPECT_EQ(xs_of(got), (std::vector<float>{7, 8, 9, 1, 2, 3}));
    words[0] = 0;
    map = words_map(words);
    EXPECT_TRUE(walk_all(bvh::Model::of(map, 0), {3, 0, 0}, st).empty());
  }
  // V = 3 and B = 1: the first run header at o + 5 + 6.
  {
    TreeWriter w;
    auto leaf = w.own_space({{{Corner16{1, 2, 3}, Corner16{4, 5, 6}, Corner16{7, 8, 9}}}}, {}, {0, 0, 0}, 1.0f / 65535, 1);
    EXPECT_EQ(w.words.size(), 5u + 6 + 2);
    EXPECT_EQ(w.words[11], 0u);
    auto map = w.map(0);
    bvh::Stats st;
    auto got = walk_all(bvh::Model::of(map, 0), {8, leaf.index, 3}, st);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(key_of(got[0]), key_of(Tri{leaf.tris[0].a, leaf.tris[0].b, leaf.tris[0].c, 3}));
    EXPECT_EQ(st.own_space, 1u);
  }
  // Local vertices straddling the end read their missing bytes as 0.
  {
    auto map = words_map({0x04030201, 0x08070605});
    // Two vertices need 12 bytes and the words hold 8. In little-endian order the last two, 07 and
    // 08, give v[1].x = 0x0807, which leaves nothing for its y and z.
    auto v = bvh::Model::of(map, 0).local_verts(0, 2);
    EXPECT_EQ(v[0].x, 0x0201);
    EXPECT_EQ(v[0].z, 0x0605);
    EXPECT_EQ(v[1].x, 0x0807);
    EXPECT_EQ(v[1].y, 0);
    EXPECT_EQ(v[1].z, 0);
  }
}

TEST(Bvh, ModelRecordsAndMissingModels) {
  TreeWriter w(2, 4);
  w.node({}, 0);
  auto map = w.map(0);
  auto m = bvh::Model::of(map, 0);
  EXPECT_EQ(m.leaf_base, 2u);
  EXPECT_EQ(m.vertex_base, 4u);
  EXPECT_EQ(error_of([&] { bvh::Model::of(map, 1); }), "the level has no model 1");
  map.lumps.erase(0x0E);
  EXPECT_EQ(error_of([&] { bvh::Model::of(map, 0); }), "the level has no model 0");
  // Negative fields read as 0; missing lumps are empty.
  map = w.map(0);
  int32_t neg = -5;
  // Byte 36 of the record is the leaf base. Taken as unsigned, -5 would become 4294967291 and
  // point far past the words.
  std::memcpy(map.lumps[0x0E].data() + 36, &neg, 4);
  map.lumps.erase(0x13);
  m = bvh::Model::of(map, 0);
  EXPECT_EQ(m.leaf_base, 0u);
  EXPECT_EQ(m.word_count(), 0u);
}

TEST(Bvh, CyclesEndAtTheStepBound) {
  // A node that names itself.
  TreeWriter w;
  // Type 0 is a node and index 0 the node being written, so the walk keeps coming back to it.
  TreeWriter::Child self{0, 0, {}};
  w.node({self}, 0);
  auto map = w.map(0);
  bvh::Stats st;
  EXPECT_EQ(error_of([&] { walk_all(bvh::Model::of(map, 0), {0, 0, 0}, st); }),
            "the collision tree did not end after 8388608 steps");
  // A node and a list naming each other: the list's children start at 0 + n + 1, which
  // wraps to node 0, so each list pops a million nodes onto the stack.
  TreeWriter c;
  c.words.push_back(0xFFFFFFFF);
  c.words.insert(c.words.end(), 1000000, 0u << 8);
  TreeWriter::Child list{3, 0, {}};
  c.node({list}, 0);
  auto cyc = c.map(0);
  // If only pops counted as steps, the stack could gain about a million entries every two steps,
  // long before the step bound ended the walk. Hence the limits of 60 and 512 * 2^20 = 536870912
  // on this run.
  int status = kestrune_test::run_bounded(
      [&] {
        bvh::Stats s;
        return error_of([&] { walk_all(bvh::Model::of(cyc, 0), {0, 0, 0}, s); }) ==
               "the collision tree did not end after 8388608 steps";
      },
      60, uint64_t(512) << 20);
  EXPECT_EQ(status, 0);
}

}  // namespace
