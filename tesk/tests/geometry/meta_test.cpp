/*
 * Checks the metadata record of a level: its name, text fields, tags, map kind and origin. Values
 * go through meta_encode and meta_decode, while hand-built tables and damaged bytes reach the
 * decoder's error paths. The tests also fix which of two stored map kinds counts for the level.
 */
#include <gtest/gtest.h>

#include "common.h"
#include "geometry/meta.h"
#include "hex.h"
#include "meta_generated.h"
#include "random.h"

namespace tesk {
namespace {

using testing::error_of;

TEST(Meta, RandomRoundTrips) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    testing::Gen gen(seed);
    std::string name = gen.text();
    MapMeta m = gen.meta();
    auto bytes = codec::meta_encode(name, m);
    LevelInfo back = codec::meta_decode(bytes);
    ASSERT_EQ(back.name, name);
    ASSERT_EQ(back.meta, m) << "seed " << seed;
    // Encoding the decoded record again must give the same bytes, so the stored form does not
    // drift when a level is read and saved.
    ASSERT_EQ(codec::meta_encode(back.name, back.meta), bytes);
  }
}

TEST(Meta, EmptyGoldenBytes) {
  auto bytes = codec::meta_encode("", MapMeta{});
  // Six empty strings and an empty tags vector; version, created_unix and kind left out.
  EXPECT_EQ(testing::hex(bytes),
            "1c000000 18001c00 04000800 00000c00 10000000 14000000 00001800 18000000 "
            "3c000000 30000000 24000000 18000000 0c000000 04000000 00000000 00000000 "
            "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
            "00000000");
  EXPECT_EQ(codec::meta_decode(bytes), LevelInfo{});
  const auto* t = flatbuffers::GetRoot<fb::Meta>(bytes.data());
  EXPECT_FALSE(testing::has(t, fb::Meta::VT_KIND));
  EXPECT_FALSE(testing::has(t, fb::Meta::VT_ORIGIN));
  EXPECT_TRUE(testing::has(t, fb::Meta::VT_TAGS));
}

// Tags are a list and not a map: both entries for k must survive in their places, and an empty key
// or value is kept.
TEST(Meta, TagsKeepOrderAndDuplicates) {
  MapMeta m;
  m.tags = {{"k", "1"}, {"a", ""}, {"k", "2"}, {"", "v"}};
  EXPECT_EQ(codec::meta_decode(codec::meta_encode("x", m)).meta.tags, m.tags);
}

TEST(Meta, MapKinds) {
  // Writes the table directly so that codes outside MapKind can be stored. The origin is finished
  // before the MetaBuilder opens, because tables cannot be built inside one another.
  auto with_kinds = [](uint8_t root_kind, std::optional<uint8_t> origin_kind) {
    flatbuffers::FlatBufferBuilder fbb;
    flatbuffers::Offset<fb::Origin> o = 0;
    if (origin_kind) o = fb::CreateOrigin(fbb, fbb.CreateString("src"), 1, static_cast<fb::MapKind>(*origin_kind));
    fb::MetaBuilder b(fbb);
    b.add_kind(static_cast<fb::MapKind>(root_kind));
    if (origin_kind) b.add_origin(o);
    fbb.Finish(b.Finish());
    return testing::bytes_of(fbb);
  };
  struct Case {
    uint8_t root;
    std::optional<uint8_t> origin;
    std::string error;
  } cases[] = {
      {19, std::nullopt, "no error"},
      {20, std::nullopt, "unknown map kind 20"},
      {255, std::nullopt, "unknown map kind 255"},
      {0, 25, "unknown map kind 25"},
      {1, 19, "no error"},
  };
  // Code 19 is accepted and 20 refused. The pair 0 and 25 has a valid root kind, which shows that
  // the origin's kind is checked as well.
  for (const auto& c : cases) {
    auto bytes = with_kinds(c.root, c.origin);
    EXPECT_EQ(error_of([&] { codec::meta_decode(bytes); }), c.error);
  }
  LevelInfo i = codec::meta_decode(with_kinds(19, 2));
  EXPECT_EQ(i.meta.kind, MapKind::Bo3);
  EXPECT_EQ(i.meta.origin, (Origin{"src", 1, MapKind::Urt}));
  EXPECT_EQ(i.name, "");  // absent strings read empty
  EXPECT_EQ(i.meta.title, "");
}

// The level's map kind is its origin's, whatever the record's own field says; the own
// field stands only for a level without an origin.
TEST(Meta, TheLevelsMapKindIsItsOrigins) {
  struct Case {
    MapKind own;
    std::optional<MapKind> origin;
    MapKind want;
  } cases[] = {
      {MapKind::Native, MapKind::Q3, MapKind::Q3},   // what every bake stores
      {MapKind::Bo3, MapKind::Urt, MapKind::Urt},
      {MapKind::Q3, MapKind::Native, MapKind::Native},
      {MapKind::Halo2, std::nullopt, MapKind::Halo2},
      {MapKind::Native, std::nullopt, MapKind::Native},
  };
  for (const Case& c : cases) {
    MapMeta m;
    m.kind = c.own;
    if (c.origin) m.origin = Origin{"maps/a.bsp", 7, *c.origin};
    // Asked once on the value in memory and once after a round trip, so both kinds must be stored
    // faithfully for the answer to hold. Native with a Q3 origin gives Q3 both times.
    EXPECT_EQ(map_kind_of(m), c.want);
    EXPECT_EQ(map_kind_of(codec::meta_decode(codec::meta_encode("a", m)).meta), c.want);
  }
}

// Two kinds of damage: a buffer too short to hold a root, and a well-formed one whose text is
// invalid.
TEST(Meta, BadBuffersFail) {
  EXPECT_NE(error_of([] { codec::meta_decode(std::vector<uint8_t>{1, 2, 3}); }).find("invalid flatbuffer"),
            std::string::npos);
  MapMeta m;
  m.title = "ab";
  auto bytes = codec::meta_encode("", m);
  // Find the title's bytes and break its UTF-8.
  auto it = std::search(bytes.begin(), bytes.end(), std::begin("ab"), std::begin("ab") + 2);
  // Stops the test if the title was not found, as the write below would otherwise go through the
  // end iterator.
  ASSERT_NE(it, bytes.end());
  *it = 0xff;
  // The byte 0xff occurs nowhere in valid UTF-8, so the title alone makes the decoder refuse the
  // buffer.
  EXPECT_NE(error_of([&] { codec::meta_decode(bytes); }).find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace tesk
