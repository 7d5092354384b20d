/*
 * Checks the spatial index over a level against plain loops that visit every collider, triangle or
 * vertex and so need no index to be right. A seeded random level is turned into retained data, the
 * index is built from that, and both sides answer the same random boxes and must agree in content
 * and order. Further tests pin exact numbers at the limits: column and cell counts, floor slope
 * and area, batch ranges and triangles that barely touch a box. The plain loops copy the index's
 * filing rules, such as its cell sizes and its order of results, so a change to those rules has to
 * be made in both places.
 */
#include "index/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>

#include "index/random_level.h"

namespace tesk_diag::index {
namespace {

using testing::random_level;

// Copies a span into a vector, because std::span has no operator== for EXPECT_EQ to use.
std::vector<uint32_t> vec(std::span<const uint32_t> s) { return {s.begin(), s.end()}; }

Vec3 lo_of(const tesk::BakedCollider& c) { return c.lo; }
Vec3 hi_of(const tesk::BakedCollider& c) { return c.hi; }

// The plain loops the index must equal.
bool box_ok(Vec3 a, Vec3 b) { return a.x <= b.x && a.y <= b.y && a.z <= b.z; }
// Boxes are closed, so ones that only share a face overlap. An inverted or NaN box fails box_ok,
// since a comparison with NaN is false, and so overlaps nothing.
bool plain_overlap(Vec3 a0, Vec3 a1, Vec3 b0, Vec3 b1) {
  return box_ok(a0, a1) && box_ok(b0, b1) && a0.x <= b1.x && a1.x >= b0.x && a0.y <= b1.y && a1.y >= b0.y &&
         a0.z <= b1.z && a1.z >= b0.z;
}
// Number of the cell of width `size` that holds v, held to the 32-bit range: key(-0.5, 128) is -1
// and key(3e38, 128) is 2147483647. The result is 64 bits wide so that callers can subtract two
// keys and add 1 without overflow.
int64_t key(float v, double size) {
  double f = std::floor(double(v) / size);
  // Must come before the clamp, which would pass a NaN through to the integer cast, where it is
  // undefined.
  if (std::isnan(f)) return 0;
  return int64_t(std::clamp(f, -2147483648.0, 2147483647.0));
}
// Art cells a box covers, as a double.
double plain_cells(Vec3 a, Vec3 b) {
  if (!box_ok(a, b)) return 0;
  // Each factor becomes a double before multiplying: one axis can have 2^32 cells, so two of them
  // already exceed 64 bits.
  return double(key(b.x, 16) - key(a.x, 16) + 1) * double(key(b.y, 16) - key(a.y, 16) + 1) *
         double(key(b.z, 16) - key(a.z, 16) + 1);
}
// Columns a box covers, as a double (no overflow to care about).
double plain_columns(Vec3 a, Vec3 b) {
  // A valid box covers at least one column, so 0 can only mean inverted or NaN. plain_column
  // relies on this to skip such colliders.
  if (!box_ok(a, b)) return 0;
  return double(key(b.x, 128) - key(a.x, 128) + 1) * double(key(b.z, 128) - key(a.z, 128) + 1);
}

// Numbers come out ascending, and the tests compare whole vectors, so the index must return the
// same order.
std::vector<uint32_t> plain_overlapping(std::span<const tesk::BakedCollider> cs, Vec3 a, Vec3 b) {
  std::vector<uint32_t> out;
  for (size_t n = 0; n < cs.size(); ++n)
    if (plain_overlap(lo_of(cs[n]), hi_of(cs[n]), a, b)) out.push_back(uint32_t(n));
  return out;
}

// Colliders filed in the column of (x, z) come first, then all the wide ones, each group
// ascending. Wide ones are listed whether or not they reach the column, so the result is a list of
// candidates and not of hits.
std::vector<uint32_t> plain_column(std::span<const tesk::BakedCollider> cs, float x, float z) {
  std::vector<uint32_t> in, wide;
  const int64_t kx = key(x, 128), kz = key(z, 128);
  for (size_t n = 0; n < cs.size(); ++n) {
    const double cols = plain_columns(lo_of(cs[n]), hi_of(cs[n]));
    if (cols == 0) continue;
    // 64 x 64 = 4096 columns is still filed; 64 x 65 = 4160 is wide.
    if (cols > 4096) {
      wide.push_back(uint32_t(n));
      continue;
    }
    if (key(cs[n].lo[0], 128) <= kx && kx <= key(cs[n].hi[0], 128) && key(cs[n].lo[2], 128) <= kz &&
        kz <= key(cs[n].hi[2], 128))
      in.push_back(uint32_t(n));
  }
  in.insert(in.end(), wide.begin(), wide.end());
  return in;
}

// Floors in batch order, then triangle order. A triangle named by two batches gives two entries,
// one for each batch.
std::vector<FloorTri> plain_floors(const tesk::BakedLevel& l) {
  std::vector<FloorTri> out;
  const uint64_t n = l.indices.size();
  for (size_t b = 0; b < l.batches.size(); ++b) {
    const auto& batch = l.batches[b];
    if (batch.index_count <= 2) continue;
    // A batch that starts inside a triangle is rounded down to it: first_index 7 starts at
    // triangle 2. t is 64 bits wide so that 3 * t + 3 cannot wrap for a batch with a huge count.
    for (uint64_t t = batch.first_index / 3; t < uint64_t(batch.first_index / 3) + batch.index_count / 3; ++t) {
      // t only grows, so nothing later in this batch can fit. This also ends a batch with a count
      // near 2^32 at the end of the index list.
      if (3 * t + 3 > n) break;
      const uint32_t i[3] = {l.indices[3 * t], l.indices[3 * t + 1], l.indices[3 * t + 2]};
      if (i[0] >= l.vertices.size() || i[1] >= l.vertices.size() || i[2] >= l.vertices.size()) continue;
      const Vec3 p0 = l.vertices[i[0]].pos, p1 = l.vertices[i[1]].pos,
                 p2 = l.vertices[i[2]].pos;
      const Vec3 nn = tesk::cross(p1 - p0, p2 - p0);
      const float len = tesk::length(nn);
      // Written as negated >= so that a NaN fails each test and the triangle is dropped. The
      // length test comes first, which keeps a degenerate triangle from reaching the division.
      // nn.y * 0.5 is the area seen from above, not the area of the sloping face.
      if (!(len >= 1e-6f) || !(nn.y / len >= 0.7f) || !(nn.y * 0.5f >= 16)) continue;
      out.push_back({uint32_t(t), uint32_t(b), (p0 + p1 + p2) / 3.0f, nn.y * 0.5f});
    }
  }
  return out;
}

// The lowest-numbered batch that names a vertex owns it. This uses the raw index range, without
// the rounding to whole triangles that plain_floors does.
std::vector<uint32_t> plain_vertex_batch(const tesk::BakedLevel& l) {
  std::vector<uint32_t> out(l.vertices.size(), NO_BATCH);
  for (size_t b = 0; b < l.batches.size(); ++b) {
    // Added in 64 bits: first 6 with count 0xffffffff would wrap to 5 in 32 bits and the batch
    // would look empty.
    const uint64_t end = std::min<uint64_t>(uint64_t(l.batches[b].first_index) + l.batches[b].index_count,
                                            l.indices.size());
    for (uint64_t i = l.batches[b].first_index; i < end; ++i)
      if (l.indices[i] < out.size() && out[l.indices[i]] == NO_BATCH) out[l.indices[i]] = uint32_t(b);
  }
  return out;
}

// Vertices inside the box, ordered by art cell then number; none when over 100000 cells
// and `limited`.
std::optional<std::vector<uint32_t>> plain_vertices_in(const tesk::BakedLevel& l, Vec3 a, Vec3 b,
                                                       bool limited = true) {
  // An inverted or NaN box skips the limit and gives an empty list, not nullopt. Nullopt means too
  // large to walk, and callers tell the two apart.
  if (limited && box_ok(a, b)) {
    const double cells = double(key(b.x, 16) - key(a.x, 16) + 1) * double(key(b.y, 16) - key(a.y, 16) + 1) *
                         double(key(b.z, 16) - key(a.z, 16) + 1);
    if (cells > 100000) return std::nullopt;
  }
  // Sorting these tuples orders by cell x, y, z and then by vertex number, so a vertex in cell -1
  // comes before a lower-numbered one in cell 0.
  std::vector<std::tuple<int64_t, int64_t, int64_t, uint32_t>> found;
  for (size_t v = 0; v < l.vertices.size(); ++v) {
    const Vec3 p = l.vertices[v].pos;
    if (a.x <= p.x && p.x <= b.x && a.y <= p.y && p.y <= b.y && a.z <= p.z && p.z <= b.z)
      found.emplace_back(key(p.x, 16), key(p.y, 16), key(p.z, 16), uint32_t(v));
  }
  std::sort(found.begin(), found.end());
  std::vector<uint32_t> out;
  for (auto& f : found) out.push_back(std::get<3>(f));
  return out;
}

struct Built {
  tesk::BakedLevel level;
  view::Retained retained;
  Index index;
};

// The steps depend on each other: the retained data is read from the level and the index from the
// retained data.
Built make(uint32_t seed, size_t colliders, size_t vertices, size_t batches) {
  Built b{random_level(seed, colliders, vertices, batches), {}, {}};
  b.retained = view::Retained::from_baked(b.level);
  b.index = Index::build(b.retained.level(), b.retained.mesh());
  return b;
}

// Goes through Point3 because random_box writes to references of that type. An ordinary box is at
// most 500 a side, so at most 33 art cells per axis or 35937 in all; the limit of 100000 is only
// passed by the special boxes that random_box mixes in.
void random_query(std::mt19937& rng, Vec3& a, Vec3& b) {
  tesk::Point3 lo, hi;
  testing::random_box(rng, 3000, 250, lo, hi);
  a = lo;
  b = hi;
}

TEST(DiagIndexRandom, EveryQueryEqualsAPlainLoop) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const Built b = make(seed, 400, 600, 40);
    const auto& cs = b.level.colliders;
    const auto mesh = b.retained.mesh();
    std::mt19937 rng(seed * 7919);
    // Reused for every query, so results left over from an earlier call would show up as a
    // mismatch.
    std::vector<uint32_t> out;
    const auto vb = plain_vertex_batch(b.level);
    for (int q = 0; q < 300; ++q) {
      Vec3 a, c;
      random_query(rng, a, c);
      b.index.grid.overlapping(cs, a, c, out);
      ASSERT_EQ(out, plain_overlapping(cs, a, c)) << q;
      b.index.grid.column(out, a.x, a.z);
      ASSERT_EQ(out, plain_column(cs, a.x, a.z)) << q;
      const auto want = plain_vertices_in(b.level, a, c);
      const bool walked = b.index.art.vertices_in(mesh.positions, a, c, out);
      ASSERT_EQ(walked, want.has_value()) << q;
      if (want) {
        ASSERT_EQ(out, *want) << q;
      }
      // The exact query answers every box, in the same order.
      b.index.art.vertices_in_exact(mesh.positions, a, c, out);
      ASSERT_EQ(out, *plain_vertices_in(b.level, a, c, false)) << q;
      // Batches with vertices inside: through the vertex table.
      std::vector<uint32_t> batches;
      // For a box too large to walk, `batches` stays empty, and batches_with_vertices_in must
      // return an empty list too.
      if (want) {
        for (uint32_t v : *want)
          if (vb[v] != NO_BATCH) batches.push_back(vb[v]);
        // Many vertices share a batch; sorting first lets unique leave each batch once, in
        // ascending order.
        std::sort(batches.begin(), batches.end());
        batches.erase(std::unique(batches.begin(), batches.end()), batches.end());
      }
      ASSERT_EQ(b.index.batches_with_vertices_in(mesh, a, c), batches) << q;
      const auto has = b.index.art.has_art(a, c);
      ASSERT_EQ(has.has_value(), want.has_value());
      // Checked one way only: a vertex inside means there is art, but has_art may say true for a
      // box with no vertex inside it.
      if (has && !want->empty()) {
        EXPECT_TRUE(*has);
      }
    }
    EXPECT_EQ(b.index.vertex_batch, plain_vertex_batch(b.level));
    EXPECT_EQ(b.index.floors.tris, plain_floors(b.level));
    // Each floor is filed once, under the column of its centre.
    size_t filed = 0;
    // This loop shows that each floor is in its own column. The run counts summed below then equal
    // the number of floors, which leaves no room for a second entry.
    for (size_t i = 0; i < b.index.floors.tris.size(); ++i) {
      const Vec3 p = b.index.floors.tris[i].centre;
      const auto list = b.index.floors.columns.find({cell_of(p.x, 128), cell_of(p.z, 128)});
      EXPECT_NE(std::find(list.begin(), list.end(), uint32_t(i)), list.end());
    }
    for (size_t i = 0; i < b.index.floors.columns.runs.size(); ++i) filed += b.index.floors.columns.runs[i].count;
    EXPECT_EQ(filed, b.index.floors.tris.size());
    EXPECT_TRUE(std::is_sorted(b.index.batch_starts.begin(), b.index.batch_starts.end()));
    EXPECT_EQ(b.index.batch_starts.size(), b.level.batches.size());
  }
}

// With room for only 500 entries, more colliders go to the wide list. Only overlapping() is
// compared, since column() lists every wide collider and so its answer depends on the cap.
TEST(DiagIndexRandom, EntryCapMovesCollidersToWideWithTheSameAnswers) {
  const tesk::BakedLevel level = random_level(11, 300, 10, 1);
  const ColliderGrid full = ColliderGrid::build(level.colliders);
  const ColliderGrid capped = ColliderGrid::build(level.colliders, 500);
  EXPECT_GT(capped.wide.size(), full.wide.size());
  EXPECT_LE(capped.columns.items.size(), 500u);
  EXPECT_TRUE(std::is_sorted(capped.wide.begin(), capped.wide.end()));
  std::mt19937 rng(5);
  std::vector<uint32_t> a, b;
  for (int q = 0; q < 300; ++q) {
    Vec3 lo, hi;
    random_query(rng, lo, hi);
    full.overlapping(level.colliders, lo, hi, a);
    capped.overlapping(level.colliders, lo, hi, b);
    ASSERT_EQ(a, b);
  }
}

tesk::BakedCollider box_collider(Vec3 lo, Vec3 hi) {
  tesk::BakedCollider c;
  c.lo = lo;
  c.hi = hi;
  return c;
}

TEST(DiagIndexLimits, ColumnAndCellCounts) {
  // 64 x 64 columns are filed; 64 x 65 go wide. Columns are [128k, 128k + 127.99].
  std::vector<tesk::BakedCollider> cs = {
      box_collider({0, 0, 0}, {64 * 128 - 1, 1, 64 * 128 - 1}),
      box_collider({0, 0, 0}, {64 * 128 - 1, 1, 65 * 128 - 1}),
      box_collider({-0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}),
      // Boxes at the i32 limits of the keys, inverted ones and NaN ones: none loops forever.
      box_collider({3e38f, 0, 3e38f}, {std::numeric_limits<float>::infinity(), 1, 3e38f}),
      box_collider({-tesk::F32_MAX, 0, 0}, {tesk::F32_MAX, 1, 0}),
      box_collider({5, 0, 5}, {4, 1, 6}),
      box_collider({5, 0, 5}, {6, std::nanf(""), 6}),
  };
  const ColliderGrid g = ColliderGrid::build(cs);
  // Collider 1 covers 4160 columns and collider 4 covers 2^32 along x. The inverted and NaN boxes,
  // 5 and 6, are in neither the columns nor the wide list.
  EXPECT_EQ(g.wide, (std::vector<uint32_t>{1, 4}));
  EXPECT_EQ(vec(g.columns.find({0, 0})), (std::vector<uint32_t>{0}));
  EXPECT_EQ(vec(g.columns.find({63, 63})), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(g.columns.find({64, 63}).empty());
  EXPECT_EQ(vec(g.columns.find({-1, -1})), (std::vector<uint32_t>{2}));
  EXPECT_EQ(vec(g.columns.find({2147483647, 2147483647})), (std::vector<uint32_t>{3}));
  // 4096 entries for collider 0, one for collider 2 in column (-1, -1) and one for collider 3,
  // whose keys all clamp to the same last column.
  EXPECT_EQ(g.columns.items.size(), 4096u + 1 + 1);

  std::vector<uint32_t> out;
  g.column(out, 1e6f, 1e6f);  // an empty column: just the wide ones
  EXPECT_EQ(out, g.wide);
  g.column(out, -0.5f, -0.5f);
  // Colliders 1 and 4 do not reach z = -0.5, but wide ones are appended for any column asked.
  EXPECT_EQ(out, (std::vector<uint32_t>{2, 1, 4}));
  // A query of 4097 columns scans; the answer is the same as a plain loop.
  const Vec3 a{0, 0, 0}, b{64 * 128 - 1, 1, 64 * 128 + 1};
  EXPECT_EQ(plain_columns(a, b), 4160);
  g.overlapping(cs, a, b, out);
  EXPECT_EQ(out, plain_overlapping(cs, a, b));
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 4}));
  g.overlapping(cs, {0, 0, 0}, {64 * 128 - 1, 1, 64 * 128 - 1}, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 4}));
  // An inverted or NaN query box matches nothing on either route.
  for (const auto& [lo, hi] : std::vector<std::pair<Vec3, Vec3>>{{{5, 0, 5}, {4, 1, 6}},
                                                                 {{5, 0, 5}, {6, std::nanf(""), 6}},
                                                                 {{-1e9f, 0, -1e9f}, {1e9f, -1, 1e9f}}}) {
    g.overlapping(cs, lo, hi, out);
    EXPECT_TRUE(out.empty());
  }

  // Art cells: exactly 100000 cells are walked, 100001 are not.
  std::vector<Vec3> pos = {{0, 0, 0}, {-0.5f, -0.5f, -0.5f}, {15.9f, 0, 0}};
  const ArtCells art = ArtCells::build(pos);
  EXPECT_EQ(vec(art.cells.find({-1, -1, -1})), (std::vector<uint32_t>{1}));
  EXPECT_EQ(vec(art.cells.find({0, 0, 0})), (std::vector<uint32_t>{0, 2}));
  // 1599 / 16 gives cells 0 to 99 and 159 / 16 gives 0 to 9, so 100 * 100 * 10 = 100000. The other
  // box has cells 0 to 100000 along x alone, which is 100001.
  const Vec3 lo{0, 0, 0}, hi100k{100 * 16 - 1, 100 * 16 - 1, 10 * 16 - 1}, hi100k1{100001 * 16 - 1, 0, 0};
  EXPECT_TRUE(art.vertices_in(pos, lo, hi100k, out));
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 2}));
  EXPECT_FALSE(art.vertices_in(pos, lo, hi100k1, out));
  // `out` held {0, 2} from the call before, so a refused query has to clear it.
  EXPECT_TRUE(out.empty());
  art.vertices_in_exact(pos, lo, hi100k1, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 2}));
  art.vertices_in_exact(pos, tesk::splat(-tesk::F32_MAX), tesk::splat(tesk::F32_MAX), out);
  // Vertex 1 lies in cell (-1, -1, -1), which sorts before the cell shared by 0 and 2.
  EXPECT_EQ(out, (std::vector<uint32_t>{1, 0, 2}));
  EXPECT_EQ(art.has_art(lo, hi100k), true);
  EXPECT_EQ(art.has_art(lo, hi100k1), std::nullopt);
  // False means looked and found nothing, unlike the nullopt above for a box too large to look
  // through.
  EXPECT_EQ(art.has_art({100, 100, 100}, {101, 101, 101}), false);
  EXPECT_EQ(art.art_bounds(pos, lo, hi100k1), std::nullopt);
  const auto ab = art.art_bounds(pos, lo, hi100k);
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->first, 2u);
  EXPECT_EQ(ab->second, (Aabb{{0, 0, 0}, {15.9f, 0, 0}}));
  const auto none = art.art_bounds(pos, {100, 100, 100}, {101, 101, 101});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->first, 0u);
  // No art gives an inverted box, the starting value that any real point would shrink to itself
  // through vmin and vmax.
  EXPECT_EQ(none->second, (Aabb{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)}));
  // A box spanning the whole float range saturates its cell count instead of wrapping.
  EXPECT_FALSE(art.vertices_in(pos, tesk::splat(-tesk::F32_MAX), tesk::splat(tesk::F32_MAX), out));
  // Infinite corners clamp to the key limits, giving 2^32 cells per axis. Two axes multiplied make
  // 2^64, which would wrap to 0 in 64 bits and pass for a small box.
  EXPECT_EQ(art.has_art(tesk::splat(-std::numeric_limits<float>::infinity()),
                        tesk::splat(std::numeric_limits<float>::infinity())),
            std::nullopt);
}

tesk::Vertex vtx(float x, float y, float z) {
  tesk::Vertex v;
  v.pos = {x, y, z};
  return v;
}

TEST(DiagIndexFloors, ThresholdsAndWinding) {
  // n = (p1 - p0) x (p2 - p0). With p1 = (0, 0, 4), p2 = (8, 0, 0): n = (0, 32, 0), area 16.
  // With p1 = (0, 0, 10), p2 = (10, h, 0): n = (-10h, 100, 0), n.y / |n| = 0.7 at h = 10.202.
  tesk::BakedLevel l;
  // At h = 10.22, n.y / |n| is 10 / 14.2985 = 0.6994 and fails; at 10.19 it is 10 / 14.2771 =
  // 0.7004 and passes. The last vertex makes an area of 3.99 * 8 / 2 = 15.96.
  l.vertices = {vtx(0, 0, 0), vtx(0, 0, 4), vtx(8, 0, 0), vtx(0, 0, 10), vtx(10, 10.22f, 0), vtx(10, 10.19f, 0),
                vtx(0, 0, 3.99f)};
  l.indices = {0, 1, 2,   // area exactly 16: a floor
               0, 2, 1,   // the same, facing down
               0, 3, 4,   // leaning just past 0.7
               0, 3, 5,   // leaning just short of it
               0, 6, 2};  // area just below 16
  // One batch per triangle, so a floor's batch number must equal its triangle number.
  for (uint32_t t = 0; t < 5; ++t) {
    tesk::Batch b;
    b.first_index = 3 * t;
    b.index_count = 3;
    l.batches.push_back(b);
  }
  const auto r = view::Retained::from_baked(l);
  const FloorTris f = FloorTris::build(r.mesh(), r.batches);
  ASSERT_EQ(f.tris.size(), 2u);
  EXPECT_EQ(f.tris[0].triangle, 0u);
  EXPECT_EQ(f.tris[0].area, 16.0f);
  EXPECT_EQ(f.tris[0].batch, 0u);
  EXPECT_EQ(f.tris[1].triangle, 3u);
  EXPECT_EQ(f.tris[1].batch, 3u);
  // Half of n.y = 100. The sloping face itself has about 71.4, so this pins the area as the one
  // seen from above.
  EXPECT_EQ(f.tris[1].area, 50.0f);
}

TEST(DiagIndexBuild, VertexBatchPlayBoundsAndEmpty) {
  tesk::BakedLevel l;
  l.vertices = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(2, 0, 0), vtx(3, 0, 0)};
  l.indices = {0, 1, 2, 1, 1, 1, 2, 2, 2};
  tesk::Batch b0, b1, b2, b3;
  b0.first_index = 6, b0.index_count = 3;  // vertex 2
  b1.first_index = 3, b1.index_count = 3;  // vertex 1
  b2.first_index = 0, b2.index_count = 3;  // 0, 1, 2
  b3.first_index = 0, b3.index_count = 0xffffffffu;
  l.batches = {b0, b1, b2, b3};
  l.bounds = {-1, -2, -3, 4, 5, 6};
  auto r = view::Retained::from_baked(l);
  Index ix = Index::build(r.level(), r.mesh());
  // Batch 0 claims vertex 2 and batch 1 claims vertex 1, which leaves only vertex 0 for batch 2.
  // Batch 3 is cut off at the end of the index list and finds all its vertices taken. No index
  // names vertex 3.
  EXPECT_EQ(ix.vertex_batch, (std::vector<uint32_t>{2, 1, 0, NO_BATCH}));
  EXPECT_EQ(ix.batches_with_vertices_in(r.mesh(), {2.5f, -1, -1}, {3.5f, 1, 1}), std::vector<uint32_t>{});
  // Batch 3 also names these vertices but owns none of them, so it is not listed.
  EXPECT_EQ(ix.batches_with_vertices_in(r.mesh(), {-1, -1, -1}, {9, 1, 1}), (std::vector<uint32_t>{0, 1, 2}));
  // Pairs of first triangle and batch number, sorted by triangle and then by batch: first_index 6
  // of batch 0 becomes triangle 2 and sorts last.
  EXPECT_EQ(ix.batch_starts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {0, 3}, {1, 1}, {2, 0}}));
  // With no spawns the play bounds are the level's own bounds.
  EXPECT_EQ(ix.play_bounds, (Aabb{{-1, -2, -3}, {4, 5, 6}}));

  tesk::Spawn s1, s2;
  s1.pos = {10, 20, 30};
  s2.pos = {-10, 0, 50};
  l.spawns = {s1, s2};
  // The level has changed, so both the retained data and the index are built again.
  r = view::Retained::from_baked(l);
  ix = Index::build(r.level(), r.mesh());
  // The spawns span x -10 to 10, y 0 to 20 and z 30 to 50. That box grows by 6000 each way on the
  // ground, 1000 down and 3000 up: -10 - 6000 = -6010 and 20 + 3000 = 3020.
  EXPECT_EQ(ix.play_bounds, (Aabb{{-6010, -1000, -5970}, {6010, 3020, 6050}}));

  const auto empty = view::Retained::from_baked(tesk::BakedLevel{});
  const Index e = Index::build(empty.level(), empty.mesh());
  EXPECT_TRUE(e.vertex_batch.empty());
  EXPECT_TRUE(e.floors.tris.empty());
  EXPECT_TRUE(e.grid.wide.empty());
  EXPECT_EQ(e.grid.columns.size(), 0u);
}

}  // namespace
}  // namespace tesk_diag::index

namespace tesk_diag::index {
namespace {

// The plain loop the art triangles must equal: every triangle of every batch, tested
// directly.
struct PlainArt {
  // Set by triangle_box alone, while `count` and `box` also need clipped_triangle to return a
  // part. The two are kept apart because has_art is compared with one and art_bounds with the
  // other.
  bool any = false;
  uint64_t count = 0;
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
};
PlainArt plain_art(const view::MeshView& mesh, std::span<const tesk::Batch> batches, Vec3 a, Vec3 b) {
  PlainArt out;
  // Batches may overlap, and a triangle counts once however many of them name it.
  std::vector<uint8_t> seen(mesh.indices.size() / 3, 0);
  for (const tesk::Batch& batch : batches) {
    if (batch.index_count <= 2) continue;
    const uint64_t t0 = batch.first_index / 3;
    const uint64_t t1 = std::min<uint64_t>(t0 + batch.index_count / 3, mesh.indices.size() / 3);
    for (uint64_t t = t0; t < t1; ++t) {
      if (seen[t]) continue;
      seen[t] = 1;
      Vec3 p[3];
      bool ok = true;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = mesh.indices[3 * t + k];
        // The range test comes first, so a bad vertex number is not used to read a position. Once
        // `ok` is false the rest of p stays unset, and the triangle is skipped before p is used.
        ok = ok && v < mesh.positions.size() && tesk::finite(mesh.positions[v]);
        if (ok) p[k] = mesh.positions[v];
      }
      if (!ok || !triangle_box(p[0], p[1], p[2], a, b)) continue;
      out.any = true;
      if (const auto part = clipped_triangle(p[0], p[1], p[2], a, b)) {
        ++out.count;
        out.box.lo = tesk::vmin(out.box.lo, part->lo);
        out.box.hi = tesk::vmax(out.box.hi, part->hi);
      }
    }
  }
  return out;
}

TEST(DiagIndexArtTriangles, TriangleBoxCases) {
  struct Case {
    const char* name;
    Vec3 p0, p1, p2;
    bool touches;
  };
  const Vec3 lo{0, 0, 0}, hi{16, 16, 16};
  // In the two corner cases the edge runs along x + y = 36 and x + y = 32. The box corner (16, 16)
  // has a sum of 32, so the first edge misses it and the second just touches it.
  const std::vector<Case> cases = {
      {"a vertex inside", {8, 8, 8}, {100, 8, 8}, {100, 9, 8}, true},
      {"a long sliver through, no vertex near", {-500, 8, 8}, {500, 8, 8}, {500, 9, 8}, true},
      {"lying on a face", {-10, 16, -10}, {40, 16, -10}, {-10, 16, 40}, true},
      {"just above a face", {-10, 16.01f, -10}, {40, 16.01f, -10}, {-10, 16.01f, 40}, false},
      {"boxes overlap, the edge passes the corner", {40, -4, 8}, {-4, 40, 8}, {40, 40, 8}, false},
      {"the edge just reaches the corner", {36, -4, 8}, {-4, 36, 8}, {40, 40, 8}, true},
      {"past an edge only along a cross axis", {17, 8, -20}, {30, 8, 40}, {17, 9, 40}, false},
      {"a point inside", {4, 4, 4}, {4, 4, 4}, {4, 4, 4}, true},
      {"a segment through", {-10, 8, 8}, {30, 8, 8}, {30, 8, 8}, true},
      {"a box face to face", {-10, -10, 0}, {40, -10, 0}, {-10, 40, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triangle_box(c.p0, c.p1, c.p2, lo, hi), c.touches);
    // The same triangle starting from another vertex must give the same answer.
    EXPECT_EQ(triangle_box(c.p2, c.p0, c.p1, lo, hi), c.touches);
    EXPECT_EQ(clipped_triangle(c.p0, c.p1, c.p2, lo, hi).has_value(), c.touches);
  }
  // The part of the sliver inside: x over the whole box, y from 8 to a little above.
  const auto part = clipped_triangle({-500, 8, 8}, {500, 8, 8}, {500, 9, 8}, lo, hi);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->lo, (Vec3{0, 8, 8}));
  EXPECT_EQ(part->hi.x, 16);
  EXPECT_NEAR(part->hi.y, 8.516f, 1e-3f);
  EXPECT_FALSE(triangle_box({0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {5, 0, 0}, {4, 1, 1}));  // an inverted box
}

TEST(DiagIndexArtTriangles, EveryQueryEqualsAPlainLoop) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    tesk::BakedLevel level = testing::random_level(seed, 10, 600, 40);
    // A few long slivers and one large floor among the random triangles.
    const uint32_t first = uint32_t(level.vertices.size());
    for (const Vec3& p : std::vector<Vec3>{{-2000, 10, 0}, {2000, 10, 0}, {2000, 20, 5}, {-3000, 0, -3000},
                                           {3000, 0, -3000}, {0, 0, 3000}}) {
      tesk::Vertex v;
      v.pos = p;
      level.vertices.push_back(v);
    }
    tesk::Batch b;
    // random_level adds indices three at a time, so this start falls on a whole triangle and the
    // six indices make exactly two.
    b.first_index = uint32_t(level.indices.size());
    b.index_count = 6;
    for (uint32_t k = 0; k < 6; ++k) level.indices.push_back(first + k);
    level.batches.push_back(b);
    const auto r = view::Retained::from_baked(level);
    const auto mesh = r.mesh();
    const ArtTriangles art = ArtTriangles::build(mesh, r.batches);
    // The cap of 200 entries pushes more triangles to the large list. Both builds face the same
    // queries below, since answers must not depend on where a triangle is filed.
    const ArtTriangles capped = ArtTriangles::build(mesh, r.batches, 200);
    EXPECT_FALSE(art.large.empty());
    EXPECT_GT(capped.large.size(), art.large.size());
    EXPECT_LE(capped.cells.items.size(), 200u);
    std::mt19937 rng(seed * 31);
    for (int q = 0; q < 300; ++q) {
      Vec3 a, c;
      random_query(rng, a, c);
      const PlainArt want = plain_art(mesh, r.batches, a, c);
      for (const ArtTriangles* x : {&art, &capped}) {
        const auto has = x->has_art(mesh, a, c);
        const auto bounds = x->art_bounds(mesh, a, c);
        ASSERT_EQ(has.has_value(), bounds.has_value()) << q;
        if (!has) {
          // Only a box past the cell limit is too large to tell.
          ASSERT_GT(plain_cells(a, c), 100000.0) << q;
          // Only a box over the limit may go unanswered. An inverted or NaN box has a plain_cells
          // of 0, so it must get a real answer.
          continue;
        }
        ASSERT_EQ(*has, want.any) << q;
        ASSERT_EQ(bounds->first, want.count) << q;
        ASSERT_EQ(bounds->second, want.box) << q;
      }
    }
  }
}

TEST(DiagIndexArtTriangles, LargeAndHostileTrianglesGoToTheShortList) {
  tesk::BakedLevel l;
  for (const Vec3& p : std::vector<Vec3>{
           {0, 0, 0}, {8192, 0, 0}, {0, 0, 8192},                       // an 8192-unit floor
           {0, 8, 8}, {1300, 8, 8}, {1300, 9, 8},                       // a long sliver: cells
           {3e38f, 0, 0}, {3e38f, 1, 0}, {3e38f, 0, 1},                 // keys at the i32 limit
           {0, 0, 0}, {1, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}}) {  // not finite
    tesk::Vertex v;
    v.pos = p;
    l.vertices.push_back(v);
  }
  for (uint32_t i = 0; i < 12; ++i) l.indices.push_back(i);
  tesk::Batch b;
  b.index_count = 12;
  l.batches = {b, b};  // the same triangles twice: filed once
  const auto r = view::Retained::from_baked(l);
  const ArtTriangles art = ArtTriangles::build(r.mesh(), r.batches);
  // The floor covers 65 x 65 ground cells and triangle 2 has its keys at the limit, so both go
  // here. Triangle 3 has an infinite vertex and is in neither list.
  EXPECT_EQ(art.large, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(art.cells.items.size(), 11u);  // the sliver's 11 cells of 128 along x, one each
  // 640 / 128 = 5, a cell in the middle of the sliver that holds none of its vertices.
  EXPECT_EQ(vec(art.cells.find({5, 0, 0})), (std::vector<uint32_t>{1}));
  EXPECT_EQ(art.has_art(r.mesh(), {2000, -1, 2000}, {2001, 1, 2001}), true);  // inside the floor only
  EXPECT_EQ(art.has_art(r.mesh(), {640, 7, 7}, {641, 9, 9}), true);           // the sliver's middle
  EXPECT_EQ(art.has_art(r.mesh(), {640, 20, 7}, {641, 30, 9}), false);
  EXPECT_EQ(art.has_art(r.mesh(), {3e38f, 0, 0}, {3e38f, 1, 1}), true);
  EXPECT_EQ(art.has_art(r.mesh(), {0, 0, 0}, {100001 * 16, 0, 0}), std::nullopt);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(art.has_art(r.mesh(), {-inf, -inf, -inf}, {inf, inf, inf}), std::nullopt);
  EXPECT_EQ(art.has_art(r.mesh(), {5, 0, 5}, {4, 1, 6}), false);
}

TEST(DiagIndexArtTriangles, ASolidsArtIsItsOwnFacesAndWhatCrossesIt) {
  // A 32-unit box on a floor, beside a wall, under a ceiling: those face into it. Its
  // own top faces out of it; a sliver crosses it.
  tesk::BakedLevel l;
  auto tri = [&](Vec3 a, Vec3 b, Vec3 c) {
    for (const Vec3& p : {a, b, c}) {
      tesk::Vertex v;
      v.pos = p;
      // The index is read before the vertex is pushed, so it is the number that vertex will get.
      // Triangles share no vertices here.
      l.indices.push_back(uint32_t(l.vertices.size()));
      l.vertices.push_back(v);
    }
  };
  tri({-100, 0, -100}, {-100, 0, 100}, {100, 0, -100});     // floor, up
  tri({-100, 32, -100}, {100, 32, -100}, {-100, 32, 100});  // ceiling, down
  tri({32, -100, -100}, {32, -100, 100}, {32, 100, -100});  // wall at x 32, facing -x
  tesk::Batch b;
  b.index_count = uint32_t(l.indices.size());
  l.batches = {b};
  auto art_of = [](const tesk::BakedLevel& level) {
    const auto r = view::Retained::from_baked(level);
    const ArtTriangles art = ArtTriangles::build(r.mesh(), r.batches);
    return art.art_of_solid(r.mesh(), {0, 0, 0}, {32, 32, 32});
  };
  auto got = art_of(l);
  ASSERT_TRUE(got);
  // All three triangles touch the solid, but each faces into it, so none counts as its art.
  EXPECT_EQ(got->first, 0u);
  tri({0, 32, 0}, {0, 32, 32}, {32, 32, 0});  // its own top, up
  tri({-50, 10, 16}, {80, 10, 16}, {80, 12, 16});  // a sliver through
  // l.batches holds a copy of b, so the new count only takes effect once b is assigned again.
  b.index_count = uint32_t(l.indices.size());
  l.batches = {b};
  got = art_of(l);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, 2u);
  // y 10 comes from the sliver, which lies at z 16. The top face, at y 32, gives the 0 and 32
  // limits on x and z.
  EXPECT_EQ(got->second.lo, (Vec3{0, 10, 0}));
  EXPECT_EQ(got->second.hi, (Vec3{32, 32, 32}));
}

}  // namespace
}  // namespace tesk_diag::index
