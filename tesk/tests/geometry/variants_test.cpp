/*
 * Checks the rules for a level's variants and groups, and their binary form, in four independent
 * tests. Small builders make the inputs, and error_of turns a call into the text of its error,
 * with "no error" expected where the input is accepted. Validation is driven from a table of
 * cases, encoding by random round trips and by pinned bytes. Decoding is also fed buffers put
 * together by hand, so that input breaking the rules reaches it.
 */
#include <gtest/gtest.h>

#include "common.h"
#include "geometry/variants.h"
#include "hex.h"
#include "random.h"
#include "variants_generated.h"

namespace tesk {
namespace {

using testing::error_of;

Variant named(std::string name, std::optional<uint32_t> group = std::nullopt) {
  Variant v;
  v.name = std::move(name);
  v.group = group;
  return v;
}

// Names run from v0 to v(n-1), distinct and non-empty, so many(33) breaks the count rule alone.
Variants many(size_t n) {
  Variants v;
  for (size_t i = 0; i < n; ++i) v.variants.push_back(named("v" + std::to_string(i)));
  return v;
}

TEST(Variants, ValidateRules) {
  auto with = [](std::vector<Variant> vs, std::vector<VariantGroup> gs = {}) { return Variants{vs, gs}; };
  auto group = [](std::string name, std::optional<uint32_t> def) { return VariantGroup{name, "", def}; };
  Variants over = many(33);
  over.variants[0].name = "";  // the count rule is looked at alone
  struct Case {
    const char* what;
    Variants v;
    std::string error;
  } cases[] = {
      {"empty", Variants{}, "no error"},
      {"32 variants", many(32), "no error"},
      {"33 variants", many(33), "a level names 33 variants, over the 32 a mask holds"},
      {"33 with other faults", over, "a level names 33 variants, over the 32 a mask holds"},
      {"case differs", with({named("a"), named("A")}), "no error"},
      {"duplicate", with({named("a"), named("b"), named("a")}), "two variants are called \"a\""},
      {"empty before duplicate", with({named("a"), named(""), named("a")}), "variant 1 has no name"},
      {"quote escaped", with({named("x\"y"), named("x\"y")}), "two variants are called \"x\\\"y\""},
      {"group 2 of 2", with({named("a", 2)}, {group("g", {}), group("h", {})}),
       "variant \"a\" is in a group the level does not have"},
      {"group 1 of 2", with({named("a", 1)}, {group("g", {}), group("h", {})}), "no error"},
      {"default in other group",
       with({named("a"), named("b"), named("c"), named("d", 1)}, {group("g", 3), group("h", {})}),
       "group \"g\" defaults to a variant that is not one of its own"},
      {"default in no group", with({named("a"), named("b"), named("c"), named("d")}, {group("g", 3)}),
       "group \"g\" defaults to a variant that is not one of its own"},
      {"default out of range", with({named("a"), named("b"), named("c")}, {group("g", 3)}),
       "group \"g\" defaults to a variant that is not one of its own"},
      {"default of its own", with({named("a"), named("b"), named("c"), named("d", 0)}, {group("g", 3)}),
       "no error"},
      {"empty group, shared group names", with({}, {group("g", {}), group("g", {})}), "no error"},
      {"variants before groups", with({named("")}, {group("g", 9)}), "variant 0 has no name"},
  };
  // Whole messages are compared, so the table also fixes the order of the checks: the count comes
  // before names, and names before group defaults. With "a", "", "a", the missing name at 1 is
  // reported, not the duplicate at 2.
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { c.v.validate(); }), c.error) << c.what;
}

TEST(Variants, RandomRoundTrips) {
  // The seeds are fixed, so a failure can be repeated from its number; the first bad seed ends the
  // test.
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    testing::Gen gen(seed);
    Variants v = gen.variants();
    auto bytes = codec::variants_encode(v);
    ASSERT_EQ(codec::variants_decode(bytes), v) << "seed " << seed;
    ASSERT_EQ(codec::variants_encode(v), bytes);
  }
}

// Comparing whole buffers pins the layout as well as the content: a change in creation order or in
// which fields are left out fails here even if decoding still gives the same value.
TEST(Variants, GoldenBytes) {
  // Two empty vectors, the variants vector created first.
  EXPECT_EQ(testing::hex(codec::variants_encode(Variants{})),
            "0c000000 08000c00 04000800 08000000 0c000000 04000000 00000000 00000000");
  Variants v;
  v.variants.push_back(named("a", 0));
  v.groups.push_back({"g", "", std::nullopt});
  auto bytes = codec::variants_encode(v);
  // The variant (name, group 0) and its name first, then the group (name only).
  EXPECT_EQ(testing::hex(bytes),
            "0c000000 08000c00 04000800 08000000 10000000 04000000 01000000 14000000 "
            "01000000 24000000 00000600 08000400 06000000 04000000 01000000 67000a00 "
            "0c000400 00000800 0a000000 08000000 00000000 01000000 61000000");
  const auto* t = flatbuffers::GetRoot<fb::Variants>(bytes.data())->variants()->Get(0);
  // Group 0 must be stored although its value is zero, or it would read back as no group. The
  // empty label, empty modes and false lighting are left out.
  EXPECT_TRUE(testing::has(t, fb::Variant::VT_GROUP));
  EXPECT_FALSE(testing::has(t, fb::Variant::VT_LABEL));
  EXPECT_FALSE(testing::has(t, fb::Variant::VT_MODES));
  EXPECT_FALSE(testing::has(t, fb::Variant::VT_LIGHTING));
  EXPECT_EQ(codec::variants_decode(bytes), v);
}

TEST(Variants, DecodeMessages) {
  // Uses the raw builder so that names can be too long, repeated or, for nullopt, absent from the
  // table.
  auto stored = [](std::vector<std::optional<std::string>> names, std::vector<std::string> groups = {}) {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<fb::Variant>> vs;
    for (const auto& n : names) {
      if (n) {
        // The string has to be finished before the table is begun, as FlatBuffers does not allow
        // one object to be built inside another.
        auto s = fbb.CreateString(*n);
        fb::VariantBuilder b2(fbb);
        b2.add_name(s);
        vs.push_back(b2.Finish());
      } else {
        vs.push_back(fb::VariantBuilder(fbb).Finish());
      }
    }
    std::vector<flatbuffers::Offset<fb::VariantGroup>> gs;
    for (const auto& g : groups) gs.push_back(fb::CreateVariantGroup(fbb, fbb.CreateString(g)));
    auto vv = fbb.CreateVector(vs);
    auto gv = fbb.CreateVector(gs);
    fbb.Finish(fb::CreateVariants(fbb, vv, gv));
    return testing::bytes_of(fbb);
  };
  // One length on each side of the limit: names of 64 bytes pass, 65 are refused.
  std::string n64(64, 'n'), n65(65, 'n');
  std::string long_label(100, 'l');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"64-byte names", stored({n64}, {n64}), "no error"},
      {"65-byte variant name", stored({n65}), "a variant name of 65 bytes"},
      {"65-byte group name", stored({"a"}, {n65}), "a variant group name of 65 bytes"},
      {"variant names before groups", stored({n65}, {n65}), "a variant name of 65 bytes"},
      {"absent name", stored({std::nullopt}), "variant 0 has no name"},
      {"duplicate", stored({"a", "a"}), "two variants are called \"a\""},
      {"33 variants", [&] {
         // v0 to v32 are distinct, so only the count is at fault, and decoding reports it in the
         // words validate() uses.
         std::vector<std::optional<std::string>> ns;
         for (int i = 0; i < 33; ++i) ns.push_back(std::string("v").append(std::to_string(i)));
         return stored(ns);
       }(), "a level names 33 variants, over the 32 a mask holds"},
      {"3 bytes", {1, 2, 3}, "invalid flatbuffer"},
  };
  for (const auto& c : cases) {
    std::string e = error_of([&] { codec::variants_decode(c.bytes); });
    // Only the start of this message is compared; rfind with position 0 can match nowhere else.
    if (c.error == "invalid flatbuffer") {
      EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.what << ": " << e;
    } else {
      EXPECT_EQ(e, c.error) << c.what;
    }
  }
  // Labels and modes have no length limit.
  Variants v;
  v.variants.push_back(named("a"));
  v.variants[0].label = long_label;
  // The empty second mode must come back as an entry of its own, not be dropped.
  v.variants[0].modes = {long_label, ""};
  EXPECT_EQ(codec::variants_decode(codec::variants_encode(v)), v);
  // A root without fields reads as no variants.
  flatbuffers::FlatBufferBuilder fbb;
  // Here both vectors are absent, unlike an encoded empty Variants, which stores two vectors of
  // length zero.
  fbb.Finish(fb::VariantsBuilder(fbb).Finish());
  EXPECT_TRUE(codec::variants_decode(testing::bytes_of(fbb)).empty());
}

}  // namespace
}  // namespace tesk
