/*
 * Draws small levels made of quads as top-down minimaps and checks the pixels, bounds, statistics,
 * site overlays and error texts. Builder assembles a level, draw() renders it and turns a thrown
 * tesk::Error into a string, so one table of cases can judge results and failures alike. busy()
 * supplies a richer level for comparing thread counts, following progress and reading the images
 * back with Pillow. Levels with extreme sizes or counts are rendered under a limit on time and
 * memory. The pool's thread count is shared by the process, so the tests that vary it in place set
 * it back to 0.
 */
#include "passes/minimap/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "bounded.h"
#include "core/error.h"
#include "core/pool.h"
#include "level/level.h"

// POSIX leaves this declaration to the program. run() passes it on so that the child gets the same
// environment.
extern char** environ;

namespace {

using tesk::Vec3;
using tesk_bake::bake::atlas::RgbaImage;
namespace mm = tesk_bake::minimap;

using Rgb = std::array<uint8_t, 3>;
const Rgb WHITE{255, 255, 255}, RED{255, 0, 0}, BLUE{0, 0, 255};

// The width is widened to size_t before multiplying, so the byte count is not computed in 32 bits.
RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  RgbaImage img{{}, w, h};
  img.pixels.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < img.pixels.size(); i += 4) std::memcpy(&img.pixels[i], px.data(), 4);
  return img;
}

// A level drawn from quads; each quad gets its own batch, in the order added.
struct Builder {
  tesk::BakedLevel level;
  // Decoded twins of level.textures under the same indices. render uses them in place of decoding
  // as long as the two lists match, so texture() appends to both; cases that want the decoder to
  // run add an entry here alone.
  std::vector<RgbaImage> textures;

  // Texture 0 is a single white pixel and the default of material(), so a plain surface shows its
  // vertex colour.
  Builder() { texture(solid(1, 1, {255, 255, 255, 255})); }

  uint32_t texture(RgbaImage img) {
    level.textures.push_back(tesk_bake::bake::atlas::encode_png(img));
    textures.push_back(std::move(img));
    return uint32_t(textures.size() - 1);
  }
  // The edit runs after the defaults are set and can therefore replace the texture as well.
  // Returns the index that batches refer to.
  uint32_t material(std::function<void(tesk::Material&)> edit = {}) {
    tesk::Material m;
    m.texture = 0;
    if (edit) edit(m);
    level.materials.push_back(m);
    return uint32_t(level.materials.size() - 1);
  }
  // A horizontal surface over [x0, x1] x [z0, z1] at height y, in `cuts` x `cuts` quads
  // (the extent trim weighs triangles by their centres, so a floor is more than two).
  void floor(float x0, float z0, float x1, float z1, float y, uint32_t mat, Rgb c = WHITE, Vec3 n = {0, 1, 0},
             int cuts = 8) {
    for (int j = 0; j < cuts; ++j)
      for (int i = 0; i < cuts; ++i) {
        // The right edge of one quad and the left edge of the next come from the same expression,
        // so they are bit for bit equal and leave no gap.
        const float a = x0 + (x1 - x0) * float(i) / float(cuts), b = x0 + (x1 - x0) * float(i + 1) / float(cuts);
        const float e = z0 + (z1 - z0) * float(j) / float(cuts), f = z0 + (z1 - z0) * float(j + 1) / float(cuts);
        const float u0 = float(i) / float(cuts), u1 = float(i + 1) / float(cuts);
        const float v0 = float(j) / float(cuts), v1 = float(j + 1) / float(cuts);
        // The texture coordinates run from 0 to 1 over the whole floor, not over one quad, so a
        // texture or lightmap is stretched across it once.
        quad({Vec3{a, y, e}, Vec3{b, y, e}, Vec3{b, y, f}, Vec3{a, y, f}}, mat, c, n, {{{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}}});
      }
  }
  // A wall along x at z, from y0 to y1.
  void wall(float x0, float x1, float z, float y0, float y1, uint32_t mat) {
    // Seen from above this has no area. Tests use it for surfaces that must not reach the map.
    quad({Vec3{x0, y0, z}, Vec3{x1, y0, z}, Vec3{x1, y1, z}, Vec3{x0, y1, z}}, mat, WHITE, {0, 0, 1});
  }
  void quad(std::array<Vec3, 4> p, uint32_t mat, Rgb c, Vec3 n,
            std::array<std::array<float, 2>, 4> uv = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}) {
    tesk::Batch b;
    b.material = mat;
    // Taken before the indices are appended below; afterwards it would point past this batch. The
    // same goes for the base vertex.
    b.first_index = uint32_t(level.indices.size());
    b.index_count = 6;
    const uint32_t base = uint32_t(level.vertices.size());
    for (int k = 0; k < 4; ++k) {
      tesk::Vertex v;
      v.pos = p[k];
      v.normal = n;
      v.uv = {uv[k][0], uv[k][1]};
      // Same coordinates as the texture, so a lightmap page lies over a surface just as its
      // texture does.
      v.lm_uv = {uv[k][0], uv[k][1]};
      v.color = {c[0], c[1], c[2], 255};
      level.vertices.push_back(v);
    }
    // Two triangles that share their first vertex and the diagonal to the third. The sort test
    // relies on this when it breaks ties.
    level.indices.insert(level.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    level.batches.push_back(b);
  }
  // The position in level.sites matters: overlays name their sites by this index, counted in the
  // order of the calls.
  void site(tesk::SiteKind kind, std::string name, Vec3 lo, Vec3 hi, std::optional<std::string> team = {}) {
    tesk::BakedSite s;
    s.kind = kind;
    s.name = std::move(name);
    s.lo = lo;
    s.hi = hi;
    s.team = std::move(team);
    level.sites.push_back(s);
  }
  void spawn(Vec3 p) {
    tesk::Spawn s;
    s.pos = p;
    level.spawns.push_back(s);
  }
};

// Result of one draw. No map with an empty error means there was nothing to draw; no map with a
// text means that render threw.
struct Drawn {
  std::optional<mm::Minimap> map;
  RgbaImage image;
  std::string error;
  const uint8_t* px(uint32_t x, uint32_t y) const { return &image.pixels[(size_t(y) * image.width + x) * 4]; }
  // The pixel over world point (x, z).
  const uint8_t* over(float x, float z) const {
    // Requires a map, so callers assert it first. The bounds are low x, low z, high x, high z, and
    // one scale serves both axes because pixels are square. The point has to lie inside the
    // bounds; the clamp is for the far edge, where x = b[2] would give column width instead of
    // width - 1.
    const auto& b = map->minimap.bounds;
    const float scale = float(image.width) / (b[2] - b[0]);
    const uint32_t i = std::min(uint32_t((x - b[0]) * scale), image.width - 1);
    const uint32_t j = std::min(uint32_t((z - b[1]) * scale), image.height - 1);
    return px(i, j);
  }
};

Drawn draw(const Builder& b, mm::Options o = {64, 2}, bool use_decoded = true) {
  Drawn d;
  try {
    std::span<const RgbaImage> dec;
    if (use_decoded) dec = b.textures;
    d.map = mm::render(b.level, dec, o, {});
    // The image is decoded from the finished minimap, so the checks see what a reader of the file
    // would see. It stays empty without a map.
    if (d.map) d.image = tesk_bake::bake::atlas::decode_baked(d.map->minimap.image);
  } catch (const tesk::Error& e) {
    d.error = e.message();
  }
  return d;
}

TEST(MinimapSheet, WrapsAndClamps) {
  RgbaImage img{{}, 2, 1};
  img.pixels = {10, 0, 0, 255, 20, 0, 0, 255};
  auto s = mm::Sheet::of(img);
  // Wrapping has to work for negative coordinates: -1 in a width of 2 is column 1, the value 20,
  // where a plain remainder would give -1. Clamping sends -7 to column 0 and 9 to column 1.
  // Samples run from 0 to 1, hence the factor 255.
  EXPECT_EQ(s.at(-1, 0, true)[0] * 255, 20);
  EXPECT_EQ(s.at(-2, 5, true)[0] * 255, 10);
  EXPECT_EQ(s.at(3, 0, true)[0] * 255, 20);
  EXPECT_EQ(s.at(-7, -3, false)[0] * 255, 10);
  EXPECT_EQ(s.at(9, 9, false)[0] * 255, 20);
  auto f = mm::Sheet::fallback();
  EXPECT_FLOAT_EQ(f.at(5, -5, true)[1], 0.6f);
  EXPECT_EQ(f.at(0, 0, false)[3], 1.0f);
  // An image without pixels becomes 1 x 1, since wrapping by a width of 0 would divide by zero.
  auto z = mm::Sheet::of(RgbaImage{{}, 0, 0});
  EXPECT_EQ(z.width, 1);
  EXPECT_EQ(z.height, 1);
}

TEST(MinimapKept, SkipsAndSorts) {
  Builder b;
  const uint32_t m = b.material();
  // Blending alone does not drop a surface: the alpha case further down leaves depth writes as
  // they are and is drawn. Here it is the two settings together.
  const uint32_t blended = b.material([](auto& x) {
    x.kind.blend = tesk::BlendMode::Alpha;
    x.kind.depth_write = false;
  });
  b.floor(0, 0, 10, 10, 0, m, WHITE, {0, 1, 0}, 1);       // kept, low
  b.floor(0, 0, 10, 10, 50, m, WHITE, {0, 1, 0}, 1);      // kept, high
  b.floor(0, 0, 10, 10, 9, blended, WHITE, {0, 1, 0}, 1);  // blended without depth writes
  b.floor(0, 0, 10, 10, 30, m, WHITE, {0, -1, 0}, 1);     // a ceiling
  b.wall(0, 10, 5, 0, 10, m);            // edge-on
  b.level.batches.push_back(b.level.batches[0]);
  b.level.batches.back().material = 99;  // no such material
  b.level.batches.push_back(b.level.batches[0]);
  b.level.batches.back().first_index = uint32_t(b.level.indices.size()) - 3;  // runs past the end
  b.level.indices.push_back(9999);  // a triangle naming no vertex
  b.level.indices.push_back(0);
  b.level.indices.push_back(1);
  tesk::Batch bad;
  bad.material = m;
  // Covers exactly the three indices just pushed, the first of which is far beyond the 20 vertices
  // of the five quads.
  bad.first_index = uint32_t(b.level.indices.size()) - 3;
  bad.index_count = 3;
  b.level.batches.push_back(bad);
  auto k = mm::kept(b.level);
  // Two triangles from each of the two kept floors. The high floor was added second, so its
  // vertices start at 4, and sorting brings it to the front.
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0].top, 50);
  EXPECT_EQ(k[1].top, 50);
  EXPECT_EQ(k[2].top, 0);
  EXPECT_EQ(k[0].a, 4u);  // stable: the high quad's first triangle first
  EXPECT_FLOAT_EQ(k[0].up, 1.0f);
}

// Past one work chunk, with equal heights far apart in the level's order: the list is
// the same at every thread count, highest first, ties in the level's order.
TEST(MinimapKept, StableAcrossChunksAndThreads) {
  Builder b;
  const uint32_t m = b.material();
  // 110 x 110 quads make 24,200 triangles, and the three kept floors 72,600 together.
  b.floor(0, 0, 1000, 1000, 0, m, WHITE, {0, 1, 0}, 110);
  b.level.batches.push_back(b.level.batches[5]);
  b.level.batches.back().material = 99;  // skipped in the middle
  // Added between the two floors at height 0, so equal heights are separated by a whole floor in
  // the input and have to meet again in the sorted list.
  b.floor(0, 0, 1000, 1000, 10, m, WHITE, {0, 1, 0}, 110);
  b.floor(0, 0, 1000, 1000, 0, m, WHITE, {0, 1, 0}, 110);
  b.floor(0, 0, 1000, 1000, -5, m, WHITE, {0, -1, 0}, 30);  // ceilings, dropped
  std::vector<std::vector<mm::Tri>> got;
  for (size_t threads : {1, 3, 8}) {
    tesk::pool::set_threads(threads);
    got.push_back(mm::kept(b.level));
  }
  tesk::pool::set_threads(0);
  const auto& k = got[0];
  ASSERT_EQ(k.size(), 3u * 110 * 110 * 2);
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_TRUE(std::equal(k.begin(), k.end(), got[i].begin(), got[i].end(), [](const mm::Tri& x, const mm::Tri& y) {
      return std::memcmp(&x, &y, sizeof x) == 0;
    }));
  // The floor at 10 leads although it was added second.
  EXPECT_EQ(k.front().top, 10);
  EXPECT_EQ(k.back().top, 0);
  for (size_t i = 1; i < k.size(); ++i) {
    ASSERT_GE(k[i - 1].top, k[i].top) << i;
    if (k[i - 1].top == k[i].top) {
      // Quads are added with rising vertex numbers, so a rising first vertex means the level's
      // order. The two triangles of one quad share it and differ in the third, base + 2 against
      // base + 3. The strict comparison also rules out a triangle listed twice.
      ASSERT_LT(std::tie(k[i - 1].a, k[i - 1].c), std::tie(k[i].a, k[i].c)) << i;
    }
  }
}

// The margin of 40 out of 255 leaves room for shading and filtering, which change the values but
// not which colour leads.
bool redder(const uint8_t* p) { return p[0] > p[2] + 40; }
bool bluer(const uint8_t* p) { return p[2] > p[0] + 40; }

TEST(Minimap, Cases) {
  struct Case {
    const char* what;
    std::function<void(Builder&)> build;
    mm::Options options;
    std::function<void(const Drawn&)> check;
  };
  // The resolution along the longer side, then the supersample. At 64 a pixel of a 1000 unit map
  // covers about 16 units, coarse but enough to tell regions apart.
  const mm::Options small{64, 2};
  std::vector<Case> cases = {
      {"resolution 0: nothing", [](Builder& b) { b.floor(0, 0, 100, 100, 0, b.material()); }, {0, 3},
       [](const Drawn& d) { EXPECT_FALSE(d.map); EXPECT_EQ(d.error, ""); }},
      {"walls only: nothing", [](Builder& b) { b.wall(0, 100, 0, 0, 100, b.material()); }, small,
       [](const Drawn& d) { EXPECT_FALSE(d.map); EXPECT_EQ(d.error, ""); }},
      {"square arena", [](Builder& b) { b.floor(0, 0, 1000, 1000, 0, b.material()); }, small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_EQ(d.image.width, 64u);
         EXPECT_EQ(d.image.height, 64u);
         EXPECT_FALSE(d.map->stats.trimmed);
         // 8 x 8 quads of two triangles each.
         EXPECT_EQ(d.map->stats.triangles, 128u);
         EXPECT_EQ(d.map->stats.supersample, 2u);
         // The trim starts at the first centres' bins; the upper corner follows the pixels.
         auto bd = d.map->minimap.bounds;
         EXPECT_GT(bd[0], -10);
         EXPECT_LT(bd[0], 64);
         EXPECT_FLOAT_EQ(bd[2] - bd[0], bd[3] - bd[1]);
         EXPECT_EQ(d.px(32, 32)[3], 255);
       }},
      {"long map", [](Builder& b) { b.floor(0, 0, 4000, 300, 0, b.material()); }, {512, 1},
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_GE(d.image.width, 512u);
         EXPECT_LE(d.image.width, 513u);
         // 512 x 300 / 4000 is about 38 rows before the margin, so the height follows the level's
         // proportions and is not padded to a square.
         EXPECT_LT(d.image.height, 60u);
       }},
      {"trim and spawn pull-back",
       [](Builder& b) {
         const uint32_t m = b.material();
         b.floor(0, 0, 1000, 1000, 0, m);
         b.floor(19990, 0, 20000, 10, 0, m, WHITE, {0, 1, 0}, 1);  // 100 of 1,000,100 units of area, far out
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_TRUE(d.map->stats.trimmed);
         // The speck starts at x = 19990. Its share of the area is about one in ten thousand,
         // small enough to be cut from the extent.
         EXPECT_LT(d.map->minimap.bounds[2], 1100);
       }},
      {"a spawn in the cut part pulls it back to 96 around it",
       [](Builder& b) {
         const uint32_t m = b.material();
         b.floor(0, 0, 1000, 1000, 0, m);
         b.floor(19990, 0, 20000, 10, 0, m, WHITE, {0, 1, 0}, 1);
         // Well past the main floor but far short of the speck, so the map grows to reach the
         // spawn and still counts as trimmed.
         b.spawn({5000, 0, 500});
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_TRUE(d.map->stats.trimmed);
         // 96 past the spawn, then a margin of 1 % and the rounding up to whole pixels.
         EXPECT_GT(d.map->minimap.bounds[2], 5096 + 45);
         // 1 % of 5096 is 51, and at 64 pixels one pixel is about 5200 / 64 = 81 units, which is
         // roughly what rounding up can add.
         EXPECT_LT(d.map->minimap.bounds[2], 5096 + 51 + 80);
       }},
      {"polygon offset shows over a coplanar surface",
       [](Builder& b) {
         b.floor(0, 0, 100, 100, 0, b.material(), RED);
         // Same height and added second, so without the offset it would lose, as the next case
         // shows.
         b.floor(0, 0, 100, 100, 0, b.material([](auto& m) { m.kind.polygon_offset = true; }), BLUE);
       },
       small, [](const Drawn& d) { ASSERT_TRUE(d.map); EXPECT_TRUE(bluer(d.over(50, 50))); }},
      {"a tie keeps the surface that sorts first",
       [](Builder& b) {
         const uint32_t m = b.material();
         b.floor(0, 0, 100, 100, 0, m, RED);
         b.floor(0, 0, 100, 100, 0, m, BLUE);
       },
       small, [](const Drawn& d) { ASSERT_TRUE(d.map); EXPECT_TRUE(redder(d.over(50, 50))); }},
      {"the highest surface wins, a ceiling never draws",
       [](Builder& b) {
         const uint32_t m = b.material();
         b.floor(0, 0, 100, 100, 0, m, RED);
         b.floor(0, 0, 100, 100, 10, m, BLUE);
         // Above both floors, but its normal points down. Were it drawn, the map would be red.
         b.floor(0, 0, 100, 100, 90, m, RED, {0, -1, 0});
       },
       small, [](const Drawn& d) { ASSERT_TRUE(d.map); EXPECT_TRUE(bluer(d.over(50, 50))); }},
      {"alpha blend and alpha test",
       [](Builder& b) {
         const uint32_t lo = b.material();
         const uint32_t clear = b.texture(solid(2, 2, {255, 255, 255, 25}));     // 0.098
         const uint32_t faint = b.texture(solid(2, 2, {255, 255, 255, 40}));     // 0.157
         const uint32_t mid = b.texture(solid(2, 2, {255, 255, 255, 100}));      // fails Ge128
         const uint32_t dense = b.texture(solid(2, 2, {255, 255, 255, 200}));    // passes it
         // The cut for blended surfaces lies between alpha 0.098 and 0.157. A surface above it is
         // drawn in full: a real blend at 0.157 would leave the red floor dominant, yet the check
         // expects blue.
         auto blend = [&](uint32_t t) {
           return b.material([t](auto& m) {
             m.texture = t;
             m.kind.blend = tesk::BlendMode::Alpha;
           });
         };
         auto tested = [&](uint32_t t) {
           return b.material([t](auto& m) {
             m.texture = t;
             m.kind.alpha_test = tesk::AlphaFunc::Ge128;
           });
         };
         // Four red squares side by side, one under each blue surface. Red in a square means the
         // surface above it was skipped.
         for (int i = 0; i < 4; ++i) b.floor(float(i) * 100, 0, float(i) * 100 + 100, 100, 0, lo, RED);
         b.floor(0, 0, 100, 100, 10, blend(clear), BLUE);
         b.floor(100, 0, 200, 100, 10, blend(faint), BLUE);
         b.floor(200, 0, 300, 100, 10, tested(mid), BLUE);
         b.floor(300, 0, 400, 100, 10, tested(dense), BLUE);
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_TRUE(redder(d.over(50, 50)));
         EXPECT_TRUE(bluer(d.over(150, 50)));
         EXPECT_TRUE(redder(d.over(250, 50)));
         EXPECT_TRUE(bluer(d.over(350, 50)));
       }},
      {"an environment map draws grey",
       [](Builder& b) {
         const uint32_t red = b.texture(solid(1, 1, {255, 0, 0, 255}));
         b.floor(0, 0, 100, 100, 0, b.material([red](auto& m) {
           m.texture = red;
           m.kind.env_map = true;
         }));
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         const uint8_t* p = d.over(50, 50);
         // Equal channels show that the material's red texture was not used.
         EXPECT_EQ(p[0], p[1]);
         EXPECT_EQ(p[1], p[2]);
       }},
      {"a texture index past the end draws grey too",
       [](Builder& b) { b.floor(0, 0, 100, 100, 0, b.material([](auto& m) { m.texture = 50; }), RED); }, small,
       [](const Drawn& d) { ASSERT_TRUE(d.map); EXPECT_TRUE(redder(d.over(50, 50))); }},
      {"relief darkens the foot of a rise",
       [](Builder& b) {
         const uint32_t m = b.material();
         b.floor(0, 0, 1000, 1000, 0, m);
         // Covers the right half only, so the step from 0 to 100 runs down the middle of the
         // image.
         b.floor(500, 0, 1000, 1000, 100, m);
       },
       {64, 1},
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         // One sample per pixel, so no pixel mixes the two heights.
         const uint32_t row = d.image.height / 2;
         // Column 2 is on the low floor and far from the step, so its value is the brightness
         // without relief.
         const float open = d.px(2, row)[0];
         // Ends at the first column darker than the open floor, or at the width if there is none.
         // The assertion after the loop catches that and also guarantees the column to the right
         // that is read below.
         uint32_t foot = 0;
         while (foot < d.image.width && d.px(foot, row)[0] >= open) ++foot;
         ASSERT_LT(foot + 1, d.image.width);
         // x (1 - 0.65) 0.94 + 0.06 against x 0.94 + 0.06.
         const float x = (open / 255.0f - 0.06f) / 0.94f;
         EXPECT_NEAR(d.px(foot, row)[0] / 255.0f, x * 0.35f * 0.94f + 0.06f, 0.01f);
         EXPECT_EQ(d.px(foot + 1, row)[0], open);  // the top of the rise is not darkened
         // The step is near the middle, so a darkened column in the first third would come from
         // something else.
         EXPECT_GT(foot, d.image.width / 3);
       }},
      {"a lightmap modulates the colour",
       [](Builder& b) {
         b.floor(0, 0, 100, 100, 0, b.material());
         tesk::BakedLightmap page;
         RgbaImage lm{{}, 2, 1};
         // Red on the left and blue on the right. The page is stretched over the whole floor, so
         // both checks sample near the edges, away from the middle where the colours may mix.
         lm.pixels = {255, 0, 0, 255, 0, 0, 255, 255};
         page.color = tesk_bake::bake::atlas::encode_png(lm);
         b.level.lightmaps.push_back(page);
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_TRUE(redder(d.over(10, 50)));
         EXPECT_TRUE(bluer(d.over(90, 50)));
       }},
      {"sites: grouped by kind, name and team; places left out",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         b.site(tesk::SiteKind::Bombsite, "A", {100, 0, 100}, {300, 100, 300});
         b.site(tesk::SiteKind::Bombsite, "B", {600, 0, 600}, {800, 100, 800});
         // Same kind, name and team as site 0, so the two share an overlay although B was added
         // between them. Site 4 has the same name but a team, and gets its own.
         b.site(tesk::SiteKind::Bombsite, "A", {300, 0, 100}, {400, 100, 200});
         b.site(tesk::SiteKind::Place, "Mid", {400, 0, 400}, {600, 100, 600});
         b.site(tesk::SiteKind::Bombsite, "A", {100, 0, 800}, {200, 100, 900}, "red");
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         const auto& ov = d.map->minimap.overlays;
         ASSERT_EQ(ov.size(), 3u);
         // The overlays come in the order of their first site. Site 3 is the place and appears in
         // none.
         EXPECT_EQ(ov[0].sites, (std::vector<uint32_t>{0, 2}));
         EXPECT_EQ(ov[1].sites, (std::vector<uint32_t>{1}));
         EXPECT_EQ(ov[2].sites, (std::vector<uint32_t>{4}));
         EXPECT_EQ(d.map->stats.overlays, 3u);
         // The floor inside the box: a mask of the box's size, fully covered inside.
         auto m = tesk_bake::bake::atlas::decode_baked(ov[1].mask);
         // The floor's 1000 units plus a margin of 10 on each side. A box of 200 is then 200 x 64
         // / 1020 = 12.5 pixels wide, and x = 600 falls at 610 x 64 / 1020 = 38.3.
         const float scale = 64.0f / 1020.0f;
         EXPECT_NEAR(m.width, 200 * scale, 1.5);
         EXPECT_EQ(m.pixels[(size_t(m.height / 2) * m.width + m.width / 2) * 4 + 3], 255);
         EXPECT_NEAR(ov[1].x, (600 + 10) * scale, 1.5);
         for (const auto& o : ov) {
           auto mi = tesk_bake::bake::atlas::decode_baked(o.mask);
           // A mask is placed at its offset in the image, so offset plus size must not reach past
           // the edge.
           EXPECT_LE(o.x + mi.width, d.image.width);
           EXPECT_LE(o.y + mi.height, d.image.height);
         }
       }},
      {"site fallbacks: no floor gives the footprint, a small site a soft disc",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         b.site(tesk::SiteKind::Capture, "high", {100, 200, 100}, {400, 300, 400});  // floor 200 below
         b.site(tesk::SiteKind::Flag, "tiny", {700, 0, 700}, {720, 30, 720});
       },
       small,
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         const auto& ov = d.map->minimap.overlays;
         ASSERT_EQ(ov.size(), 2u);
         auto a = tesk_bake::bake::atlas::decode_baked(ov[0].mask);
         // No floor lies between y = 200 and 300, so the mask is the box itself: 300 x 64 / 1020 =
         // 18.8 pixels.
         EXPECT_NEAR(a.width, 300 * 64.0f / 1020.0f, 2.5);
         auto t = tesk_bake::bake::atlas::decode_baked(ov[1].mask);
         // 20 units are just 1.3 pixels here, which would be hard to see; the disc is at least 8
         // across.
         EXPECT_GE(t.width, 8u);
         EXPECT_GE(t.height, 8u);
         EXPECT_LE(t.width, 10u);
         // Full at the centre, fading out at the disc's rim.
         EXPECT_EQ(t.pixels[(size_t(t.height / 2) * t.width + t.width / 2) * 4 + 3], 255);
         // Byte 3 is the alpha of the corner pixel, which the round shape does not fully cover.
         EXPECT_LT(t.pixels[3], 255);
       }},
      {"a plan past the side cap fails", [](Builder& b) { b.floor(0, 0, 100, 100, 0, b.material()); }, {20000, 1},
       [](const Drawn& d) {
         EXPECT_FALSE(d.map);
         EXPECT_EQ(d.error, "a minimap of 20000x20000 pixels is larger than 16384 on a side");
       }},
      {"a huge supersample does not wrap",
       [](Builder& b) {
         // Two specks at opposite corners: a mostly empty raster is quick to draw.
         b.floor(0, 0, 2, 2, 0, b.material(), WHITE, {0, 1, 0}, 1);
         b.floor(98, 98, 100, 100, 0, b.material(), WHITE, {0, 1, 0}, 1);
       },
       {64, 0xFFFFFFFFu},
       [](const Drawn& d) {
         ASSERT_TRUE(d.map);
         EXPECT_EQ(d.map->stats.supersample, 64u);  // 64 * 65 * 64^2 fits 2^24, 65^2 does not
       }},
      {"a texture that does not decode",
       [](Builder& b) {
         b.floor(0, 0, 100, 100, 0, b.material());
         b.level.textures[0].bytes = {1, 2, 3};
         b.textures.push_back({});  // the decoded list no longer matches: decode
       },
       small,
       [](const Drawn& d) {
         EXPECT_FALSE(d.map);
         // The first 18 characters are the part that names the texture; the decoder's own wording
         // after it is left open.
         EXPECT_EQ(d.error.substr(0, 18), "decode texture 0: ");
       }},
      {"a lightmap that does not decode",
       [](Builder& b) {
         b.floor(0, 0, 100, 100, 0, b.material());
         b.level.lightmaps.emplace_back();
         b.level.lightmaps[0].color.bytes = {1, 2, 3};
       },
       small, [](const Drawn& d) { EXPECT_EQ(d.error.substr(0, 27), "decode the lightmap atlas: "); }},
      {"textures and a lightmap that do not decode: the lowest texture's error",
       [](Builder& b) {
         for (int i = 0; i < 4; ++i) {
           const uint32_t t = b.texture(solid(2, 2, {200, 100, 50, 255}));
           b.floor(float(i) * 10, 0, float(i) * 10 + 10, 100, 0, b.material([&](tesk::Material& m) { m.texture = t; }));
         }
         // Starts at 1, so the white texture 0 still decodes and the lowest failing one is 1. The
         // decoder's work may finish in any order, but the error reported must not depend on it.
         for (size_t i = 1; i < b.level.textures.size(); ++i) b.level.textures[i].bytes = {1, 2, 3};
         // One entry too many, so the decoded list does not match the level's and the broken bytes
         // are really read.
         b.textures.push_back({});
         b.level.lightmaps.emplace_back();
         b.level.lightmaps[0].color.bytes = {1, 2, 3};
       },
       small,
       [](const Drawn& d) {
         EXPECT_FALSE(d.map);
         EXPECT_EQ(d.error.substr(0, 18), "decode texture 1: ");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Builder for each case, so indices start from 0 again and nothing carries over.
    Builder b;
    c.build(b);
    c.check(draw(b, c.options));
  }
}

// A level with some of everything, for the checks that compare whole files.
Builder busy() {
  Builder b;
  const uint32_t m = b.material();
  RgbaImage checker{{}, 128, 128};
  for (uint32_t y = 0; y < 128; ++y)
    for (uint32_t x = 0; x < 128; ++x) {
      // Squares of 16 pixels, eight to a side, in two brightness levels.
      const uint8_t v = ((x / 16 + y / 16) & 1) ? 220 : 90;
      checker.pixels.insert(checker.pixels.end(), {v, uint8_t(v / 2), 60, 255});
    }
  // The capture is evaluated before material() runs, so the texture is already in the list when
  // the material refers to it.
  const uint32_t tex = b.material([t = b.texture(checker)](auto& x) { x.texture = t; });
  b.floor(0, 0, 2048, 2048, 0, tex);
  for (int i = 0; i < 12; ++i) {
    // A fixed scatter without random numbers, so two calls give the same level. x and z stay below
    // 1800, which keeps the 160 x 120 slabs on the floor, and the heights are 32, 80, 128 and 176.
    // Sharing four heights among twelve slabs also gives ties to sort.
    const float x = float((i * 373) % 1800), z = float((i * 611) % 1800), h = float(32 + (i % 4) * 48);
    b.floor(x, z, x + 160, z + 120, h, i % 3 ? m : tex, Rgb{uint8_t(120 + i * 10), 140, uint8_t(200 - i * 9)});
  }
  b.site(tesk::SiteKind::Bombsite, "A", {100, 0, 100}, {500, 128, 400});
  // Differs from the first site in kind, name and team, so the level has two overlays, a count the
  // Pillow test asserts.
  b.site(tesk::SiteKind::Buyzone, "T", {1500, 0, 1500}, {1900, 128, 1700}, "T");
  b.spawn({1700, 0, 1600});
  return b;
}

TEST(Minimap, SameBytesAtOneAndEightThreads) {
  Builder b = busy();
  tesk::pool::set_threads(1);
  // The empty list makes render decode the level's textures itself, so decoding is part of what is
  // compared across thread counts.
  auto one = mm::render(b.level, {}, {256, 3}, {});
  tesk::pool::set_threads(8);
  auto eight = mm::render(b.level, {}, {256, 3}, {});
  tesk::pool::set_threads(0);
  ASSERT_TRUE(one && eight);
  EXPECT_EQ(one->minimap, eight->minimap);
  // Decoding the level's images gives the same plan as handing them over decoded.
  auto handed = mm::render(b.level, b.textures, {256, 3}, {});
  EXPECT_EQ(handed->minimap, one->minimap);
}

TEST(Minimap, ProgressRisesToOne) {
  Builder b = busy();
  std::vector<float> seen;
  auto map = mm::render(b.level, b.textures, {128, 2}, [&](float f) { seen.push_back(f); });
  ASSERT_TRUE(map);
  ASSERT_FALSE(seen.empty());
  // Equal neighbours pass: progress may stand still but not go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.front(), 0.05f);
  EXPECT_EQ(seen.back(), 1.0f);
}

// Hostile levels and options end in a child process within 60 seconds and 1.5 GiB of
// further address space, with no minimap or an error instead of a raster that never ends.
TEST(Minimap, HostileInputStaysBounded) {
  struct Case {
    const char* what;
    std::function<void(Builder&)> build;
    mm::Options options;
    const char* error;  // part of the message; empty: a minimap or none
  };
  const std::vector<Case> cases = {
      {"stacked full-cover triangles",
       [](Builder& b) {
         const uint32_t m = b.material();
         // Each layer covers the whole map. At 512 x 3 = 1536 samples a side that is about 2.4
         // million samples a layer and some 47 thousand million for all of them, so the work has
         // to be refused up front.
         for (int i = 0; i < 20000; ++i) b.floor(0, 0, 1000, 1000, float(-i), m, WHITE, {0, 1, 0}, 1);
       },
       {512, 3}, "sample tests"},
      {"thousands of site groups over the whole floor",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         // A different name each time makes 3000 separate overlays, and each box holds the floor
         // at height 0 over its full area.
         for (int i = 0; i < 3000; ++i) b.site(tesk::SiteKind::Bombsite, std::to_string(i), {0, -10, 0}, {1000, 10, 1000});
       },
       {512, 3}, "sample tests"},
      {"one group of many sites without a floor",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         // The shared name makes one overlay out of 3000 sites. The boxes start 500 above the
         // floor, so it is the footprint fallback that has to be limited.
         for (int i = 0; i < 3000; ++i) b.site(tesk::SiteKind::Bombsite, "A", {0, 500, 0}, {1000, 600, 1000});
       },
       {512, 3}, "sample tests"},
      {"claimed resolution and supersample at their largest",
       [](Builder& b) { b.floor(0, 0, 1000, 1000, 0, b.material()); }, {UINT32_MAX, UINT32_MAX}, "larger than"},
      {"supersample at its largest", [](Builder& b) { b.floor(0, 0, 1000, 1000, 0, b.material()); },
       {256, UINT32_MAX}, ""},
      {"a texture claiming a huge raw size",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         b.level.textures[0] = tesk::BakedImage{};
         b.level.textures[0].encoding = tesk::ImageEncoding::Rgba8;
         // 2^30 x 2^30 pixels of 4 bytes claim 2^62 bytes, against the 64 present. The size has to
         // be checked before memory is reserved for it.
         b.level.textures[0].width = b.level.textures[0].height = 1u << 30;
         b.level.textures[0].bytes.assign(64, 0);
       },
       {256, 3}, "raw image size"},
      {"batches claiming far more indices than there are",
       [](Builder& b) {
         b.floor(0, 0, 1000, 1000, 0, b.material());
         // The claimed count ends far past the index list. Either a map or none is accepted, as
         // long as render returns without an error.
         for (auto& batch : b.level.batches) batch.index_count = UINT32_MAX;
       },
       {256, 3}, ""},
  };
  for (const Case& c : cases) {
    // The body returns an empty string when the case went as expected and a description otherwise.
    TESK_EXPECT_BOUNDED(c.what, 60, size_t(3) << 29, [&]() -> std::string {
      Builder b;
      c.build(b);
      tesk::pool::set_threads(4);
      try {
        // Without decoded images render has to read the level's own, which the case with the
        // claimed raw size depends on.
        mm::render(b.level, {}, c.options, {});
      } catch (const tesk::Error& e) {
        // Searching for an empty text succeeds in any message, so the second condition is needed:
        // a case that expects no error must not pass when one is thrown.
        if (std::string(e.message()).find(c.error) != std::string::npos && *c.error) return "";
        return "unexpected error: " + std::string(e.message());
      }
      return *c.error ? std::string("no error, expected \"") + c.error + "\"" : "";
    });
  }
}

// Runs a program and waits for it. Returns its exit code, or -1 if it could not be started or did
// not exit normally, for instance when a signal ended it.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is this function's own copy and outlives the
  // call. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // Takes argv[0] as a path and does not search PATH, so the caller gives the interpreter's full
  // path. Failure is a nonzero return value, not -1 with errno.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Minimap, PillowReadsTheImageAndMasks) {
  Builder b = busy();
  auto map = mm::render(b.level, b.textures, {256, 3}, {});
  ASSERT_TRUE(map);
  ASSERT_EQ(map->minimap.overlays.size(), 2u);
  // The process id keeps test processes that run at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tesk_minimap_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Pointers into map, which lives to the end of the test. The minimap comes first and the masks
  // follow, and this order ties together the file names, the arguments and the records read back.
  std::vector<const tesk::BakedImage*> images = {&map->minimap.image};
  for (const auto& o : map->minimap.overlays) images.push_back(&o.mask);
  std::vector<std::string> args = {"/usr/bin/python3", std::string(TESK_MINIMAP_TESTS) + "/pil_png.py"};
  for (size_t i = 0; i < images.size(); ++i) {
    auto p = (dir / (std::to_string(i) + ".png")).string();
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the script opens the file.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(images[i]->bytes.data()), std::streamsize(images[i]->bytes.size()));
    args.push_back(p);
  }
  // The directory is removed at the end of the test; this variable names a path where a copy of
  // the minimap is kept.
  if (const char* keep = std::getenv("TESK_MINIMAP_KEEP"))
    std::filesystem::copy_file(dir / "0.png", keep, std::filesystem::copy_options::overwrite_existing);
  auto out = (dir / "out.bin").string();
  args.push_back(out);
  // Nonzero also when the interpreter cannot be started. A failed assertion returns here, before
  // the directory is removed, so its files can still be looked at.
  ASSERT_EQ(run(args), 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // Offset of the next record in the output: width and height in 4 bytes each, then width x height
  // pixels of 4 bytes, in the order the images were passed.
  size_t at = 0;
  for (const auto* img : images) {
    // Checked before the copies below, so a short file fails the test and is not read past its
    // end. The pixels get the same check.
    ASSERT_LE(at + 8, bytes.size());
    uint32_t w, h;
    std::memcpy(&w, &bytes[at], 4);
    std::memcpy(&h, &bytes[at + 4], 4);
    at += 8;
    EXPECT_EQ(w, img->width);
    EXPECT_EQ(h, img->height);
    auto ours = tesk_bake::bake::atlas::decode_baked(*img);
    ASSERT_LE(at + ours.pixels.size(), bytes.size());
    // Compares Pillow's pixels with those of decode_baked, so an error that the project's own
    // encoder and decoder had in common would show up.
    EXPECT_TRUE(std::equal(ours.pixels.begin(), ours.pixels.end(), bytes.begin() + ptrdiff_t(at)));
    // Advances by the size the file states, widened to size_t before multiplying.
    at += size_t(w) * h * 4;
  }
  // The masks are white with coverage in alpha.
  for (size_t i = 1; i < images.size(); ++i) {
    auto m = tesk_bake::bake::atlas::decode_baked(*images[i]);
    for (size_t p = 0; p < m.pixels.size(); p += 4) ASSERT_EQ(m.pixels[p], 255);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
