#include "engines/reflex/map/map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/error.h"

namespace {

using namespace tesk_bake::reflex::map;

std::string error_of(std::string_view text) {
  try {
    parse(text);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string BRUSH = "global\n\tentity\n\t\ttype WorldSpawn\n\tbrush\n\t\tvertices\n";

TEST(ReflexMap, FaultsNameTheirLine) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "no global section"},
      {"prefab a\n", "no global section"},
      {"reflex map version 6\n\nglobal\n junk\n", "line 4: unexpected ` junk` at the top level"},
      {"reflex map version x6\nglobal\n", "line 1: bad map version `x6`"},
      {"reflex map version -1\nglobal\n", "line 1: bad map version `-1`"},
      {"reflex map version 4294967296\nglobal\n", "line 1: bad map version `4294967296`"},
      {"global\nglobal\n", "line 2: a second global section"},
      {"\tentity\n", "line 1: `entity` outside any section"},
      {"\t\tentity\n", "line 1: `entity` outside any section"},
      {"\t\t\t1 2 3\n", "line 1: `1 2 3` outside any section"},
      {"global\n\tthing\n", "line 2: unexpected `thing` in a section"},
      {"global\n\t\ttype X\n", "line 2: `type X` before any entity"},
      {"global\n\tentity\n\tbrush\n\t\tedges\n", "line 4: unexpected `edges` in a brush"},
      {"global\n\tentity\n\t\t\t1 2 3\n", "line 3: `1 2 3` outside a brush"},
      {"global\n\tentity\n\tbrush\n\t\t\t1 2 3\n", "line 4: unexpected `1 2 3` at depth 3"},
      {"global\n\tentity\n\tbrush\n\t\t\t\t\t1 2 3\n", "line 4: unexpected `1 2 3` at depth 5"},
      {BRUSH + "\t\t\t1 2 x\n", "line 6: vertex `x` is not a number"},
      {BRUSH + "\t\t\t1 x\n", "line 6: vertex `x` is not a number"},
      {BRUSH + "\t\t\t1 2 3 4\n", "line 6: vertex row has 4 fields"},
      {BRUSH + "\t\t\t1 2\n", "line 6: vertex row has 2 fields"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0\n", "line 7: face row has 5 fields"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 q 0 1 0x0\n", "line 7: face field 3 `q` is not a number"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 1 2 3\n", "line 7: face row has no colour"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 0xff 1 2\n", "line 7: face row has no vertex indices"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 1 -2 0xff\n", "line 7: vertex index `-2` is not a number"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 1 0x\n", "line 7: colour `0x` is not hex"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 1 0x1ffffffff\n", "line 7: colour `0x1ffffffff` is not hex"},
      {BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 1 0xfg\n", "line 7: colour `0xfg` is not hex"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), c.message) << c.text;
    EXPECT_EQ(error_of(crlf(c.text)), c.message) << "CR LF: " << c.text;
  }
}

Value text(std::string s) { return Value{std::move(s)}; }

TEST(ReflexMap, PropertyValuesByTypeWord) {
  struct Case {
    std::string line;
    std::string name;
    Value value;
  } cases[] = {
      {"Int32 a 12", "a", Value{int64_t{12}}},
      {"Int8 a -3", "a", Value{int64_t{-3}}},
      {"UInt8 a +7", "a", Value{int64_t{7}}},
      {"Int16 a 1", "a", Value{int64_t{1}}},
      {"UInt16 a 2", "a", Value{int64_t{2}}},
      {"UInt32 a 3", "a", Value{int64_t{3}}},
      {"UInt64 a 9223372036854775807", "a", Value{int64_t{9223372036854775807}}},
      {"UInt64 a 9223372036854775808", "a", text("9223372036854775808")},
      {"Int32 a 1.5", "a", text("1.5")},
      {"Float f 0.25", "f", Value{0.25f}},
      {"Float f abc", "f", text("abc")},
      {"Bool8 b 0", "b", Value{false}},
      {"Bool8 b 00", "b", Value{true}},
      {"Bool8 b", "b", Value{true}},
      {"Vector3 v 1 x 2 3", "v", Value{std::array<float, 3>{1, 2, 3}}},
      {"Vector3_AnglesDegrees16XY v 4 5 6 7", "v", Value{std::array<float, 3>{4, 5, 6}}},
      {"Vector3_AnglesRadians16XY v 1 2 3", "v", Value{std::array<float, 3>{1, 2, 3}}},
      {"Vector3 v 1 2", "v", text("1 2")},
      {"ColourXRGB32 c ff808080", "c", Value{Colour{0xff808080}}},
      {"ColourARGB32 c +00FFab", "c", Value{Colour{0xffab}}},
      {"ColourARGB32 c 0xff808080", "c", Value{Colour{0xff808080}}},
      {"ColourXRGB32 c 0X00Ab", "c", Value{Colour{0xab}}},
      {"ColourXRGB32 c 0x", "c", text("0x")},
      {"ColourXRGB32 c 0x+ff", "c", text("0x+ff")},
      {"ColourARGB32 c 1ffffffff", "c", text("1ffffffff")},
      {"String32 s  two words", "s", text(" two words")},
      {"String32 s", "s", text("")},
      {"Lonely", "", text("")},
  };
  for (const auto& c : cases) {
    Map m = parse("global\n\tentity\n\t\t" + c.line + "  \n");
    ASSERT_EQ(m.entities.size(), 1u) << c.line;
    ASSERT_EQ(m.entities[0].properties.size(), 1u) << c.line;
    EXPECT_EQ(m.entities[0].properties[0].first, c.name) << c.line;
    EXPECT_EQ(m.entities[0].properties[0].second, c.value) << c.line;
  }
}

TEST(ReflexMap, StructureEdgeCases) {
  struct Case {
    std::string text;
    std::function<void(const Map&)> check;
  } cases[] = {
      {"global", [](const Map& m) { EXPECT_TRUE(m.entities.empty() && m.prefabs.empty()); }},
      {"reflex map version +6\nprefab\n\tentity\nprefabAB\nprefab Box\n\tentity\n\t\ttype A\nprefab BOX\n\tentity\n"
       "\t\ttype B\nglobal\n",
       [](const Map& m) {
         ASSERT_EQ(m.prefabs.size(), 3u);
         EXPECT_EQ(m.prefab("")->size(), 1u);
         EXPECT_EQ(m.prefab("ab")->size(), 0u);
         ASSERT_NE(m.prefab("bOx"), nullptr);
         EXPECT_EQ(m.prefab("box")->at(0).kind, "B");
         EXPECT_EQ(m.prefab("missing"), nullptr);
       }},
      // A second type line is a property; vertices/faces are property lines in an entity.
      {"global\n\n\tentity\n\t\ttype  Pickup \n\t\ttype Other\n\t\tvertices\n",
       [](const Map& m) {
         const Entity& e = m.entities.at(0);
         EXPECT_EQ(e.kind, "Pickup");
         ASSERT_EQ(e.properties.size(), 2u);
         EXPECT_EQ(e.properties[0].first, "Other");
         EXPECT_EQ(e.properties[0].second, text(""));
         EXPECT_EQ(e.properties[1].first, "");
       }},
      {BRUSH + "\t\t\t1 2 3\n\t\t\t\t-4 5.5 6\n\t\tfaces\n\t\t\t0.5 1 2 3 45 0 1 +2 0Xff00AA11 mat/a extra\n"
               "\t\t\t0 0 1 1 0 1 2 3 0x0\n\t\tvertices\n\t\t\t7 8 9\n",
       [](const Map& m) {
         const Brush& b = m.entities.at(0).brushes.at(0);
         EXPECT_EQ(b.vertices, (std::vector<std::array<float, 3>>{{1, 2, 3}, {-4, 5.5f, 6}, {7, 8, 9}}));
         ASSERT_EQ(b.faces.size(), 2u);
         const Face& f = b.faces[0];
         EXPECT_EQ(f.indices, (std::vector<uint64_t>{0, 1, 2}));
         EXPECT_EQ(f.material, "mat/a");
         EXPECT_EQ(f.colour, 0xff00aa11u);
         EXPECT_EQ(f.offset_u, 0.5f);
         EXPECT_EQ(f.scale_v, 3);
         EXPECT_EQ(f.rotation, 45);
         EXPECT_EQ(b.faces[1].material, std::nullopt);
         EXPECT_EQ(b.faces[1].indices.size(), 3u);
       }},
      // Unicode whitespace: a blank line of no-break spaces is skipped; trailing ones are trimmed.
      {"global\n\xc2\xa0\xe3\x80\x80\n\tentity\n\t\ttype A\xe2\x80\x83\n",
       [](const Map& m) { EXPECT_EQ(m.entities.at(0).kind, "A"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Map lf = parse(c.text);
    c.check(lf);
    EXPECT_EQ(parse(crlf(c.text)), lf);
  }
}

// A face colour with or without its 0x; without it, only eight hex digits are a colour.
TEST(ReflexMap, FaceColoursInEitherForm) {
  struct Case {
    std::string row;
    std::vector<uint64_t> indices;
    uint32_t colour;
    std::optional<std::string> material;
  } cases[] = {
      {"0 0 1 1 0 0 1 2 0x80ff0000 env/a", {0, 1, 2}, 0x80ff0000, "env/a"},
      {"0 0 1 1 0 0 1 2 80ff0000 env/a", {0, 1, 2}, 0x80ff0000, "env/a"},
      {"0 0 1 1 0 0 1 2 3 00000000", {0, 1, 2, 3}, 0, std::nullopt},
      {"0 0 1 1 0 0 1 2 0xff 80ff0000", {0, 1, 2}, 0xff, "80ff0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const Face f = parse(BRUSH + "\t\tfaces\n\t\t\t" + c.row + "\n").entities.at(0).brushes.at(0).faces.at(0);
    EXPECT_EQ(f.indices, c.indices);
    EXPECT_EQ(f.colour, c.colour);
    EXPECT_EQ(f.material, c.material);
  }
  EXPECT_EQ(error_of(BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 0 1 2 ff0000 env/a\n"), "line 7: face row has no colour");
  EXPECT_EQ(error_of(BRUSH + "\t\tfaces\n\t\t\t0 0 1 1 0 80ff0000 1 2\n"), "line 7: face row has no vertex indices");
}

// A prefab after the global section, or a brush before any entity of its section, is
// left out with a note naming its line; everything else reads as without it.
TEST(ReflexMap, LeavesOutAMisplacedSectionOrBrush) {
  const std::string text =
      "reflex map version 8\n"
      "prefab crate\n"
      "\tbrush\n"                      // line 3: the prefab's body starts with a brush
      "\t\tvertices\n\t\t\t0 0 0\n\t\tfaces\n\t\t\t0 0 1 1 0 0 1 2 0x0\n"
      "\tentity\n\t\ttype WorldSpawn\n"
      "\tbrush\n\t\tvertices\n\t\t\t1 1 1\n"
      "global\n"
      "\tentity\n\t\ttype WorldSpawn\n"
      "prefab late\n"                   // line 16
      "\tentity\n\t\ttype PointLight\n\tbrush\n\t\tvertices\n\t\t\tx y z\n";
  const Map m = parse(text);
  EXPECT_EQ(m.notes, (std::vector<std::string>{"line 3: a brush before any entity: the brush is left out",
                                               "line 16: a prefab after the global section: the section is left out"}));
  ASSERT_EQ(m.entities.size(), 1u);
  EXPECT_EQ(m.entities[0].kind, "WorldSpawn");
  EXPECT_EQ(m.prefab("late"), nullptr);
  ASSERT_NE(m.prefab("crate"), nullptr);
  ASSERT_EQ(m.prefab("crate")->size(), 1u);
  ASSERT_EQ(m.prefab("crate")->at(0).brushes.size(), 1u);
  EXPECT_EQ(m.prefab("crate")->at(0).brushes[0].vertices, (std::vector<std::array<float, 3>>{{1, 1, 1}}));
  EXPECT_EQ(parse(crlf(text)), m);

  // A skipped brush's rows are its own: the next entity line ends it.
  EXPECT_EQ(parse("global\n\tbrush\n\t\tvertices\n\tentity\n\t\ttype A\n").entities.at(0).kind, "A");
  // Past sixteen, the rest are one count.
  std::string many = "global\n";
  for (int i = 0; i < 20; ++i) many += "\tbrush\n";
  const Map lots = parse(many);
  ASSERT_EQ(lots.notes.size(), 17u);
  EXPECT_EQ(lots.notes.back(), "4 more sections or brushes left out");
}

TEST(ReflexMap, ValueTextAndAccessors) {
  EXPECT_EQ((Value{std::array<float, 3>{1, 0.5f, -2}}).text(), "1 0.5 -2");
  EXPECT_EQ(Value{1e20f}.text(), "100000000000000000000");
  EXPECT_EQ(Value{Colour{255}}.text(), "000000ff");
  EXPECT_EQ(Value{true}.text(), "1");
  EXPECT_EQ(Value{int64_t{-5}}.text(), "-5");
  EXPECT_EQ(text("x y").text(), "x y");

  Map m = parse("global\n\tentity\n\t\tString32 Angles 1 2 3\n\t\tVector3 angles 4 5 6\n\t\tInt32 N 3\n"
                "\t\tVector3 POSITION 7 8 9\n\t\tVector3 position 1 1 1\n\t\tFloat n 9\n");
  const Entity& e = m.entities.at(0);
  EXPECT_EQ(e.angles(), (std::array<float, 3>{0, 0, 0}));  // the first "angles" is text
  EXPECT_EQ(e.position(), (std::array<float, 3>{7, 8, 9}));
  EXPECT_EQ(e.f32("n"), 3.0f);
  EXPECT_EQ(e.f32("angles"), std::nullopt);
  EXPECT_EQ(e.f32("none"), std::nullopt);
}

}  // namespace
