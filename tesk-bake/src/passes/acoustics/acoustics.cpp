/*
 * Builds a level's acoustic record: a graph of probes joined by edges, with the probes grouped
 * into rooms. `bake` gathers doors, spawns and bounds, has `build` make the graph and number its
 * rooms, notes the outcome in the report and stores the packed form. Doors that touch share a
 * team, and edges carry that team's number. A probe's edges run from its `first_edge` to the next
 * probe's, so probes and edges must keep their order throughout. `overflow` has to be asked before
 * `to_baked`, which narrows numbers to 16 bits.
 */
#include "passes/acoustics/acoustics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "level/level.h"
#include "passes/acoustics/probes.h"
#include "passes/play/play.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::bake::acoustics {

using tesk::Vec3;

// ---- the graph ----

CellKey cell_of(Vec3 p) {
  using tesk::text::saturate_i32;
  // Floor, not truncation, keeps cells the same width across zero: a coordinate of -1 falls in
  // cell -1, not in 0 with +1. Far positions saturate instead of overflowing the cast.
  return {saturate_i32(std::floor(double(p.x) / CELL)), saturate_i32(std::floor(double(p.y) / CELL)),
          saturate_i32(std::floor(double(p.z) / CELL))};
}

// `near` sees only what was indexed here, so this must run again whenever probes are added, moved
// or reordered.
void Graph::index() {
  cells.clear();
  for (uint32_t i = 0; i < probes.size(); ++i) cells[cell_of(probes[i].position)].push_back(i);
}

// Gathers the probes of the 27 cells around the position, nearest first. Probes less than CELL
// away on each axis are found, but farther ones from those cells are returned too, so a caller
// with a strict range must check distances itself.
void Graph::near(Vec3 position, std::vector<uint32_t>& out) const {
  out.clear();
  const CellKey c = cell_of(position);
  auto in_range = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz) {
        // Widened to 64 bits so that a saturated cell at the edge of the int32 range can step
        // outward without overflow; such neighbours are then skipped.
        const int64_t x = int64_t(c.x) + dx, y = int64_t(c.y) + dy, z = int64_t(c.z) + dz;
        if (!in_range(x) || !in_range(y) || !in_range(z)) continue;
        auto it = cells.find({int32_t(x), int32_t(y), int32_t(z)});
        if (it != cells.end()) out.insert(out.end(), it->second.begin(), it->second.end());
      }
  std::vector<std::pair<int32_t, uint32_t>> keyed;
  keyed.reserve(out.size());
  for (uint32_t i : out) keyed.push_back({spawns::total_key(tesk::length_sq(probes[i].position - position)), i});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = 0; k < keyed.size(); ++k) out[k] = keyed[k].second;
}

namespace {

uint8_t byte_of(float v) {
  // Rounds and caps at 255: an enclosure of 0.5 arrives as 127.5 and is stored as 128, while a
  // size of 300 is stored as 255.
  return uint8_t(std::min(tesk::text::saturate_u32(std::round(double(v))), 255u));
}

}  // namespace

std::optional<std::string> Graph::overflow() const {
  // A stored door of 65535 reads back as no door, so the largest team is 65534.
  for (const Edge& e : edges)
    if (e.door && *e.door >= tesk::codec::ACOUSTIC_NO_DOOR)
      return fmt::format("no acoustics: door team {} does not fit the acoustic record's 16-bit door field", *e.door);
  // Exactly 65536 rooms still fit, as they are numbered 0 to 65535.
  if (rooms.size() > 65536)
    return fmt::format("no acoustics: {} rooms do not fit the acoustic record's 16-bit room field", rooms.size());
  return std::nullopt;
}

tesk::BakedAcoustics Graph::to_baked() const {
  // The casts below would silently cut larger door and room numbers down to other valid ones.
  TESK_ASSERT(!overflow());
  tesk::BakedAcoustics out;
  out.probes.reserve(probes.size());
  for (const Probe& p : probes)
    out.probes.push_back({p.position, p.first_edge, uint16_t(p.room), byte_of(p.enclosure * 255), byte_of(p.size)});
  out.edges.reserve(edges.size());
  // Copied in order, because each probe's `first_edge` is an index into this list.
  for (const Edge& e : edges) {
    tesk::BakedAcousticEdge b;
    if (e.door) b.door = uint16_t(*e.door);
    b.to = e.target;
    b.length = e.length;
    b.blocked = e.narrow;
    out.edges.push_back(b);
  }
  out.rooms = rooms;
  return out;
}

// ---- doors ----

namespace {

// Disjoint sets over indices; a root is its own parent. `find` shortens the path it walked, so it
// changes `parent` even though it only answers a question.
struct UnionFind {
  std::vector<uint32_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  uint32_t find(uint32_t i) {
    uint32_t r = i;
    while (parent[r] != r) r = parent[r];
    while (parent[i] != r) {
      const uint32_t next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  }
};

bool within_2(const tesk::Box3& a, const tesk::Box3& b) {
  // Boxes match when the gap on every axis is at most 2, with exactly 2 included.
  return a.lo.x - 2 <= b.hi.x && b.lo.x - 2 <= a.hi.x && a.lo.y - 2 <= b.hi.y && b.lo.y - 2 <= a.hi.y &&
         a.lo.z - 2 <= b.hi.z && b.lo.z - 2 <= a.hi.z;
}

}  // namespace

std::vector<Door> doors_of(const tesk::BakedLevel& level) {
  std::vector<Door> doors;
  doors.reserve(level.doors.size());
  for (const tesk::BakedDoor& d : level.doors) doors.push_back({{}, {d.lo, d.hi}, 0});
  for (uint32_t i = 0; i < level.colliders.size(); ++i) {
    const auto& owner = level.colliders[i].door;
    // Colliders whose door index is past the list are left without a door.
    if (owner && *owner < doors.size()) doors[*owner].colliders.push_back(i);
  }
  // Touching doors are one team, named by the smallest index. The pairs are found by a
  // sweep over the boxes' low x, which meets every pair the all-pairs test would join.
  const size_t n = doors.size();
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return spawns::total_key(doors[a].aabb.lo.x) < spawns::total_key(doors[b].aabb.lo.x);
  });
  UnionFind uf(n);
  for (size_t a = 0; a < n; ++a) {
    const tesk::Box3& A = doors[order[a]].aabb;
    for (size_t b = a + 1; b < n; ++b) {
      const tesk::Box3& B = doors[order[b]].aabb;
      // Boxes are sorted by low x, so all later ones start at least this far away. With A ending
      // at 10, a box starting at 12 is still tested and one at 13 ends the loop.
      if (B.lo.x - 2 > A.hi.x) break;
      if (!within_2(A, B)) continue;
      const uint32_t ra = uf.find(order[a]), rb = uf.find(order[b]);
      // Linking the larger root under the smaller keeps each root the smallest index of its set:
      // if door 5 touches 2 and 2 touches 7, all three become team 2.
      if (ra != rb) uf.parent[std::max(ra, rb)] = std::min(ra, rb);
    }
  }
  for (uint32_t i = 0; i < n; ++i) doors[i].team = uf.find(i);
  return doors;
}

// ---- rooms ----

tesk::BakedAcousticRoom room_of(float size, float enclosure) {
  tesk::BakedAcousticRoom r;
  r.distance = size;
  r.enclosure = enclosure;
  // Openness is judged first, so an outdoor room gets the same decay whatever its size. Indoors
  // the decay follows size: 10 gives 0.06 * 10 + 0.4 = 1.0, and 20 gives 1.9.
  r.outdoor = enclosure < 0.45f;
  if (r.outdoor) {
    r.decay = 0.35f, r.damping = 0.85f;
  } else if (size < 6) {
    r.decay = 0.45f, r.damping = 0.55f;
  } else if (size < 15) {
    r.decay = 0.06f * size + 0.4f, r.damping = 0.5f;
  } else if (size < 30) {
    r.decay = 0.05f * size + 0.9f, r.damping = 0.4f;
  } else {
    r.decay = 2.2f, r.damping = 0.35f;
  }
  return r;
}

void group_rooms(Graph& g) {
  const uint32_t n = uint32_t(g.probes.size());
  auto edges_of = [&](uint32_t i) {
    const uint32_t b = g.probes[i].first_edge;
    // The last probe has no successor, so its edges run to the end of the list.
    const uint32_t e = i + 1 < n ? g.probes[i + 1].first_edge : uint32_t(g.edges.size());
    return std::span<const Edge>(g.edges.data() + b, e - b);
  };
  UnionFind uf(n);
  for (uint32_t i = 0; i < n; ++i)
    for (const Edge& e : edges_of(i)) {
      // Rooms end at doors and narrow passages; only open edges can merge two probes.
      if (e.door || e.narrow) continue;
      const Probe &a = g.probes[i], &b = g.probes[e.target];
      const float lo = std::min(a.size, b.size), hi = std::max(a.size, b.size);
      // Sizes may differ by up to 2.5 times: 4 and 10 merge, 4 and 11 do not. The floor of 1 keeps
      // tiny sizes from failing on ratio alone. The test is per edge, so the two ends of a long
      // chain can differ by more.
      if (!(std::fabs(a.enclosure - b.enclosure) <= 0.35f && hi <= 2.5f * std::max(lo, 1.0f))) continue;
      const uint32_t ri = uf.find(i), rj = uf.find(e.target);
      if (ri != rj) uf.parent[ri] = rj;
    }
  std::vector<uint32_t> group(n), members(n, 0);
  // A group is named by its root probe, and `members` is counted once here. It is not updated
  // below, so "large" keeps meaning the size before any small group was moved.
  for (uint32_t i = 0; i < n; ++i) ++members[group[i] = uf.find(i)];

  // Groups of three or fewer join the large group they have most edges to.
  for (uint32_t p = 0; p < n; ++p) {
    if (members[group[p]] > 3) continue;
    std::vector<std::pair<uint32_t, uint32_t>> tally;  // group, edges; in first-met order
    // Door and narrow edges count here, unlike above, so a small pocket behind a door can join the
    // room beyond it. Probes move one by one: one already moved counts as part of its new group
    // for those after it, and a small group may be split.
    for (const Edge& e : edges_of(p)) {
      const uint32_t t = group[e.target];
      if (members[t] <= 3 || t == group[p]) continue;
      auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& x) { return x.first == t; });
      if (it == tally.end())
        tally.push_back({t, 1});
      else
        ++it->second;
    }
    // With no large neighbour, the probe stays in its small group, which becomes a room of its
    // own.
    if (tally.empty()) continue;
    auto best = tally.begin();
    // Strictly greater, so a tie goes to the group met first.
    for (auto it = tally.begin(); it != tally.end(); ++it)
      if (it->second > best->second) best = it;
    group[p] = best->first;
  }

  // Maps a group's root to its room number. Rooms are numbered in the order their first probe
  // appears, which leaves no gaps after groups have been emptied.
  std::vector<uint32_t> number(n, UINT32_MAX);
  struct Sum {
    double size = 0, enclosure = 0;
    uint64_t count = 0;
  };
  std::vector<Sum> sums;
  for (uint32_t p = 0; p < n; ++p) {
    uint32_t& r = number[group[p]];
    if (r == UINT32_MAX) {
      r = uint32_t(sums.size());
      sums.push_back({});
    }
    g.probes[p].room = r;
    sums[r].size += g.probes[p].size;
    sums[r].enclosure += g.probes[p].enclosure;
    ++sums[r].count;
  }
  g.rooms.clear();
  // A sum is created only together with its first probe, so `count` is at least 1 in these
  // averages.
  for (const Sum& s : sums)
    g.rooms.push_back(room_of(float(s.size / double(s.count)), float(s.enclosure / double(s.count))));
  g.index();
}

Graph build(const tesk_trace::World& world, std::span<const Door> doors, std::span<const Vec3> spawns,
            const PlayerBox& box, const tesk::Box3& bounds, const tesk::Progress& progress) {
  // Grouping reads the finished probes and edges, so it has to come second; it also fills the
  // index that `near` uses.
  Graph g = probes::build(world, doors, spawns, box, bounds, progress);
  group_rooms(g);
  return g;
}

// ---- the pass ----

void bake(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box, report::Report& report,
          const tesk::Progress& progress) {
  const std::vector<Door> doors = doors_of(level);
  std::vector<Vec3> spawns;
  for (const tesk::Spawn& s : level.spawns) spawns.push_back(s.pos);
  const tesk::Box3 bounds = play_bounds(level);
  const Graph g = build(world, doors, spawns, box, bounds, progress);

  report.acoustic_probes = g.probes.size();
  report.acoustic_edges = g.edges.size();
  report.acoustic_rooms = g.rooms.size();

  // Starts inverted so that the first probe sets both corners. Without probes they stay inverted,
  // and the note below sorts them again with `vmin` and `vmax`.
  Vec3 lo = tesk::splat(tesk::F32_MAX), hi = tesk::splat(-tesk::F32_MAX);
  for (const Probe& p : g.probes) {
    lo = tesk::vmin(lo, p.position);
    hi = tesk::vmax(hi, p.position);
  }
  report.note(fmt::format("acoustic lattice {:.0f}u over {} columns in {}..{}; probes span {}..{}", g.spacing,
                          g.columns, spawns::corner_text(bounds.lo), spawns::corner_text(bounds.hi),
                          spawns::corner_text(tesk::vmin(lo, hi)), spawns::corner_text(tesk::vmax(lo, hi))));

  if (!doors.empty()) {
    // Compares the teams that exist with those named by some edge, to report doors that sound
    // cannot pass through in the graph.
    std::set<uint32_t> teams, crossed;
    for (const Door& d : doors) teams.insert(d.team);
    for (const Edge& e : g.edges)
      if (e.door) crossed.insert(*e.door);
    for (uint32_t t : teams)
      if (!crossed.count(t)) report.note(fmt::format("door team {} has no acoustic edge through it", t));
  }
  if (g.probes.empty()) report.note("no acoustic probes landed");

  // A record that does not fit is dropped whole: the counts return to 0 and the level's acoustics
  // are emptied, while the notes made so far stay in the report.
  if (auto why = g.overflow()) {
    // Stored as it stands the record would name wrong doors or rooms.
    report.acoustic_probes = report.acoustic_edges = report.acoustic_rooms = 0;
    report.note(*why);
    level.acoustics = {};
    return;
  }
  level.acoustics = g.to_baked();
}

}  // namespace tesk_bake::bake::acoustics
