// Triangle soups into convex planar polygons (per plane group, on the pool) and into
// mesh colliders cut by spatial cells.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "assembly/hull/tools.h"
#include "core/error.h"
#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake::hull {

using tesk::Vec3;

namespace {

void check_tris(std::span<const Tri> triangles, size_t n) {
  for (const Tri& t : triangles)
    for (size_t i : t)
      if (i >= n) throw tesk::Fault(fmt::format("point index {} past a list of {} points", i, n));
}

int32_t round_i32(float v) { return tesk::text::saturate_i32(std::round(v)); }

struct KeyHash {
  size_t operator()(const GroupKey& k) const {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int32_t c : k) h = (h ^ uint32_t(c)) * 0x100000001B3ull;
    return size_t(h);
  }
};

[[noreturn, gnu::noinline, gnu::cold]] void wide_edge(size_t a, size_t b) {
  throw tesk::Fault(fmt::format("edge {} -> {} has an index past 2^32", a, b));
}

// Directed edge a -> b as one key; indices at or past 2^32 would collide.
inline uint64_t edge_key(size_t a, size_t b) {
  if (a > UINT32_MAX || b > UINT32_MAX) wide_edge(a, b);
  // The direction is part of the key: 1 -> 2 gives 0x0000000100000002 and 2 -> 1 gives
  // 0x0000000200000001. try_merge relies on this to look up the reverse of an edge.
  return (uint64_t(a) << 32) | uint64_t(b);
}

// Directed edges to (polygon, position in its loop): a flat list searched in full
// while the group is small, so that a group of a few triangles allocates nothing per
// edge; a hash map beyond. Nothing walks the entries, so both behave alike.
class EdgeMap {
 public:
  using Value = std::pair<size_t, size_t>;
  static constexpr size_t FLAT_TRIANGLES = 16;

  // Empties the map for a group of this many triangles; the flat list keeps its room.
  void prepare(size_t triangles) {
    flat_ = triangles <= FLAT_TRIANGLES;
    list_.clear();
    if (!map_.empty()) map_ = {};
    if (flat_) list_.reserve(3 * triangles);
  }
  // The last writer wins. When two polygons hold the same directed edge, only the later one can be
  // found through it, which is why drop asks for an owner and why try_merge checks the loop it is
  // led to.
  void set(uint64_t key, Value v) {
    if (!flat_) {
      map_[key] = v;
      return;
    }
    for (auto& [k, value] : list_)
      if (k == key) {
        value = v;
        return;
      }
    list_.emplace_back(key, v);
  }
  const Value* find(uint64_t key) const {
    if (!flat_) {
      auto it = map_.find(key);
      return it == map_.end() ? nullptr : &it->second;
    }
    for (const auto& [k, value] : list_)
      if (k == key) return &value;
    return nullptr;
  }
  // Drops the entry when polygon `owner` holds it.
  void drop(uint64_t key, size_t owner) {
    if (!flat_) {
      auto it = map_.find(key);
      if (it != map_.end() && it->second.first == owner) map_.erase(it);
      return;
    }
    for (size_t i = 0; i < list_.size(); ++i)
      if (list_[i].first == key) {
        if (list_[i].second.first == owner) {
          list_[i] = list_.back();
          list_.pop_back();
        }
        return;
      }
  }

 private:
  bool flat_ = false;
  std::vector<std::pair<uint64_t, Value>> list_;
  std::unordered_map<uint64_t, Value> map_;
};

// The loop positions after and before i < m, without a division.
inline size_t next_of(size_t i, size_t m) { return i + 1 == m ? 0 : i + 1; }
inline size_t prev_of(size_t i, size_t m) { return i == 0 ? m - 1 : i - 1; }

// fmin and fmax as the library gives them (a NaN loses to a number), inline; the merge
// only compares what they give, so which zero wins a tie does not matter.
inline float low(float a, float b) { return a < b || std::isnan(b) ? a : b; }
inline float high(float a, float b) { return a > b || std::isnan(b) ? a : b; }
inline Vec3 low(Vec3 a, Vec3 b) { return {low(a.x, b.x), low(a.y, b.y), low(a.z, b.z)}; }
inline Vec3 high(Vec3 a, Vec3 b) { return {high(a.x, b.x), high(a.y, b.y), high(a.z, b.z)}; }

// What try_merge needs to know of a loop without walking it: its box, its range along the group
// normal, and whether each corner passed the corner test. It must be taken afresh when the loop
// changes.
struct Summary {
  Vec3 lo, hi;
  float dmin = 0, dmax = 0;
  bool convex = false;
};

// A group merge's lists, kept from one group to the next on a thread so that merging
// the few triangles of a placed prop allocates nothing but its polygons. No merge
// waits on the pool while it holds them.
struct MergeRoom {
  std::vector<std::vector<size_t>> lists;  // loops; dead ones keep their room
  std::vector<uint8_t> alive;
  std::vector<float> area;
  std::vector<Summary> sum;
  // Numbers of the group's triangles that went into each polygon, for giving them back one by one
  // if the loop ends up not convex.
  std::vector<std::vector<size_t>> parts;
  std::vector<uint8_t> dirty;
  std::vector<size_t> merged, sorted, straight;
  EdgeMap edges;
};

// Greedy merge of one group. Slot s starts as triangle s; a slot that finds a fitting neighbour
// across a shared edge takes over its vertices, and the neighbour's slot dies. Limits and room are
// held by reference, and a room can serve one merge at a time.
class GroupMerge {
 public:
  GroupMerge(std::span<const Vec3> p, Vec3 n, const MergeLimits& lim, MergeRoom& room)
      : p_(p), n_(n), lim_(lim), lists_(room.lists), alive_(room.alive), area_(room.area), sum_(room.sum),
        parts_(room.parts), dirty_(room.dirty), merged_(room.merged), sorted_(room.sorted), straight_(room.straight),
        edges_(room.edges) {}

  // Half the sum of the cross products round the loop, taken along the normal, so a loop
  // counter-clockwise about the normal is positive. The square (0,0), (2,0), (2,2), (0,2) with
  // normal +z sums 0 + 4 + 4 + 0 and gives 4.
  float area_of(const std::vector<size_t>& l) const {
    Vec3 s{};
    for (size_t i = 0; i < l.size(); ++i) s = s + tesk::cross(p_[l[i]], p_[l[next_of(i, l.size())]]);
    return 0.5f * tesk::dot(s, n_);
  }
  bool convex(const std::vector<size_t>& l) const {
    const size_t m = l.size();
    for (size_t i = 0; i < m; ++i)
      if (!corner_at(p_[l[prev_of(i, m)]], p_[l[i]], p_[l[next_of(i, m)]], n_)) return false;
    return true;
  }
  Summary summary(const std::vector<size_t>& l) const {
    Summary s;
    s.lo = s.hi = p_[l[0]];
    s.dmin = s.dmax = tesk::dot(n_, p_[l[0]]);
    for (size_t i : l) {
      s.lo = low(s.lo, p_[i]);
      s.hi = high(s.hi, p_[i]);
      float d = tesk::dot(n_, p_[i]);
      s.dmin = low(s.dmin, d);
      s.dmax = high(s.dmax, d);
    }
    s.convex = convex(l);
    return s;
  }

  std::vector<Polygon> run(std::span<const size_t> tris, float distance) {
    const size_t count = tris.size() / 3;
    edges_.prepare(count);
    // The lists only grow here. Slots at or past count may still hold loops of an earlier, larger
    // group, so nothing below may go by lists_.size().
    if (lists_.size() < count) lists_.resize(count);
    if (parts_.size() < count) parts_.resize(count);
    alive_.assign(count, 1);
    area_.resize(count);
    sum_.resize(count);
    dirty_.assign(count, 1);
    for (size_t s = 0; s < count; ++s) {
      lists_[s].assign({tris[3 * s], tris[3 * s + 1], tris[3 * s + 2]});
      area_[s] = area_of(lists_[s]);
      sum_[s] = summary(lists_[s]);
      parts_[s].assign(1, s);
      add_edges(s);
    }
    // Passes repeat until one merges nothing. A merge can mark a slot the pass has already gone
    // by, which then waits for the next pass. Each merge kills a slot, so there are at most count
    // - 1 of them and the loop ends.
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t s = 0; s < count; ++s) {
        if (!alive_[s] || !dirty_[s]) continue;
        dirty_[s] = 0;
        for (size_t i = 0; i < lists_[s].size();) {
          if (try_merge(s, i)) {
            merged = true;
            i = 0;
          } else {
            ++i;
          }
        }
      }
    }
    std::vector<Polygon> out;
    for (size_t s = 0; s < count; ++s) {
      if (!alive_[s]) continue;
      straight_ = lists_[s];
      straighten(straight_);
      const float a = area_[s];
      const std::vector<size_t>* use = &straight_;
      // Dropping many nearly straight corners can add up, so the result is measured against the
      // merged area. With an area of 500 and an area_tolerance of 0.01 it may differ by 5 + 1 = 6.
      if (std::fabs(area_of(straight_) - a) > std::fmax(std::fabs(a), 1.0f) * lim_.area_tolerance + 1.0f ||
          !convex(straight_))
        use = &lists_[s];
      // The straightened loop kept is convex already.
      if (use == &straight_ || convex(*use)) {
        out.push_back({*use, n_, distance});
      } else {
        // No convex loop came out, so the source triangles go out singly and no surface is lost. A
        // lone triangle that fails the corner test also ends here.
        for (size_t t : parts_[s]) out.push_back({{tris[3 * t], tris[3 * t + 1], tris[3 * t + 2]}, n_, distance});
      }
    }
    return out;
  }

 private:
  void add_edges(size_t s) {
    const auto& l = lists_[s];
    for (size_t i = 0; i < l.size(); ++i) edges_.set(edge_key(l[i], l[next_of(i, l.size())]), {s, i});
  }
  void drop_edges(size_t s) {
    const auto& l = lists_[s];
    for (size_t i = 0; i < l.size(); ++i) {
      edges_.drop(edge_key(l[i], l[next_of(i, l.size())]), s);
    }
  }

  // Tries to join P with the polygon across its edge i. The tests write only to scratch room, so a
  // refusal leaves loops and edges as they were; the tables change after the last test.
  bool try_merge(size_t P, size_t i) {
    const std::vector<size_t>& lp = lists_[P];
    const size_t np = lp.size();
    const size_t a = lp[i], b = lp[next_of(i, np)];
    // Neighbours wound the same way run along a shared edge in opposite directions, so the partner
    // of a -> b is the holder of b -> a.
    const EdgeMap::Value* it = edges_.find(edge_key(b, a));
    if (!it) return false;
    const auto [Q, j] = *it;
    if (Q == P || !alive_[Q]) return false;
    const std::vector<size_t>& lq = lists_[Q];
    const size_t nq = lq.size();
    if (j >= nq || lq[j] != b || lq[next_of(j, nq)] != a) return false;

    // The shared chain: P[s..e] forwards equals Q[qe..qs] backwards.
    size_t s = i, e = next_of(i, np), qs = next_of(j, nq), qe = j;
    size_t chain = 2;
    const size_t cap = std::min(np, nq);
    // Loops may share several edges in a row. If only one were cut out, the other shared vertices
    // would appear twice in the merged loop and the repeat test would refuse it.
    while (chain < cap && lp[next_of(e, np)] == lq[prev_of(qe, nq)]) {
      e = next_of(e, np);
      qe = prev_of(qe, nq);
      ++chain;
    }
    while (chain < cap && lp[prev_of(s, np)] == lq[next_of(qs, nq)]) {
      s = prev_of(s, np);
      qs = next_of(qs, nq);
      ++chain;
    }
    // P from the chain's end round to its start, then Q's vertices off the chain.
    std::vector<size_t>& merged = merged_;
    merged.clear();
    merged.reserve(np + nq);
    // With P = [0,1,2,3], Q = [2,1,4] and the shared edge 1 -> 2, P gives 2, 3, 0, 1 and Q adds 4,
    // so the loop is [2,3,0,1,4].
    for (size_t k = e;; k = next_of(k, np)) {
      merged.push_back(lp[k]);
      if (k == s) break;
    }
    const size_t at_start = merged.size() - 1;  // P[s]
    for (size_t k = next_of(qs, nq); k != qe; k = next_of(k, nq)) merged.push_back(lq[k]);
    const size_t m = merged.size();
    // Two loops over the same vertices leave no outline: [0,1,2] and [0,2,1] share all three, and
    // only two remain.
    if (m < 3) return false;

    const Summary& sp = sum_[P];
    const Summary& sq = sum_[Q];
    if (sp.convex && sq.convex) {
      // Only the two ends of the chain get new neighbours: merged[0], which is P[e], and
      // merged[at_start]. The other corners already passed in convex loops, so two tests settle
      // the whole loop.
      if (!corner_at(p_[merged[m - 1]], p_[merged[0]], p_[merged[1 % m]], n_)) return false;
      if (!corner_at(p_[merged[prev_of(at_start, m)]], p_[merged[at_start]], p_[merged[next_of(at_start, m)]], n_))
        return false;
    }
    if (m <= 16) {
      // A repeated vertex, checked pair by pair: short loops need no sorted copy.
      for (size_t x = 1; x < m; ++x)
        for (size_t y = 0; y < x; ++y)
          if (merged[x] == merged[y]) return false;
    } else {
      std::vector<size_t>& sorted = sorted_;
      sorted = merged;
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    }
    if (!(sp.convex && sq.convex) && !convex(merged)) return false;
    // The two ranges together cover the merged loop, so a small union is proof enough. A large one
    // is not proof against it, because the extreme point may lie inside the chain that was cut
    // out; then the merged vertices are measured themselves.
    if (high(sp.dmax, sq.dmax) - low(sp.dmin, sq.dmin) > lim_.flat_tolerance) {
      float lo = INFINITY, hi = -INFINITY;
      for (size_t v : merged) {
        float d = tesk::dot(n_, p_[v]);
        lo = low(lo, d);
        hi = high(hi, d);
      }
      if (hi - lo > lim_.flat_tolerance) return false;
    }
    Vec3 ulo = low(sp.lo, sq.lo), uhi = high(sp.hi, sq.hi);
    auto wide = [&](Vec3 lo, Vec3 hi) {
      return hi.x - lo.x > lim_.max_span || hi.y - lo.y > lim_.max_span || hi.z - lo.z > lim_.max_span;
    };
    if (wide(ulo, uhi)) {
      Vec3 lo = p_[merged[0]], hi = lo;
      for (size_t v : merged) {
        lo = low(lo, p_[v]);
        hi = high(hi, p_[v]);
      }
      if (wide(lo, hi)) return false;
    }
    const float both = area_[P] + area_[Q];
    if (std::fabs(area_of(merged) - both) > std::fmax(std::fabs(both), 1.0f) * lim_.area_tolerance + 1.0f)
      return false;

    // Both loops' edges go before the swap, as their keys come from the old vertices. After it, lp
    // refers to the merged loop.
    drop_edges(Q);
    drop_edges(P);
    alive_[Q] = 0;
    std::swap(lists_[P], merged_);  // the old loop's room serves the next merge
    add_edges(P);
    const auto& lnew = lists_[P];
    // A neighbour that was refused before may fit the new outline, so each polygon found across
    // the new loop is marked for another try. P itself needs no mark, since run restarts its scan.
    for (size_t k = 0; k < lnew.size(); ++k) {
      const EdgeMap::Value* r = edges_.find(edge_key(lnew[next_of(k, lnew.size())], lnew[k]));
      if (r && r->first != P) dirty_[r->first] = 1;
    }
    sum_[P] = summary(lnew);
    area_[P] = both;
    area_[Q] = 0;
    parts_[P].insert(parts_[P].end(), parts_[Q].begin(), parts_[Q].end());
    parts_[Q].clear();
    return true;
  }

  // Drops straight-through corners while more than 3 remain.
  void straighten(std::vector<size_t>& l) const {
    size_t from = 0;
    while (l.size() > 3) {
      const size_t m = l.size();
      size_t hit = m;
      for (size_t k = from; k < m; ++k) {
        Vec3 pa = p_[l[prev_of(k, m)]], pb = p_[l[k]], pc = p_[l[next_of(k, m)]];
        // t divided by the length from pa to pc is how far pb lies off that line, seen along the
        // normal. For a chord of 10 the limit on t is 0.001: a corner 0.00005 off gives 0.0005 and
        // goes, one 0.0005 off gives 0.005 and stays.
        float t = std::fabs(tesk::dot(tesk::cross(pb - pa, pc - pb), n_));
        if (t <= 0.0001f * std::fmax(tesk::length(pc - pa), 1.0f)) {
          hit = k;
          break;
        }
      }
      if (hit == m) break;
      l.erase(l.begin() + ptrdiff_t(hit));
      // Only the removed corner's neighbours changed; the last one's successor is the first.
      from = hit + 1 == m ? 0 : (hit == 0 ? 0 : hit - 1);
    }
  }

  std::span<const Vec3> p_;
  Vec3 n_;
  const MergeLimits& lim_;
  std::vector<std::vector<size_t>>& lists_;
  std::vector<uint8_t>& alive_;
  std::vector<float>& area_;
  std::vector<Summary>& sum_;
  std::vector<std::vector<size_t>>& parts_;
  std::vector<uint8_t>& dirty_;
  std::vector<size_t>&merged_, &sorted_, &straight_;
  EdgeMap& edges_;
};

}  // namespace

namespace {

MergeRoom& merge_room() {
  thread_local MergeRoom room;
  return room;
}

// weighted holds the area-weighted sums of the normals and plane distances, area the sum of the
// areas. The normal is the first sum made unit length, the distance a mean: areas 1 and 3 at
// distances 10 and 10.4 give 41.2 / 4 = 10.3.
std::vector<Polygon> merge_tris(std::span<const Vec3> points, std::span<const size_t> tris,
                                const std::array<float, 4>& weighted, float area, const MergeLimits& limits) {
  Vec3 sum{weighted[0], weighted[1], weighted[2]};
  float len = tesk::length(sum);
  if (!(len > 1e-6f)) return {};
  if (tris.size() < 3) return {};
  for (size_t i : tris)
    if (i >= points.size()) throw tesk::Fault(fmt::format("point index {} past a list of {} points", i, points.size()));
  MergeRoom& room = merge_room();
  GroupMerge m(points, sum / len, limits, room);
  std::vector<Polygon> out = m.run(tris, weighted[3] / area);
  // A thread keeps the room small merges use, not what one large soup once needed.
  if (tris.size() > 3 * 4096) room = MergeRoom{};
  return out;
}

// A soup of at most this many triangles is grouped in a short list and merged on the
// calling thread: the pool and a hash table cost more than such a soup's merges.
constexpr size_t SMALL_SOUP = 64;

struct SmallGroup {
  GroupKey key;
  std::array<float, 4> weighted;
  float area;
  size_t count;  // triangles
  size_t first;  // where its indices start in the shared list
};

}  // namespace

std::vector<Polygon> merge_group(std::span<const Vec3> points, const Group& group, const MergeLimits& limits) {
  return merge_tris(points, group.tris, group.weighted, group.area, limits);
}

// Triangles merge only within a group, that is, when their rounded normals and plane distances
// agree. Groups are put in key order, so neither the hash table's order nor the path taken for
// small soups decides the order of the result.
std::vector<Polygon> merge_polygons_with(std::span<const Vec3> points, std::span<const Tri> triangles,
                                         const MergeLimits& limits) {
  check_tris(triangles, points.size());
  // The key and the weights of a triangle; none for a degenerate one.
  struct Keyed {
    GroupKey key;
    float nx, ny, nz, d, area;
  };
  auto keyed = [&](const Tri& t) -> std::optional<Keyed> {
    const Vec3 a = points[t[0]], b = points[t[1]], c = points[t[2]];
    Vec3 n = tesk::cross(b - a, c - a);
    float len = tesk::length(n);
    // The length is twice the area. NaN coordinates fail the comparison too and leave the triangle
    // out.
    if (!(len > 1e-6f)) return std::nullopt;
    float area = len / 2;
    Vec3 u = n / len;
    float d = tesk::dot(u, a);
    float s = limits.normal_steps, q = limits.distance_step;
    // Nearly level triangles, facing up or down, get at most 64 normal steps and a distance step
    // of at least 1. With normal (0,0,1), d = 10.3, normal_steps of 64 or more and flat_tolerance
    // below 1, the key is {0, 0, 64, 10}.
    if (std::fabs(u.z) > 0.95f) {
      s = std::fmin(limits.normal_steps, 64.0f);
      q = std::fmax(limits.flat_tolerance, 1.0f);
    }
    return Keyed{{round_i32(u.x * s), round_i32(u.y * s), round_i32(u.z * s), round_i32(d / q)},
                 u.x * area, u.y * area, u.z * area, d * area, area};
  };
  if (triangles.size() <= SMALL_SOUP) {
    // Groups in order of first triangle, their sums taken in triangle order as the
    // table's are; merged in key order.
    SmallGroup groups[SMALL_SOUP];
    uint8_t group_of[SMALL_SOUP];
    size_t count = 0;
    for (size_t k = 0; k < triangles.size(); ++k) {
      group_of[k] = UINT8_MAX;
      const auto t = keyed(triangles[k]);
      if (!t) continue;
      size_t g = 0;
      while (g < count && groups[g].key != t->key) ++g;
      if (g == count) groups[count++] = {t->key, {}, 0, 0, 0};
      SmallGroup& e = groups[g];
      e.weighted[0] += t->nx;
      e.weighted[1] += t->ny;
      e.weighted[2] += t->nz;
      e.weighted[3] += t->d;
      e.area += t->area;
      ++e.count;
      group_of[k] = uint8_t(g);
    }
    size_t at = 0;
    for (size_t g = 0; g < count; ++g) groups[g].first = at, at += 3 * groups[g].count;
    size_t tris[3 * SMALL_SOUP], fill[SMALL_SOUP];
    for (size_t g = 0; g < count; ++g) fill[g] = groups[g].first;
    // Filled in triangle order, the same order in which the table path appends, since that order
    // decides which merges are tried first.
    for (size_t k = 0; k < triangles.size(); ++k)
      if (group_of[k] != UINT8_MAX)
        for (size_t i : triangles[k]) tris[fill[group_of[k]]++] = i;
    uint8_t order[SMALL_SOUP];
    for (size_t g = 0; g < count; ++g) order[g] = uint8_t(g);
    std::sort(order, order + count, [&](uint8_t x, uint8_t y) { return groups[x].key < groups[y].key; });
    std::vector<Polygon> out;
    out.reserve(count);
    for (size_t r = 0; r < count; ++r) {
      const SmallGroup& e = groups[order[r]];
      std::vector<Polygon> merged =
          merge_tris(points, std::span<const size_t>(tris + e.first, 3 * e.count), e.weighted, e.area, limits);
      for (auto& q : merged) out.push_back(std::move(q));
    }
    return out;
  }
  std::unordered_map<GroupKey, Group, KeyHash> groups;
  for (const Tri& t : triangles) {
    const auto k = keyed(t);
    if (!k) continue;
    Group& g = groups[k->key];
    g.weighted[0] += k->nx;
    g.weighted[1] += k->ny;
    g.weighted[2] += k->nz;
    g.weighted[3] += k->d;
    g.area += k->area;
    g.tris.insert(g.tris.end(), t.begin(), t.end());
  }
  std::vector<GroupKey> keys;
  keys.reserve(groups.size());
  for (const auto& [k, g] : groups) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::vector<std::vector<Polygon>> parts = tesk::pool::map_ordered<std::vector<Polygon>>(keys.size(), [&](size_t i) {
    // find rather than operator[], which could insert while other tasks read the table.
    auto it = groups.find(keys[i]);
    if (it == groups.end()) throw tesk::Fault("no entry found for key");
    return merge_group(points, it->second, limits);
  });
  std::vector<Polygon> out;
  for (auto& p : parts)
    for (auto& q : p) out.push_back(std::move(q));
  return out;
}

namespace {

using CellKey = std::pair<uint32_t, std::array<int32_t, 3>>;
using CellTable = std::map<CellKey, std::vector<size_t>>;

// Puts triangles into cubes of side size by centroid. A cube with more than 256 triangles is
// divided again at half the side, as long as the half is at least 64, so from 1024 the smallest
// cube is 64 wide.
void split(const std::vector<mesh_cells_detail::Tri>& tris, CellTable& table, float size) {
  std::map<std::array<int32_t, 3>, std::vector<const mesh_cells_detail::Tri*>> cells;
  for (const auto& t : tris) {
    auto cell = [&](float c) { return tesk::text::saturate_i32(std::floor(c / size)); };
    cells[{cell(t.centroid.x), cell(t.centroid.y), cell(t.centroid.z)}].push_back(&t);
  }
  // The side is part of the key, so cell (0,0,0) of side 1024 and that of side 512 stay apart.
  // Bits of positive floats order as their values do, so smaller cubes come first in the table.
  uint32_t bits;
  std::memcpy(&bits, &size, 4);
  const float h = size / 2;
  for (auto& [cell, list] : cells) {
    if (h < 64 || list.size() <= 256) {
      auto& slot = table[{bits, cell}];
      for (const auto* t : list) slot.push_back(t->index);
      continue;
    }
    std::vector<mesh_cells_detail::Tri> small;
    std::vector<size_t> stay;
    for (const auto* t : list) {
      // A triangle longer than half the side stays at this size, so dividing never puts a triangle
      // into a cube shorter than its extent.
      if (t->extent <= h) small.push_back(*t);
      else stay.push_back(t->index);
    }
    if (!stay.empty()) {
      auto& slot = table[{bits, cell}];
      slot.insert(slot.end(), stay.begin(), stay.end());
    }
    if (!small.empty()) split(small, table, h);
  }
}

}  // namespace

std::vector<ir::MeshCollider> mesh_cells(std::span<const Vec3> points, std::span<const Tri> triangles,
                                         uint32_t flags, std::optional<uint32_t> number) {
  check_tris(triangles, points.size());
  static constexpr float LEVELS[] = {1024, 8192, 65536, 524288};
  std::vector<mesh_cells_detail::Tri> by_level[4];
  for (size_t i = 0; i < triangles.size(); ++i) {
    const Vec3 a = points[triangles[i][0]], b = points[triangles[i][1]], c = points[triangles[i][2]];
    if (!(tesk::length(tesk::cross(b - a, c - a)) > 1e-6f)) continue;
    Vec3 lo = tesk::vmin(a, tesk::vmin(b, c)), hi = tesk::vmax(a, tesk::vmax(b, c));
    float extent = std::fmax(0.0f, std::fmax(hi.x - lo.x, std::fmax(hi.y - lo.y, hi.z - lo.z)));
    // The bounds repeat LEVELS and have to change with it. An extent of 3000 gives level 1, cubes
    // of 8192. A level's triangles are longer than the side of the level before, so dividing them
    // never reaches a size that level uses.
    size_t level = extent <= 1024 ? 0 : extent <= 8192 ? 1 : extent <= 65536 ? 2 : 3;
    by_level[level].push_back({i, (a + b + c) / 3.0f, extent});
  }
  CellTable table;
  for (size_t l = 0; l < 4; ++l) split(by_level[l], table, LEVELS[l]);
  std::vector<ir::MeshCollider> out;
  out.reserve(table.size());
  for (const auto& [key, positions] : table) {
    ir::MeshCollider mc;
    std::unordered_map<size_t, uint32_t> vertex_of;
    for (size_t t : positions) {
      for (size_t idx : triangles[t]) {
        // Numbers vertices by first use within the cube: triangles (7,3,9) and (9,3,4) give
        // vertices 7, 3, 9, 4 and indices 0, 1, 2, 2, 1, 3.
        auto [it, fresh] = vertex_of.emplace(idx, uint32_t(mc.vertices.size()));
        if (fresh) mc.vertices.push_back(points[idx]);
        mc.indices.push_back(it->second);
      }
    }
    mc.flags = flags;
    mc.material = number;
    out.push_back(std::move(mc));
  }
  return out;
}

}  // namespace tesk_bake::hull
