// Entity lumps as entity records over a synthetic map folder, and the environment
// readers: sky, sky tint, fog and sun.
#include "engines/source2/scene/entities/entities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/log.h"
#include "engines/source2/support/map_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using entities::RawEntity;
using tesk_test::message_of;

// Keys go in exactly as written, without the lower-casing that entity_of does, so tests must spell
// them the way the readers look them up. `repeats` stays empty.
RawEntity ent(std::map<std::string, std::string, std::less<>> keys) {
  RawEntity e;
  e.keys = std::move(keys);
  return e;
}

TEST(S2Entities, Scalar) {
  struct Case {
    const char* name;
    kv3::Value value;
    std::optional<std::string> want;
  };
  // "No text" and "empty text" differ: an empty array gives "", while null, a blob or an object
  // gives nullopt, which makes entity_of leave the key out. 1e9 is the first whole double past the
  // integer rule's limit, yet its text must still come out without an exponent.
  const std::vector<Case> cases = {
      {"bool", boolean(true), "1"},
      {"int", i64(-42), "-42"},
      {"uint", kv3::Value{uint64_t(18446744073709551615ull)}, "18446744073709551615"},
      {"whole double", num(2.0), "2"},
      {"1e9 by the general rule", num(1e9), "1000000000"},
      {"negative whole", num(-64), "-64"},
      {"fraction", num(0.25), "0.25"},
      {"large", num(1.5e20), "150000000000000000000"},
      {"string", str("a b"), "a b"},
      {"vector", floats({1.5, 0, 64}), "1.5 0 64"},
      {"nested, objects skipped", arr({i64(1), arr({i64(2), obj({}), i64(3)}), kv3::Value{}}), "1 2 3"},
      {"empty array", arr({}), ""},
      {"null", kv3::Value{}, std::nullopt},
      {"blob", kv3::Value{kv3::Blob{{1}}}, std::nullopt},
      {"object", obj({{"a", i64(1)}}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entities::scalar(c.value), c.want) << c.name;
}

// Doubles print by the general rule (whole below 1e9 as integers, else tesk::text::f64)
// over the edges of the reader's own layout of the common range.
TEST(S2Entities, ScalarDoublesFollowTheGeneralRule) {
  // The magnitude test has to come first: NaN and the infinities fail it, so the cast to int64_t
  // is reached only for values that fit. Negative zero passes both tests and prints as "0", losing
  // its sign.
  auto rule = [](double d) {
    return std::fabs(d) < 1e9 && d == std::trunc(d) ? std::to_string(int64_t(d)) : tesk::text::f64(d);
  };
  // The nextafter pairs sit one representable step to either side of 1e-5 and 1e15, where a change
  // of layout would show. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the value
  // tested is 9007199254740992.
  std::vector<double> values = {0.1, -0.1, 1.0 / 3, 2.0 / 3, 0.5, 1.5, 999999999.5, 1e9 + 0.5, 123456.789,
                                1e-5, std::nextafter(1e-5, 0.0), std::nextafter(1e-5, 1.0), 1.2345678901234567e-5,
                                1e15, std::nextafter(1e15, 0.0), 1e15 - 0.125, 99999999999999.99, 9007199254740993.0,
                                1e16, 1.5e20, 1e23, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), -0.0, 4503599627370495.5, 0.30000000000000004};
  // The engine's sequence is fixed by the standard, so a failure comes back with the same values
  // on the next run.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);                                                                     // any bits
    // Shifting by 11 leaves 53 bits, which a double holds exactly; ldexp then moves only the
    // exponent, so every mantissa bit can be in play.
    values.push_back(std::ldexp(double(rng() >> 11), int(rng() % 100) - 110));               // 2^-110 .. 2^42
    // The cast comes before the subtraction because in uint64_t a remainder of 5 less 1000000
    // would wrap to a huge number instead of giving -999995.
    values.push_back(double(int64_t(rng() % 2000001) - 1000000) / double(1 + rng() % 1000));  // map coordinates
    // Grid values below 1e9, at 1 to 11 binary places: the reader writes those of up to
    // 10 places and 15 digits from integers.
    const int places = 1 + int(rng() % 11);
    // At 11 places the bound is 1e9 * 2048, about 2.05e12 and well under 2^53, so both the
    // conversion and the scaling are exact. With 3 places a draw of 12 gives 1.5.
    const double grid = std::ldexp(double(rng() % (uint64_t(1000000000) << places)), -places);
    values.push_back(rng() % 2 ? grid : -grid);
  }
  // Either side of 15 significant digits, of 1e9 and of the finest grid step.
  for (double d : {99999.0009765625, 999999.0009765625, 99999.9990234375, 999999.9990234375, 12345678.125,
                   123456789.125, 1234567.00048828125, 999999999.9990234375, 0.0009765625, 0.00048828125,
                   0.9990234375, 1.0009765625, 0.5, 1073741823.5, 999999999.75})
    values.insert(values.end(), {d, -d});
  // Texts are compared rather than numbers, so NaN can match itself. The first mismatch ends the
  // test, and the hexadecimal form in the message gives the double exactly.
  for (double d : values) ASSERT_EQ(entities::scalar(num(d)), rule(d)) << fmt::format("{:a}", d);
}

TEST(S2Entities, EntityOf) {
  // "TargetName" and "targetname" fold to one lower-case key, and the later member wins, so
  // "second" remains. The member holding an object has no scalar text and is dropped.
  RawEntity e = entities::entity_of(obj({{"origin", floats({1.5, 0, 64})},
                                         {"classname", str("info_target")},
                                         {"spawnflags", i64(3)},
                                         {"TargetName", str("first")},
                                         {"targetname", str("second")},
                                         {"nothing", obj({})}}));
  EXPECT_EQ(e.keys, (std::map<std::string, std::string, std::less<>>{
                        {"classname", "info_target"}, {"origin", "1.5 0 64"}, {"spawnflags", "3"}, {"targetname", "second"}}));
  // Two spellings of one key do not count as a repeat here; the earlier value is simply replaced.
  EXPECT_TRUE(e.repeats.empty());
  // A value that is no object gives a record without keys instead of throwing.
  EXPECT_TRUE(entities::entity_of(i64(1)).keys.empty());
}

TEST(S2Entities, LumpsAndChildren) {
  MapFolder f;
  // The blob holds a complete KV3 block of its own, so the reader has to parse a second time
  // inside the element. This one wraps its keys in "values"; root_blob below has them directly at
  // the root, and both forms must work.
  kv3::Value blob_entity = obj({{"m_keyValuesData", kv3::Value{kv3::Blob{kv3_block(obj({{"values", obj({{"classname", str("from_blob")}})}}))}}}});
  kv3::Value root_blob = obj({{"m_keyValuesData", kv3::Value{kv3::Blob{kv3_block(obj({{"classname", str("blob_root")}}))}}}});
  kv3::Value broken = obj({{"m_keyValuesData", kv3::Value{kv3::Blob{{1, 2, 3, 4, 5, 6, 7, 8}}}}});
  kv3::Value bare = obj({{"keyValues3Data", obj({{"classname", str("bare")}})}});
  // Of the eight elements four give a record. The broken blob, the number, the empty object and
  // the empty blob must each vanish without stopping the elements after them.
  kv3::Value lump = obj({
      {"m_entityKeyValues", arr({obj({{"keyValues3Data", obj({{"values", obj({{"classname", str("worldspawn")}})}})}}),
                                 blob_entity, root_blob, broken, bare, i64(5), obj({{"keyValues3Data", obj({})}}),
                                 obj({{"m_keyValuesData", kv3::Value{kv3::Blob{}}}})})},
      {"m_childLumps", arr({str("maps\\m\\entities\\child.vents"), i64(2), str("maps/m/entities/gone.vents")})},
  });
  f.put("maps/m/entities/default_ents.vents", lump, Kv3Options{5, 1});
  // The parent names this lump with backslashes, so it is found only if the reader turns them into
  // slashes first.
  f.put("maps/m/entities/child.vents", lump_value({{{"classname", str("child")}}}, {"maps/m/entities/grandchild.vents"}));
  f.put("maps/m/entities/grandchild.vents", lump_value({{{"classname", str("grandchild")}}}));
  tesk::log::Capture log(tesk::log::Level::Warn);
  std::vector<RawEntity> out;
  entities::parse(f.vfs(), "maps/m/entities/default_ents.vents", out);
  std::vector<std::string> classes;
  // `at` throws on a record without a classname, so an element that should have been dropped
  // cannot slip through as an empty record.
  for (const RawEntity& e : out) classes.push_back(e.keys.at("classname"));
  // A lump's own entities come before those of its children, and a child's before the
  // grandchild's.
  EXPECT_EQ(classes, (std::vector<std::string>{"worldspawn", "from_blob", "blob_root", "bare", "child", "grandchild"}));
  // The missing child is the only thing worth a warning: the dropped elements and the number among
  // the child names pass silently.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN tesk_bake::source2::entities: maps/m/entities/gone.vents: missing entity lump"});
}

TEST(S2Entities, LumpFailures) {
  MapFolder f;
  // The bytes 1, 2, 3, 4 read as a little-endian word are 0x04030201, which the message prints
  // without its leading zero.
  f.put_bytes("a.vents_c", resource_file({{"DATA", {1, 2, 3, 4}}}));
  f.put("parent.vents", lump_value({{{"classname", str("p")}}}, {"a.vents"}));
  std::vector<RawEntity> out;
  EXPECT_EQ(message_of([&] { entities::parse(f.vfs(), "a.vents", out); }),
            "a.vents: DATA block: not binary KV3 (magic 0x4030201)");
  // A damaged lump throws even when reached through a parent, and the message names the damaged
  // lump, not the parent. A child that is absent, by contrast, costs only a warning.
  EXPECT_EQ(message_of([&] { entities::parse(f.vfs(), "parent.vents", out); }),
            "a.vents: DATA block: not binary KV3 (magic 0x4030201)");
}

// Lumps naming themselves or each other are read once each; nesting is capped.
TEST(S2Entities, HostileLumpGraphs) {
  MapFolder f;
  // The lump names itself in other capitals, so the check for lumps already read must ignore case
  // or this would be read a second time.
  f.put("self.vents", lump_value({{{"classname", str("self")}}}, {"SELF.vents"}));
  f.put("a.vents", lump_value({{{"classname", str("a")}}}, {"b.vents"}));
  f.put("b.vents", lump_value({{{"classname", str("b")}}}, {"c.vents"}));
  f.put("c.vents", lump_value({{{"classname", str("c")}}}, {"a.vents"}));
  // The chain runs from d0 to d69, longer than the nesting cap. d69 names a d70 that was not put
  // in the folder, but the cap is meant to stop the reader well before that.
  for (size_t i = 0; i < 70; ++i) f.put(fmt::format("d{}.vents", i), lump_value({{{"classname", str("d")}}}, {fmt::format("d{}.vents", i + 1)}));
  auto vfs = f.vfs();
  // Each check returns its own number, so a nonzero rc tells which of them failed.
  int rc = tesk_test::in_child(size_t{512} << 20, [&] {
    tesk::log::Capture log(tesk::log::Level::Warn);
    std::vector<RawEntity> out;
    entities::parse(vfs, "self.vents", out);
    if (out.size() != 1) return 1;
    if (log.lines() != std::vector<std::string>{"WARN tesk_bake::source2::entities: SELF.vents: entity lump already read"}) return 2;
    // parse appends to its output, so the records and the log lines of one graph must be cleared
    // before the next is read.
    out.clear();
    log.clear();
    entities::parse(vfs, "a.vents", out);
    if (out.size() != 3 || out[2].keys.at("classname") != "c") return 3;
    if (log.lines() != std::vector<std::string>{"WARN tesk_bake::source2::entities: a.vents: entity lump already read"}) return 4;
    out.clear();
    log.clear();
    entities::parse(vfs, "d0.vents", out);
    // d0 to d63 give one record each, 64 in all; d64 is the first lump refused and the one the
    // warning names.
    if (out.size() != entities::MAX_LUMP_DEPTH) return 5;
    if (log.lines() != std::vector<std::string>{"WARN tesk_bake::source2::entities: d64.vents: entity lumps nested deeper than 64"}) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Random values of every kind, nested, as entity values and as lump structure.
kv3::Value random_value(std::mt19937& rng, int depth) {
  static const std::vector<std::string> words = {"", "a", "Prop_Static", "models/props/a_long_enough_name.vmdl", "x y"};
  static const std::vector<double> doubles = {0.0, -0.0, 2.0, 0.25, -64, 1e9, 999999999.0, 1.5e20, 1e-7, 1.0 / 3};
  // Cases 7 and 8 are the containers. Past depth 2 the remainder stops at 6, so only leaves are
  // drawn and the recursion ends: a call at depth 0 nests at most three containers.
  switch (rng() % (depth > 2 ? 7 : 9)) {
    case 0: return kv3::Value{};
    case 1: return boolean(rng() % 2);
    case 2: return i64(int64_t(rng()) - int64_t(1u << 31));
    case 3: return kv3::Value{uint64_t(rng()) << (rng() % 33)};
    // A 32-bit draw moved by 0 to 32 places still fits in 64 bits, and the largest results lie
    // above the range of int64_t, which a reader treating them as signed would print as negative.
    case 4: return num(doubles[rng() % doubles.size()]);
    case 5: return str(words[rng() % words.size()]);
    case 6: return kv3::Value{kv3::Blob{std::vector<uint8_t>(rng() % 3, 7)}};
    case 7: {
      kv3::Array a;
      for (size_t n = rng() % 4; n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return arr(a);
    }
    default: {
      kv3::Object o;
      // Two spellings and three digits leave just six names, so members that repeat, exactly or
      // but for case, turn up often.
      for (size_t n = rng() % 4; n > 0; --n) o.push_back({(rng() % 2 ? "Key" : "key") + std::to_string(rng() % 3), random_value(rng, depth + 1)});
      return obj(o);
    }
  }
}

kv3::Object random_entity(std::mt19937& rng) {
  kv3::Object o;
  // Up to four members share the names K0 to K3, so repeats within one entity are frequent, and
  // the capital K makes each key need folding.
  for (size_t n = rng() % 5; n > 0; --n) o.push_back({"K" + std::to_string(rng() % 4), random_value(rng, 0)});
  return o;
}

// An element of "m_entityKeyValues" in one of the shapes the reader tells apart.
kv3::Value random_element(std::mt19937& rng) {
  auto blob = [&] {
    // Both layouts are drawn, with the keys under "values" and with them at the root.
    kv3::Value inner = rng() % 2 ? obj({{"values", obj(random_entity(rng))}}) : obj(random_entity(rng));
    std::vector<uint8_t> b = kv3_block(inner, Kv3Options{uint32_t(2 + rng() % 4), uint32_t(rng() % 3)});
    if (rng() % 4 == 0) b.resize(b.size() / 2);  // broken: that entity is dropped
    return kv3::Value{kv3::Blob{b}};
  };
  switch (rng() % 8) {
    case 0: return obj({{"keyValues3Data", obj({{"values", obj(random_entity(rng))}})}});
    // The second "values" is a number, which tests which of two equal names the reader goes by,
    // and "version" ahead of them tests that it does not rely on the first member.
    case 1: return obj({{"keyValues3Data", obj({{"version", i64(1)}, {"values", obj(random_entity(rng))}, {"values", i64(2)}})}});
    case 2: return obj({{"keyValues3Data", obj(random_entity(rng))}});
    // With a blob and a tree on one element the reader must choose the same one as the tree route.
    // The next two cases do likewise for two blobs, and for an unusable first value followed by a
    // blob.
    case 3: return obj({{"m_keyValuesData", blob()}, {"keyValues3Data", rng() % 2 ? obj(random_entity(rng)) : i64(1)}});
    case 4: return obj({{"m_keyValuesData", blob()}, {"m_keyValuesData", blob()}});
    case 5: return obj({{"m_keyValuesData", rng() % 2 ? str("x") : kv3::Value{kv3::Blob{}}}, {"m_keyValuesData", blob()}});
    case 6: return obj({{"keyValues3Data", obj({{"values", random_value(rng, 0)}})}});
    default: return random_value(rng, 0);
  }
}

// The lump reader takes its records straight from the block; they, the child lumps it
// goes on to and its failures must be those of the entities of the parsed tree.
TEST(S2Entities, StreamedLumpMatchesTheTree) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    kv3::Object root;
    // One to four members are drawn independently, so either list may come twice, be absent, or
    // have the child lumps ahead of the entities.
    for (size_t n = rng() % 4 + 1; n > 0; --n) {
      const uint32_t pick = rng() % 4;
      if (pick == 0 || pick == 1) {
        kv3::Array items;
        for (size_t k = rng() % 6; k > 0; --k) items.push_back(pick == 0 ? random_element(rng) : str(rng() % 2 ? "a\\b.vents" : "c.vents"));
        if (pick == 1 && rng() % 2) items.push_back(i64(3));
        root.push_back({pick == 0 ? "m_entityKeyValues" : "m_childLumps", arr(items)});
      } else if (pick == 2) {
        // A real name over a value of any kind: the reader must cope where it expects an array and
        // finds something else.
        root.push_back({rng() % 2 ? "m_entityKeyValues" : "m_childLumps", random_value(rng, 1)});
      } else {
        root.push_back({"other", random_value(rng, 0)});
      }
    }
    const kv3::Value value = rng() % 20 == 0 ? random_value(rng, 0) : obj(root);
    std::vector<uint8_t> block = kv3_block(value, Kv3Options{uint32_t(2 + rng() % 4), uint32_t(rng() % 3)});
    // The remainder is halved before it is subtracted, so a block of 100 bytes loses 1 to 50 of
    // them. Rounds such as 34 satisfy this test and the next, and get both kinds of damage.
    if (round % 5 == 4) block.resize(block.size() - 1 - rng() % block.size() / 2);
    // The mask is 1 to 255, never 0, so one byte does change. The block may parse all the same,
    // which is why the expected outcome is taken from kv3::parse and not from the round number.
    if (round % 7 == 6) block[rng() % block.size()] ^= uint8_t(1 + rng() % 255);

    // The output starts with one record already in it, to show that the reader appends and does
    // not clear or overwrite.
    std::vector<RawEntity> want, got{ent({{"earlier", "1"}})};
    std::vector<std::string> want_children, asked;
    std::string want_error;
    try {
      const kv3::Value tree = kv3::parse(block);
      want.push_back(ent({{"earlier", "1"}}));
      entities::entities_of_lump(tree, want);
      for (const kv3::Value& c : tree.array("m_childLumps"))
        if (const kv3::String* s = c.string()) {
          std::string name = *s;
          std::replace(name.begin(), name.end(), '\\', '/');
          want_children.push_back(name);
        }
    } catch (const tesk::Error&) {
      // After a failure the output must be just what it was before the call: entities streamed
      // ahead of the damaged place may not stay behind.
      want = got;
      // The block is parsed once more only to fetch the message, to which the reader is expected
      // to add the lump's name and the block's.
      want_error = "l.vents: DATA block: " + message_of([&] { kv3::parse(block); });
    }
    const std::vector<uint8_t> file = resource_file({{"DATA", block}});
    // Only the lump under test can be read. Any other name is noted and reported as missing, so
    // the requests can be checked without a second level of lumps.
    auto read = [&](std::string_view name) -> std::optional<resource::Resource> {
      if (name == "l.vents") return resource::Resource::parse(file);
      asked.emplace_back(name);
      return std::nullopt;
    };
    tesk::log::Capture log(tesk::log::Level::Warn);
    // Exactly one of these two calls runs, since a second would append the records again. When no
    // error is expected the call stands unwrapped, so an exception fails the test instead of being
    // turned into text.
    const std::string error = want_error.empty() ? "" : message_of([&] { entities::parse(read, "l.vents", got); });
    if (want_error.empty()) entities::parse(read, "l.vents", got);
    ASSERT_EQ(error, want_error) << round;
    ASSERT_EQ(got, want) << round;
    // Repeats of a child are skipped after the first, whose miss is asked for.
    std::vector<std::string> first_seen;
    for (const std::string& c : want_children)
      if (std::find(first_seen.begin(), first_seen.end(), c) == first_seen.end()) first_seen.push_back(c);
    // If the block did not parse, no children were gathered, so the reader must not have asked for
    // any either.
    ASSERT_EQ(asked, first_seen) << round;
  }
}

// The lump reader ranks a block's keys once and copies records from earlier ones of the
// same keys; its records must still be those the plain route puts key by key. Keys vary
// in case, order, length and repeats; shapes repeat, interleave and run past the
// reader's bounds (256 shapes, 16,384 shape keys, 4,096 distinct keys).
TEST(S2Entities, StreamedKeysMatchThePlainRoute) {
  std::mt19937 rng(3);
  // "_" and "[" lie between "Z" and "a" in ASCII, so folding changes the order: "a_b" sorts after
  // "aB" as spelled, but before its folded form "ab". Ranking the raw spellings would therefore
  // put keys in the wrong places.
  const std::vector<std::string> pool = {"classname", "ClassName", "CLASSNAME", "origin", "Origin", "angles",
                                         "model", "a_b", "aB", "AB", "ab", "", "_", "Z", "z", "[",
                                         "a_key_well_past_sixteen_bytes", "A_KEY_WELL_PAST_SIXTEEN_BYTES", "targetname"};
  auto value = [&](size_t i) -> kv3::Value {
    switch (i % 7) {
      case 0: return str("v" + std::to_string(i));
      case 1: return num(double(i) * 0.25);
      case 2: return floats({double(i), 1.5, -64});
      case 3: return i64(int64_t(i) - 5);
      case 4: return obj({});  // not a scalar: left out
      case 5: return str("a text well past the short string size " + std::to_string(i));
      default: return boolean(i % 2);
    }
  };
  std::vector<kv3::Object> ents;
  std::vector<kv3::Object> shapes;
  for (int s = 0; s < 12; ++s) {
    kv3::Object o;
    // The zeros are placeholders; only the sequence of keys matters, and `fill` replaces every
    // value.
    for (size_t n = rng() % 8 + 1; n > 0; --n) o.push_back({pool[rng() % pool.size()], i64(0)});
    shapes.push_back(o);
  }
  // The shape is taken by value and so stays as it was. About one value in seven is an object and
  // is left out, so two records of one shape can keep different sets of keys, and a copy of an
  // earlier record must not bring back a key this one lacks.
  auto fill = [&](kv3::Object o) {
    for (auto& m : o) m.second = value(rng());
    return o;
  };
  // Shapes seen again, in runs and interleaved.
  for (int i = 0; i < 300; ++i) ents.push_back(fill(shapes[i < 100 ? i / 25 % 12 : rng() % 12]));
  // Records of many keys, each of its own shape, past the shape key bound.
  for (int i = 0; i < 7; ++i) {
    // Seven records of 2,600 keys make 18,200 shape keys, crossing 16,384 in the last one. Their
    // names overlap, wide0 to wide3199, so they add only 3,200 distinct keys.
    kv3::Object o;
    for (int k = 0; k < 2600; ++k) o.push_back({"wide" + std::to_string(k + 100 * i), i64(k)});
    ents.push_back(std::move(o));
  }
  // More shapes than the reader keeps, then the early ones again.
  for (int i = 0; i < 300; ++i) ents.push_back({{"k" + std::to_string(i), value(i)}, {"classname", str("many")}});
  for (int i = 0; i < 20; ++i) ents.push_back(fill(shapes[rng() % 12]));
  // Past the distinct key bound: records mixing known keys with ones the table cannot take.
  for (int i = 0; i < 400; ++i) {
    kv3::Object o = fill(shapes[rng() % 12]);
    // "Late0" at the end and "late0" at the front are two spellings of one folded key, so each
    // record also has a repeat whose members lie as far apart as possible.
    o.push_back({"Late" + std::to_string(i), value(i)});
    o.insert(o.begin(), {"late" + std::to_string(i), value(i + 1)});
    ents.push_back(o);
  }
  // Known shapes once more, now that the bounds have been passed: the reader must still get these
  // right.
  for (int i = 0; i < 20; ++i) ents.push_back(fill(shapes[rng() % 12]));

  // Records without "values" take the same route: the wide ones are left to the first pass.
  for (const bool values : {true, false}) {
    kv3::Array items;
    for (const kv3::Object& o : ents)
      if (values || o.size() < 100) items.push_back(obj({{"keyValues3Data", values ? obj({{"values", obj(o)}}) : obj(o)}}));
    const kv3::Value lump = obj({{"m_entityKeyValues", arr(std::move(items))}});
    std::vector<RawEntity> want;
    entities::entities_of_lump(lump, want);
    const std::vector<uint8_t> file = resource_file({{"DATA", kv3_block(lump)}});
    std::vector<RawEntity> got;
    // Every name is answered with the same file, which is harmless because this lump lists no
    // children.
    entities::parse([&](std::string_view) { return std::optional(resource::Resource::parse(file)); }, "l.vents", got);
    // The sizes must agree before the loop, which indexes both lists by the length of `want`.
    ASSERT_EQ(got.size(), want.size()) << values;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << values << " " << i;
  }
}

TEST(S2Entities, Sky) {
  struct Case {
    const char* name;
    std::vector<RawEntity> ents;
    std::optional<std::string> want;
  };
  // A null `disabled` leaves the key out altogether, which is the usual state of an enabled sky.
  auto sky = [](std::string name, const char* disabled) {
    RawEntity e = ent({{"classname", "env_sky"}, {"skyname", std::move(name)}});
    if (disabled) e.keys["startdisabled"] = disabled;
    return e;
  };
  // Names are lower-cased, given forward slashes, and completed with "materials/skybox/" and
  // ".vmat" where these are lacking. "Sky\Dust.VMAT_C_c" loses both compiled suffixes. The
  // disabled flag is trimmed and compared whole, so " 1 " disables and "10" does not; if all skies
  // are disabled, the first is still used.
  const std::vector<Case> cases = {
      {"first disabled, second used", {sky("first", " 1 "), sky("second", nullptr)}, "materials/skybox/second.vmat"},
      {"both disabled, first used", {sky("first", "1"), sky("second", "1")}, "materials/skybox/first.vmat"},
      {"10 is not disabled", {sky("first", "10"), sky("second", nullptr)}, "materials/skybox/first.vmat"},
      {"cleaned", {sky("Sky\\Dust.VMAT_C_c", nullptr)}, "materials/skybox/sky/dust.vmat"},
      {"kept as it stands", {sky("materials/skybox/sky_day.vmat", nullptr)}, "materials/skybox/sky_day.vmat"},
      {"materials/ with backslash and capitals", {sky("Materials\\Sky.vmat", nullptr)}, "materials/sky.vmat"},
      {"worldspawn", {ent({{"classname", "worldspawn"}, {"skyname", "night"}})}, "materials/skybox/night.vmat"},
      {"empty env_sky falls to worldspawn", {sky("", nullptr), ent({{"classname", "worldspawn"}, {"skyname", "w"}})},
       "materials/skybox/w.vmat"},
      {"nothing", {ent({{"classname", "worldspawn"}})}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entities::sky_material(c.ents), c.want) << c.name;

  // 255 becomes 1 and is doubled by the scale. 128 / 255 is about 0.502 in sRGB, which is 0.21586
  // in linear light, and is doubled after that conversion.
  std::vector<RawEntity> tinted = {ent({{"classname", "env_sky"}, {"skyname", "s"}, {"tint_color", "255 0 128"}, {"brightnessscale", "2"}})};
  entities::Rgb t = entities::sky_tint(tinted);
  EXPECT_FLOAT_EQ(t[0], 2.0f);
  EXPECT_FLOAT_EQ(t[1], 0.0f);
  EXPECT_NEAR(t[2], 2 * 0.2158605f, 1e-5);
  EXPECT_EQ(entities::sky_tint({}), (entities::Rgb{1, 1, 1}));
  // A negative scale is replaced by 1 and not clamped to 0, so red stays at 1.
  tinted[0].keys["brightnessscale"] = "-3";
  EXPECT_EQ(entities::sky_tint(tinted)[0], 1.0f);
}

TEST(S2Entities, ColorOf) {
  struct Case {
    const char* value;
    std::optional<entities::Rgb> want;
  };
  // Numbers in the byte range are divided by 255, while "1 0.5 0" is kept as it is. The fourth
  // number has no say in that choice, or 300 would shrink the other three. Words between numbers
  // are skipped, and fewer than three numbers give no colour.
  const std::vector<Case> cases = {
      {"255 128 0", entities::Rgb{1, 128 / 255.0f, 0}},
      {"1 0.5 0", entities::Rgb{1, 0.5, 0}},
      {"1 0.5 0 300", entities::Rgb{1, 0.5, 0}},
      {" x 1 y 0.5 0", entities::Rgb{1, 0.5, 0}},
      {"255 128", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entities::color_of(ent({{"c", c.value}}), "c"), c.want) << c.value;
  EXPECT_EQ(entities::color_of(ent({}), "c"), std::nullopt);
}

TEST(S2Entities, Fog) {
  RawEntity gradient = ent({{"classname", "env_gradient_fog"}, {"fogcolor", "255 255 255"}, {"fogstrength", "0.5"},
                            {"fogstart", "10"}, {"fogmaxopacity", "3"}, {"fogstartheight", "1"}, {"fogendheight", "9"}});
  RawEntity cube = ent({{"classname", "env_cubemap_fog"}, {"cubemapfogenddistance", "900"}, {"cubemapfogheightstart", "5"},
                        {"cubemapfogheightend", "50"}});
  RawEntity off_gradient = gradient;
  off_gradient.keys["startdisabled"] = "1";

  // The cubemap fog comes first in the list, yet the gradient fog is chosen: the kind decides, not
  // the order.
  std::optional<entities::Fog> g = entities::fog_of({cube, gradient});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->source, "env_gradient_fog");
  // White times the strength of 0.5. The end of 4000 below is a default, as the entity has no end
  // distance, and the opacity of 3 is clamped to 1.
  EXPECT_EQ(g->color, (entities::Rgb{0.5, 0.5, 0.5}));
  EXPECT_EQ(g->start, 10);
  EXPECT_EQ(g->end, 4000);
  EXPECT_EQ(g->max_opacity, 1);
  EXPECT_TRUE(g->height);
  EXPECT_EQ(g->height_end, 9);

  std::optional<entities::Fog> c = entities::fog_of({off_gradient, cube});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source, "env_cubemap_fog");
  EXPECT_EQ(c->color, std::nullopt);
  EXPECT_EQ(c->end, 900);
  EXPECT_TRUE(c->height);
  // Both heights are still there, so this switch alone turns the height fog off, and it is read
  // with its spaces trimmed.
  cube.keys["cubemapheightfog"] = " 0 ";
  EXPECT_FALSE(entities::fog_of({cube})->height);
  // Height fog needs both ends of its range; with only the start left it is off.
  gradient.keys.erase("fogendheight");
  EXPECT_FALSE(entities::fog_of({gradient})->height);
  // A disabled fog is not used even when it is the only one, unlike a sky.
  EXPECT_EQ(entities::fog_of({off_gradient}), std::nullopt);
}

TEST(S2Entities, Sun) {
  auto sun = [](std::map<std::string, std::string, std::less<>> more) {
    RawEntity e = ent({{"classname", "light_environment"}, {"angles", "50 30 0"}});
    // Assignment replaces a key already present, so a case can override the base "angles" as well
    // as add to it.
    for (auto& [k, v] : more) e.keys[k] = v;
    return entities::sun_env(e);
  };
  std::optional<entities::SunEnv> s = sun({});
  ASSERT_TRUE(s);
  // The pitch in "angles" is negated: 50 becomes -50 degrees, and the direction is about (-0.557,
  // 0.766, 0.321), with a positive second component.
  const double p = -50 * M_PI / 180, y = 30 * M_PI / 180;
  EXPECT_NEAR(s->direction[0], -std::cos(p) * std::cos(y), 1e-6);
  EXPECT_NEAR(s->direction[1], -std::sin(p), 1e-6);
  EXPECT_GT(s->direction[1], 0);
  EXPECT_NEAR(s->direction[2], std::cos(p) * std::sin(y), 1e-6);
  EXPECT_EQ(s->angular_diameter, 0.5f);
  EXPECT_TRUE(s->baked && s->specular && s->shadows);
  // The "pitch" key replaces the one in "angles" and is used without negation, so -50 here gives
  // the same 0.766 as 50 there.
  EXPECT_NEAR(sun({{"pitch", "-50"}})->direction[1], std::sin(50 * M_PI / 180), 1e-6);

  std::optional<entities::SunEnv> lit = sun({{"color", "255 128 0"}, {"brightness", "2"}, {"brightnessscale", "3"}});
  EXPECT_EQ(lit->color[0], 1.0f);
  EXPECT_NEAR(lit->color[1], entities::srgb_to_linear(128 / 255.0f), 1e-6);
  // The two brightness keys multiply: 2 * 3.
  EXPECT_EQ(lit->intensity, 6.0f);
  // Black is taken as no colour given and becomes white.
  EXPECT_EQ(sun({{"color", "0 0 0"}})->color, (entities::Rgb{1, 1, 1}));

  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> keys;
    std::optional<uint8_t> channel;
    bool baked;
  };
  // A usable channel makes the sun not baked; 4 and -1 are out of range and leave it baked without
  // one. Direct light is parsed as a whole number: 2 and -1 turn baking off and "+1" keeps it,
  // while 1.5 and the overflowing value are ignored, so the default stands.
  const std::vector<Case> cases = {
      {"channel 2", {{"bakedshadowindex", "2"}, {"baked_light_indexing", "1"}}, 2, false},
      {"channel 4", {{"bakedshadowindex", "4"}, {"baked_light_indexing", "1"}}, std::nullopt, true},
      {"channel -1", {{"bakedshadowindex", "-1"}, {"baked_light_indexing", "1"}}, std::nullopt, true},
      {"indexing off", {{"bakedshadowindex", "1"}, {"baked_light_indexing", "0"}}, std::nullopt, true},
      {"direct light 0 keeps no channel", {{"bakedshadowindex", "1"}, {"directlight", "0"}}, std::nullopt, true},
      {"direct light 2", {{"directlight", "2"}}, std::nullopt, false},
      {"direct light -1", {{"directlight", "-1"}}, std::nullopt, false},
      {"direct light +1", {{"directlight", "+1"}}, std::nullopt, true},
      {"direct light 1.5 is no whole number", {{"directlight", "1.5"}}, std::nullopt, true},
      {"direct light overflow", {{"directlight", "99999999999999999999"}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::optional<entities::SunEnv> r = sun(c.keys);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->shadow_channel, c.channel) << c.name;
    EXPECT_EQ(r->baked, c.baked) << c.name;
  }
  EXPECT_EQ(entities::sun_env(ent({{"classname", "light"}})), std::nullopt);
  // "nan" may parse as a number, but no sun is returned, so NaN does not reach the direction.
  EXPECT_EQ(sun({{"pitch", "nan"}}), std::nullopt);
}

}  // namespace
}  // namespace tesk_bake::source2
