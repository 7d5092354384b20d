#include <fmt/format.h>
#include <gtest/gtest.h>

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
