/*
 * Tests the rendering of sky pieces into the six faces of a cube map: ray directions, the tile
 * bins that narrow down the triangles, compositing between pieces, and texture sampling. Small
 * helpers build one-colour layers and triangles placed around a direction, so that the expected
 * texel can be worked out by hand. For random geometry the expected faces come from a plain
 * renderer without bins, and the results must match it bit for bit. The thread count is state
 * shared by the whole process, so the test that changes it also sets it back.
 */
#include "engines/halo2/sky/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "core/error.h"
#include "core/pool.h"

using namespace tesk_bake::halo2;
using tesk::Vec3;
namespace cubemap = tesk_bake::cubemap;

namespace {

// Turns the outcome into a string, so a call that wrongly succeeds shows up as a mismatch with
// "(no error)". Exceptions other than tesk::Error pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// With four equal texels the sampled colour does not depend on the texture coordinates, so tests
// that use this layer see only coverage and blending.
sky::Layer flat(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  sky::Layer l;
  l.width = l.height = 2;
  for (int k = 0; k < 4; ++k) l.pixels.insert(l.pixels.end(), {r, g, b, a});
  return l;
}

// A triangle around the direction `at` (at distance |at|), facing the origin.
sky::Piece around(Vec3 at, float half, sky::Layer colour) {
  // The helper axis must not be nearly parallel to `at`, or the cross product shrinks towards zero
  // and the division by its length blows up. For {0, 50, 0}, 50 > 45 picks the x axis. The ray
  // along `at` then meets the triangle with weights 1/2, 1/4 and 1/4.
  Vec3 u = std::fabs(at.y) > 0.9f * std::sqrt(tesk::dot(at, at)) ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 a = tesk::cross(at, u);
  a = a / std::sqrt(tesk::dot(a, a));
  Vec3 b = tesk::cross(at, a);
  b = b / std::sqrt(tesk::dot(b, b));
  sky::Piece p;
  p.positions = {at + a * half, at - a * half + b * half, at - a * half - b * half};
  p.texcoords = {{0, 0}, {1, 0}, {0, 1}};
  p.triangles = {0, 1, 2};
  p.colour = std::move(colour);
  return p;
}

// Decodes an sRGB value to linear light: 0.5 becomes about 0.214.
float srgb(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Every texel tested against every triangle, without bins.
cubemap::Faces brute(const std::vector<sky::Piece>& pieces, uint32_t n) {
  cubemap::Faces faces;
  for (int f = 0; f < 6; ++f) {
    faces[f].assign(size_t(n) * n * 3, 0);
    for (uint32_t r = 0; r < n; ++r)
      for (uint32_t c = 0; c < n; ++c) {
        // Texel centres mapped to -1..1: at n = 64 the first is -63/64 and column 32 is 1/64, so
        // no ray runs exactly through the middle of a face.
        const float s = 2 * (c + 0.5f) / n - 1, t = 2 * (r + 0.5f) / n - 1;
        Vec3 d = sky::face_direction(f, s, t);
        // With a unit direction, `dist` below is a true distance and the 0.001 limit means the
        // same for every texel.
        d = d / std::sqrt(tesk::dot(d, d));
        float acc[3] = {0, 0, 0};
        for (const sky::Piece& p : pieces) {
          bool found = false;
          float best = 0, U = 0, V = 0;
          // Leftover indices that do not fill a triangle are ignored, and the check below skips
          // triangles naming a missing vertex.
          for (size_t k = 0; k + 3 <= p.triangles.size(); k += 3) {
            const uint32_t i[3] = {p.triangles[k], p.triangles[k + 1], p.triangles[k + 2]};
            if (i[0] >= p.positions.size() || i[1] >= p.positions.size() || i[2] >= p.positions.size()) continue;
            const Vec3 A = p.positions[i[0]], e1 = p.positions[i[1]] - A, e2 = p.positions[i[2]] - A;
            // Möller-Trumbore intersection. The ray starts at the origin, so the usual vector from
            // vertex to ray start is simply -A.
            const Vec3 P = tesk::cross(d, e2);
            const float det = tesk::dot(e1, P);
            // The ray is parallel to the triangle, or the triangle has no area; dividing by det
            // would give meaningless weights.
            if (std::fabs(det) < 1e-9f) continue;
            const float inv = 1 / det;
            const float u = tesk::dot(-A, P) * inv;
            // The small tolerance keeps a ray that runs along an edge shared by two triangles from
            // slipping between them.
            if (u < -0.0001f || u > 1.0001f) continue;
            const Vec3 Q = tesk::cross(-A, e1);
            const float v = tesk::dot(d, Q) * inv;
            if (v < -0.0001f || u + v > 1.0001f) continue;
            const float dist = tesk::dot(e2, Q) * inv;
            // Written as a negation so that a NaN distance is rejected too. `best <= dist` keeps
            // the earlier triangle when two are equally far.
            if (!(dist > 0.001f) || (found && best <= dist)) continue;
            found = true;
            best = dist;
            U = (1 - u - v) * p.texcoords[i[0]][0] + u * p.texcoords[i[1]][0] + v * p.texcoords[i[2]][0];
            V = (1 - u - v) * p.texcoords[i[0]][1] + u * p.texcoords[i[1]][1] + v * p.texcoords[i[2]][1];
          }
          // A piece that the ray misses leaves the colour gathered so far untouched.
          if (!found) continue;
          const auto col = sky::sample(p.colour, U * p.colour.scale[0], V * p.colour.scale[1]);
          const float a = std::clamp(col[3], 0.0f, 1.0f);
          const float rgb[3] = {col[0] * p.tint.x, col[1] * p.tint.y, col[2] * p.tint.z};
          // Additive pieces are capped at 1 after each step, not only at the end, so a later
          // blended piece starts from the capped value. Other pieces move the colour towards their
          // own by the alpha.
          for (int ch = 0; ch < 3; ++ch)
            acc[ch] = p.additive ? std::min(acc[ch] + rgb[ch] * a, 1.0f) : acc[ch] + (rgb[ch] - acc[ch]) * a;
        }
        // Blending is done on the encoded values; the change to linear light comes last. Doing it
        // per piece would give other colours.
        for (int ch = 0; ch < 3; ++ch) faces[f][(r * n + c) * 3 + ch] = srgb(std::clamp(acc[ch], 0.0f, 1.0f));
      }
  }
  return faces;
}

// Faces are stored row by row with three floats per texel.
std::vector<float> texel(const cubemap::Cube& c, int face, uint32_t r, uint32_t col) {
  const float* p = &c.faces[face][(size_t(r) * c.size + col) * 3];
  return {p[0], p[1], p[2]};
}

}  // namespace

// Each face is split into 32 x 32 tiles, numbered row * 32 + column with the second argument
// giving the row. The last is 31 * 32 + 31 = 1023. Coordinates outside the face are clamped: (-5,
// 5) lands in column 0 of row 31.
TEST(Halo2Sky, TexelDirectionsAndTiles) {
  const float s = 2 * 0.5f / 64 - 1, e = 2 * 63.5f / 64 - 1;
  EXPECT_EQ(sky::face_direction(0, s, s), (Vec3{1, 63.0f / 64, 63.0f / 64}));
  EXPECT_EQ(sky::tile_of(s, s), 0u);
  EXPECT_EQ(sky::face_direction(5, e, e), (Vec3{-63.0f / 64, -63.0f / 64, -1}));
  EXPECT_EQ(sky::tile_of(e, e), 1023u);
  EXPECT_EQ(sky::tile_of(-5, 5), 31u * 32);
}

TEST(Halo2Sky, BinsOfEdgeTriangles) {
  sky::Piece p;
  p.positions = {{0, 10, 0}, {1, 10, 0}, {0, 10, 1}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 0.1f}};
  // 0: small, above; 1: a corner at the origin; 2: a missing vertex; 3: one corner in
  // front of +x, another behind it.
  p.triangles = {0, 1, 2, 3, 1, 2, 0, 1, 99, 4, 5, 0, 7};
  // The list holds 13 indices, so the final 7 is a lone leftover and must not become a triangle.
  const sky::Bins b = sky::Bins::of(p);
  size_t in_y = 0;
  for (int f = 0; f < 6; ++f)
    for (const auto& tile : b.tiles[f]) {
      // Ascending order keeps a tile's triangles in the order of the piece, which is what decides
      // ties at equal distance.
      EXPECT_TRUE(std::is_sorted(tile.begin(), tile.end()));
      // A corner at the origin has no direction, so the triangle cannot be narrowed to some tiles
      // and has to be in all of them.
      EXPECT_TRUE(std::find(tile.begin(), tile.end(), 1u) != tile.end()) << f;  // everywhere
      EXPECT_TRUE(std::find(tile.begin(), tile.end(), 2u) == tile.end());
      if (f == 2) in_y += std::count(tile.begin(), tile.end(), 0u);
      if (f == 0) EXPECT_TRUE(std::find(tile.begin(), tile.end(), 3u) != tile.end());
      // Not wholly in front of the side faces, it is in all their tiles; every corner
      // points away from -y.
      if (f == 3) EXPECT_TRUE(std::find(tile.begin(), tile.end(), 0u) == tile.end());
      if (f == 0 || f == 1 || f == 4 || f == 5) EXPECT_TRUE(std::find(tile.begin(), tile.end(), 0u) != tile.end()) << f;
    }
  // Triangle 0 spans 0 to 1/10 in both directions on the +y face and a tile is 2/32 = 0.0625 wide,
  // so it touches about two tiles each way. The limit of 16 leaves room for a margin but fails if
  // the triangle is spread over the face.
  EXPECT_GT(in_y, 0u);
  EXPECT_LT(in_y, 16u);
}

TEST(Halo2Sky, CompositingRules) {
  const uint32_t N = 64;
  // A small triangle above: only +y is lit.
  const auto up = sky::render({around({0, 50, 0}, 5, flat(255, 255, 255, 255))}, N);
  for (int f = 0; f < 6; ++f) {
    float sum = 0;
    for (float v : up.faces[f]) sum += v;
    if (f == 2) EXPECT_GT(sum, 0);
    else EXPECT_EQ(sum, 0) << f;
  }
  // Texel (32, 32) is next to the centre of the face, 1/64 off in both directions, and so inside
  // every triangle these cases place around +y.
  EXPECT_EQ(texel(up, 2, 32, 32), (std::vector<float>{1, 1, 1}));

  // Through the origin: nothing in front of any ray.
  sky::Piece origin;
  // The plane y = 0 contains the origin, so rays meet it at distance 0, below the 0.001 that a hit
  // needs in brute.
  origin.positions = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
  origin.texcoords = {{0, 0}, {0, 0}, {0, 0}};
  origin.triangles = {0, 1, 2};
  origin.colour = flat(255, 255, 255, 255);
  EXPECT_EQ(error_of([&] { sky::render({origin}, N); }), "the sky model covers no direction from the level's centre");
  EXPECT_EQ(error_of([] { sky::render({}, N); }), "the sky model holds no drawn geometry");

  // Alpha 0 everywhere still covers: black, no error.
  const auto clear = sky::render({around({0, 50, 0}, 5, flat(255, 255, 255, 0))}, N);
  EXPECT_EQ(texel(clear, 2, 32, 32), (std::vector<float>{0, 0, 0}));

  // The later piece lies over the earlier one even when farther away.
  const auto order = sky::render({around({0, 10, 0}, 5, flat(255, 0, 0, 255)), around({0, 50, 0}, 30, flat(0, 0, 255, 255))}, N);
  // Distance is compared only inside a piece; between pieces the list order decides.
  EXPECT_EQ(texel(order, 2, 32, 32), (std::vector<float>{0, 0, 1}));

  // Additive 0.6 + 0.6 saturates to 1; sRGB 0.5 stores about 0.214.
  auto grey = [](uint8_t v) { return flat(v, v, v, 255); };
  auto add = around({0, 50, 0}, 30, grey(153));
  add.additive = true;
  const auto sum = sky::render({around({0, 10, 0}, 5, grey(153)), add}, N);
  // 153 / 255 is 0.6. The first piece blends over black to 0.6, and the second brings the sum to
  // 1.2, which is capped.
  EXPECT_EQ(texel(sum, 2, 32, 32), (std::vector<float>{1, 1, 1}));
  auto half = around({0, 50, 0}, 30, flat(255, 255, 255, 255));
  // The second value is the end of the linear part of the sRGB curve: 0.04045 / 12.92 is about
  // 0.00313.
  half.tint = {0.5f, 0.04045f, 0};
  const auto h = texel(sky::render({half}, N), 2, 32, 32);
  EXPECT_NEAR(h[0], 0.214f, 0.001f);
  EXPECT_NEAR(h[1], 0.00313f, 0.00001f);

  // Mid-grey detail leaves a colour almost as it was; white doubles it up to 1.
  auto detailed = around({0, 50, 0}, 30, grey(100));
  detailed.detail = grey(128);
  // The detail multiplies by twice its value: 2 * 100/255 * 128/255 is about 0.3937, against
  // 0.3922 without it.
  EXPECT_NEAR(texel(sky::render({detailed}, N), 2, 32, 32)[0], srgb(std::min(2 * (100 / 255.0f) * (128 / 255.0f), 1.0f)), 1e-6);
  detailed.detail = grey(255);
  EXPECT_NEAR(texel(sky::render({detailed}, N), 2, 32, 32)[0], srgb(200 / 255.0f), 1e-6);

  // Within a piece, at equal distances the earlier triangle wins.
  sky::Piece twice = around({0, 50, 0}, 30, sky::Layer{{255, 0, 0, 255, 0, 0, 255, 255}, 2, 1});
  twice.positions.insert(twice.positions.end(), twice.positions.begin(), twice.positions.end());
  // All corners of a triangle share one coordinate at a texel centre of the 2 x 1 layer, so the
  // first samples pure red and the second pure blue, with no filtering between them.
  twice.texcoords = {{0.25f, 0.5f}, {0.25f, 0.5f}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.5f}};
  twice.triangles = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(texel(sky::render({twice}, N), 2, 32, 32), (std::vector<float>{1, 0, 0}));
  // Swapping the triangles but not the vertices shows that the index order decides.
  twice.triangles = {3, 4, 5, 0, 1, 2};
  EXPECT_EQ(texel(sky::render({twice}, N), 2, 32, 32), (std::vector<float>{0, 0, 1}));
}

TEST(Halo2Sky, NotANumberGivesBlack) {
  // Texture coordinates and tints come from map bytes; NaN must not reach the cube.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto bad = around({0, 50, 0}, 30, flat(255, 255, 255, 255));
  // One bad corner is enough: the NaN takes part in the interpolated coordinate across the whole
  // triangle. The texel still counts as covered, so no error is raised.
  bad.texcoords[0] = {nan, 0};
  EXPECT_EQ(texel(sky::render({bad}, 64), 2, 32, 32), (std::vector<float>{0, 0, 0}));
  bad = around({0, 50, 0}, 30, flat(255, 255, 255, 255));
  bad.tint = {nan, 1, std::numeric_limits<float>::infinity()};
  // Only the NaN channel turns black; infinity is clamped to 1.
  EXPECT_EQ(texel(sky::render({bad}, 64), 2, 32, 32), (std::vector<float>{0, 1, 1}));
}

TEST(Halo2Sky, SamplingWraps) {
  sky::Layer l;
  l.width = 4;
  l.height = 4;
  for (int k = 0; k < 16; ++k) l.pixels.insert(l.pixels.end(), {uint8_t(k * 16), uint8_t(k), 0, 255});
  // These coordinates are exact in binary, so wrapping must give identical results, not merely
  // close ones. At width 4, 0.25 falls midway between two texel centres, so filtering is covered
  // too.
  EXPECT_EQ(sky::sample(l, 1.25f, 1.25f), sky::sample(l, 0.25f, 0.25f));
  EXPECT_EQ(sky::sample(l, -0.75f, -0.75f), sky::sample(l, 0.25f, 0.25f));
  const auto centre = sky::sample(l, 0.125f, 0.125f);  // texel (0, 0) exactly
  EXPECT_EQ(centre[0], 0.0f);
  EXPECT_EQ(centre[3], 1.0f);
}

TEST(Halo2Sky, BinnedEqualsBruteForceAtAnyThreadCount) {
  // A fixed seed repeats the same geometry on every run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-100, 100), uv(-2, 2);
  std::vector<sky::Piece> pieces(2);
  for (size_t pi = 0; pi < 2; ++pi) {
    sky::Piece& p = pieces[pi];
    for (int k = 0; k < 750; ++k) {
      p.positions.push_back({u(rng), u(rng), u(rng)});
      p.texcoords.push_back({uv(rng), uv(rng)});
    }
    for (int k = 0; k < 250; ++k)
      for (int j = 0; j < 3; ++j) p.triangles.push_back(uint32_t(rng() % 750));
    p.colour.width = 3;
    p.colour.height = 5;
    for (int k = 0; k < 15; ++k) p.colour.pixels.insert(p.colour.pixels.end(), {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    p.colour.scale = {1.5f, 0.5f};
    // One blended and one additive piece, so both compositing branches are compared.
    p.additive = pi == 1;
    p.tint = {0.9f, 1, 0.8f};
  }
  const auto want = brute(pieces, 64);
  // A sphere of small triangles at a size whose texels straddle the tiles unevenly:
  // culling per tile must keep every triangle a ray of the tile can hit.
  sky::Piece ball;
  // Each ring has S + 1 vertices: the first and last share a place but carry the texture
  // coordinates 0 and 1.
  const int R = 20, S = 30;
  for (int r = 0; r <= R; ++r)
    for (int k = 0; k <= S; ++k) {
      const float el = float(r) / R * 3.14159f - 1.5708f, az = float(k) / S * 6.28318f;
      ball.positions.push_back({10 * std::cos(el) * std::cos(az), 10 * std::cos(el) * std::sin(az), 10 * std::sin(el)});
      ball.texcoords.push_back({float(k) / S, float(r) / R});
    }
  for (int r = 0; r < R; ++r)
    for (int k = 0; k < S; ++k) {
      // a and b are neighbours on one ring, c and d the same pair on the next. For r = k = 0 they
      // are 0, 1, 31 and 32, and the two triangles share the diagonal a-d.
      const uint32_t a = uint32_t(r * (S + 1) + k), b = a + 1, c = a + S + 1, d = c + 1;
      ball.triangles.insert(ball.triangles.end(), {a, b, d, a, d, c});
    }
  ball.colour = pieces[0].colour;
  // 40 texels over 32 tiles is 1.25 per tile. Exact equality means a change to the arithmetic in
  // render has to be made in brute as well.
  EXPECT_EQ(sky::render({ball}, 40).faces, brute({ball}, 40));
  tesk::pool::set_threads(1);
  const auto one = sky::render(pieces, 64);
  tesk::pool::set_threads(8);
  const auto eight = sky::render(pieces, 64);
  // Put back before the comparisons, so the 8 does not carry over into later tests.
  tesk::pool::set_threads(0);
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(one.faces[f], want[f]) << f;
    EXPECT_EQ(eight.faces[f], one.faces[f]) << f;
  }
}
