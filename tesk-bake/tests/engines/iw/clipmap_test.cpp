// Collision brushes (IW3, T5): where a brush's sides come from, and the brushes of a
// submodel through its leaf-brush tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/zone/zone.h"
#include "zone_writer.h"

namespace {

using tesk_test::iw::Bytes;
using tesk_test::iw::put_le;
using tesk_test::iw::Rec;
namespace iwz = tesk_bake::iw::zone;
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
  std::vector<Case> cases = {
      {"a brush through two leaves", {inner(1, 2), leaf({5, 3}), leaf({3, 1})}, {0}, 0, {1, 3, 5}},
      {"negative root", {inner(1, 2), leaf({5, 3}), leaf({3, 1})}, {-7}, 0, {1, 3, 5}},
      {"submodel past the records", {leaf({1})}, {0}, 1, {}},
      {"child past the nodes", {inner(1, 50), leaf({5, 3})}, {0}, 0, {3, 5}},
      {"leaf at depth 64", chain(64, {4}, 0), {0}, 0, {4}},
      {"leaf at depth 65", chain(65, {4}, 0), {0}, 0, {}},
      {"64 shared levels", chain(64, {9}, 1), {0}, 0, {9}},
      {"second submodel", {leaf({2}), leaf({8, 6})}, {0, 1}, 1, {6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes models(72 * c.roots.size(), 0);
    for (size_t i = 0; i < c.roots.size(); ++i) put_le(models, 72 * i + 64, static_cast<uint32_t>(c.roots[i]), 4);
    iwz::ClipMap m;
    m.leaf_brush_nodes = c.nodes;
    m.cmodels = models;
    EXPECT_EQ(m.model_brushes(c.model), c.want);
  }
}

}  // namespace
