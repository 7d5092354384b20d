// The pieces every scope shares: finding lines, an element's problems and verdicts,
// prop briefs, whether a player can stand at a point, neighbours, and what lies under
// a surface.
#include <fmt/format.h>

#include <algorithm>

#include "dump/dump.h"
#include "props/props.h"
#include "text/text.h"

namespace tesk_diag::dump {

namespace {

// A finding may list several elements, and it then turns up under each of them.
bool names(const Finding& f, Ref ref) { return std::find(f.items.begin(), f.items.end(), ref) != f.items.end(); }

std::string v2(Vec3 v) { return fmt::format("{:.2f},{:.2f},{:.2f}", v.x, v.y, v.z); }

// Stands in for a level without props, so prop_brief can take its ordinary out-of-range path
// instead of testing for null at every use.
const tesk::BakedProps EMPTY_PROPS{};

}  // namespace

std::string W::finding_line(const Finding& f) const {
  std::string refs;
  // At most 12 references are written out; 15 items give twelve of them followed by " +3".
  const size_t shown = std::min<size_t>(f.items.size(), 12);
  for (size_t i = 0; i < shown; ++i) {
    if (i) refs += ' ';
    refs += f.items[i].text();
  }
  const std::string more = f.items.size() > shown ? fmt::format(" +{}", f.items.size() - shown) : std::string();
  std::string value;
  // The unit depends on the check name. Areas print whole, volumes in thousands, so 250000 becomes
  // "250k u^3", and the rest get one decimal with no unit. A new check whose value is an area or a
  // volume needs its own branch here.
  if (f.value) {
    if (f.check == "surface.floor_no_collider")
      value = fmt::format("{:.0f} u^2  ", *f.value);
    else if (f.check == "collider.invisible" || f.check == "ladder.no_art")
      value = fmt::format("{:.0f}k u^3  ", *f.value / 1000.0f);
    else
      value = fmt::format("{:.1f}  ", *f.value);
  }
  return fmt::format("  {}at {}  {}{}  {}", value, text::fmt_point(f.at), refs, more, f.message);
}

void W::problem_lines(Ref ref) {
  bool any = false;
  for (const Finding& f : ctx.findings.findings) {
    if (!names(f, ref)) continue;
    // Set before the full() test, so an element whose problems were all skipped for lack of room
    // is not reported as having none.
    any = true;
    if (full()) {
      // Each matching finding that no longer fits is counted singly, and the loop goes on so that
      // the skipped total stays exact.
      skip(1);
      continue;
    }
    line(fmt::format("   problem: {} {} \"{}\"", f.check, severity_text(f.severity), f.message));
  }
  if (!any) line("   problems: none");
}

// Condenses the findings on one element into a few words, in the order in which the findings first
// give them, or "ok" when none names the element.
std::string W::verdicts(const Findings& findings, Ref ref) const {
  std::vector<std::string> words;
  for (const Finding& f : findings.findings) {
    if (!names(f, ref)) continue;
    // A fat collider carries its rounded amount, so 12.4 gives "FAT+12u"; without a value it falls
    // back to the plain word for the check.
    std::string w = f.check == "collider.fat" && f.value ? fmt::format("FAT+{:.0f}u", *f.value)
                                                         : text::verdict_word(f.check);
    // Duplicates are judged on the finished word: amounts of 12.4 and 12.3 merge into one
    // "FAT+12u", while 12 and 20 stay as two words.
    if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
  }
  if (words.empty()) return "ok";
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Builds the one-line summary of a prop in the given view. An index out of range gives a short
// notice, and a prop whose model index is out of range still gets a full line, with "?" as its
// name, 0 tris and 0 lods.
std::string W::prop_brief(const view::LevelView& lv, uint32_t i) const {
  const tesk::BakedProps& props = lv.props ? *lv.props : EMPTY_PROPS;
  if (i >= props.props.size()) return fmt::format("R{}  (no such prop)", i);
  const tesk::BakedProp& p = props.props[i];
  const tesk::BakedPropModel* model = p.model < props.models.size() ? &props.models[p.model] : nullptr;
  const Vec3 pos = p.pos;
  const auto box = props::bounds(props, i);
  // Without bounds the size is taken from the position to itself, an empty box, so the line keeps
  // its shape.
  const std::string placed = box ? text::fmt_size(box->lo, box->hi) : text::fmt_size(pos, pos);
  const std::string own = model ? text::fmt_size(model->lo, model->hi) : std::string();
  // The comparison is exact. Scales of 1 and 1.001 therefore print as three numbers, even though
  // two decimals make them look the same.
  const std::string scale = p.scale.x == p.scale.y && p.scale.y == p.scale.z
                                ? fmt::format("{:.2f}", p.scale.x)
                                : fmt::format("{:.2f},{:.2f},{:.2f}", p.scale.x, p.scale.y, p.scale.z);
  const props::Attitude a = props::attitude(p);
  uint64_t tris = 0, lods = 0;
  if (model) {
    // Triangles are counted for the first level of detail alone. A model that lists no levels has
    // all its meshes counted and is reported as having one.
    size_t first = 0, count = model->meshes.size();
    if (!model->lods.empty()) {
      const tesk::BakedPropLod& l = model->lods[0];
      first = l.first_mesh;
      // The sum is widened to 64 bits so it can't wrap before the comparison. A range running past
      // the meshes counts as empty: first 2 with count 3 in a model of 4 meshes gives 5 > 4, hence
      // 0 triangles.
      count = uint64_t(l.first_mesh) + l.mesh_count <= model->meshes.size() ? l.mesh_count : 0;
    }
    for (size_t m = first; m < first + count; ++m) tris += model->meshes[m].index_count / 3;
    lods = std::max<uint64_t>(1, model->lods.size());
  }
  const auto collider = props::collider_of(lv.colliders, p);
  return fmt::format(
      "R{}  m{} {}  {}  at {}  {} placed ({} model)  scale {}  tilt {:.0f}  up {}  forward {}  "
      "quat {:.3f},{:.3f},{:.3f},{:.3f}  {} {}  tris {}  lods {}  collider {}",
      i, p.model, model ? std::string_view(model->name) : std::string_view("?"),
      p.entity ? fmt::format("E{}", *p.entity) : std::string("static"), text::fmt_point(pos), placed, own, scale,
      a.tilt, v2(a.up), v2(a.forward), p.rot[0], p.rot[1], p.rot[2], p.rot[3], tesk::prop_motion_name(p.motion),
      tesk::prop_solidity_name(p.solidity), tris, lods, collider ? fmt::format("C{}", *collider) : std::string("-"));
}

// Lists each material once, in order of first use. It walks every mesh of the model, lower levels
// of detail included, unlike the triangle count in prop_brief. A bad prop or model index gives an
// empty list.
std::vector<uint32_t> W::prop_materials(const tesk::BakedProps& props, uint32_t i) const {
  std::vector<uint32_t> out;
  if (i >= props.props.size() || props.props[i].model >= props.models.size()) return out;
  for (const tesk::BakedPropMesh& m : props.models[props.props[i].model].meshes)
    if (std::find(out.begin(), out.end(), m.material) == out.end()) out.push_back(m.material);
  return out;
}

void W::stand_lines(Vec3 p) {
  const view::Header& h = ctx.header;
  const tesk_trace::World& world = ctx.index.world;
  // All four traces start 4 units above the given point, so the printed floor distance is counted
  // from there and not from the point itself.
  const Vec3 q{p.x, p.y + 4, p.z};
  // Start and end are the same, so these two traces don't move; just start_solid is read, telling
  // whether the box fits where it is.
  const bool stand = tesk_trace::trace_box(world, h.stand, q, q, h.skin).start_solid;
  const bool crouch = tesk_trace::trace_box(world, h.crouch, q, q, h.skin).start_solid;
  // The lengths 2000 and 512 come back below, where the fraction is turned into units. Changing
  // one here without its partner there makes the printed distance wrong.
  const tesk_trace::Trace down = tesk_trace::trace_box(world, h.stand, q, {q.x, q.y - 2000, q.z}, h.skin);
  const tesk_trace::Trace up = tesk_trace::trace_box(world, h.stand, q, {q.x, q.y + 512, q.z}, h.skin);
  const std::string hit = down.collider ? fmt::format(" (C{})", *down.collider) : std::string();
  // An upward trace that runs its full length prints "512+u". Otherwise twice stand.y is added to
  // the distance risen: with stand.y at 36 and a fraction of 0.25 that is 72 + 128 = "200u".
  const std::string ceiling =
      up.fraction >= 1 ? std::string("512+u") : fmt::format("{:.0f}u", 2 * h.stand.y + up.fraction * 512);
  line(fmt::format("   stand: {}  crouch: {}  floor {:.1f}u below{}  ceiling {}", stand ? "BLOCKED" : "free",
                   crouch ? "BLOCKED" : "free", down.fraction * 2000, hit, ceiling));
  // Every column the widened square touches: a collider may be filed only under the
  // neighbouring column and still reach the point within 32 units.
  std::vector<uint32_t> near;
  columns_near(ctx.index.grid, p.x, p.z, 32, near);
  std::vector<std::pair<float, uint32_t>> tops;
  for (uint32_t ci : near) {
    if (ci >= level.colliders.size()) continue;
    const tesk::BakedCollider& c = level.colliders[ci];
    // The grid lookup is coarse, so each candidate is tested against its own box, widened by the
    // same 32 units. Writing the test as a negated range also rejects a NaN bound.
    if (!(c.lo.x - 32 <= p.x && p.x <= c.hi.x + 32 && c.lo.z - 32 <= p.z && p.z <= c.hi.z + 32)) continue;
    // Keeps tops from 256 below the point to 72 above it: for a point at height 100, from -156 to
    // 172.
    if (!(p.y - 256 <= c.hi.y && c.hi.y <= p.y + 72)) continue;
    tops.emplace_back(c.hi.y, ci);
  }
  if (tops.empty()) return;
  // Highest top first, with equal heights settled by the lower collider number, so the output
  // doesn't depend on the order the grid returns. The list is then cut at 8 without a note of the
  // rest.
  std::sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string col;
  for (size_t k = 0; k < tops.size() && k < 8; ++k) {
    if (k) col += "  ";
    col += fmt::format("C{} top {:.0f}", tops[k].second, tops[k].first);
  }
  line("   column below: " + col);
}

// Returns collider numbers first and surface batch numbers second. The element is reduced to a
// box, which is then grown and looked up. Both lists are empty when the number is out of range,
// the kind has no case below, or a prop has no bounds.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> W::neighbours_of(Ref ref) const {
  const uint32_t n = ref.number;
  std::optional<Aabb> box;
  // The radius is half the side, so 48 makes a cube 96 units wide. It gives elements that are mere
  // points a volume to search.
  auto cube = [](Vec3 p, float r) { return Aabb{p - tesk::splat(r), p + tesk::splat(r)}; };
  switch (ref.kind) {
    case RefKind::Collider:
      if (n < level.colliders.size()) box = Aabb{level.colliders[n].lo, level.colliders[n].hi};
      break;
    case RefKind::Surface:
      if (n < level.batches.size()) box = level.batches[n].bounds;
      break;
    case RefKind::Breakable:
      if (n < level.breakables.size()) box = Aabb{level.breakables[n].lo, level.breakables[n].hi};
      break;
    case RefKind::Door:
      if (n < level.doors.size()) box = Aabb{level.doors[n].lo, level.doors[n].hi};
      break;
    case RefKind::Trigger:
      if (n < level.triggers.size()) box = Aabb{level.triggers[n].lo, level.triggers[n].hi};
      break;
    case RefKind::Teleport:
      if (n < level.teleport_dests.size()) box = cube(level.teleport_dests[n].pos, 48);
      break;
    case RefKind::Spawn:
      if (n < level.spawns.size()) box = cube(level.spawns[n].pos, 32);
      break;
    case RefKind::Light:
      if (n < level.lights.size()) box = cube(level.lights[n].pos, 32);
      break;
    case RefKind::Prop:
      if (level.props) box = props::bounds(*level.props, n);
      break;
    default: break;
  }
  std::pair<std::vector<uint32_t>, std::vector<uint32_t>> out;
  if (!box) return out;
  // The 16 unit margin catches things that nearly touch. For a spawn it adds to the cube's 32, so
  // the search reaches 48 units each way.
  const Vec3 lo = box->lo - tesk::splat(16), hi = box->hi + tesk::splat(16);
  ctx.index.grid.overlapping(level.colliders, lo, hi, out.first);
  out.second = ctx.index.batches_with_vertices_in(mesh, lo, hi);
  // Collider and surface numbers are separate series, so the element is removed just from the list
  // of its own kind; surface 5 remains a valid neighbour of collider 5.
  auto drop = [n](std::vector<uint32_t>& v) { v.erase(std::remove(v.begin(), v.end(), n), v.end()); };
  if (ref.kind == RefKind::Collider) drop(out.first);
  if (ref.kind == RefKind::Surface) drop(out.second);
  return out;
}

// Finds the collider that carries a surface, judged at its lowest floor triangle. "-" means the
// batch has no floor triangle, "NONE" that it has one but no collider qualifies. The view and the
// index must describe the same level, since numbers from ix.grid are looked up in lv.colliders.
std::string W::under_of(const view::LevelView& lv, const index::Index& ix, uint32_t batch) const {
  const index::FloorTri* low = nullptr;
  for (const index::FloorTri& t : ix.floors.tris)
    if (t.batch == batch && (!low || t.centre.y < low->centre.y)) low = &t;
  if (!low) return "-";
  const Vec3 p = low->centre;
  std::vector<uint32_t> near;
  columns_near(ix.grid, p.x, p.z, 1, near);
  std::optional<uint32_t> best;
  for (uint32_t ci : near) {
    if (ci >= lv.colliders.size()) continue;
    const tesk::BakedCollider& c = lv.colliders[ci];
    // Bits 0 to 6 are let through, so a collider with any higher bit set can't count as support.
    if (c.flags & ~0x7fu) continue;  // the player or projectiles pass
    if (!(c.lo.x - 1 <= p.x && p.x <= c.hi.x + 1 && c.lo.z - 1 <= p.z && p.z <= c.hi.z + 1)) continue;
    // A top may stand up to 12 units above the floor point, so the printed d can be negative: a
    // floor at 64 over a top at 70 gives d -6.0, and over a top at 62.5 gives d 1.5.
    if (!(c.hi.y <= p.y + 12)) continue;
    // The highest qualifying top wins; on a tie the first one met is kept.
    if (!best || c.hi.y > lv.colliders[*best].hi.y) best = ci;
  }
  if (!best) return "NONE";
  const float top = lv.colliders[*best].hi.y;
  return fmt::format("C{} top {:.1f} (d {:.1f})", *best, top, p.y - top);
}

}  // namespace tesk_diag::dump
