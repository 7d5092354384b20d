// The scene texture cache over in-memory RGBA textures: the name memo, occlusion
// darkening with a resize, the placeholder and solid images, the recent-image list,
// sources for reloading, and settle's encoding of used entries only.
#include "engines/source2/scene/textures/textures.h"

#include <gtest/gtest.h>

#include <map>

#include "core/pool.h"

#include "engines/source2/support/vtex_writer.h"
#include "scene/report/options.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using scene::RgbaImage;
using scene::Textures;
using scene::TexSource;

// Repeats the four bytes of `t` once per texel to make the single level. size_t(w) widens the
// product, since two uint16_t values multiply as int and 65535 * 65535 would overflow it.
std::vector<uint8_t> solid_vtex(uint16_t w, uint16_t h, std::array<uint8_t, 4> t) {
  std::vector<uint8_t> px;
  for (size_t i = 0; i < size_t(w) * h; ++i) px.insert(px.end(), t.begin(), t.end());
  return vtex_file({.width = w, .height = h, .format = 4, .levels = {px}});
}

// The reader captures `this`, so a Store must stay in place while a Textures may still read
// through it; the tests declare it first, so it is destroyed last. `reads` is mutable because
// reader() is const yet its callback counts.
struct Store {
  std::map<std::string, std::vector<uint8_t>> files;
  mutable std::map<std::string, int> reads;
  scene::ResourceReader reader() const {
    return [this](std::string_view name) -> std::optional<resource::Resource> {
      // Counted before the lookup, so a name with no file counts as a read too, which the check on
      // "gone" relies on.
      ++reads[std::string(name)];
      auto it = files.find(std::string(name));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

// Points into img.pixels, so the image must outlive the result and (x, y) must lie inside it. In
// an image 16 wide, (8, 8) starts at byte 4 * (8 * 16 + 8) = 544.
const uint8_t* texel(const RgbaImage& img, uint32_t x, uint32_t y) { return &img.pixels[4 * (y * img.width + x)]; }

TEST(S2Textures, MemoAndOcclusion) {
  Store s;
  s.files["a.vtex"] = solid_vtex(8, 8, {255, 200, 10, 77});
  s.files["ao.vtex"] = solid_vtex(4, 4, {128, 0, 0, 255});
  s.files["junk.vtex"] = {1, 2, 3};
  Textures t(s.reader(), 0);
  auto [ok1, i1] = t.texture("A.vtex");
  auto [ok2, i2] = t.texture("a.VTEX");
  ASSERT_TRUE(ok1 && ok2);
  EXPECT_EQ(i1, i2);
  // The map's keys are case-sensitive, so one read under "a.vtex" shows that the name was lowered
  // before it reached the reader and that the second spelling read nothing.
  EXPECT_EQ(s.reads["a.vtex"], 1);
  EXPECT_FALSE(t.texture("missing.vtex").first);
  EXPECT_FALSE(t.texture("junk.vtex").first);
  EXPECT_FALSE(t.texture("junk.vtex").first);
  EXPECT_EQ(s.reads["junk.vtex"], 1) << "failures are remembered";

  // Half-size occlusion of R 128: 255 -> 128, 200 -> 100, 10 -> 5, alpha kept.
  auto [ok3, i3] = t.texture_with_ao("a.vtex", "AO.vtex");
  ASSERT_TRUE(ok3);
  EXPECT_EQ(t.sources()[i3], (TexSource::Kind{TexSource::WithAo{"a.vtex", "ao.vtex"}}));
  std::optional<RgbaImage> px = t.rgba(i3);
  ASSERT_TRUE(px && px->width == 8);
  // 200 * 128 / 255 is 100.4 and 10 * 128 / 255 is 5.02. The occlusion's green and blue are 0, so
  // 100 and 5 show that its red scales all three colours.
  for (uint32_t k : {0u, 7u}) EXPECT_EQ(std::vector<uint8_t>(texel(*px, k, k), texel(*px, k, k) + 4), (std::vector<uint8_t>{128, 100, 5, 77}));

  // A missing occlusion falls back to the colour alone; the pair key keeps that index.
  auto [ok4, i4] = t.texture_with_ao("a.vtex", "none.vtex");
  ASSERT_TRUE(ok4);
  EXPECT_EQ(t.sources()[i4], (TexSource::Kind{TexSource::Single{"a.vtex"}}));
  EXPECT_EQ(t.texture_with_ao("A.vtex", "None.vtex").second, i4);
  ASSERT_TRUE(t.reload(i4));
  EXPECT_EQ(t.reload(i4)->pixels, *t.rgba(i1));
}

TEST(S2Textures, GeneratedImages) {
  Store s;
  Textures t(s.reader(), 0);
  const uint32_t p = t.placeholder();
  EXPECT_EQ(t.placeholder(), p);
  const RgbaImage board = *t.rgba(p);
  EXPECT_EQ(std::vector<uint8_t>(texel(board, 8, 0), texel(board, 8, 0) + 4), (std::vector<uint8_t>{16, 16, 16, 255}));
  EXPECT_EQ(std::vector<uint8_t>(texel(board, 8, 8), texel(board, 8, 8) + 4), (std::vector<uint8_t>{255, 0, 255, 255}));
  // Channels are clamped, then rounded: 1.5 gives 255, -0.2 gives 0, and 0.5 * 255 = 127.5 gives
  // 128.
  const RgbaImage solid = scene::solid_image({1.5f, -0.2f, 0.5f}, 1);
  ASSERT_EQ(solid.width, 4u);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(std::vector<uint8_t>(solid.pixels.begin() + 4 * i, solid.pixels.begin() + 4 * i + 4),
              (std::vector<uint8_t>{255, 0, 128, 255}));
  // A generated image has no file behind it, so there is nothing to reload.
  EXPECT_FALSE(t.reload(t.generated(solid)));
  EXPECT_FALSE(t.rgba(99));
}

// The list holds six images, so r0 to r5 fit without a loss. Read counts tell a hit from a second
// decode.
TEST(S2Textures, RecentImages) {
  Store s;
  for (int i = 0; i < 7; ++i) s.files["r" + std::to_string(i)] = solid_vtex(2, 2, {uint8_t(i), 0, 0, 255});
  Textures t(s.reader(), 0);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(t.raw("r" + std::to_string(i)));
  ASSERT_TRUE(t.raw("R0"));  // r0 now the newest; r1 the oldest
  ASSERT_TRUE(t.raw("r6"));  // evicts r1
  EXPECT_EQ(s.reads["r0"], 1);
  ASSERT_TRUE(t.raw("r0"));
  EXPECT_EQ(s.reads["r0"], 1);
  ASSERT_TRUE(t.raw("r1"));
  EXPECT_EQ(s.reads["r1"], 2);
  EXPECT_FALSE(t.raw("gone"));
  EXPECT_FALSE(t.raw("gone"));
  EXPECT_EQ(s.reads["gone"], 2) << "failed raw decodes are not remembered";
  EXPECT_TRUE(t.entries().empty());
}

TEST(S2Textures, TriangleResize) {
  // 2 x 1 black/white upsampled to 4 x 1: PIL's bilinear gives 0, 64, 191, 255.
  RgbaImage two{{0, 0, 0, 255, 255, 255, 255, 255}, 2, 1};
  // Sample 1 has its centre at 0.75 in source pixels, 0.25 from the black centre and 0.75 from the
  // white one, so it gets 0.25 * 255 = 64.
  RgbaImage four = scene::resize_triangle(two, 4, 1);
  const std::vector<uint8_t> want = {0, 64, 191, 255};
  for (uint32_t x = 0; x < 4; ++x) EXPECT_NEAR(texel(four, x, 0)[0], want[x], 1) << x;
  // A 4 x 4 ramp down to 2 x 2 weighs three columns per sample.
  RgbaImage ramp{std::vector<uint8_t>(64), 4, 4};
  for (uint32_t i = 0; i < 16; ++i) ramp.pixels[4 * i] = uint8_t(40 * (i % 4)), ramp.pixels[4 * i + 3] = 255;
  // Halving widens the triangle to two source pixels each way. The left sample weighs columns 0,
  // 40 and 80 by 0.75, 0.75 and 0.25: 50 / 1.75 = 28.6. The right one weighs 40, 80 and 120 by
  // 0.25, 0.75 and 0.75: 160 / 1.75 = 91.4.
  RgbaImage half = scene::resize_triangle(ramp, 2, 2);
  EXPECT_NEAR(texel(half, 0, 0)[0], 29, 1);
  EXPECT_NEAR(texel(half, 1, 1)[0], 91, 1);
}

TEST(S2Textures, SettleEncodesUsedPendingOnly) {
  Store s;
  Textures t(s.reader(), 0);
  const uint32_t used = t.generated(scene::solid_image({1, 0, 0}, 1));
  const uint32_t unused = t.generated(scene::solid_image({0, 1, 0}, 1));
  bake::report::Options o;
  // With no materials nothing refers to either texture, so both stay pending.
  t.settle({}, o);
  EXPECT_TRUE(std::holds_alternative<bake::atlas::Loaded>(t.entries()[used]));
  tesk::Material m;
  m.texture = used;
  t.settle({m}, o);
  EXPECT_TRUE(std::holds_alternative<ir::EncodedTex>(t.entries()[used]));
  EXPECT_TRUE(std::holds_alternative<bake::atlas::Loaded>(t.entries()[unused]));
  EXPECT_FALSE(t.rgba(used)) << "an encoded generated texture has no pixels to give";
  t.settle({m}, o);  // nothing left pending: leaves it as it is
  EXPECT_TRUE(std::holds_alternative<ir::EncodedTex>(t.entries()[used]));
}

// The encoded textures do not depend on the thread count.
TEST(S2Textures, SettleAtOneAndEightThreads) {
  auto run = [](size_t threads) {
    tesk::pool::set_threads(threads);
    Store s;
    Textures t(s.reader(), 0);
    std::vector<tesk::Material> used;
    for (int i = 0; i < 24; ++i) {
      RgbaImage img{std::vector<uint8_t>(16 * 16 * 4), 16, 16};
      // The byte wraps, and the step i + 3 differs for each image, so a result stored under the
      // wrong index would show.
      for (size_t k = 0; k < img.pixels.size(); ++k) img.pixels[k] = uint8_t(k * (i + 3));
      tesk::Material m;
      m.texture = t.generated(std::move(img));
      if (i % 3) used.push_back(m);
    }
    t.settle(used, bake::report::Options{});
    std::vector<tesk::BakedImage> out;
    // Pending entries become blank images, which keeps the position in `out` equal to the texture
    // index.
    for (const ir::TexEntry& e : t.entries())
      out.push_back(std::holds_alternative<ir::EncodedTex>(e) ? std::get<ir::EncodedTex>(e).image : tesk::BakedImage{});
    return out;
  };
  const auto one = run(1), eight = run(8);
  // Keeps the count of 8 from carrying over into tests that run later in the process.
  tesk::pool::set_threads(0);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one[0], tesk::BakedImage{}) << "texture 0 is unused and stays pending";
  EXPECT_NE(one[1], tesk::BakedImage{});
}

}  // namespace
}  // namespace tesk_bake::source2
