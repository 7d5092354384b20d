// PHY collision files: header and solid checks, the ledge-tree walk and its limits, the
// point order and axes, and the text section's names, surface property and mass.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/source/phy/phy.h"
#include "engines/source/phy/phy_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace phy = tesk_bake::source::phy;
using namespace tesk_test::phyw;
using tesk_test::in_child;
using tesk_test::message_of;

PhyWriter one(std::vector<Ledge> ledges, std::string text = "") {
  PhyWriter w;
  Solid s;
  s.ledges = std::move(ledges);
  w.solids.push_back(s);
  w.text = std::move(text);
  return w;
}

TEST(Phy, HeaderAndSolidFailures) {
  const Bytes good = one({tetra()}).build();
  auto with = [&](size_t at, int32_t v) {
    Bytes b = good;
    put_i32(b, at, v);
    return b;
  };
  Bytes short8(good.begin(), good.begin() + 8);
  Bytes no_magic = good;
  no_magic[20] = 'X';
  Bytes root0 = good;
  put_i32(root0, 20 + 60, 0);
  // A solid of 49..63 bytes with its magic: present but too short to read.
  Bytes small(16, 0);
  put_i32(small, 0, 16), put_i32(small, 8, 1);
  Bytes small_solid(4 + 60, 0);
  put_i32(small_solid, 0, 60);
  std::memcpy(small_solid.data() + 4, "VPHY", 4);
  small.insert(small.end(), small_solid.begin(), small_solid.end());
  const struct {
    Bytes file;
    std::string message;
  } cases[] = {
      {Bytes(3, 0), "truncated"},
      {short8, "truncated"},
      {with(0, 15), "phy header size 15"},
      {with(0, 65), "phy header size 65"},
      {with(8, 0), "phy with 0 solids"},
      {with(8, 65), "phy with 65 solids"},
      {with(8, 2), "truncated"},  // no room for a second size
      {with(16, 48), "phy solid size 48"},
      {with(16, int32_t(good.size())), "truncated solid"},
      {no_magic, "not a VPHY solid"},
      {small, "truncated"},
      {root0, "bad ledge tree root"},
      {one({flat(), flat()}).build(), "no convex pieces"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { phy::load(c.file); }), c.message) << c.message;
}

TEST(Phy, PiecesInTreeOrderWithSortedPointsInMapAxes) {
  Ledge odd;
  odd.triangles = {{7, 2, 7}, {5, 2, 9}};
  odd.points.resize(10);
  for (int i = 0; i < 10; ++i) odd.points[i] = {float(i), 0, 0};
  odd.points[2] = {1, 2, 3};
  PhyWriter w;
  Solid a, b;
  a.ledges = {tetra({5, 0, 0}), flat(), odd};
  b.ledges = {tetra({0, 0, 9})};
  w.solids = {a, b};
  const phy::PhyModel m = phy::load(w.build());
  ASSERT_EQ(m.pieces.size(), 3u);  // the flat ledge is dropped without a word
  EXPECT_EQ(m.piece_solid, (std::vector<uint32_t>{0, 0, 1}));
  EXPECT_FLOAT_EQ(m.pieces[0][0][0], 5 * 39.370079f);
  ASSERT_EQ(m.pieces[1].size(), 4u);
  // Points 2, 5, 7, 9 in that order; file (1, 2, 3) becomes (x, z, -y) scaled.
  EXPECT_EQ(m.pieces[1][0], (tesk_bake::source::Vec3{39.370079f, 118.11024f, -78.74016f}));
  EXPECT_FLOAT_EQ(m.pieces[1][1][0], 5 * 39.370079f);
  EXPECT_FLOAT_EQ(m.pieces[1][2][0], 7 * 39.370079f);
  EXPECT_FLOAT_EQ(m.pieces[1][3][0], 9 * 39.370079f);
  EXPECT_FLOAT_EQ(m.pieces[2][0][1], 9 * 39.370079f);
  EXPECT_EQ(m.solid_names.size(), 2u);
  EXPECT_FALSE(m.mass);
}

TEST(Phy, PieceLimitCountsAtTheNextNode) {
  PhyWriter w;
  Solid s;
  s.ledges = {tetra()};
  s.tree = balanced(257);
  w.solids = {s};
  EXPECT_EQ(phy::load(w.build()).pieces.size(), 257u);
  w.solids[0].tree = balanced(258);
  EXPECT_EQ(message_of([&] { phy::load(w.build()); }), "too many convex pieces");
}

// Patches the first terminal node or ledge of a one-solid file.
TEST(Phy, WalkFailures) {
  // The root is an inner node, its left child the first terminal.
  const Bytes good = one({tetra(), tetra()}).build();
  const size_t surface = 20 + 28, root = surface + 36, node = root + 28;
  int32_t ledge_rel;
  std::memcpy(&ledge_rel, good.data() + node + 4, 4);
  const size_t ledge = node + size_t(ledge_rel);
  auto with = [&](size_t at, int32_t v, int width = 4) {
    Bytes b = good;
    if (width == 2)
      put_u16(b, at, uint32_t(v));
    else
      put_i32(b, at, v);
    return b;
  };
  // A chain of 64 left children goes one level too deep.
  PhyWriter deep;
  Solid d;
  d.ledges = {tetra()};
  auto chain = leaf(0);
  for (int i = 0; i < 64; ++i) chain = inner(chain, leaf(0));
  d.tree = chain;
  deep.solids = {d};
  Ledge many;
  for (uint16_t i = 0; i < 1366; ++i) many.triangles.push_back({uint16_t(3 * i), uint16_t(3 * i + 1), uint16_t(3 * i + 2)});
  const struct {
    Bytes file;
    std::string message;
  } cases[] = {
      {deep.build(), "ledge tree too deep"},
      {with(root, -int32_t(root - surface) - 1), "right node overflow"},
      {with(node + 4, -int32_t(node - surface) - 1), "ledge offset overflow"},
      {with(node + 4, int32_t(good.size())), "truncated"},
      {with(ledge, 0), "ledge points behind the ledge"},
      {with(ledge + 12, 0, 2), "ledge with 0 triangles"},
      {with(ledge + 12, 16385, 2), "ledge with 16385 triangles"},
      {with(ledge + 12, 40, 2), "truncated"},  // triangles past the end of the data
      {with(ledge, 1 << 20), "truncated"},
      {one({many}).build(), "ledge with too many points"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { phy::load(c.file); }), c.message) << c.message;
}

// Both children of every inner node are the node that follows it: 2^62 visits inside the
// depth limit unless the walk is bounded by what the surface data can hold.
TEST(Phy, SharedNodeTreeFailsAtOnce) {
  // 62 inner nodes back to back, each with its right child at +28 (its left child), then
  // one terminal node naming a flat ledge.
  Bytes solid(28 + 36, 0);
  std::memcpy(solid.data(), "VPHY", 4);
  put_i32(solid, 28 + 32, 36);
  for (int i = 0; i < 62; ++i) {
    solid.resize(solid.size() + 28, 0);
    put_i32(solid, solid.size() - 28, 28);
  }
  solid.resize(solid.size() + 28, 0);
  put_i32(solid, solid.size() - 24, 28);
  const size_t ledge = solid.size();
  solid.resize(ledge + 32 + 48, 0);
  put_i32(solid, ledge, 32);
  put_u16(solid, ledge + 12, 1);
  put_u16(solid, ledge + 16 + 8, 1), put_u16(solid, ledge + 16 + 12, 2);
  Bytes b(16, 0);
  put_i32(b, 0, 16), put_i32(b, 8, 1);
  b.resize(20);
  put_i32(b, 16, int32_t(solid.size()));
  b.insert(b.end(), solid.begin(), solid.end());
  EXPECT_EQ(in_child(64 << 20, [&] { return message_of([&] { phy::load(b); }) == "ledge tree too large" ? 0 : 1; }), 0);
}

TEST(Phy, TextSection) {
  auto solids2 = [](std::string text) {
    PhyWriter w;
    Solid s;
    s.ledges = {tetra()};
    w.solids = {s, s};
    w.text = std::move(text);
    return phy::load(w.build());
  };
  const std::string two = R"(solid { "index" "0" "mass" "10" "surfaceprop" "" } solid { "index" "1.9" "name" "Door_Left!" "mass" "2.5" "surfaceprop" " Metal " })";
  phy::PhyModel m = solids2(two);
  EXPECT_EQ(m.mass, 12.5f);
  EXPECT_EQ(m.surface_prop, "metal");
  EXPECT_EQ(m.solid_names, (std::vector<std::optional<std::string>>{std::nullopt, "door_left!"}));
  EXPECT_EQ(solids2(two + R"( editparams { "totalmass" "40" })").mass, 40.0f);
  EXPECT_EQ(solids2(two + R"( editparams { "totalmass" "40" } editparams { "x" "1" })").mass, 12.5f);
  EXPECT_EQ(solids2(R"(solid { "index" "5" "name" "far" } solid { "name" "none" })").solid_names,
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(solids2(R"(solid { "index" "0" "name" "a" } solid { "INDEX" "0" "Name" "b" })").solid_names[0], "b");
  EXPECT_EQ(solids2(R"(solid { "index" "-3" "name" "neg" "mass" "x" })").solid_names[0], "neg");
  // Unclosed block: pieces stay, the text gives nothing.
  m = solids2(R"(solid { "index" "0" "name" "a" "mass" "3")");
  EXPECT_EQ(m.pieces.size(), 2u);
  EXPECT_FALSE(m.mass);
  EXPECT_FALSE(m.surface_prop);
  EXPECT_EQ(m.solid_names.size(), 2u);
  // Bytes after the NUL are never read.
  m = solids2(std::string(R"(solid { "mass" "3" })") + '\0' + "{{{ garbage");
  EXPECT_EQ(m.mass, 3.0f);
}

}  // namespace
