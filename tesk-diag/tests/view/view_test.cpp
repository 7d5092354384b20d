#include "view/view.h"

#include <gtest/gtest.h>

#include "level/level.h"

namespace tesk_diag::view {
namespace {

tesk::Vertex vtx(float x, float y, float z, float u = 0, float v = 0) {
  tesk::Vertex r;
  r.pos = {x, y, z};
  r.lm_uv = {u, v};
  return r;
}

tesk::Batch run(uint32_t first, uint32_t count) {
  tesk::Batch b;
  b.first_index = first;
  b.index_count = count;
  return b;
}

TEST(DiagView, BatchIsLitTable) {
  struct Case {
    std::vector<Uv> uvs;
    std::vector<uint32_t> indices;
    tesk::Batch batch;
    bool lit;
  };
  const Case cases[] = {
      {{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}, {0, 1, 2}, run(0, 3), false},
      {{{0.5f, 0.5f}, {0.5f, 0.5000011f}, {0.5f, 0.5f}}, {0, 1, 2}, run(0, 3), true},
      {{{0.5f, 0.5f}, {0.5000005f, 0.5f}, {0.5f, 0.5f}}, {0, 1, 2}, run(0, 3), false},  // 1e-6 apart or less
      {{{0.5f, 0.5f}, {0.7f, 0.5f}}, {0, 9, 0}, run(0, 3), false},  // vertex 9 is past the coordinates
      {{{0.5f, 0.5f}, {0.7f, 0.5f}}, {9, 0, 1}, run(0, 3), true},
      {{{0.5f, 0.5f}, {0.7f, 0.5f}}, {0, 1}, run(1, 0xffffffffu), false},  // first + count wraps in 32 bits
      {{{0.5f, 0.5f}, {0.7f, 0.5f}}, {0, 1}, run(0, 0xffffffffu), true},
      {{{0.5f, 0.5f}, {0.7f, 0.5f}}, {0, 1}, run(5, 2), false},
      {{}, {}, run(0, 3), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const MeshView m{{}, c.uvs, c.indices, nullptr};
    EXPECT_EQ(m.batch_is_lit(c.batch), c.lit) << i;
  }
}

TEST(DiagView, MeshStatsPerBatch) {
  std::vector<tesk::Vertex> v = {vtx(0, 0, 0), vtx(0, 0, 0), vtx(0, 0, 0, 1), vtx(-0.0f, 0, 0), vtx(1, 0, 0),
                                 vtx(2, 0, 0), vtx(0, 1, 0)};
  // Batch 0: 0 and 1 are byte-identical (one duplicate); 2 differs in its lightmap
  // coordinate, 3 by -0; vertex 0 named twice counts once; 99 is past the list.
  // Its triangles: (0, 1, 0) degenerate, (2, 3, 99) skipped.
  // Batch 1: (0, 4, 5) collinear, (0, 4, 6) whole; 0 again is no duplicate across batches.
  std::vector<uint32_t> ix = {0, 1, 0, 2, 3, 99, 0, 4, 5, 0, 4, 6};
  std::vector<tesk::Batch> b = {run(0, 6), run(6, 6), run(100, 3)};
  const auto s = mesh_stats(v, ix, b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->duplicates_by_batch, (std::vector<uint32_t>{1, 0, 0}));
  EXPECT_EQ(s->duplicates, 1u);
  EXPECT_EQ(s->referenced, 5u + 4u);
  EXPECT_EQ(s->degenerate, 2u);

  // |cross|^2 of exactly 1e-6 is no degenerate triangle: legs 1e-3 and 1 at a right angle.
  std::vector<tesk::Vertex> w = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 0, 0.001f)};
  const float c2 = (1.0f * 0.001f) * (1.0f * 0.001f);
  const auto t = mesh_stats(w, std::vector<uint32_t>{0, 1, 2}, std::vector<tesk::Batch>{run(0, 3)});
  EXPECT_EQ(t->degenerate, c2 < 1e-6f ? 1u : 0u);
}

TEST(DiagView, SummedWalkBound) {
  // Batches that each claim the whole index list: past 4 x the list + 2^20 positions
  // the statistics are absent and the view says so.
  tesk::BakedLevel l;
  l.vertices = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 0, 1)};
  l.indices.assign(100000, 0);
  l.batches.assign(16, run(0, 0xffffffffu));
  Retained r = Retained::from_baked(l);
  EXPECT_FALSE(r.mesh_stats);
  EXPECT_EQ(r.mesh().stats, nullptr);
  l.batches.resize(4);  // 4 x 100000 + 2^20 is within
  r = Retained::from_baked(l);
  ASSERT_TRUE(r.mesh_stats);
  EXPECT_EQ(r.mesh().stats, &*r.mesh_stats);
  EXPECT_EQ(r.mesh_stats->referenced, 4u);
}

TEST(DiagView, FromBakedKeepsWhatTheChecksRead) {
  const Retained e = Retained::from_baked(tesk::BakedLevel{});
  EXPECT_TRUE(e.spawns.empty());
  EXPECT_TRUE(e.textures.empty());
  EXPECT_EQ(e.lightmap_count + e.sky_count + e.probe_count, 0u);
  EXPECT_TRUE(e.sections.empty());
  EXPECT_EQ(e.lighting.profiles.size(), 1u);
  ASSERT_TRUE(e.mesh_stats);

  tesk::BakedLevel l;
  l.name = "q3dm1";
  l.vertices = {vtx(1, 2, 3, 0.25f, 0.75f)};
  l.indices = {0, 0, 0};
  l.batches = {run(0, 3)};
  tesk::BakedImage img;
  img.width = 64;
  img.height = 32;
  img.encoding = tesk::ImageEncoding::Bc7;
  img.bytes.assign(64 * 32, 7);
  l.textures = {img};
  l.lightmaps.resize(2);
  l.lightmaps[1].color.width = 128;
  l.lightmaps[1].gain = 2;
  l.skies.resize(3);
  l.probes.resize(1);
  l.bounds = {-1, -2, -3, 1, 2, 3};
  l.kill_y = -500;
  l.spawns.resize(2);
  const Retained r = Retained::from_baked(l);
  EXPECT_EQ(r.name, "q3dm1");
  EXPECT_EQ(r.textures, (std::vector<TextureInfo>{{64, 32, tesk::ImageEncoding::Bc7}}));
  EXPECT_EQ(r.positions, (std::vector<Vec3>{{1, 2, 3}}));
  EXPECT_EQ(r.lightmap_uvs, (std::vector<Uv>{{0.25f, 0.75f}}));
  EXPECT_EQ(r.lightmap_count, 2u);
  EXPECT_EQ(r.sky_count, 3u);
  EXPECT_EQ(r.probe_count, 1u);
  EXPECT_EQ(r.kill_y, -500);
  EXPECT_EQ(r.bounds, (Aabb{{-1, -2, -3}, {1, 2, 3}}));
  ASSERT_EQ(r.lighting.lightmaps.size(), 2u);
  EXPECT_EQ(r.lighting.lightmaps[1].width, 128u);
  EXPECT_EQ(r.lighting.lightmaps[1].gain, 2);
  EXPECT_FALSE(r.lighting.lightmaps[1].color_stats);
  const LevelView v = r.level();
  EXPECT_EQ(v.name, "q3dm1");
  EXPECT_EQ(v.spawns.size(), 2u);
  EXPECT_EQ(v.spawns.data(), r.spawns.data());  // a view copies nothing
  EXPECT_EQ(v.textures.size(), 1u);
}

}  // namespace
}  // namespace tesk_diag::view
