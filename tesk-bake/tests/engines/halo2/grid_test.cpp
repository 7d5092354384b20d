#include "engines/halo2/grid/grid.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/pool.h"
#include "images/lightgrid/lightgrid.h"

using namespace tesk_bake::halo2;
using tesk::Vec3;
using tesk_bake::ir::LightmapTile;
using tesk_bake::ir::SceneFace;

namespace {

LightmapTile tile(size_t w, size_t h, Vec3 c) {
  LightmapTile t;
  t.width = w;
  t.height = h;
  t.texels.assign(w * h, c);
  return t;
}

// A lightmapped floor square at height z over [x0, x1] × [y0, y1] (scene axes).
SceneFace floor_face(float x0, float y0, float x1, float y1, float z, uint32_t tile_index) {
  SceneFace f;
  for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
    tesk_bake::ir::SceneVertex v;
    v.position = {x, y, z};
    v.normal = {0, 0, 1};
    v.lightmap_uv = {(x - x0) / (x1 - x0), (y - y0) / (y1 - y0)};
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2, 0, 2, 3};
  f.lighting = 1;
  f.lightmap = tile_index;
  return f;
}

// The light of the highest floor at most 24 units above p among every triangle of the
// lightmapped faces, the first of equally high ones winning: what the floor index must
// give.
std::optional<Vec3> under_every_triangle(const std::vector<SceneFace>& faces, const std::vector<LightmapTile>& tiles,
                                         Vec3 p) {
  std::optional<Vec3> best;
  float best_h = 0;
  for (const SceneFace& f : faces) {
    if (f.lighting != 1) continue;
    for (size_t t = 0; t + 3 <= f.indices.size(); t += 3) {
      const auto& v = [&](int c) -> const tesk_bake::ir::SceneVertex& { return f.vertices[f.indices[t + c]]; };
      const Vec3 A = v(0).position, B = v(1).position, C = v(2).position;
      auto cross2 = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
      const float d = cross2(B.x - A.x, B.y - A.y, C.x - A.x, C.y - A.y);
      if (!(std::fabs(d) >= 1e-6f)) continue;
      const float w0 = cross2(B.x - p.x, B.y - p.y, C.x - p.x, C.y - p.y) / d;
      const float w1 = cross2(C.x - p.x, C.y - p.y, A.x - p.x, A.y - p.y) / d;
      const float w2 = cross2(A.x - p.x, A.y - p.y, B.x - p.x, B.y - p.y) / d;
      if (!(w0 >= -1e-4f && w1 >= -1e-4f && w2 >= -1e-4f)) continue;
      const float h = w0 * A.z + w1 * B.z + w2 * C.z;
      if (!(h <= p.z + 24) || (best && !(h > best_h)) || f.lightmap >= tiles.size()) continue;
      const auto& uv = [&](int c) { return v(c).lightmap_uv; };
      best = grid::sample_flat(tiles[f.lightmap], w0 * uv(0)[0] + w1 * uv(1)[0] + w2 * uv(2)[0],
                               w0 * uv(0)[1] + w1 * uv(1)[1] + w2 * uv(2)[1]);
      best_h = h;
    }
  }
  return best;
}

}  // namespace

TEST(Halo2Grid, CellSizeAndCounts) {
  const auto a = grid::dims_for({1000, 300, 1000});
  EXPECT_EQ(a.cell, 128.0f);
  EXPECT_EQ(a.counts, (std::array<uint64_t, 3>{9, 4, 9}));
  const auto b = grid::dims_for({4000000, 100, 100});
  EXPECT_EQ(b.cell, 288.0f);
  EXPECT_EQ(b.counts, (std::array<uint64_t, 3>{13890, 2, 2}));
  const auto c = grid::dims_for({1e30f, 1e30f, 1e30f});
  EXPECT_LE(c.counts[0], grid::MAX_SIDE);
  EXPECT_LE(c.counts[0] * c.counts[1] * c.counts[2], grid::MAX_CELLS);
}

TEST(Halo2Grid, FloorUnderAPoint) {
  const std::vector<LightmapTile> tiles = {tile(2, 2, {0.25f, 0.25f, 0.25f}), tile(2, 2, {0.75f, 0.5f, 0.5f})};
  const std::vector<SceneFace> faces = {floor_face(0, 0, 100, 100, 0, 0), floor_face(0, 0, 100, 100, 50, 1),
                                        floor_face(200, 0, 300, 100, 0, 9)};
  const grid::Floor f = grid::Floor::build(faces);
  EXPECT_EQ(f.under({50, 50, -24}, tiles), (std::optional<Vec3>{{0.25f, 0.25f, 0.25f}}));
  EXPECT_EQ(f.under({50, 50, -25}, tiles), std::nullopt);
  EXPECT_EQ(f.under({50, 50, 30}, tiles), (std::optional<Vec3>{{0.75f, 0.5f, 0.5f}}));  // the higher floor
  EXPECT_EQ(f.under({250, 50, 10}, tiles), std::nullopt);                              // its tile is missing
  EXPECT_EQ(f.under({150, 50, 10}, tiles), std::nullopt);                              // outside every triangle of its cell
}

TEST(Halo2Grid, SampleFlatClampsAndWeighs) {
  LightmapTile t = tile(4, 1, {});
  for (size_t k = 0; k < 4; ++k) t.texels[k] = Vec3{float(k), 0, 0};
  EXPECT_EQ(grid::sample_flat(t, 1.0f, 0.5f).x, 3.0f);
  EXPECT_EQ(grid::sample_flat(t, 0.0f, 0.5f).x, 0.0f);
  EXPECT_FLOAT_EQ(grid::sample_flat(t, 0.5f, 0.5f).x, 1.5f);
  // A direction along the tile's normal keeps the light; one in the plane halves nothing
  // more than 1 - |d| takes.
  t.l1 = std::vector<std::array<uint8_t, 9>>(4, {128, 128, 255, 0, 0, 0, 0, 0, 0});
  EXPECT_FLOAT_EQ(grid::sample_flat(t, 1.0f, 0.5f).x, 3.0f);
  t.l1 = std::vector<std::array<uint8_t, 9>>(4, {255, 128, 128, 0, 0, 0, 0, 0, 0});
  EXPECT_NEAR(grid::sample_flat(t, 1.0f, 0.5f).x, 0.0f, 1e-6);
  EXPECT_EQ(grid::sample_flat(LightmapTile{}, 0.5f, 0.5f), Vec3{});
}

TEST(Halo2Grid, BuildFillsFromTheFloorAndTracesTheSun) {
  tesk_bake::ir::SceneModel world;
  world.faces = {floor_face(0, 0, 300, 300, 0, 0)};
  world.bounds = {Vec3{0, 0, 0}, Vec3{1000, 1000, 300}};
  const std::vector<LightmapTile> tiles = {tile(2, 2, {0.5f, 0.25f, 1.0f})};
  tesk_bake::bake::report::Report report;
  const auto none = grid::build(world, tiles, std::nullopt, report);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dims, (std::array<uint32_t, 3>{9, 4, 9}));
  EXPECT_EQ(none->encoding, tesk::LightmapEncoding::Gamma8);
  EXPECT_EQ(none->kind, tesk::GridKind::AmbientDirectional);
  ASSERT_FALSE(report.notes.empty());
  EXPECT_TRUE(report.notes.back().ends_with("floor")) << report.notes.back();
  EXPECT_TRUE(report.notes.back().starts_with("light grid 9x4x9 at 128 units: ")) << report.notes.back();

  tesk::Sun sun;
  sun.direction = {0, 0, 0};
  sun.color = {1, 1, 1};
  sun.intensity = 100;
  std::vector<std::vector<uint8_t>> runs;
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    const auto g = grid::build(world, tiles, sun, report);
    ASSERT_TRUE(g);
    EXPECT_TRUE(report.notes.back().ends_with(", sun visibility traced"));
    std::vector<uint8_t> bytes = g->ambient.bytes;
    bytes.insert(bytes.end(), g->directional.bytes.begin(), g->directional.bytes.end());
    bytes.insert(bytes.end(), g->direction.bytes.begin(), g->direction.bytes.end());
    runs.push_back(bytes);
  }
  tesk::pool::set_threads(0);
  EXPECT_EQ(runs[0], runs[1]);

  tesk_bake::ir::SceneModel bare;
  bare.bounds = world.bounds;
  EXPECT_EQ(grid::build(bare, tiles, std::nullopt, report), std::nullopt);
  EXPECT_EQ(report.notes.back(), "no lightmapped floor: no light grid for models");
  tesk_bake::ir::SceneModel high = world;
  high.faces = {floor_face(0, 0, 100, 100, 5000, 0)};
  EXPECT_EQ(grid::build(high, tiles, std::nullopt, report), std::nullopt);
  EXPECT_EQ(report.notes.back(), "no grid cell stands over a lightmapped floor: no light grid");
}

TEST(Halo2Grid, FloorIndexAgreesWithEveryTriangle) {
  // Tilted triangles of many sizes, some spanning several cells, two tiles; each point
  // asks the floor index and a reference that tests every triangle.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  std::vector<SceneFace> faces;
  for (int t = 0; t < 60; ++t) {
    SceneFace f;
    f.lighting = 1;
    f.lightmap = uint32_t(t % 2);
    const float cx = next() * 1000, cy = next() * 1000, r = 20 + next() * 300, z = next() * 200;
    for (int c = 0; c < 3; ++c) {
      tesk_bake::ir::SceneVertex v;
      v.position = {cx + r * (next() - 0.5f), cy + r * (next() - 0.5f), z + 40 * (next() - 0.5f)};
      v.lightmap_uv = {next(), next()};
      f.vertices.push_back(v);
    }
    f.indices = {0, 1, 2};
    faces.push_back(f);
  }
  LightmapTile a = tile(4, 4, {}), b = tile(4, 4, {});
  for (size_t k = 0; k < 16; ++k) {
    a.texels[k] = Vec3{float(k) / 16, 0.5f, 0.25f};
    b.texels[k] = Vec3{0.25f, float(k) / 16, 0.75f};
  }
  const std::vector<LightmapTile> tiles = {a, b};
  const grid::Floor floor = grid::Floor::build(faces);
  auto reference = [&](Vec3 p) { return under_every_triangle(faces, tiles, p); };
  size_t hits = 0;
  for (float x = 5; x < 1100; x += 37)
    for (float y = 3; y < 1100; y += 41)
      for (float z : {-30.0f, 60.0f, 150.0f, 260.0f}) {
        const auto want = reference({x, y, z});
        EXPECT_EQ(floor.under({x, y, z}, tiles), want) << x << " " << y << " " << z;
        hits += want.has_value();
      }
  EXPECT_GT(hits, 100u);
}

TEST(Halo2Grid, FloorIndexByPlaceAndByKeyAgreeWithEveryTriangle) {
  // The index lays cells out by their place in the box of all floors when they fill it,
  // else by key. Each case pins the layout it gets and asks points over its floors
  // against every triangle: clusters far apart, floors across the origin, stacked
  // equal floors where the first must win (both layouts), and cells at the ends of the
  // cell range.
  uint32_t seed = 4242;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  auto triangles = [&](float cx, float cy, float spread, int n, std::vector<SceneFace>& out) {
    for (int t = 0; t < n; ++t) {
      SceneFace f;
      f.lighting = 1;
      f.lightmap = uint32_t(t % 3);  // tile 2 is missing
      const float x = cx + spread * (next() - 0.5f), y = cy + spread * (next() - 0.5f), r = 20 + next() * 400;
      const float z = next() * 100;
      for (int c = 0; c < 3; ++c) {
        tesk_bake::ir::SceneVertex v;
        v.position = {x + r * (next() - 0.5f), y + r * (next() - 0.5f), z + 30 * (next() - 0.5f)};
        v.lightmap_uv = {next(), next()};
        f.vertices.push_back(v);
      }
      f.indices = {0, 1, 2};
      out.push_back(f);
    }
  };
  auto stacked = [&](float x, float y, std::vector<SceneFace>& out) {
    // Equal squares, tiles 1, 0, 0 at height 20, one higher on tile 0 over part of them,
    // one not lightmapped on top.
    for (uint32_t t : {1u, 0u, 0u}) out.push_back(floor_face(x, y, x + 500, y + 300, 20, t));
    out.push_back(floor_face(x + 200, y, x + 300, y + 300, 35, 0));
    out.push_back(floor_face(x, y, x + 500, y + 300, 30, 0));
    out.back().lighting = 2;
  };
  struct Case {
    const char* name;
    std::vector<SceneFace> faces;
    bool by_place;
    std::vector<std::array<float, 2>> around;  // points are asked within 600 of these
  };
  std::vector<Case> cases;
  {
    Case c{"clusters far apart", {}, false, {{0, 0}, {3e6f, -2e6f}}};
    triangles(0, 0, 800, 40, c.faces);
    triangles(3e6f, -2e6f, 800, 40, c.faces);
    cases.push_back(std::move(c));
  }
  {
    Case c{"across the origin", {}, true, {{0, 0}}};
    triangles(0, 0, 900, 80, c.faces);
    cases.push_back(std::move(c));
  }
  {
    Case c{"stacked floors by place", {}, true, {{100, 100}}};
    stacked(-150, -150, c.faces);
    cases.push_back(std::move(c));
  }
  {
    Case c{"stacked floors by key", {}, false, {{100, 100}, {-5e6f, 7e6f}}};
    stacked(-150, -150, c.faces);
    stacked(-5e6f, 7e6f, c.faces);
    cases.push_back(std::move(c));
  }
  {
    // Past 2^31 cells the cell index saturates: both ends share their last cell.
    Case c{"ends of the cell range", {}, false, {{0, 0}, {3e11f, 0}, {-3e11f, 0}}};
    triangles(0, 0, 600, 60, c.faces);
    for (float x : {3e11f, -3e11f}) {
      SceneFace f = floor_face(x, -300, x + 1e5f, 300, 10, 0);
      f.indices = {0, 1, 3};
      c.faces.push_back(f);
    }
    cases.push_back(std::move(c));
  }
  LightmapTile a = tile(4, 4, {}), b = tile(4, 4, {});
  for (size_t k = 0; k < 16; ++k) {
    a.texels[k] = Vec3{float(k) / 16, 0.5f, 0.25f};
    b.texels[k] = Vec3{0.25f, float(k) / 16, 0.75f};
  }
  const std::vector<LightmapTile> tiles = {a, b};
  for (const Case& c : cases) {
    const grid::Floor floor = grid::Floor::build(c.faces);
    EXPECT_EQ(floor.span != 0, c.by_place) << c.name;
    size_t hits = 0;
    for (const auto& [cx, cy] : c.around)
      for (int n = 0; n < 1500; ++n) {
        const Vec3 p{cx + 1200 * (next() - 0.5f), cy + 1200 * (next() - 0.5f), -40 + next() * 160};
        const auto want = under_every_triangle(c.faces, tiles, p);
        ASSERT_EQ(floor.under(p, tiles), want) << c.name << ": " << p.x << " " << p.y << " " << p.z;
        hits += want.has_value();
      }
    EXPECT_GT(hits, 50u) << c.name;
  }
  EXPECT_TRUE(grid::Floor::build(cases.back().faces).under({3e11f + 32768, 0, 40}, tiles));
  EXPECT_TRUE(grid::Floor::build(cases.back().faces).under({-3e11f + 32768, 0, 40}, tiles));
}

TEST(Halo2Grid, BuildEqualsAPlainFillOverManyCells) {
  // Scattered floors of four colours under a grid of about 100,000 cells: every cell
  // asks the floor, then a breadth-first fill queued from every covered cell in index
  // order; the bytes must be the build's at 1 and 8 threads.
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  tesk_bake::ir::SceneModel world;
  for (int f = 0; f < 40; ++f) {
    const float x = next() * 19000, y = next() * 19000, z = next() * 250;
    world.faces.push_back(floor_face(x, y, x + 150 + next() * 400, y + 150 + next() * 400, z, uint32_t(f % 4)));
  }
  world.bounds = {Vec3{0, 0, 0}, Vec3{20000, 20000, 300}};
  std::vector<LightmapTile> tiles;
  for (int t = 0; t < 4; ++t) tiles.push_back(tile(2, 2, {0.2f * float(t + 1), 0.9f - 0.2f * float(t), 0.5f}));

  const grid::Floor floor = grid::Floor::build(world.faces);
  const Vec3 origin{0, 0, -20000};
  const grid::Dims dims = grid::dims_for({20000, 300, 20000});
  const float g = dims.cell;
  const uint32_t nx = uint32_t(dims.counts[0]), ny = uint32_t(dims.counts[1]), nz = uint32_t(dims.counts[2]);
  const size_t total = size_t(nx) * ny * nz;
  ASSERT_GT(total, 3u << 14);
  std::vector<std::optional<Vec3>> colour(total);
  std::vector<size_t> queue;
  for (uint32_t i = 0; i < nz; ++i)
    for (uint32_t j = 0; j < ny; ++j)
      for (uint32_t k = 0; k < nx; ++k) {
        const size_t at = k + size_t(nx) * (j + size_t(ny) * i);
        const Vec3 q = origin + Vec3{float(k), float(j), float(i)} * g;
        colour[at] = floor.under({q.x, -q.z, q.y}, tiles);
        if (colour[at]) queue.push_back(at);
      }
  ASSERT_GT(queue.size(), 50u);
  const size_t plane = size_t(nx) * ny;
  for (size_t head = 0; head < queue.size(); ++head) {
    const size_t at = queue[head];
    const uint32_t k = uint32_t(at % nx), j = uint32_t(at / nx % ny), i = uint32_t(at / plane);
    std::vector<size_t> around;
    if (k > 0) around.push_back(at - 1);
    if (k + 1 < nx) around.push_back(at + 1);
    if (j > 0) around.push_back(at - nx);
    if (j + 1 < ny) around.push_back(at + nx);
    if (i > 0) around.push_back(at - plane);
    if (i + 1 < nz) around.push_back(at + plane);
    for (size_t n : around)
      if (!colour[n]) {
        colour[n] = colour[at];
        queue.push_back(n);
      }
  }
  auto byte = [](float c) { return c > 0 ? uint8_t(std::round(std::min(c, 1.0f) * 255)) : uint8_t(0); };
  std::vector<tesk_bake::ir::GridSample> samples(total);
  for (size_t at = 0; at < total; ++at) {
    samples[at].direction = {0, 1, 0};
    const Vec3 c = colour[at].value_or(Vec3{});
    samples[at].ambient = {byte(c.x), byte(c.y), byte(c.z)};
  }
  const auto want = tesk_bake::ir::light_grid_images(origin, {g, g, g}, {nx, ny, nz}, samples);
  ASSERT_TRUE(want);

  tesk_bake::bake::report::Report report;
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    const auto got = grid::build(world, tiles, std::nullopt, report);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dims, want->dims);
    EXPECT_EQ(got->ambient.bytes, want->ambient.bytes) << threads;
    EXPECT_EQ(got->directional.bytes, want->directional.bytes) << threads;
    EXPECT_EQ(got->direction.bytes, want->direction.bytes) << threads;
  }
  tesk::pool::set_threads(0);
}

TEST(Halo2Grid, SunAndFloorBytesMatchTheStoredOnes) {
  // Floors of two tiles, a box shading part of them from a low coloured sun: the
  // bytes the grid has always made for it, at 1 and 3 threads.
  tesk_bake::ir::SceneModel world;
  world.faces = {floor_face(0, 0, 900, 500, 0, 0), floor_face(0, 500, 900, 1000, 40, 1)};
  world.bounds = {Vec3{0, 0, 0}, Vec3{1000, 1000, 700}};
  tesk_bake::ir::Hull h;
  const Vec3 lo{200, 300, 150}, hi{600, 700, 400};
  for (int c = 0; c < 8; ++c) h.points.push_back({c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z});
  h.add_faces({{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
  world.hulls.push_back(h);
  const std::vector<LightmapTile> tiles = {tile(2, 2, {0.5f, 0.25f, 1.0f}), tile(2, 2, {0.1f, 0.7f, 0.3f})};
  tesk::Sun sun;
  sun.direction = {0.2f, 0.9f, 0.4f};
  sun.color = {1, 0.5f, 0.25f};
  sun.intensity = 80;
  auto fnv = [](const std::vector<uint8_t>& b) {
    uint64_t x = 14695981039346656037ull;
    for (uint8_t c : b) x = (x ^ c) * 1099511628211ull;
    return x;
  };
  tesk_bake::bake::report::Report report;
  for (size_t threads : {1, 3}) {
    tesk::pool::set_threads(threads);
    const auto g = grid::build(world, tiles, sun, report);
    ASSERT_TRUE(g);
    EXPECT_EQ(fnv(g->ambient.bytes), 9679215439078481369ull) << threads;
    EXPECT_EQ(fnv(g->directional.bytes), 18214876800147279734ull) << threads;
    EXPECT_EQ(fnv(g->direction.bytes), 10993805271240929822ull) << threads;
  }
  tesk::pool::set_threads(0);
}

TEST(Halo2Grid, SlicedImagesEqualTheSerialOnes) {
  // The images encoded slice by slice beside the cell loop against those encoded after
  // it: a floor under every cell (each slice final straight from the loop), a floor
  // under half the slices (the rest final only after the fill), one short of two sides
  // (cells one and two steps from it), a gap between floors and patches of floor (slices
  // settled in the loop on both sides of ones left to the fill), floors that leave
  // every slice to the fill, a grid of two slices and the smallest grid (2 x 2 x 2), with
  // and without the sun, at several thread counts.
  struct Case {
    const char* name;
    std::vector<SceneFace> faces;
    std::array<Vec3, 2> bounds;
  };
  std::vector<Case> cases = {
      {"floor under all", {floor_face(0, 0, 3000, 3000, 0, 0)}, {Vec3{0, 0, 0}, Vec3{2900, 2900, 1500}}},
      {"half the slices", {floor_face(0, 0, 3000, 1500, 0, 0)}, {Vec3{0, 0, 0}, Vec3{2900, 2900, 1500}}},
      {"short of two sides", {floor_face(0, 0, 2800, 2800, 0, 0)}, {Vec3{0, 0, 0}, Vec3{2900, 2900, 1500}}},
      {"a gap between floors",
       {floor_face(0, 0, 3000, 1000, 0, 0), floor_face(0, 1700, 3000, 3000, 0, 1)},
       {Vec3{0, 0, 0}, Vec3{2900, 2900, 1500}}},
      {"patches",
       {floor_face(0, 0, 700, 700, 0, 0), floor_face(1500, 0, 3000, 400, 0, 1), floor_face(0, 1200, 3000, 2000, 0, 0),
        floor_face(2200, 2100, 2400, 2900, 0, 1)},
       {Vec3{0, 0, 0}, Vec3{2900, 2900, 1500}}},
      {"fill everywhere",
       {floor_face(0, 0, 1400, 3000, 0, 0), floor_face(1400, 0, 3000, 3000, 300, 1)},
       {Vec3{0, 0, -400}, Vec3{2900, 2900, 1500}}},
      {"two slices", {floor_face(0, 0, 3000, 100, 0, 1)}, {Vec3{0, 0, 0}, Vec3{2900, 1, 900}}},
      {"eight cells", {floor_face(0, 0, 300, 300, 0, 0)}, {Vec3{0, 0, 0}, Vec3{1, 1, 1}}},
  };
  // Scattered squares at several heights: cells one, two and more steps from the
  // floors, with ties between floors.
  uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int k = 0; k < 12; ++k) {
    Case c{"scattered", {}, {Vec3{0, 0, 0}, Vec3{1500, 1500, 700}}};
    for (int f = 0, n = 3 + int(next() % 20); f < n; ++f) {
      const float x = float(next() % 1500), y = float(next() % 1500), w = float(60 + next() % 300);
      c.faces.push_back(floor_face(x, y, x + w, y + float(60 + next() % 300), float(next() % 700), next() % 2));
    }
    cases.push_back(std::move(c));
  }
  // Light that differs from cell to cell, so that a fill from the wrong one of two equally
  // near cells shows.
  LightmapTile ramp = tile(16, 16, {});
  for (size_t t = 0; t < ramp.texels.size(); ++t)
    ramp.texels[t] = {float(t % 16) / 15, float(t / 16) / 15, float((t * 7) % 16) / 15};
  const std::vector<LightmapTile> tiles = {ramp, tile(2, 2, {0.1f, 0.7f, 0.3f})};
  tesk_bake::ir::Hull h;
  const Vec3 lo{700, 800, 200}, hi{1600, 1700, 600};
  for (int c = 0; c < 8; ++c) h.points.push_back({c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z});
  h.add_faces({{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
  tesk::Sun sun;
  sun.direction = {0.3f, 0.5f, 0.8f};
  sun.color = {1, 0.75f, 0.5f};
  sun.intensity = 90;
  for (const Case& c : cases) {
    tesk_bake::ir::SceneModel world;
    world.faces = c.faces;
    world.bounds = c.bounds;
    world.hulls = {h};
    for (const std::optional<tesk::Sun>& s : {std::optional<tesk::Sun>{}, std::optional<tesk::Sun>{sun}}) {
      tesk::pool::set_threads(1);
      tesk_bake::bake::report::Report serial_report;
      const auto serial = grid::detail::build_serial(world, tiles, s, serial_report);
      ASSERT_TRUE(serial) << c.name;
      for (size_t threads : {1, 2, 3, 8}) {
        tesk::pool::set_threads(threads);
        tesk_bake::bake::report::Report report;
        const auto got = grid::build(world, tiles, s, report);
        ASSERT_TRUE(got) << c.name << " at " << threads;
        EXPECT_TRUE(*got == *serial) << c.name << (s ? " with" : " without") << " the sun at " << threads;
        EXPECT_EQ(got->ambient.bytes, serial->ambient.bytes) << c.name << " at " << threads;
        EXPECT_EQ(got->directional.bytes, serial->directional.bytes) << c.name << " at " << threads;
        EXPECT_EQ(got->direction.bytes, serial->direction.bytes) << c.name << " at " << threads;
        EXPECT_EQ(report.notes, serial_report.notes) << c.name << " at " << threads;
      }
    }
  }
  tesk::pool::set_threads(0);
}
