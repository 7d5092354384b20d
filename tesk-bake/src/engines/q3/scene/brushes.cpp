/*
 * Turns entities that refer to a brush model as "*N" into scene objects, and lists the models to
 * build as jobs. Hurt and push or teleport triggers become volumes without a job; doors, movers,
 * breakables, buttons and static brushes claim their model, and a job's owner holds the index of
 * its door, mover or breakable in the scene's lists. Entities that yield nothing are mostly
 * tallied in the report. The buttons handed back point into the caller's entities, which must
 * outlive them.
 */
#include "engines/q3/scene/brushes.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "assembly/assemble/colliders.h"
#include "core/log.h"
#include "engines/q3/scene/log_channel.h"
#include "core/text.h"
#include "gametypes/gametypes.h"
#include "scene/ir/keys.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

enum class Group { Static, Breakable, Door, Mover, Trigger, Hurt, Button, Unlisted };

// The match is exact, case included. Whatever is not named here is Unlisted, which brush_entities
// tallies without building its model.
Group group_of(std::string_view cls) {
  if (cls == "func_wall" || cls == "func_static") return Group::Static;
  if (cls == "func_breakable") return Group::Breakable;
  if (cls == "func_door" || cls == "func_rotating_door") return Group::Door;
  if (cls == "func_plat" || cls == "func_bobbing" || cls == "func_train" || cls == "func_rotating")
    return Group::Mover;
  if (cls == "trigger_push" || cls == "trigger_teleport") return Group::Trigger;
  if (cls == "trigger_hurt") return Group::Hurt;
  if (cls == "func_button") return Group::Button;
  return Group::Unlisted;
}

// A decimal model number with an optional leading "+"; none when it is not one or does
// not fit.
std::optional<uint32_t> model_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  // Ten digits are enough for the largest 32-bit value and keep the 64-bit sum from overflowing;
  // 4294967296 passes here and is refused by the last test. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

Bounds bounds_of(const bsp::Model& m) { return {m.mins, m.maxs}; }

// Model bounds in level axes, each axis ordered.
std::pair<tesk::Vec3, tesk::Vec3> level_box(const bsp::Model& m) {
  // Level axes are x, z and minus y of the model. Negating y swaps its ends: y from 10 to 30
  // becomes -30 to -10. The vmin and vmax also order bounds that were stored reversed.
  const tesk::Vec3 a{m.mins.x, m.mins.z, -m.maxs.y}, b{m.maxs.x, m.maxs.z, -m.mins.y};
  return {tesk::vmin(a, b), tesk::vmax(a, b)};
}

void hurt(const RawEntity& e, const bsp::Bsp& bsp, const bsp::Model& model, ir::Scene& scene,
          bake::report::Report& report) {
  const uint32_t flags = ir::spawnflags(e, 0);
  if (flags & 1) {
    bake::report::Report::tally(report.entity_notes, "trigger_hurt (starts off)");
    return;
  }
  const float dmg = e.f32("dmg").value_or(5.0f);
  tesk::HurtKind kind = tesk::HurtKill{};
  // Damage from 0 up to but not including 100 hurts. 100 or more, a negative value and NaN, for
  // which both comparisons fail, leave the kind at kill.
  if (dmg >= 0 && dmg < 100) kind = tesk::HurtDamage{dmg, (flags & 16) ? 1.0f : 0.1f};
  const std::string name = ir::hurt_name(e);

  bool any = false;
  // Negative values are raised to 0 before the cast, which would otherwise make them huge. The sum
  // is done in 64 bits and cut to the array, so a bad range gives a shorter loop or none.
  const auto first = static_cast<uint64_t>(std::max(model.first_brush, 0));
  const uint64_t end = std::min<uint64_t>(first + static_cast<uint64_t>(std::max(model.brush_count, 0)),
                                          bsp.brushes.size());
  for (uint64_t bi = first; bi < end; ++bi) {
    const bsp::Brush& b = bsp.brushes[bi];
    std::vector<ir::Plane> planes;
    const auto sf = static_cast<uint64_t>(std::max(b.first_side, 0));
    const uint64_t se = std::min<uint64_t>(sf + static_cast<uint64_t>(std::max(b.side_count, 0)),
                                           bsp.brush_sides.size());
    for (uint64_t s = sf; s < se; ++s) {
      const int32_t p = bsp.brush_sides[s].plane;
      if (p < 0 || static_cast<size_t>(p) >= bsp.planes.size()) continue;
      const auto& pl = bsp.planes[static_cast<size_t>(p)];
      planes.push_back({pl.normal.x, pl.normal.y, pl.normal.z, pl.dist});
    }
    // Each brush that encloses a volume adds its own entry, all with the same name and kind. A
    // brush that gives none is passed over.
    if (auto v = assemble::hurt_volume_from_planes(name, kind, planes, {}, std::nullopt)) {
      scene.hurt_volumes.push_back(std::move(*v));
      any = true;
    }
  }
  if (any) return;
  // With no volume from the brushes, the bounds of the whole model stand in for them.
  if (auto v = assemble::hurt_volume_from_planes(name, kind, {}, {}, tesk::Box3{model.mins, model.maxs}))
    scene.hurt_volumes.push_back(std::move(*v));
  else
    bake::report::Report::tally(report.entity_notes, "trigger_hurt (no volume)");
}

tesk::BreakableKind breakable_kind(const RawEntity& e) {
  auto t = e.get("type");
  if (!t || entities::trim(*t).empty() || *t == "0") return tesk::BreakableKind::Glass;
  return tesk::BreakableKind::Other;
}

uint32_t health_of(const RawEntity& e) {
  auto h = e.f32("health");
  // NaN needs its own test because std::max with NaN as first argument returns it. Negative health
  // becomes 0.
  if (!h || std::isnan(*h)) return 0;
  return tesk::text::saturate_u32(std::max(static_cast<double>(*h), 0.0));
}

}  // namespace

// Maps a model number to the index of the first entity that names it, since emplace leaves an
// existing entry alone. The worldspawn claims model 0. Numbers are not checked against the models
// of the level here.
std::map<uint32_t, uint32_t> model_owners(std::span<const RawEntity> entities) {
  std::map<uint32_t, uint32_t> out;
  for (size_t i = 0; i < entities.size(); ++i) {
    const auto& e = entities[i];
    const auto index = static_cast<uint32_t>(i);
    if (auto cls = e.get("classname"); cls && *cls == "worldspawn") out.emplace(0, index);
    if (auto m = e.get("model"); m && m->starts_with('*'))
      if (auto n = model_number(m->substr(1))) out.emplace(*n, index);
  }
  return out;
}

Brushes brush_entities(std::span<const RawEntity> entities, const bsp::Bsp& bsp, const Targetnames& names,
                       float gravity, ir::Scene& scene, bake::report::Report& report) {
  Brushes out;
  out.jobs.push_back({});
  std::vector<bool> taken(bsp.models.size(), false);
  // The job added above comes ahead of all entities, and slot 0 is marked as used to go with it.
  // An empty model list has no such slot.
  if (!taken.empty()) taken[0] = true;

  for (const auto& e : entities) {
    const std::string_view cls = e.get("classname").value_or("");
    const Group group = group_of(cls);
    const auto model_text = e.get("model");
    if (!model_text || !model_text->starts_with('*')) continue;
    const std::string_view rest = model_text->substr(1);
    const auto n = model_number(rest);
    // Model 0 is refused because it belongs to the world, not to a brush entity.
    if (!n || *n < 1 || *n >= bsp.models.size()) {
      tesk::log::warn(LOG, "{}: bad model reference `*{}`", cls, rest);
      continue;
    }
    const uint32_t model = *n;
    const bsp::Model& rec = bsp.models[model];

    std::optional<uint32_t> types = entity_gametypes(e);
    // Tallied before the group is looked at, so entities that end up unlisted or dropped count as
    // well.
    if (types) bake::report::Report::tally(report.match_type_entities, tesk::gametypes::describe(*types));

    switch (group) {
      case Group::Hurt:
        hurt(e, bsp, rec, scene, report);
        continue;
      case Group::Trigger: {
        auto t = trigger_of(e, bounds_of(rec), names, scene.teleport_dests, gravity);
        if (!t) {
          bake::report::Report::tally(report.entity_notes, std::string(cls) + " (nothing to aim at)");
          continue;
        }
        t->gametypes = types;
        t->model = model;
        scene.triggers.push_back(std::move(*t));
        continue;
      }
      case Group::Unlisted:
        bake::report::Report::tally(report.entity_notes, cls);
        continue;
      default:
        break;
    }

    // The first entity to claim a model keeps it, and a later one adds neither object nor job.
    // Hurt volumes and triggers were handled above, so they can share a model with each other or
    // with a solid entity.
    if (taken[model]) continue;
    ir::Job job;
    job.model = model;
    const auto targetname = e.get("targetname");
    switch (group) {
      case Group::Door: {
        auto d = door_of(e, bounds_of(rec));
        if (!d) {
          bake::report::Report::tally(report.entity_notes, std::string(cls) + " (no hinge, left open)");
          // Leaves before `taken` is set, so a later entity may still claim this model.
          continue;
        }
        // Replaces the mask read above, so that the door and the owner of its job carry the same
        // one.
        types = ir::door_gametypes(e);
        d->gametypes = types;
        d->team = ir::only_team(e);
        d->model = model;
        const auto index = static_cast<uint32_t>(scene.doors.size());
        if (targetname) out.driven.emplace(std::string(*targetname), tesk::Target{index, tesk::TargetKind::Door});
        // Must come before the door is moved into the scene, as `swing` points into it. A swinging
        // door's job is given the hinge as its translation.
        if (const auto* swing = std::get_if<tesk::DoorSwing>(&d->kind)) job.translation = swing->hinge;
        scene.doors.push_back(std::move(*d));
        job.owner.door = index;
        break;
      }
      case Group::Mover: {
        auto m = mover_of(e, bounds_of(rec), names);
        if (!m) {
          bake::report::Report::tally(report.entity_notes, std::string(cls) + " (no path to walk)");
          continue;
        }
        m->team = ir::only_team(e);
        m->gametypes = types;
        const auto index = static_cast<uint32_t>(scene.movers.size());
        if (targetname) out.driven.emplace(std::string(*targetname), tesk::Target{index, tesk::TargetKind::Mover});
        scene.movers.push_back(std::move(*m));
        job.owner.mover = index;
        break;
      }
      case Group::Button:
        // The job of a button gets no index, just the game types set below; the pair kept here
        // ties the entity to its model.
        out.buttons.emplace_back(&e, model);
        break;
      case Group::Breakable: {
        tesk::BakedBreakable b;
        b.kind = breakable_kind(e);
        b.health = health_of(e);
        std::tie(b.lo, b.hi) = level_box(rec);
        b.model = model;
        b.gametypes = types;
        job.owner.breakable = static_cast<uint32_t>(scene.breakables.size());
        scene.breakables.push_back(std::move(b));
        break;
      }
      default:  // static
        break;
    }
    job.owner.gametypes = types;
    taken[model] = true;
    out.jobs.push_back(job);
  }
  // Puts the jobs in model order whatever the order of the entities. The owner indices refer to
  // the scene's lists, not to the jobs, so sorting leaves them valid.
  std::stable_sort(out.jobs.begin(), out.jobs.end(), [](const ir::Job& a, const ir::Job& b) { return a.model < b.model; });
  return out;
}

}  // namespace tesk_bake::q3::scene
