// The lane kernels of the IW lighting against their plain forms, bit for bit: `bake_tile`
// against `bake_tile_plain` and `rasterize` against `rasterize_plain` over random pages
// and faces with the awkward values mixed in (row widths off the lane count, empty
// shadows, NaN and huge light, zero-area and non-finite triangles, missing tangents),
// and the table sRGB decode against powf over whole binades and the lanes against it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engines/iw/lighting/srgb.h"
#include "engines/iw/lighting/taps.h"
#include "lighting_fixtures.h"

namespace {

using namespace tesk_test::iw_lighting;
using lighting::Pages;
using lighting::Texel;
using tesk::Vec3;
using tesk_bake::ir::SceneFace;
using tesk_bake::ir::SceneVertex;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN(), Inf = std::numeric_limits<float>::infinity();

// Float lists equal bit for bit, except that any NaN matches any NaN: which of two NaN
// operands an instruction passes on follows the compiler's operand order, not the
// arithmetic.
bool same_floats(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const float x = a[i][k], y = b[i][k];
      if (std::isnan(x) && std::isnan(y)) continue;
      if (std::bit_cast<uint32_t>(x) != std::bit_cast<uint32_t>(y)) return false;
    }
  return true;
}

// Light in the decoders' ranges, with bright texels past 1, black ones and, when asked,
// NaN, infinite and negative values.
Pages page(bool t5, size_t w, size_t h, size_t sw, size_t sh, bool odd_values, std::mt19937& g) {
  std::uniform_real_distribution<float> unit(0, 1), dir(-2, 2), bright(0, 6);
  const float odd[] = {NaN, Inf, -Inf, -0.5f, 0.0f, -0.0f, 1e30f, 1e-40f};
  Pages p;
  p.t5 = t5;
  p.width = w;
  p.height = h;
  p.shadow_width = sw;
  p.shadow_height = sh;
  for (size_t i = 0; i < w * h; ++i) {
    Texel a{unit(g), unit(g), unit(g), t5 ? dir(g) : unit(g)}, b{unit(g), unit(g), unit(g), t5 ? dir(g) : unit(g)};
    if (g() % 6 == 0) a[g() % 3] = bright(g), b[g() % 3] = bright(g);
    if (g() % 9 == 0) a = {0, 0, 0, a[3]};
    if (odd_values && g() % 5 == 0) (g() % 2 ? a : b)[g() % 4] = odd[g() % 8];
    p.primary.push_back(a);
    p.secondary.push_back(b);
  }
  for (size_t i = 0; i < sw * sh; ++i) p.shadow_bytes.push_back(uint8_t(g()));
  return p;
}

lighting::Frames frames(size_t w, size_t h, std::mt19937& g) {
  std::uniform_real_distribution<float> c(-1, 1);
  lighting::Frames f;
  f.width = w;
  f.height = h;
  for (size_t i = 0; i < w * h; ++i) {
    f.sun.push_back(tesk::normalized(Vec3{c(g), c(g), c(g)}).value_or(Vec3{0, 0, 1}));
    f.covered.push_back(1);
    f.sunlit.push_back(uint8_t(g() % 3));
  }
  return f;
}

void expect_same_tile(const tesk_bake::ir::LightmapTile& got, const tesk_bake::ir::LightmapTile& want) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_TRUE(got.l1 && got.sun && want.l1 && want.sun);
  EXPECT_TRUE(same_floats(got.texels, want.texels));
  EXPECT_EQ(*got.l1, *want.l1);
  EXPECT_EQ(*got.sun, *want.sun);
}

TEST(LightingLanes, BakeTileMatchesThePlainForm) {
  struct Case {
    size_t pw, ph, sw, sh, w, h;
  } cases[] = {{4, 3, 4, 3, 4, 3},   {3, 2, 6, 4, 6, 4},     {1, 1, 1, 1, 1, 1},    {5, 7, 0, 0, 9, 2},
               {17, 9, 33, 18, 33, 19}, {64, 32, 64, 32, 64, 32}, {2, 2, 3, 1, 7, 5}, {0, 0, 4, 4, 5, 3}};
  std::mt19937 g(82);
  for (const bool t5 : {false, true})
    for (const bool odd : {false, true})
      for (const auto& c : cases)
        for (const uint32_t overbright : {0u, 1u, 9u}) {
          SCOPED_TRACE(testing::Message() << "t5 " << t5 << " odd " << odd << " page " << c.pw << "x" << c.ph
                                          << " tile " << c.w << "x" << c.h << " overbright " << overbright);
          const Pages p = page(t5, c.pw, c.ph, c.sw, c.sh, odd, g);
          lighting::Frames f = frames(c.w, c.h, g);
          for (const Vec3 sun : {Vec3{0.9f, 0.7f, 0.4f}, Vec3{3, 0, 1.5f}}) {
            expect_same_tile(lighting::bake_tile(p, f, sun, overbright),
                             lighting::detail::bake_tile_plain(p, f, sun, overbright));
          }
          f.sun.pop_back();  // frames too short: no sun anywhere
          expect_same_tile(lighting::bake_tile(p, f, {1, 1, 1}, overbright),
                           lighting::detail::bake_tile_plain(p, f, {1, 1, 1}, overbright));
        }
}

// Random lightmapped faces over a w x h page: small and large triangles, some zero-area,
// some with a non-finite corner or far off the page, shared or differing normals and
// tangents, zero normals, missing tangents, corners on quarter texels, faces on other
// pages and vertex-lit ones.
std::vector<SceneFace> random_faces(size_t w, size_t h, std::mt19937& g) {
  std::uniform_real_distribution<float> pos(-0.1f, 1.1f), c(-1, 1), off(-8, 8);
  std::vector<SceneFace> faces(1 + g() % 6);
  for (auto& face : faces) {
    face.lighting = g() % 6 ? 1 : 0;
    face.lightmap = g() % 4 ? 0 : 1;
    const bool shared = g() % 2;
    const Vec3 n0{c(g), c(g), c(g)};
    const std::array<float, 4> t0{c(g), c(g), c(g), c(g)};
    for (size_t t = 0, tris = 1 + g() % 40; t < tris; ++t) {
      const float u = pos(g), v = pos(g), spread = g() % 8 == 0 ? 40.0f : 1.0f;
      const int kind = int(g() % 10);
      for (int k = 0; k < 3; ++k) {
        SceneVertex x;
        x.lightmap_uv = {u + spread * off(g) / float(w), v + spread * off(g) / float(h)};
        if (kind == 0) x.lightmap_uv = {u, v};                  // zero area
        if (kind == 1 && k == 2) x.lightmap_uv = {NaN, v};       // not finite
        if (kind == 2) x.lightmap_uv[0] += 3.0f;                 // off the page
        x.normal = shared ? n0 : Vec3{c(g), c(g), c(g)};
        if (kind == 3) x.normal = {0, 0, 0};
        if (kind >= 4 && kind <= 6)  // on quarter texels: edges meet the 0.75 tolerance exactly
          x.lightmap_uv = {std::round(x.lightmap_uv[0] * float(4 * w)) / float(4 * w),
                           std::round(x.lightmap_uv[1] * float(4 * h)) / float(4 * h)};
        if (g() % 5) x.tangent = shared ? t0 : std::array<float, 4>{c(g), c(g), c(g), c(g)};
        face.vertices.push_back(x);
        face.indices.push_back(uint32_t(face.vertices.size() - 1));
      }
    }
    if (g() % 2) face.indices.push_back(0);  // an incomplete triple is ignored
  }
  return faces;
}

TEST(LightingLanes, RasterizeMatchesThePlainForm) {
  std::mt19937 g(8282);
  std::uniform_real_distribution<float> c(-1, 1);
  for (int round = 0; round < 60; ++round) {
    // Power-of-two pages keep quarter-texel corners exact.
    const size_t w = round % 2 ? size_t{1} << (g() % 6) : 1 + g() % 37, h = round % 2 ? size_t{1} << (g() % 6) : 1 + g() % 29;
    const auto faces = random_faces(w, h, g);
    std::vector<uint8_t> sunlit;
    for (size_t i = 0; i < faces.size(); ++i) sunlit.push_back(uint8_t(g() % 3));
    if (round % 4 == 1) sunlit.resize(1);
    const Vec3 sun = tesk::normalized(Vec3{c(g), c(g), c(g)}).value_or(Vec3{0, 0, 1});
    for (const int32_t pg : {0, 1, -1}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " page " << pg << " " << w << "x" << h);
      const auto got = lighting::rasterize(faces, sunlit, pg, w, h, sun);
      const auto want = lighting::detail::rasterize_plain(faces, sunlit, pg, w, h, sun);
      EXPECT_TRUE(same_floats(got.sun, want.sun));
      EXPECT_EQ(got.covered, want.covered);
      EXPECT_EQ(got.sunlit, want.sunlit);
      EXPECT_EQ(got.left_out, want.left_out);
    }
  }
  // Page-sized triangles past the visit bound, left out alike.
  const std::vector<SceneFace> big(lighting::MAX_VISITS_PER_TEXEL + 3,
                                   face({vertex({}, 0, 0, {0, 0, 1}), vertex({}, 1, 0, {0, 1, 0}), vertex({}, 0, 1)}, 0));
  const auto got = lighting::rasterize(big, {}, 0, 6, 5, Vec3{0, 0, 1});
  const auto want = lighting::detail::rasterize_plain(big, {}, 0, 6, 5, Vec3{0, 0, 1});
  EXPECT_EQ(got.left_out, want.left_out);
  EXPECT_TRUE(same_floats(got.sun, want.sun));
}

// Triangles at the edges of the lanes' shortcuts, drawn in texel units on a power-of-two
// page so every corner below is exact: 3-4-5 edges with texel centres exactly 0.75 from
// them (the exact threshold then decides, where the edge length's quick estimate cannot),
// axis edges 0.75 from a column of centres, slivers and areas either side of the flat
// bound, corners far off the page or not finite, page-sized triangles that fill the
// queue many times over and heaps of overlapping small ones that leave holes for the
// dilation (inner and border texels alike). The sunlit bytes sit at an odd address.
TEST(LightingLanes, RasterizeMatchesThePlainFormAtTheThresholds) {
  constexpr size_t w = 64, h = 32;
  std::mt19937 g(75);
  std::uniform_real_distribution<float> unit(0, 1), c(-1, 1);
  auto at = [&](float x, float y) {
    const Vec3 n = tesk::normalized(Vec3{c(g), c(g), 1.5f}).value_or(Vec3{0, 0, 1});
    SceneVertex v = vertex({}, x / float(w), y / float(h), n, std::array<float, 4>{c(g), c(g), c(g), c(g)});
    if (g() % 7 == 0) v.tangent.reset();
    return v;
  };
  std::vector<SceneFace> faces;
  auto tri = [&](std::array<float, 2> a, std::array<float, 2> b, std::array<float, 2> p) {
    if (faces.empty() || faces.back().vertices.size() > 60) faces.push_back(face({}, 0, {}));
    SceneFace& f = faces.back();
    for (const auto& q : {a, b, p}) {
      f.vertices.push_back(at(q[0], q[1]));
      f.indices.push_back(uint32_t(f.vertices.size() - 1));
    }
  };
  for (int i = 0; i < 12; ++i) {
    // The line 3x − 4y = 3.25 + 3i − 4j passes 0.75 from the centre (i + 0.5, j + 0.5) and
    // every centre (4k, 3k) texels on; both windings, third corners either side.
    const float ox = float(g() % 40), oy = float(g() % 20), far = float(1 + g() % 6);
    const std::array<float, 2> a{ox + 1.75f, oy + 0.5f}, b{ox + 1.75f + 4 * far, oy + 0.5f + 3 * far};
    const std::array<float, 2> p{a[0] - 3, a[1] + 4}, q{a[0] + 3, a[1] - 4};
    tri(a, b, i % 2 ? p : q);
    tri(b, a, i % 2 ? q : p);
    // An upright edge at x = ox + 1.25: the centres of column ox + 0 lie 0.75 from it.
    tri({ox + 1.25f, oy}, {ox + 1.25f, oy + far}, {ox + 1.25f + (i % 2 ? 2.0f : -2.0f), oy + 1.5f});
    // Slivers: nearly collinear corners, areas just past and just under the flat bound.
    tri({ox, oy}, {ox + 20, oy + 7}, {ox + 10, oy + 3.5f + 0x1p-17f * float(i)});
    tri({ox, oy}, {ox + 0x1p-10f, oy}, {ox, oy + (i % 2 ? 0x1p-9f : 0x1p-11f)});
  }
  // Far corners, non-finite ones and page-sized triangles.
  tri({-1e30f, 5}, {70, 3}, {20, 1e30f});
  tri({1e30f, 1e30f}, {-1e30f, 1e30f}, {0, -1e30f});
  tri({3, 3}, {std::numeric_limits<float>::quiet_NaN(), 4}, {5, 9});
  tri({3, 3}, {Inf, 4}, {5, 9});
  tri({-10, -10}, {80, -5}, {10, 50});
  tri({0.25f, 0.25f}, {63.75f, 0.25f}, {0.25f, 31.75f});
  // Overlapping small random triangles with gaps between.
  for (int i = 0; i < 400; ++i) {
    const float x = unit(g) * w, y = unit(g) * h;
    tri({x, y}, {x + 3 * c(g), y + 3 * c(g)}, {x + 3 * c(g), y + 3 * c(g)});
  }
  std::vector<uint8_t> bytes(faces.size() + 1);
  for (auto& b : bytes) b = uint8_t(g() % 3);
  const std::span<const uint8_t> sunlit(bytes.data() + 1, faces.size());
  // The whole set, then prefixes of it so the dilation meets sparse pages too.
  for (const size_t take : {faces.size(), size_t{1}, size_t{3}, faces.size() - 2})
    for (const auto [pw, ph] : {std::pair{w, h}, std::pair{size_t{2}, size_t{1}}, std::pair{w / 2, size_t{3}}}) {
      SCOPED_TRACE(testing::Message() << take << " faces on " << pw << "x" << ph);
      const std::span<const SceneFace> some(faces.data(), take);
      const Vec3 sun = tesk::normalized(Vec3{0.3f, -0.5f, 0.8f}).value_or(Vec3{0, 0, 1});
      const auto got = lighting::rasterize(some, sunlit, 0, pw, ph, sun);
      const auto want = lighting::detail::rasterize_plain(some, sunlit, 0, pw, ph, sun);
      EXPECT_TRUE(same_floats(got.sun, want.sun));
      EXPECT_EQ(got.covered, want.covered);
      EXPECT_EQ(got.sunlit, want.sunlit);
      EXPECT_EQ(got.left_out, want.left_out);
    }
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

TEST(LightingSrgb, TablePowerIsPowfToTheBit) {
  // Every float of the binade the sRGB branch meets most, a stride through all the
  // tables take, their edges, and inputs where powf itself is not correctly rounded.
  auto check = [](float x) {
    ASSERT_EQ(bits(lighting::detail::pow_2_4(x)), bits(std::pow(x, 2.4f))) << std::hexfloat << x;
  };
  for (uint32_t u = bits(0.5f); u < bits(1.0f); u += 1) check(std::bit_cast<float>(u));
  for (uint32_t u = bits(0.0625f); u < bits(std::ldexp(1.0f, 41)); u += 4099) check(std::bit_cast<float>(u));
  for (int e = -6; e <= 43; ++e)
    for (int d = -3; d <= 3; ++d) check(std::bit_cast<float>(bits(std::ldexp(1.0f, e)) + uint32_t(d)));
  for (float x : {0x1.001254p-4f, 0x1.003adcp-4f, 0x1.0193ecp-4f, 0.0f, -1.0f, NaN, Inf, 1e-40f, 3e38f}) check(x);
}

TEST(LightingSrgb, LanesMatchTheScalarDecode) {
  std::mt19937 g(2026);
  std::uniform_real_distribution<float> light(0, 4), tiny(0, 0.05f);
  const float odd[] = {NaN, Inf, -Inf, -1.0f, 0.0f, -0.0f, 0.04045f, 0.040450003f, 1e-40f, 1e20f, 3e38f};
  for (int round = 0; round < 100000; ++round) {
    // Twelve values, often all on the power branch (the lanes' own path), else mixed.
    const bool mixed = round % 2;
    float e[12];
    for (float& v : e) {
      const uint32_t kind = mixed ? g() % 16 : 2;
      v = kind == 0 ? odd[g() % 11] : kind == 1 ? tiny(g) : 0.05f + light(g);
    }
    float four[12], twelve[12];
    std::memcpy(four, e, sizeof e);
    std::memcpy(twelve, e, sizeof e);
    for (int q = 0; q < 3; ++q) lighting::srgb_to_linear4(four + 4 * q);
    lighting::srgb_to_linear12(twelve);
    for (int k = 0; k < 12; ++k) {
      const uint32_t want = bits(lighting::srgb_to_linear_plain(e[k]));
      ASSERT_EQ(bits(four[k]), want) << std::hexfloat << e[k];
      ASSERT_EQ(bits(twelve[k]), want) << std::hexfloat << e[k];
      ASSERT_EQ(bits(lighting::srgb_to_linear(e[k])), want) << std::hexfloat << e[k];
    }
  }
}

}  // namespace
