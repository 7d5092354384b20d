/*
 * Moves spawns and teleport destinations out of solid with box traces against a world it only
 * reads. free_spawns and free_teleport_dests test each position with stands_free and hand the
 * stuck ones to free_spawn, which walks the sorted candidates and drops the box to a floor. Both
 * change the level in place and write the outcome to the report.
 */
#include "passes/spawns/spawns.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "level/level.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::bake {

PlayerBox player_box(const report::Options& options) {
  // Filled by position, so the order must match the fields of PlayerBox.
  return PlayerBox{options.player_half, options.skin, options.player_eye};
}

}  // namespace tesk_bake::bake

namespace tesk_bake::bake::spawns {

using tesk::Vec3;

// A box at rest sits about one skin above its floor, so testing it right there could count as
// touching; two skins, 0.25 at the default, keep it clear.
Vec3 lift(const PlayerBox& box) { return {0, 2 * box.skin, 0}; }

bool stands_free(const tesk_trace::World& world, const PlayerBox& box, Vec3 foot) {
  const Vec3 p = foot + lift(box);
  // Start and end are the same point, so this asks only whether the box overlaps something there.
  return !tesk_trace::trace_box(world, box.player_half, p, p, box.skin).start_solid;
}

std::array<Vec3, CANDIDATES> candidates(Vec3 p) {
  // Ordered by the offsets' exact squared lengths (whole numbers): the f32 distance of a
  // diagonal ring point comes out a few ulps short of r * r and would jump ahead of the
  // equally distant point straight up.
  std::array<Vec3, CANDIDATES> c;
  std::array<float, CANDIDATES> key;
  size_t n = 0;
  // 32 points straight up and 5 radii * 8 angles * 4 heights = 160 ring points fill the 192 slots
  // exactly. The arrays are not bounds-checked, so a change to these lists must change CANDIDATES
  // too, and the uint8_t order holds at most 256.
  for (int k = 1; k <= 32; ++k) {
    key[n] = float(4 * k * k);
    c[n++] = {p.x, p.y + float(2 * k), p.z};
  }
  for (float r : {8.0f, 16.0f, 24.0f, 32.0f, 48.0f})
    for (int k = 0; k < 8; ++k) {
      const float a = float(k) * 0.7853982f;
      for (float h : {0.0f, 8.0f, 16.0f, 32.0f}) {
        key[n] = r * r + h * h;
        c[n++] = {p.x + r * std::cos(a), p.y + h, p.z + r * std::sin(a)};
      }
    }
  std::array<uint8_t, CANDIDATES> order;
  std::iota(order.begin(), order.end(), uint8_t(0));
  // The stable sort settles ties: 8 straight up and the ring of radius 8 at height 0 both have key
  // 64, and the point above, built first, stays ahead.
  std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return key[a] < key[b]; });
  std::array<Vec3, CANDIDATES> sorted;
  for (size_t i = 0; i < CANDIDATES; ++i) sorted[i] = c[order[i]];
  return sorted;
}

std::optional<Vec3> free_spawn(const tesk_trace::World& world, const PlayerBox& box, Vec3 p) {
  const Vec3 up = lift(box);
  for (const Vec3& c : candidates(p)) {
    if (!stands_free(world, box, c)) continue;
    const Vec3 from = c + up;
    const tesk_trace::Trace t = tesk_trace::trace_box(world, box.player_half, from, from - Vec3{0, 512, 0}, box.skin);
    // A fraction of 1 means no floor within 512 units, so a candidate over a deep drop is passed
    // over.
    if (t.start_solid || !(t.fraction < 1)) continue;
    // Where the lowered box came to rest, about the epsilon above the floor.
    const Vec3 e = t.end;
    // The landing can lie far below the tested candidate, so it must pass the same standing test
    // the callers use.
    if (!stands_free(world, box, e)) continue;
    return e;
  }
  return std::nullopt;
}

long long whole(float v) { return tesk::text::saturate_i64(std::round(double(v))); }

std::string corner_text(Vec3 p) {
  using tesk::text::saturate_i32;
  return fmt::format("[{}, {}, {}]", saturate_i32(p.x), saturate_i32(p.y), saturate_i32(p.z));
}

void free_spawns(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box,
                 report::Report& report) {
  if (level.spawns.empty()) return;
  std::vector<tesk::Spawn> kept;
  std::vector<std::string> dropped;
  uint64_t freed = 0;
  for (const tesk::Spawn& s : level.spawns) {
    if (stands_free(world, box, s.pos)) {
      kept.push_back(s);
      continue;
    }
    if (auto to = free_spawn(world, box, s.pos)) {
      tesk::Spawn moved = s;
      // Only the position changes; kind, team and yaw stay those of the original spawn.
      moved.pos = *to;
      kept.push_back(std::move(moved));
      ++freed;
    } else {
      dropped.push_back(fmt::format("{} at {} {} {}", tesk::spawn_kind_name(s.kind), whole(s.pos.x), whole(s.pos.y),
                                    whole(s.pos.z)));
    }
  }
  // The level has not been touched yet, so returning here leaves its spawns as they were and the
  // report's counts unset.
  if (kept.empty()) {
    report.note(fmt::format("all {} spawn points start inside solid and none could be freed; kept as they are",
                            level.spawns.size()));
    return;
  }
  level.spawns = std::move(kept);
  report.spawns_freed = freed;
  report.dropped_spawns = std::move(dropped);
  // Counted after the replacement, so it leaves out the dropped spawns.
  report.spawn_points = level.spawns.size();
}

void free_teleport_dests(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box,
                         report::Report& report) {
  std::vector<std::string> stuck;
  // No entry is removed, so the list keeps its length and order even when a destination stays
  // stuck.
  for (tesk::BakedTeleportDest& d : level.teleport_dests) {
    if (stands_free(world, box, d.pos)) continue;
    if (auto to = free_spawn(world, box, d.pos)) {
      d.pos = *to;
      ++report.dests_lifted;
    } else {
      stuck.push_back(fmt::format("{} {} {}", whole(d.pos.x), whole(d.pos.y), whole(d.pos.z)));
    }
  }
  if (!stuck.empty())
    report.note(fmt::format("{} teleporter destinations start inside solid and could not be freed: {}", stuck.size(),
                            fmt::join(stuck, ", ")));
}

}  // namespace tesk_bake::bake::spawns
