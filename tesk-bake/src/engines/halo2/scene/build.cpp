/*
 * Bakes one Halo 2 map into a scene. build loads the cache, takes the scenario's first structure
 * BSP and runs its stages over one shared world model, texture list, material list and report. The
 * order carries data: geometry feeds the sun estimate and the bounding box, the box filters kill
 * volumes and scenery, and textures are finished only after the scenery stage, which is handed
 * both lists. fill_scene then moves the results into the scene. Unreadable elements are mostly
 * skipped or noted, whereas a cache with no scenario or structure BSP stops the bake.
 */
#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "assembly/assemble/bake.h"
#include "assembly/hull/hurt.h"
#include "core/error.h"
#include "core/text.h"
#include "engines/halo2/collision/collision.h"
#include "engines/halo2/grid/grid.h"
#include "engines/halo2/scene/scene.h"
#include "images/materials/finish.h"
#include "passes/play/sites.h"
#include "scene/ir/names.h"
#include "scene/report/options.h"

namespace tesk_bake::halo2::scene {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using SourceKind = tesk::symbols::SourceKind;

// Degrees in one radian, 180 / pi: a facing of 1.5708 becomes 90.
constexpr float DEGREES = 57.29578f;

// Indexed by flag type 0 to 11. The bounds in Scenario::flags match this length and must change
// with it.
constexpr const char* FLAG_NAMES[12] = {
    "ctf_flag_return", "ctf_flag_spawn",  "assault_bomb_return", "assault_bomb_spawn",
    "oddball_spawn",   "unused",          "race_track",          "race_vehicle",
    "vegas_bank",      "teleporter_source", "teleporter_destination", "hill_flag"};

// Pairs a placement block with its own palette; a placement's type_index means nothing in another
// kind's palette.
struct PlacementKind {
  const char* name;
  cache::BlockField placed, palette;
};
constexpr PlacementKind PLACEMENTS[] = {
    {"scenery", cache::SCENARIO.scenery, cache::SCENARIO.scenery_palette},
    {"vehicle", cache::SCENARIO.vehicles, cache::SCENARIO.vehicle_palette},
    {"weapon", cache::SCENARIO.weapons, cache::SCENARIO.weapon_palette},
    {"equipment", cache::SCENARIO.equipment, cache::SCENARIO.equipment_palette},
    {"crate", cache::SCENARIO.crates, cache::SCENARIO.crate_palette},
    {"machine", cache::SCENARIO.machines, cache::SCENARIO.machine_palette},
    {"control", cache::SCENARIO.controls, cache::SCENARIO.control_palette}};

// Any other number is no team, which leaves the spawn or site without one.
std::optional<std::string> team_name(int16_t team) {
  if (team == 0) return "red";
  if (team == 1) return "blue";
  return std::nullopt;
}

std::string num(float v) { return tesk::text::f32(v); }
std::string position(Vec3 p) { return num(p.x) + " " + num(p.y) + " " + num(p.z); }
// Turns Z-up coordinates into Y-up ones: (1, 2, 3) becomes (1, 3, -2). It is a pure rotation, so
// lengths and handedness are kept.
Vec3 level(Vec3 p) { return {p.x, p.z, -p.y}; }

// Entry i of a render-info block, or 0xFFFF when there is none or it cannot be read.
std::vector<uint16_t> render_infos(const cache::Block& info, uint32_t n) {
  // Sized by n and not by the block, so the cluster and instance loops can index it without a
  // check of their own.
  std::vector<uint16_t> out(n, 0xFFFF);
  for (uint32_t i = 0; i < n && i < info.count; ++i) {
    try {
      out[i] = uint16_t(tags::render_info(info.at(i)));
    } catch (const tesk::Error&) {
    }
  }
  return out;
}

tesk::symbols::Source hull_row(SourceKind kind, uint32_t first) {
  tesk::symbols::Source row;
  row.kind = uint8_t(kind);
  // Model 0 is the world, the one model fill_scene adds.
  row.model = 0;
  row.index = first;
  row.sub = 0;
  return row;
}

// Steps shared by the scenario passes: the map, its scale and what they fill.
struct Scenario {
  // build initialises this struct by position, so the field order matters. The references must
  // outlive it.
  const vfs::Maps& maps;
  cache::Ref scenario;
  float s;
  bake::report::Report& report;
  std::vector<tesk::Spawn> spawns;
  std::vector<q3::entities::RawEntity> entities;
  std::vector<tesk::BakedSite> sites;
  // Filled by names(), which has to run before placements() looks up name_index in it.
  std::vector<std::string> object_names;

  std::string tag_name(std::optional<uint32_t> tag) const { return tag ? maps.tag_name(*tag) : std::string(); }

  void player_starts() {
    for (cache::Ref e : scenario.block(cache::SCENARIO.player_starts)) {
      tags::PlayerStart p;
      try {
        p = tags::player_start(e);
      } catch (const tesk::Error&) {
        continue;
      }
      // The bake takes BSP 0, so starts that belong to a later one are left out. The signed
      // reading turns 0xFFFF into -1, which is kept.
      if (int16_t(p.bsp) > 0) continue;
      tesk::Spawn sp;
      sp.team = team_name(p.team);
      // The same turn as level(), with a lift of 2 units added after scaling: (1, 2, 3) at scale
      // 10 becomes (10, 32, -20).
      sp.pos = {p.position.x * s, p.position.z * s + 2.0f, -p.position.y * s};
      // Radians to degrees, then a quarter turn back: facing 0 gives yaw -90.
      sp.yaw = p.facing * DEGREES - 90;
      sp.kind = tesk::SpawnKind::Deathmatch;
      spawns.push_back(std::move(sp));
    }
    if (spawns.size() < 4)
      report.note(fmt::format("{} player starting locations; a duel wants four or more", spawns.size()));
  }

  void flags() {
    for (cache::Ref e : scenario.block(cache::SCENARIO.netgame_flags)) {
      tags::NetgameFlag f;
      try {
        f = tags::netgame_flag(e);
      } catch (const tesk::Error&) {
        continue;
      }
      const int16_t type = int16_t(f.flag_type);
      // Negative types share the first name with type 0; 12 and above have no table entry and get
      // the general name.
      const std::string name = type <= 0 ? FLAG_NAMES[0] : type >= 12 ? "netgame_flag" : FLAG_NAMES[type];
      const std::optional<std::string> team = team_name(f.team);
      // Only the CTF flag spawn (1) and the assault bomb spawn (3) make a site; every type that
      // can be read makes an entity.
      if (type == 1 || type == 3) {
        const Vec3 h = type == 1 ? Vec3{16, 16, 16} : Vec3{32, 32, 28};
        // Still Z-up here. Adding h.z lifts the centre above the flag's point, by 16 for a flag
        // and 28 for a bomb.
        const Vec3 centre{f.position.x * s, f.position.y * s, f.position.z * s + h.z};
        const bool flag = type == 1;
        // The size is reordered to go with level(), but without its sign change, since a size must
        // stay positive.
        sites.push_back(bake::sites::point_site(flag ? team.value_or("") : "",
                                                flag ? tesk::SiteKind::Flag : tesk::SiteKind::Bombsite, team,
                                                level(centre), {h.x, h.z, h.y}));
      }
      // Unlike the site, the entity keeps the tag's Z-up axes and is only scaled.
      entities.push_back(entity(name, {{"origin", position(f.position * s)},
                                       {"angle", num(f.facing * DEGREES)},
                                       {"team", std::to_string(f.team)}}));
    }
    // Both calls work on the whole list, so they stay after the loop.
    bake::sites::autoname(sites);
    bake::sites::note(report, sites);
  }

  void equipment() {
    for (cache::Ref e : scenario.block(cache::SCENARIO.netgame_equipment)) {
      tags::NetgameEquipment q;
      try {
        q = tags::netgame_equipment(e);
      } catch (const tesk::Error&) {
        continue;
      }
      // A missing item tag leaves "item" empty; the entity is still written.
      entities.push_back(entity("netgame_equipment", {{"origin", position(q.position * s)},
                                                      {"angle", num(q.orientation * DEGREES)},
                                                      {"item", tag_name(q.item)},
                                                      {"team", std::to_string(q.team)},
                                                      {"spawn_time", std::to_string(q.spawn_time)},
                                                      {"classification", std::to_string(q.classification)}}));
    }
  }

  void names() {
    try {
      for (cache::Ref e : scenario.block(cache::SCENARIO.object_names))
        object_names.push_back(cache::cstr_at(e.cache->data, e.pos + cache::OBJECT_NAME.name.offset,
                                              cache::OBJECT_NAME.name.size));
    } catch (const tesk::Error&) {
      // A failure drops the names already read, and placements() then writes an empty targetname
      // for each entity.
      object_names.clear();
    }
  }

  void placements() {
    for (const PlacementKind& k : PLACEMENTS) {
      const cache::Block placed = scenario.block(k.placed);
      const cache::Block palette = scenario.block(k.palette);
      for (cache::Ref e : placed) {
        tags::Placement p;
        try {
          p = tags::placement(e);
        } catch (const tesk::Error&) {
          continue;
        }
        // A negative type index is clamped to palette entry 0. One past the palette leaves "model"
        // empty but keeps the entity.
        const uint32_t pi = uint32_t(std::max<int16_t>(p.type_index, 0));
        std::string model;
        if (pi < palette.count) model = tag_name(palette.at(pi).tag(cache::PALETTE_ENTRY.object));
        std::string target;
        // Both ends are checked: a negative index means no name, and names() may have left the
        // list empty.
        if (p.name_index >= 0 && size_t(p.name_index) < object_names.size()) target = object_names[p.name_index];
        entities.push_back(entity(k.name, {{"origin", position(p.position * s)},
                                           {"angle", num(p.rotation.x * DEGREES)},
                                           {"model", model},
                                           {"scale", num(p.scale)},
                                           {"targetname", target}}));
      }
    }
  }
};

bool inside(Vec3 p, const std::array<Vec3, 2>& box, Vec3 margin) {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= box[0][a] - margin[a] && p[a] <= box[1][a] + margin[a])) return false;
  return true;
}

std::vector<tesk::BakedHurtVolume> kill_volumes(cache::Ref scenario, float s, const std::array<Vec3, 2>& box, Vec3 margin,
                                                bake::report::Report& report) {
  // Used only to count disagreements; a volume's own kill_index decides whether it kills. An
  // unreadable list therefore changes the note and not the volumes.
  std::vector<int16_t> kill;
  try {
    for (cache::Ref e : scenario.block(cache::SCENARIO.kill_triggers)) {
      try {
        kill.push_back(e.i16(cache::KILL_TRIGGER.volume));
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
    kill.clear();
  }
  cache::Block volumes;
  try {
    volumes = scenario.block(cache::SCENARIO.trigger_volumes);
  } catch (const tesk::Error&) {
    volumes = cache::Block{};
  }
  std::vector<tesk::BakedHurtVolume> out;
  uint64_t read = 0, outside = 0, disagree = 0;
  for (uint32_t j = 0; j < volumes.count; ++j) {
    tags::TriggerVolume tv;
    try {
      tv = tags::trigger_volume(volumes.at(j));
    } catch (const tesk::Error&) {
      continue;
    }
    ++read;
    // The range check comes before the cast, because a large j would wrap: 65535 would become -1
    // and could match a listed -1.
    const bool listed = j <= uint32_t(INT16_MAX) && std::find(kill.begin(), kill.end(), int16_t(j)) != kill.end();
    if ((tv.kill_index >= 0) != listed) ++disagree;
    if (tv.kill_index < 0) continue;
    const auto corners = trigger_volume_points(tv, s);
    if (!corners) continue;
    // One corner inside is enough to keep the volume. The corners are tested before level() turns
    // them, in the same axes the scenery stage uses with this box.
    if (std::none_of(corners->begin(), corners->end(), [&](Vec3 c) { return inside(c, box, margin); })) {
      ++outside;
      continue;
    }
    std::array<Vec3, 8> pts;
    for (size_t k = 0; k < 8; ++k) pts[k] = level((*corners)[k]);
    // A volume that yields no hull is left out without being counted as outside, so the numbers in
    // the note need not add up.
    if (auto hv = hull::hurt_volume(tv.name, tesk::HurtKill{}, pts)) out.push_back(std::move(*hv));
  }
  if (read > 0)
    report.note(fmt::format("{} kill volumes from {} trigger volumes, {} outside this BSP, {} disagree with the kill list",
                            out.size(), read, outside, disagree));
  return out;
}

struct Fog {
  Vec3 colour;
  float density = 0, start = 0, end = 0;
};

std::optional<Fog> read_fog(cache::Ref sky, float s) {
  cache::Block b;
  try {
    b = sky.block(cache::SKY.fog);
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  if (b.empty()) return std::nullopt;
  const cache::Ref e = b.at(0);
  // An unreadable field reads as 0. For density that means no fog, through the check at the end;
  // for start it means fog from distance 0.
  auto f = [&](uint64_t off) {
    try {
      return e.f32(off);
    } catch (const tesk::Error&) {
      return 0.0f;
    }
  };
  Fog fog;
  try {
    fog.colour = e.vec3(cache::SKY_FOG.colour);
  } catch (const tesk::Error&) {
    fog.colour = {0.6f, 0.7f, 0.8f};
  }
  fog.density = f(cache::SKY_FOG.density);
  // Distances take the level scale, density does not.
  fog.start = f(cache::SKY_FOG.start) * s;
  fog.end = f(cache::SKY_FOG.end) * s;
  // Negated so that a NaN in any of the three values also gives no fog.
  if (!(fog.density > 0 && fog.end > fog.start)) return std::nullopt;
  return fog;
}

// The scenario tag's data: the first indexed tag of group scnr.
cache::Ref scenario_of(const vfs::Maps& maps, const bake::report::Options& options) {
  std::optional<uint32_t> scenario_tag;
  for (size_t i = 0; i < maps.map->tags.size(); ++i) {
    const cache::TagItem& t = maps.map->tags[i];
    // Tags with a negative index are passed over even when their group matches.
    if (t.index >= 0 && t.group == std::array<uint8_t, 4>{'s', 'c', 'n', 'r'}) {
      scenario_tag = uint32_t(i);
      break;
    }
  }
  // The dereference below relies on fail not returning.
  if (!scenario_tag) tesk::fail("{}: the cache holds no scenario tag", options.map);
  return maps.meta(*scenario_tag);
}

// The first structure BSP the scenario names, which the bake takes, and its lightmap tag.
struct Structure {
  tags::StructureBsp bsp;
  std::optional<uint32_t> lightmap_tag;
};

Structure structure_of(const vfs::Maps& maps, cache::Ref scen, const bake::report::Options& options,
                       bake::report::Report& report) {
  const cache::Block bsps = scen.block(cache::SCENARIO.structure_bsps);
  if (bsps.empty()) tesk::fail("{}: the scenario names no structure BSP", options.map);
  if (bsps.count >= 2) report.note(fmt::format("the scenario has {} structure BSPs; the bake takes the first", bsps.count));
  const std::optional<uint32_t> sbsp_tag = bsps.at(0).tag(cache::STRUCTURE_BSP_REFERENCE.sbsp);
  if (!sbsp_tag) tesk::fail("{}: structure BSP 0 has no sbsp tag", options.map);
  // A missing lightmap tag is no error: lightmaps_of then returns no group.
  const std::optional<uint32_t> lightmap_tag = bsps.at(0).tag(cache::STRUCTURE_BSP_REFERENCE.lightmap);
  Structure out{tags::sbsp(maps.meta(*sbsp_tag)), lightmap_tag};
  // The report's general counters are reused here: faces holds the cluster count and brushes the
  // instance count.
  report.faces = out.bsp.clusters.count;
  report.brushes = out.bsp.instances.count;
  return out;
}

// One slot per structure material: its shader classified, none without one.
Slots material_slots(const vfs::Maps& maps, const tags::StructureBsp& bsp, material::Textures& textures,
                     material::Materials& materials, bake::report::Report& report) {
  Slots slots;
  slots.reserve(bsp.materials.count);
  for (cache::Ref m : bsp.materials) {
    const std::optional<uint32_t> shader = m.tag(cache::MATERIAL.shader);
    // A slot is pushed even when there is no shader, so slot i keeps standing for structure
    // material i.
    slots.push_back(shader ? materials.classify(maps, textures, *shader, report) : std::nullopt);
  }
  report.shaders = bsp.materials.count;
  // Counts tags and not materials: ten materials that share one unreadable shader add 1.
  if (materials.unreadable != 0)
    report.note(fmt::format("{}: {} shader tags could not be read; their surfaces were skipped",
                            maps.map->path.filename().string(), materials.unreadable));
  return slots;
}

// The lightmap tag's first group with its pages and vertex colour buckets; an unreadable
// or missing group lights nothing.
struct Lightmaps {
  std::optional<tags::LightmapGroup> group;
  lighting::Pages pages;
  std::optional<lighting::Buckets> buckets;

  // The render info of each of `n` clusters or instances from `block` of the group.
  std::vector<uint16_t> infos(cache::Block tags::LightmapGroup::*block, uint32_t n) const {
    // The member pointer selects the cluster or the instance block. Without a group each entry is
    // 0xFFFF, the same value an unreadable entry gets.
    return group ? render_infos((*group).*block, n) : std::vector<uint16_t>(n, 0xFFFF);
  }
};

Lightmaps lightmaps_of(const vfs::Maps& maps, std::optional<uint32_t> lightmap_tag) {
  std::optional<tags::LightmapGroup> group;
  if (lightmap_tag) {
    try {
      group = tags::lightmap(maps.meta(*lightmap_tag));
    } catch (const tesk::Error&) {
      group.reset();
    }
  }
  // Copied out before the group is moved into the result on the next line.
  const std::optional<uint32_t> bitmap = group ? group->bitmap : std::nullopt;
  Lightmaps out{std::move(group), lighting::Pages(bitmap), std::nullopt};
  // Reads out.group because the local one has been moved from.
  if (out.group) out.buckets = lighting::Buckets::make(out.group->buckets, out.group->bucket_refs);
  return out;
}

// The geometry stages over the structure BSP into the world model: its clusters, its
// instances with their collision, then the structure's own collision.
struct Geometry {
  const vfs::Maps& maps;
  const tags::StructureBsp& bsp;
  const Slots& slots;
  Lightmaps& lightmaps;
  lighting::Incident& incident;
  ir::SceneModel& world;
  ir::Provenance& provenance;
  float s;
  bake::report::Report& report;
  const tesk::Progress& progress;
  // These counters tie the stages together: the note at the end of instances() includes the
  // clusters() failures, and structure_collision() reports instance_hulls. Run the three in the
  // order clusters, instances, structure_collision.
  uint32_t unread_clusters = 0, unread_instances = 0;
  uint64_t instance_hulls = 0;

  // Both callers ask for this after pages.tile has returned, so it is built from the tile list as
  // it stands then.
  Lighting lighting() const { return Lighting{&incident, lightmaps.pages.tiles}; }

  void clusters() {
    tesk::report(progress, "clusters", 0.15f);
    const uint32_t count = bsp.clusters.count;
    const std::vector<uint16_t> info = lightmaps.infos(&tags::LightmapGroup::cluster_render_info, count);
    for (uint32_t i = 0; i < count; ++i) {
      try {
        const section::Section sec = section::read(bsp.clusters.at(i));
        if (sec.data.empty() || sec.vertex_count == 0) continue;
        // No transform is passed here, whereas instance() hands mesh a matrix that places its
        // section.
        const Mesh m = mesh(sec, std::nullopt, std::nullopt, std::nullopt, s);
        const auto [found, tile] = lightmaps.pages.tile(maps, info[i], report);
        push_parts(world, m, slots, found ? std::optional<uint32_t>(tile) : std::nullopt, lighting(),
                   uint8_t(SourceKind::Face), i, provenance, report);
      } catch (const tesk::Error& e) {
        report.note(fmt::format("cluster {}: {}", i, e.message()));
        ++unread_clusters;
        continue;
      }
      // Moves the bar from 0.15 towards 0.5: cluster 5 of 10 reports 0.325.
      tesk::report(progress, "clusters", 0.15f + 0.35f * float(i) / float(std::max<uint32_t>(count, 1)));
    }
  }

  void instances() {
    tesk::report(progress, "instances", 0.5f);
    const uint32_t count = bsp.instances.count;
    const std::vector<uint16_t> info = lightmaps.infos(&tags::LightmapGroup::instance_render_info, count);
    // Collects the distinct definitions, so a model placed fifty times counts once in prop_models
    // and fifty times in props.
    std::set<uint32_t> definitions;
    for (uint32_t j = 0; j < count; ++j) instance(j, info[j], definitions);
    report.props = count;
    report.prop_models = definitions.size();
    if (unread_clusters != 0 || unread_instances != 0)
      report.note(fmt::format("{}: {} of {} clusters and {} of {} instances could not be read and were skipped",
                              maps.map->path.filename().string(), unread_clusters, bsp.clusters.count,
                              unread_instances, count));
  }

  // Instance `j`: its definition's section moved into place, then its collision.
  void instance(uint32_t j, uint16_t info, std::set<uint32_t>& definitions) {
    tags::GeometryInstance inst;
    try {
      inst = tags::instance(bsp.instances.at(j));
    } catch (const tesk::Error& e) {
      report.note(fmt::format("instance {}: {}", j, e.message()));
      ++unread_instances;
      return;
    }
    // A negative definition index is clamped to 0. One past the end is dropped on the next line
    // without a note or a count.
    const uint32_t def = uint32_t(std::max<int16_t>(inst.definition, 0));
    if (def >= bsp.instance_definitions.count) return;
    definitions.insert(def);
    // The axes take the instance's scale and the level scale, the position only the latter.
    const float k = inst.scale * s;
    const Vec3 x = inst.forward * k, y = inst.left * k, z = inst.up * k, t = inst.position * s;
    // Three rows of four: the scaled axes form the columns and the translation comes last. With
    // scale 2 and a level scale of 10, unit axes become 20 long and position 1 becomes 10.
    const Matrix matrix{x.x, y.x, z.x, t.x, x.y, y.y, z.y, t.y, x.z, y.z, z.z, t.z};
    const cache::Ref element = bsp.instance_definitions.at(def);
    section::Section sec;
    try {
      sec = section::read(element);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("instance {}: {}", j, e.message()));
      ++unread_instances;
      // Without a readable section the instance is given up altogether, collision included.
      return;
    }
    if (!sec.data.empty() && sec.vertex_count != 0) {
      try {
        const auto [found, tile] = lightmaps.pages.tile(maps, info, report);
        std::optional<std::vector<std::array<uint8_t, 4>>> colours;
        // Vertex colours are a fallback, looked up only when the instance has no lightmap tile.
        if (!found && lightmaps.buckets) colours = lightmaps.buckets->colors(j, sec.vertex_count);
        const Mesh m = mesh(sec, matrix, colours, std::nullopt, s);
        push_parts(world, m, slots, found ? std::optional<uint32_t>(tile) : std::nullopt, lighting(),
                   uint8_t(SourceKind::Prop), j, provenance, report);
      } catch (const tesk::Error& e) {
        report.note(fmt::format("instance {}: {}", j, e.message()));
        ++unread_instances;
      }
    }
    try {
      const collision::Bsp c = collision::read(element, cache::INSTANCE_DEFINITION_COLLISION);
      if (c.surfaces.empty()) return;
      uint64_t unclosed = 0;
      // The hulls come back already in level scale, since s is passed here. Instanced collision
      // gets surface value 0 throughout.
      std::vector<ir::Hull> hulls = collision::hulls(c, [](int16_t) { return 0u; }, unclosed, s);
      // One provenance row covers all hulls of the instance. It is pushed after the hulls are
      // built, so a failure there leaves no row without hulls.
      const uint32_t row = provenance.push(hull_row(SourceKind::PhysHull, j));
      // These axes leave out the level scale that the hulls already carry; the drawing axes would
      // apply it twice. With scale 2 and a level scale of 10 they are 2 long, not 20. The
      // translation t does include the level scale.
      const Vec3 fx = inst.forward * inst.scale, fy = inst.left * inst.scale, fz = inst.up * inst.scale;
      const Matrix move{fx.x, fy.x, fz.x, t.x, fx.y, fy.y, fz.y, t.y, fx.z, fy.z, fz.z, t.z};
      for (ir::Hull& h : hulls) h = collision::transform(h, move);
      // Counted before the vector is moved away.
      instance_hulls += hulls.size();
      world.extend_hulls(std::move(hulls), row);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("instance {} collision: {}", j, e.message()));
    }
  }

  void structure_collision() {
    tesk::report(progress, "collision", 0.7f);
    uint64_t unclosed = 0, structure_hulls = 0;
    if (bsp.collision) {
      const collision::Bsp c = collision::read(*bsp.collision, cache::STRUCTURE_COLLISION);
      const uint32_t row = provenance.push(hull_row(SourceKind::MeshHull, 0));
      // Gives a collision surface its properties from the name of its material's shader. A
      // material past the end, or one without a shader, gives 0; a negative number is treated as
      // material 0.
      auto surface = [&](int16_t material) -> uint32_t {
        const uint32_t m = uint32_t(std::max<int16_t>(material, 0));
        if (m >= bsp.collision_materials.count) return 0;
        const std::optional<uint32_t> shader = bsp.collision_materials.at(m).tag(cache::COLLISION_MATERIAL.shader);
        return shader ? ir::surface_from_name(maps.tag_name(*shader)) : 0;
      };
      std::vector<ir::Hull> hulls = collision::hulls(c, surface, unclosed, s);
      structure_hulls = hulls.size();
      world.extend_hulls(std::move(hulls), row);
    } else {
      report.note("the structure BSP has no collision");
    }
    report.note(fmt::format("collision: {} hulls from the structure BSP, {} from instanced geometry", structure_hulls,
                            instance_hulls));
    if (unclosed != 0) report.note(fmt::format("{} collision surfaces did not close into a polygon", unclosed));
  }
};

// The scenery stage: each scenery placement inside the structure's box (with its margin)
// draws its object's render model into the world.
struct SceneryStage {
  const vfs::Maps& maps;
  cache::Ref scenario;
  float s;
  // Held by reference and measured before this stage adds anything, so placed scenery cannot widen
  // the box it is tested against.
  const std::array<Vec3, 2>& box;
  Vec3 margin;
  ir::SceneModel& world;
  material::Materials& materials;
  material::Textures& textures;
  ir::Provenance& provenance;
  bake::report::Report& report;

  void run() const {
    const cache::Block placed = scenario.block(cache::SCENARIO.scenery);
    const cache::Block palette = scenario.block(cache::SCENARIO.scenery_palette);
    uint64_t meshes = 0, outside = 0;
    for (uint32_t j = 0; j < placed.count; ++j) {
      tags::Placement p;
      try {
        p = tags::placement(placed.at(j));
      } catch (const tesk::Error&) {
        continue;
      }
      const Vec3 at = p.position * s;
      // Only the placement's origin is tested, not the extent of its model.
      if (!inside(at, box, margin)) {
        ++outside;
        continue;
      }
      const uint32_t pi = uint32_t(std::max<int16_t>(p.type_index, 0));
      // Nothing is drawn without a palette entry, an object or a render model. The entity that
      // Scenario::placements wrote for the same placement stays.
      if (pi >= palette.count) continue;
      const std::optional<uint32_t> object = palette.at(pi).tag(cache::PALETTE_ENTRY.object);
      if (!object) continue;
      const std::optional<uint32_t> model = tags::render_model_of(maps, *object);
      if (!model) continue;
      const std::array<Vec3, 3> r = euler(p.rotation.x, p.rotation.y, p.rotation.z);
      // A zero or negative scale counts as 1, so such an object is drawn at normal size instead of
      // collapsing or flipping.
      const float c = (p.scale > 0 ? p.scale : 1.0f) * s;
      // The three vectors from euler form the rows here, while instance() sets its axes as
      // columns. The translation is already in level scale and is not multiplied by c.
      const Matrix matrix{r[0].x * c, r[0].y * c, r[0].z * c, at.x, r[1].x * c, r[1].y * c,
                          r[1].z * c, at.y,       r[2].x * c, r[2].y * c, r[2].z * c, at.z};
      try {
        meshes += place_model(maps, *model, matrix, world, materials, textures, provenance, j, report);
      } catch (const tesk::Error& e) {
        report.unresolved_models.push_back(fmt::format("{}: {}", maps.tag_name(*model), e.message()));
      }
    }
    if (meshes != 0) report.note(fmt::format("{} scenery meshes placed", meshes));
    if (outside != 0)
      report.note(fmt::format("{} scenery placements sit outside this structure BSP and were left out", outside));
  }
};

// What the sky stage reads of the scenario's first sky besides its cube.
struct SkyLighting {
  std::vector<SkyLight> lights;
  std::optional<Fog> fog;
};

// The sky stage: the scenario's first sky rendered into `out`'s cube and named in its
// scene, with its lights and fog.
SkyLighting sky_stage(const vfs::Maps& maps, cache::Ref scen, float s, const bake::report::Options& options,
                      Built& out, bake::report::Report& report) {
  SkyLighting got;
  const cache::Block skies = scen.block(cache::SCENARIO.skies);
  const std::optional<uint32_t> sky_tag = skies.empty() ? std::nullopt : skies.at(0).tag(cache::SKY_REFERENCE.sky);
  // With no sky tag the scene's sky stays unset, and the caller gets no lights and no fog.
  if (!sky_tag) return got;
  // Keeps the cube's size between 64 and 512: a request for 2048 gives 512, and 0 gives 64.
  const uint32_t size = std::clamp<uint32_t>(options.sky_max, 64, 512);
  try {
    out.sky.cube = sky::bake(maps, *sky_tag, size, report);
  } catch (const tesk::Error& e) {
    report.note(fmt::format("sky: {}", e.message()));
  }
  // Kept apart from the cube, so a sky that cannot be rendered can still give its lights and fog.
  // The scene names the sky even if both parts fail.
  try {
    const cache::Ref sky = maps.meta(*sky_tag);
    got.lights = read_sky_lights(sky);
    got.fog = read_fog(sky, s);
  } catch (const tesk::Error&) {
  }
  out.scene.sky = std::pair{maps.tag_name(*sky_tag), 512.0f};
  return got;
}

// The textures stage: the materials finished into atlases, the world's faces and the
// material symbols moved onto the finished numbering.
ir::FinishedMaterials textures_stage(material::Textures& textures, material::Materials& materials,
                                     ir::SceneModel& world, ir::Provenance& provenance,
                                     const bake::report::Options& options, bake::report::Report& report,
                                     const tesk::Progress& progress) {
  std::vector<ir::TexEntry> entries;
  entries.reserve(textures.images.size());
  for (bake::atlas::Loaded& l : textures.images) entries.emplace_back(std::move(l));
  // From here on texture indices no longer lead to an image, so no shader may be classified after
  // this stage.
  textures.images.clear();
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(entries), std::move(materials.materials), std::move(materials.material_bytes),
                           options, report, progress, [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  // Finishing can renumber materials, so the faces must follow. A number beyond the remap table is
  // kept for faces, but a symbol's baked index in that position becomes none.
  auto mapped = [&](uint32_t m) { return m < fin.remap.size() ? fin.remap[m] : m; };
  for (ir::SceneFace& f : world.faces) f.material = mapped(f.material);
  for (tesk::symbols::MaterialSym& sym : materials.symbols)
    if (sym.baked) sym.baked = *sym.baked < fin.remap.size() ? std::optional<uint32_t>(fin.remap[*sym.baked]) : std::nullopt;
  provenance.materials = std::move(materials.symbols);
  report.materials = fin.materials.size();
  report.textures = fin.textures.size();
  return fin;
}

// The scene's name, the finished materials, the world and what the scenario gave, and
// the fixed settings every Halo 2 level carries.
void fill_scene(ir::Scene& scene, const vfs::Maps& maps, ir::FinishedMaterials fin, lighting::Pages& pages,
                ir::SceneModel world, Scenario& sc, const std::optional<tesk::Sun>& sun, const std::optional<Fog>& fog,
                const bake::report::Options& options) {
  const std::string& path = maps.map->scenario;
  const size_t cut = path.find_last_of("\\/");
  // Keeps the part after the last separator of either kind: "a\b\c" gives "c". A path without one
  // is used whole.
  scene.name = cut == std::string::npos ? path : path.substr(cut + 1);
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
  // Empties the page list, so whatever reads the tiles, such as the light grid and the lightmap
  // count in build, has to run before this.
  scene.lightmap_tiles = std::move(pages.tiles);
  scene.models.push_back(std::move(world));
  scene.jobs.push_back(ir::Job{});
  scene.entities = std::move(sc.entities);
  scene.spawns = std::move(sc.spawns);
  scene.sites = std::move(sc.sites);
  scene.sun = sun;
  if (fog) {
    scene.fog_start = fog->start;
    scene.fog_end = fog->end;
    // The limit is capped at 1 while the pair below keeps the raw density: 1.5 gives a fog_max of
    // 1.
    scene.fog_max = std::min(fog->density, 1.0f);
    scene.fog = std::pair{tesk::to_array(fog->colour), fog->density};
  }
  scene.post = tesk::PostProcess{};
  scene.lightmap_factor = 2.0f;
  scene.vertex_color_shift = options.overbright.value_or(0);
  scene.lightmap_gamma = true;
  scene.sun_baked = true;
  scene.fog_mode = tesk::FogMode::Linear;
  scene.map_kind = static_cast<uint8_t>(tesk::MapKind::Halo2);
}

}  // namespace

Built build(const vfs::Halo2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress) {
  const float s = options.halo2_scale;
  tesk::report(progress, "read", 0.0f);
  // The texture list and several stages hold pointers or references to this object, so it has to
  // live until the end of the function.
  const vfs::Maps maps = vfs.load(options.map);
  const cache::Ref scen = scenario_of(maps, options);
  const Structure structure = structure_of(maps, scen, options, report);
  const tags::StructureBsp& bsp = structure.bsp;

  Built out;
  material::Textures textures(maps);
  material::Materials materials;
  ir::Provenance& provenance = out.scene.provenance;
  // Kept outside the scene while the stages add to it; fill_scene moves it in at the end.
  ir::SceneModel world;

  tesk::report(progress, "materials", 0.05f);
  // Comes before the geometry, because push_parts needs the slots to turn a part's material into a
  // level material.
  const Slots slots = material_slots(maps, bsp, textures, materials, report);
  Lightmaps lightmaps = lightmaps_of(maps, structure.lightmap_tag);
  lighting::Incident incident;

  Geometry geometry{maps, bsp, slots, lightmaps, incident, world, provenance, s, report, progress};
  geometry.clusters();
  geometry.instances();
  // Waits for clusters and instances, which hand incident to push_parts, and is taken before
  // finish works on the same object.
  const std::optional<Vec3> estimate = incident.sun_estimate();
  incident.finish(lightmaps.pages.tiles, report);
  geometry.structure_collision();

  tesk::report(progress, "scenario", 0.8f);
  Scenario sc{maps, scen, s, report, {}, {}, {}, {}};
  sc.player_starts();
  sc.flags();
  sc.equipment();
  sc.names();
  sc.placements();
  report.entities = sc.entities.size();
  report.spawn_points = sc.spawns.size();

  tesk::report(progress, "scenery", 0.85f);
  // Measured before the scenery is placed, so that objects far outside cannot stretch the box that
  // judges them. The bounds are measured again once the scenery is in.
  const std::array<Vec3, 2> box = extent(world, bsp, s);
  // A quarter of the box's size on each axis plus 1 unit: a side of 100 gets a margin of 26 at
  // both ends.
  const Vec3 margin = (box[1] - box[0]) * 0.25f + tesk::splat(1);
  out.scene.hurt_volumes = kill_volumes(scen, s, box, margin, report);
  SceneryStage{maps, scen, s, box, margin, world, materials, textures, provenance, report}.run();

  tesk::report(progress, "sky", 0.9f);
  const SkyLighting sky = sky_stage(maps, scen, s, options, out, report);
  const std::optional<tesk::Sun> sun = pick_sun(sky.lights, estimate, report);

  world.bounds = extent(world, bsp, s);
  tesk::report(progress, "light grid", 0.91f);
  // Needs the final bounds and the lightmap tiles, so it runs after the second extent call and
  // before fill_scene takes the tiles away.
  out.scene.light_grid = grid::build(world, lightmaps.pages.tiles, sun, report);

  tesk::report(progress, "textures", 0.92f);
  ir::FinishedMaterials fin = textures_stage(textures, materials, world, provenance, options, report, progress);
  report.lightmaps = lightmaps.pages.tiles.size();
  // Takes over the world, the tiles and the scenario's lists; none of them may be read after this
  // call.
  fill_scene(out.scene, maps, std::move(fin), lightmaps.pages, std::move(world), sc, sun, sky.fog, options);
  return out;
}
}  // namespace tesk_bake::halo2::scene

namespace tesk_bake::halo2 {

bake::Baked bake_halo2_with(const vfs::Halo2Vfs& vfs, const bake::report::Options& options,
                            const tesk::Progress& progress) {
  bake::report::Report report = assemble::fresh_report(options);
  // build fills the report by reference, which is why it is moved on only in the next step,
  // together with the scene.
  scene::Built built = scene::build(vfs, options, report, progress);
  return assemble::finish_bake(std::move(built.scene), built.sky, options, std::move(report), progress);
}

}  // namespace tesk_bake::halo2
