/*
 * Checks breakables, doors and triggers against the geometry that belongs to them. It first builds
 * an ownership table, which gives each breakable and door the union box of its drawn batches, that
 * of its solid colliders, and the indices of both. Breakables also record which doors move their
 * pieces. The run then walks breakables, doors and triggers in turn, and the first two compare
 * their own record with that table. Entries line up by index with the level's own lists.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "checks/checks.h"
#include "checks/ids.h"
#include "text/text.h"

namespace tesk_diag::checks::owner {
namespace {

// The first box is taken as it is. Starting from a zero box instead would stretch every union to
// the origin.
void grow(std::optional<Aabb>& into, const Aabb& box) { into = into ? tesk::joined(*into, box) : box; }

std::string_view breakable_kind(tesk::BreakableKind k) {
  switch (k) {
    case tesk::BreakableKind::Glass: return "Glass";
    case tesk::BreakableKind::Other: return "Other";
    case tesk::BreakableKind::Wood: return "Wood";
    case tesk::BreakableKind::Metal: return "Metal";
    case tesk::BreakableKind::Stone: return "Stone";
    case tesk::BreakableKind::Tile: return "Tile";
    case tesk::BreakableKind::Flesh: return "Flesh";
  }
  // Reached only for a value outside the enum, where leaving the function without a return would
  // be undefined.
  return "Other";
}

// Centre of `a` within `b` grown by 1, every axis, bounds inclusive.
bool centre_within(const Aabb& a, const Aabb& b) {
  // The run asks this in both directions, because a small box inside a big one passes one way. On
  // x, drawn 0 to 100 and solid 0 to 20: the solid centre 10 lies within the drawn box, but the
  // drawn centre 50 lies outside -1 to 21.
  const Vec3 c = (a.lo + a.hi) * 0.5f;
  return contains(b.lo - tesk::splat(1), b.hi + tesk::splat(1), c);
}

bool convex(const tesk::BakedCollider& c) {
  return std::holds_alternative<tesk::ColliderPlanes>(c.shape) || std::holds_alternative<tesk::BakedHull>(c.shape);
}

}  // namespace

// Keeps each door once, in order of first sight. Batches are visited before colliders, so the
// front entry comes from a batch if any batch has a door.
void Owned::ride(std::optional<uint32_t> door) {
  if (door && std::find(rides.begin(), rides.end(), *door) == rides.end()) rides.push_back(*door);
}

// Colliders come first, then batches, each in level order.
std::vector<Ref> Owned::refs() const {
  std::vector<Ref> out;
  out.reserve(colliders.size() + batches.size());
  for (uint32_t c : colliders) out.push_back(Ref::of(RefKind::Collider, c));
  for (uint32_t b : batches) out.push_back(Ref::of(RefKind::Surface, b));
  return out;
}

Ownership build(const view::LevelView& level) {
  Ownership o;
  // Sized before the loops, since these sizes are the range tests below: an owner index past the
  // end is skipped.
  o.breakables.resize(level.breakables.size());
  o.doors.resize(level.doors.size());
  for (size_t i = 0; i < level.batches.size(); ++i) {
    const tesk::Batch& b = level.batches[i];
    const Aabb box = b.bounds;
    if (b.breakable && *b.breakable < o.breakables.size()) {
      Owned& a = o.breakables[*b.breakable];
      grow(a.drawn, box);
      a.batches.push_back(uint32_t(i));
      a.ride(b.door);
    }
    // Not an else: a batch of a breakable mounted on a door counts for both owners. Colliders are
    // treated the same way.
    if (b.door && *b.door < o.doors.size()) {
      Owned& d = o.doors[*b.door];
      grow(d.drawn, box);
      d.batches.push_back(uint32_t(i));
    }
  }
  for (size_t i = 0; i < level.colliders.size(); ++i) {
    const tesk::BakedCollider& c = level.colliders[i];
    const Aabb box{c.lo, c.hi};
    if (c.breakable && *c.breakable < o.breakables.size()) {
      Owned& a = o.breakables[*c.breakable];
      grow(a.solid, box);
      a.colliders.push_back(uint32_t(i));
      a.ride(c.door);
    }
    if (c.door && *c.door < o.doors.size()) {
      Owned& d = o.doors[*c.door];
      grow(d.solid, box);
      d.colliders.push_back(uint32_t(i));
    }
  }
  return o;
}

void run(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  const Ownership own = build(lv);
  // Declared outside the loop so that one buffer serves the grid query of every breakable.
  std::vector<uint32_t> near;
  for (size_t bi = 0; bi < lv.breakables.size(); ++bi) {
    const tesk::BakedBreakable& br = lv.breakables[bi];
    const Owned& a = own.breakables[bi];
    const std::string l = fmt::format("{} breakable {}", breakable_kind(br.kind), text::fmt_size(br.lo, br.hi));
    const std::vector<Ref> r = a.refs();
    const Ref self = Ref::of(RefKind::Breakable, uint32_t(bi));
    auto make = [&](std::string_view id, std::string msg) {
      return Finding(id, Severity::Warn, std::move(msg)).item(self).with_extent(br.lo, br.hi);
    };
    // An unset box means no part of that kind, so the three branches cover both, only solid and
    // only drawn. A breakable with no parts falls through without a finding.
    if (a.drawn && a.solid) {
      if (!centre_within(*a.solid, *a.drawn) || !centre_within(*a.drawn, *a.solid))
        sink.push(make(BREAKABLE_MISMATCH, fmt::format("{} is drawn at {} but solid at {}", l,
                                                       text::fmt_aabb(a.drawn->lo, a.drawn->hi),
                                                       text::fmt_aabb(a.solid->lo, a.solid->hi)))
                      .with_items(r));
    } else if (a.solid) {
      sink.push(make(BREAKABLE_NO_BATCH, fmt::format("{} is solid but nothing drawn belongs to it", l)).with_items(r));
    } else if (a.drawn) {
      sink.push(make(BREAKABLE_NO_COLLIDER, fmt::format("{} is drawn but nothing solid belongs to it", l)).with_items(r));
    }
    const std::optional<uint32_t> n = br.door;
    // Compares the door the breakable names with the doors that move its pieces. The last branch
    // can read *n because the one before it took the case where no door is named. Naming any one
    // of several moving doors is enough to pass.
    if (a.rides.empty() && n) {
      sink.push(make(BREAKABLE_DOOR_UNMOVED,
                     fmt::format("{} names door D{} but nothing belonging to it moves with that door", l, *n))
                    .item(Ref::of(RefKind::Door, *n))
                    .with_items(r));
    } else if (!a.rides.empty() && !n) {
      sink.push(make(BREAKABLE_DOOR_UNNAMED,
                     fmt::format("{} is moved by door D{} but does not name it, so a reader spawns its debris at the "
                                 "closed pose",
                                 l, a.rides.front()))
                    .item(Ref::of(RefKind::Door, a.rides.front()))
                    .with_items(r));
    } else if (!a.rides.empty() && std::find(a.rides.begin(), a.rides.end(), *n) == a.rides.end()) {
      std::string doors;
      for (uint32_t d : a.rides) doors += fmt::format("{}D{}", doors.empty() ? "" : ", ", d);
      sink.push(make(BREAKABLE_DOOR_MISMATCH, fmt::format("{} names door D{} but its pieces are moved by {}", l, *n, doors))
                    .item(Ref::of(RefKind::Door, *n))
                    .with_items(r));
    }
    if (a.solid) {
      const Aabb& so = *a.solid;
      cx.index.grid.overlapping(lv.colliders, so.lo, so.hi, near);
      for (uint32_t ci : near) {
        const tesk::BakedCollider& c = lv.colliders[ci];
        // Only fixed world geometry that stops shots can bury a breakable, so owned and
        // shoot-through colliders are skipped. Shapes without planes or a hull are skipped as
        // well, since their box says little about what is filled inside it.
        if (c.breakable || c.door || (c.flags & tesk::COLLIDER_SHOOTTHROUGH) || !convex(c)) continue;
        // The collider's box, grown by 1 on each side, must hold the whole solid box. With a
        // collider from 0 to 64 on x, a breakable from -1 to 65 still fits and one from -2 does
        // not.
        if (!(valid(so) && c.lo.x - 1 <= so.lo.x && c.lo.y - 1 <= so.lo.y && c.lo.z - 1 <= so.lo.z &&
              so.hi.x <= c.hi.x + 1 && so.hi.y <= c.hi.y + 1 && so.hi.z <= c.hi.z + 1))
          continue;
        sink.push(make(BREAKABLE_BURIED, fmt::format("{} sits entirely inside a solid world collider, so a shot never "
                                                     "reaches it",
                                                     l))
                      .item(Ref::of(RefKind::Collider, ci))
                      .with_items(r));
        // One enclosing collider settles it; further ones would only repeat the finding.
        break;
      }
    }
  }
  for (size_t di = 0; di < lv.doors.size(); ++di) {
    const tesk::BakedDoor& d = lv.doors[di];
    const Owned& b = own.doors[di];
    const std::string l = fmt::format("door {}", text::fmt_size(d.lo, d.hi));
    const Ref self = Ref::of(RefKind::Door, uint32_t(di));
    auto make = [&](std::string_view id, Severity sev, std::string msg) {
      return Finding(id, sev, std::move(msg)).item(self).with_extent(d.lo, d.hi);
    };
    if (!b.drawn) sink.push(make(DOOR_NO_BATCH, Severity::Warn, fmt::format("{} moves nothing drawn", l)).with_items(b.refs()));
    if (!b.solid)
      sink.push(make(DOOR_NO_COLLIDER, Severity::Warn, fmt::format("{} moves nothing solid", l)).with_items(b.refs()));
    if (d.trigger == tesk::DoorTrigger::Proximity && !d.trigger_box)
      sink.push(make(DOOR_NO_TRIGGER_BOX, Severity::Info, fmt::format("{} opens on proximity but has no trigger box", l)));
    // Doors of other kinds have no hinge, so get_if gives null and the test is skipped.
    if (const auto* sw = std::get_if<tesk::DoorSwing>(&d.kind)) {
      const Vec3 h = sw->hinge;
      bool out = false;
      // One axis out of range is enough. For a door from 0 to 64 on x, a hinge at -16 or 80 passes
      // and one at -17 is reported. The slack leaves room for a hinge mounted beside the door.
      for (int k = 0; k < 3; ++k) out |= h[k] < d.lo[k] - 16 || h[k] > d.hi[k] + 16;
      if (out) sink.push(make(DOOR_HINGE_OUTSIDE, Severity::Warn, fmt::format("{} swings about a hinge outside its box", l)));
    }
  }
  for (size_t ti = 0; ti < lv.triggers.size(); ++ti) {
    const tesk::BakedTrigger& t = lv.triggers[ti];
    const std::string z = text::fmt_size(t.lo, t.hi);
    auto make = [&](std::string_view id, std::string msg) {
      return Finding(id, Severity::Warn, std::move(msg)).item(Ref::of(RefKind::Trigger, uint32_t(ti))).with_extent(t.lo, t.hi);
    };
    // Signed sizes, so a box whose corners are swapped comes out negative and is caught with the
    // flat ones.
    const Vec3 s = t.hi - t.lo;
    if (s.x <= 0 || s.y <= 0 || s.z <= 0) sink.push(make(TRIGGER_EMPTY, fmt::format("trigger {} has no volume", z)));
    if (const auto* p = std::get_if<tesk::TriggerPush>(&t.kind);
        p && std::fabs(p->velocity.x) < 0.001f && std::fabs(p->velocity.y) < 0.001f && std::fabs(p->velocity.z) < 0.001f)
      sink.push(make(TRIGGER_PUSH_ZERO, fmt::format("push trigger {} pushes with zero velocity", z)));
  }
}

}  // namespace tesk_diag::checks::owner
