#include "passes/sunvis/sunvis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bc/bc.h"
#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "passes/skyvis/box_levels.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::report::Report;
namespace sunvis = tesk_bake::bake::sunvis;

const Vec3 UP{0, 1, 0};

// A level over [-2000, 2000] with a lightmap page of w x h and the sun straight up
// unless given; `far` keeps the collider list from being empty without shading anything.
tesk::BakedLevel sunny(uint32_t w, uint32_t h, Vec3 sun = UP) {
  auto l = level_in({-2000, -2000, -2000}, {2000, 2000, 2000}, {box({1900, -2000, 1900}, {2000, -1900, 2000})});
  tesk::BakedLightmap page;
  page.color.width = w;
  page.color.height = h;
  l.lightmaps.push_back(page);
  tesk::Sun s;
  s.direction = sun;
  l.profiles[0].sun = s;
  return l;
}

// One triangle with the given page coordinates (0..1); world x, z follow u, v over
// [-64, 64] at height 0, all corners with normal `n`.
void tri(tesk::BakedLevel& l, std::array<std::array<float, 2>, 3> uv, Vec3 n) {
  for (auto& c : uv) {
    tesk::Vertex v;
    v.lm_uv = c;
    v.pos = {-64 + 128 * c[0], 0, -64 + 128 * c[1]};
    v.normal = n;
    l.indices.push_back(uint32_t(l.vertices.size()));
    l.vertices.push_back(v);
  }
}

// Two triangles covering the page rectangle [x0, x1) x [y0, y1) in texels.
void rect(tesk::BakedLevel& l, float x0, float y0, float x1, float y1, Vec3 n) {
  const float w = float(l.lightmaps[0].color.width), h = float(l.lightmaps[0].color.height);
  tri(l, {{{x0 / w, y0 / h}, {x1 / w, y0 / h}, {x1 / w, y1 / h}}}, n);
  tri(l, {{{x0 / w, y0 / h}, {x1 / w, y1 / h}, {x0 / w, y1 / h}}}, n);
}

std::vector<uint8_t> plane(const tesk::BakedImage& img) {
  EXPECT_EQ(img.encoding, tesk::ImageEncoding::Bc4);
  EXPECT_EQ(img.mips, 1);
  auto px = tesk::bc::decode(tesk::bc::Block::Bc4, img.width, img.height, img.bytes);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < px.size(); i += 4) out.push_back(px[i]);
  return out;
}

Report bake(tesk::BakedLevel& l) {
  Report r;
  auto w = world_of(l);
  sunvis::bake(l, w, r);
  return r;
}

TEST(SunVisCone, UnitAndAboutOneAndAHalfDegreesOff) {
  for (Vec3 d : {Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0.3f, 0.95f, 0.1f}, Vec3{1, 0, 0}, Vec3{0.6f, 0.5f, -0.62f}}) {
    d = *tesk::normalized(d);
    auto c = sunvis::cone(d);
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(tesk::length(c[k]), 1.0f, 1e-6f);
      const float deg = std::acos(std::min(1.0f, tesk::dot(c[k], d))) * 180.0f / 3.14159265f;
      EXPECT_NEAR(deg, 1.489f, 0.01f);
      for (size_t m = 0; m < k; ++m) EXPECT_GT(tesk::length(c[k] - c[m]), 0.02f);
    }
  }
  const uint8_t want[] = {0, 64, 128, 191, 255};
  for (uint32_t m = 0; m <= 4; ++m) EXPECT_EQ(sunvis::traced_value(m), want[m]);
}

TEST(SunVisSampling, EdgesCountAndTheLastTriangleWins) {
  // Texel centres on the long edge of (0,0) (8,0) (0,8) are inside: 36 texels, not 28.
  for (bool up_last : {false, true}) {
    SCOPED_TRACE(up_last);
    auto l = sunny(8, 8);
    tri(l, {{{0, 0}, {1, 0}, {0, 1}}}, up_last ? -UP : UP);
    tri(l, {{{0, 0}, {1, 0}, {0, 1}}}, up_last ? UP : -UP);
    auto r = bake(l);
    if (up_last) {
      ASSERT_TRUE(l.lightmaps[0].sun_visibility);
      ASSERT_EQ(r.notes.size(), 1u);
      EXPECT_EQ(r.notes[0].substr(0, 52), "sun visibility: 36/64 texels lit-traced, mean 255, 3");
    } else {
      EXPECT_FALSE(l.lightmaps[0].sun_visibility);
      EXPECT_EQ(r.notes, std::vector<std::string>{"sun visibility: only 0 of 36 texels see the sun; something occludes "
                                                  "the whole map, so the plane is not kept"});
    }
  }
}

TEST(SunVisSampling, Dilation) {
  // Away from the sun (0) on columns 4..11, towards it (255) on 19..26, rows 4..27.
  auto l = sunny(64, 40);
  rect(l, 4, 4, 12, 28, -UP);
  rect(l, 19, 4, 27, 28, UP);
  bake(l);
  ASSERT_TRUE(l.lightmaps[0].sun_visibility);
  auto p = plane(*l.lightmaps[0].sun_visibility);
  auto at = [&](int x, int y) { return int(p[size_t(y) * 64 + size_t(x)]); };
  struct Case {
    int x, y, want;
  } cases[] = {
      {8, 16, 0},    {22, 16, 255},  // sampled
      {12, 16, 0},   {14, 16, 0},    // reached by the 0 first
      {15, 16, 255},                 // both reach it in the same pass: the larger wins
      {16, 16, 255}, {0, 0, 0},      // four passes out, diagonally
      {8, 32, 0},                    // five passes below
      {8, 33, 255},  {8, 39, 255},   // six and more: kept
  };
  for (const auto& c : cases) EXPECT_NEAR(at(c.x, c.y), c.want, 2) << c.x << "," << c.y;
}

TEST(SunVisSampling, OnePercentRule) {
  for (uint32_t lit : {5u, 10u}) {
    SCOPED_TRACE(lit);
    auto l = sunny(100, 10);
    rect(l, 0, 0, 100, 10, -UP);
    for (uint32_t i = 0; i < lit; ++i) {
      const float x = float(i * 7), y = float(i % 10);
      tri(l, {{{(x + 0.2f) / 100, (y + 0.2f) / 10}, {(x + 0.9f) / 100, (y + 0.2f) / 10}, {(x + 0.2f) / 100, (y + 0.9f) / 10}}},
          UP);
    }
    auto r = bake(l);
    ASSERT_EQ(r.notes.size(), 1u);
    if (lit == 5) {
      EXPECT_FALSE(l.lightmaps[0].sun_visibility);
      EXPECT_EQ(r.notes[0], "sun visibility: only 5 of 1000 texels see the sun; something occludes the whole map, so "
                            "the plane is not kept");
    } else {
      ASSERT_TRUE(l.lightmaps[0].sun_visibility);
      const auto bytes = l.lightmaps[0].sun_visibility->bytes.size();
      EXPECT_EQ(bytes, 25u * 3 * 8);  // 100 x 10 in 4 x 4 blocks of 8 bytes, one level
      EXPECT_EQ(r.notes[0], fmt::format("sun visibility: 1000/1000 texels lit-traced, mean 2, {} bytes", bytes));
    }
  }
}

TEST(SunVisPlane, DecodesToTheTracedValues) {
  // Plates at 550 over the quarter x < -32, z < -32 and over the L around the quarter
  // x > 32, z > 32: the four cone rays land about 10.09 units to either side on x and z,
  // so texels near their edges see 1, 2 or 3 of 4.
  auto make = [] {
    auto l = sunny(64, 64);
    rect(l, 0, 0, 64, 64, UP);
    l.colliders.push_back(box({-2000, 550, -2000}, {-32, 560, -32}));
    l.colliders.push_back(box({0, 550, 0}, {32, 560, 2000}));
    l.colliders.push_back(box({32, 550, 0}, {2000, 560, 32}));
    return l;
  };
  auto l = make();
  tesk::pool::set_threads(1);
  bake(l);
  ASSERT_TRUE(l.lightmaps[0].sun_visibility);
  EXPECT_EQ(l.lightmaps[0].sun_visibility->color, tesk::ColorSpace::Linear);
  auto p = plane(*l.lightmaps[0].sun_visibility);
  const float off = 549.0f * 0.026f / std::sqrt(1.0f + 0.026f * 0.026f) * 0.70710678f;
  const float ox[4] = {-off, -off, off, off}, oz[4] = {-off, off, off, -off};
  double err = 0;
  int seen[5] = {};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float wx = -64 + 2 * (float(x) + 0.5f), wz = -64 + 2 * (float(y) + 0.5f);
      uint32_t misses = 0;
      for (int k = 0; k < 4; ++k) {
        const float x = wx + ox[k], z = wz + oz[k];
        misses += !((x < -32 && z < -32) || (x > 0 && z > 0 && (x < 32 || z < 32)));
      }
      ++seen[misses];
      const int got = p[size_t(y) * 64 + size_t(x)], want = sunvis::traced_value(misses);
      EXPECT_NEAR(got, want, 18) << x << "," << y;  // within one BC4 step
      err += std::abs(got - want);
    }
  EXPECT_LT(err / 4096, 2.0);
  for (int m = 0; m <= 4; ++m) EXPECT_GT(seen[m], 0) << m;
  // The same bytes whatever the thread count.
  auto again = make();
  tesk::pool::set_threads(8);
  bake(again);
  tesk::pool::set_threads(0);
  EXPECT_EQ(again.lightmaps[0].sun_visibility, l.lightmaps[0].sun_visibility);
}

TEST(SunVisPlane, SkipsWhatItMustNotTouch) {
  struct Case {
    const char* what;
    std::function<void(tesk::BakedLevel&)> edit;
  } cases[] = {
      {"a plane already there", [](auto& l) { l.lightmaps[0].sun_visibility = tesk::BakedImage{}; }},
      {"no sun", [](auto& l) { l.profiles[0].sun.reset(); }},
      {"a zero sun", [](auto& l) { l.profiles[0].sun->direction = {0, 0, 0}; }},
      {"no colliders", [](auto& l) { l.colliders.clear(); }},
      {"an empty page", [](auto& l) { l.lightmaps[0].color.width = 0; }},
      {"no page", [](auto& l) { l.lightmaps.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = sunny(8, 8);
    rect(l, 0, 0, 8, 8, UP);
    c.edit(l);
    const auto before = l.lightmaps;
    auto r = bake(l);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(l.lightmaps, before);
  }
  // The first profile with a sun decides; out-of-range vertex indices are skipped.
  auto l = sunny(8, 8);
  l.profiles.insert(l.profiles.begin(), tesk::LightingProfile{});
  rect(l, 0, 0, 8, 8, UP);
  l.indices.insert(l.indices.end(), {0, 1, 99});
  auto r = bake(l);
  EXPECT_TRUE(l.lightmaps[0].sun_visibility);
}

// A light grid of 4 x 3 x 2 cells at step 32 from (0, 0, 0).
tesk::BakedLevel gridded() {
  auto l = sunny(1, 1);
  l.lightmaps.clear();
  tesk::BakedLightGrid g;
  g.origin = {0, 0, 0};
  g.step = {32, 32, 32};
  g.dims = {4, 3, 2};
  l.light_grid = g;
  return l;
}

TEST(SunVisGrid, CellsSeeTheSunFromOneUnitAbove) {
  auto l = gridded();
  // Thin plates just under the top points of column 0 (a ray from the grid point itself
  // would start inside them; the points below are under them) and a roof over column 3.
  l.colliders.push_back(box({-8, 64.25f, -8}, {8, 64.75f, 40}));
  l.colliders.push_back(box({90, 200, -50}, {110, 210, 90}));
  Report r;
  auto w = world_of(l);
  sunvis::bake_grid(l, w, r);
  ASSERT_TRUE(l.light_grid->sun_visibility);
  auto pic = tesk_bake::bake::atlas::decode_baked(*l.light_grid->sun_visibility);
  ASSERT_EQ(pic.width, 4u);
  ASSERT_EQ(pic.height, 6u);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t j = 0; j < 3; ++j)
      for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* px = &pic.pixels[(size_t(j + 3 * k) * 4 + i) * 4];
        EXPECT_EQ(px[0], i == 3 || (i == 0 && j < 2) ? 0 : 255) << i << j << k;
        EXPECT_EQ(px[3], 255);
      }
  const size_t bytes = l.light_grid->sun_visibility->bytes.size();
  EXPECT_EQ(r.notes, std::vector<std::string>{fmt::format(
                         "light grid sun visibility: 14/24 cells lit-traced, mean 148, {} bytes", bytes)});
}

TEST(SunVisGrid, NoPlane) {
  struct Case {
    const char* what;
    std::function<void(tesk::BakedLevel&)> edit;
    std::vector<std::string> notes;
  } cases[] = {
      {"everything under a roof", [](auto& l) { l.colliders.push_back(box({-100, 500, -100}, {300, 510, 300})); },
       {"light grid sun visibility: no cell sees the sun, so the plane is not kept"}},
      {"a plane already there", [](auto& l) { l.light_grid->sun_visibility = tesk::BakedImage{}; }, {}},
      {"zero dims", [](auto& l) { l.light_grid->dims = {4, 0, 2}; }, {}},
      {"too wide a picture", [](auto& l) { l.light_grid->dims = {16385, 1, 1}; }, {}},
      {"too high a picture", [](auto& l) { l.light_grid->dims = {1, 129, 128}; }, {}},
      // Its cell count wraps to 0 in 32 bits.
      {"a count past 32 bits", [](auto& l) { l.light_grid->dims = {65536, 65536, 1}; }, {}},
      {"no sun", [](auto& l) { l.profiles[0].sun.reset(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = gridded();
    c.edit(l);
    const auto before = l.light_grid;
    Report r;
    auto w = world_of(l);
    sunvis::bake_grid(l, w, r);
    EXPECT_EQ(r.notes, c.notes);
    EXPECT_EQ(l.light_grid, before);
  }
}

TEST(SunVisOpen, GlassIsOpenOnlyWhileTracedAndOffStaysOff) {
  auto l = gridded();
  l.colliders.push_back(box({-100, 500, -100}, {300, 510, 300}));  // 1: glass roof
  l.colliders[1].breakable = 0;
  l.breakables.push_back({});
  ASSERT_EQ(l.breakables[0].kind, tesk::BreakableKind::Glass);
  l.colliders.push_back(box({-100, 600, -100}, {300, 610, 300}, tesk::COLLIDER_SKY));  // 2: sky, on
  l.colliders.push_back(box({-100, 700, -100}, {300, 710, 300}));  // 3: solid, but off before
  l.colliders.push_back(box({-100, 800, -100}, {300, 810, 300}, tesk::COLLIDER_NODRAW));  // 4: nodraw, off before
  l.colliders.push_back(box({-100, 900, -100}, {300, 910, 300}));  // 5: names a breakable that is not there
  l.colliders[5].breakable = 7;
  l.colliders[5].lo.y = -3000;  // out of the way: below everything
  l.colliders[5].hi.y = -2990;
  l.colliders[5].shape = box({-100, -3000, -100}, {300, -2990, 300}).shape;
  auto w = world_of(l);
  w.set_enabled(3, false);
  w.set_enabled(4, false);
  EXPECT_EQ(sunvis::open_the_sky(l, w), (std::vector<uint32_t>{1, 2}));
  w.set_enabled(1, true);
  w.set_enabled(2, true);
  Report r;
  sunvis::bake_grid(l, w, r);
  EXPECT_TRUE(l.light_grid->sun_visibility);  // the glass and the sky let the sun through
  for (uint32_t i : {1, 2}) EXPECT_TRUE(w.collider(i).enabled) << i;
  for (uint32_t i : {3, 4}) EXPECT_FALSE(w.collider(i).enabled) << i;
  auto t = tesk_trace::trace_box(w, {4, 4, 4}, {0, 500, 0}, {0, 500, 0}, 0);
  EXPECT_TRUE(t.start_solid);
}

}  // namespace
