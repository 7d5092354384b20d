/*
 * Turns the objects placed in the world layers into entities, capture and flag sites, team spawns,
 * and props with collision. One pass over the layers records a placement as an entity first, then
 * lets its class role and its layer decide how much further it goes. Models and collision shapes
 * are looked up once per lower-cased class name and reused by later placements. Props and their
 * models go straight into the scene data the stage refers to, while the other lists come back in
 * the returned value. The report's totals are written last, when the lists are complete.
 */
#include <fmt/core.h>

#include <cmath>

#include "core/text.h"
#include "engines/swbf2/collision/collision.h"
#include "engines/swbf2/model/model.h"
#include "engines/swbf2/scene/scene.h"

namespace tesk_bake::swbf2::scene {

namespace {

using entity::EntityRole;

constexpr uint32_t LABEL = 0xf69717fd, TEAM = 0xa2fd7d0c, SPAWN_PATH = 0xdde0b14f;

// The first property with the hash wins; a later duplicate is never seen.
std::optional<std::string_view> property(const world::Placed& p, uint32_t hash) {
  for (const auto& [h, value] : p.properties)
    if (h == hash) return value;
  return std::nullopt;
}

// The map's named paths: each "path" chunk parsed on its own, a later chunk's path
// replacing an earlier one of the same name.
entity::PathNodes paths(const vfs::Level& level, std::optional<uint32_t> mode_layer) {
  entity::PathNodes all;
  for (const ucfb::Chunk& c : level.all("path", mode_layer)) {
    const cfg::Tree tree = cfg::parse(c.data);
    entity::PathNodes one;
    entity::collect_paths(tree.root(), one);
    for (auto& [name, nodes] : one) all.insert_or_assign(name, std::move(nodes));
  }
  return all;
}

// The matrix is stored row by row, so a column takes every third value: the first is m[0], m[3],
// m[6].
std::array<tesk::Vec3, 3> columns(const world::Rows& m) {
  return {tesk::Vec3{m[0], m[3], m[6]}, tesk::Vec3{m[1], m[4], m[7]}, tesk::Vec3{m[2], m[5], m[8]}};
}

}  // namespace

std::optional<std::string> team_of(std::string_view value) {
  const auto n = tesk::text::parse_u32(q3::entities::trim(value));
  // Zero means no team, the same as unreadable text. Otherwise the number is printed afresh, so "
  // 007 " gives "7" and compares equal to a plain "7".
  if (!n || *n == 0) return std::nullopt;
  return std::to_string(*n);
}

float yaw_of(const std::array<float, 4>& r) {
  // The identity rotation leaves (0, 0, 1) and gives yaw 0; a rotation that turns it to (1, 0, 0)
  // gives atan2(-1, 0), which is -90 degrees.
  const tesk::Vec3 f = tesk::rotate(tesk::Quat{r[0], r[1], r[2], r[3]}, {0, 0, 1});
  return std::atan2(-f.x, f.z) * 57.29578f;
}

Instances InstanceStage::run() const {
  Instances out;
  tesk::report(progress, "instances", 0.0f);
  const entity::KnownKeys keys = entity::known_keys();
  const entity::PathNodes path_nodes = paths(level, mode_layer);
  uint64_t total = 0;
  for (const world::Layer& l : layers) total += l.instances.size();
  total = std::max<uint64_t>(total, 1);
  uint64_t counter = 0;
  const float s = scale;
  // A class's collision is read once; each placement only moves it into place.
  std::unordered_map<std::string, collision::ClassShapes> shapes;
  // What a class name, as placed, resolves to: found once by its bytes, so a placement
  // lowers, hashes and looks up nothing more. Map nodes stay put, so the pointers hold.
  struct ClassInfo {
    std::string lower;
    EntityRole role = EntityRole::None;
    uint64_t placements = 0;
    // Null until the first placement that needs a model. Once set, it may still point at an empty
    // optional, which means the class was looked up and has no model.
    const std::optional<uint32_t>* model = nullptr;
    const collision::ClassShapes* shapes = nullptr;
  };
  // The keys view the class names held by `layers`, which must stay unchanged while this map is in
  // use.
  std::unordered_map<std::string_view, ClassInfo> classes;

  for (const world::Layer& layer : layers) {
    const bool cue = world::is_cue_layer(layer.name);
    for (const world::Placed& p : layer.instances) {
      if (++counter % PROGRESS_EVERY == 0) tesk::report(progress, "instances", float(counter) / float(total));
      // Comes before any filtering, so dropped pickups, effects and the placements of cue layers
      // still appear among the entities.
      out.entities.push_back(entity::raw(p, keys));
      auto [known, fresh] = classes.try_emplace(p.class_name);
      ClassInfo& info = known->second;
      if (fresh) {
        info.lower = ucfb::lower(p.class_name);
        info.role = entity::role(p.class_name);
      }
      const EntityRole role = info.role;
      const std::string& cls = info.lower;
      if (role == EntityRole::Pickup || role == EntityRole::Effect) {
        bake::report::Report::tally(report.dropped_brush_entities, cls);
        continue;
      }
      // This branch does not end the iteration: a control zone or flag goes on to the prop steps
      // below and is drawn if its class has a model.
      if (role == EntityRole::ControlZone || role == EntityRole::Flag) {
        const auto label = property(p, LABEL);
        const auto team_text = property(p, TEAM);
        const std::optional<std::string> team = team_text ? team_of(*team_text) : std::nullopt;
        tesk::BakedSite site;
        site.name = label && !label->empty() ? std::string(*label) : p.name;
        site.team = team;
        site.kind = role == EntityRole::ControlZone ? tesk::SiteKind::Capture : tesk::SiteKind::Flag;
        const tesk::Vec3 c = world::level_point(p.position, s);
        // The half size is not multiplied by the scale, so a site is 32 units along each axis at
        // any scale.
        site.lo = c - tesk::splat(SITE_HALF_SIZE);
        site.hi = c + tesk::splat(SITE_HALF_SIZE);
        out.sites.push_back(std::move(site));
        if (const auto path = property(p, SPAWN_PATH))
          if (auto it = path_nodes.find(ucfb::lower(*path)); it != path_nodes.end())
            for (const entity::PathNode& n : it->second) {
              // One spawn per path node, all with the zone's team, which may be none.
              tesk::Spawn spawn;
              spawn.kind = tesk::SpawnKind::Team;
              spawn.team = team;
              spawn.pos = world::level_point(n.position, s);
              spawn.yaw = yaw_of(n.rotation);
              out.spawns.push_back(std::move(spawn));
            }
      }
      // A cue layer gives entities, sites and spawns but no props, and its placements are not
      // counted.
      if (cue) continue;
      ++info.placements;
      if (!info.model) {
        // Names differing only in case share the lowered name's model, made at its
        // first placement.
        auto cached = out.model_cache.find(cls);
        // An empty result is cached as well, so a class without a model is tried, and any error
        // reported, only once.
        if (cached == out.model_cache.end())
          cached = out.model_cache
                       .emplace(cls, model::prop_model(level, mode_layer, cls, materials, props.models, s, report))
                       .first;
        info.model = &cached->second;
      }
      if (!*info.model) {
        out.missing_models.insert(cls);
        continue;
      }
      ir::PropInstance prop;
      prop.model = **info.model;
      prop.position = world::scene_point(p.position, s);
      prop.rotation = columns(world::scene_rotation(p.rotation));
      props.instances.push_back(prop);
      if (!info.shapes) {
        auto shape = shapes.find(cls);
        if (shape == shapes.end()) shape = shapes.emplace(cls, collision::class_shapes(level, mode_layer, cls)).first;
        info.shapes = &shape->second;
      }
      // The index passed is that of the prop just appended, so this has to follow the push_back.
      out.solids +=
          collision::place(*info.shapes, p.rotation, p.position, uint32_t(props.instances.size() - 1), s, world, ctx);
    }
    for (const auto* group : {&layer.regions, &layer.barriers, &layer.hints})
      for (const world::Placed& p : *group) out.entities.push_back(entity::raw(p, keys));
  }
  tesk::report(progress, "instances", 1.0f);
  // Spellings that differ in case are added up here: two of "Tree" and three of "tree" become five
  // under "tree".
  for (const auto& [name, info] : classes)
    if (info.placements != 0) out.class_placements[info.lower] += info.placements;

  size_t lines = 0;
  for (const std::string& name : out.missing_models) {
    // With 45 missing names, 40 lines are written and the loop stops at the 41st; the set itself
    // keeps them all.
    if (lines++ == MAX_MISSING_MODEL_LINES) break;
    report.unresolved_models.push_back(fmt::format("{}: no model of that name in this map's files", name));
  }
  report.props = props.instances.size();
  report.prop_models = props.models.size();
  report.entities = out.entities.size();
  report.spawn_points = out.spawns.size();
  report.site_boxes = out.sites.size();
  return out;
}

}  // namespace tesk_bake::swbf2::scene
