/*
 * Checks whether a player can arrive at a level's spawn points and teleport destinations. spawns
 * and teleports both pass each position to stand, which traces player boxes through the world and
 * returns the drop to the floor, whether the spot is blocked and whether it fits a crouching
 * player only. They turn that into findings for the sink, each carrying the element's index and
 * position. spawns also tests the level bounds and casts a ray along the facing direction, while
 * teleports looks for destinations that no trigger names.
 */
#include <fmt/format.h>

#include <cmath>

#include "checks/checks.h"
#include "checks/ids.h"
#include "gametypes/gametypes.h"
#include "text/text.h"
#include "trace/world.h"

namespace tesk_diag::checks::spawn {
namespace {

std::string label(const tesk::Spawn& s) {
  const std::string_view kind = tesk::spawn_kind_name(s.kind);
  return s.team ? fmt::format("{} {} spawn", kind, *s.team) : fmt::format("{} spawn", kind);
}

}  // namespace

// Tries the standing box first and the crouching box only when that one overlaps a solid, so the
// drop is measured with the box that fits.
Stand stand(const index::Index& index, const CheckOptions& options, Vec3 point) {
  // trace_box takes the box's foot point: lifting it 4 units keeps a spawn standing on
  // a floor out of that floor.
  const Vec3 c = point + Vec3{0, 4, 0};
  const Vec3 down = c - Vec3{0, PROBE, 0};
  // A trace from c to c has no length, so start_solid alone tells whether the box overlaps a solid
  // there.
  if (!tesk_trace::trace_box(index.world, options.stand, c, c, options.skin).start_solid)
    return {tesk_trace::trace_box(index.world, options.stand, c, down, options.skin).fraction * PROBE, false, false};
  if (tesk_trace::trace_box(index.world, options.crouch, c, c, options.skin).start_solid) return {0, true, false};
  return {tesk_trace::trace_box(index.world, options.crouch, c, down, options.skin).fraction * PROBE, false, true};
}

void spawns(const Context& cx, Sink& sink) {
  const Aabb& lb = cx.level.bounds;
  for (size_t si = 0; si < cx.level.spawns.size(); ++si) {
    const tesk::Spawn& s = cx.level.spawns[si];
    const Vec3 p = s.pos;
    const std::string l = label(s), pt = text::fmt_point(p);
    const Ref w = Ref::of(RefKind::Spawn, uint32_t(si));
    auto make = [&](std::string_view id, Severity sev, std::string msg) {
      return Finding(id, sev, std::move(msg)).item(w).at_point(p);
    };
    // A spawn of kind Team, or one that names a team, is an Error when blocked or without floor;
    // others are a Warn.
    const Severity sev = s.kind == tesk::SpawnKind::Team || s.team ? Severity::Error : Severity::Warn;
    const Stand st = stand(cx.index, cx.options, p);
    if (st.blocked) {
      sink.push(make(SPAWN_BLOCKED, sev, fmt::format("{} at {} starts inside a solid", l, pt)));
    } else {
      if (st.crouch_only)
        sink.push(make(SPAWN_LOW_CEILING, Severity::Warn, fmt::format("{} at {} only fits a crouching player", l, pt)));
      // A trace that hits nothing has fraction 1, which makes the drop exactly PROBE.
      if (st.drop >= PROBE)
        sink.push(make(SPAWN_NO_FLOOR, sev, fmt::format("{} at {} has no floor within {:.0f}u below it", l, pt, PROBE))
                      .with_value(st.drop));
    }
    if (p.x < lb.lo.x || p.y < lb.lo.y || p.z < lb.lo.z || p.x > lb.hi.x || p.y > lb.hi.y || p.z > lb.hi.z)
      sink.push(make(SPAWN_OUTSIDE_BOUNDS, Severity::Warn, fmt::format("{} at {} is outside the level bounds", l, pt)));
    // Degrees to radians. Yaw 0 looks along -z and yaw 90 along -x.
    const float yaw = s.yaw * 0.017453292f;
    const Vec3 eye = p + Vec3{0, cx.options.eye, 0};
    if (const auto hit = tesk_trace::ray(cx.index.world, eye, Vec3{-std::sin(yaw), 0, -std::cos(yaw)}, 24)) {
      Finding f = make(SPAWN_FACING_WALL, Severity::Info,
                       fmt::format("{} at {} faces a wall {:.0f}u away", l, pt, hit->distance));
      if (hit->collider) f.item(Ref::of(RefKind::Collider, *hit->collider));
      sink.push(std::move(f).with_value(hit->distance));
    }
  }
}

void teleports(const Context& cx, Sink& sink) {
  const auto& dests = cx.level.teleport_dests;
  // One flag per destination; a trigger whose dest is past the end marks nothing.
  std::vector<uint8_t> used(dests.size(), 0);
  for (const tesk::BakedTrigger& t : cx.level.triggers)
    if (const auto* tp = std::get_if<tesk::TriggerTeleport>(&t.kind); tp && tp->dest < dests.size()) used[tp->dest] = 1;
  for (size_t j = 0; j < dests.size(); ++j) {
    const Vec3 p = dests[j].pos;
    const std::string pt = text::fmt_point(p);
    auto make = [&](std::string_view id, Severity sev, std::string msg) {
      return Finding(id, sev, std::move(msg)).item(Ref::of(RefKind::Teleport, uint32_t(j))).at_point(p);
    };
    const Stand st = stand(cx.index, cx.options, p);
    if (st.blocked)
      sink.push(make(TELEPORT_DEST_IN_SOLID, Severity::Error, fmt::format("teleport destination at {} is inside a solid", pt)));
    else if (st.drop >= PROBE)
      sink.push(make(TELEPORT_DEST_NO_FLOOR, Severity::Warn,
                     fmt::format("teleport destination at {} has no floor below it", pt))
                    .with_value(st.drop));
    if (!used[j])
      sink.push(make(TELEPORT_DEST_UNUSED, Severity::Info,
                     fmt::format("teleport destination at {} is the target of no trigger", pt)));
  }
}

}  // namespace tesk_diag::checks::spawn
