/*
 * Tessellates small control grids and compares the result with the control points behind it:
 * counts, vertex order, shared edges, rejected sizes and blending limits. Control points and
 * output vertices both lie row by row, so a vertex sits at row * row length + column. The prism
 * test relies on patch_prisms giving the same cells as tessellate_face at level 3.
 */
#include "engines/q3/scene/patch.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace tesk_bake::q3;
using bsp::Vertex;

// A width x height grid on the plane z = 0 with distinct st, lightmap st and colours.
std::vector<Vertex> control(int w, int h) {
  std::vector<Vertex> pts;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      Vertex v;
      // Heights vary between 0 and 4, so the surface is uneven: row 1, column 0 gets 7 % 5 = 2.
      v.position = {float(c * 32), float(r * 32), float((r * 7 + c * 3) % 5)};
      v.st = {float(c), float(r)};
      v.lightmap_st = {float(c) / 8, float(r) / 8};
      v.normal = {0, 0, 1};
      v.color = {uint8_t(10 * c), uint8_t(20 * r), 200, 255};
      pts.push_back(v);
    }
  return pts;
}

TEST(Q3Patch, ThreeByThreeAtLevelSix) {
  const auto pts = control(3, 3);
  const auto grids = patch::tessellate_face(pts, 3, 3, 6);
  ASSERT_EQ(grids.size(), 1u);
  const auto& g = grids[0];
  // Level 6 cuts each side into 6 steps: 7 * 7 = 49 vertices, 6 * 6 = 36 quads, 36 * 6 = 216
  // indices.
  EXPECT_EQ(g.vertices.size(), 49u);
  EXPECT_EQ(g.quads().size(), 36u);
  EXPECT_EQ(g.indices().size(), 216u);
  // Corners reproduce the corner control points.
  const std::pair<size_t, size_t> corners[] = {{0, 0}, {6, 2}, {42, 6}, {48, 8}};
  for (auto [out, in] : corners) {
    SCOPED_TRACE(out);
    EXPECT_EQ(g.vertices[out].position, pts[in].position);
    EXPECT_EQ(g.vertices[out].st, pts[in].st);
    EXPECT_EQ(g.vertices[out].lightmap_st, pts[in].lightmap_st);
    EXPECT_EQ(g.vertices[out].color, pts[in].color);
  }
  // Row i of the output follows control rows (v), column k the control columns (u).
  EXPECT_FLOAT_EQ(g.vertices[3].st[0], 1.0f);
  EXPECT_FLOAT_EQ(g.vertices[3].st[1], 0.0f);
  const auto idx = g.indices();
  const std::vector<uint32_t> first(idx.begin(), idx.begin() + 6);
  EXPECT_EQ(first, (std::vector<uint32_t>{0, 7, 1, 1, 7, 8}));
}

TEST(Q3Patch, NeighbouringSubPatchesShareTheirEdge) {
  const auto pts = control(5, 3);
  const auto grids = patch::tessellate_face(pts, 5, 3, 6);
  ASSERT_EQ(grids.size(), 2u);
  for (size_t i = 0; i <= 6; ++i) {
    SCOPED_TRACE(i);
    // Five columns make two sub-patches that share control column 2. Their common edge must match
    // exactly, or a crack could show between them.
    EXPECT_EQ(grids[0].vertices[i * 7 + 6], grids[1].vertices[i * 7]);
  }
  EXPECT_EQ(grids[1].vertices[48].position, pts[14].position);
}

TEST(Q3Patch, UnusableGrids) {
  struct Case {
    const char* name;
    int w, h;
    size_t points;
  };
  const std::vector<Case> cases = {
      {"even width", 4, 3, 12},   {"height one", 3, 1, 9},      {"too few points", 3, 3, 8},
      {"negative", -3, 3, 9},     {"huge product", 0x7fffffff, 0x7fffffff, 9},
  };
  const auto pts = control(3, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const Vertex> span(pts.data(), std::min(c.points, pts.size()));
    EXPECT_TRUE(patch::tessellate_face(span, c.w, c.h, 6).empty());
    EXPECT_TRUE(scene::patch_prisms(span, c.w, c.h, 1).empty());
  }
}

TEST(Q3Patch, BlendEdges) {
  Vertex a, b;
  a.normal = {0, 0, 1};
  b.normal = {0, 0, -1};
  a.color = b.color = {255, 255, 255, 255};
  // Cancelling normals stay zero; colours over weights past 1 clamp at 255.
  const Vertex v = patch::lerp3(a, b, a, 0.25f, 0.5f, 0.25f);
  EXPECT_EQ(v.normal, (tesk::Vec3{0, 0, 0}));
  // The weights add up to about 1.01, so 255 would become about 257.6, too much for a byte; the
  // normal is scaled back to unit length.
  const Vertex w = patch::lerp3(a, a, a, 0.5f, 0.5f, 0.0100001f);
  EXPECT_EQ(w.color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_FLOAT_EQ(w.normal.z, 1.0f);
}

TEST(Q3Patch, PrismsFollowQuadOrder) {
  const auto pts = control(3, 3);
  const auto prisms = scene::patch_prisms(pts, 3, 3, 0x22);
  ASSERT_EQ(prisms.size(), 9u);
  const auto g = patch::tessellate_face(pts, 3, 3, 3)[0];
  // Cell (1, 2): a = 1 * 4 + 2.
  const auto& p = prisms[5];
  EXPECT_EQ(p.flags, 0x22u);
  const size_t a = 6, d = 10;
  // Corners run round the cell, 6, 7, 11, 10, and not in row order; d is one row of four vertices
  // after a.
  const size_t order[] = {a, a + 1, d + 1, d};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(p.corners[k], g.vertices[order[k]].position);
    EXPECT_EQ(p.normals[k], g.vertices[order[k]].normal);
  }
}

}  // namespace
