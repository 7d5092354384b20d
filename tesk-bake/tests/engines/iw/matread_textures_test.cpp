// The IW texture registry over a fake install and a fake IWI reader: where images come
// from, what each request makes of them, and that keyed requests are fetched, decoded
// and reported once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/matread/textures.h"
#include "engines/iw/zone/zone.h"
#include "scene/report/report.h"
#include "matread_fakes.h"

namespace {

using namespace tesk_bake::iw::matread;
using tesk_bake::bake::report::Report;
using Image = tesk_bake::iw::zone::Image;
using tesk_test::iw::Bytes;
using tesk_test::iw::FakeFiles;
using tesk_test::iw::fake_iwi;
using tesk_test::iw::fake_reader;

// The returned Image borrows the pixel bytes through a span, so the Bytes passed in must outlive
// it; that is why each test keeps its buffers in named locals. A null pointer leaves the span
// empty, which stands for a zone record without pixel data.
Image zone_image(std::string name, uint32_t format, uint16_t w, uint16_t h, const Bytes* pixels, uint8_t map = 3) {
  Image img;
  img.name = std::move(name);
  if (pixels) img.pixels = std::span<const uint8_t>(*pixels);
  img.format = format;
  img.width = w;
  img.height = h;
  img.map_type = map;
  return img;
}

// These are the four letters as a little-endian word: the low byte 0x44 is D, and the top byte
// 0x31 is the digit 1.
constexpr uint32_t DXT1 = 0x31545844, DXT3 = 0x33545844, DXT5 = 0x35545844;

// One opaque white block of each kind.
const Bytes BC1_WHITE = {0xff, 0xff, 0, 0, 0, 0, 0, 0};
// A BC2 block is 16 bytes: 8 of explicit 4-bit alpha, here all 15 and so opaque, then a BC1-style
// colour block. The colour block has 0xffff as its first endpoint and zero indices, so all its
// texels pick white.
Bytes bc2_white() {
  Bytes b(8, 0xff);
  b.insert(b.end(), BC1_WHITE.begin(), BC1_WHITE.end());
  return b;
}
// BC3 stores two alpha endpoints and then 3-bit indices. With endpoints 255 and 0 and zero
// indices, each texel takes the first endpoint, 255.
Bytes bc3_white() {
  Bytes b = {255, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), BC1_WHITE.begin(), BC1_WHITE.end());
  return b;
}

TEST(IwTextures, EmbeddedFormats) {
  const Bytes argb = {1, 2, 3, 4, 5, 6, 7, 8};  // two texels stored B, G, R, A
  const Bytes lum = {9, 10};
  const Bytes lum_alpha = {9, 100, 10, 200};
  // Two blocks make 16 bytes, enough for an 8x4 DXT1 image. The 6x3 case gets the same buffer, so
  // its failure comes from the size cap and not from a lack of data.
  const Bytes bc1 = BC1_WHITE, bc1_twice = [] {
    Bytes b = BC1_WHITE;
    b.insert(b.end(), BC1_WHITE.begin(), BC1_WHITE.end());
    return b;
  }();
  const Bytes bc2 = bc2_white(), bc3 = bc3_white();
  struct Case {
    const char* what;
    Image image;
    std::optional<Bytes> texels;  // none: no image
  };
  const Bytes white4(16, 255);
  // Sizes follow from the dimensions: L8 at 3x1 needs 3 bytes and gets 2, A8L8 at 3x1 needs 6 and
  // gets 4. DXT1 at half a byte a texel gives 18 / 2 = 9 bytes for 6x3, under the 16 of its two
  // blocks, while 8x4 gives exactly 16. A 2x2 image still decodes from one whole 8-byte block.
  const Case cases[] = {
      {"A8R8G8B8 swaps to red first", zone_image("a", 21, 2, 1, &argb), Bytes{3, 2, 1, 4, 7, 6, 5, 8}},
      {"X8R8G8B8 keeps its fourth byte as alpha", zone_image("x", 22, 2, 1, &argb), Bytes{3, 2, 1, 4, 7, 6, 5, 8}},
      {"L8 is grey and opaque", zone_image("l", 50, 2, 1, &lum), Bytes{9, 9, 9, 255, 10, 10, 10, 255}},
      {"A8L8", zone_image("la", 51, 2, 1, &lum_alpha), Bytes{9, 9, 9, 100, 10, 10, 10, 200}},
      {"A8R8G8B8 one byte short", zone_image("s", 21, 2, 1, &lum_alpha), std::nullopt},
      {"L8 short", zone_image("s", 50, 3, 1, &lum), std::nullopt},
      {"A8L8 short", zone_image("s", 51, 3, 1, &lum_alpha), std::nullopt},
      {"R5G6B5 is not decoded", zone_image("r", 23, 2, 1, &argb), std::nullopt},
      {"no pixel bytes", zone_image("n", 21, 2, 1, nullptr), std::nullopt},
      {"zero width", zone_image("w", 21, 0, 1, &argb), std::nullopt},
      {"cube map", zone_image("c", 21, 2, 1, &argb, 5), std::nullopt},
      {"DXT1 2x2 from one block", zone_image("d1", DXT1, 2, 2, &bc1), white4},
      {"DXT1 6x3 is capped at 9 bytes and misses its second block", zone_image("d1", DXT1, 6, 3, &bc1_twice),
       std::nullopt},
      {"DXT1 8x4 takes its two blocks", zone_image("d1", DXT1, 8, 4, &bc1_twice), Bytes(128, 255)},
      {"DXT3 2x2", zone_image("d3", DXT3, 2, 2, &bc2), white4},
      {"DXT5 2x2", zone_image("d5", DXT5, 2, 2, &bc3), white4},
      {"DXT5 without block data", zone_image("d5", DXT5, 4, 4, &bc1), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = embedded_rgba(c.image);
    ASSERT_EQ(got.has_value(), c.texels.has_value());
    // The assertion above made both sides agree, so past this point c.texels holds a value and can
    // be dereferenced.
    if (!got) continue;
    EXPECT_EQ(got->width, c.image.width);
    EXPECT_EQ(got->height, c.image.height);
    EXPECT_EQ(got->pixels, *c.texels);
  }
}

TEST(IwTextures, SourceOrder) {
  const Bytes zone_px = {1, 2, 3, 4};
  const Image held = zone_image("held", 21, 1, 1, &zone_px);
  const Image empty = zone_image("held", 21, 1, 1, nullptr);
  struct Case {
    const char* what;
    bool dds, iwi;
    const Image* record;
    // The number is compared with the variant's index, so reordering the alternatives of the
    // source type means renumbering these cases.
    int kind;  // 0 Dds, 1 Iwi, 2 Rgba, -1 none
  };
  const Case cases[] = {
      {"a DDS replacement comes first", true, true, &held, 0},
      {"the install's IWI wins over the zone copy", false, true, &held, 1},
      {"the zone copy", false, false, &held, 2},
      {"a zone record without pixels is missing", false, false, &empty, -1},
      {"a name alone without a file is missing", false, false, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files, registry and report are new for each case, so neither a cached answer nor an earlier
    // report line can leak into the next one.
    FakeFiles files;
    if (c.dds) files.dds["Held"] = RgbaImage{{9, 9, 9, 9}, 1, 1};
    if (c.iwi) files.iwi["held"] = fake_iwi(1, 1, {5, 5, 5, 5});
    Textures t(files, 512, fake_reader());
    Report report;
    auto src = t.source(ImageRef{"Held", c.record}, report);
    EXPECT_EQ(src ? int(src->index()) : -1, c.kind);
    // The zone copy is already converted when it is handed out: the stored B, G, R, A bytes 1, 2,
    // 3, 4 come back red first.
    if (c.kind == 2) EXPECT_EQ(std::get<RgbaSource>(*src).image.pixels, (Bytes{3, 2, 1, 4}));
    // The message spells the name as the request did, Held, although the zone record is called
    // held. A found source adds no line.
    EXPECT_EQ(report.unresolved_textures,
              c.kind < 0 ? std::vector<std::string>{"images/Held.iwi: missing"} : std::vector<std::string>{});
  }
}

TEST(IwTextures, KeyedRequestsAreMadeOnceFailuresIncluded) {
  FakeFiles files;
  files.iwi["wall"] = fake_iwi(1, 1, {10, 20, 30, 255});
  files.iwi["broken"] = {0};
  // The fake reader counts its decodes through this pointer, so the counter is declared before the
  // registry that uses it.
  int loads = 0;
  Textures t(files, 0, fake_reader(&loads));
  Report report;

  auto a = t.albedo(ImageRef{"Wall"}, report);
  ASSERT_TRUE(a);
  EXPECT_EQ(t.albedo(ImageRef{"WALL"}, report), a);  // ASCII case folds, first name kept
  EXPECT_EQ(t.names, std::vector<std::string>{"Wall"});
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(t.loaded[*a].source.has_value());  // the reader's block chain stays

  // The normal request has a key of its own, so its entry takes the spelling of its own first
  // request, wall, not the Wall of the albedo.
  auto n = t.normal(ImageRef{"wall"}, report);
  ASSERT_TRUE(n);
  EXPECT_NE(*n, *a);  // a normal map is its own texture
  EXPECT_EQ(t.normal(ImageRef{"Wall"}, report), n);
  auto m = t.multiply(ImageRef{"Wall"}, report);
  ASSERT_TRUE(m);
  EXPECT_EQ(t.multiply(ImageRef{"wall"}, report), m);
  EXPECT_EQ(t.names, (std::vector<std::string>{"Wall", "wall", "Wall&multiply"}));

  // A missing image and a refused file are reported once, then answered from the cache.
  for (int i = 0; i < 3; ++i) {
    // The first round makes four report lines and the next two add none. Each image appears twice
    // in the report because the two kinds of request that ask for it have separate keys.
    EXPECT_FALSE(t.albedo(ImageRef{"gone"}, report));
    EXPECT_FALSE(t.albedo(ImageRef{"broken"}, report));
    EXPECT_FALSE(t.normal(ImageRef{"broken"}, report));
    EXPECT_FALSE(t.multiply(ImageRef{"gone"}, report));
  }
  EXPECT_EQ(report.unresolved_textures, (std::vector<std::string>{
                                            "images/gone.iwi: missing",
                                            "images/broken.iwi: IWI 0x0 format 0xb: no complete mip level",
                                            "images/broken.iwi: IWI 0x0 format 0xb: no complete mip level",
                                            "images/gone.iwi: missing",
                                        }));
  const int reads = files.reads;
  t.albedo(ImageRef{"gone"}, report);
  EXPECT_EQ(files.reads, reads);
  // Albedo, normal and multiply of the wall are the three entries; a failed request caches its
  // answer but adds no texture.
  EXPECT_EQ(t.loaded.size(), 3u);
}

TEST(IwTextures, BuiltIns) {
  FakeFiles files;
  Report report;
  struct Case {
    const char* name;
    std::optional<uint8_t> grey;  // the colour channels of the opaque texture
  };
  const Case cases[] = {
      {"$white", 255}, {"$$white", 255}, {"$identitynormalmap", 255}, {"$black", 0},
      {"$White", std::nullopt}, {"$grey", std::nullopt}, {"$", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A shared registry would break the table: once $white is cached under its lower-case key,
    // $White would be answered from the cache instead of refused.
    Textures t(files, 0, fake_reader());
    auto got = t.albedo(ImageRef{c.name}, report);
    ASSERT_EQ(got.has_value(), c.grey.has_value());
    if (!got) continue;
    EXPECT_EQ(t.names[*got], c.name);
    const auto& px = t.loaded[*got].pixels;
    EXPECT_EQ(px.width, 4u);
    EXPECT_EQ(px.height, 4u);
    // 4 x 4 texels of 4 bytes make 64. This has to stop the test on a mismatch, since the loop
    // below indexes that far.
    ASSERT_EQ(px.pixels.size(), 64u);
    for (size_t i = 0; i < 64; i += 4)
      EXPECT_EQ(Bytes(px.pixels.begin() + i, px.pixels.begin() + i + 4), (Bytes{*c.grey, *c.grey, *c.grey, 255}));
  }

  // The key is the lower-case name: whichever case is asked first decides for both.
  Textures t(files, 0, fake_reader());
  // The refusal of $WHITE is itself cached under $white, so the correct spelling then fails too.
  // With black the right spelling comes first, and $Black gets its index.
  EXPECT_EQ(t.builtin("$WHITE"), std::nullopt);
  EXPECT_EQ(t.builtin("$white"), std::nullopt);
  auto black = t.builtin("$black");
  EXPECT_EQ(t.builtin("$Black"), black);
  EXPECT_EQ(t.loaded.size(), 1u);
  // Built-ins are never normal maps, specular statistics or install files.
  EXPECT_FALSE(t.normal(ImageRef{"$identitynormalmap"}, report));
  EXPECT_FALSE(t.specular_stats(ImageRef{"$white"}, report));
  // The files object is shared by all the registries above, so zero reads covers the refused names
  // as well as the found ones.
  EXPECT_EQ(files.reads, 0);
  EXPECT_TRUE(report.unresolved_textures.empty());
}

TEST(IwTextures, NormalReencode) {
  struct Case {
    // Output red follows the input alpha and output green the input green: {200, 60} gives 51 and
    // 204, the swapped {60, 200} gives 204 and 52. Blue is rebuilt, reaching 255 when both inputs
    // lie near the middle, and alpha is always 255.
    uint8_t green, alpha;
    std::array<uint8_t, 4> out;
  };
  // Expected bytes worked out to 50 digits; none lies on a rounding boundary.
  const Case cases[] = {
      {200, 60, {51, 204, 195, 255}},  {130, 0, {13, 128, 183, 255}},  {0, 0, {42, 42, 169, 255}},
      {60, 200, {204, 52, 196, 255}},  {255, 250, {211, 214, 171, 255}}, {128, 131, {130, 124, 255, 255}},
      {100, 100, {77, 78, 233, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.green) << "," << int(c.alpha));
    EXPECT_EQ(normal_texel(c.green, c.alpha), c.out);
  }

  FakeFiles files;
  // Red and blue are ignored by the decode; texels all with z >= 0.98, and one under.
  files.iwi["flat"] = fake_iwi(2, 1, {1, 128, 2, 131, 3, 130, 4, 130});
  // The second texel has green 100 and alpha 100, which the table turns into blue 233, a z of
  // about 0.83. One such texel is enough to count the map as having relief.
  files.iwi["bumpy"] = fake_iwi(2, 1, {1, 128, 2, 131, 9, 100, 9, 100});
  Textures t(files, 0, fake_reader());
  Report report;
  auto flat = t.normal(ImageRef{"flat"}, report);
  ASSERT_TRUE(flat);
  EXPECT_EQ(t.relief, 0u);
  auto bumpy = t.normal(ImageRef{"bumpy"}, report);
  ASSERT_TRUE(bumpy);
  EXPECT_EQ(t.relief, 1u);
  EXPECT_EQ(t.loaded[*bumpy].pixels.pixels, (Bytes{130, 124, 255, 255, 77, 78, 233, 255}));
  // The re-encoded pixels no longer match the file's own blocks, so no source is kept, unlike for
  // an albedo.
  EXPECT_FALSE(t.loaded[*bumpy].source.has_value());
  t.normal(ImageRef{"Bumpy"}, report);
  EXPECT_EQ(t.relief, 1u);  // a cached answer counts once
}

TEST(IwTextures, MultiplyFlatAndSpecular) {
  FakeFiles files;
  files.iwi["grime"] = fake_iwi(2, 1, {10, 200, 30, 77, 255, 0, 0, 0});
  files.iwi["spec"] = fake_iwi(2, 1, {255, 0, 0, 255, 0, 255, 0, 0});
  Textures t(files, 0, fake_reader());
  Report report;

  auto m = t.multiply(ImageRef{"Grime"}, report);
  ASSERT_TRUE(m);
  EXPECT_EQ(t.names[*m], "Grime&multiply");
  // The result is black with alpha 255 minus the largest colour channel: 255 - 200 = 55, and 255 -
  // 255 = 0. Blending black at 55/255 scales what lies behind by 200/255. The source alphas 77 and
  // 0 play no part.
  EXPECT_EQ(t.loaded[*m].pixels.pixels, (Bytes{0, 0, 0, 55, 0, 0, 0, 0}));
  auto colour = t.albedo(ImageRef{"grime"}, report);
  ASSERT_TRUE(colour);
  EXPECT_NE(*colour, *m);

  // Never cached: each call adds one.
  const uint32_t f1 = t.flat("stone", 0x3f7f10), f2 = t.flat("stone", 0x3f7f10);
  EXPECT_NE(f1, f2);
  EXPECT_EQ(t.names[f1], "$flat/stone");
  EXPECT_EQ(t.loaded[f1].pixels.width, 4u);
  // The packed colour has red in its low byte, so 0x3f7f10 unpacks to 0x10, 0x7f, 0x3f.
  EXPECT_EQ(Bytes(t.loaded[f1].pixels.pixels.begin(), t.loaded[f1].pixels.pixels.begin() + 4),
            (Bytes{0x10, 0x7f, 0x3f, 255}));

  auto stats = t.specular_stats(ImageRef{"spec"}, report);
  ASSERT_TRUE(stats);
  // The first value is the mean luminance: pure red weighs 0.2126 and pure green 0.7152, averaging
  // 0.4639. The second is the mean alpha, (1 + 0) / 2. Channels of 0 and 255 give the same result
  // whether read as linear or sRGB.
  EXPECT_FLOAT_EQ(stats->first, float((0.2126 + 0.7152) / 2));
  EXPECT_FLOAT_EQ(stats->second, 0.5f);
  // Statistics and plain decodes have no key: a missing image is reported each time.
  const size_t pushed = t.loaded.size();
  EXPECT_FALSE(t.specular_stats(ImageRef{"none"}, report));
  EXPECT_FALSE(t.specular_stats(ImageRef{"none"}, report));
  EXPECT_FALSE(t.rgba(ImageRef{"none"}, report));
  EXPECT_EQ(report.unresolved_textures, std::vector<std::string>(3, "images/none.iwi: missing"));
  EXPECT_EQ(t.loaded.size(), pushed);
}

TEST(IwTextures, DdsReplacementIsTakenAsDecoded) {
  FakeFiles files;
  files.dds["tile"] = RgbaImage{{1, 2, 3, 4}, 1, 1};
  files.iwi["tile"] = {0};  // never read
  Textures t(files, 0, fake_reader());
  Report report;
  auto a = t.albedo(ImageRef{"tile"}, report);
  ASSERT_TRUE(a);
  // The bytes pass through in order, without the red and blue swap that a zone copy gets.
  EXPECT_EQ(t.loaded[*a].pixels.pixels, (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(t.loaded[*a].source.has_value());
  // The one-byte IWI would have been reported as refused had it been tried, so an empty report
  // shows that the lookup stopped at the DDS.
  EXPECT_TRUE(report.unresolved_textures.empty());
}

}  // namespace
