#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engines/source/io/io.h"
#include "readers/entities/entities.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source::io {
namespace {

TEST(SourceIo, OutputParts) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {""}},
      {"a,,b", {"a", "", "b"}},
      {"door\x1bOpen\x1b\x1b" "0,-1", {"door", "Open", "", "0", "-1"}},
      {" relay , Trigger ", {" relay ", " Trigger "}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(output_parts(text), want) << text;
}

TEST(SourceIo, TargetMatches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const std::vector<Case> cases = {
      {"gate*", "Gate_1", true}, {"gate*", "gat", false}, {"gate*", "gate", true}, {"*", "x", true},
      {"*", "", false},          {"Door", "dOOR", true},  {"door", "door2", false}, {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(target_matches(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

std::vector<uint8_t> fates_of(const std::string& text) { return round_fates(q3::entities::parse(text)); }

TEST(SourceIo, RoundFates) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint8_t> want;
  };
  const std::vector<Case> cases = {
      {"kill reaches the name in any case and the whole attachment hierarchy",
       R"({"classname" "logic_auto" "OnMapSpawn" "wall1,Kill,,0,-1"}
          {"classname" "func_wall" "targetname" "WALL1"}
          {"classname" "prop_dynamic" "parentname" "wall1" "targetname" "child"}
          {"classname" "func_brush" "parentname" "Wall1,attach_a"}
          {"classname" "func_brush" "parentname" "child"}
          {"classname" "func_brush" "parentname" "other"})",
       {0, 3, 3, 3, 3, 0}},
      {"an untriggered relay does nothing",
       R"({"classname" "logic_relay" "OnTrigger" "wall1,Kill"}
          {"classname" "func_wall" "targetname" "wall1"})",
       {0, 0}},
      {"open through a relay, then the door's own open outputs",
       R"({"classname" "logic_auto" "OnMapSpawn" "relay,Trigger"}
          {"classname" "logic_relay" "targetname" "relay" "OnTrigger" "door1,Open"}
          {"classname" "func_door" "targetname" "door1" "OnFullyOpen" "wall2,Kill" "OnClose" "wall3,Kill"}
          {"classname" "func_wall" "targetname" "wall2"}
          {"classname" "func_wall" "targetname" "wall3"})",
       {0, 0, 1, 3, 0}},
      {"toggle swings a rotating door; a plain door only fires its open outputs",
       R"({"classname" "logic_auto" "OnMapSpawn" "d*,Toggle"}
          {"classname" "func_door_rotating" "targetname" "d1"}
          {"classname" "func_door" "targetname" "d2" "OnOpen" "w,Kill"}
          {"classname" "func_wall" "targetname" "w"})",
       {0, 2, 0, 3}},
      {"prefix, lone star and bang targets",
       R"({"classname" "logic_auto" "OnMapSpawn" "gate*,Kill" "OnMapSpawn2" "!activator,Kill"}
          {"classname" "func_wall" "targetname" "gate1"}
          {"classname" "func_wall" "targetname" "GATE2"}
          {"classname" "func_wall" "targetname" "agate"}
          {"classname" "logic_auto" "OnMapSpawn" "*,Disable"}
          {"classname" "func_brush" "targetname" "b"}
          {"classname" "func_brush"})",
       {0, 3, 3, 0, 0, 3, 0}},
      {"fireuser follows only its own user output; a self-trigger ends",
       R"({"classname" "logic_auto" "OnMapSpawn" "r,FireUser2"}
          {"classname" "logic_relay" "targetname" "r" "OnUser1" "a,Kill" "OnUser2" "b,Kill" "OnTrigger" "c,Kill"
           "OnUser22" "c,Kill"}
          {"classname" "func_wall" "targetname" "a"}
          {"classname" "func_wall" "targetname" "b"}
          {"classname" "func_wall" "targetname" "c"}
          {"classname" "logic_auto" "OnMapSpawn" "loop,Trigger"}
          {"classname" "logic_relay" "targetname" "loop" "OnTrigger" "!self,Trigger" "OnTrigger2" "!SELF,Toggle"})",
       {0, 0, 0, 3, 0, 0, 0}},
      {"prop fates",
       R"({"classname" "logic_auto" "OnMapSpawn" "p1,TurnOff" "OnMapSpawn2" "p1,DisableCollision"
           "OnMapSpawn3" "p2,TurnOff" "OnMapSpawn4" "p3,DisableCollision" "OnMapSpawn5" "p4,Disable"}
          {"classname" "prop_dynamic" "targetname" "p1"}
          {"classname" "prop_dynamic_override" "targetname" "p2"}
          {"classname" "prop_dynamic" "targetname" "p3"}
          {"classname" "prop_dynamic" "targetname" "p4"}
          {"classname" "prop_dynami" "targetname" "p4"})",
       {0, 3, 4, 5, 3, 0}},
      {"class removals keep their children; escapes read as commas; repeated keys fire",
       R"({"classname" "logic_auto" "OnMapSpawn" "fb)" "" R"(Disable" "OnMapSpawn" "wt , Toggle "}
          {"classname" "func_brush" "targetname" "fb"}
          {"classname" "func_wall" "parentname" "fb"}
          {"classname" "func_wall_toggle" "targetname" "wt"}
          {"classname" "func_movelinear" "targetname" "fb"})",
       {0, 3, 0, 3, 3}},
      {"short outputs and empty targets are ignored; seeds match their class exactly",
       R"({"classname" "logic_auto" "OnMapSpawn" "w" "OnMapSpawn2" ",Kill"}
          {"classname" "Logic_Auto" "OnMapSpawn" "w,Kill"}
          {"classname" "func_wall" "targetname" "w"})",
       {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fates_of(c.text), c.want) << c.what;
}

// Entity tables drawn from the cases round logic tells apart: classes near the known ones,
// names differing in case, white space or only after a prefix, wildcard and bang
// targets, every input in mixed case, user outputs, door outputs, repeated keys, extra
// fields, malformed outputs. `names` many target names, so few give large groups.
std::string random_table(std::mt19937& rng, size_t entities, size_t names) {
  static const std::vector<std::string> classes = {
      "logic_auto", "logic_auto", "logic_auto", "logic_relay", "logic_relay", "Logic_Relay",
      "logic_case", "logic_timer", "logic_branch", "math_counter", "logic_compare", "logic_multicompare",
      "func_door", "func_door", "func_door_rotating", "func_door_rotating", "func_doorway", "func_doo",
      "func_brush", "func_movelinear", "func_wall_toggle", "func_wall", "prop_dynamic", "prop_dynamic",
      "prop_dynamic_override", "prop_dynami", "path_track", "team_control_point_master", "trigger_multiple", ""};
  static const std::vector<std::string> all_names = {
      "a", "A", "ab", "aB", "abc", "b1", "B1", " b1", "b1 ", "\xc2\xa0" "c", "c\xe3\x80\x80", "d*", "door", "DOOR",
      "a b", "\xc3\xa9t\xc3\xa9", "*", "", " ", "ab\x1b" "c"};
  static const std::vector<std::string> name_keys = {"targetname", "targetname", "targetname", "TargetName",
                                                     "targetName"};
  static const std::vector<std::string> output_keys = {
      "OnTrigger", "OnTrigger2", "ontrigger", "OnUser1", "onuser2", "ONUSER1", "OnUserA", "Onusera", "OnOpen",
      "onfullyopen", "OnFullyOpen", "OnClose", "OnMapSpawn", "On", "O", "Output", "OnUser12", "OnCase01"};
  static const std::vector<std::string> special_targets = {
      "a*", "A*", "*", "b*", "ab*", "**", "!self", "!SELF", " !self ", "!activator", "!caller", "", " ", "a*b",
      "\xc2\xa0" "c*"};
  static const std::vector<std::string> inputs = {
      "Trigger", "PickRandomShuffle", "pickrandom", "InValue", "Enable", "Toggle", "FireTimer", "SetValueTest",
      "ToggleTest", "Test", "Subtract", "SetValue", "Multiply", "Divide", "Add", "SetValueCompare", "Compare",
      "CompareValues", "Open", "Kill", "KillHierarchy", "Disable", "TurnOff", "DisableCollision", "FireUser1",
      "fireuser2", "FIREUSERA", "fireusera"};
  static const std::vector<std::string> odd_inputs = {
      "FireUser", "FireUser12", " Trigger ", "kill\t", "\xc2\xa0Open", "Close", "", "TurnOn", "SetValueCompareX"};
  static const std::vector<std::string> tails = {
      "", "", ",0,-1", ",,1.5,1", "\x1b" "0\x1b" "-1", ",99999999999999999999,-99999999999", ",param,0.1,2", ","};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const size_t name_count = std::min(names, all_names.size());
  auto name = [&] { return all_names[rng() % name_count]; };
  auto quoted = [](const std::string& k, const std::string& v) { return "\"" + k + "\" \"" + v + "\" "; };
  std::string text;
  for (size_t i = 0; i < entities; ++i) {
    text += "{ ";
    if (rng() % 8 == 0) text += quoted("ClassName", pick(classes));
    if (rng() % 16 != 0) text += quoted("classname", pick(classes));
    if (rng() % 4 != 0) text += quoted(pick(name_keys), name());
    if (rng() % 3 == 0)
      text += quoted(rng() % 6 ? "parentname" : "ParentName", name() + (rng() % 2 ? ",attach" : ""));
    for (size_t o = rng() % 7; o > 0; --o) {
      std::string value;
      switch (rng() % 10) {
        case 0: value = pick(special_targets); break;
        case 1: value = pick(odd_inputs); break;  // no separator at all
        default: value = rng() % 4 ? name() : pick(special_targets);
      }
      if (rng() % 10 != 1)
        value += (rng() % 3 ? "," : "\x1b") + pick(rng() % 4 ? inputs : odd_inputs) + pick(tails);
      text += quoted(pick(output_keys), value);
    }
    text += "}\n";
  }
  return text;
}

// The fast form against the plain one over generated tables: small ones with every kind
// of name, and larger ones over few names, so that groups pass the size where each
// (group, input) is swept once.
TEST(SourceIo, RoundFatesMatchPlainForm) {
  std::mt19937 rng(20261218);
  struct Shape {
    size_t tables, most_entities, names;
    bool every_fate;  // large tables mostly end killed
  };
  for (const Shape& shape :
       {Shape{4000, 24, 9, true}, Shape{1000, 24, 100, false}, Shape{600, 160, 5, false}, Shape{40, 2000, 12, false}}) {
    std::vector<size_t> seen(kPropNoCollision + 1, 0);  // tables where each fate occurs
    for (size_t t = 0; t < shape.tables; ++t) {
      const std::string text = random_table(rng, 1 + rng() % shape.most_entities, shape.names);
      const auto ents = q3::entities::parse(text);
      const std::vector<uint8_t> fast = round_fates(ents), plain = detail::round_fates_plain(ents);
      ASSERT_EQ(fast, plain) << text;
      std::vector<bool> here(seen.size());
      for (uint8_t f : fast) here[f] = true;
      for (size_t f = 0; f < seen.size(); ++f) seen[f] += here[f];
    }
    // The tables reach every fate in many tables, or they compare little.
    for (size_t f = 1; f < seen.size() && shape.every_fate; ++f)
      EXPECT_GT(seen[f], shape.tables / 100) << "fate " << f;
  }
}

// Output cycles over many entities, every one reaching every other by wildcard, end
// within fixed time and memory.
TEST(SourceIo, RoundFatesBoundOnCycles) {
  std::string text = R"({"classname" "logic_auto" "OnMapSpawn" "*,Trigger"})";
  for (int i = 0; i < 20000; ++i)
    text += fmt::format(R"({{"classname" "logic_relay" "targetname" "r{}" "OnTrigger" "r*,Trigger" "OnTrigger2" "r{},Trigger" "OnTrigger3" "!self,FireUser1" "OnUser1" "*,Toggle"}})",
                        i, (i + 1) % 20000);
  // Many relays sharing one name, each triggering that name.
  for (int i = 0; i < 20000; ++i) text += R"({"classname" "logic_relay" "targetname" "same" "OnTrigger" "same,Trigger"})";
  text += R"({"classname" "logic_auto" "OnMapSpawn" "same,Trigger"})";
  text += R"({"classname" "func_door_rotating" "targetname" "rdoor"})";
  const auto ents = q3::entities::parse(text);
  EXPECT_EQ(tesk_test::in_child(256 << 20, [&] {
              const auto fates = round_fates(ents);
              return fates.size() == 40003 && fates.back() == kSwingOnApproach ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace tesk_bake::source::io
