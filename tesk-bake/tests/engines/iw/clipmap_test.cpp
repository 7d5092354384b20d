// Collision brushes (IW3, T5): where a brush's sides come from, and the brushes of a
// submodel through its leaf-brush tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "map_assets.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
using tesk_test::iw::ZoneWriter;
namespace iwz = tesk_bake::iw::zone;
using tesk_test::iw::clip_map_asset;
using tesk_test::iw::iw4_clip_map_asset;
using tesk_test::iw::plane_bytes;
using tesk_test::iw::u16s;
namespace L = tesk_bake::iw::layout;

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.what();
  }
  return "no error";
}

// Block layout after the zone header: a plane P (normal 0,0,1; dist 64), a run of two
// sides outside the side array, the side array (two sides on P), one inline side.
template <typename Game>
void brush_sides_come_from_each_source() {
  const L::Game& g = Game::G;
  SCOPED_TRACE(g.abi.name);
  auto ptr = [&](uint64_t off) { return ((uint64_t{g.abi.default_block} << g.abi.shift) | off) + 1; };
  Bytes p(20, 0);
  const float one = 1, dist = 64;
  std::memcpy(p.data() + 8, &one, 4);
  std::memcpy(p.data() + 12, &dist, 4);
  Bytes far(24, 0), array(24, 0), inl(12, 0);
  put_le(far, 0, ptr(0), 4), put_le(far, 4, 7, 4), put_le(far, 8, 9, 4), put_le(far, 12, ptr(0), 4);
  put_le(array, 0, ptr(0), 4), put_le(array, 12, ptr(0), 4);
  put_le(inl, 0, ptr(0), 4);
  Bytes z(g.header_size, 0);
  for (const Bytes* b : {&p, &far, &array, &inl}) z.insert(z.end(), b->begin(), b->end());

  iwz::Zone<Game> zone(z);
  zone.stream.load(20);
  zone.stream.load(24);
  const uint64_t base = zone.stream.pos;
  ASSERT_TRUE(iwz::load_brush_sides(zone, 0xFFFFFFFF, 2));
  std::vector<iwz::Side> sides(2);
  uint64_t direct = 0;
  auto brush = [&](uint64_t sides_ptr, uint32_t count) {
    Rec b(Game::G.records[0]);
    for (const L::Record& r : Game::G.records)
      if (r.name == "CBrush") b = Rec(r);
    b.set("sideCount", count).set("sides", sides_ptr);
    return b.b;
  };
  struct Case {
    const char* what;
    uint64_t ptr;
    uint32_t count;
    uint64_t first;
    size_t appended;
  };
  const Case cases[] = {
      {"inline", 0xFFFFFFFF, 1, 2, 1},
      {"run of the side array", ptr(44 + 12), 1, 1, 0},
      {"null", 0, 3, 0, 0},
      {"outside the side array", ptr(20), 2, 3, 2},
      {"4 bytes into a side", ptr(44 + 4), 1, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t had = sides.size();
    const Bytes b = brush(c.ptr, c.count);
    EXPECT_EQ(iwz::load_brush(zone, b, base, sides, direct), c.first);
    EXPECT_EQ(sides.size() - had, c.appended);
  }
  EXPECT_EQ(zone.stream.pos, z.size());
  EXPECT_EQ(direct, 3u);
  EXPECT_EQ(sides[2].normal, (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(sides[2].dist, 64);
  EXPECT_EQ(sides[3].dist, 64);  // a direct side's plane is resolved
  if constexpr (Game::IS_T5)
    EXPECT_EQ(sides[3].flags, (std::array<uint32_t, 2>{7, 9}));
  else
    EXPECT_EQ(sides[3].material, 7u);
  EXPECT_EQ(sides[5].dist, 0);  // its plane word is a side's material: 0, a zero plane

  // Sides running past the zone's end; then a clip map whose direct sides would pass
  // what the zone could hold.
  const Bytes past = brush(ptr(72), 5);  // 4 bytes into the inline side
  EXPECT_NE(error_of([&] { iwz::load_brush(zone, past, base, sides, direct); })
                .find(fmt::format("12 bytes at 0x{:x} run past the zone", z.size() - 8)),
            std::string::npos);
  direct = z.size() / 12 - 1;
  const Bytes flood = brush(ptr(20), 2);
  const size_t had = sides.size();
  EXPECT_NE(error_of([&] { iwz::load_brush(zone, flood, base, sides, direct); }).find("more than the zone holds"),
            std::string::npos);
  EXPECT_EQ(sides.size(), had);
}

TEST(IwClipBrush, SidesInlineAsARunDirectAndNull) {
  brush_sides_come_from_each_source<iwz::Iw3>();
  brush_sides_come_from_each_source<iwz::T5>();
}

iwz::LeafBrushNode inner(uint16_t a, uint16_t b) { return {{}, 0, {a, b}, 0}; }
iwz::LeafBrushNode leaf(std::vector<uint16_t> brushes) { return {std::move(brushes), 0, {0, 0}, 0}; }

TEST(IwClipBrush, ModelBrushesWalkTheTreeOnce) {
  struct Case {
    const char* what;
    std::vector<iwz::LeafBrushNode> nodes;
    std::vector<int32_t> roots;
    uint64_t model;
    std::vector<uint64_t> want;
  };
  auto chain = [](size_t inner_count, std::vector<uint16_t> at_end, uint16_t second) {
    std::vector<iwz::LeafBrushNode> n;
    for (size_t i = 0; i < inner_count; ++i) n.push_back(inner(1, second));
    n.push_back(leaf(std::move(at_end)));
    return n;
  };
  // 20 leaves down a spine, leaf k holding brush 100 - k: more leaves than a walk orders
  // by insertion.
  std::vector<iwz::LeafBrushNode> spine;
  std::vector<uint64_t> spine_brushes;
  for (uint16_t k = 0; k < 20; ++k) {
    spine.push_back(inner(1, 2));
    spine.push_back(leaf({static_cast<uint16_t>(100 - k)}));
    spine_brushes.insert(spine_brushes.begin(), 100 - k);
  }
  spine.back() = leaf({80});
  spine_brushes.erase(spine_brushes.begin());
  spine_brushes.insert(spine_brushes.begin(), 80);
  std::vector<Case> cases = {
      {"a brush through two leaves", {inner(1, 2), leaf({5, 3}), leaf({3, 1})}, {0}, 0, {1, 3, 5}},
      {"negative root", {inner(1, 2), leaf({5, 3}), leaf({3, 1})}, {-7}, 0, {1, 3, 5}},
      {"submodel past the records", {leaf({1})}, {0}, 1, {}},
      {"child past the nodes", {inner(1, 50), leaf({5, 3})}, {0}, 0, {3, 5}},
      {"leaf at depth 64", chain(64, {4}, 0), {0}, 0, {4}},
      {"leaf at depth 65", chain(65, {4}, 0), {0}, 0, {}},
      {"64 shared levels", chain(64, {9}, 1), {0}, 0, {9}},
      {"second submodel", {leaf({2}), leaf({8, 6})}, {0, 1}, 1, {6, 8}},
      {"ascending leaves that overlap", {inner(1, 2), leaf({1, 5, 9}), leaf({3, 7})}, {0}, 0, {1, 3, 5, 7, 9}},
      {"separate blocks taken in reverse", {inner(1, 2), leaf({1, 2}), leaf({8, 9})}, {0}, 0, {1, 2, 8, 9}},
      {"a repeat inside a leaf", {leaf({4, 4, 6})}, {0}, 0, {4, 6}},
      {"more runs than are merged", {leaf({20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})},
       {0}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"a few runs merged", {leaf({5, 6, 1, 2, 9, 3, 4})}, {0}, 0, {1, 2, 3, 4, 5, 6, 9}},
      {"twenty leaves", spine, {0}, 0, spine_brushes},
      // Long leaves are checked eight brushes at a time, then one by one.
      {"a long ascending leaf", {leaf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 40})}, {0}, 0,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 40}},
      {"a repeat among the first eight", {leaf({1, 2, 3, 4, 5, 5, 7, 8, 9, 10})}, {0}, 0, {1, 2, 3, 4, 5, 7, 8, 9, 10}},
      {"a drop at the last brush", {leaf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0})}, {0}, 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"long leaves that touch", {inner(1, 2), leaf({10, 11, 12, 13, 14, 15, 16, 17, 18}), leaf({1, 2, 3, 4, 5, 6, 7, 8, 10})},
       {0}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes models(72 * c.roots.size(), 0);
    for (size_t i = 0; i < c.roots.size(); ++i) put_le(models, 72 * i + 64, static_cast<uint32_t>(c.roots[i]), 4);
    iwz::ClipMap m;
    m.leaf_brush_nodes = c.nodes;
    m.cmodels = models;
    EXPECT_EQ(m.model_brushes(c.model), c.want);
    std::vector<uint64_t> reused{77, 78};
    m.model_brushes(c.model, reused);
    EXPECT_EQ(reused, c.want);
    std::vector<uint64_t> longer(40, 77);  // a buffer longer than the answer
    m.model_brushes(c.model, longer);
    EXPECT_EQ(longer, c.want);
  }
}

// The clip map of `clip_map_asset` per game, every part as written, and every cut.
template <typename Game>
void reads_a_clip_map() {
  const L::Game& g = Game::G;
  const bool t5 = Game::IS_T5;
  SCOPED_TRACE(g.abi.name);
  ZoneWriter w(g);
  w.begin({}, {{t5 ? 11u : 10u, w.inl()}});
  clip_map_asset<Game>(w);
  const Bytes b = w.done();

  auto z = iwz::Zone<Game>::parse(b);
  EXPECT_EQ(z.stream.pos, b.size());
  const auto& m = std::get<iwz::ClipMap>(z.assets.at(z.entries.at(0).second));
  EXPECT_EQ(m.name, "maps/mp/x");
  EXPECT_EQ(m.planes.size(), 20u);
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.materials[0].name, std::string(64, 'A'));
  EXPECT_EQ(m.materials[0].surface_flags, 0x100000u);
  ASSERT_EQ(m.sides.size(), 3u);  // two of the array, one brought by brush 1
  EXPECT_EQ(m.sides[0].dist, 16);
  EXPECT_EQ(m.sides[1].dist, 32);
  EXPECT_EQ(t5 ? m.sides[0].flags[0] : m.sides[0].material, 3u);
  ASSERT_EQ(m.brushes.size(), 2u);
  EXPECT_EQ(m.brushes[0].first_side, 0u);
  EXPECT_EQ(m.brushes[0].side_count, 2u);
  EXPECT_EQ(m.brushes[1].first_side, 2u);
  EXPECT_EQ(m.model_brushes(0), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(m.tri_indices.size(), 6u);
  EXPECT_EQ(m.walkable_edges.size(), 4u);
  ASSERT_EQ(m.partitions.size(), 1u);
  EXPECT_EQ(m.partitions[0].border_count, 1);
  EXPECT_EQ(m.cmodels.size(), 72u);
  ASSERT_EQ(m.dyn_ents[0].size(), 1u);
  EXPECT_EQ(m.dyn_ents[0][0].health, 5);
  EXPECT_EQ(m.dyn_ents[0][0].kind, 2u);
  EXPECT_FALSE(m.dyn_ents[0][0].model);
  EXPECT_TRUE(m.dyn_ents[1].empty());
  EXPECT_FALSE(m.map_ents);

  for (size_t n = g.header_size + g.list_header_size; n < b.size(); ++n) {
    Bytes cut(b.begin(), b.begin() + n);
    EXPECT_THROW(iwz::Zone<Game>::parse(cut), tesk::Error) << n;
  }
}

// 65,535 brushes, each claiming the whole rest of the zone as sides read straight from
// it (8 bytes into the brush array, where no count word lies on a plane pointer): the
// second brush passes what the zone could hold and the clip map is refused at once.
TEST(IwClipMap, SideFloodIsRefused) {
  using G = iwz::T5;
  ZoneWriter w(G::G);
  const uint64_t I = w.inl();
  w.begin({}, {{11, I}});
  Rec h(w.rec("ClipMap"));
  h.set("name", I).set("brushCount", 0xFFFF).set("brushes", I);
  w.header(h);
  w.str("flood");
  const size_t n = 0xFFFF, size = w.rec("CBrush").size;
  Bytes brushes(n * size, 0);
  // Block offset of the brush array: the next 16-aligned position of the default block.
  const uint64_t at = (w.pos[G::G.abi.default_block] + 15) / 16 * 16;
  for (size_t i = 0; i < n; ++i) {
    put_le(brushes, i * size + 32, w.offset_ptr(G::G.abi.default_block, at + 8), 4);
  }
  // Each claims every side from its run's start to the zone's end (alignment pads
  // the block, not the zone's bytes).
  const uint64_t zone_end = w.z.size() + brushes.size();
  const uint64_t run = brushes.size() - 8;
  for (size_t i = 0; i < n; ++i) put_le(brushes, i * size + 28, run / 12, 4);
  EXPECT_EQ(w.put(brushes, 16), at);
  w.end_asset();
  const Bytes b = w.done();
  ASSERT_EQ(b.size(), zone_end);
  const std::string err = error_of([&] { iwz::Zone<G>::parse(b); });
  EXPECT_NE(err.find("more than the zone holds"), std::string::npos) << err;
  EXPECT_NE(err.find("(#0 clipmap > clipmap flood > brushes > brush[1])"), std::string::npos) << err;
}

// IW4: three sides (plane inline, null, offset), two brushes with no bounds array, a
// submodel with a negative root, a material named by a string and a dynamic entity;
// with a map entities pointer and no body, the error names "smodelNodes".
Bytes iw4_clip_map(bool map_ents) {
  ZoneWriter w(iwz::Iw4::G);
  w.begin({}, {{15, w.inl()}});
  iw4_clip_map_asset(w, map_ents);
  return w.done();
}

TEST(IwClipMap, Iw4ReadsItsOwnLayout) {
  using G = iwz::Iw4;
  const Bytes b = iw4_clip_map(false);
  auto z = iwz::Zone<G>::parse(b);
  EXPECT_EQ(z.stream.pos, b.size());
  const auto& m = std::get<iwz::Iw4ClipMap>(z.assets.at(z.entries.at(0).second));
  EXPECT_EQ(m.name, "maps/mp/m4");
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.materials[0].name, "mat");
  ASSERT_EQ(m.sides.size(), 3u);
  EXPECT_EQ(m.sides[0].dist, 16);
  EXPECT_EQ(m.sides[1].dist, 0);
  EXPECT_EQ(m.sides[2].dist, 32);
  EXPECT_EQ(m.sides[2].material, 6);
  ASSERT_EQ(m.brushes.size(), 2u);
  EXPECT_EQ(m.brushes[0].first_side, 0u);
  EXPECT_EQ(m.brushes[1].first_side, 2u);  // the running sum of side counts
  EXPECT_EQ(m.brushes[1].contents, 0x10000u);
  EXPECT_EQ(m.brushes[1].maxs, (std::array<float, 3>{0, 0, 0}));  // no bounds array
  ASSERT_EQ(m.cmodels.size(), 1u);
  EXPECT_EQ(m.cmodels[0].root_node, -3);
  EXPECT_EQ(m.model_brushes(0), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(m.model_brushes(1).empty());
  ASSERT_EQ(m.dyn_ents[0].size(), 1u);
  EXPECT_EQ(m.dyn_ents[0][0].health, 7);
  EXPECT_FALSE(m.map_ents);

  const std::string err = error_of([] { iwz::Zone<G>::parse(iw4_clip_map(true)); });
  EXPECT_NE(err.find("(#0 col_map_mp > clipmap maps/mp/m4 > smodelNodes)"), std::string::npos) << err;
}

TEST(IwClipMap, ReadsEveryPartOfAClipMap) {
  reads_a_clip_map<iwz::Iw3>();
  reads_a_clip_map<iwz::T5>();
}

}  // namespace
