/*
 * Covers the path from entity text to typed values: parse turns quoted pairs inside braces into
 * RawEntity objects, and get, all, vec3 and f32 look values up in them. A key holds its last value
 * in keys while earlier values go to repeats, and the lookup tests rely on that split. Entities
 * without a complete pair, or without a closing brace, are left out.
 */
#include "readers/entities/entities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tesk_bake::q3::entities;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every entity as its `keys` pairs then ` | ` and its `repeats` pairs.
std::vector<Pairs> shape(const std::vector<RawEntity>& es) {
  std::vector<Pairs> out;
  for (const auto& e : es) {
    Pairs p(e.keys.begin(), e.keys.end());
    // The marker is added only when there are repeats, so an entity with unique keys compares as
    // its plain pairs.
    if (!e.repeats.empty()) p.emplace_back("|", "|");
    p.insert(p.end(), e.repeats.begin(), e.repeats.end());
    out.push_back(p);
  }
  return out;
}

TEST(Entities, Parse) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Pairs> want;
  };
  // A string waits as the pending key until the next string completes the pair. In the second
  // brace row, a therefore takes b as its value, and c is left pending and dropped at the close.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"no braces", "\"a\" \"b\"", {}},
      {"empty entity and lone key", "{ } { \"a\" }", {}},
      {"one pair", "{\n\"classname\" \"worldspawn\"\n}", {{{"classname", "worldspawn"}}}},
      {"repeated key", "{ \"a\" \"1\" \"a\" \"2\" }", {{{"a", "2"}, {"|", "|"}, {"a", "1"}}}},
      {"junk between entities", "{\"a\" \"1\"} junk \"x\" \"y\" // { c \n} {\"b\" \"2\"}",
       {{{"a", "1"}}, {{"b", "2"}}}},
      {"last entity not closed", "{\"a\" \"1\"} {\"b\" \"2\"", {{{"a", "1"}}}},
      {"quote open at the end", "{\"a\" \"1\"} {\"b\" \"2", {{{"a", "1"}}}},
      {"second brace keeps the pending key", "{ \"a\" { \"b\" \"c\" }", {{{"a", "b"}}}},
      {"backslash is plain", "{ \"k\" \"x\\\" \"v\" \"w\" }", {{{"k", "x\\"}, {"v", "w"}}}},
      {"keys keep their case and spaces", "{ \" Key \" \" V \" \"key\" \"v\" }", {{{" Key ", " V "}, {"key", "v"}}}},
      {"close drops the pending key", "{ \"a\" \"1\" \"b\" } { \"c\" \"3\" }", {{{"a", "1"}}, {{"c", "3"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(parse(c.text)), c.want);
  }
}

// Builds an entity without parse; a duplicate key would overwrite the earlier value and leave
// repeats empty.
RawEntity entity(Pairs pairs) {
  RawEntity e;
  for (auto& [k, v] : pairs) e.keys[k] = v;
  return e;
}

TEST(Entities, GetAndAll) {
  RawEntity e = entity({{"origin", "1 2 3"}, {"Origin", "4"}, {"ORIGIN", "5"}, {"Name", "n"}});
  EXPECT_EQ(e.get("origin"), "1 2 3");  // exact first
  EXPECT_EQ(e.get("oRIGIN"), "5");      // then the smallest key by bytes: ORIGIN
  EXPECT_EQ(e.get("name"), "n");
  EXPECT_EQ(e.get("nam"), std::nullopt);
  RawEntity f = entity({{"Origin", "a"}, {"ORIGIN", "b"}});
  EXPECT_EQ(f.get("origin"), "b");
  EXPECT_EQ(f.get("origin\xc3\xa9"), std::nullopt);

  auto p = parse("{ \"a\" \"1\" \"a\" \"2\" \"OnTrigger\" \"x\" \"ontrigger\" \"y\" \"ontrigger\" \"z\" \"b\" \"3\" }");
  ASSERT_EQ(p.size(), 1u);
  using V = std::vector<std::pair<std::string_view, std::string_view>>;
  EXPECT_EQ(p[0].all("a"), (V{{"a", "2"}, {"a", "1"}}));
  // The argument is a prefix, matched without regard to case. OnTrigger comes first because O
  // sorts below o, and the last value z of ontrigger comes ahead of its earlier y.
  EXPECT_EQ(p[0].all("ONTRIG"), (V{{"OnTrigger", "x"}, {"ontrigger", "z"}, {"ontrigger", "y"}}));
  // An empty prefix matches everything: four distinct keys plus two repeats make 6.
  EXPECT_EQ(p[0].all("").size(), 6u);
}

TEST(Entities, Numbers) {
  struct Case {
    const char* value;
    std::optional<tesk::Vec3> vec;
    std::optional<float> num;
  };
  using V = tesk::Vec3;
  // vec3 splits on Unicode white space, skips words that are not numbers and takes the first three
  // numbers, so 1 x 2 3 works but 1,2,3 is a single bad word. f32 needs the whole trimmed value to
  // be one number.
  const std::vector<Case> cases = {
      {"1 2 3", V{1, 2, 3}, std::nullopt},
      {"\t1\n2  3 ", V{1, 2, 3}, std::nullopt},
      {"1\xc2\xa0" "2\xe3\x80\x80" "3", V{1, 2, 3}, std::nullopt},  // no-break and ideographic spaces
      {"1 x 2 3", V{1, 2, 3}, std::nullopt},
      {"1 2 3 4", V{1, 2, 3}, std::nullopt},
      {"-1.5 +2 1e2", V{-1.5f, 2, 100}, std::nullopt},
      {"1 2", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"1,2,3", std::nullopt, std::nullopt},
      {" 12.5 ", std::nullopt, 12.5f},
      {"12.5 units", std::nullopt, std::nullopt},
      {"0.1", std::nullopt, 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RawEntity e = entity({{"k", c.value}});
    EXPECT_EQ(e.vec3("k"), c.vec);
    EXPECT_EQ(e.f32("k"), c.num);
  }
  EXPECT_EQ(RawEntity{}.vec3("k"), std::nullopt);
  EXPECT_EQ(RawEntity{}.f32("k"), std::nullopt);
}

TEST(Entities, Trim) {
  EXPECT_EQ(trim("  a b \t"), "a b");
  // Trimming covers multi-byte spaces, here an em space and a line separator, yet must leave the
  // bytes of other characters whole.
  EXPECT_EQ(trim("\xe2\x80\x83x\xe2\x80\xa8"), "x");
  EXPECT_EQ(trim("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(trim(" \n "), "");
}

}  // namespace
