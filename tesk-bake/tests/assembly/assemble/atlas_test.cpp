// The lightmap atlas: layout, the planes and their gutters, the fitting loop, the
// placement contract and the encoded page decoded back.
#include <gtest/gtest.h>

#include <cmath>

#include "assembly/assemble/atlas.h"
#include "bc/bc.h"
#include "core/error.h"
#include "core/pool.h"
#include "scene/report/report.h"

#include "support/pillow.h"

namespace tesk_bake::assemble {
namespace {

using ir::LightmapLayers;
using ir::LightmapTile;
using ir::Rgb;
using tesk::LightmapEncoding;

// Runs `f` and hands back the message of the tesk::Error it throws, or an empty string when it
// returns normally, so a table can list "" for a case that must succeed. Other exception types
// pass through and fail the test on their own.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

// A tile whose texel (x, y) of tile k has a colour no other texel shares.
LightmapTile tile(size_t w, size_t h, float k = 0) {
  LightmapTile t;
  t.width = w;
  t.height = h;
  // Texels are stored row by row, x fastest. Tile number k goes into red as a whole step while x
  // adds hundredths, so copying from the wrong tile or the wrong column shows up: with k = 2,
  // texel (3, 1) is {2.03, 0.01, 0.5}.
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) t.texels.push_back({k + 0.01f * float(x), 0.01f * float(y), 0.5f});
  return t;
}

// Reads a page plane at absolute page coordinates, gutters included; planes are row-major with the
// page width as stride, not the tile width.
Rgb at(const std::vector<Rgb>& plane, const Atlas& a, size_t x, size_t y) { return plane[y * a.width + x]; }

// The expected numbers follow from a footprint: the tile plus 4 gutter texels on each side,
// rounded up to a multiple of 4. A 1x5 tile takes 9 by 13, so 12 by 16, and the next tile's inner
// rect starts at 12 + 4 = 16. Page sides are powers of two: one 4x4 tile and the white block need
// 12 + 12 = 24 across and 12 down, which gives 32x16.
TEST(LightmapAtlasLayout, SizesAndShelves) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, size_t>> tiles;
    size_t width, height;
    std::vector<Rect> rects;  // the tiles', then the white block
  } cases[] = {
      {"one 4x4 tile", {{4, 4}}, 32, 16, {{4, 4, 4, 4}, {16, 4, 2, 2}}},
      {"no tiles", {}, 16, 16, {{4, 4, 2, 2}}},
      // The third tile does not fit the shelf: the next shelf starts below the first
      // one's tallest footprint (16).
      {"shelf break", {{20, 4}, {20, 8}, {20, 4}}, 64, 32, {{4, 4, 20, 4}, {32, 4, 20, 8}, {4, 20, 20, 4}, {32, 20, 2, 2}}},
      {"wider than the estimate", {{100, 1}}, 128, 16, {{4, 4, 100, 1}, {112, 4, 2, 2}}},
      {"footprints of 1, 2 and 5", {{1, 5}, {2, 2}, {5, 1}}, 32, 32, {{4, 4, 1, 5}, {16, 4, 2, 2}, {4, 20, 5, 1}, {20, 20, 2, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<LightmapTile> tiles;
    for (auto [w, h] : c.tiles) tiles.push_back(tile(w, h));
    Atlas a = Atlas::build_layered(tiles, {}, LightmapEncoding::LinearHdr, 2.2f);
    EXPECT_EQ(a.width, c.width) << c.what;
    EXPECT_EQ(a.height, c.height) << c.what;
    EXPECT_EQ(a.rects, c.rects) << c.what;
    // `rects` has one entry more than `tiles`, because the white block is appended last; code that
    // walks the rects must not take that entry for a tile.
    EXPECT_EQ(a.tiles, c.tiles.size()) << c.what;
    EXPECT_EQ(a.color.size(), a.width * a.height) << c.what;
    // With no layers and no per-texel extras on the tiles, the optional planes stay absent instead
    // of being allocated with default values.
    EXPECT_FALSE(a.l1 || a.sun || a.bump || !a.styles.empty()) << c.what;
  }
}

// Every texel of a tile's footprint repeats the nearest edge texel of the tile, and the
// white block with its gutter is white.
TEST(LightmapAtlasLayout, GuttersRepeatEdges) {
  std::vector<LightmapTile> tiles = {tile(3, 2, 0), tile(1, 1, 1), tile(5, 4, 2)};
  Atlas a = Atlas::build_layered(tiles, {}, LightmapEncoding::Gamma8, 1.0f);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Rect& r = a.rects[i];
    // The loops cover the tile and its 4-texel gutter but not the padding that rounds a footprint
    // up to a multiple of 4, since those spare texels repeat nothing.
    for (size_t row = 0; row < r.h + 8; ++row)
      for (size_t c = 0; c < r.w + 8; ++c) {
        // Page offset to source texel: subtract the gutter, then clamp into the tile. For the
        // 3-wide tile, c = 0 to 4 all read column 0 and c = 6 to 10 all read column 2. The sums
        // are signed because c - 4 goes below zero.
        size_t sx = std::clamp<long>(long(c) - 4, 0, long(r.w) - 1), sy = std::clamp<long>(long(row) - 4, 0, long(r.h) - 1);
        ASSERT_EQ(at(a.color, a, r.x - 4 + c, r.y - 4 + row), tiles[i].texels[sy * r.w + sx]) << i << " " << c << "," << row;
      }
  }
  const Rect& wb = a.rects.back();
  for (size_t row = 0; row < 12; ++row)
    for (size_t c = 0; c < 12; ++c) {
      // The 2x2 block with its gutter is 10 texels wide and its footprint is 12, so the last two
      // rows and columns are spare and keep the plane's initial black.
      Rgb want = row < 10 && c < 10 ? Rgb{1, 1, 1} : Rgb{};
      EXPECT_EQ(at(a.color, a, wb.x - 4 + c, wb.y - 4 + row), want) << c << "," << row;
    }
}

// Band-1, sun, bump and style planes: a tile that has them fills them, a tile without
// leaves the initial values (its colour for the bump planes, 0 for styles).
TEST(LightmapAtlasLayout, Planes) {
  LightmapTile t0 = tile(2, 2, 0), t1 = tile(2, 1, 1), t2 = tile(1, 1, 2);
  // Entry i, byte b holds 10 * i + b, so one value tells both which texel and which coefficient
  // was copied: texel (1, 1) of this 2-wide tile is i = 3, and its byte 4 reads 34.
  t0.l1.emplace(4);
  for (size_t i = 0; i < 4; ++i)
    for (size_t b = 0; b < 9; ++b) (*t0.l1)[i][b] = uint8_t(10 * i + b);
  t0.sun = std::vector<uint8_t>{1, 2, 3};  // one short: the last texel reads 255
  t1.l1.emplace(1);                          // one short: 128s
  (*t1.l1)[0].fill(7);
  LightmapLayers l0, l1;
  // Given as 5 then 1, and tile 1 shares style 1. The page must merge equal styles into one plane
  // and sort the planes by style number, so indices 0 and 1 below stand for styles 1 and 5.
  l0.styles = {{5, std::vector<Rgb>(4, {0.5f, 0, 0})}, {1, std::vector<Rgb>(4, {0, 0.25f, 0})}};
  l0.bump.emplace();
  for (size_t k = 0; k < 3; ++k) (*l0.bump)[k].assign(4, {float(k), 9, 9});
  l1.styles = {{1, std::vector<Rgb>(2, {0, 0, 0.75f})}};
  // t2 has no layers entry.
  Atlas a = Atlas::build_layered(std::vector{t0, t1, t2}, std::vector{l0, l1}, LightmapEncoding::LinearHdr, 2.2f);
  ASSERT_EQ(a.styles.size(), 2u);
  EXPECT_EQ(a.styles[0].style, 1);
  EXPECT_EQ(a.styles[1].style, 5);
  ASSERT_TRUE(a.l1 && a.sun && a.bump);
  const Rect &r0 = a.rects[0], &r1 = a.rects[1], &r2 = a.rects[2], &wb = a.rects[3];
  // Takes signed offsets from a rect's inner corner, so negative values reach the gutter; the sum
  // becomes unsigned only after the rect origin is added.
  auto texel = [&](const Rect& r, long x, long y) { return size_t(long(r.y) + y) * a.width + size_t(long(r.x) + x); };

  EXPECT_EQ((*a.l1)[texel(r0, 1, 1)][4], 34);
  // Two texels left of the tile clamps to texel (0, 0), whose byte 0 is 0. An unfilled gutter
  // would read 128, the plane's initial value.
  EXPECT_EQ((*a.l1)[texel(r0, -2, 0)][0], 0);  // gutter
  EXPECT_EQ((*a.l1)[texel(r1, 0, 0)][0], 7);
  EXPECT_EQ((*a.l1)[texel(r1, 1, 0)][8], 128);
  EXPECT_EQ((*a.l1)[texel(r2, 0, 0)][3], 128);
  EXPECT_EQ((*a.sun)[texel(r0, 0, 1)], 3);
  EXPECT_EQ((*a.sun)[texel(r0, 1, 1)], 255);
  EXPECT_EQ((*a.sun)[texel(r1, 0, 0)], 255);

  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*a.bump)[k][texel(r0, 1, 0)], (Rgb{float(k), 9, 9}));
    // A tile without bump planes gets its ordinary colour in all three, so a surface that reads
    // the bump planes still finds its light there.
    EXPECT_EQ((*a.bump)[k][texel(r1, 1, 0)], t1.texels[1]);
    EXPECT_EQ((*a.bump)[k][texel(r2, 0, 0)], t2.texels[0]);
    EXPECT_EQ((*a.bump)[k][texel(wb, 0, 0)], (Rgb{1, 1, 1}));
  }
  EXPECT_EQ(a.styles[0].texels[texel(r0, 0, 0)], (Rgb{0, 0.25f, 0}));
  EXPECT_EQ(a.styles[1].texels[texel(r0, 0, 0)], (Rgb{0.5f, 0, 0}));
  EXPECT_EQ(a.styles[0].texels[texel(r1, 1, 0)], (Rgb{0, 0, 0.75f}));
  // Tile 1 has no style 5, so that plane stays black over it. Style layers hold light of their
  // own, and unlike the bump planes they do not fall back to the tile's colour.
  EXPECT_EQ(a.styles[1].texels[texel(r1, 1, 0)], (Rgb{}));
  EXPECT_EQ(a.styles[0].texels[texel(r2, 0, 0)], (Rgb{}));
  // The white block is white only in colour and bump.
  EXPECT_EQ((*a.l1)[texel(wb, 0, 0)][0], 128);
  EXPECT_EQ((*a.sun)[texel(wb, 0, 0)], 255);
  EXPECT_EQ(a.styles[0].texels[texel(wb, 0, 0)], (Rgb{}));
}

// What counts is the number of distinct styles over the whole page, not per tile: {0, 1} with {2,
// 7} makes four and is refused, while {0}, {1}, {0, 2} makes three and passes. A style repeated
// within one tile is a separate error that names the tile.
TEST(LightmapAtlasLayout, Errors) {
  auto layers = [](std::vector<uint8_t> styles) {
    LightmapLayers l;
    // One texel per style, which is the size of the 1x1 tiles these layers are paired with.
    for (uint8_t s : styles) l.styles.push_back({s, std::vector<Rgb>(1)});
    return l;
  };
  struct Case {
    const char* what;
    std::vector<LightmapTile> tiles;
    std::vector<LightmapLayers> layers;
    std::string error;
  } cases[] = {
      {"four styles", {tile(1, 1), tile(1, 1)}, {layers({0, 1}), layers({2, 7})}, "lightmap tiles use 4 light styles, the format holds 3 layers"},
      {"three styles over three tiles", {tile(1, 1), tile(1, 1), tile(1, 1)}, {layers({0}), layers({1}), layers({0, 2})}, ""},
      {"a style twice", {tile(1, 1), tile(1, 1)}, {layers({0}), layers({3, 3})}, "lightmap tile 1: style 3 appears twice on one tile"},
      {"layers past the tiles are not checked", {tile(1, 1)}, {layers({0}), layers({3, 3})}, ""},
      // No reader opens such a page; refused before its planes exist (12 GiB here).
      {"page past a reader's limit", {[] { LightmapTile t; t.width = 30000; t.height = 30000; return t; }()}, {},
       "a 32768x32768 lightmap page is past what a reader accepts"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { Atlas::build_layered(c.tiles, c.layers, LightmapEncoding::LinearHdr, 1.0f); }), c.error) << c.what;
}

// Tile coordinates 0 and 1 map to the centres of the first and last texel, not to the tile's outer
// edges. On the 4-wide tile at x = 4, u = 1 gives 4 + 1 * 3 = 7, and the centre adds 0.5. Values
// outside 0..1 are clamped, so -3 acts as 0 and 2 as 1, and a NaN counts as 0. On the tile one
// texel wide, u has no effect.
TEST(LightmapAtlasLayout, PlacementLandsOnTexelCentres) {
  Atlas a = Atlas::build_layered(std::vector{tile(4, 4), tile(1, 3)}, {}, LightmapEncoding::LinearHdr, 1.0f);
  struct Case {
    size_t tile;
    float u, v;
    float px, py;  // page texel centre hit
  } cases[] = {
      {0, 0, 0, 4, 4}, {0, 1, 1, 7, 7}, {0, 1, 0, 7, 4}, {0, -3, 2, 4, 7}, {0, NAN, 0.5f, 4, 5.5f},
      {1, 0, 0, 16, 4}, {1, 1, 1, 16, 6}, {1, 0.5f, 0.5f, 16, 5},
  };
  for (const Case& c : cases) {
    auto uv = a.page_uv(c.tile, c.u, c.v);
    EXPECT_FLOAT_EQ(uv[0] * float(a.width), c.px + 0.5f) << c.tile << " " << c.u << " " << c.v;
    EXPECT_FLOAT_EQ(uv[1] * float(a.height), c.py + 0.5f) << c.tile << " " << c.u << " " << c.v;
  }
  const Rect& wb = a.rects.back();
  auto w = a.white_uv();
  // The white coordinate is the point where the block's four texels meet, so a bilinear sample
  // there blends white with white only.
  EXPECT_FLOAT_EQ(w[0] * float(a.width), float(wb.x) + 1.0f);
  EXPECT_FLOAT_EQ(w[1] * float(a.height), float(wb.y) + 1.0f);
  EXPECT_EQ(at(a.color, a, size_t(w[0] * float(a.width)), size_t(w[1] * float(a.height))), (Rgb{1, 1, 1}));
}

TEST(LightmapAtlasFit, HalvingLoopAndNote) {
  auto many = [](size_t n, size_t w, size_t h) { return std::vector<LightmapTile>(n, tile(w, h)); };
  // A tile with a size and no texels. Layout and halving must work from the sizes alone, and the
  // wide case stays cheap to set up.
  auto empty_tile = [](size_t w, size_t h) {
    LightmapTile t;
    t.width = w;
    t.height = h;
    return std::vector<LightmapTile>{t};
  };
  // Each round halves the tiles and lays them out again until the page is within the limit. Four
  // 300x100 tiles need 308 texels across, too many for 256; at 150x50 each footprint is 160x60,
  // and four shelves of 60 make 240, which fits after one halving. A thousand 1x1 tiles cannot
  // shrink, so their page stays at 512 and no note claims a halving.
  struct Case {
    const char* what;
    std::vector<LightmapTile> tiles;
    uint32_t limit;
    size_t width;
    std::vector<std::string> notes;
    size_t first_w;  // the first tile's width after fitting
  } cases[] = {
      {"fits at once", many(3, 40, 40), 4096, 128, {}, 40},
      {"a limit under 256 counts as 256", many(1, 600, 600), 100, 256, {"lightmap tiles halved 2 times to fit a 256 atlas"}, 150},
      {"halving stops at the first fit", many(4, 300, 100), 256, 256, {"lightmap tiles halved 1 times to fit a 256 atlas"}, 150},
      {"1x1 tiles stay oversized without a note", many(1000, 1, 1), 256, 512, {}, 1},
      // Past 16384 no reader opens the page: the limit stops there.
      {"the limit tops out at 16384", empty_tile(16380, 1), 100000, 16384, {"lightmap tiles halved 1 times to fit a 16384 atlas"}, 8190},
  };
  for (const Case& c : cases) {
    bake::report::Report report;
    auto a = fit_atlas(c.tiles, {}, LightmapEncoding::LinearHdr, 2.2f, c.limit, report);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->width, c.width) << c.what;
    EXPECT_EQ(report.notes, c.notes) << c.what;
    EXPECT_EQ(a->rects[0].w, c.first_w) << c.what;
  }
  bake::report::Report report;
  // Without tiles there is no page at all, not even one with just the white block, although
  // `build_layered` itself would lay one out.
  EXPECT_FALSE(fit_atlas({}, {}, LightmapEncoding::LinearHdr, 2.2f, 4096, report));
}

// Layers are halved with their tiles and cut to the tile count.
TEST(LightmapAtlasFit, LayersFollowTheirTiles) {
  std::vector<LightmapTile> tiles = {tile(600, 2), tile(8, 8)};
  LightmapLayers l;
  // 1200 entries match the 600x2 tile. The colour is uniform, so averaging leaves it unchanged and
  // the checks below can demand exact values after two halvings.
  l.styles = {{2, std::vector<Rgb>(1200, {0.25f, 0.5f, 1})}};
  l.bump.emplace();
  for (auto& p : *l.bump) p.assign(1200, {0.5f, 0.5f, 0.5f});
  LightmapLayers extra;
  extra.styles = {{9, std::vector<Rgb>(3)}};  // belongs to no tile; never checked or kept
  bake::report::Report report;
  auto a = fit_atlas(tiles, {l, LightmapLayers{}, extra}, LightmapEncoding::LinearHdr, 2.2f, 256, report);
  ASSERT_TRUE(a);
  EXPECT_EQ(report.notes, std::vector<std::string>{"lightmap tiles halved 2 times to fit a 256 atlas"});
  ASSERT_EQ(a->styles.size(), 1u);
  const Rect& r = a->rects[0];
  EXPECT_EQ(r.w, 150u);
  // A side stops at one texel: the height goes 2, 1, 1 while the width goes 600, 300, 150.
  EXPECT_EQ(r.h, 1u);
  // Offset 149 is the last texel of the halved row, so this also shows that the style plane was
  // shrunk to the tile's new width.
  EXPECT_EQ(a->styles[0].texels[r.y * a->width + r.x + 149], (Rgb{0.25f, 0.5f, 1}));
  EXPECT_EQ((*a->bump)[2][r.y * a->width + r.x], (Rgb{0.5f, 0.5f, 0.5f}));
}

using Sample = testing::PilBlocks;

// Smooth tiles: colours along one line in colour space, as block encoders want.
std::vector<LightmapTile> smooth_tiles() {
  std::vector<LightmapTile> tiles;
  for (size_t k = 0; k < 3; ++k) {
    LightmapTile t;
    // Sizes come out as 6x5, 9x6 and 12x7. The baking tests hand tile 0 layers of 30 entries,
    // which is 6 * 5, so a change here must be carried over there.
    t.width = 6 + 3 * k;
    t.height = 5 + k;
    for (size_t y = 0; y < t.height; ++y)
      for (size_t x = 0; x < t.width; ++x)
      {
        // All three channels are linear in the single value g, which keeps each block's colours on
        // one line. The far corner of tile 2 reaches g = 0.97 and red 1.07, so the page also holds
        // a value above 1.
        float g = 0.03f * float(x) + 0.04f * float(y) + 0.2f * float(k);
        t.texels.push_back({0.1f + g, 0.8f - 0.5f * g, 0.3f + 0.25f * g});
      }
    tiles.push_back(std::move(t));
  }
  // Only tile 0 has sun bytes and only tile 1 has band-1 bytes; the other tiles show the planes'
  // default values in the same page.
  tiles[0].sun = std::vector<uint8_t>(tiles[0].texels.size(), 40);
  tiles[1].l1 = std::vector<std::array<uint8_t, 9>>(tiles[1].texels.size(), {60, 128, 200, 10, 20, 30, 128, 128, 128});
  return tiles;
}

// The byte expected for a plane value in a Gamma8 page: clamp, scale, round, with no transfer
// curve, because such a plane is already in gamma space. 0.5 gives 127.5 and so 128.
uint8_t gamma_byte(float v) { return uint8_t(std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Two comparisons per plane: the project's own decoder against the source plane, which bounds the
// loss of encoding, and Pillow's decoder as an independent reading of the same blocks.
TEST(LightmapAtlasBake, PagesDecodeBackCloseToTheirPlanes) {
  LightmapLayers bumped;
  bumped.bump.emplace();
  for (auto& p : *bumped.bump) p.assign(30, {0.2f, 0.4f, 0.6f});
  bumped.styles = {{4, std::vector<Rgb>(30, {0.7f, 0.1f, 0.2f})}};
  for (LightmapEncoding enc : {LightmapEncoding::Gamma8, LightmapEncoding::LinearHdr}) {
    SCOPED_TRACE(int(enc));
    Atlas a = Atlas::build_layered(smooth_tiles(), std::vector{bumped}, enc, 1.75f);
    tesk::BakedLightmap page = a.bake();
    const uint32_t w = uint32_t(a.width), h = uint32_t(a.height);
    EXPECT_EQ(page.gain, 1.75f);
    EXPECT_EQ(page.encoding, enc);
    ASSERT_TRUE(page.l1 && page.bump && page.sun_visibility);
    ASSERT_EQ(page.styles.size(), 1u);
    EXPECT_EQ(page.styles[0].style, 4);
    const bool gamma = enc == LightmapEncoding::Gamma8;
    // The planes encoded from floats, paired with their sources. The order fixes the index s used
    // to find each plane in Pillow's joined output.
    std::vector<std::pair<const tesk::BakedImage*, const std::vector<Rgb>*>> floats = {
        {&page.color, &a.color}, {&page.styles[0].color, &a.styles[0].texels}};
    for (size_t k = 0; k < 3; ++k) floats.push_back({&(*page.bump)[k], &(*a.bump)[k]});

    std::vector<Sample> samples;
    for (auto [img, plane] : floats) {
      EXPECT_EQ(img->width, w);
      EXPECT_EQ(img->height, h);
      EXPECT_EQ(img->mips, 1);
      EXPECT_EQ(img->layers, 1);
      EXPECT_EQ(img->encoding, gamma ? tesk::ImageEncoding::Bc7 : tesk::ImageEncoding::Bc6h);
      EXPECT_EQ(img->color, gamma ? tesk::ColorSpace::Srgb : tesk::ColorSpace::Linear);
      samples.push_back({gamma ? 7u : 6u, w, h, img->bytes});
    }
    for (const auto& img : *page.l1) {
      EXPECT_EQ(img.encoding, tesk::ImageEncoding::Bc7);
      EXPECT_EQ(img.color, tesk::ColorSpace::Linear);
    }
    EXPECT_EQ(page.sun_visibility->encoding, tesk::ImageEncoding::Bc4);
    EXPECT_EQ(page.sun_visibility->color, tesk::ColorSpace::Linear);

    // All planes are decoded in one call and come back end to end, so plane s starts at s * n *
    // channels, with four bytes per texel for BC7 and three for BC6H.
    std::vector<uint8_t> pil = testing::pillow_decode(samples);
    const size_t channels = gamma ? 4 : 3, n = size_t(w) * h;
    ASSERT_EQ(pil.size(), floats.size() * n * channels);
    // Compared inside the tiles and the white block, where a face samples; the spare
    // texels beside a footprint are black and make hard edges in their blocks.
    std::vector<size_t> inside;
    for (const Rect& r : a.rects)
      for (size_t y = r.y; y < r.y + r.h; ++y)
        for (size_t x = r.x; x < r.x + r.w; ++x) inside.push_back(y * w + x);
    for (size_t s = 0; s < floats.size(); ++s) {
      const auto& [img, plane] = floats[s];
      int worst = 0, worst_pil = 0;
      if (gamma) {
        auto ours = tesk::bc::decode(tesk::bc::Block::Bc7, w, h, img->bytes);
        for (size_t i : inside)
          for (size_t c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(int(ours[i * 4 + c]) - int(gamma_byte((*plane)[i][int(c)]))));
            worst_pil = std::max(worst_pil, std::abs(int(pil[s * n * 4 + i * 4 + c]) - int(ours[i * 4 + c])));
          }
      } else {
        auto ours = tesk::bc::decode_hdr(w, h, img->bytes);
        for (size_t i : inside)
          for (size_t c = 0; c < 3; ++c) {
            float want = std::max((*plane)[i][int(c)], 0.0f);
            // Scaled by 255 so that the limit of 8 below means the same for half-float pages as
            // for byte pages.
            worst = std::max(worst, int(std::abs(ours[i * 3 + c] - want) * 255.0f));
            // Pillow returns HDR blocks as bytes limited to 0..1, so its result is compared with
            // the clamped plane value: red 1.07 is expected as 255.
            int pil_want = int(std::clamp(want, 0.0f, 1.0f) * 255.0f);
            worst_pil = std::max(worst_pil, std::abs(int(pil[s * n * 3 + i * 3 + c]) - pil_want));
          }
      }
      EXPECT_LE(worst, 8) << "plane " << s;
      EXPECT_LE(worst_pil, gamma ? 0 : 8) << "plane " << s;  // BC7 decodes alike bit for bit
    }

    // Band-1 and sun planes are bytes already.
    for (size_t k = 0; k < 3; ++k) {
      auto px = tesk::bc::decode(tesk::bc::Block::Bc7, w, h, (*page.l1)[k].bytes);
      const Rect& r = a.rects[1];
      size_t i = (r.y + 1) * w + r.x + 1;
      // The nine band-1 bytes are spread over three RGB images, image k holding bytes 3k to 3k +
      // 2. Byte 3, set to 10 in tile 1, is therefore red of image 1.
      for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(px[i * 4 + c], (*a.l1)[i][k * 3 + c], 3) << k << " " << c;
    }
    auto sun = tesk::bc::decode(tesk::bc::Block::Bc4, w, h, page.sun_visibility->bytes);
    EXPECT_NEAR(sun[((a.rects[0].y + 2) * w + a.rects[0].x + 2) * 4], 40, 2);
    EXPECT_NEAR(sun[((a.rects[1].y + 2) * w + a.rects[1].x + 2) * 4], 255, 2);
  }
}

TEST(LightmapAtlasBake, SameBytesAtAnyThreadCount) {
  LightmapLayers styled;
  styled.styles = {{3, std::vector<Rgb>(30, {0.5f, 0.25f, 0.125f})}};
  for (LightmapEncoding enc : {LightmapEncoding::Gamma8, LightmapEncoding::LinearHdr}) {
    Atlas a = Atlas::build_layered(smooth_tiles(), std::vector{styled}, enc, 1.0f);
    std::vector<tesk::BakedLightmap> pages;
    for (size_t threads : {1, 8}) {
      tesk::pool::set_threads(threads);
      pages.push_back(a.bake());
    }
    // The thread count outlives the test, so the 8 left by the loop is replaced before other tests
    // run.
    tesk::pool::set_threads(0);
    EXPECT_TRUE(pages[0] == pages[1]) << int(enc);
  }
}

TEST(LightmapAtlasBake, Gamma8ClampsPlaneValues) {
  LightmapTile t;
  t.width = t.height = 1;
  // One value above the range, one below it and a NaN; they must become 255, 0 and 0 before the
  // conversion to a byte.
  t.texels = {{1.5f, -0.5f, NAN}};
  Atlas a = Atlas::build_layered(std::vector{t}, {}, LightmapEncoding::Gamma8, 1.0f);
  // Fill the page with the one value, so every block is flat and BC7 is exact.
  std::fill(a.color.begin(), a.color.end(), t.texels[0]);
  tesk::BakedLightmap page = a.bake();
  auto px = tesk::bc::decode(tesk::bc::Block::Bc7, uint32_t(a.width), uint32_t(a.height), page.color.bytes);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 0);
  EXPECT_FALSE(page.l1 || page.bump || page.sun_visibility);
  EXPECT_TRUE(page.styles.empty());
}

TEST(LightmapAtlasBake, ShortPlanesAreRefused) {
  Atlas a = Atlas::build_layered(std::vector{tile(2, 2)}, {}, LightmapEncoding::LinearHdr, 1.0f);
  a.color.resize(a.color.size() - 1);
  // A 2x2 tile and the white block make a 32x16 page of 512 texels; with one dropped, 511 * 3 =
  // 1533 floats remain. The two encodings check the size separately, hence the second message once
  // the encoding is switched.
  EXPECT_EQ(error_of([&] { a.bake(); }), "1533 floats for a 32x16 image");
  a.encoding = LightmapEncoding::Gamma8;
  EXPECT_EQ(error_of([&] { a.bake(); }), "lightmap plane is the wrong size");
}

TEST(LightmapAtlasBake, RecordedInTheReport) {
  auto layered = [](std::vector<uint8_t> styles, bool bump) {
    LightmapLayers l;
    for (uint8_t s : styles) l.styles.push_back({s, std::vector<Rgb>(1)});
    if (bump) l.bump.emplace(std::array<std::vector<Rgb>, 3>{std::vector<Rgb>(1), std::vector<Rgb>(1), std::vector<Rgb>(1)});
    return l;
  };
  // Notes name only what departs from a plain linear page. Style numbers are listed sorted and
  // merged over the tiles, {5, 1} and {2} giving "1, 2, 5", while band-1 data sets
  // `lightmap_directional` and adds no note.
  struct Case {
    LightmapEncoding enc;
    std::vector<LightmapLayers> layers;
    bool l1;
    std::vector<std::string> notes;
  } cases[] = {
      {LightmapEncoding::LinearHdr, {}, false, {}},
      {LightmapEncoding::Gamma8, {}, true, {"lightmap: 8-bit gamma pages"}},
      {LightmapEncoding::Gamma8, {layered({5, 1}, false), layered({2}, false)}, false, {"lightmap: 8-bit gamma pages; light style layers 1, 2, 5"}},
      {LightmapEncoding::LinearHdr, {layered({0}, true)}, false, {"lightmap: 3 bump basis planes; light style layers 0"}},
  };
  for (const Case& c : cases) {
    std::vector<LightmapTile> tiles = {tile(1, 1), tile(1, 1)};
    if (c.l1) tiles[0].l1.emplace(1);
    Atlas a = Atlas::build_layered(tiles, c.layers, c.enc, 1.0f);
    bake::report::Report report;
    record_page(a, report);
    EXPECT_EQ(report.notes, c.notes);
    ASSERT_TRUE(report.lightmap);
    // Three footprints of 12 do not fit side by side in 32, so the white block opens a second
    // shelf and the page is 32x32.
    EXPECT_EQ(*report.lightmap, (bake::report::LightmapSize{32, 32}));
    EXPECT_EQ(report.lightmap_directional, c.l1);
  }
}

}  // namespace
}  // namespace tesk_bake::assemble
