/*
 * Spreads sound probes through the walkable space of a level and links those that can hear each
 * other. `build` picks a lattice spacing, drops columns through a copy of the world with its doors
 * open, adds seeds at doors, ladders and spawns, and indexes the result. Neighbour search then
 * runs in parallel against the finished index, and one serial loop turns the candidates into
 * two-way edges, so the outcome does not depend on thread timing. Enclosure and size are measured
 * last, from rays in the open world. Distances are traced in level units and stored in metres, 32
 * units to the metre.
 */
#include "passes/acoustics/probes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <variant>

#include "core/pool.h"
#include "core/text.h"
#include "passes/spawns/spawns.h"

namespace tesk_bake::bake::acoustics::probes {

using tesk::Vec3;
using tesk_trace::World;

namespace {

// Runs `item(i)` for i in [0, n) on the pool, collecting in order, and calls
// `done(end)`, one call at a time, for each batch of `batch` items once it and every batch
// before it are through: the calls a batch-at-a-time loop makes, without its wait at
// every batch end for the slowest item. When items fail, the error of the lowest
// failing index is thrown after the batches before it are reported.
template <typename T, typename F, typename D>
std::vector<T> batched(size_t n, size_t batch, F&& item, D&& done) {
  std::vector<T> out;
  out.reserve(n);
  // With one thread a plain loop gives the same calls, and an exception from `item` or `done`
  // simply leaves it.
  if (tesk::pool::threads() <= 1) {
    for (size_t b = 0; b < n; b += batch) {
      const size_t e = std::min(n, b + batch);
      for (size_t i = b; i < e; ++i) out.push_back(item(i));
      done(e);
    }
    return out;
  }
  // Optional slots let workers finish in any order without `T` needing a default value. For n = 20
  // and batch = 8 there are (20 + 7) / 8 = 3 batches, whose counters start at 8, 8 and 4.
  std::vector<std::optional<T>> slots(n);
  const size_t batches = (n + batch - 1) / batch;
  std::unique_ptr<std::atomic<size_t>[]> left(new std::atomic<size_t>[batches]);  // items not through
  for (size_t b = 0; b < batches; ++b) left[b].store(std::min(batch, n - b * batch), std::memory_order_relaxed);
  // The lowest failing index so far, n while there is none. Items below it still run after a
  // failure, so the error kept at the end is that of the lowest failing index whatever the thread
  // order.
  std::atomic<size_t> first_bad{n};
  std::atomic<bool> stop{false};
  std::exception_ptr err, done_err;
  std::mutex m;
  size_t reported = 0;
  // Moves `reported` over the finished batches and stops at the first unfinished or failed one.
  // The counter has no lock, so the pool must not run two watch callbacks at once.
  auto report_through = [&] {
    for (; reported < batches; ++reported) {
      const size_t e = std::min(n, (reported + 1) * batch);
      // A failure is recorded before its item counts as through.
      if (left[reported].load(std::memory_order_acquire) != 0 || first_bad.load() < e) break;
      done(e);
    }
  };
  tesk::pool::for_each_watched(
      n,
      [&](size_t i) {
        if (i < first_bad.load(std::memory_order_relaxed) && !stop.load(std::memory_order_relaxed)) {
          try {
            slots[i].emplace(item(i));
          } catch (...) {
            std::lock_guard<std::mutex> g(m);
            // Checked again under the lock, because another worker may have recorded a lower index
            // since the first test.
            if (i < first_bad.load()) {
              first_bad.store(i);
              err = std::current_exception();
            }
          }
        }
        // Skipped and failed items count down too, or their batch would never be through. The
        // release pairs with the acquire in `report_through`.
        left[i / batch].fetch_sub(1, std::memory_order_release);
      },
      [&](size_t) {
        // A listener that throws ends the loop as it would between batches: the items
        // left are skipped, and the error goes on once the loop is through.
        if (done_err) return;
        try {
          report_through();
        } catch (...) {
          done_err = std::current_exception();
          stop.store(true);
        }
      },
      30, "acoustic batches");
  // A listener's error wins over an item's. Without one, the last batches may still be unreported,
  // so they are reported before an item error is thrown.
  if (done_err) std::rethrow_exception(done_err);
  report_through();
  if (err) std::rethrow_exception(err);
  // No error was thrown, so every item ran and every slot holds a value.
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Hashes v to a fraction in [0, 1], both ends included, from 16 mixed bits. The same v gives the
// same offset, which keeps the lattice repeatable.
float jitter(uint32_t v) {
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  return float(((v >> 12) ^ v) & 0xFFFFu) / 65535.0f;
}

// Cells needed to cover an extent, rounded up: 1000 units at spacing 96 give 11. A flat extent
// still gets one cell.
int32_t lattice_count(float extent, float spacing) {
  return std::max(tesk::text::saturate_i32(std::ceil(double(extent / spacing))), 1);
}

// The feet heights of the floors in one column, at most 8, from the top down.
void scan_column(const World& open, const PlayerBox& box, Vec3 lo, Vec3 hi, float x, float z,
                 std::vector<Vec3>& out) {
  // Starts with the feet two half heights above the top of the bounds and works down.
  float y = hi.y + 2 * box.player_half.y;
  int found = 0;
  for (int step = 0; step < 512 && found < 8; ++step) {
    if (y < lo.y) break;
    const tesk_trace::Trace t =
        tesk_trace::trace_box(open, box.player_half, {x, y, z}, {x, y - 4096, z}, box.skin);
    if (t.start_solid) {
      float below = y;
      if (t.collider && *t.collider < open.collider_count()) {
        const tesk_trace::Collider& c = open.collider(*t.collider);
        // Just below that brush, so a thick solid is passed in one step.
        if (std::holds_alternative<tesk_trace::Planes>(c.shape)) below = c.bounds.lo.y - 2 * box.player_half.y - 1;
      }
      // Goes down at least 16 units, so the loop advances even when the collider is unknown or not
      // a brush. With a half height of 36 and a brush bottom at 100, the feet go to 27 and the
      // head to 99.
      y = std::min(y - 16, below);
      continue;
    }
    // Nothing within 4096 units, or a floor below the bounds, ends the column.
    if (!(t.fraction < 1) || t.end.y < lo.y) break;
    out.push_back({x, t.end.y + box.player_eye, z});
    ++found;
    // Restarts a little below the floor just found, so the next trace does not report it again.
    y = t.end.y - 8;
  }
}

}  // namespace

World open_world(const World& world, std::span<const Door> doors) {
  // A copy, since the caller's world must keep its doors shut: `candidates_of` traces both to tell
  // a wall from a door.
  World open = world;
  for (const Door& d : doors)
    for (uint32_t c : d.colliders) open.set_enabled(c, false);
  return open;
}

uint64_t columns_at(Vec3 lo, Vec3 hi, float spacing) {
  // Uses the same cell counts as `scatter`, so the two agree. The product is taken in 64 bits
  // because two large 32-bit counts could overflow.
  return uint64_t(lattice_count(hi.x - lo.x, spacing)) * uint64_t(lattice_count(hi.z - lo.z, spacing)) * 2;
}

std::vector<Vec3> scatter(const World& open, const PlayerBox& box, Vec3 lo, Vec3 hi, float spacing,
                          const std::function<void(float)>& progress) {
  const uint32_t nx = uint32_t(lattice_count(hi.x - lo.x, spacing));
  const uint32_t nz = uint32_t(lattice_count(hi.z - lo.z, spacing));
  // One work item is a row of columns at one x step of one lattice; the first nx items belong to
  // the first lattice, the rest to the second.
  const size_t items = size_t(nx) * 2;
  auto columns = batched<std::vector<Vec3>>(
      items, 8,
      [&](size_t item) {
        const uint32_t flag = item < nx ? 0 : 1;
        const uint32_t t = uint32_t(item - size_t(flag) * nx);
        const float w = flag == 0 ? 0.25f : 0.75f;
        std::vector<Vec3> pts;
        for (uint32_t i = 0; i < nz; ++i) {
          // Shifting k by one for the second lattice feeds the hash other inputs than the first
          // lattice has at the same i and t.
          const uint32_t k = i + flag;
          const float ja = jitter((k * 0x85EBCA77u) ^ (t * 0x9E3779B1u));
          const float jb = jitter((k * 0x9E3779B1u) ^ (t * 0x85EBCA77u));
          // The jitter moves a point at most 0.15 of the spacing, so the lattices keep to
          // 0.10..0.40 and 0.60..0.90 of a cell. For t = 2 in the first lattice at spacing 96, x
          // lies within 14.4 of lo.x + 216.
          const float x = ((ja - 0.5f) * 0.3f + float(t) + w) * spacing + lo.x;
          const float z = ((jb - 0.5f) * 0.3f + float(i) + w) * spacing + lo.z;
          scan_column(open, box, lo, hi, x, z, pts);
        }
        return pts;
      },
      [&](size_t done) {
        if (progress) progress(float(done) / float(items));
      });
  std::vector<Vec3> out;
  // Joined in item order, which fixes each point's index; `survives_thinning` decides by that
  // index.
  for (auto& c : columns) out.insert(out.end(), c.begin(), c.end());
  return out;
}

bool survives_thinning(uint32_t k, size_t count) {
  const uint32_t q = (k * 0x9E3779B1u) ^ 0xA9728941u;
  const uint32_t u = (q ^ (q >> 15)) * 0x2C1B3C6Du;
  const uint32_t h = ((u >> 12) ^ u) & 0xFFFFu;
  // Compares a repeatable fraction with the share to keep: 12000 points give 0.5, so about half
  // stay. Subtracting and adding 0.5 rounds small fractions, so dropping the pair could change
  // which points survive.
  return float(h) / 65535.0f - 0.5f + 0.5f < 6000.0f / float(count);
}

namespace {

// A neighbour in range, with no edge when the line to it is blocked. Blocked ones are kept because
// the ray from the other end may have passed, and `build` then still counts the pair.
struct Candidate {
  uint32_t target = 0;
  float distance = 0;
  std::optional<Edge> edge;
};

std::vector<Vec3> seeds_of(const World& open, std::span<const Door> doors, std::span<const Vec3> spawns,
                           const PlayerBox& box) {
  std::vector<Vec3> seeds;
  std::unordered_set<uint32_t> teams;
  for (const Door& d : doors) {
    // The first door of a team stands for all of it, so a double door gets one pair of seeds.
    if (!teams.insert(d.team).second) continue;
    const Vec3 c = tesk::center(d.aabb), size = tesk::extent(d.aabb);
    // The thinner horizontal side is taken as the way through. A door 8 by 64 gets its seeds 4 +
    // 32 = 36 units from its centre, one on either side.
    const bool along_x = size.x < size.z;
    const Vec3 axis = along_x ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    const float half = (along_x ? size.x : size.z) * 0.5f + 32;
    seeds.push_back(c + axis * half);
    seeds.push_back(c - axis * half);
  }
  for (uint32_t i = 0; i < open.collider_count(); ++i) {
    const tesk_trace::Collider& c = open.collider(i);
    if (!c.ladder) continue;
    seeds.push_back({(c.bounds.lo.x + c.bounds.hi.x) / 2, c.bounds.hi.y + 24, (c.bounds.lo.z + c.bounds.hi.z) / 2});
  }
  // Probes are eye points, so spawn positions are raised by the eye height.
  for (Vec3 s : spawns) seeds.push_back(s + Vec3{0, box.player_eye, 0});
  return seeds;
}

std::vector<Candidate> candidates_of(const Graph& g, const World& world, const World& open, std::span<const Door> doors,
                                     const PlayerBox& box, uint32_t i) {
  std::vector<uint32_t> near;
  const Vec3 p = g.probes[i].position;
  g.near(p, near);
  std::vector<Candidate> out;
  for (uint32_t j : near) {
    if (j == i) continue;
    const Vec3 q = g.probes[j].position;
    const float l = tesk::length(q - p);
    // `near` lists the nearest first, so the first probe beyond CELL ends the search; a distance
    // that is not a number ends it too.
    if (!(l <= CELL)) break;
    Candidate c{j, l, std::nullopt};
    std::optional<uint32_t> door;
    // Closer than one unit there is no usable ray direction, so the pair is linked with no door.
    // For longer lines a hit in the last unit does not block.
    if (l >= 1) {
      if (auto hit = tesk_trace::ray(open, p, q - p, l); hit && hit->distance < l - 1) {
        out.push_back(c);
        continue;
      }
      // The line is clear with the doors open, so a door collider met here is a closed door in the
      // way. The first hit alone is looked at, so one team at most is recorded.
      if (auto hit = tesk_trace::ray(world, p, q - p, l); hit && hit->distance < l - 1 && hit->collider &&
                                                          *hit->collider < world.collider_count()) {
        const auto& d = world.collider(*hit->collider).door;
        if (d && *d < doors.size()) door = doors[*d].team;
      }
    }
    c.edge = Edge{door, j, l / 32, narrow_between(open, box, p, q, l)};
    out.push_back(c);
  }
  return out;
}

// The 26 directions with components in {-1, 0, 1}, x outermost, then y, then z.
std::array<Vec3, 26> directions() {
  std::array<Vec3, 26> d;
  size_t n = 0;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z)
        if (x || y || z) d[n++] = *tesk::normalized(Vec3{float(x), float(y), float(z)});
  return d;
}

}  // namespace

std::optional<Vec3> land(const World& open, const PlayerBox& box, Vec3 p) {
  for (float dy : {0.0f, 16.0f, 32.0f, -16.0f, 48.0f}) {
    const Vec3 q = p + Vec3{0, dy, 0};
    // Start and end are the same point, so the trace serves purely as an overlap test.
    if (!tesk_trace::trace_box(open, {4, 4, 4}, q, q, box.skin).start_solid) return q;
  }
  return std::nullopt;
}

bool narrow_between(const World& open, const PlayerBox& box, Vec3 p, Vec3 q, float l) {
  if (l < 1) return false;
  // Pulls both ends in by a quarter of the distance, at most 36, so walls right beside a probe
  // weigh less. At l = 100 the sweep covers the middle 50 units, at l = 400 the middle 328.
  const float v = std::min(l * 0.25f, 36.0f);
  const Vec3 r = (q - p) / l, f{0, 12 - box.player_eye, 0};
  const Vec3 a = p + r * v + f, b = q - r * v + f;
  const Vec3 half{36, 36, 36};
  const tesk_trace::Trace t = tesk_trace::trace_box(open, half, a, b, box.skin);
  // A start in solid says nothing about the way between, so the sweep is repeated from the other
  // end. The pair then counts as wide only if that sweep gets through unhindered.
  if (!t.start_solid) return t.fraction < 1;
  const tesk_trace::Trace back = tesk_trace::trace_box(open, half, b, a, box.skin);
  return back.fraction < 1 || back.start_solid;
}

Graph build(const World& world, std::span<const Door> doors, std::span<const Vec3> spawns, const PlayerBox& box,
            const tesk::Box3& bounds, const tesk::Progress& progress) {
  const World open = open_world(world, doors);
  tesk::report(progress, "acoustic lattice", 0);
  const Vec3 lo = bounds.lo, hi = bounds.hi;
  const float ex = hi.x - lo.x, ez = hi.z - lo.z;
  // Aims at about 60000 columns over both lattices, with 96 as the finest spacing. Bounds of 30720
  // by 16000 give 128, that is 240 * 125 * 2 = 60000 columns. The floor of 1 on the area covers
  // flat bounds.
  const float s0 = std::fmax(std::sqrt(std::fmax(ex * ez, 1.0f) * 2 / 60000), 96.0f);
  float s = s0;
  if (columns_at(lo, hi, s0) > 24000) {
    const auto coarse = scatter(open, box, lo, hi, 4 * s0, [&](float f) {
      tesk::report(progress, "acoustic lattice", 0.2f * f);
    });
    // A pass at four times the spacing measures floors per column, scaled up to the fine lattice:
    // 1920 points in 3840 coarse columns predict 30000 points for 60000.
    const double estimate = double(coarse.size()) / double(std::max<uint64_t>(columns_at(lo, hi, 4 * s0), 1)) *
                            double(columns_at(lo, hi, s0));
    // Point count falls with the square of the spacing, so 30000 expected points widen 128 by
    // sqrt(5) * 1.05 to about 300. The extra 5% aims slightly below 6000.
    if (estimate > 6000) s = s0 * std::sqrt(float(estimate / 6000)) * 1.05f;
  }
  std::vector<Vec3> lattice = scatter(open, box, lo, hi, s, [&](float f) {
    tesk::report(progress, "acoustic lattice", 0.2f + 0.8f * f);
  });
  if (lattice.size() > 6000) {
    std::vector<Vec3> kept;
    for (size_t k = 0; k < lattice.size(); ++k)
      if (survives_thinning(uint32_t(k), lattice.size())) kept.push_back(lattice[k]);
    lattice = std::move(kept);
  }

  Graph g;
  for (Vec3 p : lattice) g.probes.push_back({p});
  // Seeds join after the thinning, so no door, ladder or spawn loses its probe to it; a seed is
  // dropped only when `land` finds no free place.
  for (Vec3 seed : seeds_of(open, doors, spawns, box))
    if (auto p = land(open, box, seed)) g.probes.push_back({*p});
  g.columns = columns_at(lo, hi, s);
  g.spacing = s;
  // Must come before the neighbour search, which reads the index through `near` from several
  // threads.
  g.index();
  tesk::report(progress, "acoustic edges", 0);

  const size_t n = g.probes.size();
  const auto cands = batched<std::vector<Candidate>>(
      n, 256, [&](size_t i) { return candidates_of(g, world, open, doors, box, uint32_t(i)); },
      [&](size_t done) { tesk::report(progress, "acoustic edges", float(done) / float(n)); });

  // At most 14 counted neighbours per probe; a pair already linked from the other end
  // counts without adding a second edge.
  std::vector<std::vector<Edge>> lists(n);
  std::unordered_set<uint64_t> pairs;
  // Serial and in probe order, since earlier links use up the places of later probes. A list can
  // still grow past 14, because the back edge is added without looking at the target's count.
  for (uint32_t i = 0; i < n; ++i) {
    int counted = 0;
    for (const Candidate& c : cands[i]) {
      if (counted >= 14) break;
      // The smaller index goes in the high half, so both directions share a key: 5 to 3 and 3 to 5
      // both give 3 above 5.
      const uint64_t key = (uint64_t(std::min(i, c.target)) << 32) | std::max(i, c.target);
      if (pairs.count(key)) {
        ++counted;
        continue;
      }
      if (!c.edge) continue;
      pairs.insert(key);
      lists[i].push_back(*c.edge);
      Edge back = *c.edge;
      back.target = i;
      lists[c.target].push_back(back);
      ++counted;
    }
  }
  // Flattens the lists. A probe's edges run from its `first_edge` to that of the next probe, or to
  // the end of `edges` for the last.
  for (uint32_t i = 0; i < n; ++i) {
    g.probes[i].first_edge = uint32_t(g.edges.size());
    g.edges.insert(g.edges.end(), lists[i].begin(), lists[i].end());
  }

  tesk::report(progress, "acoustic enclosure", 0);
  static const std::array<Vec3, 26> dirs = directions();
  struct Open {
    float enclosure, size;
  };
  const auto measured = batched<Open>(
      n, 256,
      [&](size_t i) {
        int hits = 0;
        float sum = 0;
        for (const Vec3& d : dirs) {
          if (auto hit = tesk_trace::ray(open, g.probes[i].position, d, 1440)) {
            ++hits;
            sum += hit->distance / 32;
          } else {
            // A miss counts as the full ray, 1440 / 32 = 45 metres. With 13 hits at 320 units and
            // 13 misses, enclosure is 0.5 and size (130 + 585) / 26 = 27.5.
            sum += 45;
          }
        }
        return Open{float(hits) / 26, sum / 26};
      },
      [&](size_t done) { tesk::report(progress, "acoustic enclosure", float(done) / float(std::max<size_t>(n, 1))); });
  for (size_t i = 0; i < n; ++i) {
    g.probes[i].enclosure = measured[i].enclosure;
    g.probes[i].size = measured[i].size;
  }
  return g;
}

}  // namespace tesk_bake::bake::acoustics::probes
