/*
 * Builds lookup tables over a level's colliders, vertices, drawn triangles and floors, and answers
 * box, column and ray queries from them. Building files items under the cells they cover, as flat
 * runs of numbers; a query gathers the runs of its cells and then, in most methods, tests the
 * candidates against the real geometry. The tables hold numbers and not geometry, so a query must
 * be given the same colliders, positions or mesh that the build saw. Items covering too many cells
 * go to side lists that queries add to their candidates. Queries over too many cells scan instead,
 * or return an empty optional or false, which means "not answered" and differs from "nothing
 * there".
 */
#include "index/index.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/error.h"
#include "core/text.h"

namespace tesk_diag::index {
namespace {

// Each step can be undone (a shift-xor, or a product with an odd constant modulo 2^64), so two
// different inputs keep different results while nearby keys are spread apart.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

Vec3 box_lo(const tesk::BakedCollider& c) { return {c.lo[0], c.lo[1], c.lo[2]}; }
Vec3 box_hi(const tesk::BakedCollider& c) { return {c.hi[0], c.hi[1], c.hi[2]}; }

struct Columns {
  Span x, z;
  // The product saturates, so a huge box compares as too large instead of wrapping round to a
  // small count.
  uint64_t count() const { return mul_sat(x.count(), z.count()); }
};

// The ground columns of a box; none at all for a box inverted or NaN on any axis.
Columns columns_of(Vec3 min, Vec3 max) {
  if (!valid(min, max)) return {};
  return {span_of(min.x, max.x, COLUMN), span_of(min.z, max.z, COLUMN)};
}

struct Cells {
  Span x, y, z;
  uint64_t count() const { return mul_sat(mul_sat(x.count(), y.count()), z.count()); }
};

// The size picks the grid: ART_CELL for vertices and for the limits on query size, TRIANGLE_CELL
// for filed triangles. Cells of one size must not be looked up in a table built with the other.
Cells cells_of(Vec3 min, Vec3 max, float size = ART_CELL) {
  if (!valid(min, max)) return {};
  return {span_of(min.x, max.x, size), span_of(min.y, max.y, size), span_of(min.z, max.z, size)};
}

// Uses the same rounding as span_of, so the column of a point inside a box is among the columns of
// that box.
ColumnKey column_key(float x, float z) { return {cell_of(x, COLUMN), cell_of(z, COLUMN)}; }
CellKey cell_key(Vec3 p) { return {cell_of(p.x, ART_CELL), cell_of(p.y, ART_CELL), cell_of(p.z, ART_CELL)}; }

// Two passes over the same (key, value) stream: count, then fill, so each list is one
// run of a flat array in stream order.
template <typename Key, typename Walk>
Lists<Key> collect(Walk&& walk) {
  // Take the stream (A,5) (B,7) (A,9) with A's run first: the counts are 2 and 1, the runs start
  // at 0 and 2, and the items become 5 9 7. The walk must emit the same pairs both times, or the
  // fill would write outside its runs.
  Lists<Key> out;
  uint64_t total = 0;
  walk([&](const Key& k, uint32_t) {
    ++out.slot(k).count;
    ++total;
  });
  // Run offsets and counts are 32 bits wide, so the total has to fit as well.
  TESK_ASSERT(total <= 0xffffffffull);
  out.items.resize(total);
  // Runs in entry order; `first` then serves as the fill cursor of each run.
  uint32_t at = 0;
  for (auto& run : out.runs) {
    run.first = at;
    at += run.count;
  }
  walk([&](const Key& k, uint32_t v) { out.items[out.slot(k).first++] = v; });
  // Filling moved each cursor to the end of its run; taking the count off brings it back to the
  // start.
  for (auto& run : out.runs) run.first -= run.count;
  return out;
}

}  // namespace

// The casts through uint32_t keep a negative x or z from spreading its sign bits over the other
// half: -1 becomes ffffffff in its own 32 bits.
size_t KeyHash::operator()(const ColumnKey& k) const {
  return mix((uint64_t(uint32_t(k.x)) << 32) | uint32_t(k.z));
}
// Three coordinates do not fit in 64 bits, so z is scattered by a product and folded in. Different
// cells may share a hash; telling them apart is left to key equality.
size_t KeyHash::operator()(const CellKey& k) const {
  return mix(((uint64_t(uint32_t(k.x)) << 32) | uint32_t(k.y)) ^ (uint64_t(uint32_t(k.z)) * 0x9e3779b97f4a7c15ull));
}

// Floor and not truncation, so cells keep one width across zero: at size 8, -1 falls in cell -1, 0
// in cell 0 and 8 in cell 1. Quotients beyond the int32 range are held at its limits.
int32_t cell_of(float v, float size) { return tesk::text::saturate_i32(std::floor(double(v) / double(size))); }

// Both ends are included: at size 8 the range -1 to 8 gives cells -1 to 1, three of them.
Span span_of(float min, float max, float size) { return {cell_of(min, size), cell_of(max, size)}; }

uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// ---- colliders ----

ColliderGrid ColliderGrid::build(std::span<const tesk::BakedCollider> colliders, uint64_t max_entries) {
  // The first pass decides where each collider goes, the second files the chosen ones. A collider
  // ends up in columns, in the wide list or in neither, and not in two of these.
  ColliderGrid g;
  // Which colliders are filed in columns: the rest are wide, or cover nothing.
  std::vector<uint8_t> filed(colliders.size(), 0);
  uint64_t entries = 0;
  for (size_t n = 0; n < colliders.size(); ++n) {
    const Columns c = columns_of(box_lo(colliders[n]), box_hi(colliders[n]));
    const uint64_t cells = c.count();
    // A box that covers no column can overlap nothing, so it is left out of both lists.
    if (cells == 0) continue;
    // Testing the column count first keeps the sum small enough not to overflow. With max_entries
    // 100 and 98 used, a box of 3 columns goes wide and a later one of 2 is still filed.
    if (cells > WIDE_COLUMNS || entries + cells > max_entries) {
      g.wide.push_back(static_cast<uint32_t>(n));
      continue;
    }
    entries += cells;
    filed[n] = 1;
  }
  // Colliders are walked in number order and collect keeps that order, so the list of a column is
  // ascending and names a collider once.
  g.columns = collect<ColumnKey>([&](auto&& emit) {
    for (size_t n = 0; n < colliders.size(); ++n) {
      if (!filed[n]) continue;
      const Columns c = columns_of(box_lo(colliders[n]), box_hi(colliders[n]));
      for (int64_t x = c.x.lo; x <= c.x.hi; ++x)
        for (int64_t z = c.z.lo; z <= c.z.hi; ++z) emit(ColumnKey{int32_t(x), int32_t(z)}, uint32_t(n));
    }
  });
  return g;
}

// Unlike column, this gives an exact answer: the numbers of the colliders whose boxes overlap the
// query, ascending and without repeats on both paths below.
void ColliderGrid::overlapping(std::span<const tesk::BakedCollider> colliders, Vec3 min, Vec3 max,
                               std::vector<uint32_t>& out) const {
  out.clear();
  const Columns c = columns_of(min, max);
  if (c.count() == 0) return;  // a box inverted or NaN on some axis overlaps nothing
  // Past this many columns the grid saves nothing, so each collider is tested directly.
  if (c.count() > WIDE_COLUMNS) {
    for (size_t n = 0; n < colliders.size(); ++n)
      if (overlaps(box_lo(colliders[n]), box_hi(colliders[n]), min, max)) out.push_back(static_cast<uint32_t>(n));
    return;
  }
  // The counters are 64 bits wide: a span may end at INT32_MAX, where stepping a 32-bit counter
  // past the end would overflow.
  for (int64_t x = c.x.lo; x <= c.x.hi; ++x)
    for (int64_t z = c.z.lo; z <= c.z.hi; ++z) {
      const auto list = columns.find(ColumnKey{int32_t(x), int32_t(z)});
      out.insert(out.end(), list.begin(), list.end());
    }
  out.insert(out.end(), wide.begin(), wide.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // Columns ignore height and are coarser than the box, so sharing one does not prove an overlap.
  // The bound check covers a list shorter than the one the grid was built from.
  std::erase_if(out, [&](uint32_t n) {
    return n >= colliders.size() || !overlaps(box_lo(colliders[n]), box_hi(colliders[n]), min, max);
  });
}

// Returns candidates for the column, with no test against the point itself. No number repeats,
// since a collider is either filed or wide, but the wide ones follow the filed ones, so the whole
// is not in ascending order.
void ColliderGrid::column(std::vector<uint32_t>& out, float x, float z) const {
  out.clear();
  const auto list = columns.find(column_key(x, z));
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), wide.begin(), wide.end());
}

// ---- floors ----

FloorTris FloorTris::build(const view::MeshView& mesh, std::span<const tesk::Batch> batches) {
  // Collects the big, nearly level, upward-facing triangles of the batches and files them by their
  // centres. A batch is charged to the walk budget before it is read, so many batches over the
  // same indices cannot make the build run on; floors found before the stop are kept.
  FloorTris f;
  const uint64_t n_idx = mesh.indices.size();
  const uint64_t budget = view::walk_budget(n_idx);
  uint64_t walked = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const tesk::Batch& batch = batches[b];
    if (batch.index_count <= 2) continue;
    // Triangles t with 3t + 3 within the list, from first / 3 on.
    const uint64_t t0 = batch.first_index / 3;
    // With first_index 7 and index_count 10, t0 is 2 and t1 is 5, as long as the index list holds
    // five triangles.
    const uint64_t t1 = std::min<uint64_t>(t0 + batch.index_count / 3, n_idx / 3);
    if (t1 <= t0) continue;
    walked += 3 * (t1 - t0);
    if (walked > budget) break;
    for (uint64_t t = t0; t < t1; ++t) {
      const uint32_t i0 = mesh.indices[3 * t], i1 = mesh.indices[3 * t + 1], i2 = mesh.indices[3 * t + 2];
      // An index past the positions drops this triangle alone and not the rest of the batch.
      if (i0 >= mesh.positions.size() || i1 >= mesh.positions.size() || i2 >= mesh.positions.size()) continue;
      const Vec3 p0 = mesh.positions[i0], p1 = mesh.positions[i1], p2 = mesh.positions[i2];
      const Vec3 n = tesk::cross(p1 - p0, p2 - p0);
      const float len = tesk::length(n);
      // Written as negated comparisons so that NaN is turned away too. The length test comes first
      // and guards the division; a slope with cosine 0.7 leans about 45 degrees.
      if (!(len >= 1e-6f) || !(n.y / len >= 0.7f)) continue;
      // The cross product is twice the triangle's area, so half its y is the area seen from above.
      // Level legs of 4 and 8 at a right angle give 32 / 2 = 16, which just passes.
      const float area = n.y * 0.5f;
      if (!(area >= 16.0f)) continue;
      f.tris.push_back(FloorTri{uint32_t(t), uint32_t(b), (p0 + p1 + p2) / 3.0f, area});
    }
  }
  // A floor is filed once, under its centre. One that stretches over several columns is therefore
  // not listed in the others.
  f.columns = collect<ColumnKey>([&](auto&& emit) {
    for (size_t i = 0; i < f.tris.size(); ++i) emit(column_key(f.tris[i].centre.x, f.tris[i].centre.z), uint32_t(i));
  });
  return f;
}

// ---- art cells ----

static bool key_less(const CellKey& a, const CellKey& b) {
  // z is compared last, so the cells of one (x, y) lie side by side in ascending z.
  // SortedCells::row depends on this.
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

std::span<const uint32_t> SortedCells::find(const CellKey& k) const {
  const auto it = std::lower_bound(keys.begin(), keys.end(), k, key_less);
  // lower_bound stops at the first key not below k, which may be a different cell, so equality is
  // checked as well. The span returned points into items and lasts as long as that array is
  // unchanged.
  if (it == keys.end() || !(*it == k)) return {};
  const Run& r = runs[size_t(it - keys.begin())];
  return {items.data() + r.first, r.count};
}

template <typename F>
void SortedCells::row(int32_t x, int32_t y, int64_t z0, int64_t z1, F&& f) const {
  // One binary search finds the first occupied cell of the row, and the walk then follows the
  // sorted keys. Empty cells cost nothing, however long the range in z.
  if (z1 < z0) return;
  auto it = std::lower_bound(keys.begin(), keys.end(), CellKey{x, y, int32_t(z0)}, key_less);
  for (; it != keys.end() && it->x == x && it->y == y && it->z <= z1; ++it) f(runs[size_t(it - keys.begin())]);
}

// Pairs sorted by cell key into the cells' runs of items, and the occupied cells' bounds
// per axis (lo above hi when there are none).
template <class Pair, class ItemOf>
static void fill_runs(const std::vector<Pair>& pairs, ItemOf item_of, SortedCells& cells, CellKey& lo, CellKey& hi) {
  // Equal keys must be neighbours here. Pairs with keys A A B give two keys and the runs {0, 2}
  // and {2, 1}; the distinct keys are counted beforehand so that both arrays are allocated once.
  size_t distinct = 0;
  for (size_t i = 0; i < pairs.size(); ++i) distinct += i == 0 || !(pairs[i].k == pairs[i - 1].k);
  cells.keys.reserve(distinct);
  cells.runs.reserve(distinct);
  cells.items.resize(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    cells.items[i] = item_of(pairs[i]);
    if (i == 0 || !(pairs[i].k == pairs[i - 1].k)) {
      cells.keys.push_back(pairs[i].k);
      // The run starts with a count of 0 because the increment below also counts the pair that
      // opened it.
      cells.runs.push_back({uint32_t(i), 0});
    }
    ++cells.runs.back().count;
  }
  // With no keys, lo and hi stay as the caller set them, and there is no front to read.
  if (cells.keys.empty()) return;
  lo = hi = cells.keys.front();
  for (const CellKey& k : cells.keys) {
    lo = {std::min(lo.x, k.x), std::min(lo.y, k.y), std::min(lo.z, k.z)};
    hi = {std::max(hi.x, k.x), std::max(hi.y, k.y), std::max(hi.z, k.z)};
  }
}

ArtCells ArtCells::build(std::span<const Vec3> positions) {
  // One sort of (cell, vertex) pairs, then one sequential pass; 16 bytes per vertex
  // for the pairs while it runs.
  struct Pair {
    CellKey k;
    uint32_t v;
  };
  // Vertex numbers are stored in 32 bits.
  TESK_ASSERT(positions.size() <= 0xffffffffull);
  std::vector<Pair> pairs(positions.size());
  for (size_t v = 0; v < positions.size(); ++v) pairs[v] = {cell_key(positions[v]), uint32_t(v)};
  // Ties are settled by vertex number, so the vertices of a cell come out ascending whatever the
  // sort does with equal keys.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    if (!(a.k == b.k)) return key_less(a.k, b.k);
    return a.v < b.v;
  });
  ArtCells a;
  fill_runs(pairs, [](const Pair& p) { return p.v; }, a.cells, a.lo, a.hi);
  return a;
}

// The cells of `c` that can hold art; the too-large test is made on `c` itself first.
static Cells occupied(Cells c, const CellKey& lo, const CellKey& hi) {
  // Query cells 2 to 9 against occupied cells 5 to 7 leave 5 to 7. Against 12 to 20 they leave 12
  // to 9, lower end above upper, over which the loops of the callers do not run.
  c.x = {std::max<int64_t>(c.x.lo, lo.x), std::min<int64_t>(c.x.hi, hi.x)};
  c.y = {std::max<int64_t>(c.y.lo, lo.y), std::min<int64_t>(c.y.hi, hi.y)};
  c.z = {std::max<int64_t>(c.z.lo, lo.z), std::min<int64_t>(c.z.hi, hi.z)};
  return c;
}

// False means that the box covers too many cells and nothing was looked up; true with an empty
// list means that no vertex lies inside. Vertices come in cell order, not in number order.
bool ArtCells::vertices_in(std::span<const Vec3> positions, Vec3 min, Vec3 max, std::vector<uint32_t>& out) const {
  out.clear();
  Cells c = cells_of(min, max);
  if (c.count() > ART_CELLS_MAX) return false;
  c = occupied(c, lo, hi);
  for (int64_t x = c.x.lo; x <= c.x.hi; ++x)
    for (int64_t y = c.y.lo; y <= c.y.hi; ++y)
      cells.row(int32_t(x), int32_t(y), c.z.lo, c.z.hi, [&](const SortedCells::Run& r) {
        for (uint32_t i = r.first; i < r.first + r.count; ++i) {
          const uint32_t v = cells.items[i];
          // A cell on the rim of the box also holds vertices outside it, hence the test on the
          // position.
          if (v < positions.size() && contains(min, max, positions[v])) out.push_back(v);
        }
      });
  return true;
}

// Answers boxes that vertices_in refuses by going over the occupied cells, so the cost follows the
// amount of art and not the volume of the box.
void ArtCells::vertices_in_exact(std::span<const Vec3> positions, Vec3 min, Vec3 max,
                                 std::vector<uint32_t>& out) const {
  if (vertices_in(positions, min, max, out)) return;
  out.clear();
  const Cells c = occupied(cells_of(min, max), lo, hi);
  auto in = [](const Span& s, int32_t v) { return s.lo <= v && v <= s.hi; };
  // Keys are sorted by (x, y, z), the order the row walk visits them.
  for (size_t k = 0; k < cells.keys.size(); ++k) {
    const CellKey& key = cells.keys[k];
    if (!in(c.x, key.x) || !in(c.y, key.y) || !in(c.z, key.z)) continue;
    const SortedCells::Run& r = cells.runs[k];
    for (uint32_t i = r.first; i < r.first + r.count; ++i) {
      const uint32_t v = cells.items[i];
      if (v < positions.size() && contains(min, max, positions[v])) out.push_back(v);
    }
  }
}

// Looks at cells and not at vertices: true may come from a vertex that shares a cell with the box
// but lies outside it, while false means that no vertex is inside. Empty when the box is too
// large.
std::optional<bool> ArtCells::has_art(Vec3 min, Vec3 max) const {
  Cells c = cells_of(min, max);
  if (c.count() > ART_CELLS_MAX) return std::nullopt;
  c = occupied(c, lo, hi);
  bool any = false;
  for (int64_t x = c.x.lo; x <= c.x.hi && !any; ++x)
    for (int64_t y = c.y.lo; y <= c.y.hi && !any; ++y)
      cells.row(int32_t(x), int32_t(y), c.z.lo, c.z.hi, [&](const SortedCells::Run&) { any = true; });
  return any;
}

std::optional<std::pair<uint64_t, Aabb>> ArtCells::art_bounds(std::span<const Vec3> positions, Vec3 min,
                                                              Vec3 max) const {
  std::vector<uint32_t> found;
  if (!vertices_in(positions, min, max, found)) return std::nullopt;
  // The box starts inside out so that the first vertex sets both ends. If none is found it is
  // returned that way, so read the count before the box.
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
  for (uint32_t v : found) {
    box.lo = tesk::vmin(box.lo, positions[v]);
    box.hi = tesk::vmax(box.hi, positions[v]);
  }
  return std::pair<uint64_t, Aabb>{found.size(), box};
}

// ---- art triangles ----

namespace {

// Doubles, because the box tests multiply differences of floats up to three deep: values near the
// float limit would overflow float and still fit here.
struct D3 {
  double x = 0, y = 0, z = 0;
  double operator[](int a) const { return a == 0 ? x : a == 1 ? y : z; }
};
D3 d3(Vec3 v) { return {v.x, v.y, v.z}; }
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 cross3(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot3(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A query box held to the finite range, where every filed triangle lies.
Vec3 held(Vec3 v) {
  // An infinite side would make the centre of the box, or its half size, infinite or NaN, and the
  // comparisons built on them meaningless.
  for (int a = 0; a < 3; ++a) v[a] = std::clamp(v[a], -tesk::F32_MAX, tesk::F32_MAX);
  return v;
}

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The corners of triangle t, or none when a number is out of the lists or not finite.
std::optional<std::array<Vec3, 3>> corners(const view::MeshView& mesh, uint32_t t) {
  // Widened before the product: in 32 bits, triangle 1431655766 times 3 would wrap round to index
  // 2.
  const uint64_t i = uint64_t(t) * 3;
  if (i + 3 > mesh.indices.size()) return std::nullopt;
  std::array<Vec3, 3> p;
  for (int k = 0; k < 3; ++k) {
    const uint32_t v = mesh.indices[i + k];
    if (v >= mesh.positions.size() || !finite3(mesh.positions[v])) return std::nullopt;
    p[k] = mesh.positions[v];
  }
  return p;
}

Cells cells_of_triangle(const std::array<Vec3, 3>& p) {
  return cells_of(tesk::vmin(p[0], tesk::vmin(p[1], p[2])), tesk::vmax(p[0], tesk::vmax(p[1], p[2])), TRIANGLE_CELL);
}

// Returns a reference, so the build below can set the range of an axis chosen at run time.
Span& axis_of(Cells& c, int a) { return a == 0 ? c.x : a == 1 ? c.y : c.z; }

}  // namespace

// A separating-axis test: the two are disjoint exactly when some axis among the box's three, the
// triangle's normal and the nine edge products shows a gap. The cheap axes come first, and
// touching counts as meeting.
bool triangle_box(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 min, Vec3 max) {
  if (!valid(min, max)) return false;
  min = held(min);
  max = held(max);
  // Everything is moved so that the centre of the box is the origin; its projection on an axis
  // then runs from -r to r. The sums are taken in double, where two large floats cannot overflow.
  const D3 c{(double(min.x) + max.x) / 2, (double(min.y) + max.y) / 2, (double(min.z) + max.z) / 2};
  const D3 h{(double(max.x) - min.x) / 2, (double(max.y) - min.y) / 2, (double(max.z) - min.z) / 2};
  const D3 v[3] = {sub(d3(p0), c), sub(d3(p1), c), sub(d3(p2), c)};
  // Separated along an axis when the projections of the triangle and the box part.
  auto apart = [&](D3 axis) {
    const double a = dot3(axis, v[0]), b = dot3(axis, v[1]), d = dot3(axis, v[2]);
    const double r = h.x * std::fabs(axis.x) + h.y * std::fabs(axis.y) + h.z * std::fabs(axis.z);
    // Strict comparisons let contact count: for a box from 0 to 2 and a triangle in the plane x =
    // 2, both sides are 1, and 1 > 1 is false. A zero axis, from a degenerate triangle or an edge
    // along a box axis, gives 0 > 0 and parts nothing.
    return std::min({a, b, d}) > r || std::max({a, b, d}) < -r;
  };
  const D3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const D3& a : axes)
    if (apart(a)) return false;
  // A corner inside touches; the plane parts most of the rest, the edges the others.
  for (const D3& q : v)
    if (std::fabs(q.x) <= h.x && std::fabs(q.y) <= h.y && std::fabs(q.z) <= h.z) return true;
  const D3 e[3] = {sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
  if (apart(cross3(e[0], e[1]))) return false;
  for (const D3& edge : e)
    for (const D3& a : axes)
      if (apart(cross3(a, edge))) return false;
  return true;
}

// Gives the bounds of the part of the triangle inside the box, which can be much smaller than the
// overlap of their two boxes. Empty when nothing is left after the cuts.
std::optional<Aabb> clipped_triangle(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 min, Vec3 max) {
  if (!valid(min, max)) return std::nullopt;
  min = held(min);
  max = held(max);
  // Wholly inside: its own box.
  if (contains(min, max, p0) && contains(min, max, p1) && contains(min, max, p2))
    return Aabb{tesk::vmin(p0, tesk::vmin(p1, p2)), tesk::vmax(p0, tesk::vmax(p1, p2))};
  // Sutherland-Hodgman against the six faces; a triangle cut by six planes keeps at
  // most nine corners.
  std::array<D3, 12> poly{d3(p0), d3(p1), d3(p2)}, next;
  size_t n = 3;
  for (int a = 0; a < 3 && n > 0; ++a)
    for (int side = 0; side < 2 && n > 0; ++side) {
      const double bound = side == 0 ? double(min[a]) : double(max[a]);
      auto inside = [&](const D3& q) { return side == 0 ? q[a] >= bound : q[a] <= bound; };
      size_t m = 0;
      for (size_t i = 0; i < n; ++i) {
        const D3& cur = poly[i];
        const D3& prev = poly[(i + n - 1) % n];
        const bool ci = inside(cur), pi = inside(prev);
        // One end is inside and the other is not, so they differ along this axis and the division
        // is not by zero. With the bound at 4, prev at 2 and cur at 6, t is 0.5.
        if (ci != pi) {
          const double t = (bound - prev[a]) / (cur[a] - prev[a]);
          D3 q{prev.x + (cur.x - prev.x) * t, prev.y + (cur.y - prev.y) * t, prev.z + (cur.z - prev.z) * t};
          // The cut corner is put exactly on the plane, since the interpolated value may miss it
          // by a rounding error.
          if (a == 0) q.x = bound;
          if (a == 1) q.y = bound;
          if (a == 2) q.z = bound;
          if (m < next.size()) next[m++] = q;
        }
        // The crossing is stored before the corner itself, which keeps the corners in order around
        // the polygon.
        if (ci && m < next.size()) next[m++] = cur;
      }
      poly = next;
      n = m;
    }
  if (n == 0) return std::nullopt;
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
  for (size_t i = 0; i < n; ++i) {
    // Rounding back to float may step over a face, so the corner is held to the box before it
    // counts.
    const Vec3 q = tesk::vmin(max, tesk::vmax(min, Vec3{float(poly[i].x), float(poly[i].y), float(poly[i].z)}));
    box.lo = tesk::vmin(box.lo, q);
    box.hi = tesk::vmax(box.hi, q);
  }
  return box;
}

ArtTriangles ArtTriangles::build(const view::MeshView& mesh, std::span<const tesk::Batch> batches,
                                 uint64_t max_entries) {
  struct Pair {
    CellKey k;
    uint32_t t;
  };
  // Files the drawn triangles under the cells they touch. Small ones take the whole of their box,
  // middling ones the cells that pass an exact test, and the rest go to the large list, which
  // queries add to their candidates. A triangle with a bad index or a corner that is not finite is
  // in neither.
  ArtTriangles a;
  const uint64_t n_idx = mesh.indices.size();
  const uint64_t n_tri = n_idx / 3;
  TESK_ASSERT(n_tri <= 0xffffffffull);
  // Batches may share triangles; the mark files a shared one once.
  std::vector<uint8_t> seen(n_tri, 0);
  std::vector<Pair> pairs;
  const uint64_t budget = view::walk_budget(n_idx);
  uint64_t walked = 0, tests = 0;
  // Cells are closed and grown a little, so a triangle along a cell face is filed on
  // both sides of it.
  constexpr float GROW = 1.0f / 64;
  for (const tesk::Batch& batch : batches) {
    if (batch.index_count <= 2) continue;
    const uint64_t t0 = batch.first_index / 3;
    const uint64_t t1 = std::min<uint64_t>(t0 + batch.index_count / 3, n_tri);
    if (t1 <= t0) continue;
    walked += 3 * (t1 - t0);
    if (walked > budget) break;
    for (uint64_t t = t0; t < t1; ++t) {
      if (seen[t]) continue;
      seen[t] = 1;
      const auto p = corners(mesh, uint32_t(t));
      if (!p) continue;
      Cells c = cells_of_triangle(*p);
      const uint64_t box_cells = c.count();
      // Keys held at the i32 limits name no real cell: such a triangle is tested directly.
      auto at_limit = [](const Span& sp) { return sp.lo <= INT32_MIN || sp.hi >= INT32_MAX; };
      // The order matters: the box count may be saturated, and it is compared with its own limit
      // before it is added to tests. That sum bounds the exact tests of the whole build.
      bool large = at_limit(c.x) || at_limit(c.y) || at_limit(c.z) || box_cells > TRIANGLE_BOX_CELLS_MAX || tests + box_cells > TRIANGLE_TESTS_MAX;
      if (!large && box_cells <= 8) {
        // A small triangle is filed in every cell of its box, untested: a cell too many
        // costs a query one exact test, less than testing them all here.
        const size_t mark = pairs.size();
        for (int64_t x = c.x.lo; x <= c.x.hi; ++x)
          for (int64_t y = c.y.lo; y <= c.y.hi; ++y)
            for (int64_t z = c.z.lo; z <= c.z.hi; ++z)
              pairs.push_back({CellKey{int32_t(x), int32_t(y), int32_t(z)}, uint32_t(t)});
        large = pairs.size() > max_entries;
        // Takes back what this triangle had filed. It must not be both in cells and in the large
        // list, because candidates appends that list without looking for repeats.
        if (large) pairs.resize(mark);
      } else if (!large) {
        tests += box_cells;
        const size_t mark = pairs.size();
        const auto& q = *p;
        const Vec3 tlo = tesk::vmin(q[0], tesk::vmin(q[1], q[2])), thi = tesk::vmax(q[0], tesk::vmax(q[1], q[2]));
        // Along the normal's main axis only the cells the plane passes over a column
        // are tested: a flat triangle costs its area in cells, not its box's volume.
        const D3 n = cross3(sub(d3(q[1]), d3(q[0])), sub(d3(q[2]), d3(q[0])));
        // d is the axis along which the normal is longest, u and w the other two. A normal of (0,
        // 5, 1) gives d = 1, u = 2 and w = 0, so the walk goes over columns in z and x and solves
        // for y.
        int d = 0;
        for (int k = 1; k < 3; ++k)
          if (std::fabs(n[k]) > std::fabs(n[d])) d = k;
        const int u = (d + 1) % 3, w = (d + 2) % 3;
        // Points of the plane satisfy n · p = off, which the loop below solves for the coordinate
        // along d.
        const double nd = n[d], off = dot3(n, d3(q[0]));
        Cells cur = c;
        auto visit = [&](int64_t iu, int64_t iw, Span along) {
          axis_of(cur, u) = {iu, iu};
          axis_of(cur, w) = {iw, iw};
          for (int64_t id = along.lo; id <= along.hi && !large; ++id) {
            axis_of(cur, d) = {id, id};
            Vec3 lo{float(cur.x.lo) * TRIANGLE_CELL - GROW, float(cur.y.lo) * TRIANGLE_CELL - GROW,
                    float(cur.z.lo) * TRIANGLE_CELL - GROW};
            const Vec3 hi = lo + tesk::splat(TRIANGLE_CELL + 2 * GROW);
            if (!triangle_box(q[0], q[1], q[2], lo, hi)) continue;
            pairs.push_back({CellKey{int32_t(cur.x.lo), int32_t(cur.y.lo), int32_t(cur.z.lo)}, uint32_t(t)});
            // Two limits: the cells of this one triangle, and the entries of the whole table.
            // Passing either ends both the column walk and the loop here.
            large = pairs.size() - mark > TRIANGLE_CELLS_MAX || pairs.size() > max_entries;
          }
        };
        const Span su = axis_of(c, u), sw = axis_of(c, w), sd = axis_of(c, d);
        for (int64_t iu = su.lo; iu <= su.hi && !large; ++iu)
          for (int64_t iw = sw.lo; iw <= sw.hi && !large; ++iw) {
            Span along = sd;
            // With hardly any normal there is no plane to solve for, so the full range along d is
            // tested.
            if (std::fabs(nd) > 1e-12) {
              // The plane's extent along d over this column, within the triangle's box.
              const double u0 = std::max(double(iu) * TRIANGLE_CELL - GROW, double(tlo[u]));
              const double u1 = std::min(double(iu + 1) * TRIANGLE_CELL + GROW, double(thi[u]));
              const double w0 = std::max(double(iw) * TRIANGLE_CELL - GROW, double(tlo[w]));
              const double w1 = std::min(double(iw + 1) * TRIANGLE_CELL + GROW, double(thi[w]));
              // The height of a plane over a rectangle is greatest and least at its corners, so
              // four values bound it.
              double lo = INFINITY, hi = -INFINITY;
              for (double cu : {u0, u1})
                for (double cw : {w0, w1}) {
                  const double at = (off - n[u] * cu - n[w] * cw) / nd;
                  lo = std::min(lo, at);
                  hi = std::max(hi, at);
                }
              // Held to the triangle's own extent first, as the plane runs on beyond its edges,
              // and then widened to match the grown cells.
              lo = std::max(lo, double(tlo[d])) - GROW;
              hi = std::min(hi, double(thi[d])) + GROW;
              // Over this column the plane lies outside the triangle's extent, so no cell of the
              // column can touch it.
              if (!(lo <= hi)) continue;
              along = {std::max<int64_t>(sd.lo, cell_of(float(lo), TRIANGLE_CELL)),
                       std::min<int64_t>(sd.hi, cell_of(float(hi), TRIANGLE_CELL))};
            }
            visit(iu, iw, along);
          }
        // As above, a triangle that turned out large keeps no entries in cells.
        if (large) pairs.resize(mark);
      }
      if (large) a.large.push_back(uint32_t(t));
    }
  }
  // Kept so that a query can size its marks and turn away numbers beyond them.
  a.triangles = n_tri;
  std::sort(a.large.begin(), a.large.end());
  std::sort(pairs.begin(), pairs.end(), [](const Pair& l, const Pair& r) {
    if (!(l.k == r.k)) return key_less(l.k, r.k);
    return l.t < r.t;
  });
  fill_runs(pairs, [](const Pair& p) { return p.t; }, a.cells, a.lo, a.hi);
  return a;
}

namespace {

// The corners of triangle t when its box meets [min, max]; none otherwise. The cheap
// box test turns most candidates away before the exact one.
std::optional<std::array<Vec3, 3>> near_corners(const view::MeshView& mesh, uint32_t t, Vec3 min, Vec3 max) {
  const auto p = corners(mesh, t);
  if (!p) return std::nullopt;
  const Vec3 lo = tesk::vmin((*p)[0], tesk::vmin((*p)[1], (*p)[2])), hi = tesk::vmax((*p)[0], tesk::vmax((*p)[1], (*p)[2]));
  if (!overlaps(lo, hi, min, max)) return std::nullopt;
  return p;
}

// One list per thread for the candidates of a query: the checks ask once per collider.
std::vector<uint32_t>& scratch() {
  // The list is shared by the queries of a thread and overwritten by the next one, so a query
  // holding it must not call another that uses it.
  thread_local std::vector<uint32_t> found;
  return found;
}

// Marks of the triangles met by the current query of this thread, by query number: a
// triangle filed in several cells is kept once without sorting the list.
struct Seen {
  std::vector<uint32_t> mark;
  uint32_t query = 0;

  void next(size_t triangles) {
    // New marks are 0, a number no query carries, so they read as not yet met.
    if (mark.size() < triangles) mark.resize(triangles, 0);
    // Raising the number outdates the old marks without clearing them. When the counter wraps to 0
    // they are wiped, or marks left from long ago could pass for current ones.
    if (++query == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      query = 1;
    }
  }
  bool first(uint32_t t) {
    // In query 7, the first meeting writes 7 and returns true; the second finds 7 and returns
    // false. t must be below the count given to next.
    if (mark[t] == query) return false;
    mark[t] = query;
    return true;
  }
};
Seen& seen_marks() {
  thread_local Seen s;
  return s;
}

}  // namespace

// Collects triangles that may touch the box; callers still have to test them. False means refused:
// the box is too large, or there are so many large triangles that testing them for each query
// would cost too much.
bool ArtTriangles::candidates(Vec3 min, Vec3 max, std::vector<uint32_t>& out) const {
  out.clear();
  if (cells_of(min, max).count() > ART_CELLS_MAX || large.size() > LARGE_TRIANGLES_MAX) return false;
  const Cells c = occupied(cells_of(min, max, TRIANGLE_CELL), lo, hi);
  // An inverted or NaN box is a definite "nothing", not a refusal, so the answer is true with an
  // empty list.
  if (!valid(min, max)) return true;
  Seen& seen = seen_marks();
  seen.next(triangles);
  for (int64_t x = c.x.lo; x <= c.x.hi; ++x)
    for (int64_t y = c.y.lo; y <= c.y.hi; ++y)
      cells.row(int32_t(x), int32_t(y), c.z.lo, c.z.hi, [&](const SortedCells::Run& r) {
        for (uint32_t i = r.first; i < r.first + r.count; ++i)
          if (const uint32_t t = cells.items[i]; t < triangles && seen.first(t)) out.push_back(t);
      });
  // These are in no cell, so they cannot repeat what was gathered above.
  out.insert(out.end(), large.begin(), large.end());
  return true;
}

// Stops at the first triangle that really meets the box. An empty result means that the question
// was refused, not that there is no art.
std::optional<bool> ArtTriangles::has_art(const view::MeshView& mesh, Vec3 min, Vec3 max) const {
  std::vector<uint32_t>& found = scratch();
  if (!candidates(min, max, found)) return std::nullopt;
  for (uint32_t t : found)
    if (const auto p = near_corners(mesh, t, min, max); p && triangle_box((*p)[0], (*p)[1], (*p)[2], min, max))
      return true;
  return false;
}

// Counts the triangles meeting the box and joins the bounds of their clipped parts. With a count
// of 0 the bounds are inside out and must not be used.
std::optional<std::pair<uint64_t, Aabb>> ArtTriangles::art_bounds(const view::MeshView& mesh, Vec3 min,
                                                                  Vec3 max) const {
  std::vector<uint32_t>& found = scratch();
  if (!candidates(min, max, found)) return std::nullopt;
  uint64_t count = 0;
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
  for (uint32_t t : found) {
    const auto p = near_corners(mesh, t, min, max);
    if (!p || !triangle_box((*p)[0], (*p)[1], (*p)[2], min, max)) continue;
    const auto part = clipped_triangle((*p)[0], (*p)[1], (*p)[2], min, max);
    if (!part) continue;
    ++count;
    box.lo = tesk::vmin(box.lo, part->lo);
    box.hi = tesk::vmax(box.hi, part->hi);
  }
  return std::pair<uint64_t, Aabb>{count, box};
}

// Decides which art belongs to a solid box: triangles that reach its inside, and those lying on
// one of its faces and turned outward. Art that merely touches from outside is not counted.
std::optional<std::pair<uint64_t, Aabb>> ArtTriangles::art_of_solid(const view::MeshView& mesh, Vec3 min,
                                                                    Vec3 max) const {
  if (!valid(min, max)) return std::pair<uint64_t, Aabb>{0, Aabb{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)}};
  // Grown so that a triangle lying a hair outside a face is still among the candidates.
  const Vec3 glo = min - tesk::splat(INSIDE), ghi = max + tesk::splat(INSIDE);
  std::vector<uint32_t>& found = scratch();
  if (!candidates(glo, ghi, found)) return std::nullopt;
  // The inside, held in by at most a quarter of a thin side so that it stays a box.
  Vec3 ilo = min, ihi = max;
  for (int a = 0; a < 3; ++a) {
    // On a side of 0.4 at most 0.1 is taken from each end, so at least half of it remains; a flat
    // side of 0 loses nothing.
    const float in = std::min(INSIDE, (max[a] - min[a]) / 4);
    ilo[a] += in;
    ihi[a] -= in;
  }
  uint64_t count = 0;
  Aabb box{tesk::splat(tesk::F32_MAX), tesk::splat(-tesk::F32_MAX)};
  for (uint32_t t : found) {
    const auto p = near_corners(mesh, t, glo, ghi);
    if (!p) continue;
    const Vec3 p0 = (*p)[0], p1 = (*p)[1], p2 = (*p)[2];
    // A corner inside is the common case among dense art, and needs no axis test.
    bool drawn = contains(ilo, ihi, p0) || contains(ilo, ihi, p1) || contains(ilo, ihi, p2) ||
                 triangle_box(p0, p1, p2, ilo, ihi);
    // Reached by triangles that miss the inside. They count if their three corners lie within
    // INSIDE of one face and the normal points out of it: at the top of the box a triangle facing
    // up counts, one facing down does not.
    if (!drawn && triangle_box(p0, p1, p2, glo, ghi)) {
      const Vec3 n = tesk::cross(p1 - p0, p2 - p0);
      for (int a = 0; a < 3 && !drawn; ++a) {
        auto near = [&](float plane) {
          return std::fabs(p0[a] - plane) <= INSIDE && std::fabs(p1[a] - plane) <= INSIDE &&
                 std::fabs(p2[a] - plane) <= INSIDE;
        };
        drawn = (near(min[a]) && n[a] < 0) || (near(max[a]) && n[a] > 0);
      }
    }
    if (!drawn) continue;
    const auto part = clipped_triangle(p0, p1, p2, glo, ghi);
    if (!part) continue;
    ++count;
    // The part was cut to the grown box; holding it to the real one keeps the bounds within the
    // solid.
    box.lo = tesk::vmin(box.lo, tesk::vmin(max, tesk::vmax(min, part->lo)));
    box.hi = tesk::vmax(box.hi, tesk::vmin(max, tesk::vmax(min, part->hi)));
  }
  return std::pair<uint64_t, Aabb>{count, box};
}

// Tells whether some triangle within FACED of the box turns its front towards the box's centre.
// Empty when the candidates were refused.
std::optional<bool> ArtTriangles::faced(const view::MeshView& mesh, Vec3 min, Vec3 max) const {
  if (!valid(min, max)) return false;
  const Vec3 glo = min - tesk::splat(FACED), ghi = max + tesk::splat(FACED);
  std::vector<uint32_t>& found = scratch();
  if (!candidates(glo, ghi, found)) return std::nullopt;
  const Vec3 centre = (min + max) * 0.5f;
  for (uint32_t t : found) {
    const auto p = near_corners(mesh, t, glo, ghi);
    if (!p) continue;
    const Vec3 n = tesk::cross((*p)[1] - (*p)[0], (*p)[2] - (*p)[0]);
    // Positive when the centre lies on the side the normal points to. The negated form also drops
    // degenerate triangles and NaN.
    if (!(tesk::dot(n, centre - (*p)[0]) > 0)) continue;
    // Facing a face of the box, not touching an edge or corner only: the slab along the
    // triangle's main axis, held in across it.
    int main = 0;
    for (int a = 1; a < 3; ++a)
      if (std::fabs(n[a]) > std::fabs(n[main])) main = a;
    Vec3 lo = min, hi = max;
    for (int a = 0; a < 3; ++a) {
      // Negative along the main axis, so the box grows there by FACED, and positive across it, so
      // the box shrinks. A triangle beside the box that meets the grown box at a rim is thereby
      // left out.
      const float in = a == main ? -FACED : std::min(INSIDE, (max[a] - min[a]) / 4);
      lo[a] += in;
      hi[a] -= in;
    }
    if (triangle_box((*p)[0], (*p)[1], (*p)[2], lo, hi)) return true;
  }
  return false;
}

// Follows a ray along one axis and tells which side of the nearest triangle it meets: 1 for the
// front, -1 for the back, 0 for no hit within length. Empty when the walk would pass too many
// cells.
std::optional<int> ArtTriangles::first_side(const view::MeshView& mesh, Vec3 origin, int axis, bool up,
                                            float length) const {
  // NaN fails the length comparison, so it ends here with the other unusable input and counts as
  // no hit.
  if (!(length > 0) || axis < 0 || axis > 2 || !finite3(origin)) return 0;
  Vec3 dir{0, 0, 0};
  dir[axis] = up ? 1.0f : -1.0f;
  float best = std::isfinite(length) ? length : tesk::F32_MAX;
  int side = 0;
  auto test = [&](uint32_t t) {
    const auto p = corners(mesh, t);
    if (!p) return;
    const Vec3 n = tesk::cross((*p)[1] - (*p)[0], (*p)[2] - (*p)[0]);
    const float along = n[axis] * dir[axis];
    // The triangle runs along the ray, so neither of its sides is met.
    if (along == 0) return;
    const auto hit = ray_triangle(origin, dir, (*p)[0], (*p)[1], (*p)[2]);  // either side
    // Each hit shortens best, so later triangles have to be at least as near to replace it.
    if (!hit || !(*hit >= 0) || !(*hit <= best)) return;
    best = *hit;
    side = along < 0 ? 1 : -1;
  };
  // Tested ahead of the cells: they are filed nowhere, and a hit among them lets the march stop
  // sooner.
  for (uint32_t t : large) test(t);
  // March the cells the ray passes, nearest first; the first cell holding a hit nearer
  // than its far side ends the walk.
  const int u = (axis + 1) % 3, w = (axis + 2) % 3;
  // The ray follows one axis, so its cell on the other two stays the same for the whole march.
  const int32_t cu = cell_of(origin[u], TRIANGLE_CELL), cw = cell_of(origin[w], TRIANGLE_CELL);
  const int32_t start = cell_of(origin[axis], TRIANGLE_CELL);
  const int32_t lo_k = axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z, hi_k = axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z;
  const int64_t step = up ? 1 : -1;
  uint64_t walked = 0;
  for (int64_t k = start; up ? k <= hi_k : k >= lo_k; k += step) {
    if (++walked > ART_CELLS_MAX) return std::nullopt;
    // The face where the ray enters the cell: the lower one going up, the upper one going down.
    // Once it is farther than the best hit, nothing beyond can be nearer. The starting cell is
    // exempt, since its entry face lies behind the origin.
    const double near_face = up ? double(k) * TRIANGLE_CELL : double(k + 1) * TRIANGLE_CELL;
    if (std::fabs(near_face - double(origin[axis])) > double(best) && k != start) break;
    CellKey key{};
    (axis == 0 ? key.x : axis == 1 ? key.y : key.z) = int32_t(k);
    (u == 0 ? key.x : u == 1 ? key.y : key.z) = cu;
    (w == 0 ? key.x : w == 1 ? key.y : key.z) = cw;
    for (uint32_t t : cells.find(key)) test(t);
  }
  return side;
}

// ---- the index ----

std::vector<uint32_t> vertex_batch_of(const view::MeshView& mesh, std::span<const tesk::Batch> batches) {
  // Names the first batch that draws each vertex; later batches do not replace it. Vertices that
  // no walked batch uses keep NO_BATCH, as do those left when the budget runs out.
  std::vector<uint32_t> table(mesh.positions.size(), NO_BATCH);
  const uint64_t budget = view::walk_budget(mesh.indices.size());
  uint64_t walked = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    const auto [start, end] = view::batch_range(batches[b], mesh.indices.size());
    walked += end - start;
    if (walked > budget) break;
    for (uint64_t i = start; i < end; ++i) {
      const uint32_t v = mesh.indices[i];
      if (v < table.size() && table[v] == NO_BATCH) table[v] = static_cast<uint32_t>(b);
    }
  }
  return table;
}

// Builds the tables one after another from the same level and mesh. The vertex table and the batch
// starts serve to get from a vertex or a triangle back to its batch.
Index Index::build(const view::LevelView& level, const view::MeshView& mesh) {
  const auto t0 = std::chrono::steady_clock::now();
  Index ix;
  ix.vertex_batch = vertex_batch_of(mesh, level.batches);
  ix.batch_starts.reserve(level.batches.size());
  for (size_t b = 0; b < level.batches.size(); ++b)
    ix.batch_starts.emplace_back(level.batches[b].first_index / 3, static_cast<uint32_t>(b));
  // Starts are counted in triangles, and the sort allows a binary search by triangle number.
  // Batches with the same start stay in batch order.
  std::sort(ix.batch_starts.begin(), ix.batch_starts.end());
  ix.grid = ColliderGrid::build(level.colliders);
  ix.art = ArtCells::build(mesh.positions);
  ix.drawn = ArtTriangles::build(mesh, level.batches);
  ix.floors = FloorTris::build(mesh, level.batches);
  ix.world = tesk_trace::World::from_baked_with_models(level.colliders, level.collision_models, level.triggers,
                                                        level.teleport_dests);
  if (!level.spawns.empty()) {
    // Starting from infinity and its negative, the first spawn sets both corners.
    Vec3 lo = tesk::splat(std::numeric_limits<float>::infinity()), hi = -lo;
    for (const tesk::Spawn& s : level.spawns) {
      const Vec3 p{s.pos[0], s.pos[1], s.pos[2]};
      lo = tesk::vmin(lo, p);
      hi = tesk::vmax(hi, p);
    }
    // Spawns at x 0 and 100 give bounds from -6000 to 6100 in x. The margin is larger upward than
    // downward: 3000 against 1000.
    ix.play_bounds = Aabb{lo - Vec3{6000, 1000, 6000}, hi + Vec3{6000, 3000, 6000}};
  } else {
    ix.play_bounds = level.bounds;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Held to 32 bits, so a very long build reads as the maximum and does not wrap.
  ix.build_ms = ms <= 0 ? 0 : ms >= 0xffffffffll ? 0xffffffffu : static_cast<uint32_t>(ms);
  return ix;
}

// Turns vertex numbers into the batches that draw them, ascending and without repeats. Undrawn
// vertices add nothing.
static std::vector<uint32_t> batches_of(const std::vector<uint32_t>& vertex_batch, const std::vector<uint32_t>& found) {
  std::vector<uint32_t> out;
  for (uint32_t v : found)
    if (v < vertex_batch.size() && vertex_batch[v] != NO_BATCH) out.push_back(vertex_batch[v]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// When vertices_in refuses a box as too large, found stays empty and so does the result; the exact
// form below answers such boxes as well.
std::vector<uint32_t> Index::batches_with_vertices_in(const view::MeshView& mesh, Vec3 min, Vec3 max) const {
  std::vector<uint32_t> found;
  art.vertices_in(mesh.positions, min, max, found);
  return batches_of(vertex_batch, found);
}

std::vector<uint32_t> Index::batches_with_vertices_in_exact(const view::MeshView& mesh, Vec3 min, Vec3 max) const {
  std::vector<uint32_t> found;
  art.vertices_in_exact(mesh.positions, min, max, found);
  return batches_of(vertex_batch, found);
}

}  // namespace tesk_diag::index
