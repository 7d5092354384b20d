/*
 * Builds game lumps in memory with the shared writers, stores them in a map as lump 0x23 and
 * checks what `sprp::read` and `sprp::children` make of them. The first test reads a well-formed
 * lump back field by field, the second covers absent or odd input, and the last breaks one thing
 * at a time and compares the exact error text. Child offsets count from the start of the file, so
 * the writer and the map must both be given `AT`.
 */
#include "engines/apex/sprp/sprp.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/sprp_writer.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::GameChild;
using apex_test::SprpSpec;

using apex_test::error_of;

constexpr uint32_t AT = 5000;  // the game lump's offset in the file

// With `nullopt` the directory offset is still set but no bytes are stored, which is how a map
// without a game lump is made.
bsp::Rbsp map_with(std::optional<std::vector<uint8_t>> game) {
  bsp::Rbsp m;
  m.name = "maps/x.bsp";
  m.directory[0x23][0] = AT;
  if (game) m.put(0x23, *game);
  return m;
}

SprpSpec two_props() {
  SprpSpec s;
  // The second name fills its 128-byte slot and leaves no room for a NUL, while the third has
  // bytes after its NUL. A reader has to stop at whichever comes first, giving 128 characters and
  // "abcde".
  s.names = {"mdl/a.rmdl", std::string(128, 'z'), std::string("abcde\0ghi", 9)};
  apex_test::PropRec p;
  p.origin[0] = 1, p.origin[1] = 2, p.origin[2] = 3;
  p.angles[1] = 90;
  p.scale = 2;
  p.model = 2;
  p.solid = 0;
  s.props = {p, apex_test::PropRec{}};
  return s;
}

TEST(Sprp, ReadsNamesAndRecords) {
  GameChild other{0x11223344, 0, 1, {1, 2, 3, 4}};
  GameChild props{0x73707270, 0, 13, apex_test::sprp_bytes(two_props())};
  auto got = sprp::read(map_with(apex_test::game_lump({other, props}, AT)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->names, (std::vector<std::string>{"mdl/a.rmdl", std::string(128, 'z'), "abcde"}));
  ASSERT_EQ(got->props.size(), 2u);
  EXPECT_EQ(got->props[0].origin(), (tesk::Vec3{1, 2, 3}));
  EXPECT_EQ(got->props[0].angles(), (tesk::Vec3{0, 90, 0}));
  EXPECT_EQ(got->props[0].scale(), 2);
  EXPECT_EQ(got->props[0].model(), 2);
  EXPECT_FALSE(got->props[0].solid());
  EXPECT_TRUE(got->props[1].solid());
  // `two_props` sets neither these two values nor the trailer, so 11, 22 and 7 are the writer's
  // defaults.
  EXPECT_EQ(got->first, 11);
  EXPECT_EQ(got->second, 22);
  EXPECT_EQ(got->trailer, 7u);
  auto kids = sprp::children(map_with(apex_test::game_lump({other, props}, AT)));
  EXPECT_EQ(kids[1].id_str(), "sprp");
  // The id is spelled from its high byte down, so 0x73707270 gives "sprp" although its bytes lie
  // in the lump as "prps".
  EXPECT_EQ(kids[0].id_str(), "\x11\x22\x33\x44");
  EXPECT_EQ(kids[1].version, 13);
}

TEST(Sprp, EdgeCases) {
  // No game lump: no props, though `children` fails on it.
  EXPECT_FALSE(sprp::read(map_with(std::nullopt)).has_value());
  EXPECT_EQ(error_of([] { sprp::children(map_with(std::nullopt)); }), "maps/x.bsp has no lump 0x23");
  // No sprp child.
  EXPECT_FALSE(sprp::read(map_with(apex_test::game_lump({GameChild{0x1234, 0, 1, {}}}, AT))).has_value());
  // A child offset before the game lump's starts at its byte 0: the directory's count of
  // 1 reads as one model name, the directory entry's "prps" up to its NUL.
  GameChild early{0x73707270, 0, 13, apex_test::sprp_bytes(two_props())};
  early.offset = 10;
  auto at_zero = sprp::read(map_with(apex_test::game_lump({early}, AT)));
  ASSERT_TRUE(at_zero.has_value());
  EXPECT_EQ(at_zero->names, (std::vector<std::string>{"prps"}));
  // The lump ending right after the records: trailer 0.
  SprpSpec bare = two_props();
  bare.trailer.reset();
  auto got = sprp::read(map_with(apex_test::game_lump({GameChild{0x73707270, 0, 13, apex_test::sprp_bytes(bare)}}, AT)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->trailer, 0u);
  EXPECT_EQ(got->props.size(), 2u);
}

TEST(Sprp, Failures) {
  auto sprp_of = [](SprpSpec s) { return apex_test::sprp_bytes(s); };
  auto lump_of = [](GameChild c) { return apex_test::game_lump({c}, AT); };
  // All 65 directory entries are present, so only the count itself can be refused.
  std::vector<uint8_t> sixty_five(4 + 16 * 65, 0);
  sixty_five[0] = 65;
  // Two children need 4 + 2 * 16 = 36 bytes and this has 28, so the second entry is cut in half.
  std::vector<uint8_t> short_dir = {2, 0, 0, 0};
  short_dir.resize(4 + 16 + 8, 0);
  GameChild huge{0x73707270, 0, 13, {0, 0, 0x20, 0}};  // 0x200000 names
  GameChild cut{0x73707270, 0, 13, sprp_of(two_props())};
  cut.length = 1000000;  // cut at the lump's end: the trailer is then what is there
  GameChild past{0x73707270, 0, 13, sprp_of(two_props())};
  past.offset = int32_t(AT + 100000);
  auto few = sprp_of(two_props());
  // The names end at 4 + 384 = 388. The 4-byte value there still fits, but the one at 392 has 2
  // bytes left, hence the 392 in the message.
  few.resize(4 + 128 * 3 + 6);
  auto no_records = sprp_of(two_props());
  // Keeps the names, the 12 bytes after them and 74 more, too few for two records at version 9.
  no_records.resize(4 + 128 * 3 + 12 + 64 + 10);
  struct Case {
    const char* name;
    std::vector<uint8_t> game;
    std::string message;
  } cases[] = {
      {"3 bytes", {1, 0, 0}, "the game lump is empty"},
      {"65 children", sixty_five, "the game lump claims 65 children"},
      {"short directory", short_dir, "the game lump's directory ends early"},
      {"past the lump", lump_of(past), "the static prop lump runs past the game lump"},
      {"empty child", lump_of(GameChild{0x73707270, 0, 13, {1, 2}}), "the static prop lump ends early at 0"},
      {"too many models", lump_of(huge), "the static prop lump claims 2097152 models"},
      {"counts cut", lump_of(GameChild{0x73707270, 0, 13, few}), "the static prop lump ends early at 392"},
      {"records cut", lump_of(GameChild{0x73707270, 0, 9, no_records}), "2 props of v9 run past the lump"},
      {"length past the lump", lump_of(cut), "(no error)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { sprp::read(map_with(c.game)); }), c.message) << c.name;
}

}  // namespace
