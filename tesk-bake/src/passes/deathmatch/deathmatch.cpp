/*
 * Adds free-for-all spawns to a level that has too few of its own. Floor samples pass through a
 * chain of filters: standing room, a walk from an existing spawn, and open space around the eye.
 * `spread` then picks points far from each other, and `bake` gives them a facing and appends them.
 * Filtering runs with the doors open, while the last test uses the world with doors shut. The
 * level's spawn list stays untouched until at least four new spawns have passed, and the giving-up
 * paths after sampling leave a note in the report.
 */
#include "passes/deathmatch/deathmatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "core/pool.h"
#include "core/text.h"
#include "level/level.h"
#include "passes/acoustics/acoustics.h"
#include "passes/acoustics/probes.h"
#include "passes/play/play.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::bake::deathmatch {

using tesk::Vec3;
using tesk_trace::World;
using spawns::total_key;

namespace {

constexpr const char* STAGE = "deathmatch spawns";

std::pair<int32_t, int32_t> cell_of(Vec3 p, float s) {
  using tesk::text::saturate_i32;
  // Floor, not truncation, so cells keep their size across zero: at s = 128, x = -10 falls in cell
  // -1 and x = 10 in cell 0. Huge values saturate.
  return {saturate_i32(std::floor(double(p.x / s))), saturate_i32(std::floor(double(p.z / s)))};
}

// The indices of the nine cells around `p`'s cell, x outer, z inner.
template <typename F>
void around(const Index& index, Vec3 p, float s, F&& f) {
  // `s` must be the spacing the index was built with, or the cells do not match.
  const auto [cx, cz] = cell_of(p, s);
  for (int dx = -1; dx <= 1; ++dx)
    for (int dz = -1; dz <= 1; ++dz) {
      // Widened to 64 bits because a saturated cell plus or minus one would overflow; cells
      // outside the 32-bit range are skipped.
      const int64_t x = int64_t(cx) + dx, z = int64_t(cz) + dz;
      if (x < INT32_MIN || x > INT32_MAX || z < INT32_MIN || z > INT32_MAX) continue;
      auto it = index.find({int32_t(x), int32_t(z)});
      if (it == index.end()) continue;
      for (uint32_t i : it->second) f(i);
    }
}

bool good_ground(const tesk_trace::Trace& t) {
  // The ground has to be hit from free space and be no steeper than about 45 degrees, which is
  // where a unit normal has y = 0.7.
  return !t.start_solid && t.fraction < 1 && t.normal && t.normal->y >= 0.7f;
}

// Whether the standing box [lo, hi] touches a hurt volume.
bool touches(const tesk::BakedHurtVolume& v, const tesk::Box3& b) {
  if (!tesk::overlaps({v.lo, v.hi}, b)) return false;
  for (const tesk::Plane& pl : v.planes) {
    const Vec3 n = pl.normal;
    // The corner of the box furthest against the normal. If even that lies in front of a plane,
    // the whole box is outside. For a plane facing up at 100 and a box bottom at 120 the result is
    // 20, so there is no contact; exactly 0 counts as touching.
    const Vec3 corner{n.x > 0 ? b.lo.x : b.hi.x, n.y > 0 ? b.lo.y : b.hi.y, n.z > 0 ? b.lo.z : b.hi.z};
    if (!(tesk::dot(n, corner) - pl.dist <= 0)) return false;
  }
  return true;
}

// Keeps exactly `cap` of the items, evenly.
template <typename T>
void subsample(std::vector<T>& items, size_t cap) {
  const size_t n = items.size();
  if (n <= cap) return;
  std::vector<T> kept;
  kept.reserve(cap);
  // Picks at a fixed fractional step and keeps the order: 10 items cut to 4 use step 2.5 and keep
  // indices 0, 2, 5 and 7.
  const double step = double(n) / double(cap);
  for (size_t k = 0; k < cap; ++k)
    kept.push_back(items[std::min<size_t>(n - 1, tesk::text::saturate_u64(double(k) * step))]);
  items = std::move(kept);
}

std::array<Vec3, 26> room_directions() {
  std::array<Vec3, 26> d;
  size_t n = 0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k)
        if (i || j || k) d[n++] = *tesk::normalized(Vec3{float(i), float(j), float(k)});
  return d;
}

}  // namespace

std::optional<Vec3> standable(const tesk::BakedLevel& level, const World& open, const PlayerBox& box, Vec3 q) {
  // Samples are eye points, while the traces and the returned point use the feet.
  const Vec3 f = q - Vec3{0, box.player_eye, 0};
  // Keeps a margin of 64 above the kill height; the negated test also refuses a height that is not
  // a number.
  if (!(f.y >= level.kill_y + 64)) return std::nullopt;
  const Vec3 from = f + spawns::lift(box);
  const tesk_trace::Trace t = tesk_trace::trace_box(open, box.player_half, from, from - Vec3{0, 64, 0}, box.skin);
  if (!good_ground(t)) return std::nullopt;
  if (t.collider && *t.collider < level.colliders.size() && (level.colliders[*t.collider].flags & tesk::COLLIDER_SKY))
    return std::nullopt;
  const Vec3 g = t.end;
  if (!spawns::stands_free(open, box, g)) return std::nullopt;
  const Vec3 h = box.player_half;
  // Tests one point at half the box height, so shallow water around the feet does not rule a place
  // out.
  if (open.water_at(g + Vec3{0, h.y, 0})) return std::nullopt;
  const tesk::Box3 stand{{g.x - h.x, g.y, g.z - h.z}, {g.x + h.x, g.y + 2 * h.y, g.z + h.z}};
  for (const tesk::BakedHurtVolume& v : level.hurt_volumes)
    if (touches(v, stand)) return std::nullopt;
  for (const tesk_trace::Trigger& tr : open.triggers) {
    // A trigger is skipped when both gametype masks are known and share no bit. If either is
    // missing, the trigger counts.
    if (open.gametypes && tr.gametypes && (*open.gametypes & *tr.gametypes) == 0) continue;
    if (tesk::overlaps(tr.box, stand)) return std::nullopt;
  }
  // Returns the traced ground position, not the sample, so later steps start from where the box
  // came to rest.
  return g;
}

Index index(std::span<const Vec3> points, float spacing) {
  Index out;
  // Stores positions in `points`, so the points must not be reordered afterwards. Indices within a
  // cell are ascending.
  for (uint32_t i = 0; i < points.size(); ++i) out[cell_of(points[i], spacing)].push_back(i);
  return out;
}

namespace {

// Whether a player walks from a to b: steps of at most 32 units, each a sweep across
// at step height and one down to the ground.
bool walks(const World& open, const PlayerBox& box, Vec3 a, Vec3 b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  const float h = std::sqrt(dx * dx + dz * dz), rise = b.y - a.y;
  // A cheap refusal before any trace: a drop of more than 220, or a climb steeper than 45 degrees
  // plus one 18-unit step. Over 100 units across, the limit is 118 up.
  if (rise < -220 || rise > h + 18) return false;
  if (h < 1) return std::fabs(rise) <= 18;
  // The factor is 1/32, so 100 units across become 4 steps of 25.
  const int64_t n = std::max<int64_t>(1, int64_t(std::ceil(h * 0.03125f)));
  const float sx = dx / float(n), sz = dz / float(n);
  // The skin margins cancel out: starting `up` above the ground and sweeping `down` ends 220 below
  // it, the same limit as for the whole drop.
  const float up = 2 * box.skin + 18, down = 238 + 2 * box.skin;
  float c = a.y, px = a.x, pz = a.z;
  for (int64_t k = 1; k <= n; ++k) {
    // Starts where the last step landed but aims at the straight line from a to b, so small
    // sideways errors do not add up.
    const Vec3 from{px, c + up, pz}, to{a.x + float(k) * sx, c + up, a.z + float(k) * sz};
    const tesk_trace::Trace across = tesk_trace::trace_box(open, box.player_half, from, to, box.skin);
    // Touching anything on the way across fails the walk; there is no sliding along walls.
    if (across.start_solid || across.fraction < 1) return false;
    const tesk_trace::Trace fall =
        tesk_trace::trace_box(open, box.player_half, across.end, across.end - Vec3{0, down, 0}, box.skin);
    if (!good_ground(fall)) return false;
    c = fall.end.y;
    px = fall.end.x;
    pz = fall.end.z;
  }
  // The walk may have ended on another floor above or below b, so the final height has to be
  // within 32.
  return std::fabs(c - b.y) <= 32;
}

}  // namespace

std::vector<uint32_t> reachable(const World& open, const PlayerBox& box, std::span<const Vec3> points,
                                const Index& idx, float s, std::span<const Vec3> anchors) {
  const uint32_t n = uint32_t(points.size());
  std::vector<uint32_t> seeds;
  for (Vec3 a : anchors) {
    std::optional<uint32_t> best;
    float best_d = 0;
    around(idx, a, s, [&](uint32_t i) {
      const Vec3 p = points[i];
      const float hd = std::sqrt((p.x - a.x) * (p.x - a.x) + (p.z - a.z) * (p.z - a.z));
      // An anchor takes its nearest sample by horizontal distance, within 1.5 spacings (192 at s =
      // 128) and 64 units of height. An anchor with no such sample gives no seed.
      if (!(hd <= 1.5f * s && std::fabs(p.y - a.y) <= 64)) return;
      if (!best || hd < best_d) best = i, best_d = hd;
    });
    if (best) seeds.push_back(*best);
  }
  // Sorted for the binary search at the end, and unique so that no point enters the first frontier
  // twice.
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
  // With nothing to start from, reachability cannot be judged, so every point is passed on.
  if (seeds.empty()) {
    std::vector<uint32_t> all(n);
    for (uint32_t i = 0; i < n; ++i) all[i] = i;
    return all;
  }

  // Points that share a ladder are linked without a walk. A ladder's points are all
  // linked to each other, so a ladder of three or more gives each of its points two
  // edges at least: such groups are expanded once, without listing their pairs.
  std::vector<std::vector<uint32_t>> ladders;
  std::map<uint32_t, std::vector<uint32_t>> ladders_of;  // point -> ladder groups
  for (uint32_t c = 0; c < open.collider_count(); ++c) {
    const tesk_trace::Collider& col = open.collider(c);
    if (!col.ladder) continue;
    const tesk::Box3 b = col.bounds;
    std::vector<uint32_t> on;
    // The points are sorted by x first.
    auto it = std::lower_bound(points.begin(), points.end(), b.lo.x - 48,
                               [](Vec3 p, float x) { return total_key(p.x) < total_key(x); });
    // Relies on the caller having sorted `points` by x: the scan starts at the ladder's left edge
    // less 48 and ends past its right edge plus 48.
    for (; it != points.end() && !(it->x > b.hi.x + 48); ++it) {
      const Vec3 p = *it;
      if (p.x >= b.lo.x - 48 && p.z >= b.lo.z - 48 && p.z <= b.hi.z + 48 && p.y >= b.lo.y - 32 &&
          p.y <= b.hi.y + 24)
        on.push_back(uint32_t(it - points.begin()));
    }
    if (on.size() < 2) continue;
    for (uint32_t i : on) ladders_of[i].push_back(uint32_t(ladders.size()));
    ladders.push_back(std::move(on));
  }

  const float r = 1.6f * s;
  std::vector<uint8_t> visited(n, 0), rich(n, 0), expanded(ladders.size(), 0);
  // Pairs are stored smaller index first, so a link found from both ends counts once in the
  // degrees.
  std::set<std::pair<uint32_t, uint32_t>> edges;
  std::vector<uint32_t> frontier = seeds, next;
  for (uint32_t i : seeds) visited[i] = 1;
  auto reach = [&](uint32_t b) {
    if (!visited[b]) {
      visited[b] = 1;
      next.push_back(b);
    }
  };
  // Every visited point is expanded once and what it links does not depend on the
  // order, so the fill runs a frontier at a time with the walks in parallel.
  while (!frontier.empty()) {
    // The workers read shared data and return their own lists; `visited`, `edges` and `next`
    // change only in the serial loop below.
    const auto linked = tesk::pool::map_ordered<std::vector<uint32_t>>(frontier.size(), [&](size_t k) {
      const uint32_t a = frontier[k];
      std::vector<uint32_t> near, out;
      around(idx, points[a], s, [&](uint32_t i) { near.push_back(i); });
      std::sort(near.begin(), near.end());
      for (uint32_t b : near) {
        // Links reach 1.6 spacings, compared squared and including height: 204.8 units at s = 128.
        if (b == a || tesk::length_sq(points[b] - points[a]) > r * r) continue;
        if (walks(open, box, points[a], points[b])) out.push_back(b);
      }
      return out;
    });
    next.clear();
    for (size_t k = 0; k < frontier.size(); ++k) {
      const uint32_t a = frontier[k];
      for (uint32_t b : linked[k]) {
        edges.insert({std::min(a, b), std::max(a, b)});
        reach(b);
      }
      auto it = ladders_of.find(a);
      if (it == ladders_of.end()) continue;
      for (uint32_t g : it->second) {
        // Each ladder group is opened by the first of its points to be handled, which reaches all
        // the others at once.
        if (expanded[g]) continue;
        expanded[g] = 1;
        const auto& on = ladders[g];
        // Two points on a ladder give each other just one edge, so the pair is recorded and
        // counted like a walk. `on` is ascending, which matches the key order of `edges`.
        if (on.size() == 2) edges.insert({on[0], on[1]});
        for (uint32_t b : on) {
          if (on.size() > 2) rich[b] = 1;
          reach(b);
        }
      }
    }
    std::swap(frontier, next);
  }
  std::vector<uint64_t> degree(n, 0);
  for (const auto& [a, b] : edges) ++degree[a], ++degree[b];
  std::vector<uint32_t> out;
  // Drops visited points with a single link, as dead ends, unless an anchor chose them. `rich`
  // stands in for the ladder edges that were not listed.
  for (uint32_t i = 0; i < n; ++i)
    if (visited[i] && (rich[i] || degree[i] > 1 || std::binary_search(seeds.begin(), seeds.end(), i)))
      out.push_back(i);
  return out;
}

bool roomy(const World& open, const PlayerBox& box, Vec3 p) {
  static const std::array<Vec3, 26> dirs = room_directions();
  const Vec3 eye = p + Vec3{0, box.player_eye, 0};
  float sum = 0;
  for (const Vec3& d : dirs) {
    auto hit = tesk_trace::ray(open, eye, d, 1440);
    sum += hit ? hit->distance * 0.03125f : 45;
  }
  // The mean free distance must reach 2.5 metres, a sum of 65 over 26 rays. A ray that hits
  // nothing adds 45, so one long opening leaves 20 for the other 25, or 0.8 metres each.
  return sum / 26 >= 2.5f;
}

std::vector<Vec3> spread(std::span<const Vec3> points, Vec3 centre, size_t wanted, float min_distance) {
  std::vector<Vec3> chosen;
  if (points.empty() || wanted == 0) return chosen;
  // The first pick is the point furthest from `centre`; on a tie the lowest index wins.
  size_t first = 0;
  for (size_t i = 1; i < points.size(); ++i)
    if (total_key(tesk::length_sq(points[i] - centre)) > total_key(tesk::length_sq(points[first] - centre)))
      first = i;
  chosen.push_back(points[first]);
  // For each point, the squared distance to its nearest chosen point. Updating it after a pick
  // saves comparing with all earlier picks.
  std::vector<float> kept(points.size());
  for (size_t i = 0; i < points.size(); ++i) kept[i] = tesk::length_sq(points[i] - points[first]);
  const float min_sq = min_distance * min_distance;
  while (chosen.size() < wanted) {
    size_t best = 0;
    for (size_t i = 1; i < kept.size(); ++i)
      if (total_key(kept[i]) > total_key(kept[best])) best = i;
    // The best remaining point is too close, so every other one is as well, and fewer than
    // `wanted` come back. A chosen point's own entry is 0, so a positive `min_distance` also
    // prevents picking it twice.
    if (min_sq > kept[best]) break;
    chosen.push_back(points[best]);
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = std::min(kept[i], tesk::length_sq(points[i] - points[best]));
  }
  return chosen;
}

float yaw_toward_open(const World& open, const PlayerBox& box, Vec3 p) {
  const Vec3 eye = p + Vec3{0, box.player_eye, 0};
  std::array<float, 16> d;
  for (int i = 0; i < 16; ++i) {
    const float a = float(i) * 22.5f * (3.14159265358979f / 180);
    // Yaw 0 looks along -z and yaw 90 along -x, so the winning index times 22.5 is the yaw itself.
    auto hit = tesk_trace::ray(open, eye, {-std::sin(a), 0, -std::cos(a)}, 1024);
    d[i] = hit ? hit->distance : 1024;
  }
  int best = 0;
  float best_score = 0;
  for (int i = 0; i < 16; ++i) {
    // Neighbouring directions add a quarter each, so a wide view beats a slit: 1024 between two
    // 100s scores 1074, while 900 between two 900s scores 1350.
    const float score = d[i] + 0.25f * (d[(i + 15) % 16] + d[(i + 1) % 16]);
    if (i == 0 || total_key(score) > total_key(best_score)) best = i, best_score = score;
  }
  return std::fmod(float(best) * 22.5f, 360.0f);
}

void bake(tesk::BakedLevel& level, const World& world, const PlayerBox& box, report::Report& report,
          const tesk::Progress& progress) {
  if (level.spawns.empty()) {
    report.note("no spawns to anchor synthesized free-for-all spawns to");
    return;
  }
  // Counts deathmatch and start spawns whose gametype mask is absent or has bit 0 set. Six or more
  // are enough, and the level is left as it is.
  size_t usable = 0;
  for (const tesk::Spawn& sp : level.spawns)
    if ((sp.kind == tesk::SpawnKind::Deathmatch || sp.kind == tesk::SpawnKind::Start) &&
        (!sp.gametypes || (*sp.gametypes & 1)))
      ++usable;
  if (usable > 5) return;
  tesk::report(progress, STAGE, 0);

  const std::vector<acoustics::Door> doors = acoustics::doors_of(level);
  const World open = acoustics::probes::open_world(world, doors);
  const tesk::Box3 bounds = play_bounds(level);
  const Vec3 lo = bounds.lo, hi = bounds.hi;
  // Aims at about 40000 columns, never finer than 128. Bounds of 40960 by 32000 give 256, that is
  // 160 * 125 * 2 columns.
  const float s = std::fmax(128.0f, std::sqrt(2 * std::fmax(1.0f, (hi.x - lo.x) * (hi.z - lo.z)) / 40000));
  std::vector<Vec3> samples = acoustics::probes::scatter(open, box, lo, hi, s, [&](float f) {
    tesk::report(progress, STAGE, f * 0.35f);
  });
  // A column can yield up to 8 floors, so the samples may outnumber the columns several times.
  subsample(samples, 200000);

  auto stand = tesk::pool::map_ordered<std::optional<Vec3>>(
      samples.size(), [&](size_t i) { return standable(level, open, box, samples[i]); });
  std::vector<Vec3> points;
  for (const auto& p : stand)
    if (p) points.push_back(*p);
  tesk::report(progress, STAGE, 0.5f);
  // x has to be the first key, because `reachable` searches by it. The index is built after the
  // sort since it stores positions in this order.
  std::sort(points.begin(), points.end(), [](Vec3 a, Vec3 b) {
    return std::tuple(total_key(a.x), total_key(a.z), total_key(a.y)) <
           std::tuple(total_key(b.x), total_key(b.z), total_key(b.y));
  });
  const Index idx = index(points, s);

  std::vector<Vec3> anchors;
  // Spawns of every kind serve as anchors. One that is blocked moves to the place `free_spawn`
  // finds, or is left out if there is none.
  for (const tesk::Spawn& sp : level.spawns) {
    if (spawns::stands_free(open, box, sp.pos))
      anchors.push_back(sp.pos);
    else if (auto to = spawns::free_spawn(open, box, sp.pos))
      anchors.push_back(*to);
  }
  std::vector<Vec3> pool;
  for (uint32_t i : reachable(open, box, points, idx, s, anchors)) pool.push_back(points[i]);
  subsample(pool, 40000);
  tesk::report(progress, STAGE, 0.75f);

  const auto room =
      tesk::pool::map_ordered<uint8_t>(pool.size(), [&](size_t i) { return uint8_t(roomy(open, box, pool[i])); });
  std::vector<Vec3> with_room;
  // Starts inside out, so the first point sets both corners. The summary orders the corners again
  // for the case where no point had room.
  Vec3 rlo = tesk::splat(tesk::F32_MAX), rhi = tesk::splat(-tesk::F32_MAX);
  for (size_t i = 0; i < pool.size(); ++i)
    if (room[i]) {
      with_room.push_back(pool[i]);
      rlo = tesk::vmin(rlo, pool[i]);
      rhi = tesk::vmax(rhi, pool[i]);
    }
  report.ffa_candidates = with_room.size();
  const std::string summary = fmt::format(
      "{} floor samples at {:.0f}u over {}..{}, {} standable, {} reachable, {} with room over {}..{}", samples.size(),
      s, spawns::corner_text(lo), spawns::corner_text(hi), points.size(), pool.size(), with_room.size(),
      spawns::corner_text(tesk::vmin(rlo, rhi)), spawns::corner_text(tesk::vmax(rlo, rhi)));
  if (with_room.size() <= 3) {
    report.note("no free-for-all spawns synthesized: " + summary);
    return;
  }

  // Two lattices share each square of side s, so a sample stands for half of it; 1/1024 turns
  // square units into square metres, and each spawn gets 120 of them. At s = 128 a sample is 8
  // square metres, so 600 samples ask for 40 spawns.
  const float area = float(with_room.size()) * s * s * 0.5f * 0.0009765625f / 120.0f;
  const size_t wanted = size_t(std::clamp(std::round(area), 12.0f, 64.0f));
  double cx = 0, cy = 0, cz = 0;
  for (const tesk::Spawn& sp : level.spawns) cx += sp.pos.x, cy += sp.pos.y, cz += sp.pos.z;
  const double ns = double(level.spawns.size());
  const Vec3 centre{float(cx / ns), float(cy / ns), float(cz / ns)};
  std::vector<Vec3> chosen = spread(with_room, centre, wanted, 384);
  // Small levels may not hold four points 384 apart, so the layout is tried once more from the
  // start at half the distance.
  if (chosen.size() < 4) chosen = spread(with_room, centre, wanted, 192);
  if (chosen.size() < 4) {
    report.note("no free-for-all layout spread over them: " + summary);
    return;
  }

  const auto made = tesk::pool::map_ordered<std::optional<tesk::Spawn>>(chosen.size(), [&](size_t i) {
    std::optional<tesk::Spawn> out;
    const Vec3 p = chosen[i];
    // Doors shut: a spot inside a closed door is buried.
    if (!spawns::stands_free(world, box, p)) return out;
    tesk::Spawn sp;
    sp.kind = tesk::SpawnKind::Deathmatch;
    sp.pos = p;
    // The facing is measured with the doors open, so a closed door does not count as a wall.
    sp.yaw = yaw_toward_open(open, box, p);
    sp.gametypes = 1;
    out = sp;
    return out;
  });
  tesk::report(progress, STAGE, 1);
  std::vector<tesk::Spawn> fresh;
  for (const auto& sp : made)
    if (sp) fresh.push_back(*sp);
  // Spots lost to closed doors are not replaced, so the count is checked again before the level is
  // touched.
  if (fresh.size() < 4) {
    report.note("every candidate free-for-all spawn was buried with the doors shut");
    return;
  }
  float nearest = tesk::F32_MAX;
  for (size_t i = 0; i < fresh.size(); ++i)
    for (size_t j = i + 1; j < fresh.size(); ++j)
      nearest = std::min(nearest, tesk::length(fresh[i].pos - fresh[j].pos));
  report.note(
      fmt::format("synthesized {} free-for-all spawns, nearest pair {:.0f}u: {}", fresh.size(), nearest, summary));
  report.spawns_made_ffa = fresh.size();
  // Appended at the end, so the existing spawns keep their indices.
  level.spawns.insert(level.spawns.end(), fresh.begin(), fresh.end());
  report.spawn_points = level.spawns.size();
}

}  // namespace tesk_bake::bake::deathmatch
