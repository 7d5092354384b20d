/*
 * Checks that baked lightmap pages survive encoding and decoding, and that malformed ones are
 * refused with a fixed message. Pages from full_page go through lightmaps_encode, and the tests
 * then read the FlatBuffers tables directly to see which slots are stored. page_bytes instead
 * drives the generated builders from a PageParts, which gives the decoder shapes such as two L1
 * images. Several expectations rest on FlatBuffers leaving out a scalar that equals its default.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "codec/image_table.h"
#include "lighting/lighting.h"
#include "lighting/test_util.h"
#include "lightmaps_generated.h"

namespace tesk {
namespace {

using codec::lightmaps_decode;
using codec::lightmaps_encode;
using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using test::field_present;
using test::hex;
using test::image;
using test::thrown;

// Each image gets its own fill, seed to seed + 10, so a swap of two images fails the equality
// check. Seeds 0 and 100 give fills 0 to 10 and 100 to 110, which keeps two full pages distinct as
// well.
BakedLightmap full_page(uint8_t seed) {
  BakedLightmap p;
  p.color = image(4, 4, seed);
  p.l1 = std::array<BakedImage, 3>{image(4, 4, seed + 1), image(4, 4, seed + 2), image(4, 4, seed + 3)};
  p.sun_visibility = image(4, 4, seed + 4);
  p.bump = std::array<BakedImage, 3>{image(2, 2, seed + 5), image(2, 2, seed + 6), image(2, 2, seed + 7)};
  // Two layers of one style are accepted.
  p.styles = {StyledLayer{image(4, 4, seed + 8), 0}, StyledLayer{image(4, 4, seed + 9), 5},
              StyledLayer{image(4, 4, seed + 10), 5}};
  // Gain and encoding must differ from their defaults, 0.0 and LinearHdr; otherwise their slots
  // would be absent and the check of slots 0 to 6 would fail.
  p.gain = 1.0f;
  p.encoding = LightmapEncoding::Gamma8;
  return p;
}

TEST(LightmapsSection, RoundTripsWithEveryOptionalPresentAndAbsent) {
  BakedLightmap bare;
  bare.color = image(1, 1, 42);
  std::vector<BakedLightmap> pages = {full_page(0), bare, full_page(100)};
  auto bytes = lightmaps_encode(pages);
  EXPECT_EQ(lightmaps_encode(pages), bytes);
  EXPECT_EQ(lightmaps_decode(bytes), pages);
  // One spare byte in front moves the payload to an odd address, because the vector's own storage
  // is aligned.
  std::vector<uint8_t> shifted(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), shifted.begin() + 1);
  EXPECT_EQ(lightmaps_decode(std::span(shifted).subspan(1)), pages) << "at an odd address";

  auto* root = flatbuffers::GetRoot<fb::Lightmaps>(bytes.data());
  const fb::Lightmap* b = root->items()->Get(1);
  for (int id = 1; id <= 6; ++id) EXPECT_FALSE(field_present(b, id)) << "bare page slot " << id;
  const fb::Lightmap* f = root->items()->Get(0);
  for (int id = 0; id <= 6; ++id) EXPECT_TRUE(field_present(f, id)) << "full page slot " << id;
  EXPECT_FALSE(field_present(f->styles()->Get(0), 0)) << "style 0 is left out";

  // With no pages the items vector is still written, with length zero, so slot 0 is set.
  auto empty = lightmaps_encode({});
  EXPECT_TRUE(field_present(flatbuffers::GetRoot<fb::Lightmaps>(empty.data()), 0));
  EXPECT_TRUE(lightmaps_decode(empty).empty());
}

// -0.0f compares equal to the default 0.0f, so it is not stored and comes back as positive zero;
// EXPECT_EQ can't tell the two zeros apart, hence signbit. NaN equals nothing, not even the
// default, so it is stored.
TEST(LightmapsSection, NegativeZeroGainIsLeftOutAndNaNIsStored) {
  BakedLightmap p;
  p.color = image(1, 1, 0);
  p.gain = -0.0f;
  auto back = lightmaps_decode(lightmaps_encode(std::vector{p}));
  EXPECT_EQ(back.at(0).gain, 0.0f);
  EXPECT_FALSE(std::signbit(back[0].gain));
  p.gain = std::nanf("");
  back = lightmaps_decode(lightmaps_encode(std::vector{p}));
  EXPECT_TRUE(std::isnan(back.at(0).gain));
}

TEST(LightmapsSection, PinnedBytesOfOnePage) {
  BakedLightmap p;
  p.color = image(1, 1, 0x80);
  p.styles = {StyledLayer{image(1, 1, 0x20), 2}};
  p.gain = 2.0f;
  auto bytes = lightmaps_encode(std::vector{p});
  EXPECT_EQ(lightmaps_decode(bytes), std::vector{p});
  // A round trip can still pass when the build order or padding changes, but this comparison then
  // fails.
  EXPECT_EQ(hex(bytes),
            "0c0000000000060008000400060000000400000001000000180000000000120010000400"
            "000000000800000000000c0012000000580000000000004004000000010000000c000000"
            "08000c0007000800080000000000000204000000e2ffffff020101010100000001000000"
            "04000000040000002020202000001200140008000c000400050006000700100012000000"
            "020101010100000001000000040000000400000080808080");
}

// A section of one page built field by field, so that pages our writer never makes can
// be tried.
struct PageParts {
  bool color = true;
  int l1 = -1;    // images in the l1 vector; -1 leaves it out
  int bump = -1;  // the same for bump
  int styles = -1;
  bool layer_color = true;
  int encoding = 0;
  bool bad_color = false;
};

// Children go first: FlatBuffers can't start a vector or table while another table is open, so
// images, layers and vectors are finished before the page's builder starts. Gain and
// sun_visibility are never set here.
std::vector<uint8_t> page_bytes(const PageParts& parts) {
  FlatBufferBuilder b;
  BakedImage ok = image(1, 1, 7);
  BakedImage bad = ok;
  bad.mips = 0;
  auto color = codec::image_out(b, parts.bad_color ? bad : ok);
  auto images = [&](int n) {
    std::vector<Offset<fb::Image>> v;
    for (int i = 0; i < n; ++i) v.push_back(codec::image_out(b, ok));
    return b.CreateVector(v);
  };
  Offset<flatbuffers::Vector<Offset<fb::Image>>> l1, bump;
  if (parts.l1 >= 0) l1 = images(parts.l1);
  if (parts.bump >= 0) bump = images(parts.bump);
  Offset<flatbuffers::Vector<Offset<fb::StyledLayer>>> styles;
  if (parts.styles >= 0) {
    std::vector<Offset<fb::StyledLayer>> v;
    for (int i = 0; i < parts.styles; ++i) {
      auto c = codec::image_out(b, ok);
      fb::StyledLayerBuilder lb(b);
      // Styles count from 1, so none equals the default 0 and gets left out; two layers get 1 and
      // 2.
      lb.add_style(uint8_t(i + 1));
      if (parts.layer_color) lb.add_color(c);
      v.push_back(lb.Finish());
    }
    styles = b.CreateVector(v);
  }
  fb::LightmapBuilder pb(b);
  if (parts.color) pb.add_color(color);
  // The builder skips an offset left at zero, so l1, bump and styles need no condition here.
  pb.add_l1(l1);
  pb.add_bump(bump);
  pb.add_styles(styles);
  pb.add_encoding(uint8_t(parts.encoding));
  auto page = pb.Finish();
  auto items = b.CreateVector(&page, 1);
  b.Finish(fb::CreateLightmaps(b, items));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

TEST(LightmapsSection, RefusedInputs) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> bytes;
    std::string message;  // empty: any error (the verifier's own text)
  };
  // Cases with several faults pin the order of the checks. With one L1 image, encoding 9 and a bad
  // colour, the colour's mip error is reported; with one L1 image and a colourless layer, the
  // layer's error wins.
  const Case cases[] = {
      {"page without colour", [] { return page_bytes({.color = false}); },
       "a lightmap without its colour image"},
      {"layer without colour", [] { return page_bytes({.styles = 2, .layer_color = false}); },
       "a styled lightmap layer without its colour image"},
      {"two L1 images", [] { return page_bytes({.l1 = 2}); },
       "a lightmap's L1 needs exactly three images"},
      {"four bump images", [] { return page_bytes({.bump = 4}); },
       "a lightmap's bump basis needs exactly three images"},
      {"encoding 2", [] { return page_bytes({.encoding = 2}); }, "unknown lightmap encoding 2"},
      {"colour comes first", [] { return page_bytes({.l1 = 1, .encoding = 9, .bad_color = true}); },
       "an image claims 0 mips"},
      {"layers before L1", [] { return page_bytes({.l1 = 1, .styles = 1, .layer_color = false}); },
       "a styled lightmap layer without its colour image"},
      {"empty payload", [] { return std::vector<uint8_t>{}; }, ""},
      {"2-byte payload", [] { return std::vector<uint8_t>{0, 0}; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.bytes();
    std::string got = thrown([&] { lightmaps_decode(bytes); });
    if (c.message.empty()) {
      EXPECT_NE(got, "") << "accepted";
    } else {
      EXPECT_EQ(got, c.message);
    }
  }
}

TEST(LightmapsSection, SparsePagesReadWithTheirFills) {
  // Empty l1, bump and styles vectors read as none; a page holding only field 0 has
  // gain 0.0 and encoding LinearHdr.
  auto pages = lightmaps_decode(page_bytes({.l1 = 0, .bump = 0, .styles = 0}));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_FALSE(pages[0].l1);
  EXPECT_FALSE(pages[0].bump);
  EXPECT_TRUE(pages[0].styles.empty());
  EXPECT_FALSE(pages[0].sun_visibility);
  EXPECT_EQ(pages[0].gain, 0.0f);
  EXPECT_EQ(pages[0].encoding, LightmapEncoding::LinearHdr);

  // A root without `items` reads as no pages.
  FlatBufferBuilder b;
  fb::LightmapsBuilder rb(b);
  b.Finish(rb.Finish());
  EXPECT_TRUE(lightmaps_decode({b.GetBufferPointer(), b.GetSize()}).empty());

  // A layer with only its colour reads as style 0.
  FlatBufferBuilder c;
  // Fill 1 belongs to the layer and fill 2 to the page, so the last check shows that the layer
  // kept its own image.
  auto img = codec::image_out(c, image(1, 1, 1));
  auto color = codec::image_out(c, image(1, 1, 2));
  fb::StyledLayerBuilder lb(c);
  lb.add_color(img);
  auto layer = lb.Finish();
  auto styles = c.CreateVector(&layer, 1);
  // Zero offsets and default scalars are left out, so colour and styles are the fields stored.
  auto page = fb::CreateLightmap(c, color, 0, 0, 0.0f, 0, 0, styles);
  auto items = c.CreateVector(&page, 1);
  c.Finish(fb::CreateLightmaps(c, items));
  auto back = lightmaps_decode({c.GetBufferPointer(), c.GetSize()});
  ASSERT_EQ(back.at(0).styles.size(), 1u);
  EXPECT_EQ(back[0].styles[0].style, 0);
  EXPECT_EQ(back[0].styles[0].color, image(1, 1, 1));
}

}  // namespace
}  // namespace tesk
