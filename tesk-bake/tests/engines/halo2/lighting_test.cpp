/*
 * Checks how Halo 2 lightmap data turns into tile pages, per-texel light directions, a sun
 * direction and vertex colours, on small inputs built in memory. Directions enter an `Incident`
 * through `splat` or are written straight into its `splats`, keyed by tile index; `finish` then
 * encodes them into `l1` and rewrites the tile's colours in place. Because of that, a test
 * comparing against the inputs has to copy them before calling `finish`. The central test keeps a
 * slow, literal form of the texel rule and demands the same bytes and bit-identical colours from
 * `finish`.
 */
#include "engines/halo2/lighting/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "map_writer.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using tesk::Vec3;
using tesk_bake::ir::LightmapTile;

namespace {

// Repeats one encoded direction for three bands. A zero component encodes as 128, so bands(128,
// 128, 128) means no direction.
std::array<uint8_t, 9> bands(uint8_t x, uint8_t y, uint8_t z) { return {x, y, z, x, y, z, x, y, z}; }

}  // namespace

TEST(Halo2Lighting, PageWithTheTopBitTouchesNothing) {
  const vfs::Maps none;  // no caches: any read would fail
  lighting::Pages pages(7u);
  tesk_bake::bake::report::Report report;
  // 0x8001 has low bits that would otherwise name page 1, so the rule depends on the top bit and
  // not on the single value 0xFFFF.
  EXPECT_EQ(pages.tile(none, 0xFFFF, report), (std::pair<bool, uint32_t>{false, 0}));
  EXPECT_EQ(pages.tile(none, 0x8001, report), (std::pair<bool, uint32_t>{false, 0}));
  EXPECT_TRUE(pages.tiles.empty());
  EXPECT_TRUE(report.notes.empty());
}

TEST(Halo2Lighting, SunEstimateTakesTheHeaviestSamples) {
  // The heaviest 400 point along x, the next 100 along y, the rest along -x.
  auto run = [](size_t n) {
    lighting::Incident inc;
    for (size_t i = 0; i < n; ++i) {
      const Vec3 d = i < 400 ? Vec3{1, 0, 0} : i < 500 ? Vec3{0, 1, 0} : Vec3{-1, 0, 0};
      // Weights fall as i grows, so sample order is also rank order.
      inc.samples.emplace_back(d, float(n - i));
    }
    return inc.sun_estimate();
  };
  EXPECT_EQ(run(99), std::nullopt);
  const auto thousand = run(1000);  // the top 100: all x
  ASSERT_TRUE(thousand);
  EXPECT_NEAR(thousand->x, 1, 1e-6);
  // Weights rank the samples but do not scale them: the plain sum is (400, 100, 0), which
  // normalises to (4, 1, 0) / sqrt(17). A weighted sum would lean further towards x and miss the
  // tolerance.
  const auto many = run(5000);  // the top 500: 400 x and 100 y
  ASSERT_TRUE(many);
  EXPECT_NEAR(many->x, 4 / std::sqrt(17.0f), 1e-5);
  EXPECT_NEAR(many->y, 1 / std::sqrt(17.0f), 1e-5);
}

TEST(Halo2Lighting, FinishEncodesTheWorkedTexels) {
  struct Case {
    Vec3 colour, d;
    std::array<uint8_t, 9> bytes;
    Vec3 after;
  };
  // Second row: the direction lies flat, so the gain is 1 / 0.25 = 4 and the direction scale 1 -
  // 1/4 = 0.75; 0.75 * 127 = 95.25 rounds to 95, plus 128 gives 223. First row: straight up leaves
  // no room for gain, so the colour stays. Third row: black has no usable gain and takes the
  // neutral bytes.
  const std::vector<Case> table = {
      {{0.5f, 0.5f, 0.5f}, {0, 0, 1}, bands(128, 128, 255), {0.5f, 0.5f, 0.5f}},
      {{0.25f, 0.25f, 0.25f}, {1, 0, 0}, bands(223, 128, 128), {1, 1, 1}},
      {{0, 0, 0}, {1, 0, 0}, bands(128, 128, 128), {0, 0, 0}},
  };
  for (const Case& c : table) {
    std::vector<LightmapTile> tiles(1);
    tiles[0].width = tiles[0].height = 1;
    tiles[0].texels = {c.colour};
    lighting::Incident inc;
    inc.splats.emplace(0, tesk_bake::ir::Splat::make(1, 1));
    inc.splats.at(0).texels[0] = c.d;
    inc.splats.at(0).covered[0] = 1;
    tesk_bake::bake::report::Report report;
    inc.finish(tiles, report);
    ASSERT_TRUE(tiles[0].l1);
    EXPECT_EQ((*tiles[0].l1)[0], c.bytes);
    EXPECT_EQ(tiles[0].texels[0], c.after);
    // The splat is filled by hand, without calling `splat`, so the note reports 0 vertices.
    EXPECT_EQ(report.notes,
              (std::vector<std::string>{
                  "lightmap incident direction: 1 of 1 texels on 1 pages, from 0 vertices (0 without the stream)"}));
  }
}

// The texel rule as first written (std::round, two reciprocals, no shortcuts), against
// `finish` over texels of every kind: dim, bright, boosted, capped, long and short
// directions, exact halves of the byte steps, and uncovered ones.
TEST(Halo2Lighting, FinishAgreesWithThePlainRule) {
  auto byte = [](float v) {
    // With this argument order std::min hands a NaN through, and the next line maps it to 0 before
    // the cast, which would be undefined for NaN.
    v = std::min(v, 1.0f);
    if (std::isnan(v)) return uint8_t(0);
    return uint8_t(std::clamp(std::round(v * 127.0f) + 128.0f, 0.0f, 255.0f));
  };
  for (int step = -128; step <= 128; ++step) {
    // Halfway between two byte steps, where std::round goes away from zero; a round-to-even
    // shortcut would differ here. The range runs past both ends, so the clamps to 0 and 255 are
    // reached too.
    const float half = (float(step) + 0.5f) / 127.0f;
    EXPECT_EQ(lighting::encode_direction({half, -half, float(step) / 127.0f}),
              bands(byte(half), byte(-half), byte(float(step) / 127.0f)))
        << step;
  }
  // Four texels at a time and the last few one by one (a count not a multiple of
  // four), with and without direction bytes on the half steps.
  auto run = [&](size_t w, size_t h, bool ties) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    std::mt19937 rng(87);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const size_t n = w * h;
    std::vector<LightmapTile> tiles(1);
    tiles[0].width = w;
    tiles[0].height = h;
    lighting::Incident inc;
    inc.splats.emplace(0, tesk_bake::ir::Splat::make(w, h));
    auto& sp = inc.splats.at(0);
    for (size_t j = 0; j < n; ++j) {
      // The doubled directions can exceed length 1, and the 1e-7 ones stay below the 1e-6 cut-off
      // and come out neutral.
      const float scale = j % 5 == 0 ? 2.0f : j % 5 == 1 ? 1e-7f : 1.0f;
      Vec3 d{unit(rng) * scale, unit(rng) * scale, unit(rng) * scale};
      if (j % 7 == 0) d.z = std::fabs(d.z);
      // The y channel equals c and is the largest finite one, so the gain limit 1 / c is 50, about
      // 1.67, or below 1, where the gain is held at 1.
      const float c = j % 3 == 0 ? 0.02f : j % 3 == 1 ? 0.6f : 1.5f;
      tiles[0].texels.push_back({c * (0.5f + 0.5f * std::fabs(unit(rng))), c, c * 0.25f});
      // Hostile streams: NaN and infinite directions and colours.
      const float nan = std::nanf(""), inf = INFINITY;
      if (j % 97 == 0) d.y = nan;
      if (j % 89 == 0) d.z = j % 2 ? inf : -inf;
      if (j % 83 == 0) tiles[0].texels.back().x = j % 2 ? nan : inf;
      sp.texels[j] = d;
      sp.covered[j] = j % 11 != 0;
      // Straight up, the direction keeps its length: its z byte lands on every half step.
      if (ties && j % 13 == 5) {
        // This comes after the NaN and infinity writes so that it overrides them. With x and y
        // zero, length and z agree, so the direction scale is 1 and the half step survives to the
        // encoder.
        sp.texels[j] = {0, 0, (float(j / 13 % 128) + 0.5f) / 127.0f};
        sp.covered[j] = 1;
        tiles[0].texels.back() = {0.3f, 0.3f, 0.3f};
      }
    }
    const std::vector<Vec3> before = tiles[0].texels;
    tesk_bake::ir::Splat grown = sp;  // finish dilates first
    grown.dilate(2);
    const std::vector<tesk_bake::ir::Rgb> directions = grown.texels;
    const std::vector<uint8_t> covered = grown.covered;
    tesk_bake::bake::report::Report report;
    inc.finish(tiles, report);
    ASSERT_TRUE(tiles[0].l1);
    size_t boosted = 0;
    for (size_t j = 0; j < n; ++j) {
      Vec3 colour = before[j], d = directions[j];
      std::array<uint8_t, 9> bytes = bands(128, 128, 128);
      const float len = tesk::length(d), m = std::min(len, 1.0f);
      const float cmax = std::max({colour.x, colour.y, colour.z, 0.0f});
      // Written as a negated test so that NaN lengths or colours, for which both comparisons are
      // false, still go through the rule as covered texels.
      if (covered[j] && !(cmax < 1e-6f || m < 1e-6f)) {
        const float nz = std::max(d.z, 0.0f);
        float p = 1.0f / cmax;
        // Gain p and scale k are chosen so that p * (1 - k * (m - nz)) = 1. For colour 0.25 and d
        // = (0.8, 0, 0.6), p = min(1 / 0.6, 4) = 1.67 and k = 0.4 / 0.4 = 1. The first limit keeps
        // k from passing 1, the second keeps the brightest channel from passing 1.
        if (1.0f - m + nz > 1e-6f) p = std::min(1.0f / (1.0f - m + nz), 1.0f / cmax);
        p = std::max(p, 1.0f);
        // A nearly upright direction would divide by almost zero, so it keeps full scale.
        const float k = m - nz <= 1e-4f ? 1.0f : std::clamp((1.0f - 1.0f / p) / (m - nz), 0.0f, 1.0f);
        if (len > 1) d = d / len;
        bytes = bands(byte(std::max(k * d.x, -1.0f)), byte(std::max(k * d.y, -1.0f)), byte(std::max(k * d.z, -1.0f)));
        colour = {std::min(colour.x * p, 1.0f), std::min(colour.y * p, 1.0f), std::min(colour.z * p, 1.0f)};
        boosted += p > 1.0f;
      }
      EXPECT_EQ((*tiles[0].l1)[j], bytes) << j;
      EXPECT_EQ(std::memcmp(&tiles[0].texels[j], &colour, sizeof colour), 0) << j;  // NaNs too
    }
    // Guards against a vacuous pass: over a tenth of the texels must really have been brightened.
    EXPECT_GT(boosted, n / 10);
  };
  // 4096 texels divide evenly by four; 63 x 65 = 4095 leaves three for the one-by-one path.
  run(64, 64, false);
  run(63, 65, true);

  // A tile with more texels than its splat: those past the splat take no direction.
  tesk_bake::bake::report::Report report;
  std::vector<LightmapTile> wide(1);
  wide[0].width = wide[0].height = 64;
  wide[0].texels.assign(64 * 64 + 300, Vec3{0.5f, 0.5f, 0.5f});
  lighting::Incident small;
  small.splats.emplace(0, tesk_bake::ir::Splat::make(64, 64));
  auto& ssp = small.splats.at(0);
  for (size_t j = 0; j < ssp.texels.size(); ++j) {
    ssp.texels[j] = {0.3f, -0.2f, 0.5f};
    ssp.covered[j] = 1;
  }
  small.finish(wide, report);
  ASSERT_TRUE(wide[0].l1);
  ASSERT_EQ(wide[0].l1->size(), wide[0].texels.size());
  // Shows that the splat was applied at all, so the neutral bytes past it mean something.
  EXPECT_NE((*wide[0].l1)[0], bands(128, 128, 128));
  for (size_t j = 64 * 64; j < wide[0].l1->size(); ++j) EXPECT_EQ((*wide[0].l1)[j], bands(128, 128, 128)) << j;
}

TEST(Halo2Lighting, SplatCountsVerticesPerMeshAndShortStreams) {
  std::vector<LightmapTile> tiles(1);
  tiles[0].width = tiles[0].height = 4;
  tiles[0].texels.assign(16, Vec3{0.5f, 0.5f, 0.5f});
  std::vector<tesk_bake::ir::SceneVertex> v(4);
  for (int k = 0; k < 4; ++k) {
    v[k].normal = {0, 0, 1};
    v[k].lightmap_uv = {float(k & 1), float(k >> 1)};
  }
  const std::vector<Vec3> stream(4, Vec3{0, 0, 1});
  // Two triangles share the diagonal 0-3, giving six corners over four vertices; the count of 4
  // below shows that shared vertices are counted once per call.
  const std::vector<std::array<uint32_t, 3>> tris = {{0, 1, 3}, {0, 3, 2}};
  lighting::Incident inc;
  inc.splat(0, tiles, v, stream, tris);
  EXPECT_EQ(inc.vertices, 4u);
  EXPECT_EQ(inc.samples.size(), 4u);
  inc.splat(0, tiles, v, stream, tris);
  EXPECT_EQ(inc.vertices, 8u);
  // Three directions for four vertices: the mesh is left out of `vertices`, and `without_stream`
  // grows by 6, the number of triangle corners, not by 4.
  inc.splat(0, tiles, v, std::vector<Vec3>(3), tris);
  EXPECT_EQ(inc.without_stream, 6u);
  inc.splat(5, tiles, v, stream, tris);  // no such tile
  EXPECT_EQ(inc.vertices, 8u);
  EXPECT_EQ(inc.splats.size(), 1u);
}

TEST(Halo2Lighting, BucketColours) {
  Tag t("ltmp", "l", 16);
  const size_t bucket = t.block(0, 1, 48);
  SectionSpec s;
  std::vector<uint8_t> bytes;
  // The first byte of each colour is its vertex number, so the results show which vertices were
  // read.
  for (int k = 0; k < 6; ++k) bytes.insert(bytes.end(), {uint8_t(k), 1, 2, 3});
  s.streams = {{0x30, 4, bytes}};
  write_section(t, bucket, s, Layout::Bucket);
  // Each 12-byte ref holds its bucket index at offset 2 and its first-vertex block at offset 4.
  const size_t refs = t.block(8, 3, 12);
  t.u16(refs + 2, 0);
  const size_t first = t.block(refs + 4, 1, 2);
  t.u16(first, 2);
  t.u16(refs + 12 + 2, 0xFFFF);
  t.u16(refs + 24 + 2, 0);  // no first-vertex block: from 0
  const cache::Cache c = cache::Cache::parse("b.map", write_tags({t}, "s"));
  const cache::Ref r = c.address(c.tags[0].address);
  const auto b = lighting::Buckets::make(r.block(0, 48), r.block(8, 12));
  using Colours = std::optional<std::vector<std::array<uint8_t, 4>>>;
  EXPECT_EQ(b.colors(0, 2), (Colours{{{2, 1, 2, 3}, {3, 1, 2, 3}}}));
  // Starting at vertex 2, five colours would end at 7, but the stream holds 6; the whole request
  // fails instead of returning a shortened list.
  EXPECT_EQ(b.colors(0, 5), std::nullopt);  // runs past the stream
  EXPECT_EQ(b.colors(1, 1), std::nullopt);  // bucket -1
  EXPECT_EQ(b.colors(2, 1), (Colours{{{0, 1, 2, 3}}}));
  EXPECT_EQ(b.colors(3, 1), std::nullopt);  // no such ref
}
