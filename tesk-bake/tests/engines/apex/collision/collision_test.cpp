/*
 * Feeds small hand-made maps to collision::model_colliders and checks the colliders and report
 * lines that come out. map_of writes groups of contents and shapes as a tree; model_colliders
 * walks it, turns contents into flags, drops unusable triangles and gathers the rest by flags,
 * size class and cell. Each call gets a fresh Report, because the number and position of its notes
 * are part of what is checked.
 */
#include "engines/apex/collision/collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/pool.h"
#include "engines/apex/support/bvh_writer.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::TreeWriter;
using tesk::Vec3;
using Shape = std::array<Vec3, 3>;

// Model 0 (and an empty model 1): one list whose float runs carry their contents.
bsp::Rbsp map_of(const std::vector<std::pair<uint32_t, std::vector<Shape>>>& groups) {
  TreeWriter w;
  std::vector<std::pair<uint32_t, std::function<TreeWriter::Child()>>> kids;
  for (const auto& [contents, shapes] : groups)
    for (size_t i = 0; i < shapes.size(); i += 16) {
      std::vector<Shape> run(shapes.begin() + i, shapes.begin() + std::min(shapes.size(), i + 16));
      // The function runs later, inside w.list, when the loop's run is gone, so run is captured by
      // copy. w is captured by reference so that the child lands in the same writer. Sixteen
      // shapes are the most a run header can count.
      kids.push_back({contents, [&w, run] { return w.float_run(run, false); }});
    }
  TreeWriter::Child root = kids.empty() ? TreeWriter::Child{} : w.list(kids);
  w.node({root}, 0);
  auto m = w.map(0);
  auto& models = m.lumps[0x0E];
  // The zero bytes up to 128 form a second 64-byte record, without which asking for model 1 would
  // fail.
  models.resize(128, 0);
  return m;
}

Shape tri(Vec3 at, float size = 10) { return {at, at + Vec3{size, 0, 0}, at + Vec3{0, size, 0}}; }

// No flags and flags of 0 are different results: 0x40 yields no collider, while 0x4000 yields one
// with flags 0. Bits also act together: 0x10000 alone gives 0x120, but with 0x8 added it gives
// 0x20.
TEST(Cells, ContentsGiveFlags) {
  struct Case {
    uint32_t contents;
    std::optional<uint32_t> flags;
  } cases[] = {{0x40, std::nullopt}, {0x400000, 0x80},  {0x1, 0},        {0x20000001, 0x21},
               {0x10000, 0x120},     {0x10008, 0x20},   {0x20000008, 0x21}, {0x4000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(collision::flags_of(c.contents), c.flags) << std::hex << c.contents;
    tesk_bake::bake::report::Report rep;
    auto got = collision::model_colliders(map_of({{c.contents, {tri({0, 0, 0})}}}), 0, rep);
    if (c.flags) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].flags, *c.flags);
      EXPECT_FALSE(got[0].material.has_value());
    } else {
      EXPECT_TRUE(got.empty());
      ASSERT_EQ(rep.notes.size(), 3u);
      EXPECT_EQ(rep.notes[1], "1 collision triangles block light or sight and nothing else");
    }
  }
}

TEST(Cells, BadTrianglesAreDroppedAndCounted) {
  const float inf = std::numeric_limits<float>::infinity();
  // |N|^2 of (1, 0, 0) x (0, p, -q) is q^2 + p^2, exactly 1e-6 in f32 for these.
  const float p = 0.0009999999f, q = 2.39e-07f;
  const Shape exact = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, p, -q}};
  const Shape below = {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, p, 0}};
  tesk_bake::bake::report::Report rep;
  // Only the first shape survives, so the limit of 1e-6 itself is still accepted. The infinite
  // corner makes the cross product NaN through inf * 0, and a NaN compares false with any limit.
  // The last shape has size 0 and no area.
  auto got = collision::model_colliders(
      map_of({{0x1, {exact, below, {Vec3{0, 0, 0}, Vec3{inf, 0, 0}, Vec3{0, 1, 0}}, tri({0, 0, 0}, 0)}}}), 0, rep);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].indices.size(), 3u);
  ASSERT_EQ(rep.notes.size(), 3u);
  EXPECT_EQ(rep.notes[1], "3 collision triangles block light or sight and nothing else");
}

TEST(Cells, SizeClassesCellsAndSharing) {
  const float above = std::nextafter(1024.0f, 2048.0f);
  tesk_bake::bake::report::Report rep;
  // The cell at -1 needs rounding down: truncating -0.5 / 1024 would give 0 and merge that
  // triangle with the pair. Extent 1024 still belongs to the small class, so the 1024 cells hold 2
  // + 1 + 1 + 2 = 6 triangles and only the one just above goes to 8192.
  auto got = collision::model_colliders(
      map_of({{0x1,
               {// Two sharing an edge in one cell.
                {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 10, 0}},
                {Vec3{10, 0, 0}, Vec3{10, 10, 0}, Vec3{0, 10, 0}},
                // Centroid x of -0.5: cell -1, apart from the pair.
                {Vec3{-1.5f, 0, 0}, Vec3{-1, 1, 0}, Vec3{1, -1, 0}},
                // Extents 1024 and just above.
                {Vec3{5000, 0, 0}, Vec3{5000 + 1024, 0, 0}, Vec3{5000, 1, 0}},
                {Vec3{0, 5000, 0}, Vec3{above, 5000, 0}, Vec3{0, 5001, 0}},
                // -0.0 and 0.0 are different vertices.
                {Vec3{-0.0f, 2000, 0}, Vec3{10, 2000, 0}, Vec3{0, 2010, 0}},
                {Vec3{0.0f, 2000, 0}, Vec3{0, 2010, 0}, Vec3{10, 2010, 0}}}}}),
      0, rep);
  ASSERT_EQ(got.size(), 5u);
  // Sorted by the first vertex's x, y and z bits: -0.0 and -1.5 (sign bit set) last.
  EXPECT_EQ(got[0].vertices.size(), 4u);
  // Vertices are numbered as they first appear, so the second triangle reuses 1 and 2 and adds
  // only 3.
  EXPECT_EQ(got[0].indices, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(got[1].vertices[0].y, 5000);
  EXPECT_EQ(got[2].vertices[0].x, 5000);
  // The two triangles share only (0, 2010, 0), giving 3 + 2 = 5; comparing by value would merge
  // the zeros and give 4.
  EXPECT_EQ(got[3].vertices.size(), 5u);
  EXPECT_EQ(got[4].vertices[0].x, -1.5f);
  EXPECT_EQ(rep.notes.back(), "collision cells: 4 of 1024u holding 6 triangles, 1 of 8192u holding 1 triangles");
}

TEST(Cells, OrderAndReportLines) {
  tesk_bake::bake::report::Report rep;
  auto got = collision::model_colliders(
      map_of({{0x10000, {tri({100, 0, 0})}}, {0x1, {tri({2000, 0, 0})}}, {0x1, {tri({100, 0, 0})}},
              {0x400000, {tri({0, 0, 0})}}}),
      0, rep);
  // Flags sort first, then the first vertex, so x = 100 comes before 2000 although it was written
  // after it.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].flags, 0u);
  EXPECT_EQ(got[0].vertices[0].x, 100);
  EXPECT_EQ(got[1].vertices[0].x, 2000);
  EXPECT_EQ(got[2].flags, 0x80u);
  EXPECT_EQ(got[3].flags, 0x120u);
  EXPECT_EQ(rep.notes, (std::vector<std::string>{
                           "collision tree: 1 nodes, 4 triangle and 0 quad leaves, 0 own-space leaves, 0 placed props",
                           "collision cells: 4 of 1024u holding 4 triangles"}));
  // No triangles at all; a model other than 0 reports nothing.
  tesk_bake::bake::report::Report empty;
  EXPECT_TRUE(collision::model_colliders(map_of({}), 0, empty).empty());
  EXPECT_EQ(empty.notes.back(), "collision cells: ");
  tesk_bake::bake::report::Report other;
  collision::model_colliders(map_of({{0x1, {tri({0, 0, 0})}}}), 1, other);
  EXPECT_TRUE(other.notes.empty());
  // A failed walk reports nothing either.
  tesk_bake::bake::report::Report failed;
  TreeWriter w;
  // Node 0 names itself as its child, so the walk throws at its step bound.
  w.node({TreeWriter::Child{0, 0, {}}}, 0);
  EXPECT_THROW(collision::model_colliders(w.map(0), 0, failed), tesk::Error);
  EXPECT_TRUE(failed.notes.empty());
}

}  // namespace
