/*
 * Checks how placed objects and path data become plain entity data: key hashes turned into names,
 * a placement flattened into text properties, class names sorted into roles, and path nodes
 * gathered by name. The path cases build their input as bytes in memory with the shared writers,
 * and the local helpers parse those bytes into a tree before collecting. The other cases call the
 * entity functions directly on values set up in place. No files are read and no state passes
 * between tests.
 */
#include "engines/swbf2/entity/entity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../writers.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// Each string is one whole chunk, and the first eight bytes, its header, are cut off before
// parsing. Chunks are merged in the order given.
entity::PathNodes paths(const std::vector<std::string>& chunks) {
  entity::PathNodes all;
  for (const std::string& c : chunks) {
    const cfg::Tree tree = cfg::parse(bytes(c).subspan(8));
    entity::PathNodes one;
    // A fresh map for each chunk keeps two rules apart: inside one tree the first path of a name
    // stands, while insert_or_assign lets a later chunk replace an earlier one.
    entity::collect_paths(tree.root(), one);
    for (auto& [k, v] : one) all.insert_or_assign(k, v);
  }
  return all;
}

// Without a rotation the Rotation record is left out, not written as zeros, so a missing and a
// zero rotation can be tested apart. The vectors may have a wrong length on purpose.
std::string node(std::vector<float> pos, std::optional<std::vector<float>> rot = std::nullopt) {
  return data("Node", {}) + scop(data("Position", pos) + (rot ? data("Rotation", *rot) : std::string()));
}

// The inner text lands after the Nodes scope but inside the path's own scope, which is how nested
// paths are made.
std::string path(std::string name, const std::string& nodes, const std::string& inner = {}) {
  return text_data("Path", name) + scop(data("Nodes", {}) + scop(nodes) + inner);
}

}  // namespace

TEST(Swbf2Entity, KnownKeysAreTheTwelveNamesHashed) {
  const entity::KnownKeys k = entity::known_keys();
  EXPECT_EQ(k.size(), 12u);
  EXPECT_EQ(k.at(0xf69717fd), "label");
  EXPECT_EQ(k.at(0xa2fd7d0c), "team");
  EXPECT_EQ(k.at(0xdde0b14f), "spawnpath");
  EXPECT_EQ(k.at(hash("GeometryName")), "geometryname");
}

TEST(Swbf2Entity, RawKeepsTheFirstValueAndRepeatsTheRest) {
  world::Placed p;
  p.class_name = "com_bldg_controlzone";
  p.name = "cp1";
  p.layer = "conquest";
  p.position = {1, 0.5f, -2};
  // Label occurs twice, and Layer clashes with the layer field set above; both losing values must
  // end up in repeats, in input order.
  p.properties = {{hash("Label"), "A"}, {hash("Label"), "B"}, {hash("Layer"), "x"}, {0xbeef, "v"}};
  const auto e = entity::raw(p, entity::known_keys());
  EXPECT_EQ(*e.get("label"), "A");
  EXPECT_EQ(*e.get("layer"), "conquest");
  // The origin is written with its signs unchanged, so -2 stays -2, while path nodes have their z
  // negated.
  EXPECT_EQ(*e.get("origin"), "1 0.5 -2");
  EXPECT_EQ(*e.get("classname"), "com_bldg_controlzone");
  EXPECT_EQ(*e.get("targetname"), "cp1");
  // A hash with no known name becomes prop_ and eight hex digits, padded with zeros.
  EXPECT_EQ(*e.get("prop_0000beef"), "v");
  EXPECT_FALSE(e.get("size"));
  EXPECT_EQ(e.repeats, (std::vector<std::pair<std::string, std::string>>{{"label", "B"}, {"layer", "x"}}));
  // Size appears once it is set, and 1e10 must print as plain digits without an exponent.
  p.size = tesk::Vec3{2, 0.25f, 1e10f};
  EXPECT_EQ(*entity::raw(p, {}).get("size"), "2 0.25 10000000000");
}

TEST(Swbf2Entity, Roles) {
  using R = entity::EntityRole;
  const std::pair<const char*, R> cases[] = {
      {"Com_Bldg_ControlZone", R::ControlZone}, {"com_item_flag", R::Flag},       {"com_bldg_ctfbase", R::Flag},
      {"com_item_healthrecharge", R::Pickup},   {"com_item_powerup", R::Pickup},  {"com_snd_amb", R::Effect},
      {"com_sound_x", R::Effect},               {"com_effect_fire", R::Effect},   {"com_inf_default", R::None},
      {"imp_controlzone", R::None},             {"", R::None},
  };
  for (const auto& [name, role] : cases) EXPECT_EQ(entity::role(name), role) << name;
}

TEST(Swbf2Entity, Paths) {
  // The second Node has no Position and gives nothing.
  auto one = paths({named("path", "p", path("Spawn_A", node({1, 2, 3}, std::vector<float>{2, 0, 0, 0}) +
                                                         data("Node", {}) + scop(data("Rotation", {1, 0, 0, 0}))))});
  ASSERT_EQ(one.count("spawn_a"), 1u);
  ASSERT_EQ(one["spawn_a"].size(), 1u);
  // Position 1 2 3 has its z negated. The rotation 2 0 0 0 is scaled to unit length first, so its
  // leading 2 ends up as the 1 in last place.
  EXPECT_EQ(one["spawn_a"][0].position, (tesk::Vec3{1, 2, -3}));
  EXPECT_EQ(one["spawn_a"][0].rotation, (std::array<float, 4>{-0.0f, -0.0f, 0, 1}));

  // (q0..q3) = (0.5, 0.5, 0.5, 0.5) becomes (-q1, -q2, q3, q0); zeros give the identity;
  // a short Position is skipped; a short Rotation gives the identity.
  auto turned = paths({named("path", "p",
                             path("T", node({0, 0, 0}, std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}) +
                                           node({0, 0, 0}, std::vector<float>{0, 0, 0, 0}) + node({1, 2}) +
                                           node({4, 5, 6}, std::vector<float>{1, 2, 3})))});
  // Four nodes go in and the one with two numbers is dropped, so index 2 is the node at 4 5 6.
  ASSERT_EQ(turned["t"].size(), 3u);
  EXPECT_EQ(turned["t"][0].rotation, (std::array<float, 4>{-0.5f, -0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(turned["t"][1].rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(turned["t"][2].rotation, (std::array<float, 4>{0, 0, 0, 1}));

  // Within a tree the first path of a name wins, nested paths are found; a later chunk
  // replaces an earlier one; a path without nodes or without text is dropped.
  auto many = paths({named("path", "a",
                           path("S", node({1, 1, 1}), path("Inner", node({7, 7, 7}))) + path("s", node({2, 2, 2})) +
                               path("Empty", "") + data("Path", {}) + scop(data("Nodes", {}) + scop(node({3, 3, 3})))),
                     named("path", "b", path("Inner", node({9, 9, 9}) + node({8, 8, 8})))});
  EXPECT_EQ(many.size(), 2u);
  EXPECT_EQ(many["s"].at(0).position, (tesk::Vec3{1, 1, -1}));
  // Two nodes, not three: the later chunk's path replaces the nested one whole and is not appended
  // to it.
  EXPECT_EQ(many["inner"].size(), 2u);
  EXPECT_EQ(many["inner"][0].position, (tesk::Vec3{9, 9, -9}));
}
