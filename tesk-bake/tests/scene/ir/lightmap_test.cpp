/*
 * Checks how lightmap tiles are built from bytes, halved, and painted from triangles, on tiles
 * small enough to work out by hand. halve_plane shows the sampling rule alone, and the tile and
 * layer versions are held to the same 2x2 mean. A Splat is made at a fixed size, painted by
 * triangle() or by hand, then grown by dilate(), with covered marking the texels that hold a
 * colour. Failures are compared by message text through message_of.
 */
#include "scene/ir/lightmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace {

using namespace tesk_bake::ir;
using B = std::vector<uint8_t>;

// Catches tesk::Error alone, so any other exception reaches gtest as a failure. The "(no error)"
// text lets tables list passing cases beside failing ones.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

void expect_rgb(Rgb got, Rgb want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(LightmapTile, FromBytes) {
  struct Case {
    const char* name;
    B bytes;
    uint32_t shift;
    bool gamma;
    Rgb want;
  };
  // from_rgb8 shifts first, scales all three channels down together if the largest passes 255,
  // then applies the sRGB curve, so 128 becomes 0.21586. from_rgb8_gamma only divides by 255: 51
  // becomes 0.2.
  const std::vector<Case> cases = {
      {"linear, no shift", {255, 128, 0}, 0, false, {1.0f, 0.21586f, 0.0f}},
      {"shift 1 past 255 keeps ratios", {200, 100, 50}, 1, false,
       // (400, 200, 100) -> (255, 127, 63) before the curve
       {1.0f, 0.21223f, 0.04971f}},
      {"shift 33 counts as 1", {200, 100, 50}, 33, false, {1.0f, 0.21223f, 0.04971f}},
      {"shift 1 under 256 stands", {100, 20, 0}, 1, false, {0.57758f, 0.02122f, 0.0f}},
      {"gamma bytes over 255", {255, 0, 51}, 0, true, {1.0f, 0.0f, 0.2f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    B bytes = c.bytes;
    bytes.push_back(9);  // extra bytes are ignored
    LightmapTile t = c.gamma ? LightmapTile::from_rgb8_gamma(1, 1, bytes) : LightmapTile::from_rgb8(1, 1, bytes, c.shift);
    ASSERT_EQ(t.texels.size(), 1u);
    EXPECT_EQ(t.width, 1u);
    EXPECT_FALSE(t.l1);
    EXPECT_FALSE(t.sun);
    expect_rgb(t.texels[0], c.want, 1e-4f);
  }
  // Sizes come from game files: too few bytes fail instead of reading past the end.
  EXPECT_EQ(message_of([] { LightmapTile::from_rgb8(2, 2, B(11, 0), 0); }), "a 2x2 lightmap tile needs 12 bytes, got 11");
  EXPECT_EQ(message_of([] { LightmapTile::from_rgb8_gamma(3, 1, B(8, 0)); }), "a 3x1 lightmap tile needs 9 bytes, got 8");
  // 2^62 * 8 is 2^65, which wraps to 0 in a 64-bit size_t. Without an overflow check the tile
  // would seem to need no bytes, and 8 would be enough.
  EXPECT_EQ(message_of([] { LightmapTile::from_rgb8_gamma(size_t{1} << 62, 8, B(8, 0)); }),
            "a 4611686018427387904x8 lightmap tile is too large");
  EXPECT_TRUE(LightmapTile::from_rgb8_gamma(0, 5, {}).texels.empty());
}

// A tile whose texel i holds (i, 0, 0).
LightmapTile numbered(size_t w, size_t h) {
  LightmapTile t;
  t.width = w;
  t.height = h;
  for (size_t i = 0; i < w * h; ++i) t.texels.push_back({static_cast<float>(i), 0, 0});
  return t;
}

TEST(LightmapTile, Halving) {
  LightmapTile one = numbered(1, 1);
  one.texels[0] = {0.5f, 0.25f, 1};
  LightmapTile h1 = one.halved();
  EXPECT_EQ(h1.width, 1u);
  EXPECT_EQ(h1.height, 1u);
  expect_rgb(h1.texels[0], {0.5f, 0.25f, 1});

  // 5x3 -> 2x1: never reads column 4 or row 2.
  LightmapTile t = numbered(5, 3);
  // Huge values in the dropped column and row would swamp the mean if any of them were read.
  t.texels[4] = t.texels[14] = t.texels[10] = t.texels[12] = {1e9f, 1e9f, 1e9f};
  LightmapTile h = t.halved();
  ASSERT_EQ(h.width, 2u);
  ASSERT_EQ(h.height, 1u);
  expect_rgb(h.texels[0], {(0 + 1 + 5 + 6) / 4.0f, 0, 0});
  expect_rgb(h.texels[1], {(2 + 3 + 7 + 8) / 4.0f, 0, 0});
  EXPECT_FALSE(h.l1);
  EXPECT_FALSE(h.sun);

  // 3x1 -> 1x1; a short l1 reads 128, a short sun 255, a short colour list 0.
  LightmapTile s;
  s.width = 2;
  s.height = 2;
  // One colour stands for four texels, so the mean is (4 + 0 + 0 + 0) / 4 = 1.
  s.texels = {{4, 4, 4}};
  s.l1 = std::vector<std::array<uint8_t, 9>>{{0, 1, 2, 3, 255, 5, 6, 7, 8}};
  s.sun = std::vector<uint8_t>{0, 1};
  LightmapTile hs = s.halved();
  expect_rgb(hs.texels[0], {1, 1, 1});
  ASSERT_TRUE(hs.l1);
  ASSERT_EQ(hs.l1->size(), 1u);
  // (0 + 3*128) / 4 = 96, (1 + 384) / 4 = 96.25 -> 96, (2 + 384) / 4 = 96.5 -> 97, (255 + 384) / 4 = 159.75 -> 160
  EXPECT_EQ((*hs.l1)[0][0], 96);
  EXPECT_EQ((*hs.l1)[0][1], 96);
  EXPECT_EQ((*hs.l1)[0][2], 97);
  EXPECT_EQ((*hs.l1)[0][4], 160);
  ASSERT_TRUE(hs.sun);
  // Adding 2 before the integer division rounds to nearest: 511 / 4 = 127.75 becomes 513 / 4 =
  // 128.
  EXPECT_EQ((*hs.sun)[0], (0 + 1 + 255 + 255 + 2) / 4);
}

TEST(LightmapLayers, HalvingAndCheck) {
  LightmapLayers l;
  l.styles.push_back({3, numbered(4, 2).texels});
  // An empty plane still halves to the full 2x1 size, filled with zeros, so the halved layers all
  // keep one size. The empty bump plane below does the same.
  l.styles.push_back({0, {}});
  l.bump = std::array<std::vector<Rgb>, 3>{numbered(4, 2).texels, {}, numbered(4, 2).texels};
  LightmapLayers h = l.halved(4, 2);
  ASSERT_EQ(h.styles.size(), 2u);
  EXPECT_EQ(h.styles[0].style, 3);
  EXPECT_EQ(h.styles[1].style, 0);
  ASSERT_EQ(h.styles[0].texels.size(), 2u);
  expect_rgb(h.styles[0].texels[1], {(2 + 3 + 6 + 7) / 4.0f, 0, 0});
  expect_rgb(h.styles[1].texels[0], {0, 0, 0});
  ASSERT_TRUE(h.bump);
  EXPECT_EQ((*h.bump)[1].size(), 2u);

  struct Case {
    const char* name;
    LightmapLayers layers;
    std::string message;
  };
  auto plane = [](size_t n) { return std::vector<Rgb>(n); };
  LightmapLayers good;
  good.styles = {{0, plane(6)}, {1, plane(6)}};
  good.bump = std::array<std::vector<Rgb>, 3>{plane(6), plane(6), plane(6)};
  LightmapLayers bad_bump = good;
  (*bad_bump.bump)[1] = plane(5);
  bad_bump.styles.push_back({0, plane(6)});  // also a repeated style: the bump plane is reported first
  // Holds two faults as well: the wrong texel count on style 1 is reported ahead of the repeated
  // style 0.
  LightmapLayers bad_count = good;
  bad_count.styles[1].texels = plane(7);
  bad_count.styles.push_back({0, plane(6)});
  LightmapLayers twice = good;
  twice.styles.push_back({0, plane(6)});
  const std::vector<Case> cases = {
      {"consistent", good, "(no error)"},
      {"bump before styles", bad_bump, "bump plane 1 has 5 texels for a 3x2 tile"},
      {"style count", bad_count, "style 1 layer has 7 texels for a 3x2 tile"},
      {"style twice", twice, "style 0 appears twice on one tile"},
      {"empty entry", LightmapLayers{}, "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { c.layers.check(3, 2); }), c.message);
  }
}

TEST(HalvePlane, Sampling) {
  auto plane = [](size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i) p.push_back({static_cast<float>(i + 1), 0, 0});
    return p;
  };
  struct Case {
    const char* name;
    size_t w, h;
    std::vector<Rgb> in;
    std::vector<float> want;  // red channel
  };
  // Sizes halve rounding down but never below 1, so even 0x0 gives one zero texel. A neighbour
  // past the edge clamps to the last column or row, which is why the 1x3 plane counts 1 and 2
  // twice and ignores its third row. A texel inside the size but beyond the data reads as zero.
  const std::vector<Case> cases = {
      {"1x1 keeps the texel", 1, 1, plane(1), {1}},
      {"3x3 averages the top-left block", 3, 3, plane(9), {(1 + 2 + 4 + 5) / 4.0f}},
      {"4x2 with 4 texels reads zeros", 4, 2, plane(4), {(1 + 2) / 4.0f, (3 + 4) / 4.0f}},
      {"1x3 repeats the clamped column", 1, 3, plane(3), {(1 + 1 + 2 + 2) / 4.0f}},
      {"0x0", 0, 0, {}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = halve_plane(c.w, c.h, c.in);
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i].x, c.want[i]);
  }
}

std::string coverage(const Splat& s) {
  std::string out;
  for (size_t y = 0; y < s.height; ++y) {
    for (size_t x = 0; x < s.width; ++x) out += s.covered[y * s.width + x] ? '#' : '.';
    out += '\n';
  }
  return out;
}

TEST(Splat, Triangles) {
  const std::array<Rgb, 3> rgb = {Rgb{1, 0, 0}, Rgb{0, 1, 0}, Rgb{0, 0, 1}};
  struct Case {
    const char* name;
    size_t w, h;
    std::array<std::array<float, 2>, 3> uv;
    std::string want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // uv runs from 0 to 1 across the tile. Coverage reaches past the exact edge: by texel centres
  // alone the first triangle's top row would be "#...", and it is "##..". The collinear case is a
  // single point at (3, 2) on the 6x4 grid, and its box grown by one texel each way takes columns
  // 2 to 4 and rows 1 to 3.
  const std::vector<Case> cases = {
      {"lower-left half of a 4x4", 4, 4, {{{0, 0}, {0, 1}, {1, 1}}}, "##..\n###.\n####\n####\n"},
      {"same, other winding", 4, 4, {{{0, 0}, {1, 1}, {0, 1}}}, "##..\n###.\n####\n####\n"},
      {"wholly beyond the margin", 4, 4, {{{2, 2}, {3, 2}, {2, 3}}}, "....\n....\n....\n....\n"},
      {"left of the margin", 4, 4, {{{-1, 0}, {-0.5f, 0}, {-1, 1}}}, "....\n....\n....\n....\n"},
      {"collinear fills its grown box", 6, 4, {{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}}, "......\n..###.\n..###.\n..###.\n"},
      {"not finite", 4, 4, {{{nan, 0}, {1, 1}, {0, 1}}}, "....\n....\n....\n....\n"},
      {"0x0 paints nothing", 0, 0, {{{0, 0}, {1, 0}, {0, 1}}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Splat s = Splat::make(c.w, c.h);
    s.triangle(c.uv, rgb);
    EXPECT_EQ(coverage(s), c.want);
  }
  // Colours interpolate at texel centres; a degenerate triangle paints the mean.
  Splat s = Splat::make(4, 4);
  s.triangle({{{0, 0}, {0, 1}, {1, 1}}}, rgb);
  // In uv this centre is (0.125, 0.875), which gives the corners weights 0.125, 0.75 and 0.125, so
  // the second corner's green dominates.
  Rgb c = s.texels[3 * 4 + 0];  // centre (0.5, 3.5)
  EXPECT_NEAR(c.x + c.y + c.z, 1.0f, 1e-5f);
  EXPECT_GT(c.y, c.x);
  Splat d = Splat::make(3, 3);
  d.triangle({{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}}, rgb);
  expect_rgb(d.texels[4], {0.33333334f, 0.33333334f, 0.33333334f});
}

TEST(Splat, Dilate) {
  struct Case {
    const char* name;
    size_t w, h;
    std::vector<size_t> painted;
    size_t passes;
    std::string want;
  };
  // Each pass fills all eight neighbours, diagonals included, and stops at the tile's edges. Index
  // 17 in the 7x5 case is column 3, row 2, so two passes reach a 5x5 block.
  const std::vector<Case> cases = {
      {"zero passes", 5, 5, {12}, 0, ".....\n.....\n..#..\n.....\n.....\n"},
      {"one ring", 5, 5, {12}, 1, ".....\n.###.\n.###.\n.###.\n.....\n"},
      {"two rings", 7, 5, {17}, 2, ".#####.\n.#####.\n.#####.\n.#####.\n.#####.\n"},
      {"clipped at the corner", 4, 3, {0}, 1, "##..\n##..\n....\n"},
      {"nothing painted", 3, 2, {}, 4, "...\n...\n"},
      {"0x0", 0, 0, {}, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Splat s = Splat::make(c.w, c.h);
    for (size_t i : c.painted) {
      s.covered[i] = 1;
      s.texels[i] = {2, 4, 6};
    }
    s.dilate(c.passes);
    EXPECT_EQ(coverage(s), c.want);
    for (size_t i = 0; i < s.covered.size(); ++i)
      if (s.covered[i]) expect_rgb(s.texels[i], {2, 4, 6});
  }
  // A filled texel takes the mean of its covered neighbours in the copy.
  Splat m = Splat::make(3, 1);
  m.covered = {1, 0, 1};
  // The 9s sit in an uncovered texel and must not count: the red mean is (0 + 2) / 2 = 1, not 11 /
  // 3.
  m.texels = {{0, 0, 0}, {9, 9, 9}, {2, 4, 6}};
  m.dilate(1);
  expect_rgb(m.texels[1], {1, 2, 3});
}

}  // namespace
