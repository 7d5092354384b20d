/*
 * Feeds hand-built placement and world chunks to the world reader and checks the fields that come
 * out. `placed` reads a single placement, and `read` collects placements by chunk kind into a
 * layer and passes its name on to them. Most cases are about repeated, short or misplaced chunks,
 * where the rule differs from field to field. The last tests cover layer names and the change from
 * game axes to scene axes.
 */
#include "engines/swbf2/world/world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ucfb_writer.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string floats(std::initializer_list<float> fs) {
  std::string s;
  for (float f : fs) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    s += u32(v);
  }
  return s;
}

// A whole transform is 48 bytes: nine floats of rotation, then three of position, here 10, 11, 12.
const std::string XFRM = chunk("XFRM", floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

std::string info(std::string_view children) { return chunk("INFO", children); }
std::string prop(uint32_t hash, std::string_view value) { return chunk("PROP", u32(hash) + std::string(value)); }

}  // namespace

TEST(Swbf2World, Placements) {
  struct Case {
    const char* what;
    std::string payload;
    bool kept;
  };
  const Case cases[] = {
      {"a whole placement", info(chunk("TYPE", "cls") + XFRM), true},
      {"no INFO", chunk("TYPE", "cls") + XFRM, false},
      {"XFRM outside INFO", info(chunk("TYPE", "cls")) + XFRM, false},
      {"a 44-byte XFRM", info(chunk("XFRM", std::string(44, '\0'))), false},
      {"a 44-byte XFRM after a whole one", info(XFRM + chunk("XFRM", std::string(44, '\0'))), true},
      {"an XFRM after an overrunning child", info(raw_chunk("NAME", 500, "") + XFRM), false},
  };
  // A placement needs a whole XFRM inside its INFO. At 44 bytes it is one float short and is
  // ignored, so it doesn't undo a whole one read before it. An overrunning child ends the walk,
  // and the XFRM behind it is not seen.
  for (const auto& c : cases) EXPECT_EQ(world::placed(bytes(c.payload), "l").has_value(), c.kept) << c.what;

  std::string full = prop(1, std::string("one\0junk", 8)) + chunk("PROP", "abc") +
                     info(chunk("NAME", "First") + chunk("NAME", std::string("Inst\0x", 6)) + chunk("TYPE", "Class") +
                          chunk("SIZE", floats({1, 2, 3})) + XFRM + chunk("PROP", u32(9) + "inside") +
                          chunk("XFRM", floats({0, 0, 1, 0, 1, 0, 1, 0, 0, 7, 8, 9}))) +
                     prop(2, "two");
  auto p = world::placed(bytes(full), "Layer");
  ASSERT_TRUE(p);
  // The last NAME wins and is cut at its zero byte. The last whole XFRM wins in the same way.
  EXPECT_EQ(p->name, "Inst");
  EXPECT_EQ(p->class_name, "Class");  // case kept
  EXPECT_EQ(p->layer, "Layer");
  EXPECT_EQ(p->size, (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(p->rotation, (world::Rows{0, 0, 1, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(p->position, (tesk::Vec3{7, 8, 9}));
  // Properties are taken from beside INFO, before or after it, in file order. The PROP within INFO
  // doesn't count, and "abc" is too short to hold the four-byte hash.
  ASSERT_EQ(p->properties.size(), 2u);
  EXPECT_EQ(p->properties[0], (std::pair<uint32_t, std::string>{1, "one"}));
  EXPECT_EQ(p->properties[1], (std::pair<uint32_t, std::string>{2, "two"}));

  // Unlike XFRM, a short SIZE clears the one read before it, though the placement itself is kept.
  std::string shrunk = info(chunk("SIZE", floats({1, 2, 3})) + chunk("SIZE", floats({1, 2})) + XFRM);
  EXPECT_FALSE(world::placed(bytes(shrunk), "")->size);
}

TEST(Swbf2World, Layers) {
  std::string placement = info(XFRM);
  std::string payload = chunk("NAME", "Tat2_Main") + chunk("inst", placement) + chunk("regn", placement) +
                        chunk("BARR", placement) + chunk("Hint", placement) + chunk("inst", "") +
                        chunk("hint", placement) + chunk("TNAM", "Tat2") + chunk("TNAM", "Tat3") +
                        chunk("SNAM", "Sky") + chunk("SNAM", "");
  auto l = world::read({bytes(payload), 0, ucfb::kind_of("wrld")});
  EXPECT_EQ(l.name, "tat2_main");
  // The second `inst` is empty, so it has no transform and is dropped.
  EXPECT_EQ(l.instances.size(), 1u);
  EXPECT_EQ(l.regions.size(), 1u);
  EXPECT_EQ(l.barriers.size(), 1u);
  EXPECT_EQ(l.hints.size(), 1u);  // ids are exact: "hint" is not "Hint"
  EXPECT_EQ(l.instances[0].layer, "tat2_main");
  // A later TNAM replaces the earlier one, and the name is lower-cased.
  EXPECT_EQ(l.terrain_name, "tat3");
  EXPECT_FALSE(l.sky_name);  // the last SNAM is empty

  std::string bare = chunk("TNAM", "t");
  auto b = world::read({bytes(bare), 0, ucfb::kind_of("wrld")});
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(b.terrain_name, "t");
}

TEST(Swbf2World, CueLayers) {
  struct Case {
    const char* name;
    bool cue;
  };
  const Case cases[] = {{"Layer_Sound", true},  {"ZZ_Shadows", true}, {"soundscape", false}, {"", false},
                        {"x_SOUNDEMITTERS", true}, {"rumble", true},  {"reflection", false}};
  // Case doesn't matter, and "sound" at the start of a name is not enough: "soundscape" is no cue
  // layer.
  for (const auto& c : cases) EXPECT_EQ(world::is_cue_layer(c.name), c.cue) << c.name;
}

// The scene rotation must act on scene directions as the game rotation acts on game ones.
TEST(Swbf2World, Axes) {
  // The matrix is not symmetric, so a conversion that transposes it or gets a sign wrong gives a
  // different vector.
  world::Rows r{0.36f, 0.48f, -0.8f, -0.8f, 0.6f, 0.0f, 0.48f, 0.64f, 0.6f};
  tesk::Vec3 v{1.5f, -2, 3};
  tesk::Vec3 want = world::scene_direction(world::apply(r, v));
  tesk::Vec3 got = world::apply(world::scene_rotation(r), world::scene_direction(v));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
  // The scene point swaps y and z and scales by 32: 1, 2, 3 becomes 32, 96, 64. The level point
  // keeps the order and negates z instead.
  EXPECT_EQ(world::scene_point({1, 2, 3}, 32), (tesk::Vec3{32, 96, 64}));
  EXPECT_EQ(world::level_point({1, 2, 3}, 32), (tesk::Vec3{32, 64, -96}));
}
