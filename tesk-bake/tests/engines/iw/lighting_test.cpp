// IW lightmap pages and tiles: both page decoders against numpy and their refusals,
// the direction constants and flat-surface factor, clamped bilinear look-ups, the page
// mean, rasterized texel frames (tolerance, zero-area triangles, dilation, ties) and the
// baked tile against numpy at several overbright shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lighting_fixtures.h"

namespace {

using namespace tesk_test::iw_lighting;
using lighting::Pages;
using lighting::Texel;
using tesk::Vec3;
namespace world = tesk_bake::iw::world;
using Triple = tesk_bake::bo1::zone::world::LightmapTriple;

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(g());
  return b;
}

void expect_near_list(const std::vector<double>& want, size_t at, const std::vector<Texel>& got, double tol) {
  ASSERT_GE(want.size(), at + got.size() * 4);
  for (size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[i][c], want[at + 4 * i + c], tol) << "texel " << i << " channel " << c;
}

// A DXT1 block of one colour for the indices set (index 1) and another for the rest.
Bytes dxt1_block(uint16_t c0, uint16_t c1, uint32_t indices) {
  return {uint8_t(c0),           uint8_t(c0 >> 8),       uint8_t(c1),           uint8_t(c1 >> 8), uint8_t(indices),
          uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

TEST(LightingPagesIw, AgainstNumpy) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy is not installed";
  Images im;
  const uint16_t w = 5, h2 = 6;
  const Bytes px = random_bytes(size_t(w) * h2 * 4, 3);
  const uint32_t colour = im.add(lighting::FORMAT_A8R8G8B8, w, h2, px);
  const auto p = Pages::decode_iw({std::nullopt, colour}, im.of());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 5u);
  EXPECT_EQ(p->height, 3u);
  EXPECT_FALSE(p->t5);
  std::string in = fmt::format("iw {} {}", w, h2);
  for (uint8_t b : px) in += fmt::format(" {}", b);
  const auto want = oracle(in);
  ASSERT_TRUE(want);
  expect_near_list(*want, 0, p->primary, 1e-6);
  expect_near_list(*want, 60, p->secondary, 1e-6);
  const Vec3 m = p->mean();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], (*want)[120 + c], 1e-5);
}

// The record's primary image is the shadow, its secondary the colour image.
TEST(LightingPagesIw, ShapesAndShadow) {
  Images im;
  const uint32_t mw2 = im.add(21, 512, 1024, Bytes(512 * 1024 * 4, 200));
  const uint32_t odd = im.add(21, 4, 5, Bytes(4 * 5 * 4, 1));
  const uint32_t short_px = im.add(21, 4, 4, Bytes(4 * 4 * 4 - 1, 1));
  const uint32_t zero_w = im.add(21, 0, 4, Bytes(64, 1));
  const uint32_t zero_h = im.add(21, 4, 0, Bytes(64, 1));
  const uint32_t l8 = im.add(21 + 29, 4, 4, Bytes(16, 9));
  const uint32_t colour = im.add(21, 2, 4, Bytes(2 * 4 * 4, 100));
  const uint32_t shadow = im.add(50, 3, 2, {0, 51, 102, 153, 204, 255, 7, 7});
  const uint32_t shadow_short = im.add(50, 3, 2, {0, 51, 102, 153, 204});
  const uint32_t shadow_empty = im.add(50, 0, 2, {});
  const uint32_t shadow_fmt = im.add(21, 3, 2, Bytes(24, 0));
  Images none;
  tesk_bake::iw::zone::Image no_px;
  no_px.format = 21;
  no_px.width = no_px.height = 2;
  none.images.push_back(no_px);

  const auto big = Pages::decode_iw({std::nullopt, mw2}, im.of());
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 512u);
  EXPECT_EQ(big->height, 512u);
  EXPECT_EQ(big->primary.size(), 512u * 512);
  EXPECT_EQ(big->shadow_width, 512u);
  EXPECT_EQ(big->shadow_bytes, Bytes(512 * 512, 255));

  for (uint32_t bad : {odd, short_px, zero_w, zero_h, l8, 9999u})
    EXPECT_FALSE(Pages::decode_iw({std::nullopt, bad}, im.of())) << bad;
  EXPECT_FALSE(Pages::decode_iw({colour, std::nullopt}, im.of()));  // the colour is the secondary
  EXPECT_FALSE(Pages::decode_iw({std::nullopt, 0}, none.of()));     // no pixel bytes in the zone

  const auto p = Pages::decode_iw({shadow, colour}, im.of());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->shadow_width, 3u);
  EXPECT_EQ(p->shadow_height, 2u);
  EXPECT_EQ(p->shadow_bytes, (Bytes{0, 51, 102, 153, 204, 255}));
  EXPECT_FLOAT_EQ(p->shadow(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(p->shadow(1, 1), 1.0f);
  EXPECT_FLOAT_EQ(p->shadow(0.5f, 0.25f), 0.2f);  // texel (1, 0)
  for (uint32_t bad_shadow : {shadow_short, shadow_empty, shadow_fmt, 9999u}) {
    const auto q = Pages::decode_iw({bad_shadow, colour}, im.of());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->shadow_width, 2u);
    EXPECT_EQ(q->shadow_height, 2u);
    EXPECT_EQ(q->shadow_bytes, Bytes(4, 255));
    for (float u : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(q->shadow(u, 1 - u), 1.0f);
  }
}

TEST(LightingPagesT5, AgainstNumpy) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy is not installed";
  Images im;
  const uint16_t w = 4, h = 3;
  const Bytes inten = random_bytes(size_t(w) * h * 4, 8), col = random_bytes(size_t(w) * h * 2 * 2, 9);
  const Triple rec{{std::nullopt, im.add(23, w, 2 * h, col), im.add(34, w, h, inten)}};
  const auto p = Pages::decode_t5(rec, im.of());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->t5);
  std::string in = fmt::format("t5 {} {}", w, h);
  for (size_t i = 0; i < inten.size(); i += 2) in += fmt::format(" {}", inten[i] | inten[i + 1] << 8);
  for (size_t i = 0; i < col.size(); i += 2) in += fmt::format(" {}", col[i] | col[i + 1] << 8);
  const auto want = oracle(in);
  ASSERT_TRUE(want);
  expect_near_list(*want, 0, p->primary, 1e-5);
  expect_near_list(*want, 48, p->secondary, 1e-5);
  const Vec3 m = p->mean();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], (*want)[96 + c], 1e-5);
}

TEST(LightingPagesT5, TexelsRefusalsAndShadow) {
  Images im;
  // Texel 0: red = blue = 0, green = 63 with both intensities full; texel 1 all zero.
  const Bytes inten{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  const Bytes col{0xE0, 0x07, 0, 0, 0xE0, 0x07, 0, 0};
  const uint32_t i2 = im.add(34, 2, 1, inten);
  const uint32_t c2 = im.add(23, 2, 2, col);
  const uint32_t c_tall = im.add(23, 2, 3, Bytes(12, 0));
  const uint32_t c_wide = im.add(23, 4, 2, Bytes(16, 0));
  const uint32_t c_short = im.add(23, 2, 2, Bytes(7, 0));
  const uint32_t i_fmt = im.add(21, 2, 1, inten);
  const uint32_t i_short = im.add(34, 2, 1, Bytes(7, 0));
  const uint32_t i_zero = im.add(34, 0, 1, inten);
  // An 8 x 4 DXT1 shadow: left block green (index 0), right block black (index 1).
  Bytes dxt = dxt1_block(0x07E0, 0x0000, 0x00000000);
  const Bytes right = dxt1_block(0x07E0, 0x0000, 0x55555555);
  dxt.insert(dxt.end(), right.begin(), right.end());
  const uint32_t s_ok = im.add(lighting::FORMAT_DXT1, 8, 4, dxt);
  const uint32_t s_short = im.add(lighting::FORMAT_DXT1, 8, 4, Bytes(dxt.begin(), dxt.end() - 1));
  const uint32_t s_fmt = im.add(50, 8, 4, dxt);

  const auto p = Pages::decode_t5({{std::nullopt, c2, i2}}, im.of());
  ASSERT_TRUE(p);
  const float L = 31.875f * 0.0625f;
  EXPECT_FLOAT_EQ(p->primary[0][0], 0);
  EXPECT_FLOAT_EQ(p->primary[0][1], 2 * L);
  EXPECT_FLOAT_EQ(p->primary[0][2], 0);
  EXPECT_FLOAT_EQ(p->primary[0][3], 2.0f);
  EXPECT_FLOAT_EQ(p->primary[1][3], -2.0f);
  EXPECT_EQ(p->secondary[0], p->primary[0]);  // bottom half, same texel and intensity
  EXPECT_EQ(p->shadow_bytes, Bytes(2, 255));
  EXPECT_EQ(p->shadow_width, 2u);

  const std::vector<Triple> refused = {
      {{std::nullopt, c_tall, i2}},       {{std::nullopt, c_wide, i2}},       {{std::nullopt, c_short, i2}},
      {{std::nullopt, c2, i_fmt}},        {{std::nullopt, c2, i_short}},      {{std::nullopt, c2, i_zero}},
      {{std::nullopt, std::nullopt, i2}}, {{std::nullopt, c2, std::nullopt}}, {{c2, i2, std::nullopt}},
  };
  for (size_t k = 0; k < refused.size(); ++k) EXPECT_FALSE(Pages::decode_t5(refused[k], im.of())) << k;

  const auto s = Pages::decode_t5({{s_ok, c2, i2}}, im.of());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->shadow_width, 8u);
  EXPECT_EQ(s->shadow_height, 4u);
  for (size_t y = 0; y < 4; ++y)
    for (size_t x = 0; x < 8; ++x) EXPECT_EQ(s->shadow_bytes[y * 8 + x], x < 4 ? 255 : 0) << x << "," << y;
  for (uint32_t bad : {s_short, s_fmt, 9999u}) {
    const auto q = Pages::decode_t5({{bad, c2, i2}}, im.of());
    ASSERT_TRUE(q);
    EXPECT_EQ(q->shadow_bytes, Bytes(2, 255));
  }
}

// The zone look-up gives image assets only, and nothing past the list.
TEST(LightingPages, ImagesOfAZone) {
  struct FakeZone {
    std::vector<std::variant<int, tesk_bake::iw::zone::Image>> assets;
  } z;
  tesk_bake::iw::zone::Image img;
  img.name = "lightmap0";
  z.assets = {7, img};
  const lighting::ImageOf of = lighting::images_of(z);
  EXPECT_EQ(of(0), nullptr);
  ASSERT_NE(of(1), nullptr);
  EXPECT_EQ(of(1)->name, "lightmap0");
  EXPECT_EQ(of(2), nullptr);
}

TEST(LightingPages, DirectionAndFlatFactor) {
  const Texel a{0, 0, 0, 0.5f}, b{0, 0, 0, 0.5f};
  const auto [dx, dy] = lighting::direction(false, a, b);
  EXPECT_NEAR(dx, -0.04f, 1e-6);
  EXPECT_NEAR(dy, -0.03226f, 1e-5);
  EXPECT_NEAR(lighting::flat_factor(false, a, b), 0.9987f, 1e-4);
  const auto [tx, ty] = lighting::direction(true, Texel{0, 0, 0, 1.5f}, Texel{0, 0, 0, -2});
  EXPECT_EQ(tx, 1.5f);
  EXPECT_EQ(ty, -2.0f);
  // Black Ops: flat light is capped at 1; with no direction 2^-0.5 × 0.6 + 0.4 scaled.
  EXPECT_NEAR(lighting::flat_factor(true, Texel{}, Texel{}),
              std::min(1.0, (std::pow(2.0, -0.5) * 0.6 + 0.4) * 0.82426405 * 1.5), 1e-6);
  EXPECT_NEAR(lighting::flat_factor(true, Texel{0, 0, 0, 2}, Texel{0, 0, 0, 2}),
              (std::pow(2.0, -8.5) * 0.6 + 0.4) * 0.82426405 * 1.5, 1e-6);
}

Pages grid_page(size_t w, size_t h) {
  Pages p;
  p.width = p.shadow_width = w;
  p.height = p.shadow_height = h;
  for (size_t i = 0; i < w * h; ++i) {
    p.primary.push_back({float(i), float(10 * i), 0.5f, 0.25f});
    p.secondary.push_back({1, 2, 3, float(i)});
    p.shadow_bytes.push_back(uint8_t(i * 10));
  }
  return p;
}

TEST(LightingPages, SampleClampsAndFilters) {
  const Pages p = grid_page(3, 2);
  EXPECT_EQ(p.sample(0, 0).first, p.primary[0]);
  EXPECT_EQ(p.sample(1, 1).first, p.primary[5]);
  EXPECT_EQ(p.sample(1, 1).second, p.secondary[5]);
  EXPECT_EQ(p.sample(-7, 40).first, p.primary[3]);  // clamped to the edge
  // Halfway between texels (0, 0) and (1, 0): x = 1/3 × 3 − 0.5 = 0.5.
  const auto [a, b] = p.sample(1.0f / 3, 0.25f);
  EXPECT_FLOAT_EQ(a[0], 0.5f);
  EXPECT_FLOAT_EQ(a[1], 5.0f);
  EXPECT_FLOAT_EQ(b[3], 0.5f);
  EXPECT_FLOAT_EQ(p.shadow(1.0f / 3, 0.5f), (0 + 10 + 30 + 40) / 4.0f / 255);
  // A NaN coordinate reads inside the page (under the sanitizers) whatever it gives.
  (void)p.sample(std::nanf(""), 0.5f);
  (void)p.shadow(0.5f, std::nanf(""));
  // No texels, no shadow: nothing to read, fully sunlit.
  const Pages empty;
  EXPECT_EQ(empty.sample(0.5f, 0.5f).first, Texel{});
  EXPECT_EQ(empty.shadow(0.5f, 0.5f), 1.0f);
}

TEST(LightingPages, Mean) {
  Pages black;
  black.primary.assign(4, Texel{0, 0, 0, 0.5f});
  black.secondary.assign(4, Texel{0.005f, 0.005f, 0.005f, 0.5f});  // sums to 0.015, skipped
  EXPECT_EQ(black.mean(), (Vec3{0.3f, 0.3f, 0.3f}));
  Pages p = black;
  p.t5 = true;
  p.primary[2] = {0.5f, 0.25f, 0, 0};
  p.secondary[2] = {0.2f, 0.2f, 0.2f, 0};
  const float k = lighting::flat_factor(true, p.primary[2], p.secondary[2]);
  const Vec3 m = p.mean();
  EXPECT_FLOAT_EQ(m.x, 0.5f + 0.2f * k);
  EXPECT_FLOAT_EQ(m.y, 0.25f + 0.2f * k);
  EXPECT_FLOAT_EQ(m.z, 0.2f * k);
  EXPECT_EQ(Pages{}.mean(), (Vec3{0.3f, 0.3f, 0.3f}));
}

using tesk_bake::ir::SceneFace;

// A flat face on page 0 of a w x h page, corners in texel units.
SceneFace tri_face(std::array<std::array<float, 2>, 3> c, size_t w, size_t h, uint32_t page = 0,
                   std::array<Vec3, 3> normals = {Vec3{0, 0, 1}, Vec3{0, 0, 1}, Vec3{0, 0, 1}}) {
  std::vector<tesk_bake::ir::SceneVertex> vs;
  for (int k = 0; k < 3; ++k) vs.push_back(vertex({}, c[k][0] / float(w), c[k][1] / float(h), normals[k]));
  return face(vs, page);
}

TEST(LightingRasterize, FrameCoverageAndTolerance) {
  const Vec3 sun{0.6f, 0, 0.8f};
  // A tall triangle whose left edge is the vertical line x = e.
  for (const auto& [e, first] : std::vector<std::pair<float, size_t>>{{10.2f, 7}, {10.3f, 8}}) {
    const auto f =
        lighting::rasterize(std::vector{tri_face({{{e, -50}, {e, 80}, {30, 15}}}, 40, 32)}, {}, 0, 40, 32, sun);
    size_t x = 0;
    while (!f.covered[16 * 40 + x]) ++x;
    EXPECT_EQ(x, first) << e;  // within 0.75 texel outside, then two dilation rings
    const Vec3 s = f.sun[16 * 40 + 15];
    EXPECT_NEAR(s.x, 0.6f, 1e-6);  // T = (1, 0, 0), B = N × T = (0, 1, 0), N = (0, 0, 1)
    EXPECT_NEAR(s.y, 0.0f, 1e-6);
    EXPECT_NEAR(s.z, 0.8f, 1e-6);
    EXPECT_EQ(f.sun[16 * 40 + 2], (Vec3{0, 0, 0.8f}));  // beyond dilation: the initial frame
    EXPECT_EQ(f.sunlit[16 * 40 + 2], 1);
  }
  // A negative handedness flips the bitangent; a face without tangents has T = 0.
  auto f = tri_face({{{0, 0}, {8, 0}, {0, 8}}}, 8, 8);
  for (auto& v : f.vertices) v.tangent = std::array<float, 4>{0, 1, 0, -1};
  auto fr = lighting::rasterize(std::vector{f}, {}, 0, 8, 8, Vec3{0, 0.6f, 0.8f});
  EXPECT_NEAR(fr.sun[9].x, 0.6f, 1e-6);
  for (auto& v : f.vertices) v.tangent = std::array<float, 4>{1, 0, 0, -1};
  fr = lighting::rasterize(std::vector{f}, {}, 0, 8, 8, Vec3{0, 0.6f, 0.8f});
  EXPECT_NEAR(fr.sun[9].y, -0.6f, 1e-6);
  for (auto& v : f.vertices) v.tangent.reset();
  fr = lighting::rasterize(std::vector{f}, {}, 0, 8, 8, Vec3{0, 0.6f, 0.8f});
  EXPECT_EQ(fr.sun[9], (Vec3{0, 0, 0.8f}));
}

TEST(LightingRasterize, FacesPagesAndSunlitBytes) {
  const Vec3 sun{0, 0, -1};  // below the horizon: initial frames are (0, 0, 0)
  std::vector<SceneFace> faces{tri_face({{{0, 0}, {4, 0}, {0, 4}}}, 16, 16),
                               tri_face({{{12, 12}, {16, 12}, {12, 16}}}, 16, 16, 1),
                               tri_face({{{12, 0}, {16, 0}, {12, 4}}}, 16, 16)};
  faces[2].lighting = 0;  // not lightmapped
  const auto f = lighting::rasterize(faces, std::vector<uint8_t>{0}, 0, 16, 16, sun);
  EXPECT_EQ(f.covered[1 * 16 + 1], 1);
  EXPECT_EQ(f.sunlit[1 * 16 + 1], 0);
  EXPECT_EQ(f.sun[1 * 16 + 1], (Vec3{0, 0, -1}));
  EXPECT_EQ(f.covered[14 * 16 + 13], 0);  // page 1
  EXPECT_EQ(f.covered[1 * 16 + 13], 0);   // not lightmapped
  EXPECT_EQ(f.sun[14 * 16 + 13], (Vec3{}));
  // The page index is compared whole: no face is on a negative page.
  EXPECT_EQ(lighting::rasterize(faces, {}, -1, 16, 16, sun).covered, Bytes(256, 0));
  // Faces past the end of the sunlit list take the sun.
  const auto g = lighting::rasterize(faces, {}, 1, 16, 16, sun);
  EXPECT_EQ(g.sunlit[14 * 16 + 13], 1);
  EXPECT_EQ(g.covered[14 * 16 + 13], 1);
  EXPECT_EQ(lighting::rasterize(faces, {}, 0, 0, 0, sun).sun.size(), 0u);
}

TEST(LightingRasterize, PageSizedTrianglesStopAtTheVisitBound) {
  // Every triangle's widened box is the whole 8 x 8 page: the first MAX_VISITS_PER_TEXEL
  // are drawn, the rest left out and counted; the page is still framed.
  const size_t extra = 5;
  std::vector<SceneFace> faces(lighting::MAX_VISITS_PER_TEXEL + extra, tri_face({{{0, 0}, {8, 0}, {0, 8}}}, 8, 8));
  const auto f = lighting::rasterize(faces, {}, 0, 8, 8, Vec3{0, 0, 1});
  EXPECT_EQ(f.left_out, extra);
  EXPECT_EQ(f.covered[9], 1);
  EXPECT_EQ(lighting::rasterize(std::vector{faces[0]}, {}, 0, 8, 8, Vec3{0, 0, 1}).left_out, 0u);
}

TEST(LightingRasterize, ZeroAreaTriangleWritesItsBoxWithTheMeanFrame) {
  // Collinear corners from texel 2 to 5 on row 3 with differing normals.
  auto f =
      tri_face({{{2.5f, 3.5f}, {5.5f, 3.5f}, {4, 3.5f}}}, 16, 16, 0, {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}});
  const auto fr = lighting::rasterize(std::vector{f}, {}, 0, 16, 16, Vec3{0, 0, 1});
  // Box: x from ⌊2.5 − 1⌋ = 1 to ⌈5.5 + 1⌉ = 7, y from 2 to 5; then two dilation rings.
  for (size_t y = 0; y < 16; ++y)
    for (size_t x = 0; x < 16; ++x) {
      const bool in_box = x >= 1 && x <= 7 && y >= 2 && y <= 5;
      const bool near = x <= 9 && y <= 7;
      EXPECT_EQ(fr.covered[y * 16 + x], near ? 1 : 0) << x << "," << y;
      if (in_box) EXPECT_NEAR(fr.sun[y * 16 + x].z, 1 / std::sqrt(3.0f), 1e-6);
    }
}

TEST(LightingRasterize, DilationMeanAndTie) {
  // Small triangles inside texels 0 and 2 of a 3 x 1 page cover those texels alone (the
  // centre of texel 1 lies more than 0.75 texel outside each); texel 1 is dilated from a
  // lit and a shadowed neighbour.
  auto speck = [](float x, Vec3 n) {
    return tri_face({{{x + 0.4f, 0.4f}, {x + 0.6f, 0.4f}, {x + 0.5f, 0.6f}}}, 3, 1, 0, {n, n, n});
  };
  const std::vector<SceneFace> faces{speck(0, {0, 0, 1}), speck(2, {1, 0, 0})};
  const auto fr = lighting::rasterize(faces, std::vector<uint8_t>{1, 0}, 0, 3, 1, Vec3{0, 0, 1});
  EXPECT_EQ(fr.covered, (Bytes{1, 1, 1}));
  EXPECT_EQ(fr.sunlit, (Bytes{1, 1, 0}));  // a tie takes the sun
  EXPECT_EQ(fr.sun[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(fr.sun[2], (Vec3{0, 0, 0}));  // N = (1, 0, 0); its tangent (1, 0, 0) leaves T = 0
  EXPECT_EQ(fr.sun[1], (Vec3{0, 0, 0.5f}));
  // Two shadowed neighbours against one lit one: shadowed.
  const std::vector<SceneFace> three{speck(0, {0, 0, 1}), speck(2, {0, 0, 1})};
  const auto g = lighting::rasterize(three, std::vector<uint8_t>{0, 0}, 0, 3, 1, Vec3{0, 0, 1});
  EXPECT_EQ(g.sunlit, (Bytes{0, 0, 0}));
}

// A random page of pw x ph texels in the ranges its decoder gives.
Pages random_page(bool t5, size_t pw, size_t ph, size_t sw, size_t sh, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> unit(0, 1), dir(-2, 2);
  Pages p;
  p.t5 = t5;
  p.width = pw;
  p.height = ph;
  p.shadow_width = sw;
  p.shadow_height = sh;
  for (size_t i = 0; i < pw * ph; ++i) {
    p.primary.push_back({unit(g), unit(g), unit(g), t5 ? dir(g) : unit(g)});
    p.secondary.push_back({unit(g), unit(g), unit(g), t5 ? dir(g) : unit(g)});
    if (i % 5 == 0) p.primary.back() = {0, 0, 0, 0.5f};  // no light at all
  }
  for (size_t i = 0; i < sw * sh; ++i) p.shadow_bytes.push_back(uint8_t(g()));
  return p;
}

lighting::Frames random_frames(size_t w, size_t h, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> c(-1, 1);
  lighting::Frames f;
  f.width = w;
  f.height = h;
  for (size_t i = 0; i < w * h; ++i) {
    const Vec3 v = tesk::normalized(Vec3{c(g), c(g), c(g)}).value_or(Vec3{0, 0, 1});
    f.sun.push_back(v);
    f.covered.push_back(1);
    f.sunlit.push_back(g() % 3 ? 1 : 0);
  }
  return f;
}

std::string numbers(const std::vector<Texel>& ts) {
  std::string s;
  for (const auto& t : ts)
    for (float v : t) s += fmt::format(" {}", v);
  return s;
}

// The byte base + R(x) for the reference's unrounded x, within 1 where x lies so close
// to a half that float and double may round it apart.
void expect_byte(int got, double x, int base, const std::string& what) {
  const int want = base + int(std::round(x));
  if (std::fabs(std::fabs(x - std::trunc(x)) - 0.5) < 1e-3)
    EXPECT_LE(std::abs(got - want), 1) << what;
  else
    EXPECT_EQ(got, want) << what;
}

TEST(LightingBakeTile, AgainstNumpy) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy is not installed";
  struct Case {
    bool t5;
    size_t pw, ph, sw, sh, w, h;
    uint32_t overbright;
  } cases[] = {{false, 4, 3, 4, 3, 4, 3, 0},
               {false, 3, 2, 6, 4, 6, 4, 2},
               {true, 4, 4, 8, 8, 8, 8, 0},
               {true, 2, 3, 2, 3, 5, 3, 9},
               {false, 1, 1, 1, 1, 2, 2, 12}};
  uint32_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "t5 " << c.t5 << " overbright " << c.overbright);
    const Pages p = random_page(c.t5, c.pw, c.ph, c.sw, c.sh, ++seed);
    const lighting::Frames f = random_frames(c.w, c.h, ++seed);
    const Vec3 sun{0.9f, 0.7f, 0.4f};
    const auto tile = lighting::bake_tile(p, f, sun, c.overbright);
    ASSERT_EQ(tile.width, c.w);
    ASSERT_EQ(tile.height, c.h);
    ASSERT_TRUE(tile.l1 && tile.sun);
    std::string in = fmt::format("bake {} {} {}{}{} {} {}", int(c.t5), c.pw, c.ph, numbers(p.primary),
                                 numbers(p.secondary), c.sw, c.sh);
    for (uint8_t b : p.shadow_bytes) in += fmt::format(" {}", b);
    in += fmt::format(" {} {}", c.w, c.h);
    for (const Vec3& v : f.sun) in += fmt::format(" {} {} {}", v.x, v.y, v.z);
    for (uint8_t b : f.sunlit) in += fmt::format(" {}", b);
    in += fmt::format(" {} {} {} {}", sun.x, sun.y, sun.z, c.overbright);
    const auto want = oracle(in);
    ASSERT_TRUE(want);
    ASSERT_EQ(want->size(), c.w * c.h * 13);
    for (size_t i = 0; i < c.w * c.h; ++i) {
      const double* r = want->data() + 13 * i;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(tile.texels[i][k], r[k], 1e-5 * std::max(1.0, std::fabs(r[k]))) << i;
      for (int k = 0; k < 9; ++k)
        expect_byte((*tile.l1)[i][k], r[3 + k], 128, fmt::format("texel {} direction {}", i, k));
      expect_byte((*tile.sun)[i], r[12], 0, fmt::format("texel {} sun", i));
    }
  }
}

TEST(LightingBakeTile, AmbientOnlyAndOverbrightCap) {
  // No directional light (secondary black) and no sun: the colour is the ambient's linear
  // value and every direction byte is 128.
  Pages p;
  p.width = p.height = p.shadow_width = p.shadow_height = 1;
  p.primary = {{0.5f, 0.2f, 0.0f, 0.3f}};
  p.secondary = {{0, 0, 0, 0.9f}};
  p.shadow_bytes = {128};
  lighting::Frames f;
  f.width = f.height = 1;
  f.sun = {{0.2f, 0.3f, 0.9f}};
  f.covered = {1};
  f.sunlit = {0};
  auto lin = [](float e) { return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f); };
  auto t = lighting::bake_tile(p, f, {1, 1, 1}, 0);
  EXPECT_NEAR(t.texels[0].x, lin(0.5f), 1e-6);
  EXPECT_NEAR(t.texels[0].y, lin(0.2f), 1e-6);
  EXPECT_EQ(t.texels[0].z, 0.0f);
  EXPECT_EQ((*t.l1)[0], (std::array<uint8_t, 9>{128, 128, 128, 128, 128, 128, 128, 128, 128}));
  EXPECT_EQ((*t.sun)[0], 128);  // R(255 × 128/255)
  f.sunlit = {1};
  f.sun = {{0.2f, 0.3f, -0.1f}};  // the sun below the surface adds nothing
  EXPECT_EQ(lighting::bake_tile(p, f, {1, 1, 1}, 0), t);
  // Shifts of 8 and above scale by 256.
  const auto t8 = lighting::bake_tile(p, f, {1, 1, 1}, 8);
  EXPECT_FLOAT_EQ(t8.texels[0].x, 256 * t.texels[0].x);
  EXPECT_EQ(lighting::bake_tile(p, f, {1, 1, 1}, 9), t8);
  EXPECT_EQ(lighting::bake_tile(p, f, {1, 1, 1}, 0xFFFFFFFF), t8);
  // Black Ops light is not converted.
  p.t5 = true;
  EXPECT_FLOAT_EQ(lighting::bake_tile(p, f, {1, 1, 1}, 1).texels[0].x, 1.0f);
}

TEST(LightingVertexColor, CasesAndNumpy) {
  const Vec3 grey{0.5f, 0.5f, 0.5f};
  EXPECT_EQ(lighting::model_vertex_color(grey, {}, {0, 0, 1}, {0, 0, 1}, 0xFFFFFFFF, false, 1), 0xFF808080u);
  EXPECT_EQ(lighting::model_vertex_color(grey, {}, {0, 0, 1}, {0, 0, 1}, 0xFFFFFFFF, true, 1), 0xFFBCBCBCu);
  // Facing away from the sun: ambient only, whatever the scale; the vertex alpha is not read.
  EXPECT_EQ(lighting::model_vertex_color(grey, {9, 9, 9}, {0, 0, -1}, {0, 0, 1}, 0x00FFFFFF, false, 1000), 0xFF808080u);
  // Red in the low byte; each channel clamps at 1.
  EXPECT_EQ(lighting::model_vertex_color({2, 0, 0}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, 0x000080FF, false, 0.5f),
            0xFF0000FFu);
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy is not installed";
  std::mt19937 g(77);
  std::uniform_real_distribution<float> u(-1, 1);
  struct In {
    Vec3 a, s, n, d;
    uint32_t c;
    bool srgb;
    float scale;
  };
  std::vector<In> ins;
  for (int k = 0; k < 40; ++k)
    ins.push_back({{u(g) + 1, u(g) + 1, u(g) + 1},
                   {u(g) + 1, u(g) + 1, u(g) + 1},
                   {u(g), u(g), u(g)},
                   {u(g), u(g), u(g)},
                   uint32_t(g()),
                   k % 2 == 0,
                   std::fabs(u(g)) * 2});
  std::string in = fmt::format("vertex {}", ins.size());
  for (const In& x : ins)
    in += fmt::format(" {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}", x.a.x, x.a.y, x.a.z, x.s.x, x.s.y, x.s.z, x.n.x,
                      x.n.y, x.n.z, x.d.x, x.d.y, x.d.z, x.c, int(x.srgb), x.scale);
  const auto want = oracle(in);
  ASSERT_TRUE(want);
  ASSERT_EQ(want->size(), ins.size() * 3);
  for (size_t k = 0; k < ins.size(); ++k) {
    const In& x = ins[k];
    const uint32_t got = lighting::model_vertex_color(x.a, x.s, x.n, x.d, x.c, x.srgb, x.scale);
    EXPECT_EQ(got >> 24, 255u);
    for (int c = 0; c < 3; ++c)
      expect_byte(int(got >> (8 * c) & 0xFF), (*want)[3 * k + c], 0, fmt::format("{} {}", k, c));
  }
}

}  // namespace
