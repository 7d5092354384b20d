/*
 * Checks the level as a whole: indices that point outside their tables, spawns against the kill
 * plane and hurt volumes, stored bounds against the real geometry, and the state of its sections.
 * The run calls one helper for each topic, and they share nothing but the context they read and
 * the sink they push to. No helper relies on the result of another, so the order only sets the
 * order of the findings. Broken indices are reported but not repaired, so every reader of them
 * must still test the range.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "checks/checks.h"
#include "checks/ids.h"
#include "text/text.h"

namespace tesk_diag::checks::level {
namespace {

Finding invalid(std::string msg, Ref r) { return Finding(LEVEL_INVALID, Severity::Error, std::move(msg)).item(r); }

void references(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  // Widened to 64 bits to match the sum it is compared with below.
  const uint64_t n_idx = cx.mesh.indices.size();
  for (size_t i = 0; i < lv.batches.size(); ++i) {
    const tesk::Batch& b = lv.batches[i];
    const Ref s = Ref::of(RefKind::Surface, uint32_t(i));
    if (b.material >= lv.materials.size())
      sink.push(invalid(fmt::format("batch {} wants material {} of {}", i, b.material, lv.materials.size()), s));
    // An index without a value means no owner and is fine; only one that is set and out of range
    // is an error.
    if (b.breakable && *b.breakable >= lv.breakables.size())
      sink.push(invalid(fmt::format("batch {} names a breakable that does not exist", i), s));
    if (b.door && *b.door >= lv.doors.size())
      sink.push(invalid(fmt::format("batch {} names a door that does not exist", i), s));
    // Added in 64 bits so that a huge first_index cannot wrap round to a small sum. With 100
    // indices, 88 + 12 passes and 90 + 12 is reported.
    if (uint64_t(b.first_index) + b.index_count > n_idx)
      sink.push(invalid(fmt::format("batch {} draws indices past the end of the index buffer", i), s));
  }
  // With an empty texture table the test is skipped, as it would otherwise report every material.
  if (!lv.textures.empty())
    for (size_t m = 0; m < lv.materials.size(); ++m)
      if (lv.materials[m].texture >= lv.textures.size())
        sink.push(invalid(fmt::format("material {} wants texture {} of {}", lv.materials[m].name, lv.materials[m].texture,
                                      lv.textures.size()),
                          Ref::of(RefKind::Material, uint32_t(m))));
  for (size_t i = 0; i < lv.colliders.size(); ++i) {
    const tesk::BakedCollider& c = lv.colliders[i];
    const Ref r = Ref::of(RefKind::Collider, uint32_t(i));
    if (c.breakable && *c.breakable >= lv.breakables.size())
      sink.push(invalid(fmt::format("collider {} names a breakable that does not exist", i), r));
    if (c.door && *c.door >= lv.doors.size())
      sink.push(invalid(fmt::format("collider {} names a door that does not exist", i), r));
    if (c.source && *c.source >= lv.collider_sources.size())
      sink.push(invalid(fmt::format("collider {} names a source string that does not exist", i), r));
  }
  // Other trigger kinds hold no destination, so get_if returns null and they are passed over.
  for (size_t t = 0; t < lv.triggers.size(); ++t)
    if (const auto* tp = std::get_if<tesk::TriggerTeleport>(&lv.triggers[t].kind);
        tp && tp->dest >= lv.teleport_dests.size())
      sink.push(invalid(fmt::format("trigger {} teleports to destination {} of {}", t, tp->dest, lv.teleport_dests.size()),
                        Ref::of(RefKind::Trigger, uint32_t(t))));
}

// The body box from the feet overlaps the volume and, for every plane, its corner
// furthest against the normal is inside.
bool inside(const Aabb& body, const tesk::BakedHurtVolume& v) {
  // The cheap box test comes first and spares the plane loop for volumes that are far away.
  if (!overlaps(body.lo, body.hi, v.lo, v.hi)) return false;
  for (const tesk::Plane& p : v.planes) {
    Vec3 corner;
    // Picks the body's lowest point along the normal. For normal (0, 1, 0) and dist 10 that is the
    // feet: at y 5 the result is 5 - 10 = -5, inside; at y 12 it is 2, outside.
    for (int a = 0; a < 3; ++a) corner[a] = p.normal[a] > 0 ? body.lo[a] : body.hi[a];
    // Written as a negated test so that a NaN also counts as outside.
    if (!(tesk::dot(p.normal, corner) - p.dist <= 0)) return false;
  }
  return true;
}

void spawns(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  if (lv.spawns.empty()) {
    sink.push(Finding(LEVEL_NO_SPAWNS, Severity::Error, "the level has no spawn points"));
    return;
  }
  // Starts at the largest float so that any real height replaces it. If every spawn height is NaN
  // it stays there, and no finite kill plane passes the test below.
  float low = tesk::F32_MAX;
  for (const tesk::Spawn& s : lv.spawns)
    if (!std::isnan(s.pos.y)) low = std::min(low, s.pos.y);
  // Strictly greater: with the lowest spawn at y 0, a kill plane at -64 passes and one at -63 is
  // reported.
  if (lv.kill_y > low - 64)
    sink.push(Finding(LEVEL_KILL_Y_HIGH, Severity::Error,
                      fmt::format("the kill plane at y {:.0f} is within 64u of the lowest spawn at y {:.0f}", lv.kill_y,
                                  low))
                  .with_value(lv.kill_y));
  for (const tesk::Spawn& s : lv.spawns) {
    const Vec3 p = s.pos;
    // The position is at the feet, so the box goes 16 to each side and 72 up. A spawn at (100, 0,
    // 100) covers (84, 0, 84) to (116, 72, 116).
    const Aabb body{p - Vec3{16, 0, 16}, p + Vec3{16, 72, 16}};
    // No break here: a spawn inside two volumes gives two findings.
    for (const tesk::BakedHurtVolume& v : lv.hurt_volumes) {
      if (!inside(body, v)) continue;
      const bool kill = std::holds_alternative<tesk::HurtKill>(v.kind);
      sink.push(Finding(LEVEL_SPAWN_IN_HURT_VOLUME, kill ? Severity::Error : Severity::Warn,
                        fmt::format("the spawn at {} stands inside the {} volume `{}`", text::fmt_point(p),
                                    kill ? "kill" : "damage", v.name))
                    .with_extent(v.lo, v.hi));
    }
  }
}

void bounds(const Context& cx, Sink& sink) {
  const view::LevelView& lv = cx.level;
  Aabb u = tesk::empty_box();
  for (const tesk::BakedCollider& c : lv.colliders) u = tesk::joined(u, Aabb{c.lo, c.hi});
  for (const tesk::Batch& b : lv.batches) u = tesk::joined(u, b.bounds);
  // Still inverted means no collider or batch was joined in, so there is nothing to compare with.
  if (u.hi.x < u.lo.x) return;
  // Ends as the largest gap over the six faces. If the geometry reaches x -1100 and the stored box
  // starts at -1000, d is at least 100, which is over the limit of 64.
  float d = 0;
  for (int a = 0; a < 3; ++a)
    d = std::max({d, std::fabs(u.lo[a] - lv.bounds.lo[a]), std::fabs(u.hi[a] - lv.bounds.hi[a])});
  if (d > 64)
    sink.push(Finding(LEVEL_BOUNDS_MISMATCH, Severity::Warn,
                      fmt::format("the stored bounds are {:.0f}u off the union of colliders and batches", d))
                  .with_value(d));
}

// The sections whose absence is worth a finding. Both loops in sections() read this list, so a
// name added here takes effect in both.
constexpr std::string_view EXPECTED[] = {"lightmaps", "minimap", "entities", "lighting", "skies", "sites"};

bool expected(std::string_view name) { return std::find(std::begin(EXPECTED), std::end(EXPECTED), name) != std::end(EXPECTED); }

void sections(const Context& cx, Sink& sink) {
  const auto& rows = cx.level.sections;
  for (size_t r = 0; r < rows.size(); ++r) {
    const view::SectionInfo& row = rows[r];
    const Ref x = Ref::of(RefKind::Section, uint32_t(r));
    if (row.blobs && row.blobs->missing > 0)
      sink.push(Finding(SECTION_BLOBS_MISSING, Severity::Warn,
                        fmt::format("section {} names {} of its {} images by key and neither its tesk.assets nor any "
                                    "blob file at hand holds them",
                                    row.name, row.blobs->missing, row.blobs->refs))
                    .item(x));
    // A row can be stale and lack blobs at once and then gets both findings. A version without a
    // value prints as v0.
    if (row.state == view::SectionState::Stale)
      sink.push(Finding(SECTION_STALE, Severity::Warn,
                        fmt::format("section {} is v{} where this build reads v{}", row.name, row.version.value_or(0),
                                    row.want.value_or(0)))
                    .item(x));
    if (row.state == view::SectionState::Absent && expected(row.name))
      sink.push(Finding(SECTION_MISSING, Severity::Info, fmt::format("the level has no {} section", row.name)).item(x));
  }
  // A level with no section rows at all gets no findings here, rather than one for each expected
  // name.
  if (rows.empty()) return;
  for (std::string_view name : EXPECTED)
    if (std::none_of(rows.begin(), rows.end(), [&](const view::SectionInfo& r) { return r.name == name; }))
      sink.push(Finding(SECTION_MISSING, Severity::Info, fmt::format("the level has no {} section", name)));
}

}  // namespace

void run(const Context& cx, Sink& sink) {
  references(cx, sink);
  spawns(cx, sink);
  bounds(cx, sink);
  // Says once for the level what would otherwise hold for each collider; a level without colliders
  // has nothing to say it about.
  if (cx.level.collider_sources.empty() && !cx.symbols && !cx.level.colliders.empty())
    sink.push(Finding(LEVEL_NO_SOURCES, Severity::Info,
                      "collider_sources is empty and no symbols sidecar was found: `src` and `sym` read `-` for every "
                      "collider"));
  sections(cx, sink);
}

}  // namespace tesk_diag::checks::level
