/*
 * Checks how plan_level turns a level into an ordered list of tagged section entries and a payload
 * floor, and which levels it refuses. The tests read the plan through tags(), which drops versions
 * and flags, so those are compared separately by position. Refusals are compared by their exact
 * message through error_of. The last test covers the size estimates and the guard that bounds
 * them.
 */
#include <gtest/gtest.h>

#include "embed/embed.h"
#include "level/fixture.h"
#include "embed/plan.h"

namespace tesk::file {
namespace {

using levelfix::error_of;

std::vector<std::string> tags(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.emplace_back(e.tag.as_str());
  return out;
}

// The lighting entry comes from the map profile a default level carries; SectionsPlannedByContent
// clears the profiles and the entry goes away.
TEST(Plan, EmptyLevelHasTheFourAlwaysSections) {
  const Plan p = plan_level(BakedLevel{}, false);
  EXPECT_EQ(tags(p), (std::vector<std::string>{"meta", "sim", "geometry", "lighting"}));
  EXPECT_EQ(p.floor, 4096u);
  for (const auto& e : p.entries) EXPECT_EQ(e.flags, 1);
  EXPECT_EQ(p.entries[1].version, 8);
  EXPECT_EQ(p.entries[2].version, 3);
  EXPECT_EQ(p.entries[3].version, 2);
}

TEST(Plan, FullLevelOrderPutsShotsLast) {
  BakedLevel l = levelfix::sample();
  // tesk.shots goes in at the front of the extensions so that its last place in the plan must come
  // from the planner. tesk.notes and game.extra keep their given order, ahead of tesk.blobs and
  // tesk.assets.
  l.extensions.insert(l.extensions.begin(), Extension{"tesk.shots", {1}, 0, false});
  l.extensions.push_back(Extension{"game.extra", {}, 3, true});
  const embed::BakedImages images = embed::baked_images(l);
  const Plan p = plan_level(l, images);
  EXPECT_EQ(tags(p), (std::vector<std::string>{"meta", "variants", "sim", "geometry", "textures", "lightmaps", "skies",
                                               "minimap", "lighting", "entities", "cubemaps", "acoustics", "props",
                                               "cameras", "sites", "tesk.notes", "game.extra", "tesk.blobs",
                                               "tesk.assets", "tesk.shots"}));
  EXPECT_EQ(p.entries[4].version, 1);   // textures keyed
  EXPECT_EQ(p.entries[6].version, 1);   // skies keyed
  EXPECT_EQ(p.entries[16].version, 3);  // an extension keeps its version and flags
  EXPECT_EQ(p.entries[16].flags, 1);
  EXPECT_EQ(p.entries[17].flags, 0);
  EXPECT_EQ(p.entries[18].flags, 0);
}

TEST(Plan, SectionsPlannedByContent) {
  BakedLevel l;
  l.profiles.clear();
  l.variants.groups.push_back({});  // groups alone plan no variants section
  l.minimap = BakedMinimap{};       // present, even with an empty image
  EXPECT_EQ(tags(plan_level(l, false)), (std::vector<std::string>{"meta", "sim", "geometry", "minimap"}));
}

// The cases sit on both sides of each step, and their limits fit 32 sections per 4096 bytes: 55 is
// 23 + 32 with a floor of 2 * 4096, and 1015 is 23 + 31 * 32 with a floor of 32 * 4096 = 131072.
TEST(Plan, FloorsByCount) {
  struct Case {
    uint64_t n;
    uint64_t floor;
  };
  for (const Case c : {Case{1, 4096}, Case{23, 4096}, Case{24, 8192}, Case{55, 8192}, Case{56, 12288},
                       Case{1015, 131072}}) {
    EXPECT_EQ(plan_floor(c.n), c.floor) << c.n;
  }
  EXPECT_EQ(error_of([] { plan_floor(1016); }), "1016 sections need more table than the format reserves");
  // 1025 is past both limits, and the message shows that the section count is tested before the
  // table space.
  EXPECT_EQ(error_of([] { plan_floor(1025); }), "1025 sections where the format carries 1024");
}

TEST(Plan, TooManyExtensions) {
  BakedLevel l;
  // Numbering keeps the tags distinct, since a repeated tag is refused, and the dot meets the
  // naming rule for extensions.
  for (int i = 0; i < 1011; ++i) l.extensions.push_back({fmt::format("x.{}", i), {}, 0, false});
  EXPECT_EQ(plan_level(l, false).floor, 131072u);  // 4 core sections and 1011 extensions
  // The 1012th extension makes 4 + 1012 = 1016 sections, one more than the table has room for.
  l.extensions.push_back({"x.more", {}, 0, false});
  EXPECT_EQ(error_of([&] { plan_level(l, false); }), "1016 sections need more table than the format reserves");
}

TEST(Plan, ExtensionRefusals) {
  struct Case {
    std::vector<std::string> names;
    std::string message;
  };
  // Each name breaks one rule: the long tag is 8 + 1 + 8 = 17 bytes, and "Game.x" has its dot but
  // also a capital. The tesk. prefix alone is not refused, as tesk.shots is planned above.
  const std::vector<Case> cases = {
      {{""}, "section tag \"\" must be 1 to 16 bytes"},
      {{"abcdefgh.abcdefgh"}, "section tag \"abcdefgh.abcdefgh\" must be 1 to 16 bytes"},
      {{"Game.x"}, "section tag \"Game.x\" may only hold a-z, 0-9, '.', '_' and '-'"},
      {{"gamex"}, "extension section \"gamex\" needs a dotted name like game.name"},
      {{"tesk.blobs"}, "extension section \"tesk.blobs\" is written by the level writer itself"},
      {{"tesk.assets"}, "extension section \"tesk.assets\" is written by the level writer itself"},
      {{"tesk.packs"}, "extension section \"tesk.packs\" is written by the level writer itself"},
      {{"a.b", "c.d", "a.b"}, "extension section \"a.b\" is given twice"},
      // The first failing extension ends planning.
      {{"a.b", "bad", "tesk.blobs"}, "extension section \"bad\" needs a dotted name like game.name"},
  };
  for (const auto& c : cases) {
    BakedLevel l;
    for (const auto& n : c.names) l.extensions.push_back({n, {}, 0, false});
    EXPECT_EQ(error_of([&] { plan_level(l, false); }), c.message);
  }
}

TEST(Plan, SizeGuards) {
  // Each vertex counts 52 bytes, so 41297762 of them stay 23 bytes under the 2147483647 limit and
  // one more goes 29 bytes over it.
  EXPECT_EQ(geometry_estimate(41297762, 0), 2147483624u);
  EXPECT_NO_THROW(guard_size("geometry", geometry_estimate(41297762, 0)));
  EXPECT_EQ(error_of([] { guard_size("geometry", geometry_estimate(41297763, 0)); }),
            "geometry section would be at least 2147483676 B, past the 2147483647 B a FlatBuffer addresses");
  // A product that wrapped round could come out small and pass guard_size, so the estimate stops
  // at the largest value instead.
  EXPECT_EQ(geometry_estimate(UINT64_MAX / 2, 0), UINT64_MAX);  // saturates

  BakedLevel l = levelfix::sample();
  // planes 16, hull 4 points + 8 loops + 2 sizes, mesh 3 vertices + 3 indices, instance 0,
  // and the collision model's 3 vertices + 3 indices.
  EXPECT_EQ(sim_estimate(l), 16u + (48 + 20) + (36 + 12) + 0 + (36 + 12));
}

}  // namespace
}  // namespace tesk::file
