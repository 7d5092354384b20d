/*
 * Checks how Source entities, written as key text and parsed, become sites, and how a map's
 * briefing text is split into title and body. Brush entities get their box from two corners passed
 * in beside the entity, point entities from their own origin key. In both, the class name decides
 * the kind and the other keys give name and team.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/sourceents/sites.h"

namespace tesk_bake::bake::sourceents {
namespace {

q3::entities::RawEntity entity(const std::string& keys) { return q3::entities::parse("{" + keys + "}").at(0); }

TEST(SourceSites, BrushSites) {
  struct Case {
    std::string keys;
    std::optional<tesk::SiteKind> kind;  // none: no site
    std::string name;
    std::optional<std::string> team;
  };
  // A bomb site number from 0 to 25 becomes a letter, so 1 is "B"; 26 and -1 still make a site,
  // but leave its name empty for want of a letter. TeamNum 0 likewise keeps the buy zone without a
  // team. A place with a blank name is the one listed class that yields no site, and class names
  // match by case.
  const std::vector<Case> cases = {
      {"\"classname\" \"func_bomb_target\" \"bomb_site_designation\" \"1\"", tesk::SiteKind::Bombsite, "B", {}},
      {"\"classname\" \"func_bomb_target\" \"bomb_site_designation\" \"+0\"", tesk::SiteKind::Bombsite, "A", {}},
      {"\"classname\" \"func_bomb_target\" \"bomb_site_designation\" \"26\"", tesk::SiteKind::Bombsite, "", {}},
      {"\"classname\" \"func_bomb_target\" \"bomb_site_designation\" \"-1\"", tesk::SiteKind::Bombsite, "", {}},
      {"\"classname\" \"func_buyzone\" \"TeamNum\" \"3\"", tesk::SiteKind::Buyzone, "ct", "ct"},
      {"\"classname\" \"func_buyzone\" \"TeamNum\" \"0\"", tesk::SiteKind::Buyzone, "", {}},
      {"\"classname\" \"func_capturezone\" \"TeamNum\" \"2\" \"targetname\" \" cap \"", tesk::SiteKind::Capture, "cap", "red"},
      {"\"classname\" \"func_hostage_rescue\"", tesk::SiteKind::Rescue, "", {}},
      {"\"classname\" \"env_cs_place\" \"place_name\" \"  \"", std::nullopt, "", {}},
      {"\"classname\" \"env_cs_place\" \"place_name\" \"Bridge\"", tesk::SiteKind::Place, "Bridge", {}},
      {"\"classname\" \"Func_Buyzone\"", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    // The corners are mixed on purpose: x and z run high to low and y low to high, so the box must
    // be sorted on each axis.
    const auto s = brush_site_of(entity(c.keys), {10, 5, -3}, {2, 8, -9});
    // ASSERT ends the test on a mismatch, so the kind is read below only when both sides have a
    // value.
    ASSERT_EQ(s.has_value(), c.kind.has_value()) << c.keys;
    if (!s) continue;
    EXPECT_EQ(s->kind, *c.kind) << c.keys;
    EXPECT_EQ(s->name, c.name) << c.keys;
    EXPECT_EQ(s->team, c.team) << c.keys;
    EXPECT_EQ(s->lo, (tesk::Vec3{2, 5, -9})) << c.keys;
    EXPECT_EQ(s->hi, (tesk::Vec3{10, 8, -3})) << c.keys;
  }
}

TEST(SourceSites, PointSites) {
  const auto flag = site_of(entity("\"classname\" \"item_teamflag\" \"TeamNum\" \"2\" \"origin\" \"100 200 10\""));
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->name, "red");
  EXPECT_EQ(flag->team, "red");
  // Map coordinates turn from z up to y up: origin 100 200 10 becomes 100, 10, -200. The flag's
  // box reaches 16 to each side and stands on the origin, 32 high, so y runs from 10 to 42.
  EXPECT_EQ(flag->lo, (tesk::Vec3{84, 10, -216}));
  EXPECT_EQ(flag->hi, (tesk::Vec3{116, 42, -184}));
  const auto hostage = site_of(entity("\"classname\" \"hostage_entity\" \"origin\" \"0 0 0\" \"targetname\" \"h1\""));
  ASSERT_TRUE(hostage);
  EXPECT_EQ(hostage->hi.y - hostage->lo.y, 72.0f);
  EXPECT_EQ(hostage->name, "h1");
  // With neither origin nor target name, the class alone makes no site.
  EXPECT_EQ(site_of(entity("\"classname\" \"hostage_entity\"")), std::nullopt);
}

// The title is the first line with text, up to its first " - ". The body keeps that whole line,
// joins single line breaks with a space and keeps a blank line as a paragraph break. Blank text
// gives neither.
TEST(SourceSites, Briefing) {
  struct Case {
    std::string text;
    std::optional<std::string> title, body;
  };
  // The first literal is split before "Dust" because D is a hex digit and would otherwise be read
  // as part of the \xBF escape. Its byte order mark is doubled to show that repeats are dropped
  // too.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "Dust - Bomb defusal\r\nPlant the bomb.\r\n\r\nDefend it.", "Dust",
       "Dust - Bomb defusal Plant the bomb.\n\nDefend it."},
      {"\n  \n\r\n", std::nullopt, std::nullopt},
      {"  Cs - Office - Hostages\n", "Cs", "Cs - Office - Hostages"},
      {"Office", "Office", "Office"},
  };
  for (const Case& c : cases) {
    const auto [title, body] = map_briefing(c.text);
    EXPECT_EQ(title, c.title) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

}  // namespace
}  // namespace tesk_bake::bake::sourceents
