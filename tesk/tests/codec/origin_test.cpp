/*
 * Writes origins and tags into flatbuffers builders and reads them back from the same memory, with
 * no copy between. origin_root finishes a builder and hands out a pointer into its buffer, so the
 * builder must outlive the read. The rest checks range errors, fields left out at their default
 * and tag order.
 */
#include <gtest/gtest.h>

#include "codec/origin.h"
#include "common_generated.h"
#include "expect_error.h"
#include "origin_generated.h"

namespace tesk::codec {
namespace {

using tesk::testing::expect_error;

const fb::Origin* origin_root(flatbuffers::FlatBufferBuilder& b, flatbuffers::Offset<fb::Origin> o) {
  b.Finish(o);
  return flatbuffers::GetRoot<fb::Origin>(b.GetBufferPointer());
}

TEST(Origin, RoundTripAndDefaults) {
  // The second hash sets the top and bottom bits of 64, so a narrowing on the way would show.
  const Origin cases[] = {
      {},
      {"maps/q3dm17.bsp", 0x8000000000000001ull, MapKind::Bo3},
      {"caf\xc3\xa9 \xe2\x82\xac", 42, MapKind::Q3},
  };
  for (const Origin& o : cases) {
    flatbuffers::FlatBufferBuilder b;
    EXPECT_EQ(origin_in(*origin_root(b, origin_out(b, o))), o);
  }
  // A table with no fields at all, not even a name, must read as a default Origin.
  flatbuffers::FlatBufferBuilder empty;
  fb::OriginBuilder ob(empty);
  EXPECT_EQ(origin_in(*origin_root(empty, ob.Finish())), Origin{});
}

TEST(Origin, MapKindRange) {
  for (int code : {20, 25, 255}) {
    flatbuffers::FlatBufferBuilder b;
    const fb::Origin* t = origin_root(b, fb::CreateOrigin(b, b.CreateString("x"), 0, static_cast<fb::MapKind>(code)));
    expect_error([&] { origin_in(*t); }, "unknown map kind " + std::to_string(code));
  }
  EXPECT_EQ(map_kind_name(MapKind::Bo3), "bo3");
  EXPECT_EQ(map_kind_name(MapKind::Native), "native");
  EXPECT_EQ(map_kind_name(MapKind::Source2), "source2");
}

TEST(Origin, WriterLeavesDefaultsOut) {
  flatbuffers::FlatBufferBuilder b;
  b.Finish(origin_out(b, Origin{}));
  auto* t = flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer());
  EXPECT_TRUE(t->CheckField(fb::Origin::VT_NAME));  // name always
  EXPECT_FALSE(t->CheckField(fb::Origin::VT_HASH));
  EXPECT_FALSE(t->CheckField(fb::Origin::VT_KIND));
}

TEST(Tags, ReadInOrderWithEmptyTexts) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Tag>> tags;
  tags.push_back(tag_out(b, {"k", "1"}));
  tags.push_back(tag_out(b, {"k", "2"}));
  tags.push_back(tag_out(b, {"", ""}));
  // Strings have to be made before TagBuilder opens its table, as flatbuffers forbids nesting. The
  // key is left out and must read as empty text.
  auto only_value = b.CreateString("v");
  fb::TagBuilder tb(b);
  tb.add_value(only_value);
  tags.push_back(tb.Finish());
  b.Finish(b.CreateVector(tags));
  auto* vec = flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<fb::Tag>>>(b.GetBufferPointer());
  std::vector<KeyValue> want = {{"k", "1"}, {"k", "2"}, {"", ""}, {"", "v"}};
  EXPECT_EQ(tags_in(vec), want);
  EXPECT_TRUE(tags_in(nullptr).empty());
}

}  // namespace
}  // namespace tesk::codec
