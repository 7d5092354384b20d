#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/error.h"
#include "core/pool.h"
#include "images/cubemap/cubemap.h"

namespace tesk_bake::cubemap {
namespace {

using tesk::Vec3;

// Every texel a distinct colour, so a wrong face, row or column shows.
Cube numbered(uint32_t n) {
  Faces faces;
  for (uint32_t f = 0; f < 6; ++f) {
    faces[f].resize(size_t(n) * n * 3);
    for (uint32_t k = 0; k < n * n; ++k) {
      faces[f][k * 3] = float(f);
      faces[f][k * 3 + 1] = float(k % n);
      faces[f][k * 3 + 2] = float(k / n);
    }
  }
  return Cube::from_faces(n, std::move(faces));
}

Cube random_cube(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 4.0f);
  Faces faces;
  for (auto& f : faces) {
    f.resize(size_t(n) * n * 3);
    for (auto& v : f) v = d(rng);
  }
  return Cube::from_faces(n, std::move(faces));
}

void expect_near(Vec3 a, Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Cube, EveryTexelDirectionSamplesItsTexel) {
  for (uint32_t n = 1; n <= 5; ++n) {
    Cube c = numbered(n);
    for (uint32_t f = 0; f < 6; ++f)
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) {
          SCOPED_TRACE(testing::Message() << "n " << n << " face " << f << " i " << i << " j " << j);
          Vec3 d = texel_direction(f, i, j, n);
          expect_near(c.sample(d), Vec3{float(f), float(i), float(j)}, 1e-5f);
          // Length does not matter.
          expect_near(c.sample(d * 7.5f), Vec3{float(f), float(i), float(j)}, 1e-5f);
        }
  }
}

TEST(Cube, SampleFaceChoiceAndEdges) {
  Cube c = numbered(4);
  struct Case {
    Vec3 dir;
    float face;
  };
  // Ties go to x, then y; a zero component counts as negative.
  const Case cases[] = {
      {{1, 1, 1}, 0}, {{-1, 1, 1}, 1}, {{0, 1, 1}, 2}, {{0, -1, 1}, 3},
      {{0, 0, 1}, 4}, {{0, 0, -1}, 5}, {{0, 0, 0}, 1}, {{0, 1, 0}, 2},
  };
  for (const auto& k : cases) EXPECT_EQ(c.sample(k.dir).x, k.face) << k.dir.x << " " << k.dir.y << " " << k.dir.z;
  // Filtering stays on the face: a corner direction reads the corner texel only.
  expect_near(c.sample({1, 1, 1}), Vec3{0, 0, 0}, 0);
  expect_near(c.sample({1, -1, -1}), Vec3{0, 3, 3}, 0);
  // Non-finite directions still land inside the face.
  Vec3 nan = c.sample({NAN, NAN, NAN});
  EXPECT_TRUE(std::isfinite(nan.x) && std::isfinite(nan.y) && std::isfinite(nan.z));
}

TEST(Cube, BuildErrors) {
  Faces faces;
  for (auto& f : faces) f.assign(2 * 2 * 3, 1.0f);
  faces[2].resize(11);
  try {
    Cube::from_faces(2, std::move(faces));
    FAIL();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "a cube face has 11 floats, not 12");
  }
  std::array<std::vector<uint8_t>, 6> bytes;
  for (auto& b : bytes) b.assign(2 * 2 * 4, 255);
  bytes[5].resize(17);
  try {
    from_srgb8(bytes, 2);
    FAIL();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "a cube face has 17 bytes, not 16");
  }
  // Sizes past the cap are refused before anything is allocated; size × size × 3 of
  // 65536 would not fit 32 bits either.
  for (uint32_t size : {MAX_SIZE + 1, 65536u, 0xFFFFFFFFu}) {
    EXPECT_THROW(Cube::black(size), tesk::Error);
    EXPECT_THROW(Cube::from_faces(size, Faces{}), tesk::Error);
    EXPECT_THROW(from_srgb8({}, size), tesk::Error);
    EXPECT_THROW(numbered(2).resize(size), tesk::Error);
  }
}

TEST(Cube, FromSrgb8) {
  std::array<std::vector<uint8_t>, 6> bytes;
  for (auto& b : bytes) b = {0, 10, 255, 7};
  bytes[3] = {188, 128, 1, 0};
  Cube c = from_srgb8(bytes, 1);
  ASSERT_EQ(c.size, 1u);
  EXPECT_FLOAT_EQ(c.faces[0][0], 0.0f);
  EXPECT_FLOAT_EQ(c.faces[0][1], 10.0f / 255.0f / 12.92f);
  EXPECT_FLOAT_EQ(c.faces[0][2], 1.0f);
  EXPECT_NEAR(c.faces[3][0], 0.5029f, 1e-4);
  EXPECT_NEAR(c.faces[3][1], 0.2158605f, 1e-5);
}

TEST(Cube, MeanAndResize) {
  EXPECT_EQ(Cube::black(0).mean(), (Vec3{0, 0, 0}));
  Cube c = random_cube(4, 1);
  double sum = 0;
  for (auto& f : c.faces)
    for (size_t k = 0; k < f.size(); k += 3) sum += f[k];
  EXPECT_NEAR(c.mean().x, sum / 96, 1e-5);

  // Same size: the texels come back.
  Cube same = c.resize(4);
  for (uint32_t f = 0; f < 6; ++f)
    for (size_t k = 0; k < c.faces[f].size(); ++k) EXPECT_NEAR(same.faces[f][k], c.faces[f][k], 1e-4);
  // Half: each new texel is the mean of a 2x2 block.
  Cube half = c.resize(2);
  ASSERT_EQ(half.size, 2u);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t j = 0; j < 2; ++j)
      for (uint32_t i = 0; i < 2; ++i) {
        auto at = [&](uint32_t x, uint32_t y) { return c.faces[f][(y * 4 + x) * 3 + 1]; };
        float want = (at(2 * i, 2 * j) + at(2 * i + 1, 2 * j) + at(2 * i, 2 * j + 1) + at(2 * i + 1, 2 * j + 1)) / 4;
        EXPECT_NEAR(half.faces[f][(j * 2 + i) * 3 + 1], want, 1e-4);
      }
  // To 1: the face centre, which is the mean of the four middle texels of a 4-face.
  Cube one = c.resize(1);
  for (uint32_t f = 0; f < 6; ++f) {
    auto at = [&](uint32_t x, uint32_t y) { return c.faces[f][(y * 4 + x) * 3]; };
    EXPECT_NEAR(one.faces[f][0], (at(1, 1) + at(2, 1) + at(1, 2) + at(2, 2)) / 4, 1e-4);
  }
  // An empty cube resizes to black.
  EXPECT_EQ(Cube::black(0).resize(3), Cube::black(3));
}

TEST(Cube, HalveTo) {
  Cube c = random_cube(16, 2);
  EXPECT_EQ(halve_to(c, 0), c);
  EXPECT_EQ(halve_to(c, 16), c);
  EXPECT_EQ(halve_to(c, 5).size, 4u);
  EXPECT_EQ(halve_to(c, 1).size, 1u);
  EXPECT_EQ(halve_to(c, 8), c.resize(8));
}

TEST(Cube, Sh9OfUniformCube) {
  // A constant radiance L projects onto Y00 only: L × 0.282095 × 4π.
  Faces faces;
  for (auto& f : faces) {
    f.resize(8 * 8 * 3);
    for (size_t k = 0; k < f.size(); k += 3) f[k] = 1.0f, f[k + 1] = 2.0f, f[k + 2] = -0.5f;
  }
  auto sh = sh9(Cube::from_faces(8, std::move(faces)));
  const float y00 = 0.282095f * 12.566371f;
  expect_near(sh[0], Vec3{y00, 2 * y00, -0.5f * y00}, 1e-4f);
  for (int k = 1; k < 9; ++k) expect_near(sh[k], Vec3{0, 0, 0}, 1e-4f);
  for (const auto& v : sh9(Cube::black(0))) EXPECT_EQ(v, (Vec3{0, 0, 0}));
}

TEST(Cube, Sh9OfLinearGradient) {
  // Radiance x along the sphere: only Y11 is non-zero, equal to 4π/3 / 0.488603 ×
  // 0.488603² = 0.488603 × 4π / 3.
  Faces faces;
  const uint32_t n = 32;
  for (uint32_t f = 0; f < 6; ++f) {
    faces[f].resize(n * n * 3);
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        Vec3 d = texel_direction(f, i, j, n);
        faces[f][(j * n + i) * 3] = d.x / tesk::length(d);
      }
  }
  auto sh = sh9(Cube::from_faces(n, std::move(faces)));
  EXPECT_NEAR(sh[3].x, 0.488603f * 12.566371f / 3, 1e-3);
  for (int k : {0, 1, 2, 4, 5, 6, 7, 8}) EXPECT_NEAR(sh[k].x, 0.0f, 1e-3) << k;
}

}  // namespace
}  // namespace tesk_bake::cubemap
