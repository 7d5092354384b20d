/*
 * Pins what is derived from names alone or from names plus material evidence: words, surface
 * codes, breakable kinds, roughness and metalness, hurt labels and shortened names. Each test
 * walks a table of inputs and expected results. Many rows hold two competing words, so the tables
 * also fix which word wins, and reordering the matching rules can break them.
 */
#include "scene/ir/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tesk_bake::ir;
using W = std::vector<std::string>;

TEST(Names, Words) {
  // A new word starts where a capital follows a lower-case letter or a digit, so "Wall2Metal"
  // gives "wall2" and "metal", while the run of capitals in "ABCDef" stays whole. Bytes outside
  // ASCII separate words just as punctuation does, and separators alone give no words.
  const std::vector<std::pair<std::string, W>> cases = {
      {"metal_floor", {"metal", "floor"}},
      {"WoodPlank2", {"wood", "plank2"}},
      {"Wall2Metal", {"wall2", "metal"}},
      {"ABCDef", {"abcdef"}},
      {"m\xc3\xa9tal", {"m", "tal"}},
      {"", {}},
      {"___", {}},
      {"--", {}},
      {"a1b", {"a1b"}},
      {"a1B", {"a1", "b"}},
      {"textures/base_wall/MetalFloor 3", {"textures", "base", "wall", "metal", "floor", "3"}},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(name_words(name), want) << name;
}

TEST(Names, Surface) {
  // Matching looks at how a word begins: "Metallic" counts as metal, "Nonmetal" does not. Barrel
  // outranks metal and steel, even when the metal word comes first.
  const std::vector<std::pair<std::string, int>> cases = {
      {"WoodenCrate", 4}, {"SteelBarrel", 4}, {"metal_barrel", 4}, {"Gratings", 2}, {"Metallic", 2},
      {"aluminium_sheet", 2}, {"plain_concrete", 0}, {"Nonmetal", 0}, {"", 0},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(surface_from_name(name), want) << name;
}

TEST(Names, Breakable) {
  using K = tesk::BreakableKind;
  // When two materials are named, tile beats wood and window beats metal. "Plasterboard" is stone
  // although "plywood_board" is wood, and a name without a known word gives no kind.
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"TileWood", K::Tile},           {"BrokenGlassPanel", K::Glass}, {"tinroof", K::Metal},
      {"Plasterboard", K::Stone},      {"Rubber", std::nullopt},       {"plywood_board", K::Wood},
      {"window_frame_metal", K::Glass}, {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(breakable_kind_from_name(name), want) << name;
}

TEST(Names, Factors) {
  using tesk::AlphaFunc;
  using tesk::BlendMode;
  struct Case {
    const char* name;
    BlendMode blend;
    std::optional<AlphaFunc> test;
    uint16_t parms;
    float rough, metal;
  };
  // The three "Chrome_Trim" rows differ only in evidence: the name makes a full metal just when
  // the surface is opaque, has no alpha test and has zero `parms`. With `parms` 8 the roughness
  // falls to 0.25, or to 0.1 for a window.
  const std::vector<Case> cases = {
      {"Chrome_Trim", BlendMode::Opaque, std::nullopt, 0, 0.3f, 1.0f},
      {"Chrome_Trim", BlendMode::Alpha, std::nullopt, 0, 0.75f, 0.0f},
      {"Chrome_Trim", BlendMode::Opaque, AlphaFunc::Ge128, 8, 0.25f, 0.0f},
      {"PolishedMetal", BlendMode::Additive, std::nullopt, 0, 0.55f, 0.0f},
      {"Painting", BlendMode::Opaque, std::nullopt, 0, 0.55f, 0.0f},
      {"dirty_window", BlendMode::Opaque, std::nullopt, 8, 0.1f, 0.0f},
      {"ice", BlendMode::Opaque, std::nullopt, 8, 0.25f, 0.0f},
      {"Old_Door", BlendMode::Opaque, std::nullopt, 0, 0.7f, 0.0f},
      {"CARPET", BlendMode::Opaque, std::nullopt, 0, 0.95f, 0.0f},
      {"concrete", BlendMode::Opaque, std::nullopt, 0, 0.75f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::MaterialKind k;
    k.blend = c.blend;
    k.alpha_test = c.test;
    tesk::MaterialPbr p;
    p.parms = c.parms;
    // Only roughness and metalness vary with the evidence; the other ten factors must keep these
    // fixed values.
    tesk::MaterialFactors want = {1, 1, 1, 1, c.rough, c.metal, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(factors_from_evidence(c.name, k, p), want);
  }
}

TEST(Names, HurtNameAndCut) {
  using tesk_bake::q3::entities::RawEntity;
  auto e = [](std::vector<std::pair<std::string, std::string>> kv) {
    RawEntity r;
    for (auto& [k, v] : kv) r.keys[k] = v;
    return r;
  };
  EXPECT_EQ(hurt_name(e({{"classname", "trigger_hurt"}, {"targetname", "pit"}})), "trigger_hurt pit");
  EXPECT_EQ(hurt_name(e({{"classname", "trigger_hurt"}})), "trigger_hurt");
  EXPECT_EQ(hurt_name(e({{"TargetName", "pit"}})), "pit");
  EXPECT_EQ(hurt_name(e({})), "");
  // Both parts are trimmed before they are joined with one space, and a missing part leaves no
  // stray space.
  EXPECT_EQ(hurt_name(e({{"classname", " trigger_hurt"}, {"targetname", "pit\t"}})), "trigger_hurt pit");

  struct Cut {
    std::string in;
    size_t cap;
    std::string out;
    bool cut;
  };
  // The cap counts bytes, not characters. "ab" plus a two-byte character is four bytes, so a cap
  // of 3 cuts back to 2. A four-byte character under a cap of 3 leaves an empty string.
  const std::vector<Cut> cuts = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {"ab\xc3\xa9", 3, "ab", true},          // é would cross the cap
      {"a\xe2\x82\xac" "b", 4, "a\xe2\x82\xac", true},  // € fits exactly
      {"\xf0\x9f\x98\x80", 3, "", true},
  };
  for (auto c : cuts) {
    // `cut_name` shortens its argument in place and returns whether it cut anything, so both are
    // checked.
    std::string s = c.in;
    EXPECT_EQ(cut_name(s, c.cap), c.cut);
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
