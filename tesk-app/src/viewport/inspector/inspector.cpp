/*
 * Draws one collapsible ImGui block for a selected item of a loaded level: a heading, a two-column
 * table of its properties, and the diagnostics' problems that name it. `show` runs the block, asks
 * `title` for the heading and `rows_of` for the table, and `rows_of` hands each line to `Rows`, as
 * copyable text or as a link to another item. Nothing here changes the record or the selection: a
 * click fills the caller's `action`, which the caller has to carry out. The work is redone on each
 * call, except the art search of a collider, whose answers stay in static storage between frames.
 * Item numbers are checked against their list before use, because an item can outlast or overshoot
 * the level's lists.
 */
#include "viewport/inspector/inspector.h"

#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/text.h"
#include "props/props.h"
#include "text/text.h"
#include "viewport/toolbar/widgets.h"

namespace tesk_app::view::inspector {

namespace {

using data::ItemKind;
using tesk::Vec3;

// Indexed by the numeric value of the collider kind, so the order here has to follow the
// enumeration; an entry put in the middle would rename the kinds after it.
const char* const COLLIDER_KINDS[] = {"brush", "detail", "patch", "prop", "mesh", "volume"};
// Indexed by the camera's purpose value in `rows_of`, where a value past the table reads "other",
// the same word as entry 0.
const char* const PURPOSES[] = {"other", "thumbnail", "overview", "menu"};

// Rounds to whole units to keep rows short: (12.6, -3.2, 64) gives "13,-3,64".
std::string point(Vec3 p) { return fmt::format("{:.0f},{:.0f},{:.0f}", p.x, p.y, p.z); }
std::string box(Vec3 lo, Vec3 hi) { return tesk_diag::text::fmt_aabb(lo, hi); }
// Prints an absent value as "None" and a present one in its wrapper, so that a present 0 shows as
// "Some(0)" and can't be mistaken for nothing.
std::string opt(const std::optional<uint32_t>& v) { return v ? fmt::format("Some({})", *v) : "None"; }
std::string ft(float v) { return tesk::text::float_text(v); }  // in debug forms
std::string num(float v) { return fmt::format("{}", v); }        // a plain value
std::string vec(Vec3 v) { return fmt::format("[{}, {}, {}]", ft(v.x), ft(v.y), ft(v.z)); }

// Takes the value as an index and checks it first, so a kind beyond the six names gives "?" and no
// read past the table.
const char* collider_kind(tesk::ColliderKind k) {
  const auto i = size_t(k);
  return i < std::size(COLLIDER_KINDS) ? COLLIDER_KINDS[i] : "?";
}

// The debug forms of the level model's enumerations and variants: the variant's name,
// its fields in braces.
std::string debug(tesk::DoorTrigger t) {
  // There is no default case, so compilers that check switches over enumerations can point out a
  // newly added trigger; a value outside the enumeration drops through to "?".
  switch (t) {
    case tesk::DoorTrigger::Proximity: return "Proximity";
    case tesk::DoorTrigger::Use: return "Use";
    case tesk::DoorTrigger::Automation: return "Automation";
  }
  return "?";
}
// Tells the two door variants apart by which alternative is held. Doubled braces in the format
// strings print as single ones, so a slide reads "Slide { dir: [...], distance: ... }".
std::string debug(const tesk::DoorKind& k) {
  if (const auto* s = std::get_if<tesk::DoorSlide>(&k))
    return fmt::format("Slide {{ dir: {}, distance: {} }}", vec(s->dir), ft(s->distance));
  // `std::get` throws if the alternative is not a swing, so a third kind of door would need its
  // own branch before this line.
  const auto& w = std::get<tesk::DoorSwing>(k);
  return fmt::format("Swing {{ hinge: {}, degrees: {}, axis: {} }}", vec(w.hinge), ft(w.degrees), vec(w.axis));
}
// The position in `names` is the enumeration's value: 0 gives "Glass" and 6 "Flesh", while 7 and
// up give "?".
std::string debug(tesk::BreakableKind k) {
  const char* const names[] = {"Glass", "Other", "Wood", "Metal", "Stone", "Tile", "Flesh"};
  return size_t(k) < std::size(names) ? names[size_t(k)] : "?";
}
std::string debug(tesk::UseKind k) {
  const char* const names[] = {"Button", "Lever", "Panel", "Pickup"};
  return size_t(k) < std::size(names) ? names[size_t(k)] : "?";
}
std::string debug(tesk::RideKind k) {
  const char* const names[] = {"Zipline", "Rope", "Rail"};
  return size_t(k) < std::size(names) ? names[size_t(k)] : "?";
}
// Unlike the forms above, a value past the names prints as its number, so encoding 9 reads "9" and
// can still be identified. The cast is there because an enumeration class does not convert to an
// integer by itself.
std::string debug(tesk::ImageEncoding e) {
  const char* const names[] = {"Png", "Jpeg", "Rgba8", "Bc1", "Bc3", "Bc4", "Bc5", "Bc6h", "Bc7"};
  return size_t(e) < std::size(names) ? names[size_t(e)] : fmt::format("{}", unsigned(e));
}

// Gives "?" for a material number past the list, so callers can pass a batch's or collider's
// number without checking it.
std::string material_name(const tesk_diag::view::LevelView& lv, uint32_t m) {
  return m < lv.materials.size() ? lv.materials[m].name : "?";
}

// Gives null past the end of the list, which both callers test. The pointer is used after the
// local view is gone, so it depends on the view's lists referring to storage that the record
// keeps; it must not be held longer than `d`.
const tesk::Entity* entity_at(const DebugData& d, uint32_t n) {
  const auto lv = d.retained.level();
  return n < lv.entities.size() ? &lv.entities[n] : nullptr;
}

// Starts with a space and puts the name in quotes, so the caller can append it straight to the
// class name: a door named gate ends in ` "gate"`. The first key that matches exactly wins, and
// without one the result is empty and the title gains nothing.
std::string targetname_of(const tesk::Entity& e) {
  for (const auto& [k, v] : e.keys)
    if (k == "targetname") return fmt::format(" \"{}\"", v);
  return {};
}

// The batches with art inside a collider's grown box, kept per level and collider: the
// exact walk can be long, and a block is drawn every frame. A level is told apart by its
// record, identity and tables, since a new level's record may take an old one's place.
const std::vector<uint32_t>& art_inside(const DebugData& d, uint32_t c) {
  using Level = std::tuple<const DebugData*, std::optional<uint64_t>, const void*, size_t, size_t, size_t>;
  // Both statics are shared by all calls and have no lock, so this has to stay on the one thread
  // that draws the interface.
  static std::map<uint32_t, std::vector<uint32_t>> kept;
  static std::optional<Level> level;
  const auto lv = d.retained.level();
  // The address alone can't tell levels apart once a record is freed and another takes its place,
  // so the header's hash, the collider table's address and three table sizes are compared with it.
  const Level now{&d, d.header.hash, lv.colliders.data(), lv.colliders.size(), lv.batches.size(),
                  d.retained.mesh().indices.size()};
  // On the first call `level` is empty and so differs from `now`; clearing the still empty map
  // then does nothing. The clear ends the life of references returned earlier, so a caller must
  // not keep one across a change of level.
  if (level != now) kept.clear();  // another level's answers go
  level = now;
  auto it = kept.find(c);
  if (it == kept.end()) {
    // Not checked here: the caller must have made sure that `c` is below the collider count, as
    // `rows_of` does at the top of its collider case.
    const auto& col = lv.colliders[c];
    // Grows the box by 16 units on each side, so a collider from 0 to 8 on an axis is searched
    // from -16 to 24.
    const Vec3 lo{col.lo.x - 16, col.lo.y - 16, col.lo.z - 16}, hi{col.hi.x + 16, col.hi.y + 16, col.hi.z + 16};
    // An empty answer is kept as well, so a collider with no art is not walked again on the next
    // frame. Map entries do not move when others are added, which keeps the returned reference
    // good while more colliders are looked up.
    it = kept.emplace(c, d.index.batches_with_vertices_in_exact(d.retained.mesh(), lo, hi)).first;
  }
  return it->second;
}

// Red, orange and blue, indexed by the severity's value; `show` limits the index to 2, so higher
// values take the last colour.
const ImVec4 SEVERITY[] = {{1.0f, 63 / 255.f, 63 / 255.f, 1}, {1.0f, 178 / 255.f, 51 / 255.f, 1},
                           {127 / 255.f, 204 / 255.f, 1.0f, 1}};

}  // namespace

// Builds the heading from the item's tag, two spaces and a description by kind. A number past its
// list, or a problem while `findings` is null, leaves the description empty and the heading is the
// tag alone, so a stale item still gets a block. The text also serves as the ImGui identity of the
// header in `show`, and the tag is what keeps two items of the same description apart.
std::string title(const DebugData& d, const tesk_diag::Findings* findings, const Item& item) {
  const auto lv = d.retained.level();
  const uint32_t n = item.number();
  std::string what;
  auto in = [&](size_t size) { return n < size; };
  switch (item.kind()) {
    case ItemKind::Collider:
      if (in(lv.colliders.size()))
        what = fmt::format("collider · {} {}", collider_kind(lv.colliders[n].kind),
                           tesk_diag::text::flags_words(lv.colliders[n].flags));
      break;
    case ItemKind::Surface:
      if (in(lv.batches.size())) what = "surface · " + material_name(lv, lv.batches[n].material);
      break;
    case ItemKind::Material:
      if (in(lv.materials.size())) what = "material · " + lv.materials[n].name;
      break;
    case ItemKind::Texture:
      if (in(lv.textures.size())) what = "texture";
      break;
    case ItemKind::Breakable:
      if (in(lv.breakables.size())) what = "breakable";
      break;
    case ItemKind::Door:
      if (in(lv.doors.size())) what = "door";
      break;
    case ItemKind::Trigger:
      if (in(lv.triggers.size()))
        what = std::holds_alternative<tesk::TriggerTeleport>(lv.triggers[n].kind) ? "trigger · teleport"
                                                                                   : "trigger · push";
      break;
    case ItemKind::Teleport:
      if (in(lv.teleport_dests.size())) what = "teleport destination";
      break;
    case ItemKind::Spawn:
      if (in(lv.spawns.size())) {
        // The team is optional; its leading space is added only when there is one, so a spawn
        // without a team has no trailing blank.
        const auto& s = lv.spawns[n];
        what = fmt::format("spawn · {}{}", tesk::spawn_kind_name(s.kind), s.team ? " " + *s.team : "");
      }
      break;
    case ItemKind::Entity:
      if (const auto* e = entity_at(d, n)) what = fmt::format("entity · {}{}", e->classname, targetname_of(*e));
      break;
    case ItemKind::Light:
      if (in(lv.lights.size())) what = "light";
      break;
    case ItemKind::Section:
      if (in(lv.sections.size())) what = "section";
      break;
    case ItemKind::Prop: {
      const auto& p = d.retained.props;
      if (in(p.props.size())) {
        // Two lookups, each with its own check: the prop by the item's number, then its model by
        // the number the prop holds. A bad model number still gives "prop · ?".
        const uint32_t m = p.props[n].model;
        what = "prop · " + (m < p.models.size() ? p.models[m].name : std::string("?"));
      }
      break;
    }
    case ItemKind::Site:
      if (in(lv.sites.size()))
        what = fmt::format("site · {} {}", tesk::site_kind_word(lv.sites[n].kind), lv.sites[n].name);
      break;
    case ItemKind::Hurt:
      if (in(lv.hurt_volumes.size())) what = "hurt volume · " + lv.hurt_volumes[n].name;
      break;
    case ItemKind::Ladder:
      if (in(d.climbs.size())) what = "ladder";
      break;
    case ItemKind::Use:
      if (in(d.uses.size())) what = "use volume";
      break;
    case ItemKind::Ride:
      if (in(d.rides.size())) what = "ride";
      break;
    case ItemKind::Probe:
      if (in(d.probes.size())) what = "reflection probe";
      break;
    case ItemKind::Camera:
      if (in(d.cameras.size())) what = "camera · " + d.cameras[n].name;
      break;
    case ItemKind::Problem:
      if (findings && in(findings->findings.size())) what = fmt::format("problem · {}", findings->findings[n].check);
      break;
  }
  return item.tag() + "  " + what;
}

// Adds a table row whose value is copied to the clipboard by a left click. It must be called
// between `BeginTable` and `EndTable` of a table with at least two columns.
void Rows::row(std::string_view label, std::string_view value) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  widgets::weak(label);
  ImGui::TableSetColumnIndex(1);
  // Passed as a begin and end pointer because a string view need not end in a zero; no format
  // string is involved either, so a percent sign in a level's text prints as it is.
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  // `IsItemHovered` speaks of the last item submitted, so it is read right after the text, before
  // the tooltip, and kept for the uses below.
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetTooltip("%s", COPY_TIP);
  // The clipboard call wants a zero-terminated string, hence the copy into a `std::string`.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    ImGui::SetClipboardText(std::string(value).c_str());
  widgets::noted(value, widgets::Kind::Label, hovered);
}

// Adds a row whose value selects `target` when clicked. `action` is written on a click and
// otherwise left as it was, so one variable can be passed through all the rows of a frame without
// a later row wiping an earlier click.
void Rows::link(std::optional<InspectorAction>& action, std::string_view label, std::string_view text,
                const Item& target) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  widgets::weak(label);
  ImGui::TableSetColumnIndex(1);
  // A link: the text in the link colour, underlined while hovered.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_ButtonHovered));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The underline runs along the bottom edge of the text's rectangle, from its lower left corner
    // to its lower right.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) action = InspectorAction{InspectorAction::Select, target};
  }
  widgets::noted(text, widgets::Kind::Selectable);
}

// Writes the property rows for one item into the table that is already open. Each case first
// checks the number against its list and returns without a row if it is past the end; the
// references taken after that rely on this check. `triangle` matters to surfaces alone, and
// `action` changes when a link is clicked.
void rows_of(Rows& r, std::optional<InspectorAction>& action, const DebugData& d,
             const tesk_diag::Findings* findings, const Item& item, std::optional<uint32_t> triangle) {
  const auto lv = d.retained.level();
  const uint32_t n = item.number();
  const auto* sym = d.symbols ? &*d.symbols : nullptr;
  auto link = [&](std::string_view label, std::string_view text, ItemKind k, uint32_t to) {
    r.link(action, label, text, Item::of(k, to));
  };
  switch (item.kind()) {
    case ItemKind::Collider: {
      if (n >= lv.colliders.size()) return;
      const auto& c = lv.colliders[n];
      std::string shape;
      // The shape is a variant, tried one alternative after the other. The last branch uses
      // `std::get`, which throws for anything but an instance, so a new shape needs a branch
      // before it. Three indices make a triangle: 36 indices read "mesh, 12 triangles".
      if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) shape = fmt::format("{} planes", p->planes.size());
      else if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) shape = fmt::format("hull, {} points", h->points.size());
      else if (const auto* m = std::get_if<tesk::BakedMesh>(&c.shape)) shape = fmt::format("mesh, {} triangles", m->indices.size() / 3);
      else {
        const uint32_t model = std::get<tesk::ColliderInstance>(c.shape).model;
        shape = "instance of " + (model < lv.collision_models.size() ? lv.collision_models[model].name : std::string("?"));
      }
      r.row("shape", shape);
      r.row("kind", collider_kind(c.kind));
      r.row("bounds", box(c.lo, c.hi));
      r.row("size", tesk_diag::text::fmt_size(c.lo, c.hi));
      // Keeps the low 16 bits of the flags: 0x30005 is worded as 0x5. The heading passes the flags
      // without this mask.
      r.row("flags", tesk_diag::text::flags_words(c.flags & 0xFFFF));
      // The tests on these links ask whether a number is present, not whether it is nonzero, so
      // material 0 or door 0 still gets its link.
      if (c.material) link("material", material_name(lv, *c.material), ItemKind::Material, *c.material);
      if (c.breakable) link("breakable", fmt::format("B{}", *c.breakable), ItemKind::Breakable, *c.breakable);
      if (c.door) link("door", fmt::format("D{}", *c.door), ItemKind::Door, *c.door);
      if (c.climb) link("ladder", fmt::format("ladder{}", *c.climb), ItemKind::Ladder, *c.climb);
      if (c.mover || c.ride) r.row("moves", fmt::format("mover {} ride {}", opt(c.mover), opt(c.ride)));
      if (c.gametypes) r.row("match types", fmt::format("{:#x}", *c.gametypes));
      if (c.source && *c.source < lv.collider_sources.size() && !lv.collider_sources[*c.source].empty())
        r.row("source", lv.collider_sources[*c.source]);
      if (sym) r.row("from", sym->describe_collider(n));
      // `n` was checked above, as `art_inside` needs. The list comes from its store, so drawing
      // this block each frame costs the exact search once per collider.
      const auto& art = art_inside(d, n);
      if (art.empty()) r.row("art inside", "none: nothing is drawn here");
      // Stops at `ART_LINKS` rows with no note of how many were left out.
      for (size_t i = 0; i < art.size() && i < ART_LINKS; ++i) {
        const uint32_t b = art[i];
        link("art inside", fmt::format("S{} {}", b, b < lv.batches.size() ? material_name(lv, lv.batches[b].material) : "?"),
             ItemKind::Surface, b);
      }
      return;
    }
    case ItemKind::Surface: {
      if (n >= lv.batches.size()) return;
      const auto& b = lv.batches[n];
      link("material", material_name(lv, b.material), ItemKind::Material, b.material);
      if (b.material < lv.materials.size()) {
        const auto& m = lv.materials[b.material];
        r.row("kind", tesk_diag::text::kind_of(m.kind));
        if (m.texture < lv.textures.size()) {
          const auto& t = lv.textures[m.texture];
          r.row("texture", fmt::format("T{} {}\u00d7{} {}", m.texture, t.width, t.height, debug(t.encoding)));
        }
      }
      r.row("triangles", std::to_string(b.index_count / 3));
      // The end is exclusive: first index 300 with 36 indices reads "300..336". The sum is made in
      // 64 bits so that it can't wrap: 4294967290 plus 12 gives 4294967302, where 32 bits would
      // give 6.
      r.row("indices", fmt::format("{}..{}", b.first_index, uint64_t(b.first_index) + b.index_count));
      r.row("bounds", box(b.bounds.lo, b.bounds.hi));
      r.row("lit by", d.retained.mesh().batch_is_lit(b) ? "lightmap" : "vertex or grid");
      if (b.breakable) link("breakable", fmt::format("B{}", *b.breakable), ItemKind::Breakable, *b.breakable);
      if (b.door) link("door", fmt::format("D{}", *b.door), ItemKind::Door, *b.door);
      // Needs both a picked triangle and the symbols; without the sidecar even the triangle's
      // number is left out.
      if (triangle && sym) {
        r.row("triangle", std::to_string(*triangle));
        r.row("from", sym->describe_triangle(*triangle));
      }
      return;
    }
    case ItemKind::Material: {
      if (n >= lv.materials.size()) return;
      const auto& m = lv.materials[n];
      r.row("name", m.name);
      if (sym) {
        // Materials that render alike share one level material under the first name; the
        // sidecar keeps what each of the others was called.
        std::vector<std::string_view> others;
        // Collects the names in sidecar order. Names that differ from the material's own in letter
        // case alone are skipped, while repeats among the others are dropped on an exact match:
        // for "wall", the entries "WALL", "brick", "brick" leave "brick". The views point into the
        // sidecar's strings, which outlive this call.
        for (const auto& ms : sym->materials)
          if (ms.baked == n && !tesk::text::eq_ascii_nocase(ms.name, m.name) &&
              std::find(others.begin(), others.end(), ms.name) == others.end())
            others.push_back(ms.name);
        std::string text;
        for (size_t i = 0; i < others.size() && i < ALSO_NAMED; ++i) text += fmt::format("{}{}", i ? ", " : "", others[i]);
        // The tail counts what the loop above left out, so two names more than `ALSO_NAMED` end in
        // " and 2 more".
        if (others.size() > ALSO_NAMED) text += fmt::format(" and {} more", others.size() - ALSO_NAMED);
        if (!others.empty()) r.row("also named", text);
      }
      r.row("kind", tesk_diag::text::kind_of(m.kind));
      if (m.texture < lv.textures.size())
        r.row("texture", fmt::format("T{} {}\u00d7{}", m.texture, lv.textures[m.texture].width,
                                     lv.textures[m.texture].height));
      // Totals come from a pass over all batches, as no count per material is read from the
      // record. Batches of 36 and 12 indices give "2 surfaces, 16 triangles". The comma joins both
      // additions into one statement, so the `if` guards the pair.
      uint64_t surfaces = 0, tris = 0;
      for (const auto& b : lv.batches)
        if (b.material == n) ++surfaces, tris += b.index_count / 3;
      r.row("used by", fmt::format("{} surfaces, {} triangles", surfaces, tris));
      if (m.water) r.row("water", "yes");
      return;
    }
    case ItemKind::Texture:
      if (n >= lv.textures.size()) return;
      r.row("size", fmt::format("{}\u00d7{} {}", lv.textures[n].width, lv.textures[n].height,
                                debug(lv.textures[n].encoding)));
      return;
    case ItemKind::Breakable: {
      if (n >= lv.breakables.size()) return;
      const auto& b = lv.breakables[n];
      r.row("kind", debug(b.kind));
      r.row("health", std::to_string(b.health));
      r.row("stages", std::to_string(b.stages.size()));
      r.row("bounds", box(b.lo, b.hi));
      if (b.door) link("rides", fmt::format("D{}", *b.door), ItemKind::Door, *b.door);
      return;
    }
    case ItemKind::Door: {
      if (n >= lv.doors.size()) return;
      const auto& o = lv.doors[n];
      r.row("kind", debug(o.kind));
      r.row("speed / wait", fmt::format("{} / {}s", num(o.speed), num(o.wait)));
      r.row("opened by", debug(o.trigger));
      r.row("bounds", box(o.lo, o.hi));
      if (o.team) r.row("team", *o.team);
      return;
    }
    case ItemKind::Trigger: {
      if (n >= lv.triggers.size()) return;
      const auto& t = lv.triggers[n];
      r.row("bounds", box(t.lo, t.hi));
      // A trigger that is not a push is taken as a teleport, and `std::get` throws if it is
      // neither.
      if (const auto* p = std::get_if<tesk::TriggerPush>(&t.kind))
        r.row("push", fmt::format("{:.0f} {:.0f} {:.0f}", p->velocity.x, p->velocity.y, p->velocity.z));
      else {
        const uint32_t to = std::get<tesk::TriggerTeleport>(t.kind).dest;
        link("sends to", fmt::format("P{}", to), ItemKind::Teleport, to);
      }
      return;
    }
    case ItemKind::Teleport: {
      if (n >= lv.teleport_dests.size()) return;
      r.row("at", point(lv.teleport_dests[n].pos));
      r.row("yaw", fmt::format("{:.1f}", lv.teleport_dests[n].yaw));
      // The reverse of a trigger's "sends to" link: triggers store their destination, so the whole
      // list is searched and each one that leads here gets its own row.
      for (uint32_t i = 0; i < lv.triggers.size(); ++i) {
        const auto* t = std::get_if<tesk::TriggerTeleport>(&lv.triggers[i].kind);
        if (t && t->dest == n) link("from", fmt::format("G{}", i), ItemKind::Trigger, i);
      }
      return;
    }
    case ItemKind::Spawn: {
      if (n >= lv.spawns.size()) return;
      const auto& s = lv.spawns[n];
      r.row("at", point(s.pos));
      r.row("yaw", fmt::format("{:.1f}", s.yaw));
      r.row("kind", std::string(tesk::spawn_kind_name(s.kind)));
      if (s.team) r.row("team", *s.team);
      if (s.gametypes) r.row("match types", fmt::format("{:#x}", *s.gametypes));
      return;
    }
    case ItemKind::Entity: {
      const auto* e = entity_at(d, n);
      if (!e) return;
      r.row("classname", e->classname);
      // Shows the keys in stored order, a key that occurs twice as two rows.
      for (const auto& [k, v] : e->keys) r.row(k, v);
      return;
    }
    case ItemKind::Light: {
      if (n >= lv.lights.size()) return;
      const auto& l = lv.lights[n];
      r.row("at", point(l.pos));
      r.row("colour", fmt::format("{:.2f} {:.2f} {:.2f}", l.color.x, l.color.y, l.color.z));
      r.row("intensity", num(l.intensity));
      r.row("radius", num(l.radius));
      // The shape stores the cosine of the half angle; the row shows the full cone in degrees. A
      // cosine of 0.7071 is 0.7854 radians, doubled and times 57.29578 gives 90°.
      if (const auto* s = std::get_if<tesk::LightShape::Spot>(&l.shape.value))
        r.row("shape", fmt::format("spot, {:.0f}\u00b0", 2 * std::acos(s->outer_cos) * 57.29578f));
      else
        r.row("shape", "point");
      r.row("baked", l.baked ? "yes" : "no, drawn live");
      r.row("falloff", tesk::to_string(l.falloff));
      return;
    }
    case ItemKind::Site: {
      if (n >= lv.sites.size()) return;
      const auto& s = lv.sites[n];
      r.row("name", s.name);
      r.row("kind", std::string(tesk::site_kind_word(s.kind)));
      r.row("bounds", box(s.lo, s.hi));
      if (s.team) r.row("team", *s.team);
      return;
    }
    case ItemKind::Hurt: {
      if (n >= lv.hurt_volumes.size()) return;
      const auto& h = lv.hurt_volumes[n];
      r.row("name", h.name);
      // A hurt volume without a damage amount and interval is one that kills outright.
      if (const auto* dm = std::get_if<tesk::HurtDamage>(&h.kind))
        r.row("does", fmt::format("{} every {}s", num(dm->amount), num(dm->interval)));
      else
        r.row("does", "kills");
      r.row("bounds", box(h.lo, h.hi));
      return;
    }
    case ItemKind::Ladder: {
      if (n >= d.climbs.size()) return;
      const auto& c = d.climbs[n];
      r.row("bounds", box(c.lo, c.hi));
      r.row("bottom", point(c.bottom));
      r.row("top", point(c.top));
      return;
    }
    case ItemKind::Use: {
      if (n >= d.uses.size()) return;
      const auto& u = d.uses[n];
      r.row("kind", debug(u.kind));
      r.row("bounds", box(u.lo, u.hi));
      r.row("reach", num(u.reach));
      r.row("targets", std::to_string(u.targets.size()));
      return;
    }
    case ItemKind::Ride: {
      if (n >= d.rides.size()) return;
      r.row("kind", debug(d.rides[n].kind));
      r.row("points", std::to_string(d.rides[n].path.size()));
      r.row("speed", num(d.rides[n].speed));
      return;
    }
    case ItemKind::Camera: {
      if (n >= d.cameras.size()) return;
      const auto& c = d.cameras[n];
      const auto p = size_t(c.purpose);
      r.row("purpose", p < std::size(PURPOSES) ? PURPOSES[p] : "other");
      r.row("at", point(c.pos));
      r.row("yaw / pitch", fmt::format("{:.1f} / {:.1f}", c.yaw, c.pitch));
      r.row("fov", fmt::format("{:.0f}\u00b0", c.fov_x));
      return;
    }
    case ItemKind::Problem: {
      if (!findings || n >= findings->findings.size()) return;
      const auto& f = findings->findings[n];
      r.row("check", f.check);
      r.row("severity", std::string(tesk_diag::severity_text(f.severity)));
      r.row("says", f.message);
      r.row("at", point(f.at));
      if (f.value) r.row("value", num(*f.value));
      // A finding can name several items, and each becomes a link. The item's number is printed
      // rather than the reference's own, so the text agrees with what the click selects.
      for (const auto& ref : f.items) {
        const Item to = Item::of(ref);
        link("about", fmt::format("{}{}", ref.letter(), to.number()), to.kind(), to.number());
      }
      return;
    }
    case ItemKind::Section: {
      if (n >= lv.sections.size()) return;
      const auto& s = lv.sections[n];
      r.row("name", s.name);
      // Two states are tested by name; whatever else the value holds reads "absent".
      r.row("state", s.state == tesk_diag::view::SectionState::Ok      ? "ok"
                     : s.state == tesk_diag::view::SectionState::Stale ? "stale"
                                                                       : "absent");
      return;
    }
    case ItemKind::Prop: {
      const auto& props = d.retained.props;
      if (n >= props.props.size()) return;
      const auto& p = props.props[n];
      if (p.model < props.models.size()) r.row("model", props.models[p.model].name);
      r.row("at", point({p.pos.x, p.pos.y, p.pos.z}));
      r.row("scale", vec({p.scale.x, p.scale.y, p.scale.z}));
      const auto a = tesk_diag::props::attitude(p);
      r.row("up / forward", fmt::format("{:.2f} {:.2f} {:.2f} / {:.2f} {:.2f} {:.2f}", a.up.x, a.up.y, a.up.z,
                                        a.forward.x, a.forward.y, a.forward.z));
      r.row("tilt", fmt::format("{:.0f}\u00b0", a.tilt));
      r.row("motion", p.motion == tesk::PropMotion::Fixed ? "Fixed" : "Dynamic");
      const char* const solidity[] = {"Solid", "PushAway", "Debris"};
      r.row("solidity", size_t(p.solidity) < std::size(solidity) ? solidity[size_t(p.solidity)] : "?");
      if (p.entity) link("placed by", fmt::format("E{}", *p.entity), ItemKind::Entity, *p.entity);
      // The link to the collider is worked out from the prop and the collider list on each call;
      // if no collider is found, the row is left out.
      if (const auto c = tesk_diag::props::collider_of(lv.colliders, p))
        link("collider", fmt::format("C{}", *c), ItemKind::Collider, *c);
      return;
    }
    case ItemKind::Probe: {
      if (n >= d.probes.size()) return;
      const auto& p = d.probes[n];
      r.row("at", point(p.pos));
      r.row("influence", box(p.influence.lo, p.influence.hi));
      r.row("cubemap", std::to_string(p.cubemap));
      return;
    }
  }
}

// Draws the whole block for one item; `position` is its place among the blocks shown. `findings`
// may be null, which drops the list of problems, and `action` is filled if the button, a link or a
// problem line is clicked.
void show(const DebugData& d, const tesk_diag::Findings* findings, const Item& item, size_t position,
          std::optional<InspectorAction>& action, const std::optional<pick::Hit>& hit) {
  const std::string t = title(d, findings, item);
  // The first three blocks start open and later ones closed. `ImGuiCond_Once` applies this the
  // first time a header is seen, so the user's own folding is not undone on later frames.
  ImGui::SetNextItemOpen(position < 3, ImGuiCond_Once);
  const bool open = ImGui::CollapsingHeader(t.c_str());
  widgets::noted(t, widgets::Kind::Selectable);
  if (!open) return;
  const bool frame = ImGui::SmallButton("Frame");
  widgets::noted("Frame", widgets::Kind::Button);
  if (frame) action = InspectorAction{InspectorAction::Frame, item};
  if (ImGui::BeginTable("rows", 2, ImGuiTableFlags_RowBg)) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 1.5f));  // cell spacing 10 x 3
    Rows rows;
    // The hit belongs to one item, but several blocks may be drawn; without the comparison,
    // another surface's block would show a triangle that isn't its own.
    const std::optional<uint32_t> triangle = hit && hit->item == item ? hit->triangle : std::nullopt;
    rows_of(rows, action, d, findings, item, triangle);
    ImGui::PopStyleVar();
    ImGui::EndTable();
  }
  // Findings name items by element reference, which kinds such as sites, ladders and problems
  // themselves do not have, so their blocks end here.
  const auto ref = item.ref();
  if (!ref || !findings) return;
  // Holds positions in the findings list, not pointers, since a position is the number of the
  // problem item that a click selects. `std::find` stops at the first match, so a finding that
  // names the item twice is listed once.
  std::vector<uint32_t> named;
  for (uint32_t i = 0; i < findings->findings.size(); ++i) {
    const auto& items = findings->findings[i].items;
    if (std::find(items.begin(), items.end(), *ref) != items.end()) named.push_back(i);
  }
  if (named.empty()) return;
  ImGui::Dummy(ImVec2(0, 4));
  // The heading counts all the matching findings, even though at most `PROBLEM_LINES` of them are
  // listed below it.
  widgets::strong(fmt::format("Problems · {}", named.size()));
  for (size_t k = 0; k < named.size() && k < PROBLEM_LINES; ++k) {
    const auto& f = findings->findings[named[k]];
    const std::string line = fmt::format("{} {}", f.check, f.message);
    ImGui::PushStyleColor(ImGuiCol_Text, SEVERITY[std::min<size_t>(size_t(f.severity), 2)]);
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopStyleColor();
    // Refers to the text just drawn, so no other item may be submitted between the two.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
      action = InspectorAction{InspectorAction::Select, Item::of(ItemKind::Problem, named[k])};
    widgets::noted(line, widgets::Kind::Label);
  }
}

}  // namespace tesk_app::view::inspector
