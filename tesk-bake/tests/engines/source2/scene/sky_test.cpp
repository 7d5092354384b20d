// Source 2 sky cubes: the seam table the direction test finds, the eight orientation
// codes, seam errors, the orientation search over a continuous panorama with one face
// turned or mirrored and against the plain search, the previews and their edges, side
// luminance, and sky materials loaded with their face slots, tint, exposure bias, size
// limit and failures, searched as the plain search turns them; the counterpart pick by
// brightness band.
#include "engines/source2/scene/sky/sky.h"

#include <gtest/gtest.h>
#include <stb_image_resize.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/vtex_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using sky::Face;
using sky::Seam;
using tesk_test::message_of;

TEST(Sky, SeamsOfTheDirectionTest) {
  const std::vector<Seam> want = {
      {0, 0, 2, 3, true},  {0, 1, 3, 3, false}, {0, 2, 4, 3, false}, {0, 3, 5, 2, false},
      {1, 0, 2, 2, false}, {1, 1, 3, 2, true},  {1, 3, 4, 2, false}, {1, 2, 5, 3, false},
      {2, 1, 4, 0, false}, {2, 0, 5, 0, true},  {3, 0, 4, 1, false}, {3, 1, 5, 1, true},
  };
  EXPECT_EQ(sky::seams(), want);
}

TEST(Sky, OrientationCodesTakeTheirTexels) {
  // A 3 x 3 face whose texel (x, y) holds 10 y + x; output (x, y) of each code takes:
  Face f{{}, 3, 3};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) f.pixels.insert(f.pixels.end(), {uint8_t(10 * y + x), 0, 0, 255});
  auto from = [](int code, int x, int y) -> std::pair<int, int> {
    const int n = 3;
    switch (code) {
      case 1: return {y, n - 1 - x};
      case 2: return {n - 1 - x, n - 1 - y};
      case 3: return {n - 1 - y, x};
      case 4: return {n - 1 - x, y};
      case 5: return {y, x};
      case 6: return {x, n - 1 - y};
      case 7: return {n - 1 - y, n - 1 - x};
      default: return {x, y};
    }
  };
  for (uint8_t code = 0; code < 8; ++code) {
    const Face o = sky::oriented(f, code);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        const auto [sx, sy] = from(code, x, y);
        EXPECT_EQ(o.pixels[4 * (3 * y + x)], 10 * sy + sx) << int(code) << " " << x << "," << y;
      }
  }
  // Code 1 is one clockwise quarter turn: the left column becomes the top row.
  EXPECT_EQ(sky::edge_px(sky::oriented(f, 1), 0), (std::vector<std::array<float, 3>>{{20, 0, 0}, {10, 0, 0}, {0, 0, 0}}));
}

// Linear faces turn where they lie as byte faces turn: texel i holds i (as bytes in the
// byte face, as floats i, i + 0.25, -i in the linear one), at sides around the 32-texel
// tiles of the transpose, odd and even, for every code; a short buffer stays as it is.
TEST(Sky, LinearFacesTurnAsByteFaces) {
  for (uint32_t n : {1u, 2u, 3u, 31u, 32u, 33u, 64u, 67u}) {
    Face bytes{{}, n, n};
    std::vector<float> rgb;
    for (uint32_t i = 0; i < n * n; ++i) {
      bytes.pixels.insert(bytes.pixels.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
      rgb.insert(rgb.end(), {float(i), float(i) + 0.25f, -float(i)});
    }
    for (uint8_t code = 0; code < 8; ++code) {
      SCOPED_TRACE(testing::Message() << n << " code " << int(code));
      const Face want = sky::oriented(bytes, code);
      std::vector<float> got = rgb;
      sky::orient(got, n, code);
      ASSERT_EQ(got.size(), rgb.size());
      for (uint32_t k = 0; k < n * n; ++k) {
        const float i = float(want.pixels[4 * k] | want.pixels[4 * k + 1] << 8);
        ASSERT_EQ(got[3 * k], i) << k;
        ASSERT_EQ(got[3 * k + 1], i + 0.25f) << k;
        ASSERT_EQ(got[3 * k + 2], -i) << k;
      }
    }
  }
  std::vector<float> short_face{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  sky::orient(short_face, 2, 1);
  EXPECT_EQ(short_face, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The unit direction through (u, v) in [-1, 1] of cube face `face` (+x, -x, +y, -y, +z, -z).
tesk::Vec3 cube_dir(int face, float u, float v) {
  tesk::Vec3 d;
  switch (face) {
    case 0: d = {1, -v, -u}; break;
    case 1: d = {-1, -v, u}; break;
    case 2: d = {u, 1, v}; break;
    case 3: d = {u, -1, -v}; break;
    case 4: d = {u, -v, 1}; break;
    default: d = {-u, -v, -1}; break;
  }
  return d * (1 / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

// Six 32 x 32 faces of one continuous panorama: the colour follows the direction.
sky::Faces panorama() {
  sky::Faces out;
  for (int face = 0; face < 6; ++face) {
    Face f{{}, 32, 32};
    for (int r = 0; r < 32; ++r)
      for (int j = 0; j < 32; ++j) {
        const tesk::Vec3 d = cube_dir(face, (j + 0.5f) / 16 - 1, (r + 0.5f) / 16 - 1);
        f.pixels.insert(f.pixels.end(), {uint8_t(128 + 120 * d.x), uint8_t(128 + 120 * d.y), uint8_t(128 + 120 * d.z), 255});
      }
    out[face] = std::move(f);
  }
  return out;
}

// The search as plainly written: each trial turns a preview and scores all seams.
sky::Orientation plain_search(const sky::Faces& previews) {
  sky::Faces work = previews;
  sky::Orientation o;
  o.error = sky::seam_error(work, sky::seams());
  for (int pass = 0; pass < 4; ++pass) {
    bool improved = false;
    for (int i = 0; i < 6; ++i)
      for (uint8_t code = 0; code < 8; ++code) {
        if (code == o.codes[i]) continue;
        work[i] = sky::oriented(previews[i], code);
        const float e = sky::seam_error(work, sky::seams());
        if (o.error > e + 0.001f) o.codes[i] = code, o.error = e, improved = true;
        else work[i] = sky::oriented(previews[i], o.codes[i]);
      }
    if (!improved) break;
  }
  return o;
}

// The search scores trials from edges it takes once; over faint noise, where trials
// differ by little more than the 0.001 step, and over faces of one colour, where every
// trial ties, it must pick the plain search's codes and error.
TEST(Sky, OrientationSearchIsThePlainSearch) {
  std::mt19937 rng(720);
  int turned = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n = round % 2 ? 32 : 64;
    const int spread = round < 4 ? 1 : round % 3 ? 3 : 40;
    sky::Faces faces;
    for (int k = 0; k < 6; ++k) {
      faces[k] = Face{std::vector<uint8_t>(size_t(n) * n * 4), n, n};
      for (size_t i = 0; i < faces[k].pixels.size(); ++i)
        faces[k].pixels[i] = uint8_t(i % 4 == 3 ? 255 : 100 + 10 * k + int(rng() % spread));
    }
    sky::Faces previews;
    for (int k = 0; k < 6; ++k) previews[k] = sky::preview(faces[k]);
    const sky::Orientation want = plain_search(previews), got = sky::solve_orientation(faces);
    EXPECT_EQ(got.codes, want.codes);
    EXPECT_EQ(got.error, want.error);
    for (uint8_t c : want.codes) turned += c != 0;
  }
  EXPECT_GT(turned, 20) << "the rounds reach turned faces";
}

TEST(Sky, OrientationSearchUndoesOneTurnedFace) {
  const sky::Faces whole = panorama();
  const sky::Orientation none = sky::solve_orientation(whole);
  EXPECT_EQ(none.codes, (std::array<uint8_t, 6>{}));
  EXPECT_LT(none.error, 8);
  struct Case {
    int face;
    uint8_t applied, want;
  } cases[] = {{4, 2, 2}, {4, 4, 4}, {0, 1, 3}, {3, 6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face << " " << int(c.applied));
    sky::Faces f = whole;
    f[c.face] = sky::oriented(f[c.face], c.applied);
    EXPECT_GT(sky::seam_error(f, sky::seams()), none.error + 1);
    const sky::Orientation o = sky::solve_orientation(f);
    std::array<uint8_t, 6> want{};
    want[c.face] = c.want;
    EXPECT_EQ(o.codes, want);
    EXPECT_NEAR(o.error, none.error, 0.01);
  }
}

// The previews equal stb_image_resize's triangle filter byte for byte: random faces of
// sizes around the powers of two and the preview side, square and not, smooth and
// noisy, and linear faces through their tone bytes. (stb itself asserts on sides 39 and
// 41..47, whose weights sum below 0.9, so those are not compared.)
TEST(Sky, PreviewsAreTheTriangleFilterByteForByte) {
  auto stb = [](const Face& f) {
    Face out{std::vector<uint8_t>(32 * 32 * 4), 32, 32};
    stbir_resize_uint8_generic(f.pixels.data(), int(f.width), int(f.height), 0, out.pixels.data(), 32, 32, 0, 4,
                               STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
  };
  std::mt19937 rng(72);
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
      {1, 1},    {16, 16},  {31, 40},  {32, 32},   {33, 33},   {40, 31},  {48, 100}, {38, 38}, {40, 40}, {63, 64},  {64, 64},
      {65, 65},  {96, 96},  {100, 37}, {127, 128}, {128, 128}, {200, 200}, {255, 256}, {256, 256}, {300, 77},
      {333, 333}, {511, 512}, {512, 512}, {640, 480}, {1000, 1000}, {1024, 1024}, {1025, 1023}};
  for (const auto& [w, h] : sizes)
    for (int kind = 0; kind < 3; ++kind) {
      Face f{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
      for (size_t i = 0; i < f.pixels.size(); ++i) {
        const size_t x = (i / 4) % w, y = (i / 4) / w;
        f.pixels[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t(x * 255 / w + y) : uint8_t(i % 4 == 3 ? 255 : rng() % 3 * 127);
      }
      EXPECT_EQ(sky::preview(f).pixels, stb(f).pixels) << w << "x" << h << " kind " << kind;
    }
  for (uint32_t n : {8u, 32u, 48u, 64u, 129u, 256u}) {
    std::vector<float> rgb(size_t(n) * n * 3);
    Face bytes{std::vector<uint8_t>(size_t(n) * n * 4), n, n};
    std::uniform_real_distribution<float> d(0, 4);
    // Among them every kind of float: infinities, NaNs, the largest, subnormals, -0.
    const float special[] = {INFINITY, -INFINITY, NAN, -NAN, FLT_MAX, 1e38f, FLT_MIN, 1e-40f, -0.0f, 0.0f};
    for (size_t i = 0; i < size_t(n) * n; ++i) {
      for (int c = 0; c < 3; ++c) {
        const float v = rng() % 16 == 0 ? special[rng() % std::size(special)] : d(rng) * d(rng) - 1;
        bytes.pixels[4 * i + c] = sky::tone_byte(rgb[3 * i + c] = v);
      }
      bytes.pixels[4 * i + 3] = 255;
    }
    EXPECT_EQ(sky::preview(rgb, n).pixels, stb(bytes).pixels) << n;
  }
}

// The edge previews the search reads are the full previews' edges byte for byte, the
// rest black, for faces whose outer columns' taps overlap (below some 100 texels), meet
// or lie far apart, for the stb fallback's sizes, and for byte and linear faces.
TEST(Sky, EdgePreviewsAreThePreviewsEdges) {
  auto check = [](const Face& edges, const Face& whole, const std::string& what) {
    ASSERT_EQ(edges.pixels.size(), whole.pixels.size()) << what;
    size_t wrong = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x)
        for (int c = 0; c < 4; ++c) {
          const size_t i = 4 * (y * 32 + x) + c;
          const bool edge = x == 0 || x == 31 || y == 0 || y == 31;
          wrong += edges.pixels[i] != (edge ? whole.pixels[i] : 0);
        }
    EXPECT_EQ(wrong, 0u) << what;
  };
  std::mt19937 rng(7272);
  for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1, 1}, {16, 16}, {31, 40}, {32, 32}, {33, 33}, {40, 40}, {45, 45}, {48, 100}, {64, 64}, {97, 97},
           {100, 37}, {128, 128}, {129, 129}, {300, 77}, {333, 333}, {513, 255}}) {
    Face f{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    for (uint8_t& b : f.pixels) b = uint8_t(rng());
    check(sky::preview_edges(f), sky::preview(f), std::to_string(w) + "x" + std::to_string(h));
  }
  const float special[] = {INFINITY, -INFINITY, NAN, FLT_MAX, 1e-40f, -0.0f};
  std::uniform_real_distribution<float> d(0, 4);
  for (uint32_t n : {8u, 32u, 33u, 40u, 45u, 48u, 64u, 65u, 96u, 97u, 100u, 129u, 256u, 333u}) {
    std::vector<float> rgb(size_t(n) * n * 3);
    for (float& v : rgb) v = rng() % 32 == 0 ? special[rng() % std::size(special)] : d(rng) * d(rng) - 1;
    check(sky::preview_edges(rgb, n), sky::preview(rgb, n), "linear " + std::to_string(n));
  }
  // Too short a buffer previews black, as the full preview does.
  check(sky::preview_edges(std::vector<float>(10), 64), sky::preview(std::vector<float>(10), 64), "short");
}

// Linear faces tone four values at a time; their previews and edge previews equal those
// of the faces' tone bytes taken one by one. Odd sides put rows at every float offset in
// a 16-byte line and leave one to three texels past each group of four; the values sit
// within a few steps of every byte's threshold, among any bit pattern and the special
// floats (NaNs of either sign and any payload).
TEST(Sky, LinearPreviewsAreTheirToneBytesPreviews) {
  std::vector<uint32_t> near;  // bits of floats around each byte's least float
  for (int k = 1; k <= 255; ++k) {
    uint32_t a = 0, b = 0x7F7FFFFF;
    while (a < b) {
      const uint32_t m = a + (b - a) / 2;
      if (sky::tone_byte(std::bit_cast<float>(m)) >= k) b = m; else a = m + 1;
    }
    for (uint32_t d = 0; d < 6; ++d) near.push_back(a - 3 + d);
  }
  const uint32_t special[] = {0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FBFFFFF,
                              0xFFFFFFFF, 0x7F7FFFFF, 0x00000001, 0x807FFFFF, 0x80000000, 0x00000000};
  std::mt19937 rng(4093);
  for (uint32_t n : {32u, 33u, 34u, 35u, 37u, 45u, 63u, 67u, 97u, 131u, 254u}) {
    std::vector<float> rgb(size_t(n) * n * 3);
    Face bytes{std::vector<uint8_t>(size_t(n) * n * 4, 255), n, n};
    for (size_t i = 0; i < rgb.size(); ++i) {
      const uint32_t pick = rng() % 8;
      const uint32_t bits = pick < 5 ? near[rng() % near.size()] : pick < 7 ? uint32_t(rng()) : special[rng() % std::size(special)];
      rgb[i] = std::bit_cast<float>(bits);
      bytes.pixels[i / 3 * 4 + i % 3] = sky::tone_byte(rgb[i]);
    }
    EXPECT_EQ(sky::preview(rgb, n).pixels, sky::preview(bytes).pixels) << n;
    EXPECT_EQ(sky::preview_edges(rgb, n).pixels, sky::preview_edges(bytes).pixels) << n;
  }
}

TEST(Sky, SeamErrorAndSideLuminance) {
  sky::Faces f;
  for (auto& face : f) face = Face{std::vector<uint8_t>(2 * 2 * 4, 0), 2, 2};
  f[2].pixels[0] = 30;  // +y top-left red
  // One seam, +y's top row against -z's top row reversed: 30 / 3 over 2 texels.
  const Seam s{2, 0, 5, 0, true};
  EXPECT_FLOAT_EQ(sky::seam_error(f, std::span(&s, 1)), 5);
  EXPECT_FLOAT_EQ(sky::seam_error(f, {}), 0);

  struct Case {
    float side, updown;
    float want;
  } cases[] = {{1, 50, float(std::pow(0.5, 1 / 2.2))}, {0, 1, 0}, {-4, 0, 0}, {3, 3, float(std::pow(0.75, 1 / 2.2))}};
  for (const Case& c : cases) {
    cubemap::Cube cube = cubemap::Cube::black(2);
    for (int k : {0, 1, 4, 5}) cube.faces[k].assign(12, c.side);
    for (int k : {2, 3}) cube.faces[k].assign(12, c.updown);
    EXPECT_NEAR(sky::side_luminance(cube), c.want, 1e-6) << c.side;
  }
}

// Many distinct values, some repeated and some negative, against the mean written out.
TEST(Sky, SideLuminanceIsThePlainMean) {
  cubemap::Cube cube = cubemap::Cube::black(32);
  uint32_t x = 12345;
  for (auto& face : cube.faces)
    for (size_t i = 0; i < face.size(); ++i) {
      x = x * 1664525 + 1013904223;
      face[i] = i % 4 == 0 ? float(x % 5) / 4 : float(x >> 8) / float(1 << 20) - 2;
    }
  double sum = 0;
  size_t texels = 0;
  for (int f : {0, 1, 4, 5})
    for (size_t i = 0; i < cube.faces[f].size(); i += 3) {
      double t[3];
      for (int c = 0; c < 3; ++c) {
        const double v = std::max(cube.faces[f][i + c], 0.0f);
        t[c] = std::pow(v / (v + 1), 1 / 2.2);
      }
      sum += 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
      ++texels;
    }
  EXPECT_EQ(sky::side_luminance(cube), float(sum / double(texels)));
}

TEST(Sky, ToneByteIsTheFormulaOverTheFloats) {
  auto formula = [](uint32_t bits) {
    const double c = std::max(double(std::bit_cast<float>(bits)), 0.0);
    return uint8_t(std::clamp(std::round(255 * std::pow(c / (c + 1), 1 / 2.2)), 0.0, 255.0));
  };
  const uint32_t finite = 0x7F7FFFFF;
  for (uint64_t bits = 0; bits <= finite; bits += 4093)
    ASSERT_EQ(sky::tone_byte(std::bit_cast<float>(uint32_t(bits))), formula(uint32_t(bits))) << bits;
  // Every float near each step of the byte.
  for (int k = 1; k <= 255; ++k) {
    uint32_t a = 0, b = finite;
    while (a < b) {
      const uint32_t m = a + (b - a) / 2;
      if (formula(m) >= k) b = m; else a = m + 1;
    }
    for (uint32_t bits = a - std::min(a, 2048u); bits <= std::min(a + 2048, finite); ++bits)
      ASSERT_EQ(sky::tone_byte(std::bit_cast<float>(bits)), formula(bits)) << k << " " << bits;
  }
  EXPECT_EQ(sky::tone_byte(-2), 0);
  EXPECT_EQ(sky::tone_byte(-0.0f), 0);
  EXPECT_EQ(sky::tone_byte(NAN), 0);
  EXPECT_EQ(sky::tone_byte(std::bit_cast<float>(0xFFFFFFFFu)), 0) << "the NaN of all ones";
  EXPECT_EQ(sky::tone_byte(-INFINITY), 0);
  EXPECT_EQ(sky::tone_byte(INFINITY), 255);
  EXPECT_EQ(sky::tone_byte(1), 186) << "(1/2)^(1/2.2)";
}

struct Files {
  std::map<std::string, std::vector<uint8_t>> files;
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

// An RGB32F cube whose VTEX face k is (k, 1, 0.5) everywhere, side n over `mips` levels.
std::vector<uint8_t> sky_cube(uint16_t n, uint8_t mips = 1) {
  VtexSpec s{.width = n, .height = n, .flags = 0x10, .format = 13, .mips = mips};
  for (uint8_t l = 0; l < mips; ++l) {
    const uint32_t side = std::max(n >> l, 1);
    std::vector<uint8_t> px;
    for (int k = 0; k < 6; ++k)
      for (uint32_t t = 0; t < side * side; ++t)
        for (float c : {float(k), 1.0f, 0.5f}) {
          uint8_t b[4];
          std::memcpy(b, &c, 4);
          px.insert(px.end(), b, b + 4);
        }
    s.levels.push_back(std::move(px));
  }
  return vtex_file(s);
}

TEST(Sky, LoadCubeSlotsTintAndFailures) {
  Files f;
  f.files["materials/skybox/day.vmat"] =
      kv3_resource(material_value({.name = "materials/skybox/day.vmat", .shader = "sky.vfx",
                                   .floats = {{"g_flBrightnessExposureBias", 1}},
                                   .textures = {{"g_tSkyTexture", "materials/skybox/day.vtex"}}}));
  f.files["materials/skybox/day.vtex"] = sky_cube(8);
  f.files["materials/skybox/plain.vmat"] = kv3_resource(material_value({.name = "materials/skybox/plain.vmat"}));
  f.files["materials/skybox/lost.vmat"] = kv3_resource(material_value(
      {.name = "materials/skybox/lost.vmat", .textures = {{"g_tColor", "materials/skybox/lost.vtex"}}}));
  const auto read = f.reader();

  const cubemap::Cube c = sky::load_cube(read, "materials/skybox/day.vmat", 0, {1, 0.5f, 1}, false);
  EXPECT_EQ(c.size, 8u);
  // VTEX face k in slot [0, 1, 5, 4, 2, 3][k]; red k × 2 (the bias), green 1 × 0.5 × 2.
  const float red_of_slot[6] = {0, 1, 4, 5, 3, 2};
  for (int slot = 0; slot < 6; ++slot) {
    EXPECT_FLOAT_EQ(c.faces[slot][0], 2 * red_of_slot[slot]) << slot;
    EXPECT_FLOAT_EQ(c.faces[slot][1], 1) << slot;
    EXPECT_FLOAT_EQ(c.faces[slot][2], 1) << slot;
  }
  EXPECT_EQ(sky::load_cube(read, "materials/skybox/day.vmat", 2, {1, 1, 1}, true).size, 2u) << "halved to the limit";

  EXPECT_EQ(message_of([&] { sky::load_cube(read, "materials/skybox/none.vmat", 0, {1, 1, 1}, true); }),
            "no materials/skybox/none.vmat");
  EXPECT_EQ(message_of([&] { sky::load_cube(read, "materials/skybox/plain.vmat", 0, {1, 1, 1}, true); }),
            "materials/skybox/plain.vmat has no sky texture");
  EXPECT_EQ(message_of([&] { sky::load_cube(read, "materials/skybox/lost.vmat", 0, {1, 1, 1}, true); }),
            "no materials/skybox/lost.vtex");
}

// An RGB32F panorama cube of side n: each slot's colour follows its texels' directions,
// stored in VTEX face order (slot [0, 1, 5, 4, 2, 3][k]), with VTEX face `turned` stored
// as `code` turns it.
std::vector<uint8_t> panorama_cube(uint16_t n, int turned, uint8_t code) {
  constexpr int SLOT[6] = {0, 1, 5, 4, 2, 3};
  auto texel = [n](int slot, uint32_t j, uint32_t r) {
    const tesk::Vec3 d = cube_dir(slot, (float(j) + 0.5f) * 2 / n - 1, (float(r) + 0.5f) * 2 / n - 1);
    return std::array<float, 3>{0.5f + 0.45f * d.x, 0.5f + 0.45f * d.y, 0.5f + 0.45f * d.z};
  };
  // The byte-face turn's own mapping, read off a face holding each texel's index.
  Face index{{}, n, n};
  for (uint32_t i = 0; i < uint32_t(n) * n; ++i) index.pixels.insert(index.pixels.end(), {uint8_t(i), uint8_t(i >> 8), 0, 255});
  const Face from = sky::oriented(index, code);
  VtexSpec s{.width = n, .height = n, .flags = 0x10, .format = 13};
  std::vector<uint8_t> px;
  for (int k = 0; k < 6; ++k)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t sx = x, sy = y;
        if (k == turned) {
          const uint32_t i = from.pixels[4 * (y * n + x)] | from.pixels[4 * (y * n + x) + 1] << 8;
          sx = i % n, sy = i / n;
        }
        for (float c : texel(SLOT[k], sx, sy)) {
          uint8_t b[4];
          std::memcpy(b, &c, 4);
          px.insert(px.end(), b, b + 4);
        }
      }
  s.levels = {px};
  return vtex_file(s);
}

// The search's cube is the plain load with the turned face turned back, value for value:
// faces previewed before they are scaled (no limit) and faces previewed after halving
// (a limit of 32), tinted.
TEST(Sky, SearchedCubeIsThePlainCubeTurnedBack) {
  struct Case {
    uint16_t n;
    uint32_t max_side;
    int turned;  // VTEX face
    uint8_t code, back;
    int slot;
  } cases[] = {{64, 0, 2, 2, 2, 5}, {64, 0, 4, 4, 4, 2}, {33, 0, 0, 6, 6, 0}, {64, 32, 3, 2, 2, 4},
               // Every code on sides even, odd and not a multiple of four texels.
               {33, 0, 2, 2, 2, 5}, {37, 0, 4, 4, 4, 2}, {66, 0, 0, 6, 6, 0}, {64, 0, 0, 1, 3, 0},
               {33, 0, 1, 3, 1, 1}, {66, 0, 5, 5, 5, 3}, {35, 0, 3, 7, 7, 4}, {100, 0, 2, 4, 4, 5},
               {100, 0, 4, 2, 2, 2}, {35, 0, 1, 1, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.max_side << ", face " << c.turned << " code " << int(c.code));
    Files f;
    f.files["s.vmat"] = kv3_resource(material_value({.name = "s.vmat", .textures = {{"g_tSkyTexture", "s.vtex"}}}));
    f.files["s.vtex"] = panorama_cube(c.n, c.turned, c.code);
    const cubemap::Cube plain = sky::load_cube(f.reader(), "s.vmat", c.max_side, {1, 0.5f, 1}, false);
    const cubemap::Cube searched = sky::load_cube(f.reader(), "s.vmat", c.max_side, {1, 0.5f, 1}, true);
    ASSERT_EQ(searched.size, plain.size);
    for (int slot = 0; slot < 6; ++slot) {
      std::vector<float> want = plain.faces[slot];
      if (slot == c.slot) sky::orient(want, plain.size, c.back);
      EXPECT_EQ(searched.faces[slot], want) << slot;
    }
    EXPECT_NE(searched.faces[c.slot], plain.faces[c.slot]) << "the face was turned";
  }
}

// The search inside load_cube reads edge previews of faces before they are scaled (or
// after halving) and scales the faces as it turns them; it must give the plain cube
// turned by the codes the plain search picks over its whole previews. Faint noise over
// a gradient leaves the codes to near-ties in the seam error; sides take the fast
// preview, the stb fallback (40, 45) and halving.
TEST(Sky, SearchedCubeTakesThePlainSearchsCodes) {
  struct Case {
    uint16_t n;
    uint32_t max_side;
    float noise;
  } cases[] = {{33, 0, 0.3f}, {40, 0, 0.02f}, {45, 0, 0.3f}, {64, 0, 0.02f}, {64, 0, 0.3f},
               {100, 0, 0.05f}, {129, 0, 0.3f}, {128, 64, 0.05f}, {100, 50, 0.3f}};
  std::mt19937 rng(72);
  int turned = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " at " << c.max_side << ", noise " << c.noise);
    std::uniform_real_distribution<float> d(-c.noise, c.noise);
    VtexSpec s{.width = c.n, .height = c.n, .flags = 0x10, .format = 13};
    std::array<std::vector<float>, 6> texels;  // by VTEX face
    for (int k = 0; k < 6; ++k)
      for (uint32_t y = 0; y < c.n; ++y)
        for (uint32_t x = 0; x < c.n; ++x)
          for (float v : {float(x) / c.n + d(rng), float(y) / c.n + d(rng), 0.2f * float(k) + d(rng)})
            texels[k].push_back(v);
    std::vector<uint8_t> px(size_t(c.n) * c.n * 72);
    for (int k = 0; k < 6; ++k) std::memcpy(px.data() + px.size() / 6 * k, texels[k].data(), px.size() / 6);
    s.levels = {px};
    Files f;
    f.files["s.vmat"] = kv3_resource(material_value({.name = "s.vmat", .textures = {{"g_tSkyTexture", "s.vtex"}}}));
    f.files["s.vtex"] = vtex_file(s);
    const cubemap::Cube plain = sky::load_cube(f.reader(), "s.vmat", c.max_side, {1.5f, 1, 0.7f}, false);
    const cubemap::Cube searched = sky::load_cube(f.reader(), "s.vmat", c.max_side, {1.5f, 1, 0.7f}, true);
    if (!c.max_side) {
      constexpr int SLOT[6] = {0, 1, 5, 4, 2, 3};
      constexpr float tint[3] = {1.5f, 1, 0.7f};
      for (int k = 0; k < 6; ++k) {
        std::vector<float> want = texels[k];
        for (size_t i = 0; i < want.size(); ++i) want[i] *= tint[i % 3];
        EXPECT_EQ(plain.faces[SLOT[k]], want) << "the plain load scales the texels, face " << k;
      }
    }
    sky::Faces previews;
    for (int slot = 0; slot < 6; ++slot) previews[slot] = sky::preview(plain.faces[slot], plain.size);
    const sky::Orientation o = plain_search(previews);
    ASSERT_EQ(searched.size, plain.size);
    for (int slot = 0; slot < 6; ++slot) {
      std::vector<float> want = plain.faces[slot];
      sky::orient(want, plain.size, o.codes[slot]);
      EXPECT_EQ(searched.faces[slot], want) << slot << " code " << int(o.codes[slot]);
      turned += o.codes[slot] != 0;
    }
  }
  EXPECT_GT(turned, 20) << "the cases reach turned faces";
}

TEST(Sky, LevelChosenByTheLimitThenHalved) {
  struct Case {
    uint8_t mips;
    uint32_t max_side, size;
  } cases[] = {{3, 64, 64}, {1, 64, 64}, {1, 0, 256}};  // 256-texel faces: level 2, halved twice, or whole
  for (const Case& c : cases) {
    Files f;
    f.files["s.vmat"] = kv3_resource(material_value({.name = "s.vmat", .textures = {{"g_tSkyTexture", "s.vtex"}}}));
    f.files["s.vtex"] = sky_cube(256, c.mips);
    EXPECT_EQ(sky::load_cube(f.reader(), "s.vmat", c.max_side, {1, 1, 1}, false).size, c.size) << int(c.mips);
  }
  // 1024-texel RGBA8 faces at a limit of 256, searched: level 2 of three, each face its
  // own red in its slot.
  VtexSpec s{.width = 1024, .height = 1024, .flags = 0x10, .format = 4, .mips = 3};
  for (uint8_t l = 0; l < 3; ++l) {
    const size_t n = 1024 >> l;
    std::vector<uint8_t> px(6 * n * n * 4, 255);
    for (size_t t = 0; t < 6 * n * n; ++t) px[4 * t] = uint8_t(l == 2 ? 40 * (t / (n * n)) : 0);
    s.levels.push_back(std::move(px));
  }
  Files f;
  f.files["s.vmat"] = kv3_resource(material_value({.name = "s.vmat", .textures = {{"g_tSkyTexture", "s.vtex"}}}));
  f.files["s.vtex"] = vtex_file(s);
  const cubemap::Cube c = sky::load_cube(f.reader(), "s.vmat", 256, {1, 1, 1}, true);
  EXPECT_EQ(c.size, 256u);
  ASSERT_EQ(c.faces[0].size(), 256u * 256 * 3);
  EXPECT_EQ(c.faces[0][0], 0) << "VTEX face 0, level 2";
  EXPECT_GT(c.faces[1][0], 0) << "VTEX face 1";
}

}  // namespace
}  // namespace tesk_bake::source2

namespace tesk_bake::source2 {
namespace {

// A skybox material over a constant RGB32F cube whose side luminance is `l`.
void put_sky(const test::MapFolder& f, const std::string& name, float l) {
  using namespace test;
  const float c = float(std::pow(double(l), 2.2) / (1 - std::pow(double(l), 2.2)));
  VtexSpec s{.width = 2, .height = 2, .flags = 0x10, .format = 13};
  std::vector<uint8_t> px;
  for (int t = 0; t < 24 * 3; ++t) {
    uint8_t b[4];
    std::memcpy(b, &c, 4);
    px.insert(px.end(), b, b + 4);
  }
  s.levels = {px};
  f.put("materials/skybox/" + name + ".vmat",
        material_value({.name = name, .shader = "sky.vfx", .textures = {{"g_tSkyTexture", "materials/skybox/" + name + ".vtex"}}}));
  f.put_bytes("materials/skybox/" + name + ".vtex_c", vtex_file(s));
}

TEST(Skies, PickKeepsTheBandAndNeverTheCurrentSky) {
  test::MapFolder f;
  for (auto [name, l] : std::vector<std::pair<std::string, float>>{
           {"glare", 0.8f}, {"noon", 0.6f}, {"day", 0.5f}, {"dusk", 0.3f}, {"night", 0.1f}, {"dim", 0.2f}})
    put_sky(f, name, l);
  f.put("materials/skybox/broken.vmat", test::obj({}));
  const vfs::Source2Vfs vfs = f.vfs();
  const std::vector<sky::Candidate> all = sky::candidates(vfs, 1);
  ASSERT_EQ(all.size(), 6u) << "the broken sky is left out";
  for (const sky::Candidate& c : all) EXPECT_TRUE(c.name.ends_with(".vmat")) << c.name;

  const sky::Skies skies(vfs, 1);
  struct Case {
    bool day;
    std::string exclude;
    std::optional<std::string> want;
  } cases[] = {
      {true, "", "materials/skybox/noon.vmat"},
      {true, "materials/skybox/noon.vmat", "materials/skybox/day.vmat"},
      {false, "", "materials/skybox/night.vmat"},
      {false, "materials/skybox/night.vmat", "materials/skybox/dim.vmat"},
  };
  for (const Case& c : cases) {
    auto p = skies.pick(c.day, c.exclude);
    ASSERT_EQ(p.has_value(), c.want.has_value()) << c.exclude;
    EXPECT_EQ(p->first, *c.want);
  }
  // 0.3 lies in neither band, 0.8 above the bright one.
  test::MapFolder g;
  put_sky(g, "dusk", 0.3f);
  put_sky(g, "glare", 0.8f);
  const vfs::Source2Vfs gv = g.vfs();
  EXPECT_FALSE(sky::Skies(gv, 1).pick(true, ""));
  EXPECT_FALSE(sky::Skies(gv, 1).pick(false, ""));
  // The exposure scales the candidates: dusk at 4x is bright enough for the day band.
  EXPECT_EQ(sky::Skies(gv, 4).pick(true, "")->first, "materials/skybox/dusk.vmat");

  // load applies the stored tint.
  sky::SKY_TINT.set({2, 2, 2});
  const cubemap::Cube tinted = sky::Skies(gv, 1).load("materials/skybox/dusk.vmat", 0);
  sky::SKY_TINT.set({1, 1, 1});
  const cubemap::Cube plain = sky::Skies(gv, 1).load("materials/skybox/dusk.vmat", 0);
  EXPECT_FLOAT_EQ(tinted.faces[0][0], 2 * plain.faces[0][0]);
}

}  // namespace
}  // namespace tesk_bake::source2
