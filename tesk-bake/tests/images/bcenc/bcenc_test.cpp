#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "bc/bc.h"
#include "bc/tables.h"
#include "core/pool.h"
#include "images/bcenc/bcenc.h"
#include "images/bcenc/kernels.h"

#include "support/pillow.h"

namespace tesk_bake::bcenc {
namespace {

using tesk::bc::Block;

// Smooth gradients with a little noise and a few hard edges: the kind of content that
// exercises every mode family.
std::vector<uint8_t> test_image(uint32_t w, uint32_t h, uint32_t channels, uint32_t seed, bool alpha_varies) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) {
        double v = 128 + 100 * std::sin(0.11 * x * (c + 1) + 0.07 * y) + double(rng() % 9) - 4;
        if (((x / 7) + (y / 5)) % 3 == 0) v = 255 - v;
        if (c == 3) v = alpha_varies ? (x * 37 + y * 11) % 256 : 255;
        px[(size_t(y) * w + x) * channels + c] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
  return px;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t stride_a, uint32_t stride_b,
            uint32_t channels, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < channels; ++c) {
      double d = double(a[i * stride_a + c]) - double(b[i * stride_b + c]);
      se += d * d;
    }
  double mse = se / double(n * channels);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(BcencPadding, RepeatsLastColumnAndRow) {
  // 5x3 single-channel texels 0..14 pad to 8x4.
  std::vector<uint8_t> t(15);
  for (int i = 0; i < 15; ++i) t[i] = uint8_t(i);
  Padded p = pad_to_blocks(t, 5, 3, 1);
  ASSERT_EQ(p.width, 8u);
  ASSERT_EQ(p.height, 4u);
  const uint8_t want[32] = {0,  1,  2,  3,  4,  4,  4,  4,  5,  6,  7,  8,  9,  9,  9,  9,
                            10, 11, 12, 13, 14, 14, 14, 14, 10, 11, 12, 13, 14, 14, 14, 14};
  EXPECT_EQ(p.texels, std::vector<uint8_t>(want, want + 32));
  Padded same = pad_to_blocks(std::vector<uint8_t>(32, 7), 4, 4, 2);
  EXPECT_EQ(same.width, 4u);
  EXPECT_EQ(same.texels.size(), 32u);
}

TEST(BcencBands, RowsPerBand) {
  struct Case {
    uint32_t padded_height;
    size_t threads;
    uint32_t rows;
  } cases[] = {
      {1024, 8, 64}, {16, 8, 16}, {20, 1, 16}, {4, 4, 16}, {100, 2, 28}, {1024, 1, 512}, {68, 3, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(band_rows(c.padded_height, c.threads), c.rows) << c.padded_height;
}

TEST(BcencHalf, Conversion) {
  struct Case {
    float in;
    uint16_t out;
  } cases[] = {
      {-1.0f, 0},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0x7BFF},
      {65536.0f, 0x7BFF},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},  // rounds past the largest half
      {1.0f, 0x3C00},
      {0.5f, 0x3800},
      {2.0f, 0x4000},
      {1.0f + 1.0f / 2048, 0x3C01},  // tie rounds away from zero
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},  // tie at the smallest subnormal
      {std::ldexp(1.0f, -26), 0},
      {std::ldexp(3.0f, -25), 0x0002},  // 1.5 ulps: tie away from zero
  };
  for (const Case& c : cases) EXPECT_EQ(to_unsigned_half(c.in), c.out) << c.in;
}

using Sample = testing::PilBlocks;

struct Encoded {
  Block block;
  uint32_t pil_n, pil_channels;
  uint32_t w, h;  // padded sizes of the data
  std::vector<uint8_t> source;  // the texels as RGBA, padded
  std::vector<uint8_t> data;
  double min_psnr;
  uint32_t channels;  // compared channels
};

std::vector<uint8_t> as_rgba(const std::vector<uint8_t>& t, uint32_t w, uint32_t h, uint32_t ch) {
  Padded p = pad_to_blocks(t, w, h, ch);
  std::vector<uint8_t> out(size_t(p.width) * p.height * 4, 255);
  for (size_t i = 0; i < size_t(p.width) * p.height; ++i)
    for (uint32_t c = 0; c < ch; ++c) out[i * 4 + c] = p.texels[i * ch + c];
  return out;
}

// Every kernel's blocks decode to the same texels through our decoder and Pillow's, and
// stay close to the source; sizes cover padding and band edges.
TEST(BcencKernels, DecodeAlikeAndClose) {
  struct Size {
    uint32_t w, h;
  } sizes[] = {{5, 3}, {64, 16}, {48, 17}, {33, 70}};
  std::vector<Encoded> all;
  uint32_t seed = 1;
  for (Size sz : sizes) {
    uint32_t pw = (sz.w + 3) & ~3u, ph = (sz.h + 3) & ~3u;
    auto one = test_image(sz.w, sz.h, 1, seed++, false);
    all.push_back({Block::Bc4, 4, 1, pw, ph, as_rgba(one, sz.w, sz.h, 1), bc4(one, sz.w, sz.h), 34, 1});
    auto two = test_image(sz.w, sz.h, 2, seed++, false);
    all.push_back({Block::Bc5, 5, 3, pw, ph, as_rgba(two, sz.w, sz.h, 2), bc5(two, sz.w, sz.h), 34, 2});
    auto opaque = test_image(sz.w, sz.h, 4, seed++, false);
    all.push_back({Block::Bc7, 7, 4, pw, ph, as_rgba(opaque, sz.w, sz.h, 4), bc7(opaque, sz.w, sz.h, false), 30, 3});
    auto alpha = test_image(sz.w, sz.h, 4, seed++, true);
    all.push_back({Block::Bc7, 7, 4, pw, ph, as_rgba(alpha, sz.w, sz.h, 4), bc7(alpha, sz.w, sz.h, true), 27, 4});
  }
  std::vector<Sample> samples;
  for (const Encoded& e : all) {
    ASSERT_EQ(e.data.size(), size_t(e.w / 4) * (e.h / 4) * (e.block == Block::Bc4 ? 8 : 16));
    samples.push_back({e.pil_n, e.w, e.h, e.data});
  }
  std::vector<uint8_t> pil = testing::pillow_decode(samples);
  size_t at = 0;
  for (const Encoded& e : all) {
    auto ours = tesk::bc::decode(e.block, e.w, e.h, e.data);
    size_t n = size_t(e.w) * e.h;
    EXPECT_GE(psnr(ours, e.source, 4, 4, e.channels, n), e.min_psnr) << int(e.block) << " " << e.w << "x" << e.h;
    ASSERT_LE(at + n * e.pil_channels, pil.size());
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i)
      for (uint32_t c = 0; c < std::min(e.pil_channels, e.block == Block::Bc5 ? 2u : 4u); ++c)
        if (pil[at + i * e.pil_channels + c] != ours[i * 4 + c]) ++bad;
    EXPECT_EQ(bad, 0u) << int(e.block) << " " << e.w << "x" << e.h;
    at += n * e.pil_channels;
  }
}

TEST(BcencKernels, FlatBlocksAreExact) {
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    uint8_t rgba[4] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(i % 2 ? 255 : rng())};
    std::vector<uint8_t> img(64);
    for (int t = 0; t < 16; ++t) std::memcpy(&img[4 * t], rgba, 4);
    auto data = bc7(img, 4, 4, true);
    EXPECT_EQ(tesk::bc::decode(Block::Bc7, 4, 4, data), img) << i;
    std::vector<uint8_t> one(16, rgba[0]);
    auto b4 = bc4(one, 4, 4);
    auto dec = tesk::bc::decode(Block::Bc4, 4, 4, b4);
    for (int t = 0; t < 16; ++t) EXPECT_EQ(dec[4 * t], rgba[0]);
  }
}

TEST(BcencKernels, Bc6hCloseInHalfSteps) {
  struct Size {
    uint32_t w, h;
  } sizes[] = {{5, 3}, {32, 17}};
  for (Size sz : sizes) {
    std::vector<float> hdr(size_t(sz.w) * sz.h * 3);
    for (uint32_t y = 0; y < sz.h; ++y)
      for (uint32_t x = 0; x < sz.w; ++x)
        for (int c = 0; c < 3; ++c)
          hdr[(size_t(y) * sz.w + x) * 3 + c] = (0.05f + 3.0f * float(x + y + 1) / float(sz.w + sz.h)) * float(c + 1) / 3.0f;
    auto data = bc6h(hdr, sz.w, sz.h);
    auto back = tesk::bc::decode_hdr(sz.w, sz.h, data);
    double worst = 0;
    for (size_t i = 0; i < hdr.size(); ++i) worst = std::max(worst, std::fabs(double(back[i]) / hdr[i] - 1.0));
    EXPECT_LT(worst, 0.08) << sz.w << "x" << sz.h;
  }
  // Missing rows decode as black.
  std::vector<float> short_rows(4 * 2 * 3, 1.0f);
  auto back = tesk::bc::decode_hdr(4, 4, bc6h(short_rows, 4, 4));
  EXPECT_NEAR(back[0], 1.0f, 0.01f);
  EXPECT_EQ(back[3 * 12], 0.0f);
}

// Images that each call for one mode family: the error must stay near what that family
// can reach, so a broken partition, rotation or alpha path shows as a drop.
TEST(BcencKernels, Bc7ModeFamiliesReachTheirQuality) {
  struct Case {
    const char* name;
    bool alpha;
    double min_psnr;
    uint8_t (*texel)(uint32_t x, uint32_t y, uint32_t c);
  } cases[] = {
      {"smooth gradient", false, 50,
       [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(c == 3 ? 255 : 40 + 6 * x + 3 * y + 20 * c); }},
      {"two colours split by a diagonal", false, 90,
       [](uint32_t x, uint32_t y, uint32_t c) {
         const uint8_t a[3] = {200, 30, 90}, b[3] = {20, 180, 60};
         return uint8_t(c == 3 ? 255 : ((x % 4) + (y % 4) < 3 ? a[c] : b[c]));
       }},
      {"blue apart from red and green", false, 40,
       [](uint32_t x, uint32_t y, uint32_t c) {
         if (c == 3) return uint8_t(255);
         if (c == 2) return uint8_t(15 * (y % 4) * 4 + 7 * (x % 2));
         return uint8_t(60 + 12 * (x % 4) + 40 * (x / 4) + c * 5);
       }},
      {"alpha ramp over flat colour", true, 48,
       [](uint32_t x, uint32_t y, uint32_t c) {
         const uint8_t rgb[3] = {120, 80, 200};
         return uint8_t(c == 3 ? 16 * ((x + y) % 16) : rgb[c]);
       }},
      {"alpha edge with colour edge", true, 54,
       [](uint32_t x, uint32_t y, uint32_t c) {
         bool in = (x % 4) < 2;
         const uint8_t a[4] = {250, 20, 20, 255}, b[4] = {10, 10, 240, 0};
         (void)y;
         return in ? a[c] : b[c];
       }},
  };
  const uint32_t w = 16, h = 16;
  for (const Case& k : cases) {
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (uint32_t c = 0; c < 4; ++c) img[(size_t(y) * w + x) * 4 + c] = k.texel(x, y, c);
    auto back = tesk::bc::decode(Block::Bc7, w, h, bc7(img, w, h, k.alpha));
    EXPECT_GE(psnr(back, img, 4, 4, k.alpha ? 4 : 3, size_t(w) * h), k.min_psnr) << k.name;
    if (!k.alpha) {
      size_t not_opaque = 0;
      for (size_t i = 3; i < back.size(); i += 4) not_opaque += back[i] < 254;
      EXPECT_EQ(not_opaque, 0u) << k.name;
    }
  }
}

// Blocks that each call for another part of the BC6H search (one region at each
// precision, two regions, ranges only the coarse modes store): the bake setting's cut
// search stays near the thorough one, so a pruning that drops the right mode shows.
TEST(BcencKernels, Bc6hBakeSearchStaysNearTheThoroughOne) {
  struct Case {
    const char* name;
    float (*texel)(uint32_t x, uint32_t y, uint32_t c);
    bool two_regions = false;  // far better in two regions than in one
  } cases[] = {
      {"smooth gradient", [](uint32_t x, uint32_t y, uint32_t c) { return 0.3f + 0.05f * float(x + 2 * y) + 0.1f * c; }},
      {"nearly flat", [](uint32_t x, uint32_t y, uint32_t c) { return 0.5f + 0.0004f * float((x + y + c) % 3); }},
      {"three colours off one line, on a partition's two regions",
       [](uint32_t x, uint32_t y, uint32_t c) {
         const float a[3] = {1.0f, 0.95f, 0.9f}, b[3] = {1.1f, 0.9f, 0.92f}, d[3] = {0.92f, 1.08f, 1.0f};
         return tesk::bc::subset_of(2, 13, 4 * y + x) == 0 ? a[c] : (x % 2 ? b[c] : d[c]);
       },
       true},
      {"a sun texel in a dim sky",
       [](uint32_t x, uint32_t y, uint32_t c) { return x == 1 && y == 2 ? 5000.0f : 0.2f + 0.01f * float(x) + 0.05f * c; }},
      {"black and the brightest half",
       [](uint32_t x, uint32_t y, uint32_t c) { return (x * 5 + y * 3 + c) % 4 == 0 ? 65504.0f : 0.0f; }},
      {"wide noise",
       [](uint32_t x, uint32_t y, uint32_t c) {
         uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
         h ^= h >> 13;
         h *= 0x5bd1e995u;
         return float(h % 1000) * 0.01f;
       }},
  };
  for (const Case& k : cases) {
    uint16_t halves[48];
    for (uint32_t t = 0; t < 16; ++t)
      for (uint32_t c = 0; c < 3; ++c) halves[3 * t + c] = to_unsigned_half(k.texel(t % 4, t / 4, c));
    auto error = [&](const Bc6hSettings& st) {
      uint8_t block[16];
      bc6h_block(halves, st, block);
      float back[48];
      tesk::bc::decode_bc6h_block(block, back);
      double se = 0;
      for (int i = 0; i < 48; ++i) {
        double d = double(to_unsigned_half(back[i])) - double(std::min<uint16_t>(halves[i], 0x7BFF));
        se += d * d;
      }
      return se;
    };
    const double bake = error(Bc6hSettings::bake()), slow = error(Bc6hSettings::slower());
    // Both plus a floor of a half step per value.
    EXPECT_LE(bake + 48, (slow + 48) * 1.25) << k.name << ": " << bake << " against " << slow;
    if (k.two_regions) {
      Bc6hSettings one = Bc6hSettings::bake();
      one.tries_two = 0;
      EXPECT_LT(bake * 4, error(one)) << k.name << ": the two-region modes do not pay";
    }
  }
}

// Blocks that each call for another part of the BC7 search (one subset, each colour
// channel apart from the other two, two and three subsets, noise): the bake setting's
// cut search, with its ranked rotations and its skips of the partitioned modes, stays
// near the thorough one, so an estimate that drops the right mode shows.
TEST(BcencKernels, Bc7BakeSearchStaysNearTheThoroughOne) {
  struct Case {
    const char* name;
    uint8_t (*texel)(uint32_t x, uint32_t y, uint32_t c);
    bool partitioned = false;  // far better with subsets than without
  };
  static constexpr auto noise = [](uint32_t x, uint32_t y, uint32_t c) {
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
  };
  // Two channels on one gradient; channel `apart` on a pattern of its own.
  static constexpr auto apart = [](uint32_t x, uint32_t y, uint32_t c, uint32_t which) {
    return uint8_t(c == which ? 30 + 60 * ((3 * x + y) % 4) : 50 + 9 * x + 13 * y + 25 * c);
  };
  const Case cases[] = {
      {"smooth gradient", [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(40 + 9 * x + 5 * y + 20 * c); }},
      {"red apart", [](uint32_t x, uint32_t y, uint32_t c) { return apart(x, y, c, 0); }},
      {"green apart", [](uint32_t x, uint32_t y, uint32_t c) { return apart(x, y, c, 1); }},
      {"blue apart", [](uint32_t x, uint32_t y, uint32_t c) { return apart(x, y, c, 2); }},
      {"two gradients on a partition's subsets",
       [](uint32_t x, uint32_t y, uint32_t c) {
         const uint8_t a[3] = {180, 40, 90}, b[3] = {30, 150, 200};
         return uint8_t(tesk::bc::subset_of(2, 17, 4 * y + x) ? a[c] + (c == 0 ? 15 * x : 0)
                                                              : b[c] + (c != 0 ? 12 * y : 0));
       },
       true},
      {"three gradients on a partition's subsets",
       [](uint32_t x, uint32_t y, uint32_t c) {
         return uint8_t(60 + (c == tesk::bc::subset_of(3, 9, 4 * y + x) ? 100 + 25 * ((x + y) % 4) : 0));
       },
       true},
      {"noise", [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t(noise(x, y, c)); }},
  };
  for (const Case& k : cases) {
    uint8_t rgba[64];
    for (uint32_t t = 0; t < 16; ++t)
      for (uint32_t c = 0; c < 4; ++c) rgba[4 * t + c] = c == 3 ? 255 : k.texel(t % 4, t / 4, c);
    auto error = [&](const Bc7Settings& st) {
      uint8_t block[16], back[64];
      bc7_block(rgba, st, block);
      tesk::bc::decode_block(Block::Bc7, block, back);
      double se = 0;
      for (int t = 0; t < 16; ++t)
        for (int c = 0; c < 3; ++c) {
          double d = double(back[4 * t + c]) - double(rgba[4 * t + c]);
          se += d * d;
        }
      return se;
    };
    const double bake = error(Bc7Settings::bake(false)), slow = error(Bc7Settings::slow(false));
    // Both plus a floor of one step per value.
    EXPECT_LE(bake + 48, (slow + 48) * 1.5) << k.name << ": " << bake << " against " << slow;
    if (k.partitioned) {
      Bc7Settings whole = Bc7Settings::bake(false);
      whole.tries_mode0 = whole.tries_mode1 = whole.tries_mode3 = 0;
      EXPECT_LT(bake * 4, error(whole)) << k.name << ": the partitioned modes do not pay";
    }
  }
}

// A plane of RGB texels encodes as the same floats do, also when it is short of rows or
// its sides are not whole blocks.
TEST(BcencKernels, Bc6hPlaneMatchesFloats) {
  struct Case {
    uint32_t w, h;
    size_t texels;
  } cases[] = {{8, 8, 64}, {5, 3, 15}, {130, 9, 130 * 9}, {6, 7, 6 * 4 + 5}, {4, 4, 0}};
  for (const Case& c : cases) {
    std::vector<tesk::Vec3> plane(c.texels);
    std::vector<float> floats;
    for (size_t i = 0; i < plane.size(); ++i) {
      plane[i] = {float(i % 11) * 0.7f, float(i % 5) * 2.5f, float((i * 7) % 13) / 3.0f};
      floats.insert(floats.end(), {plane[i].x, plane[i].y, plane[i].z});
    }
    EXPECT_EQ(bc6h(std::span<const tesk::Vec3>(plane), c.w, c.h), bc6h(floats, c.w, c.h)) << c.w << "x" << c.h;
  }
}

// The bytes do not depend on the pool's thread count, whatever the band split.
TEST(BcencKernels, SameBytesAtEveryThreadCount) {
  const uint32_t w = 40, h = 140;
  auto rgba = test_image(w, h, 4, 99, true);
  auto two = test_image(w, h, 2, 98, false);
  std::vector<float> hdr(size_t(w) * h * 3);
  for (size_t i = 0; i < hdr.size(); ++i) hdr[i] = float(i % 97) / 13.0f;
  std::vector<std::vector<uint8_t>> first;
  for (size_t threads : {1, 2, 8}) {
    tesk::pool::set_threads(threads);
    std::vector<std::vector<uint8_t>> got = {bc7(rgba, w, h, true), bc7(rgba, w, h, false), bc5(two, w, h),
                                             bc4(two, w, h), bc6h(hdr, w, h)};
    if (first.empty()) {
      first = got;
    } else {
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], first[i]) << "kernel " << i << " at " << threads;
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::bcenc
