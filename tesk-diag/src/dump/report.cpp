// The report driver: header, section table, legend, the scope, the truncation note;
// and the problems block every scope shares.
#include <fmt/format.h>

#include <array>

#include "dump/dump.h"
#include "core/text.h"
#include "geometry/meta.h"
#include "text/text.h"

namespace tesk_diag::dump {

namespace {

// The 22 must match the number of entries: one entry more does not compile, and one fewer leaves
// an empty view at the end that legend() passes to line() like the rest. Adjacent literals with no
// comma between them join into one entry, which is how the long ones wrap, so a lost comma merges
// two entries.
constexpr std::array<std::string_view, 22> LEGEND = {
    "C# collider  S# surface (draw batch)  M# material  T# texture  B# breakable  D# door  G# trigger  P# teleport "
    "dest  W# spawn  E# entity  L# light  X# section  R# prop",
    "aabb x0..x1 y0..y1 z0..z1 (u)   size WxHxD   at = centre for boxes, position for points",
    "shape: planes<n> = convex given as n half-spaces (axial and bevel planes included); hull f<faces>/p<points> = "
    "vertex hull expanded on load",
    "prop: m<model> and its name; E# the entity that placed it, or static; placed = the posed model's level box, model "
    "= its own; tilt = degrees its +Y leans from the level's up (90 = on its side); up/forward = its +Y/+X in the "
    "level; collider = the instance collider its placement made, or -",
    "flags: ladder, concrete|metal|wood (footstep surface), sky, nodraw (never drawn), shootthrough (a bullet passes), "
    "playerthrough (the player passes), projectilethrough (a grenade passes), water (swimmable); raw hex in brackets",
    "owner: B#/D# the breakable or door the piece belongs to, or -",
    "modes: the match types the map reserved this piece for; absent means every match type",
    "team: the side a door is reserved for (Urban Terror's `only`), - when it is open to everyone; on a door line "
    "modes is - rather than absent",
    "src: level.collider_sources string, the class of collider it was made from, or -",
    "sym: <kind> <index>[/sub] [model m] [ent E#]  <label>  [<engine flags>]  part <n>, from the .quib sidecar, or -",
    "art: draw batches with vertices inside the collider box (+16u) with their materials; FAT+n = the box reaches n u "
    "past that art on its worst axis",
    "maps: the material's extra textures -- n normal, o packed occlusion/roughness/metal, e emissive, b second albedo "
    "layer, B the second layer's normal or orm, m a vertex-and-height mask weighing the layers, s specular with its "
    "gloss in alpha, d detail, g a glow factor",
    "lightmap: yes when a batch's vertices spread over a lightmap allocation, NONE when they all sit on one texel and "
    "it draws fullbright, - with no lightmaps in the level",
    "under: for a surface, the highest collider top within 12u below its lowest walkable triangle, or NONE",
    "kind: opaque|alpha|additive|multiply sort<n> [nodepth] [test:gt0|lt128|ge128] [2side] [offset] [envmap] [nomips] "
    "[sky]",
    "parms: metalsteps nolightmap water slick lava slime flesh dust alphashadow, from the source shader; metalsteps and "
    "water reach play",
    "water: fog=r,g,b start..end reflect=amount refract=amount scroll=ax,ay/bx,by for a water material, or -",
    "falloff: begin..end colours and the scale and bias of an effect card's view-angle fade, or -",
    "run: the .quib triangle run the batch starts in (source face and pre-merge material), or -",
    "verdicts: the ids of the problems found on that element, upper-cased, or ok",
    "severity: ERROR = play is wrong here, WARN = probably a bake or level bug, INFO = worth knowing",
    "\"... and N more\" ends any capped list; the selection scope never caps its own items",
};

// Whole units of 1024 bytes, rounded down: 2560 gives "2" and 1000 gives "0", while a true zero
// gives "-", so "0" in the table still means that some bytes are there.
std::string kb(uint64_t bytes) { return bytes == 0 ? std::string("-") : fmt::format("{}", bytes / 1024); }

// A section without blob counts shows its bare state. With them, missing blobs take precedence: 12
// refs of which 3 are missing read "keyed, 3 of 12 missing", and the embedded count is shown only
// when none is missing.
std::string state_cell(const view::SectionInfo& s) {
  const std::string_view state = view::state_text(s.state);
  if (!s.blobs) return std::string(state);
  const view::BlobCounts& b = *s.blobs;
  if (b.missing > 0) return fmt::format("{} keyed, {} of {} missing", state, b.missing, b.refs);
  return fmt::format("{} keyed, {} images, {} inside", state, b.refs, b.embedded);
}

}  // namespace

// The filter picks the findings, which are then grouped by check and severity, and `cap` limits
// the lines of each group, not of the block. With nullopt each group is listed in full, as far as
// the output budget allows. The totals in the head are taken before any cap.
void W::problems(std::string_view title, std::optional<size_t> cap,
                 const std::function<bool(const Finding&)>& filter) {
  const Findings& all = ctx.findings;
  // Pointers into ctx.findings, not copies, so that list must not change until the block is
  // written.
  std::vector<const Finding*> kept;
  std::array<uint64_t, 3> by_severity{};
  for (const Finding& f : all.findings)
    if (filter(f)) {
      kept.push_back(&f);
      // The severity is used as an index, so its values have to run in the order the head prints
      // them: ERROR 0, WARN 1, INFO 2. A value beyond these would count in the total but in none
      // of the three.
      const size_t s = static_cast<size_t>(f.severity);
      if (s < by_severity.size()) ++by_severity[s];
    }
  std::string head = fmt::format("## {}: {} findings ({} ERROR, {} WARN, {} INFO)", title, kept.size(),
                                 by_severity[0], by_severity[1], by_severity[2]);
  // The dropped counts are printed whole, without passing through the filter, so a block about a
  // few elements also tells that a check had been capped.
  if (!all.dropped.empty()) {
    head += "; capped: ";
    bool first = true;
    for (const auto& [check, count] : all.dropped) {
      if (!first) head += ", ";
      first = false;
      head += fmt::format("{} +{}", check, count);
    }
  }
  line(head);
  struct Group {
    std::string_view check;
    Severity severity;
    std::vector<const Finding*> findings;
  };
  // Groups stand in the order in which their first finding appears, and findings keep their order
  // inside a group; nothing is sorted here.
  std::vector<Group> groups;
  for (const Finding* f : kept) {
    // Looked up afresh for each finding, since emplace_back may move the groups and leave a
    // pointer kept from an earlier round dangling.
    Group* g = nullptr;
    for (Group& x : groups)
      if (x.check == f->check && x.severity == f->severity) {
        g = &x;
        break;
      }
    if (!g) g = &groups.emplace_back(Group{f->check, f->severity, {}});
    g->findings.push_back(f);
  }
  for (const Group& g : groups) {
    // With a cap of 5 and 12 findings, 5 are shown and the closing line says "... and 7 more
    // findings". If the output is already full, the same group counts as 1 + 5 + 1 = 7 skipped
    // lines.
    const size_t shown = cap ? std::min(*cap, g.findings.size()) : g.findings.size();
    const bool more = shown < g.findings.size();
    if (full()) {
      // Nothing fits any more: count the group's lines without making them.
      skip(1 + shown + (more ? 1 : 0));
      // Goes on instead of breaking, so that the lines of the later groups are counted as well.
      continue;
    }
    std::string gl = fmt::format("### {}  {}  {}", g.check, severity_text(g.severity), g.findings.size());
    // The sum is looked up by check name alone and is not worked out from the findings listed, so
    // neither the filter nor the cap changes it. A sum of 48000 prints as "48k".
    const auto st = all.stats.find(g.check);
    if (st != all.stats.end()) {
      if (g.check == "surface.floor_no_collider")
        gl += fmt::format("  {:.0f}k u^2 of walkable art in all", st->second.sum / 1000.0);
      else if (g.check == "collider.invisible")
        gl += fmt::format("  {:.0f}k u^3 in all", st->second.sum / 1000.0);
    }
    line(gl);
    for (size_t k = 0; k < shown; ++k) {
      // The budget can run out in the middle of a group: at k = 2 of 5 the remaining 3 lines are
      // counted as skipped.
      if (full()) {
        skip(shown - k);
        break;
      }
      line(finding_line(*g.findings[k]));
    }
    if (more) line(fmt::format("  ... and {} more {}", g.findings.size() - shown, "findings"));
  }
  line("");
}

void W::header(const Scope& scope) {
  const view::Header& h = ctx.header;
  // May be null. The hash line then falls back to the word for kind 0, an empty generator and
  // author, and a creation time of 0.
  const tesk::MapMeta* meta = level.meta;
  line(fmt::format("# tesk level dump: {}  scope={}", level.name, scope_word(scope)));
  line(fmt::format("map: {}  id={}  origin={}  file={}", level.name, h.id, h.origin,
                   h.file ? std::string_view(*h.file) : std::string_view("(in memory)")));
  line(fmt::format("hash: {}  container v{}  kind={}  generator=\"{}\"  author=\"{}\"  created={}",
                   h.hash ? fmt::format("{:016x}", *h.hash) : std::string("-"), h.container,
                   map_kind_word(meta ? uint32_t(tesk::map_kind_of(*meta)) : 0),
                   meta ? std::string_view(meta->generator) : "", meta ? std::string_view(meta->author) : "",
                   meta ? meta->created_unix : 0));
  uint64_t kill = 0, damage = 0;
  for (const tesk::BakedHurtVolume& v : level.hurt_volumes) {
    // Whatever is not HurtKill counts as damage, so a further kind of hurt volume would be added
    // to the damage figure unless it gets its own branch.
    if (std::holds_alternative<tesk::HurtKill>(v.kind)) ++kill;
    else ++damage;
  }
  line(fmt::format("bounds: {}  size {}  kill_y={:.0f}  hurt_volumes={} kill, {} damage",
                   text::fmt_aabb(level.bounds.lo, level.bounds.hi), text::fmt_size(level.bounds.lo, level.bounds.hi),
                   level.kill_y, kill, damage));
  uint64_t tris = 0;
  // Divided batch by batch, so leftover indices never join up across batches: 7 and 8 indices make
  // 2 + 2 = 4 triangles, not 5.
  for (const tesk::Batch& b : level.batches) tris += b.index_count / 3;
  const size_t props = level.props ? level.props->props.size() : 0;
  const size_t models = level.props ? level.props->models.size() : 0;
  line(fmt::format("counts: colliders {}  batches {}  tris {}  verts {}  materials {}  textures {}  breakables {}  "
                   "doors {}  triggers {}  teleport_dests {}  spawns {}  sites {}  entities {}  lights {}  props {} "
                   "({} models)",
                   level.colliders.size(), level.batches.size(), tris, mesh.positions.size(), level.materials.size(),
                   level.textures.size(), level.breakables.size(), level.doors.size(), level.triggers.size(),
                   level.teleport_dests.size(), level.spawns.size(), level.sites.size(), level.entities.size(),
                   level.lights.size(), props, models));
  if (level.sections.empty()) {
    line("sections: not available (level built in memory, no file table)");
  } else {
    // Each row has to supply its cells in the order of these six headings.
    Table t({"sections:", "ver", "want", "packed_kb", "raw_kb", "state"});
    // The version found and the version wanted stand side by side so that a mismatch shows at
    // once; an unset one is "-".
    auto ver = [](const std::optional<uint16_t>& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    for (const view::SectionInfo& s : level.sections)
      t.add({s.name, ver(s.version), ver(s.want), kb(s.stored), kb(s.raw), state_cell(s)});
    text(t.render(""));
  }
  line(fmt::format("symbols: {}", h.symbols));
  std::string build = "build: ";
  for (size_t i = 0; i < h.build.size(); ++i) {
    if (i) build += "  ";
    build += fmt::format("{}={}", h.build[i].first, h.build[i].second ? "on" : "off");
  }
  line(build);
  // Stand and crouch are stored as half extents, hence the doubling: a half width of 15 prints as
  // 30. The skin is not rounded like the others, because {:.0f} would turn a small fraction into
  // 0.
  line(fmt::format("units: 1 u = 1/32 m, Y up, coordinates x,y,z  |  player box stand {:.0f}x{:.0f}x{:.0f} crouch "
                   "{:.0f}x{:.0f}x{:.0f} step {:.0f} skin {} eye {:.0f}",
                   2 * h.stand.x, 2 * h.stand.y, 2 * h.stand.z, 2 * h.crouch.x, 2 * h.crouch.y, 2 * h.crouch.z, h.step,
                   tesk::text::f32(h.skin), h.eye));
  if (mesh.stats)
    line(fmt::format("mesh stats: {} referenced vertices, {} duplicates, {} degenerate triangles", mesh.stats->referenced,
                     mesh.stats->duplicates, mesh.stats->degenerate));
  else
    line("mesh stats: not computed (vertex attributes were not retained)");
  // Without this line a check that did not run would look the same as one that ran and found
  // nothing.
  if (!ctx.findings.notes.empty()) {
    std::string skipped = "checks skipped: ";
    for (size_t i = 0; i < ctx.findings.notes.size(); ++i) {
      if (i) skipped += ", ";
      skipped += fmt::format("{} ({})", ctx.findings.notes[i].first, ctx.findings.notes[i].second);
    }
    line(skipped);
  }
  line(fmt::format("index built in {} ms, checks ran in {} ms", ctx.index.build_ms, ctx.findings.elapsed_ms));
  for (const std::string& note : h.notes) line("note: " + note);
}

void W::legend() {
  line("");
  line("## Legend");
  for (std::string_view l : LEGEND) line(l);
  line("");
}

// The header and legend come first for each scope, then the one branch that matches writes the
// body. A scope type without a branch here would give a report of header and legend only. The
// problems scope accepts every finding and relies on limits.per_check to keep each group short.
std::string dump(const Scope& scope, const view::LevelView& level, const view::MeshView& mesh,
                 const tesk::symbols::Symbols* symbols, const Context& ctx, const Limits& limits) {
  W w(level, mesh, symbols, ctx, limits);
  w.header(scope);
  w.legend();
  if (const auto* near = std::get_if<Near>(&scope))
    w.near(near->from_eye, near->at, near->radius);
  else if (const auto* sel = std::get_if<Selection>(&scope))
    w.selection(sel->refs);
  else if (std::holds_alternative<Map>(scope))
    w.map();
  else if (std::holds_alternative<Problems>(scope))
    w.problems("Problems", limits.per_check, [](const Finding&) { return true; });
  // Has to follow the scope, since only then is it known how much was skipped.
  w.budget.finish(w.out);
  // `out` is a member of a local, which a plain return would copy; the move hands over the whole
  // report text instead.
  return std::move(w.out);
}

}  // namespace tesk_diag::dump
