/*
 * Checks how image tables are written and read in two forms: images that carry their own bytes,
 * and refs that may name a blob instead. Valid lists go through an encoder and back and are
 * compared whole. Broken payloads are built by hand with the generated flatbuffers code, which
 * takes raw codes and absent fields. The golden hex strings pin the written bytes, so they catch a
 * layout change made in encoder and decoder alike, which a round trip cannot.
 */
#include <gtest/gtest.h>

#include "codec/image_table.h"
#include "expect_error.h"
#include "image_generated.h"

namespace tesk::codec {
namespace {

using tesk::testing::bytes_of;
using tesk::testing::expect_error;

// Color, mips and layers keep their BakedImage defaults. Those must pass the decoder's checks,
// because samples are round-tripped as they are and a count of 0 mips or layers is refused.
BakedImage sample(ImageEncoding e, uint32_t w, uint32_t h, std::vector<uint8_t> bytes = {1, 2, 3}) {
  BakedImage im;
  im.encoding = e;
  im.width = w;
  im.height = h;
  im.bytes = std::move(bytes);
  return im;
}

krin::BlobRef blob(uint8_t first, uint64_t size) {
  krin::BlobRef r;
  for (int i = 0; i < 16; ++i) r.key.bytes[i] = uint8_t(first + i);
  r.size = size;
  return r;
}

// The cap on a side is inclusive: 16384 passes and 16385 does not. Mips are held to 1 to 32 and
// not compared with the size, so a 4x4 image may claim 32 although halving it down to 1x1 gives
// three levels.
TEST(ImageExtent, Limits) {
  struct Case {
    uint32_t w, h, mips, layers;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {16384, 16384, 1, 1, nullptr},
      {16385, 1, 1, 1, "an image is 16385x1, over the 16384 cap on a side"},
      {1, 16385, 1, 1, "an image is 1x16385, over the 16384 cap on a side"},
      {0, 7, 1, 1, "an image is 0x7"},
      {7, 0, 1, 1, "an image is 7x0"},
      {4, 4, 32, 1, nullptr},
      {4, 4, 33, 1, "an image claims 33 mips"},
      {4, 4, 0, 1, "an image claims 0 mips"},
      {4, 4, 1, 0, "an image claims no layers"},
  };
  for (const Case& c : cases) {
    if (c.message)
      expect_error([&] { image_extent_ok(c.w, c.h, c.mips, c.layers); }, c.message);
    else
      EXPECT_NO_THROW(image_extent_ok(c.w, c.h, c.mips, c.layers));
  }
}

TEST(Images, RoundTrip) {
  // One face of a 64x64 BC6H cube takes 16 x 16 blocks of 16 bytes, 4096 in all. These hundred
  // bytes are far fewer, yet the list must come back unchanged.
  BakedImage cube = sample(ImageEncoding::Bc6h, 64, 64, std::vector<uint8_t>(100, 7));
  cube.color = ColorSpace::Linear;
  cube.mips = 7;
  cube.layers = 6;
  std::vector<BakedImage> list = {sample(ImageEncoding::Png, 3, 5), cube, sample(ImageEncoding::Jpeg, 1, 1, {})};
  EXPECT_EQ(images_decode(images_encode(list)), list);
  EXPECT_TRUE(images_decode(images_encode({})).empty());

  std::vector<ImageRef> refs(2);
  refs[0].blob = blob(9, 123456789);
  refs[0].width = 16;
  refs[0].height = 8;
  refs[0].encoding = ImageEncoding::Bc7;
  refs[0].mips = 5;
  refs[1].width = 2;  // names no blob
  refs[1].height = 2;
  refs[1].color = ColorSpace::Linear;
  EXPECT_EQ(image_refs_decode(image_refs_encode(refs)), refs);
}

TEST(Images, DefaultsLeftOutAndEmptyBytesKept) {
  auto bytes = images_encode(std::vector<BakedImage>{sample(ImageEncoding::Png, 2, 2, {})});
  auto* t = flatbuffers::GetRoot<fb::Images>(bytes.data())->items()->Get(0);
  // The generated getters give the default for an absent field, so presence has to be asked of the
  // flatbuffers Table beneath. That base class is private in generated code, hence the cast.
  auto* raw = reinterpret_cast<const flatbuffers::Table*>(t);
  EXPECT_FALSE(raw->CheckField(fb::Image::VT_ENCODING));
  EXPECT_FALSE(raw->CheckField(fb::Image::VT_COLOR));
  EXPECT_FALSE(raw->CheckField(fb::Image::VT_BLOB));
  // Empty bytes are written as a vector of length 0, not left out. ASSERT stops the test on null,
  // before the next line reads through it.
  ASSERT_NE(t->bytes(), nullptr);
  EXPECT_EQ(t->bytes()->size(), 0u);
  EXPECT_TRUE(images_decode(bytes)[0].bytes.empty());
}

TEST(Images, GoldenBytes) {
  EXPECT_EQ(tesk::testing::hex(images_encode(std::vector<BakedImage>{sample(ImageEncoding::Bc1, 4, 2, {0xAB})})),
            "0c00000000000600080004000600000004000000010000001800000000001200140008000c000500000006000700"
            "1000120000000003010104000000020000000400000001000000ab000000");
  std::vector<ImageRef> refs(1);
  refs[0].blob = blob(1, 0x0102);
  refs[0].width = 1;
  refs[0].height = 1;
  EXPECT_EQ(tesk::testing::hex(image_refs_encode(refs)),
            "0c0000000000060008000400060000000400000001000000180000001400280008000c00000000000600070000001000"
            "140000000000010101000000010000000102030405060708090a0b0c0d0e0f100201000000000000");
}

// An `Images` payload of one hand-built item.
template <typename F>
std::vector<uint8_t> one_item(F&& build) {
  // build must finish its table in b before the outer one is opened, since flatbuffers does not
  // allow nesting and offsets mean nothing outside their builder.
  flatbuffers::FlatBufferBuilder b;
  flatbuffers::Offset<fb::Image> item = build(b);
  b.Finish(fb::CreateImages(b, b.CreateVector(&item, 1)));
  return bytes_of(b);
}

TEST(Images, DecoderRefusals) {
  auto with = [](uint32_t w, uint32_t h, uint8_t enc, uint8_t color, uint8_t mips, uint8_t layers, size_t nbytes,
                 bool named) {
    return one_item([&](flatbuffers::FlatBufferBuilder& b) {
      flatbuffers::Offset<flatbuffers::Vector<uint8_t>> bytes = 0;
      // size_t(-1) leaves the field out, while 0 writes a vector that is present but empty.
      if (nbytes != size_t(-1)) bytes = b.CreateVector(std::vector<uint8_t>(nbytes, 1));
      fb::BlobRef ref(flatbuffers::span<const uint8_t, 16>(std::array<uint8_t, 16>{}.data(), 16), 5);
      return fb::CreateImage(b, w, h, enc, static_cast<fb::ColorSpace>(color), mips, layers, bytes,
                             named ? &ref : nullptr);
    });
  };
  constexpr size_t NONE = size_t(-1);
  struct Case {
    std::vector<uint8_t> payload;
    bool keyed;  // which decoder
    const char* message;
  };
  // A row breaks one rule and is valid otherwise, so the message tells which check fired. Encoding
  // 3 with colour 7, for example, gets past the encoding check and stops at the colour.
  const Case cases[] = {
      {with(4, 4, 0, 0, 1, 1, 3, true), false, "an image names a blob in a section that carries its bytes"},
      {with(0, 4, 0, 0, 1, 1, 3, false), false, "an image is 0x4"},
      {with(4, 4, 9, 0, 1, 1, 3, false), false, "unknown image encoding 9"},
      {with(4, 4, 0, 2, 1, 1, 3, false), false, "unknown colour space 2"},
      {with(4, 4, 0, 0, 33, 1, 3, false), false, "an image claims 33 mips"},
      {with(4, 4, 0, 0, 1, 0, 3, false), false, "an image claims no layers"},
      {with(4, 4, 0, 0, 1, 1, 1, true), true, "an image carries its bytes where a thin level names a blob"},
      {with(4, 4, 9, 0, 1, 1, NONE, true), true, "unknown image encoding 9"},
      {with(4, 4, 3, 7, 1, 1, NONE, false), true, "unknown colour space 7"},
      {with(16385, 1, 0, 0, 1, 1, NONE, false), true, "an image is 16385x1, over the 16384 cap on a side"},
  };
  for (const Case& c : cases) {
    if (c.keyed)
      expect_error([&] { image_refs_decode(c.payload); }, c.message);
    else
      expect_error([&] { images_decode(c.payload); }, c.message);
  }
  // An empty bytes vector is accepted in a keyed item; the blob is optional.
  auto refs = image_refs_decode(with(4, 4, 0, 0, 1, 1, 0, false));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_FALSE(refs[0].blob.has_value());
  // Bytes are not compared with the size the extent implies.
  EXPECT_EQ(images_decode(with(64, 64, 8, 0, 1, 1, 3, false))[0].bytes.size(), 3u);
}

TEST(Images, VerificationComesFirst) {
  // Three bytes cannot hold the four-byte root offset, and 64 bytes of 0xFF give an offset far
  // past the end. Both must end in an Error, not in a read outside the payload.
  EXPECT_THROW(images_decode(std::vector<uint8_t>{1, 2, 3}), Error);
  EXPECT_THROW(image_refs_decode(std::vector<uint8_t>(64, 0xFF)), Error);
  // An `Images` root without items is an empty list.
  flatbuffers::FlatBufferBuilder b;
  fb::ImagesBuilder ib(b);
  b.Finish(ib.Finish());
  EXPECT_TRUE(images_decode(bytes_of(b)).empty());
  EXPECT_TRUE(image_refs_decode(bytes_of(b)).empty());
}

TEST(Images, MisalignedPayloadIsRead) {
  std::vector<BakedImage> list = {sample(ImageEncoding::Rgba8, 1, 1, {1, 2, 3, 4})};
  auto bytes = images_encode(list);
  // The spare byte in front puts the payload at an odd address, as can happen when it is cut out
  // of a larger buffer. subspan(1) drops that byte again before decoding.
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  EXPECT_EQ(images_decode(std::span<const uint8_t>(shifted).subspan(1)), list);
}

}  // namespace
}  // namespace tesk::codec
