/*
 * Tidies triangle soups and turns flat polygons into thick convex slabs. The soup tools work on a
 * shared point list and triangles that index it: points that round to the same lattice spot are
 * welded, small steps between floor triangles are lowered, and triangles are sorted into connected
 * sets. Those that change the points check the triangles' indices first, so a bad index throws
 * with the input intact. Faces are wound by angle round their centre, and repeated point sets are
 * recognised by a sorted lattice key.
 */
#include "assembly/hull/tools.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>

#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake::hull {

using tesk::Vec3;

namespace {

void check_index(size_t i, size_t n) {
  if (i >= n) throw tesk::Fault(fmt::format("point index {} past a list of {} points", i, n));
}

// Orders floats totally: -0 before +0, NaNs at the ends by sign.
int32_t total_key(float f) {
  int32_t b = std::bit_cast<int32_t>(f);
  // Float bits hold sign and magnitude, so a more negative number has larger low bits. Flipping
  // the lower 31 reverses that: -0 becomes -1, just below the 0 of +0.
  return b < 0 ? b ^ 0x7FFFFFFF : b;
}

// Spots are 1/16 apart, and points are rounded, not compared by distance: 1.04 and 1.09 both give
// 17, while 1.03 gives 16 although it is nearer to 1.04.
int32_t lattice(float v) { return tesk::text::saturate_i32(std::round(v * 16.0f)); }

// Renumbers each triangle's corners through `remap`, dropping those left with a corner
// twice, in order.
template <typename Remap>
void renumber_triangles(std::vector<Tri>& triangles, const Remap& remap) {
  size_t out = 0;
  for (size_t k = 0; k < triangles.size(); ++k) {
    Tri t = {remap[triangles[k][0]], remap[triangles[k][1]], remap[triangles[k][2]]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    triangles[out++] = t;
  }
  triangles.resize(out);
}

}  // namespace

// Sorts by the angle about centre that turns from u towards v. The indices are used unchecked, so
// the caller has to test them, as wind_face does.
void wind_order(std::span<const Vec3> points, std::vector<size_t>& face, Vec3 centre, Vec3 u, Vec3 v) {
  constexpr size_t SMALL_FACE = 16;
  if (face.size() <= SMALL_FACE) {
    // A hull face of a few points: an insertion sort on the stack, stable as the
    // stable sort is, so the order is the same.
    std::pair<int32_t, size_t> keyed[SMALL_FACE];
    const size_t m = face.size();
    for (size_t k = 0; k < m; ++k) {
      const Vec3 d = points[face[k]] - centre;
      const std::pair<int32_t, size_t> e{total_key(std::atan2(tesk::dot(d, v), tesk::dot(d, u))), face[k]};
      size_t at = k;
      for (; at > 0 && e.first < keyed[at - 1].first; --at) keyed[at] = keyed[at - 1];
      keyed[at] = e;
    }
    for (size_t k = 0; k < m; ++k) face[k] = keyed[k].second;
    return;
  }
  std::vector<std::pair<int32_t, size_t>> keyed;
  keyed.reserve(face.size());
  for (size_t i : face) {
    Vec3 d = points[i] - centre;
    keyed.emplace_back(total_key(std::atan2(tesk::dot(d, v), tesk::dot(d, u))), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (size_t k = 0; k < face.size(); ++k) face[k] = keyed[k].second;
}

void wind_face(std::span<const Vec3> points, std::vector<size_t>& face, Vec3 normal) {
  if (face.size() < 4) return;
  for (size_t i : face) check_index(i, points.size());
  Vec3 c{};
  const float count = float(face.size());
  for (size_t i : face) c = c + points[i] / count;
  // The axis must not lie along the normal, or the cross product would vanish. Normal (1,0,0)
  // takes the y axis and gives u = (0,0,1) and v = (0,-1,0).
  Vec3 axis = std::fabs(normal.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = tesk::normalized(tesk::cross(normal, axis)).value_or(Vec3{});
  Vec3 v = tesk::cross(normal, u);
  wind_order(points, face, c, u, v);
}

std::optional<ir::Hull> polygon_hull(std::span<const Vec3> points, const Polygon& polygon, uint32_t flags,
                                     uint32_t kind) {
  const size_t c = polygon.indices.size();
  if (c < 3) return std::nullopt;
  for (size_t i : polygon.indices) check_index(i, points.size());
  std::vector<Vec3> P;
  P.reserve(2 * c);
  for (size_t i : polygon.indices) P.push_back(points[i]);
  float lo = INFINITY, hi = -INFINITY;
  for (const Vec3& q : P) {
    float s = tesk::dot(polygon.normal, q);
    lo = std::fmin(lo, s);
    hi = std::fmax(hi, s);
  }
  float area = 0;
  for (size_t l = 2; l < c; ++l) area += tesk::length(tesk::cross(P[l - 1] - P[0], P[l] - P[0]));
  if (!(area >= 0.001f)) return std::nullopt;
  // With a unit normal, the polygon's own unevenness plus 4 puts each back point at least 4 below
  // the lowest front point. Heights of 0 to 0.5 give t = 4.5 and back points from -4.5 to -4.
  const float t = (hi - lo) + 4;
  for (size_t k = 0; k < c; ++k) P.push_back(P[k] - polygon.normal * t);
  ir::Hull h;
  h.points = std::move(P);
  TESK_ASSERT(2 * c < ir::NONE);
  const uint32_t n = static_cast<uint32_t>(c);
  h.face_list.reserve(2 * (1 + c) + 5 * c);
  std::vector<uint32_t> front(c), back(c);
  for (uint32_t k = 0; k < n; ++k) {
    front[k] = k;
    // Reversed, so the back faces the other way: four corners give 0, 1, 2, 3 in front and 7, 6,
    // 5, 4 behind.
    back[k] = 2 * n - 1 - k;
  }
  h.add_face(front);
  h.add_face(back);
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t w = (v + 1) % n;
    h.add_face({v, w, n + w, n + v});
  }
  h.flags = flags;
  h.kind = static_cast<uint8_t>(std::min<uint32_t>(kind, 255));
  return h;
}

bool corner(std::span<const Vec3> points, size_t a, size_t b, size_t c, Vec3 normal) {
  check_index(a, points.size());
  check_index(b, points.size());
  check_index(c, points.size());
  return corner_at(points[a], points[b], points[c], normal);
}

// Triangles belong together when they share a vertex index, directly or through others; equal
// positions under different indices do not connect. Triangles (0,1,2), (5,6,7), (2,3,4) give the
// sets {0, 2} and {1}, ordered by first triangle.
std::vector<std::vector<size_t>> connected(std::span<const Tri> triangles) {
  // A forest over the distinct indices met, so a huge index costs nothing; roots are
  // the smallest vertex index of their set, as a forest over 0..max would give.
  std::unordered_map<size_t, size_t> slot_of;
  std::vector<size_t> vertex, parent;
  auto slot = [&](size_t v) {
    auto [it, fresh] = slot_of.emplace(v, vertex.size());
    if (fresh) {
      vertex.push_back(v);
      parent.push_back(it->second);
    }
    return it->second;
  };
  auto find = [&](size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto unite = [&](size_t a, size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (vertex[a] < vertex[b]) parent[b] = a;
    else parent[a] = b;
  };
  for (const Tri& t : triangles) {
    size_t s0 = slot(t[0]), s1 = slot(t[1]), s2 = slot(t[2]);
    unite(s0, s1);
    unite(s0, s2);
  }
  std::unordered_map<size_t, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < triangles.size(); ++i) {
    size_t root = find(slot_of.at(triangles[i][0]));
    auto [it, fresh] = group_of.emplace(root, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// Joins vertices on one lattice spot into the one with the lowest index, which keeps its exact
// position, and returns how many went. Triangles left with a repeated corner are dropped but not
// counted.
size_t weld_vertices(std::vector<Vec3>& vertices, std::vector<Tri>& triangles) {
  for (const Tri& t : triangles)
    for (size_t i : t) check_index(i, vertices.size());
  using Key = std::array<int32_t, 3>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = uint32_t(k[0]) * 0x9E3779B97F4A7C15ull;
      h ^= uint32_t(k[1]) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
      h ^= uint32_t(k[2]) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
      return size_t(h);
    }
  };
  // first[i]: the lowest index on vertex i's lattice point. Large meshes split the points
  // by key hash into shards, each scanned in index order on its own table, so the result
  // is the one table's whatever the thread count.
  const size_t n = vertices.size();
  const auto key_of = [&](size_t i) {
    const Vec3& v = vertices[i];
    return Key{lattice(v.x), lattice(v.y), lattice(v.z)};
  };
  constexpr size_t SMALL_WELD = 64;
  if (n <= SMALL_WELD) {
    // A placed prop's few points: a scan of the keys before each point finds its lowest
    // index as the table would, and the points close up in place.
    Key keys[SMALL_WELD];
    uint32_t remap[SMALL_WELD];
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      keys[i] = key_of(i);
      size_t j = 0;
      while (j < i && keys[j] != keys[i]) ++j;
      if (j == i) {
        remap[i] = uint32_t(kept);
        // kept never passes i, and the comparison uses the stored keys, so writing over earlier
        // vertices loses nothing.
        vertices[kept++] = vertices[i];
      } else {
        remap[i] = remap[j];
      }
    }
    vertices.resize(kept);
    renumber_triangles(triangles, remap);
    return n - kept;
  }
  std::vector<size_t> first(n);
  constexpr size_t SERIAL = 16384, SHARD_BITS = 5, SHARDS = size_t(1) << SHARD_BITS;
  if (n < SERIAL) {
    std::unordered_map<Key, size_t, KeyHash> table;
    table.reserve(n);
    for (size_t i = 0; i < n; ++i) first[i] = table.emplace(key_of(i), i).first->second;
  } else {
    std::vector<Key> keys(n);
    std::vector<uint8_t> shard(n);
    tesk::pool::for_ranges(n, 4096, [&](size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        keys[i] = key_of(i);
        shard[i] = uint8_t((uint64_t(KeyHash{}(keys[i])) * 0x9E3779B97F4A7C15ull) >> (64 - SHARD_BITS));
      }
    });
    std::vector<size_t> start(SHARDS + 1, 0);
    for (uint8_t s : shard) ++start[s + 1];
    // After the sums, shard s owns order from start[s] up to but not including start[s + 1]:
    // counts 3, 0, 2 give starts 0, 3, 3, 5.
    for (size_t s = 0; s < SHARDS; ++s) start[s + 1] += start[s];
    std::vector<size_t> order(n);
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) order[at[shard[i]]++] = i;
    // Equal keys share a shard, and each index is in one shard, so the tasks write separate
    // entries of first.
    tesk::pool::for_each(SHARDS, [&](size_t s) {
      std::unordered_map<Key, size_t, KeyHash> table;
      table.reserve(start[s + 1] - start[s]);
      for (size_t k = start[s]; k < start[s + 1]; ++k) first[order[k]] = table.emplace(keys[order[k]], order[k]).first->second;
    });
  }
  std::vector<Vec3> kept;
  std::vector<size_t> remap(n);
  for (size_t i = 0; i < n; ++i) {
    if (first[i] == i) {
      remap[i] = kept.size();
      kept.push_back(vertices[i]);
    } else {
      remap[i] = remap[first[i]];
    }
  }
  size_t removed = n - kept.size();
  vertices = std::move(kept);
  renumber_triangles(triangles, remap);
  return removed;
}

// Lowers raised corners of steep triangles to the triangle's lowest corner when all three corners
// also belong to floor triangles, and returns the number of points moved. Floor corners have to be
// known in full before the first steep triangle is judged, hence the separate passes.
size_t flatten_lips(std::vector<Vec3>& points, std::span<const Tri> triangles) {
  for (const Tri& t : triangles)
    for (size_t i : t) check_index(i, points.size());
  std::vector<bool> floor(points.size(), false);
  std::vector<size_t> steep;
  for (size_t k = 0; k < triangles.size(); ++k) {
    const Tri& t = triangles[k];
    Vec3 n = tesk::cross(points[t[1]] - points[t[0]], points[t[2]] - points[t[0]]);
    float len = tesk::length(n);
    if (!(len > 1e-6f)) continue;
    float z = n.z / len;
    if (z > 0.7f) {
      for (size_t i : t) floor[i] = true;
    } else if (std::fabs(z) < 0.7f) {
      steep.push_back(k);
    }
  }
  std::vector<std::optional<float>> target(points.size());
  for (size_t k : steep) {
    const Tri& t = triangles[k];
    float low = std::fmin(points[t[0]].z, std::fmin(points[t[1]].z, points[t[2]].z));
    float high = std::fmax(points[t[0]].z, std::fmax(points[t[1]].z, points[t[2]].z));
    float rise = high - low;
    // Corners at 10, 12 and 12 rise by 2, and both upper ones go to 10; a rise of 4 is left alone.
    if (!(rise > 0.001f && rise <= 3.0f)) continue;
    if (!(floor[t[0]] && floor[t[1]] && floor[t[2]])) continue;
    for (size_t i : t) {
      // Heights are read from the unmoved points and the lowest target wins, so triangle order
      // does not matter. In steps at 0, 2 and 4 the top goes to 2, not 0.
      if (points[i].z > low + 0.001f && (!target[i] || *target[i] > low)) target[i] = low;
    }
  }
  size_t lowered = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!target[i]) continue;
    points[i].z = *target[i];
    ++lowered;
  }
  return lowered;
}

size_t Coincident::Hash::operator()(const std::vector<std::array<int32_t, 3>>& k) const {
  uint64_t h = 0xCBF29CE484222325ull ^ k.size();
  for (const auto& p : k)
    for (int32_t c : p) h = (h ^ uint32_t(c)) * 0x100000001B3ull;
  return size_t(h);
}

// True the first time a point set is seen. Sorting makes the order of the points irrelevant, but
// repeats count: a, a, b differs from a, b.
bool Coincident::fresh(std::span<const Vec3> points) {
  std::vector<std::array<int32_t, 3>> key;
  key.reserve(points.size());
  for (const Vec3& p : points) key.push_back({lattice(p.x), lattice(p.y), lattice(p.z)});
  std::sort(key.begin(), key.end());
  return seen_.insert(std::move(key)).second;
}

}  // namespace tesk_bake::hull
