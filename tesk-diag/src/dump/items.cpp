// One line per level element, and the material table.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "dump/dump.h"
#include "dump/words.h"
#include "gametypes/gametypes.h"
#include "symbols/symbols.h"
#include "text/text.h"

namespace tesk_diag::dump {

namespace {

// Shortens a path-like name to its last part: textures/base/wall becomes wall. A name without a
// slash is kept whole, and one that ends in a slash gives an empty view. The result points into
// the argument's storage, which must outlive it.
std::string_view after_slash(std::string_view name) {
  const size_t s = name.rfind('/');
  return s == std::string_view::npos ? name : name.substr(s + 1);
}

// One number for a uniform scale, three otherwise. The comparison is exact, so a scale of 1, 1 and
// 1.001 prints as 1.00,1.00,1.00.
std::string scale_text(Vec3 s) {
  return s.x == s.y && s.y == s.z ? fmt::format("{:.2f}", s.x) : fmt::format("{:.2f},{:.2f},{:.2f}", s.x, s.y, s.z);
}

// The breakable wins when both are set, so the door is not shown on that line.
std::string owner_text(const std::optional<uint32_t>& breakable, const std::optional<uint32_t>& door) {
  if (breakable) return fmt::format("B{}", *breakable);
  if (door) return fmt::format("D{}", *door);
  return "-";
}


// Colour component as 0..255: times 255, half away from zero, clamped; NaN is 0.
int byte_of(float v) {
  const float r = std::round(v * 255.0f);
  // Written as a negated comparison so that NaN lands here together with zero and the negatives. A
  // component of 0.5 gives 127.5, which rounds to 128 and passes.
  if (!(r > 0)) return 0;
  // The upper limit is applied while the value is still a float, since converting a float outside
  // the range of int is undefined.
  return r >= 255 ? 255 : int(r);
}

std::string rgb_bytes(Vec3 c) { return fmt::format("{},{},{}", byte_of(c.x), byte_of(c.y), byte_of(c.z)); }

// The line functions below return this for a number past their table, before they index anything,
// so a stale reference turns into readable text.
std::string no_such(char letter, uint32_t n, std::string_view what) {
  return fmt::format("{}{}  (no such {})", letter, n, what);
}

}  // namespace

std::string triple(Vec3 v) { return fmt::format("{:.4f},{:.4f},{:.4f}", v.x, v.y, v.z); }
// Rounds to whole units, where triple keeps four decimals, so two points less than a unit apart
// can print alike.
std::string point(Vec3 p) { return fmt::format("{:.0f},{:.0f},{:.0f}", p.x, p.y, p.z); }

std::string_view encoding_word(tesk::ImageEncoding e) {
  // Indexed by the enum's numeric value, so the order here must follow tesk::ImageEncoding. A
  // value past the table prints as "?".
  static constexpr std::string_view WORDS[] = {"Png", "Jpeg", "Rgba8", "Bc1", "Bc3", "Bc4", "Bc5", "Bc6h", "Bc7"};
  const size_t i = static_cast<size_t>(e);
  return i < std::size(WORDS) ? WORDS[i] : std::string_view("?");
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Returns one pair per material, triangles first and batches second, from a single pass over the
// batches. Batches with a material number past the table are left out, so the sums can be lower
// than the level's totals.
std::vector<std::pair<uint64_t, uint64_t>> material_counts(const view::LevelView& lv) {
  std::vector<std::pair<uint64_t, uint64_t>> counts(lv.materials.size());
  for (const tesk::Batch& b : lv.batches)
    if (b.material < counts.size()) {
      counts[b.material].first += b.index_count / 3;
      counts[b.material].second += 1;
    }
  return counts;
}

// Picks the line function by the kind of the reference and passes the number on untested; each of
// those functions checks the range itself.
std::string W::item_line(Ref ref) const {
  const uint32_t n = ref.number;
  switch (ref.kind) {
    case RefKind::Collider: return collider_line(n);
    case RefKind::Surface: return surface_line(n);
    case RefKind::Material: return material_line(n);
    case RefKind::Texture: return texture_line(n);
    case RefKind::Breakable: return breakable_line(level, ctx, n);
    case RefKind::Door: return door_line(level, ctx, n);
    case RefKind::Trigger: return trigger_line(level, ctx, n);
    case RefKind::Teleport: return teleport_line(level, ctx, n);
    case RefKind::Spawn: return spawn_line(n);
    case RefKind::Entity: return entity_line(n);
    case RefKind::Light: return light_line(n);
    case RefKind::Section: return section_line(n);
    case RefKind::Prop: return prop_line(level.props, n);
  }
  // Reached for a kind value without a case above. The switch has no default, which lets compilers
  // warn when a new kind is added to the enum and forgotten here.
  return fmt::format("{}  (no such element)", ref.text());
}

std::string W::collider_line(uint32_t n) const {
  if (n >= level.colliders.size()) return no_such('C', n, "collider");
  const tesk::BakedCollider& c = level.colliders[n];
  std::string shape;
  // Each shape prints its own size figures. For a mesh, t counts triangles, so 36 indices print as
  // t12.
  if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) {
    shape = fmt::format("planes{}", p->planes.size());
  } else if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) {
    shape = fmt::format("hull f{}/p{}", h->sizes.size(), h->points.size());
  } else if (const auto* m = std::get_if<tesk::BakedMesh>(&c.shape)) {
    shape = fmt::format("mesh t{}/v{}", m->indices.size() / 3, m->vertices.size());
  } else if (const auto* i = std::get_if<tesk::ColliderInstance>(&c.shape)) {
    // An instance refers to a shared collision model by number. A number past the table still
    // prints, with "?" for the name.
    const std::string_view name =
        i->model < level.collision_models.size() ? after_slash(level.collision_models[i->model].name) : "?";
    shape = fmt::format("inst {} {} x{}", i->model, name, scale_text(i->scale));
  }
  const Vec3 centre = (c.lo + c.hi) * 0.5f;
  std::string src = "-";
  // The source is an index into a table of texts; an unset one, one past the end and an empty text
  // all print as "-".
  if (c.source && *c.source < level.collider_sources.size() && !level.collider_sources[*c.source].empty())
    src = level.collider_sources[*c.source];
  const std::string sym = symbols ? symbols->describe_collider(n) : std::string("-");
  // Every batch with art near the box, however large the box: a floor brush of a whole
  // level covers more cells than the checks walk, and "art 0" would be a false answer.
  const Vec3 lo = c.lo - tesk::splat(16), hi = c.hi + tesk::splat(16);
  // The box was grown by 16 units on each side, so art lying just off the collider's faces is
  // still found.
  const std::vector<uint32_t> found = ctx.index.batches_with_vertices_in_exact(mesh, lo, hi);
  std::string art = "art 0";
  if (!found.empty()) {
    std::vector<std::string> labels;
    // Labels are per material, so several batches of one material share a label. Seven batches
    // with five materials print as art 7, three labels and +2: the first number counts batches,
    // the last counts labels not shown.
    for (uint32_t b : found) {
      const uint32_t mat = b < level.batches.size() ? level.batches[b].material : 0;
      const std::string_view name = mat < level.materials.size() ? after_slash(level.materials[mat].name) : "?";
      std::string label = fmt::format("M{} {}", mat, name);
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    }
    std::string shown;
    for (size_t k = 0; k < labels.size() && k < 3; ++k) {
      if (k) shown += ", ";
      shown += labels[k];
    }
    const std::string more = labels.size() > 3 ? fmt::format(" +{}", labels.size() - 3) : std::string();
    art = fmt::format("art {} ({}{})", found.size(), shown, more);
  }
  // The material and modes parts bring their own leading spaces, so an unset one leaves no gap in
  // the line.
  return fmt::format("C{}  {}  {} at {}  aabb {}  flags {} [{:#x}]  owner {}{}{}  src {}  sym {}  {}  {}", n, shape,
                     text::fmt_size(c.lo, c.hi), text::fmt_point(centre), text::fmt_aabb(c.lo, c.hi),
                     text::flags_words(c.flags), c.flags, owner_text(c.breakable, c.door),
                     c.material ? fmt::format("  mat M{}", *c.material) : std::string(),
                     c.gametypes ? "  modes " + tesk::gametypes::describe(*c.gametypes) : std::string(), src, sym, art,
                     verdicts(ctx.findings, Ref::of(RefKind::Collider, n)));
}

std::string W::surface_line(uint32_t n) const {
  if (n >= level.batches.size()) return no_such('S', n, "batch");
  const tesk::Batch& b = level.batches[n];
  // Null for a material number past the table. The name then prints as "?", and the kind and parms
  // parts are empty.
  const tesk::Material* m = b.material < level.materials.size() ? &level.materials[b.material] : nullptr;
  // Three answers: "-" when the level has no lightmaps at all, so nothing is missing; yes for a
  // lit batch; NONE for an unlit batch in a level that does have lightmaps.
  const std::string lightmap = level.lightmap_count == 0 ? "-" : mesh.batch_is_lit(b) ? "yes" : "NONE";
  // Dividing by 3 turns the index offset into a triangle number: index 300 asks about triangle
  // 100. The batch's first triangle alone is looked up.
  const std::string run = symbols ? symbols->describe_triangle(b.first_index / 3) : std::string("-");
  return fmt::format("S{}  M{} {}  {}  parms {}  tris {}  aabb {}  owner {}  lightmap {}  run {}  under {}  {}", n,
                     b.material, m ? std::string_view(m->name) : std::string_view("?"),
                     m ? text::kind_of(m->kind) : std::string(), m ? text::parms_of(m->pbr.parms) : std::string(),
                     b.index_count / 3, text::fmt_aabb(b.bounds.lo, b.bounds.hi), owner_text(b.breakable, b.door),
                     lightmap, run, under_of(level, ctx.index, n), verdicts(ctx.findings, Ref::of(RefKind::Surface, n)));
}

// Gives the same cells as a row of material_table, joined by two spaces instead of aligned. It
// walks all batches to get the counts for this one material, so for many materials material_table
// is cheaper, as it counts once.
std::string W::material_line(uint32_t n) const {
  if (n >= level.materials.size()) return no_such('M', n, "material");
  const auto counts = material_counts(level);
  const std::vector<std::string> cells = material_row(level, ctx, n, counts[n].first, counts[n].second);
  std::string out;
  for (size_t k = 0; k < cells.size(); ++k) {
    if (k) out += "  ";
    out += cells[k];
  }
  return out;
}

std::string W::texture_line(uint32_t n) const {
  if (n >= level.textures.size()) return no_such('T', n, "texture");
  const view::TextureInfo& t = level.textures[n];
  std::vector<std::string> users;
  // Compares the material's texture field alone. References held in its maps or mask are not
  // looked at and do not appear under used by.
  for (size_t m = 0; m < level.materials.size(); ++m)
    if (level.materials[m].texture == n) users.push_back(fmt::format("M{}", m));
  return fmt::format("T{}  {}x{} {}  used by {}", n, t.width, t.height, encoding_word(t.encoding),
                     list_or_dash(users));
}

std::string W::breakable_line(const view::LevelView& lv, const Context& c, uint32_t n) const {
  if (n >= lv.breakables.size()) return no_such('B', n, "breakable");
  // In the order of the kind's numeric values, which index it.
  static constexpr std::string_view KINDS[] = {"Glass", "Other", "Wood", "Metal", "Stone", "Tile", "Flesh"};
  const tesk::BakedBreakable& b = lv.breakables[n];
  const size_t k = static_cast<size_t>(b.kind);
  // Names for the twelve shown only: a breakable may own a million pieces.
  std::vector<std::string> colliders, batches;
  // Pieces past the twelfth are only counted, and listed adds that count to the names.
  uint64_t more_colliders = 0, more_batches = 0;
  // The owner is optional, and an empty optional compares unequal to any n, so pieces without an
  // owner are passed over.
  for (size_t i = 0; i < lv.colliders.size(); ++i)
    if (lv.colliders[i].breakable == n) {
      if (colliders.size() < 12) colliders.push_back(fmt::format("C{}", i));
      else ++more_colliders;
    }
  for (size_t i = 0; i < lv.batches.size(); ++i)
    if (lv.batches[i].breakable == n) {
      if (batches.size() < 12) batches.push_back(fmt::format("S{}", i));
      else ++more_batches;
    }
  // list_or_dash gets at most twelve names here and so adds no remainder of its own; the separate
  // count is appended instead. Fifteen colliders print as twelve names and +3, and no colliders
  // print as "-".
  auto listed = [](const std::vector<std::string>& names, uint64_t more) {
    return more ? fmt::format("{} +{}", list_or_dash(names), more) : list_or_dash(names);
  };
  return fmt::format("B{}  {} health {}  aabb {}{}  colliders {}  batches {}  {}", n,
                     k < std::size(KINDS) ? KINDS[k] : std::string_view("?"), b.health, text::fmt_aabb(b.lo, b.hi),
                     b.door ? fmt::format("  rides D{}", *b.door) : std::string(), listed(colliders, more_colliders),
                     listed(batches, more_batches), verdicts(c.findings, Ref::of(RefKind::Breakable, n)));
}

std::string W::door_line(const view::LevelView& lv, const Context& c, uint32_t n) const {
  if (n >= lv.doors.size()) return no_such('D', n, "door");
  static constexpr std::string_view TRIGGERS[] = {"Proximity", "Use", "Automation"};
  const tesk::BakedDoor& d = lv.doors[n];
  // A slide prints its direction and distance, a swing its hinge and angle. The text stays empty
  // if the door holds neither.
  std::string motion;
  if (const auto* s = std::get_if<tesk::DoorSlide>(&d.kind))
    motion = fmt::format("Slide dir {:.2f},{:.2f},{:.2f} dist {:.0f}", s->dir.x, s->dir.y, s->dir.z, s->distance);
  else if (const auto* w = std::get_if<tesk::DoorSwing>(&d.kind))
    motion = fmt::format("Swing hinge {} deg {:.0f}", text::fmt_point(w->hinge), w->degrees);
  const size_t t = static_cast<size_t>(d.trigger);
  uint64_t colliders = 0, batches = 0;
  // Each comparison adds 1 on a match and 0 otherwise, also for a collider without a door. The
  // line gives just these counts, where breakable_line lists names.
  for (const auto& col : lv.colliders) colliders += col.door == n;
  for (const auto& b : lv.batches) batches += b.door == n;
  return fmt::format(
      "D{}  {}  speed {:.0f} wait {:.1f}  {}  aabb {}  trigger_box {}  team {}  modes {}  colliders {}  batches {}  {}",
      n, motion, d.speed, d.wait, t < std::size(TRIGGERS) ? TRIGGERS[t] : std::string_view("?"),
      text::fmt_aabb(d.lo, d.hi), d.trigger_box ? text::fmt_aabb(d.trigger_box->lo, d.trigger_box->hi) : "-",
      d.team ? *d.team : std::string("-"), d.gametypes ? tesk::gametypes::describe(*d.gametypes) : std::string("-"),
      colliders, batches, verdicts(c.findings, Ref::of(RefKind::Door, n)));
}

std::string W::trigger_line(const view::LevelView& lv, const Context& c, uint32_t n) const {
  if (n >= lv.triggers.size()) return no_such('G', n, "trigger");
  const tesk::BakedTrigger& t = lv.triggers[n];
  // A teleport names its destination by the P number that teleport_line takes. The number is
  // printed untested, so it can be one for which teleport_line answers that there is no such
  // destination.
  std::string action;
  if (const auto* p = std::get_if<tesk::TriggerPush>(&t.kind))
    action = fmt::format("Push velocity {:.0f},{:.0f},{:.0f}", p->velocity.x, p->velocity.y, p->velocity.z);
  else if (const auto* tp = std::get_if<tesk::TriggerTeleport>(&t.kind))
    action = fmt::format("Teleport to P{}", tp->dest);
  return fmt::format("G{}  {}  aabb {}  {}", n, action, text::fmt_aabb(t.lo, t.hi),
                     verdicts(c.findings, Ref::of(RefKind::Trigger, n)));
}

std::string W::teleport_line(const view::LevelView& lv, const Context& c, uint32_t n) const {
  if (n >= lv.teleport_dests.size()) return no_such('P', n, "teleport destination");
  const tesk::BakedTeleportDest& p = lv.teleport_dests[n];
  return fmt::format("P{}  at {} yaw {:.0f}  {}", n, text::fmt_point(p.pos), p.yaw,
                     verdicts(c.findings, Ref::of(RefKind::Teleport, n)));
}

std::string W::spawn_line(uint32_t n) const {
  if (n >= level.spawns.size()) return no_such('W', n, "spawn");
  static constexpr std::string_view KINDS[] = {"Deathmatch", "Start", "UrbanTerror", "Team"};
  const tesk::Spawn& s = level.spawns[n];
  const size_t k = static_cast<size_t>(s.kind);
  // A spawn without a gametype list prints any, while a missing team prints "-".
  return fmt::format("W{}  {} team {} modes {}  at {} yaw {:.0f}  {}", n,
                     k < std::size(KINDS) ? KINDS[k] : std::string_view("?"), s.team ? *s.team : std::string("-"),
                     s.gametypes ? tesk::gametypes::describe(*s.gametypes) : std::string("any"),
                     text::fmt_point(s.pos), s.yaw, verdicts(ctx.findings, Ref::of(RefKind::Spawn, n)));
}

std::string W::entity_line(uint32_t n) const {
  if (n >= level.entities.size()) return no_such('E', n, "entity");
  const tesk::Entity& e = level.entities[n];
  std::string out = fmt::format("E{}  {}  {}", n, e.classname, entity_text(e.keys));
  // An entity without pairs would end the line in the two separating spaces.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string W::light_line(uint32_t n) const {
  if (n >= level.lights.size()) return no_such('L', n, "light");
  const tesk::PunctualLight& l = level.lights[n];
  // The default, replaced just for a spot, so any other shape prints as point too.
  std::string shape = "point";
  if (const auto* s = std::get_if<tesk::LightShape::Spot>(&l.shape.value))
    shape = fmt::format("spot dir {:.2f},{:.2f},{:.2f}", s->dir.x, s->dir.y, s->dir.z);
  return fmt::format("L{}  {}  at {}  rgb {:.2f},{:.2f},{:.2f}  intensity {:.2f}  radius {:.0f}  {}", n, shape,
                     text::fmt_point(l.pos), l.color.x, l.color.y, l.color.z, l.intensity, l.radius,
                     l.baked ? "baked" : "dynamic");
}

std::string W::section_line(uint32_t n) const {
  if (n >= level.sections.size()) return no_such('X', n, "section");
  const view::SectionInfo& s = level.sections[n];
  // Both versions are optional. A stored version 3 with 4 wanted prints as v3 and want 4, and an
  // unset one as "-".
  auto ver = [](const std::optional<uint16_t>& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
  return fmt::format("X{}  {}  v{}  want {}  packed {} B  raw {} B  {}", n, s.name, ver(s.version), ver(s.want),
                     s.stored, s.raw, view::state_text(s.state));
}

std::string W::prop_line(const tesk::BakedProps* props, uint32_t n) const {
  // The pointer must be tested before the size, since a level without props passes null here.
  if (!props || n >= props->props.size()) return no_such('R', n, "prop");
  const tesk::BakedProp& p = props->props[n];
  // Null for a model number past the table. The line is still made, with "?" for the name, no
  // size, and zero for mass, hulls and triangles.
  const tesk::BakedPropModel* m = p.model < props->models.size() ? &props->models[p.model] : nullptr;
  // Summed over all meshes of the model, three indices to a triangle.
  uint64_t tris = 0;
  if (m)
    for (const auto& mesh_ : m->meshes) tris += mesh_.index_count / 3;
  return fmt::format("R{}  {}  {} at {}  {} {}  mass {:.1f}  hulls {}  tris {}", n,
                     m ? after_slash(m->name) : std::string_view("?"), m ? text::fmt_size(m->lo, m->hi) : std::string(),
                     text::fmt_point(p.pos), tesk::prop_motion_name(p.motion), tesk::prop_solidity_name(p.solidity),
                     m ? m->mass : 0.0f, m ? m->hulls.size() : 0, tris);
}

// Makes the 13 cells in the order of the headers in material_table, so a cell added or moved here
// needs the same change there. The number is not tested here and must be a valid index;
// material_line and material_table both check it first. The counts are passed in so that one pass
// over the batches can serve many rows.
std::vector<std::string> W::material_row(const view::LevelView& lv, const Context& c, uint32_t number, uint64_t tris,
                                         uint64_t batches) const {
  const tesk::Material& m = lv.materials[number];
  // Null when the texture number is past the table; size and encoding then print as "-", while the
  // T number is still shown.
  const view::TextureInfo* t = m.texture < lv.textures.size() ? &lv.textures[m.texture] : nullptr;
  // One letter per map present, in a fixed order: a material with normal, orm and mask prints as
  // nom. The capital B stands for normal_b or orm_b and appears once even when both are set.
  std::string maps;
  const tesk::MaterialMaps& x = m.maps;
  if (x.normal) maps += 'n';
  if (x.orm) maps += 'o';
  if (x.emissive) maps += 'e';
  if (x.albedo_b) maps += 'b';
  if (x.normal_b || x.orm_b) maps += 'B';
  if (m.mask) maps += 'm';
  if (x.specular) maps += 's';
  if (x.detail) maps += 'd';
  if (m.pbr.glow) maps += 'g';
  std::string water = "-";
  // The two scroll pairs are separated by a slash, scroll_a first.
  if (const auto& w = m.water)
    water = fmt::format("fog={} {:.0f}..{:.0f} reflect={:.2f} refract={:.2f} scroll={:.3f},{:.3f}/{:.3f},{:.3f}",
                        rgb_bytes(w->fog_color), w->fog_start, w->fog_end, w->reflect_amount, w->refract_amount,
                        w->scroll_a[0], w->scroll_a[1], w->scroll_b[0], w->scroll_b[1]);
  std::string falloff = "-";
  // The bias is printed with its sign, which keeps it apart from the scale: 0.5 and -0.25 read
  // x0.500-0.250.
  if (const auto& f = m.falloff)
    falloff = fmt::format("{}..{} x{:.3f}{:+.3f}", rgb_bytes(f->begin), rgb_bytes(f->end), f->scale, f->bias);
  return {fmt::format("M{}", number),
          fmt::format("{}", tris),
          fmt::format("{}", batches),
          fmt::format("T{}", m.texture),
          t ? fmt::format("{}x{}", t->width, t->height) : std::string("-"),
          t ? lower(encoding_word(t->encoding)) : std::string("-"),
          text::kind_of(m.kind),
          text::parms_of(m.pbr.parms),
          maps.empty() ? std::string("-") : maps,
          water,
          falloff,
          m.name,
          verdicts(c.findings, Ref::of(RefKind::Material, number))};
}

// Prints a heading and an aligned table of the listed materials in the order given. Numbers past
// the table get no row, and a repeated number gets a row each time.
void W::material_table(std::string_view title, std::span<const uint32_t> numbers) {
  // Once not even an empty line fits, formatting the rows would be wasted work, so the lines are
  // counted as dropped straight away.
  if (full()) {
    // The heading, the header row and a row per listed material, none of which can fit.
    uint64_t rows = 0;
    // A number past the table adds 0, matching the test in the loop that fills the table. Five
    // numbers with one of them bad count as 2 + 4 dropped lines.
    for (uint32_t n : numbers) rows += n < level.materials.size();
    skip(2 + rows);
    return;
  }
  // Counted once for the whole table and then looked up for each row.
  const auto counts = material_counts(level);
  line(fmt::format("## Materials ({})", title));
  Table t({"M#", "tris", "batches", "tex", "WxH", "enc", "kind", "parms", "maps", "water", "falloff", "name",
           "verdict"});
  for (uint32_t n : numbers)
    if (n < level.materials.size()) t.add(material_row(level, ctx, n, counts[n].first, counts[n].second));
  // Column widths depend on all rows, so the table is filled completely before it is rendered.
  // Each rendered line then goes through the budget on its own, so a table can be cut short
  // partway.
  text(t.render(""));
}

}  // namespace tesk_diag::dump
