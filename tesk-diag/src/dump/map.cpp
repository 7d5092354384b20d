// The map scope: tallies of everything the level holds, the chosen materials, the
// lighting, the gameplay element lists and the problems.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "dump/dump.h"
#include "dump/words.h"
#include "gametypes/gametypes.h"

namespace tesk_diag::dump {

namespace {

// These are prefixes, matched against a lowered name, so entries must be lower case or they can't
// match. A short entry covers a whole family: "light" also accepts "light_spot", and "team_"
// already covers "team_ctf".
constexpr std::string_view KNOWN_CLASSES[] = {
    "worldspawn",     "info_player",    "info_ut_spawn",    "team_ctf",         "team_",
    "func_door",      "func_breakable", "func_glass",       "func_brush",       "func_detail",
    "func_group",     "func_static",    "trigger_push",     "trigger_teleport", "misc_teleporter_dest",
    "target_position", "target_",       "info_null",        "info_notnull",     "light",
    "env_",           "prop_static",    "prop_dynamic",     "prop_physics",     "misc_model",
    "sky_camera",     "shadow_control", "info_target",      "playerspawn",      "pointlight",
    "effect",         "prefab",         "teleporter",       "jumppad",          "target",
    "reflectionprobe"};

constexpr size_t CLASSES_SHOWN = 24;
constexpr size_t MATERIALS_BY_TRIS = 40;

bool known_class(std::string_view name) {
  const std::string low = lower(name);
  for (std::string_view p : KNOWN_CLASSES)
    if (std::string_view(low).starts_with(p)) return true;
  return false;
}

// WORDS is indexed by the enum's value, so its order must follow SiteKind. A value past the end
// gives "?" instead of reading outside the table.
std::string_view site_word(tesk::SiteKind k) {
  static constexpr std::string_view WORDS[] = {"other",   "bombsite", "hostage", "capture",
                                               "flag",    "buyzone",  "rescue",  "place"};
  const size_t i = static_cast<size_t>(k);
  return i < std::size(WORDS) ? WORDS[i] : std::string_view("?");
}

// The form receives the word first and the count second, and is checked at run time, not while
// compiling. The tallies passed in are std::map, so the words come out in key order and repeated
// dumps of one level agree.
template <typename Map>
std::string joined(const Map& tally, std::string_view form, std::string_view sep) {
  std::string out;
  for (const auto& [word, count] : tally) {
    if (!out.empty()) out += sep;
    out += fmt::format(fmt::runtime(form), word, count);
  }
  return out;
}

}  // namespace

// Counts the whole level first and prints one line per tally, then the chosen materials, the
// lighting, the element lists and the problems. The summary loops visit every element; the limits
// apply to the lists further down.
void W::map() {
  line("## Summary");

  std::map<std::string, uint64_t> spawns;
  for (const tesk::Spawn& s : level.spawns) {
    const std::string modes = s.gametypes ? tesk::gametypes::describe(*s.gametypes) : std::string("any");
    const std::string_view kind = tesk::spawn_kind_name(s.kind);
    // Kind, team and modes together form the key, so spawns that differ in any of them are counted
    // apart, and those without a team get a shorter key.
    ++spawns[s.team ? fmt::format("{} {} in {}", kind, *s.team, modes) : fmt::format("{} in {}", kind, modes)];
  }
  line(fmt::format("spawns: {}  {}", level.spawns.size(), joined(spawns, "{}:{}", "  ")));

  for (const tesk::BakedSite& s : level.sites)
    line(fmt::format("site {} {}  aabb {:.0f}..{:.0f} {:.0f}..{:.0f} {:.0f}..{:.0f}  team {}  gametypes {}", s.name,
                     site_word(s.kind), s.lo.x, s.hi.x, s.lo.y, s.hi.y, s.lo.z, s.hi.z, s.team ? *s.team : "-",
                     s.gametypes ? fmt::format("{:#010x}", *s.gametypes) : std::string("-")));

  uint64_t planes = 0, hulls = 0, meshes = 0, mesh_tris = 0, instances = 0, broken = 0, moving = 0;
  uint64_t sizes[4] = {};
  // The keys are views of string literals, which live for the whole program, so no copies are
  // needed.
  std::map<std::string_view, uint64_t> flags, buckets;
  // Bits 1 and 2 are left out on purpose: together they hold the step material, which is read
  // separately in the loop.
  static constexpr std::pair<uint32_t, std::string_view> BITS[] = {
      {1u << 0, "ladder"}, {1u << 3, "sky"},   {1u << 4, "nodraw"},        {1u << 5, "shootthrough"},
      {1u << 6, "water"},  {1u << 7, "playerthrough"}, {1u << 8, "projectilethrough"}};
  // Each collider adds to several tallies: its shape, flags, owners, face count and size. The last
  // branch takes whatever shape isn't named before it, so a new alternative in the variant would
  // be counted as an instance until it gets a branch.
  for (const tesk::BakedCollider& c : level.colliders) {
    uint64_t faces = 0;
    if (const auto* p = std::get_if<tesk::ColliderPlanes>(&c.shape)) {
      ++planes;
      faces = p->planes.size();
    } else if (const auto* h = std::get_if<tesk::BakedHull>(&c.shape)) {
      ++hulls;
      faces = h->sizes.size();
    } else if (const auto* m = std::get_if<tesk::BakedMesh>(&c.shape)) {
      ++meshes;
      mesh_tris += m->indices.size() / 3;
    } else {
      ++instances;
    }
    static constexpr std::string_view STEPS[] = {"concrete", "metal", "wood", "concrete"};
    // The two-bit step field picks one of four words, and both 0 and 3 count as concrete. Flags of
    // 0x0B are binary 1011: the field is 1, so metal, and bits 0 and 3 add ladder and sky.
    ++flags[STEPS[(c.flags >> 1) & 3]];
    for (const auto& [bit, word] : BITS)
      if (c.flags & bit) ++flags[word];
    broken += c.breakable.has_value();
    moving += c.door.has_value();
    // Nine faces go to "8..12". Meshes and instances leave faces at 0 and so land in "6". The
    // labels happen to sort in numeric order as text, since '>' comes after the digits, and joined
    // relies on that.
    ++buckets[faces < 7 ? "6" : faces == 7 ? "7" : faces <= 12 ? "8..12" : ">12"];
    float size = 0;
    for (float e : {c.hi.x - c.lo.x, c.hi.y - c.lo.y, c.hi.z - c.lo.z})
      if (e > size) size = e;
    // Sorted by the longest edge, with each limit belonging to the class above it: 16 falls in
    // 16..128, 128 in 128..1024, and exactly 1024 in the last.
    ++sizes[size < 16 ? 0 : size < 128 ? 1 : size < 1024 ? 2 : 3];
  }
  line(fmt::format("colliders: {}  planes {} hull {} mesh {} ({} tris) instance {}  flags: {}  owners: breakable {} "
                   "door {}",
                   level.colliders.size(), planes, hulls, meshes, mesh_tris, instances, joined(flags, "{} {}", " "),
                   broken, moving));
  line(fmt::format("  planes histogram: {}   size: <16u {}  16..128u {}  128..1024u {}  >1024u {}",
                   joined(buckets, "{}:{}", " "), sizes[0], sizes[1], sizes[2], sizes[3]));

  uint64_t tris = 0;
  std::map<std::string, uint64_t> kinds;
  for (const tesk::Batch& b : level.batches) {
    // Added before the material is looked up, so batches without a valid material still count
    // towards the triangle total.
    tris += b.index_count / 3;
    // A batch naming no material is counted, under a word no blend mode has.
    if (b.material >= level.materials.size()) {
      ++kinds["?"];
      continue;
    }
    const tesk::MaterialKind& k = level.materials[b.material].kind;
    // The order decides: a sky material counts as sky even if its sort is 4, and a decal is not
    // also counted under its blend mode.
    ++kinds[k.sky ? std::string("sky") : k.sort == 4 ? std::string("decal") : lower(tesk::blend_mode_name(k.blend))];
  }
  line(fmt::format("surfaces: {} batches, {} tris, {} verts   kinds: {}", level.batches.size(), tris,
                   mesh.positions.size(), joined(kinds, "{} {}", " ")));

  std::map<std::string, uint64_t> encodings;
  uint64_t small = 0, extra = 0;
  for (const view::TextureInfo& t : level.textures) {
    ++encodings[lower(encoding_word(t.encoding))];
    // Both sides must be 64 or less, so a 64x128 texture is not small. The comparison adds 0 or 1.
    small += t.width <= 64 && t.height <= 64;
  }
  // Counts materials, not maps: one with both a normal and an emissive map adds 1.
  for (const tesk::Material& m : level.materials) extra += m.maps.normal || m.maps.orm || m.maps.emissive;
  line(fmt::format("materials: {} over {} textures ({}; <=64px {})   with extra maps: {}   skies {}  lightmaps {}  "
                   "probes {}",
                   level.materials.size(), level.textures.size(), joined(encodings, "{} {}", ", "), small, extra,
                   level.sky_count, level.lightmap_count, level.probe_count));

  // The keys borrow the class names held by level.entities, so that list must not change while
  // classes and ranked are in use.
  std::map<std::string_view, uint64_t> classes;
  for (const tesk::Entity& e : level.entities) ++classes[e.classname];
  std::vector<std::pair<std::string_view, uint64_t>> ranked(classes.begin(), classes.end());
  // The map hands over the names in alphabetical order and the stable sort keeps it among equal
  // counts, which makes the ranking repeatable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string shown;
  // With 30 classes, 24 are printed and the line ends in "... and 6 more classes". An unknown
  // class outside the first 24 is not marked, since known_class is asked about printed ones alone.
  for (size_t k = 0; k < ranked.size() && k < CLASSES_SHOWN; ++k) {
    if (k) shown += "  ";
    shown += fmt::format("{} {}{}", ranked[k].first, ranked[k].second,
                         known_class(ranked[k].first) ? "" : " (UNHANDLED)");
  }
  line(fmt::format("entities: {}   {}{}", level.entities.size(), shown,
                   ranked.size() > CLASSES_SHOWN ? fmt::format("  ... and {} more classes", ranked.size() - CLASSES_SHOWN)
                                                 : std::string()));

  uint64_t glass = 0, slides = 0;
  for (const tesk::BakedBreakable& b : level.breakables) glass += b.kind == tesk::BreakableKind::Glass;
  // Doors that are not slides are reported as swings by subtraction, so a third kind of door would
  // be counted as a swing.
  for (const tesk::BakedDoor& d : level.doors) slides += std::holds_alternative<tesk::DoorSlide>(d.kind);
  line(fmt::format("breakables: {} (glass {})   doors: {} (slide {}, swing {})   triggers: {}   teleport dests: {}   "
                   "lights: {}",
                   level.breakables.size(), glass, level.doors.size(), slides, level.doors.size() - slides,
                   level.triggers.size(), level.teleport_dests.size(), level.lights.size()));
  line("");

  // Indexed by material number in the sort below, so it must hold an entry for every material of
  // the level.
  const auto counts = material_counts(level);
  std::vector<uint32_t> order(level.materials.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  const size_t top = std::min(order.size(), MATERIALS_BY_TRIS);
  // Just the first top places need sorting. The tie on the lower number settles equal counts, so
  // the same materials are chosen each time.
  std::partial_sort(order.begin(), order.begin() + top, order.end(), [&](uint32_t a, uint32_t b) {
    return counts[a].first != counts[b].first ? counts[a].first > counts[b].first : a < b;
  });
  order.resize(top);
  // The findings' material references, gathered once.
  std::vector<bool> flagged(level.materials.size()), kept(level.materials.size());
  for (const Finding& f : ctx.findings.findings)
    for (const Ref& r : f.items)
      if (r.kind == RefKind::Material && r.number < flagged.size()) flagged[r.number] = true;
  for (uint32_t n : order) kept[n] = true;
  // Flagged materials outside the leading group follow in number order; kept stops one from being
  // listed twice. With 200 materials, 40 leading and 7 flagged of which 2 lead, the table has 45
  // rows, its heading says "+ 5 flagged" and the line after it reports 155 more.
  for (size_t n = 0; n < flagged.size(); ++n)
    if (flagged[n] && !kept[n]) order.push_back(uint32_t(n));
  material_table(fmt::format("{}; showing {} by triangles + {} flagged", level.materials.size(), top,
                             order.size() - top),
                 order);
  if (level.materials.size() > order.size())
    line(fmt::format("  ... and {} more {}", level.materials.size() - order.size(), "materials"));
  line("");

  lighting();

  const size_t props = level.props ? level.props->props.size() : 0;
  // Shared by the element lists; line_of turns an index into its text. An empty list prints
  // nothing, not even a heading.
  auto list = [&](std::string_view name, size_t count, auto&& line_of) {
    if (count == 0) return;
    line(fmt::format("## {} ({})", name, count));
    const size_t shown = std::min(count, limits.per_list);
    for (size_t i = 0; i < shown; ++i) {
      if (full()) {
        // Counts the entries of this list that were due but didn't fit. Those beyond per_list are
        // reported separately below: with 120 entries, a limit of 50 and no room left at i = 30,
        // skip gets 20 and the closing line says 70 more.
        skip(shown - i);
        break;
      }
      line(line_of(uint32_t(i)));
    }
    if (count > limits.per_list) line(fmt::format("  ... and {} more {}", count - limits.per_list, "entries"));
    line("");
  };
  list("Breakables", level.breakables.size(), [&](uint32_t i) { return breakable_line(level, ctx, i); });
  list("Doors", level.doors.size(), [&](uint32_t i) { return door_line(level, ctx, i); });
  list("Triggers", level.triggers.size(), [&](uint32_t i) { return trigger_line(level, ctx, i); });
  list("Teleport destinations", level.teleport_dests.size(), [&](uint32_t i) { return teleport_line(level, ctx, i); });
  list("Props", props, [&](uint32_t i) { return prop_line(level.props, i); });

  // The filter accepts every finding, so the map scope reports problems for the whole level, with
  // limits.per_check passed on as the limit.
  problems("Problems", limits.per_check, [](const Finding&) { return true; });
}

}  // namespace tesk_diag::dump
