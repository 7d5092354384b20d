/*
 * Checks the cubemap filtering, block encoding and PNG export against independently computed
 * results. An analytic sky, sampled into a small cube, goes through the prefilter, and its second
 * level is compared with a slow sum over all source texels. Further tests pin level counts, error
 * texts, the order of faces inside the encoded bytes, and equality of results across thread
 * counts. The PNG test writes known values, decodes them with libspng and compares bytes. The
 * thread count is the one piece of state that outlives a test, so the test that changes it sets it
 * to 0 when done.
 */
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "bc/bc.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::cubemap {
namespace {

using tesk::Vec3;

// A smooth but clearly directional sky: brighter up and toward +x.
Vec3 radiance(Vec3 d) { return {std::exp(2.0f * d.y), 1.0f + d.x, 0.5f + 0.5f * d.z * d.z}; }

Cube smooth_cube(uint32_t n) {
  Faces faces;
  for (uint32_t f = 0; f < 6; ++f) {
    faces[f].resize(size_t(n) * n * 3);
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        Vec3 d = texel_direction(f, i, j, n);
        // Texel directions are not unit length, while the sky is defined on the unit sphere, so
        // the direction is normalized first.
        Vec3 c = radiance(d / tesk::length(d));
        float* p = &faces[f][(size_t(j) * n + i) * 3];
        p[0] = c.x, p[1] = c.y, p[2] = c.z;
      }
  }
  return Cube::from_faces(n, std::move(faces));
}

// The GGX-weighted mean of the source around n, summed over every source texel by
// its solid angle: sum src(L) D(H) (n.L) dw / sum D(H) (n.L) dw, H the half vector
// of n and L (the view is n), which is what the importance-sampled filter estimates.
Vec3 brute_force(const Cube& src, Vec3 n, float alpha) {
  double sum[3] = {}, weight = 0;
  uint32_t s = src.size;
  double a2 = double(alpha) * alpha;
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t j = 0; j < s; ++j)
      for (uint32_t i = 0; i < s; ++i) {
        Vec3 d = texel_direction(f, i, j, s);
        double len = tesk::length(d);
        Vec3 l = d / float(len);
        double nl = tesk::dot(n, l);
        // Light from below the horizon adds nothing. The skip also keeps n + l away from zero, so
        // the half vector below has a value to dereference.
        if (nl <= 0) continue;
        Vec3 h = *tesk::normalized(n + l);
        double nh = tesk::dot(n, h);
        double dd = a2 / (M_PI * std::pow(nh * nh * (a2 - 1) + 1, 2));
        // Solid angle of a texel on a face plane at distance 1: area (2 / s)², over len² for
        // distance and over len again for the tilt. It needs the length from before normalizing.
        double dw = 4.0 / (len * len * len * s * s);
        double w = dd * nl * dw;
        const float* c = &src.faces[f][(size_t(j) * s + i) * 3];
        for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] * w;
        weight += w;
      }
  return {float(sum[0] / weight), float(sum[1] / weight), float(sum[2] / weight)};
}

TEST(CubeFilter, MatchesBruteForceGgx) {
  Cube c = smooth_cube(8);
  struct Case {
    uint32_t levels;
    float roughness;  // of level 1
  };
  // Level 1 of a chain has roughness 1 / (levels - 1): 1 for two levels, 0.5 for three. Alpha is
  // its square, so 0.5 gives 0.25.
  for (Case k : {Case{2, 1.0f}, Case{3, 0.5f}}) {
    auto chain = prefilter(c, k.levels, 4096);
    ASSERT_EQ(chain.size(), k.levels);
    const Cube& l1 = chain[1];
    ASSERT_EQ(l1.size, 4u);
    float alpha = std::max(k.roughness * k.roughness, 0.001f);
    double worst = 0;
    for (uint32_t f = 0; f < 6; ++f)
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) {
          Vec3 n = *tesk::normalized(texel_direction(f, i, j, 4));
          Vec3 want = brute_force(c, n, alpha);
          const float* got = &l1.faces[f][(j * 4 + i) * 3];
          // The error is relative, so the dim and the bright parts of the sky count alike.
          for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, double(std::fabs(got[ch] - want[ch]) / std::fabs(want[ch])));
        }
    EXPECT_LT(worst, 0.03) << "levels " << k.levels;
  }
}

TEST(CubeFilter, LevelCountsAndSizes) {
  Cube c = smooth_cube(8);
  struct Case {
    uint32_t levels;
    std::vector<uint32_t> sizes;
  };
  // Zero levels still give the source itself, and sizes stop at 1 once halving reaches it: 8, 4,
  // 2, 1, 1, 1.
  const Case cases[] = {{0, {8}}, {1, {8}}, {2, {8, 4}}, {4, {8, 4, 2, 1}}, {6, {8, 4, 2, 1, 1, 1}}};
  for (const auto& k : cases) {
    auto chain = prefilter(c, k.levels, 8);
    std::vector<uint32_t> sizes;
    for (const auto& l : chain) sizes.push_back(l.size);
    EXPECT_EQ(sizes, k.sizes) << k.levels;
    EXPECT_EQ(chain[0], c);
  }
  // Without samples every texel falls back to the source along its direction.
  auto plain = prefilter(c, 2, 0);
  EXPECT_EQ(plain[1], c.resize(4));

  tesk::BakedImage img = bake(c, 8);
  EXPECT_EQ(img.width, 8u);
  EXPECT_EQ(img.height, 8u);
  EXPECT_EQ(img.mips, 4);
  EXPECT_EQ(img.layers, 6);
  EXPECT_EQ(img.encoding, tesk::ImageEncoding::Bc6h);
  EXPECT_EQ(img.color, tesk::ColorSpace::Linear);
  // 8x8, 4x4, 2x2 and 1x1 faces are 4, 1, 1 and 1 blocks of 16 bytes.
  EXPECT_EQ(img.bytes.size(), size_t(6) * (4 + 1 + 1 + 1) * 16);
  EXPECT_EQ(bake(Cube::black(1), 8).mips, 1);
  // Halving rounds down, so a side of 5 gives 5, 2, 1.
  EXPECT_EQ(bake(smooth_cube(5), 8).mips, 3);
}

TEST(CubeFilter, EncodeErrors) {
  auto message = [](const std::vector<Cube>& levels) {
    try {
      encode(levels);
    } catch (const tesk::Error& e) {
      return e.message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message({}), "a cubemap needs at least one level");
  // Level 1 matches its expected 4, so the first mismatch is level 2, where half of 4 is expected.
  EXPECT_EQ(message({Cube::black(8), Cube::black(4), Cube::black(1)}), "level 2 is 1 where 2 was expected");
  EXPECT_EQ(message({Cube::black(8), Cube::black(8)}), "level 1 is 8 where 4 was expected");
  EXPECT_EQ(message({Cube::black(1), Cube::black(1), Cube::black(1)}), "no error");
  // An empty cube has no blocks to store.
  EXPECT_EQ(message({Cube::black(0)}), "level 0 is 0 where 1 was expected");
  EXPECT_THROW(bake(Cube::black(0), 4), tesk::Error);
  // Each of these sizes is valid, since 1 may repeat, so only the count can be refused.
  EXPECT_EQ(message(std::vector<Cube>(256, Cube::black(1))), "a cubemap of 256 levels is past 255");
}

TEST(CubeFilter, EncodedFacesDecodeInOrder) {
  // Each face of each level a distinct flat colour, so a swapped block shows.
  std::vector<Cube> levels;
  for (uint32_t size : {8u, 4u, 2u, 1u}) {
    Cube c = Cube::black(size);
    for (uint32_t f = 0; f < 6; ++f)
      for (size_t k = 0; k < c.faces[f].size(); k += 3) c.faces[f][k] = float(f + 1) * 0.25f + float(size);
    // Only red is set: face 2 of the level of size 4 holds 0.75 + 4 = 4.75. Faces next to each
    // other differ by 0.25, more than the 1% tolerance, which is at most 0.095 at the largest
    // value, 9.5.
    levels.push_back(std::move(c));
  }
  tesk::BakedImage img = encode(levels);
  for (uint32_t mip = 0; mip < 4; ++mip)
    for (uint32_t f = 0; f < 6; ++f) {
      auto off = img.offset(mip, f);
      auto len = img.level_bytes(mip);
      ASSERT_TRUE(off && len);
      // One 16-byte block is enough, even where a face has four, because the whole face is one
      // colour.
      std::vector<uint8_t> block(img.bytes.begin() + *off, img.bytes.begin() + *off + 16);
      float rgb[48];
      tesk::bc::decode_bc6h_block(block.data(), rgb);
      float want = levels[mip].faces[f][0];
      EXPECT_NEAR(rgb[0], want, want * 0.01f) << mip << " " << f;
    }
}

TEST(CubeFilter, SameBytesAtAnyThreadCount) {
  Cube c = smooth_cube(16);
  // Index 7 is the green channel of texel 2.
  c.faces[3][7] = 40.0f;  // a hot texel
  tesk::pool::set_threads(1);
  auto one = bake(c, 16);
  auto one_resized = c.resize(11);
  tesk::pool::set_threads(8);
  auto eight = bake(c, 16);
  auto eight_resized = c.resize(11);
  tesk::pool::set_threads(0);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one_resized, eight_resized);
}

std::vector<uint8_t> decode_rgb(const std::string& path, uint32_t& w, uint32_t& h) {
  auto bytes = tesk::fs::read_file(path);
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  // libspng reads from this buffer without copying it, so bytes must outlive the context. Being
  // declared first, it is destroyed last.
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
  EXPECT_EQ(ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(ihdr.bit_depth, 8);
  w = ihdr.width, h = ihdr.height;
  size_t len = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &len);
  std::vector<uint8_t> out(len);
  EXPECT_EQ(spng_decode_image(ctx.get(), out.data(), len, SPNG_FMT_RGB8, 0), 0);
  return out;
}

TEST(CubeFilter, WritePng) {
  // The process id keeps test runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("cube_png_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Channel values and the bytes they become (x / (x + 1), gamma 1 / 2.2).
  struct Case {
    float value;
    uint8_t byte;
  };
  // For example 3 maps to 0.75, and 0.75^(1 / 2.2) × 255 rounds to 224. The formula alone would
  // not do for the special values: -2 would map to 2, and infinity to NaN.
  const Case cases[] = {{0.0f, 0},      {1.0f, 186},  {3.0f, 224},      {0.25f, 123}, {100.0f, 254},
                        {-2.0f, 0},     {NAN, 0},     {INFINITY, 255}, {1e30f, 255}};
  const uint32_t n = 3;
  Cube c = Cube::black(n);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t t = 0; t < n * n; ++t)
      for (uint32_t ch = 0; ch < 3; ++ch) c.faces[f][t * 3 + ch] = cases[(f * 3 + t + ch) % std::size(cases)].value;
  std::string path = (dir / "cube.png").string();
  write_png(c, path);
  uint32_t w = 0, h = 0;
  auto rgb = decode_rgb(path, w, h);
  ASSERT_EQ(w, 6 * n);
  ASSERT_EQ(h, n);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t ch = 0; ch < 3; ++ch) {
          uint32_t t = j * n + i;
          // The faces lie side by side in one row, face f starting at column f × n, so texel (1,
          // 0) of face 2 is at column 7.
          EXPECT_EQ(rgb[(j * w + f * n + i) * 3 + ch], cases[(f * 3 + t + ch) % std::size(cases)].byte)
              << f << " " << i << " " << j << " " << ch;
        }
  EXPECT_THROW(write_png(c, (dir / "cube.jpg").string()), tesk::Error);
  // The writer reports a missing parent directory as an error instead of creating it.
  EXPECT_THROW(write_png(c, (dir / "missing" / "cube.png").string()), tesk::Error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tesk_bake::cubemap
