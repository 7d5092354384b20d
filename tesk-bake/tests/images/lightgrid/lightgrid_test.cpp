/*
 * Checks how light grids become PNG images: cell (x, y, z) lands at column x, row z * Y + y. One
 * group of tests builds ambient, directional and direction images from a sampler callback or a
 * sample list; the other reduces a volume of cube faces to the same three images and also stores
 * the faces and sun visibility. Both paths refuse grids too large for a reader. The last test
 * covers the choice between the two sources in a scene. Most assertions go through texel, which
 * decodes the image and reads one pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/log.h"
#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "images/lightgrid/lightgrid.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::ir {
namespace {

using tesk::Vec3;
using Rgba = std::array<uint8_t, 4>;

// Decodes the whole image on each call, which is affordable because the grids read this way are
// tiny. A coordinate past the edge is not checked here, so callers must stay within the grid.
Rgba texel(const tesk::BakedImage& img, uint32_t x, uint32_t y) {
  auto d = bake::atlas::decode_baked(img);
  EXPECT_EQ(img.encoding, tesk::ImageEncoding::Png);
  size_t at = (size_t(y) * d.width + x) * 4;
  return {d.pixels[at], d.pixels[at + 1], d.pixels[at + 2], d.pixels[at + 3]};
}

// The sampler writes its own coordinates into the colours, so each texel tells which cell it came
// from. The three dimensions differ, which exposes a swap of axes.
TEST(LightGridImages, LayoutAndSamplerOrder) {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> calls;
  auto sampler = [&](uint32_t x, uint32_t y, uint32_t z) {
    calls.emplace_back(x, y, z);
    GridSample s;
    s.ambient = {uint8_t(x), uint8_t(y), uint8_t(z)};
    s.directional = {uint8_t(10 + x), uint8_t(20 + y), uint8_t(30 + z)};
    s.direction = {0, 1, -1};
    return s;
  };
  auto grid = light_grid_images({1, 2, 3}, {64, 64, 128}, {3, 2, 4}, sampler);
  ASSERT_TRUE(grid);
  ASSERT_EQ(calls.size(), 24u);
  // z outermost, x innermost.
  EXPECT_EQ(calls[0], std::make_tuple(0u, 0u, 0u));
  // With X = 3 and Y = 2, y advances after 3 calls and z after 6. The sampler may keep state, so
  // this order is part of the contract.
  EXPECT_EQ(calls[1], std::make_tuple(1u, 0u, 0u));
  EXPECT_EQ(calls[3], std::make_tuple(0u, 1u, 0u));
  EXPECT_EQ(calls[6], std::make_tuple(0u, 0u, 1u));
  EXPECT_EQ(grid->ambient.width, 3u);
  EXPECT_EQ(grid->ambient.height, 8u);
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(texel(grid->ambient, x, z * 2 + y), (Rgba{uint8_t(x), uint8_t(y), uint8_t(z), 255}));
        EXPECT_EQ(texel(grid->directional, x, z * 2 + y),
                  (Rgba{uint8_t(10 + x), uint8_t(20 + y), uint8_t(30 + z), 255}));
      }
  // Column 2, row 7 is the last cell: 7 = 3 * 2 + 1, so z is 3 and y is 1. The direction 0, 1, -1
  // is stored as 127, 255, 0.
  EXPECT_EQ(texel(grid->direction, 2, 7), (Rgba{127, 255, 0, 255}));
  EXPECT_EQ(grid->origin, (Vec3{1, 2, 3}));
  EXPECT_EQ(grid->step, (Vec3{64, 64, 128}));
  EXPECT_EQ(grid->dims, (std::array<uint32_t, 3>{3, 2, 4}));
  EXPECT_EQ(grid->gain, 1.0f);
  EXPECT_EQ(grid->encoding, tesk::LightmapEncoding::LinearHdr);
  EXPECT_EQ(grid->kind, tesk::GridKind::AmbientDirectional);
  EXPECT_FALSE(grid->faces);
  EXPECT_FALSE(grid->sun_visibility);
}

// The sample list fills the images on the pool; the grid equals the sampler's at one
// and several threads, over a grid big enough to split.
TEST(LightGridImages, SampleListEqualsSampler) {
  // 40 x 30 x 50 gives 60000 samples.
  const std::array<uint32_t, 3> dims{40, 30, 50};
  std::vector<GridSample> samples;
  for (uint32_t z = 0; z < dims[2]; ++z)
    for (uint32_t y = 0; y < dims[1]; ++y)
      for (uint32_t x = 0; x < dims[0]; ++x) {
        GridSample s;
        // The casts keep the low byte, so large cells wrap: x 39 and z 49 give 322, stored as 66.
        // The wrapping varies the data and is harmless, as both paths read the same list.
        s.ambient = {uint8_t(x * 7 + z), uint8_t(y * 3), uint8_t(x ^ y ^ z)};
        s.directional = {uint8_t(z * 5), uint8_t(x + y), uint8_t(200 - x)};
        s.direction = {std::sin(float(x + y)), std::cos(float(z)), -0.5f};
        samples.push_back(s);
      }
  const auto by_sampler = light_grid_images({1, 2, 3}, {8, 8, 8}, dims, [&](uint32_t x, uint32_t y, uint32_t z) {
    // The list has x innermost and z outermost, like the loops above. Cell (1, 2, 3) is entry 1 +
    // 40 * (2 + 30 * 3) = 3681.
    return samples[x + dims[0] * (y + size_t(dims[1]) * z)];
  });
  ASSERT_TRUE(by_sampler);
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    const auto by_list = light_grid_images({1, 2, 3}, {8, 8, 8}, dims, samples);
    ASSERT_TRUE(by_list);
    EXPECT_TRUE(*by_list == *by_sampler) << threads;
  }
  // The thread count is shared pool state that outlives the loop, so it must not stay at 4 for the
  // tests that follow.
  tesk::pool::set_threads(0);
}

TEST(LightGridImages, DirectionBytes) {
  struct Case {
    float d;
    uint8_t byte;
  };
  const Case cases[] = {{-1, 0}, {0, 127}, {1, 255}, {0.5f, 191}, {-3, 0}, {3, 255}, {NAN, 0}};
  for (const auto& k : cases) {
    auto grid = light_grid_images({}, {1, 1, 1}, {1, 1, 1}, [&](uint32_t, uint32_t, uint32_t) {
      GridSample s;
      s.direction = {k.d, k.d, k.d};
      return s;
    });
    ASSERT_TRUE(grid);
    EXPECT_EQ(texel(grid->direction, 0, 0)[0], k.byte) << k.d;
  }
}

TEST(LightGridImages, ReaderLimit) {
  struct Case {
    std::array<uint32_t, 3> dims;
    bool accepted;
  };
  // The limit applies to the image sides: X and Y * Z may each be 16384 at most. 128 * 128 just
  // fits and 128 * 129 = 16512 does not. In the last row the 32-bit product of Y and Z would wrap
  // to 1 and look tiny, so the check needs wider arithmetic.
  const Case cases[] = {
      {{16384, 1, 1}, true},
      {{1, 128, 128}, true},
      {{16385, 1, 1}, false},
      {{1, 128, 129}, false},
      {{1, 65536, 65536}, false},  // Y·Z wraps to 0 in 32 bits
      {{4, 0xFFFFFFFFu, 0xFFFFFFFFu}, false},
  };
  for (const auto& k : cases) {
    // A fresh capture per row, so a message from one refused grid cannot be counted for the next.
    tesk::log::Capture log;
    size_t calls = 0;
    auto grid = light_grid_images({}, {1, 1, 1}, k.dims, [&](uint32_t, uint32_t, uint32_t) {
      ++calls;
      return GridSample{};
    });
    std::string dims = fmt::format("{}x{}x{}", k.dims[0], k.dims[1], k.dims[2]);
    EXPECT_EQ(grid.has_value(), k.accepted) << dims;
    if (k.accepted) {
      EXPECT_EQ(calls, size_t(k.dims[0]) * k.dims[1] * k.dims[2]);
      EXPECT_TRUE(log.lines().empty());
    } else {
      // The refusal must come before sampling starts, or the huge rows would run practically
      // forever.
      EXPECT_EQ(calls, 0u);
      EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR tesk_bake::ir: a " + dims +
                                                      " light grid is past what a reader accepts: the level goes "
                                                      "without one"});
    }
  }
}

// Builds a consistent volume: each face list has one entry per cell, all the same grey 0.2, which
// is byte 51 without gain or sRGB encoding. The sun list is left alone; tests change single
// entries from this base.
GridCubeVolume volume(std::array<uint32_t, 3> dims, tesk::LightmapEncoding enc) {
  GridCubeVolume v;
  v.dims = dims;
  v.encoding = enc;
  v.origin = {-8, 0, 8};
  v.cell = {32, 32, 64};
  size_t n = size_t(dims[0]) * dims[1] * dims[2];
  for (auto& f : v.faces) f.assign(n, Vec3{0.2f, 0.2f, 0.2f});
  return v;
}

// A cube cell is reduced to the mean of its faces, the excess of the brightest face over that
// mean, and that face's axis as direction.
TEST(LightGridCubes, EqualFacesAndBrightest) {
  auto v = volume({2, 1, 1}, tesk::LightmapEncoding::Gamma8);
  // Cell 1: -y brightest.
  v.faces[3][1] = {0.68f, 0.68f, 0.68f};
  auto grid = light_grid_cube_images(v);
  ASSERT_TRUE(grid);
  // Equal faces: no directional light, +x wins the tie.
  EXPECT_EQ(texel(grid->ambient, 0, 0), (Rgba{51, 51, 51, 255}));
  EXPECT_EQ(texel(grid->directional, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(grid->direction, 0, 0), (Rgba{255, 127, 127, 255}));
  // Cell 1: mean 0.28, directional 0.68 - 0.28, toward -y.
  EXPECT_EQ(texel(grid->ambient, 1, 0), (Rgba{71, 71, 71, 255}));
  // The mean is (5 * 0.2 + 0.68) / 6 = 0.28, and 0.28 * 255 = 71.4 is stored as 71. The excess 0.4
  // gives 102.
  EXPECT_EQ(texel(grid->directional, 1, 0), (Rgba{102, 102, 102, 255}));
  EXPECT_EQ(texel(grid->direction, 1, 0), (Rgba{127, 0, 127, 255}));
  EXPECT_EQ(grid->kind, tesk::GridKind::AmbientCube);
  EXPECT_EQ(grid->encoding, tesk::LightmapEncoding::Gamma8);
  EXPECT_EQ(grid->origin, (Vec3{-8, 0, 8}));
  EXPECT_EQ(grid->step, (Vec3{32, 32, 64}));
  ASSERT_TRUE(grid->faces);
  // The faces are also stored unreduced: 0.68 * 255 = 173.4 becomes 173.
  EXPECT_EQ(texel((*grid->faces)[3], 1, 0), (Rgba{173, 173, 173, 255}));
  EXPECT_EQ(texel((*grid->faces)[3], 0, 0), (Rgba{51, 51, 51, 255}));
}

// A peak above 1 becomes the gain, and colours are stored divided by it; a peak below 1 leaves the
// gain at 1, so dim grids are not stretched. NaN must neither become the gain nor reach a texel as
// anything but 0. Colours are rounded, so 0.5 * 255 = 127.5 gives 128.
TEST(LightGridCubes, Gain) {
  struct Case {
    float peak;
    float gain;
    uint8_t byte;  // the peak's face texel
  };
  for (Case k : {Case{0.5f, 1.0f, 128}, Case{4.0f, 4.0f, 255}, Case{NAN, 1.0f, 0}}) {
    auto v = volume({1, 2, 1}, tesk::LightmapEncoding::Gamma8);
    // In a 1 x 2 x 1 volume entry 1 is y = 1, which is row 1 of the image.
    v.faces[4][1] = {k.peak, 0.0f, 0.0f};
    auto grid = light_grid_cube_images(v);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->gain, k.gain) << k.peak;
    Rgba face = texel((*grid->faces)[4], 0, 1);
    EXPECT_EQ(face[0], k.byte) << k.peak;
    // Every colour is divided by the gain: 0.2 / 4 = 0.05 → 13.
    EXPECT_EQ(texel((*grid->faces)[0], 0, 0)[1], k.gain == 4.0f ? 13 : 51) << k.peak;
  }
}

TEST(LightGridCubes, LinearColoursAreSrgbEncoded) {
  auto v = volume({1, 1, 1}, tesk::LightmapEncoding::LinearHdr);
  // The three channels cover both branches of the sRGB curve and its upper end. All faces are
  // equal, so the ambient mean must give the same bytes as a face.
  for (auto& f : v.faces) f[0] = {0.2f, 0.002f, 1.0f};
  auto grid = light_grid_cube_images(v);
  ASSERT_TRUE(grid);
  // 1.055 × 0.2^(1/2.4) − 0.055 = 0.4845 → 124; 12.92 × 0.002 → 7.
  EXPECT_EQ(texel(grid->ambient, 0, 0), (Rgba{124, 7, 255, 255}));
  EXPECT_EQ(texel((*grid->faces)[5], 0, 0), (Rgba{124, 7, 255, 255}));
  EXPECT_EQ(grid->encoding, tesk::LightmapEncoding::LinearHdr);
}

TEST(LightGridCubes, SunAndInconsistentVolumes) {
  auto v = volume({2, 1, 2}, tesk::LightmapEncoding::Gamma8);
  // One value per cell, x first and then z. The 7 is out of range and must clamp to 255 like the
  // 1.
  v.sun = {0.0f, 0.5f, 1.0f, 7.0f};
  auto grid = light_grid_cube_images(v);
  ASSERT_TRUE(grid && grid->sun_visibility);
  EXPECT_EQ(texel(*grid->sun_visibility, 0, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(texel(*grid->sun_visibility, 1, 0), (Rgba{128, 128, 128, 255}));
  EXPECT_EQ(texel(*grid->sun_visibility, 0, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(texel(*grid->sun_visibility, 1, 1), (Rgba{255, 255, 255, 255}));

  // One sun entry short: no sun image, the rest unchanged.
  auto short_sun = v;
  short_sun.sun.pop_back();
  auto without = light_grid_cube_images(short_sun);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->sun_visibility);
  EXPECT_EQ(without->ambient, grid->ambient);
  EXPECT_EQ(without->faces, grid->faces);

  // A zero dimension means zero cells, so the empty face lists do match the count, and yet no grid
  // may result.
  auto empty = volume({0, 4, 4}, tesk::LightmapEncoding::Gamma8);
  EXPECT_FALSE(light_grid_cube_images(empty));
  auto short_face = v;
  // A short sun list costs just the sun image, but a short face list voids the whole grid, as no
  // cell can be reduced without its faces.
  short_face.faces[2].pop_back();
  EXPECT_FALSE(light_grid_cube_images(short_face));
  // A cell count past 2^64 cannot match any list.
  auto huge = v;
  huge.dims = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_FALSE(light_grid_cube_images(huge));
  // Consistent, but past what a reader accepts.
  auto tall = volume({1, 128, 129}, tesk::LightmapEncoding::Gamma8);
  // The capture starts here, so the refusals above cannot add to the count: the size refusal is
  // logged exactly once.
  tesk::log::Capture log;
  EXPECT_FALSE(light_grid_cube_images(tall));
  EXPECT_EQ(log.lines().size(), 1u);
}

// Cube faces win over a ready grid. If they cannot be encoded, the ready grid is the fallback, and
// the report gets a note whether or not that fallback exists.
TEST(LightGridCubes, SceneGridChoice) {
  tesk::BakedLightGrid ready;
  ready.dims = {9, 9, 9};
  struct Case {
    bool volume, volume_ok, ready;
    std::optional<tesk::GridKind> kind;
    bool noted;
  };
  const Case cases[] = {
      {false, false, false, std::nullopt, false},
      {false, false, true, tesk::GridKind::AmbientDirectional, false},
      {true, true, true, tesk::GridKind::AmbientCube, false},
      {true, false, true, tesk::GridKind::AmbientDirectional, true},
      {true, false, false, std::nullopt, true},
  };
  for (const auto& k : cases) {
    Scene scene;
    if (k.ready) scene.light_grid = ready;
    if (k.volume) {
      scene.grid_cubes = volume({2, 2, 2}, tesk::LightmapEncoding::Gamma8);
      // One empty face list is enough to make the volume inconsistent, the same failure as a short
      // face.
      if (!k.volume_ok) scene.grid_cubes->faces[1].clear();
    }
    bake::report::Report report;
    auto grid = scene_light_grid(scene, report);
    ASSERT_EQ(grid.has_value(), k.kind.has_value());
    if (grid) {
      EXPECT_EQ(grid->kind, *k.kind);
    }
    // The volume is released in each case, even after a failed encode, so later steps must not
    // expect it in the scene.
    EXPECT_FALSE(scene.grid_cubes);
    EXPECT_EQ(report.notes.size(), k.noted ? 1u : 0u);
    if (k.noted) {
      EXPECT_EQ(report.notes[0], "the ambient cube light grid could not be encoded");
    }
  }
}

}  // namespace
}  // namespace tesk_bake::ir
