/*
 * Checks how entity keys, which are free text, become numbers, gametype masks, team names and
 * damage masks. Most cases are table rows of key/value pairs that entity() turns into a RawEntity
 * before the function under test sees them; gametype_mask takes its text directly. An empty
 * optional means that the keys give no answer, which the tests keep apart from a mask of 0. The
 * damage cases also share one map of filter entities, looked up by lower-case name.
 */
#include "scene/ir/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tesk_bake::ir;
using KV = std::vector<std::pair<std::string, std::string>>;

// Keys that match exactly collapse to the last value, and each earlier one moves to repeats. {a
// 1}, {a 2}, {a 3} leaves a = 3 with repeats (a, 1) and (a, 2), so the old value must be saved
// before it is overwritten.
RawEntity entity(KV kv) {
  RawEntity r;
  for (auto& [k, v] : kv) {
    auto [it, fresh] = r.keys.try_emplace(k, v);
    if (!fresh) {
      r.repeats.emplace_back(k, it->second);
      it->second = v;
    }
  }
  return r;
}

TEST(Keys, AnyCase) {
  // These differ in case, so they stay two separate keys and repeats is empty. The any-case lookup
  // and the exact get then give different answers.
  RawEntity e = entity({{"Spawnflags", "1"}, {"spawnflags", "2"}});
  EXPECT_EQ(key_any_case(e, "spawnflags"), "1");
  EXPECT_EQ(e.get("spawnflags"), "2");
  RawEntity r;
  r.keys["a"] = "1";
  r.repeats.emplace_back("DamageFilter", "f");
  EXPECT_EQ(key_any_case(r, "damagefilter"), "f");
  EXPECT_EQ(key_any_case(r, "missing"), std::nullopt);
}

TEST(Keys, Spawnflags) {
  // 77 is the fallback for a missing, empty or unparsable value. Anything that parses is truncated
  // and clamped to 32 bits: 2.9 gives 2, -4 gives 0, 1e10 gives 4294967295, and nan counts as 0.
  const std::vector<std::pair<std::optional<std::string>, uint32_t>> cases = {
      {" 3 ", 3}, {"2.9", 2}, {"-4", 0}, {"abc", 77}, {"1e10", 4294967295u}, {"1e2", 100}, {std::nullopt, 77},
      {"nan", 0}, {"4294967040", 4294967040u}, {"", 77},
  };
  for (const auto& [v, want] : cases) {
    RawEntity e = v ? entity({{"spawnflags", *v}}) : RawEntity{};
    EXPECT_EQ(spawnflags(e, 77), want) << v.value_or("(missing)");
  }
}

// Both statements of the rule, one table: lists, digit runs, signs and separators.
TEST(Keys, GametypeMask) {
  // 0 and 1 set bits 0 and 1, and 3 to 11 set the bit one below their number, so "4,7" is 8 + 64 =
  // 72. 2 and numbers above 11 set nothing, and a mask with no bits is nullopt. Text without
  // separators is read digit by digit, so "1011" means 1, 0, 1, 1 and gives 3. One bad token, or a
  // number past 32 bits, rejects the whole list.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases = {
      {"", std::nullopt},        {"   ", std::nullopt},     {"2", std::nullopt},         {"0 1 2", 3u},
      {"4,7", 72u},              {"10 11", 1536u},         {"1011", 3u},                {"4x", std::nullopt},
      {"4,,7", 72u},             {"4;7", std::nullopt},    {"12 13", std::nullopt},     {"0 3 4", 13u},
      {"0,3,4", 13u},            {"034", 13u},             {" 0, 3,, 4 ", 13u},         {"2 12", std::nullopt},
      {"1 x", std::nullopt},     {"-1", std::nullopt},     {"+7 3", 68u},               {"+7", std::nullopt},
      {",", std::nullopt},       {"0\n3", std::nullopt},   {"0\t3", 5u},                {"4294967296 1", std::nullopt},
      {"4294967295 1", 2u},      {"0\xc2\xa0" "3", std::nullopt}, {"\t7\n", 64u},      {"+", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(gametype_mask(text), want) << "[" << text << "]";
}

TEST(Keys, DoorsAndTeams) {
  struct Case {
    const char* name;
    KV kv;
    std::optional<uint32_t> want;
  };
  // gamemode_open lists where the door is open, so the result is the rest of the 11 bits: 2047 - 8
  // = 2039 for "4", and 0 when all are listed. A gametype that is present but bad still hides
  // g_gametype.
  const std::vector<Case> cases = {
      {"gametype first", {{"gametype", "4"}, {"g_gametype", "7"}}, 8u},
      {"g_gametype", {{"g_gametype", "7"}}, 64u},
      {"bad gametype skips g_gametype", {{"gametype", "x"}, {"g_gametype", "7"}, {"gamemode_open", "4"}}, 2039u},
      {"bad gametype alone", {{"gametype", "x"}, {"g_gametype", "7"}}, std::nullopt},
      {"open in all", {{"gamemode_open", "0 1 3 4 5 6 7 8 9 10 11"}}, 0u},
      {"none", {{"classname", "func_door"}}, std::nullopt},
      {"case-insensitive key", {{"GameType", "0"}}, 1u},
  };
  for (const auto& c : cases) EXPECT_EQ(door_gametypes(entity(c.kv)), c.want) << c.name;

  EXPECT_EQ(only_team(entity({{"only", "  Red "}})), "red");
  EXPECT_EQ(only_team(entity({{"only", "   "}})), std::nullopt);
  EXPECT_EQ(only_team(RawEntity{}), std::nullopt);
}

TEST(Keys, SourceHarmedBy) {
  std::vector<RawEntity> fs = {
      entity({{"classname", "filter_damage_type"}, {"targetname", "Blast"}, {"damagetype", "64"}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "noblast"}, {"damagetype", "64"}, {"negated", "1"}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "any"}, {"damagetype", " 0 "}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "allow"}, {"DamageType", "2"}, {"Negated", "Allow entities that match"}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "neg_empty"}, {"damagetype", "1"}, {"negated", ""}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "melee"}, {"damagetype", "132"}, {"negated", "0"}}),
      entity({{"classname", "filter_damage_type"}, {"targetname", "junk"}, {"damagetype", "lots"}}),
      entity({{"classname", "filter_activator_name"}, {"targetname", "other"}}),
  };
  // Holds pointers into fs, so fs must not grow or go away while the map is in use.
  Filters filters;
  for (const auto& f : fs) {
    std::string n(*f.get("targetname"));
    for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    filters[n] = &f;
  }
  struct Case {
    const char* name;
    KV kv;
    Harm want;
  };
  // The mask has four bits. A damagetype of 64 maps to 4 and its negation to 15 - 4 = 11, while 0
  // or unparsable text means all 15. An empty negated value inverts, but "0" and the "Allow" text
  // don't. The bool is set when a named filter can't be used.
  const std::vector<Case> cases = {
      {"triggered breakable", {{"classname", "func_breakable_surf"}, {"spawnflags", "1"}, {"damagefilter", "blast"}}, {0, false}},
      {"blast", {{"classname", "func_breakable"}, {"damagefilter", "BLAST"}}, {4, false}},
      {"negated blast", {{"classname", "func_breakable"}, {"damagefilter", "noblast"}}, {11, false}},
      {"generic", {{"classname", "func_physbox"}, {"DamageFilter", "any"}}, {15, false}},
      {"allow is not inverted", {{"damagefilter", "allow"}}, {1, false}},
      {"empty negated inverts", {{"damagefilter", "neg_empty"}}, {7, false}},
      {"melee, negated 0", {{"damagefilter", "melee"}}, {2, false}},
      {"unparsable type is generic", {{"damagefilter", "junk"}}, {15, false}},
      {"no filter", {{"classname", "func_breakable"}}, {std::nullopt, false}},
      {"blank filter", {{"damagefilter", "  "}}, {std::nullopt, false}},
      {"missing filter", {{"damagefilter", "nowhere"}}, {std::nullopt, true}},
      {"filter of another kind", {{"damagefilter", "other"}}, {std::nullopt, true}},
      {"spawnflags without bit 1", {{"classname", "func_breakable"}, {"spawnflags", "2"}, {"damagefilter", "blast"}}, {4, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(source_harmed_by(entity(c.kv), filters), c.want) << c.name;
}

}  // namespace
