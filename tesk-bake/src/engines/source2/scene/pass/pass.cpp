/*
 * Walks the scene's entities in list order and sorts each by class and model path: into the world
 * model, into a model of its own with a job, or into a plain record such as a water body, hurt
 * volume or brush site. EntityStage carries the shared state: the output, the counters, the filter
 * index and the held overlays. The filters are indexed before any entity is handled, because
 * breakables look them up. Overlays wait until every entity has been seen, since the pane they
 * belong to may come later in the list, and the notes come last, when the counters are final.
 */
#include "engines/source2/scene/pass/pass.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "engines/source2/resources/material/material.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/resources/propdata/propdata.h"
#include "engines/source2/scene/entities/entities.h"
#include "engines/source2/scene/ropes/ropes.h"
#include "passes/sourceents/sites.h"
#include "scene/ir/keys.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::scene {

namespace {

constexpr std::string_view LOG = "tesk_bake::source2::scene";
// Stands for no provenance row and no fog in a model's per-face and per-hull arrays.
constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();

// Starts inside out, so the first point added sets both corners. Testing x alone is enough for
// empty(), because add() updates the three axes together.
struct Box {
  tesk::Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  bool empty() const { return !(lo.x <= hi.x); }
  void add(tesk::Vec3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
};

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Returns a view into the caller's characters, so it lives only as long as they do. The casts to
// unsigned char are needed because std::isspace is undefined for negative values.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// An unreadable PHYS block gives nullopt, so callers that can go on without collision need no
// handler. water() parses for itself instead, to keep the error text.
std::optional<phys::Phys> phys_of(const resource::Resource& r) {
  try {
    return phys::from_value(r.kv3("PHYS"));
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

// Tallies for the summary notes only; no placement decision reads them. walk takes in both kinds
// of prop a player passes through: those with extra contents and those with solid set to 0.
struct Counts {
  uint64_t placed = 0, disabled = 0, never_solid = 0, walk = 0, own_skin = 0, propdata = 0, outside = 0, ropes = 0,
           winding = 0, trigger_only = 0, damage_filter = 0, unmodelled = 0, overlays = 0;
};

// A glass overlay held back until all breakables are known. The box is built from levelled points,
// as the breakables' boxes are, so the two can be compared directly.
struct Candidate {
  ir::SceneModel model;
  Box box;
};

std::array<float, 3> tinted(const Classified& c, std::array<float, 3> t) {
  std::array<float, 3> out;
  // Moves from white towards colour times tint by the material's strength. With colour 0.5, tint 1
  // and strength 0.5 the result is 1 + 0.5 * (0.5 - 1) = 0.75; strength 0 gives 1 whatever the
  // tint.
  for (int k = 0; k < 3; ++k) out[k] = 1 + c.tint_strength * (c.color[k] * t[k] - 1);
  return out;
}

// The model goes in first, so the size read for the job is already its one-based number: the first
// entity model is 1. Swapping the two pushes would make each job point one model too low.
void push_job(PassOutput& out, ir::SceneModel model, ir::Owner owner) {
  out.models.push_back(std::move(model));
  out.jobs.push_back(ir::Job{owner, uint32_t(out.models.size()), {}});
}

// How an entity's model stands: what never collides, and extra contents it carries.
struct Solidity {
  // never_solid skips collision altogether. solidity is set only for brushes and also earns them a
  // model of their own; extra is handed to add_phys as additional contents.
  bool never_solid = false, solidity = false;
  uint32_t extra = 0;
};

// What the pass knows of an entity whose model it draws or collides.
struct Placing {
  // The references point at the entity list and at locals of entity(), so a Placing must not be
  // kept beyond that call. Candidates therefore store only a model and a box.
  const RawEntity& e;
  uint32_t i;
  const std::string& cls;
  const std::string& path;
  bool brush;
  Treatment t;
  std::optional<Mat3x4> transform;
};

// The entity pass's stages: the damage filters indexed, each entity in order, then the
// glass overlays given to their panes and the summary notes.
struct EntityStage {
  // The const covers the struct, not what its references name: the stage still writes the sites,
  // climbs, totals, provenance and report through it.
  const PassInput& in;
  bake::report::Report& report;
  ir::SceneModel& world;
  PassOutput out;
  Counts n;
  // Holds pointers into the input entity list under trimmed, lowercased names, so the list must
  // stay put while the stage runs.
  ir::Filters filters;
  std::vector<Candidate> candidates;

  explicit EntityStage(const PassInput& input) : in(input), report(input.report), world(input.emit.model) {}

  // When two filters share a name, the later one replaces the earlier. Filters without a name are
  // left out, as nothing could refer to them.
  void index_filters() {
    for (const RawEntity& e : in.entities) {
      const std::string_view cls = e.get("classname").value_or("");
      const std::string_view name = trimmed(e.get("targetname").value_or(""));
      if (cls.starts_with("filter_") && !name.empty()) filters[lower(name)] = &e;
    }
  }

  void entity(const RawEntity& e, uint32_t i) {
    const std::string cls(e.get("classname").value_or(""));
    // A true result means the rope is dealt with, even if nothing was drawn; false sends the
    // entity on to the model handling below.
    if (cls == "path_particle_rope_clientside" && rope(e, i)) return;

    const std::optional<std::string_view> model_value = e.get("model");
    if (!model_value || model_value->empty()) return;
    const std::optional<std::string> path = model_path(*model_value);
    if (!path) return;
    // The path, not the class, tells brush models from props, and much of what follows turns on
    // it: tint, region, solidity and provenance kind.
    const bool brush = path->starts_with("maps/");
    const Treatment t = treatment_of(cls, brush);
    if (t == Treatment::Unlisted) {
      ++report.dropped_brush_entities[cls];
      return;
    }
    // Zones leave before the startdisabled test, so one that starts disabled still becomes a site.
    if (t == Treatment::Zone) return zone(e, cls, *path);
    if (is(e, "startdisabled", "1")) {
      ++n.disabled;
      return;
    }
    if (t == Treatment::Passed) return;

    const Solidity solid = solidity_of(e, cls, brush);
    const Placing p{e, i, cls, *path, brush, t, entity_transform(e, true)};
    // Only props are tested against the region; a brush entity is kept wherever it stands.
    if (!brush && outside_region(e)) return;
    std::array<float, 3> tint{1, 1, 1};
    if (!brush)
      if (auto c = entities::color_of(e, "rendercolor")) tint = *c;

    // A read that throws and one that returns nothing end the same way, as a missing model in the
    // report, and the pass goes on with the next entity.
    std::optional<resource::Resource> res;
    try {
      res = in.read(*path);
    } catch (const tesk::Error&) {
    }
    if (!res) {
      report.unresolved_models.push_back(*path + ": missing");
      return;
    }
    if (t == Treatment::Water) return water(p, *res);
    if (t == Treatment::Hurt) return hurt(p, *res);
    place(p, solid, tint, *res);
  }

  // Ropes draw into the world, lit from the probes; false for a particle rope that is
  // not a cable, which goes on as any other entity.
  bool rope(const RawEntity& e, uint32_t i) {
    const std::optional<std::string_view> effect = e.get("effect_name");
    // Only a named effect with neither word in it is refused. An entity without effect_name counts
    // as a rope.
    if (effect && effect->find("cable") == std::string_view::npos && effect->find("rope") == std::string_view::npos)
      return false;
    const std::string material = ropes::material_of(in.read, e);
    std::optional<mesh::DrawCall> draw = ropes::draw_call(e, material);
    if (!draw) return true;
    const std::optional<Mat3x4> placement = entity_transform(e, false);
    std::optional<Classified> c = in.materials.classify(draw->material, false, in.textures, report);
    if (!c) return true;
    ++n.ropes;
    tesk::symbols::Source row;
    // A rope is a single draw call, hence sub 0, and it is recorded under the same kind as brush
    // entities.
    row.kind = 2, row.index = i, row.sub = 0, row.entity = i, row.material = c->symbol;
    row.name = in.provenance.strings.intern("path_particle_rope_clientside");
    const uint32_t r = in.provenance.push(row);
    if (auto b = in.emit.build_face(*draw, placement, tinted(*c, {1, 1, 1}), c->material, false))
      world.push_face_fog(std::move(b->face), r, std::nullopt);
    return true;
  }

  // A zone becomes a brush site over its physics hulls' box.
  void zone(const RawEntity& e, const std::string& cls, const std::string& path) {
    const std::optional<Mat3x4> placement = entity_transform(e, false);
    // Hull and mesh points both widen one box, each placed by the entity's transform first, so a
    // rotated zone gets the box around its rotated points.
    Box box;
    std::optional<resource::Resource> r;
    try {
      r = in.read(path);
    } catch (const tesk::Error&) {
    }
    std::optional<phys::Phys> ph = r ? phys_of(*r) : std::nullopt;
    if (ph) {
      for (const auto& h : ph->hulls)
        for (const auto& p : h.points) box.add(apply(placement, p));
      for (const auto& m : ph->meshes)
        for (const auto& p : m.points) box.add(apply(placement, p));
    }
    if (box.empty()) {
      ++report.dropped_brush_entities[cls + " (no physics hull)"];
      return;
    }
    // The site's axes are x, z and -y. Negating y swaps its ends, so the low corner takes -hi.y: a
    // y range of 2 to 5 becomes -5 to -2.
    if (auto site = bake::sourceents::brush_site_of(e, {box.lo.x, box.lo.z, -box.hi.y}, {box.hi.x, box.hi.z, -box.lo.y}))
      in.sites.push_back(std::move(*site));
  }

  // Brushes are read by solidity, prop_physics classes by spawnflags and other props by solid.
  // Each branch also raises its counter, so call this once per entity.
  Solidity solidity_of(const RawEntity& e, const std::string& cls, bool brush) {
    Solidity out;
    if (brush) {
      if (is(e, "solidity", "1")) out.never_solid = out.solidity = true, ++n.never_solid;
    } else if (cls.starts_with("prop_physics")) {
      // The value is tested for the bit worth 4: 260 has it (256 + 4), 256 does not. Such a prop
      // keeps its collision, with 384 as extra contents.
      if (std::optional<float> f = tesk::text::parse_f32(trimmed(e.get("spawnflags").value_or(""))))
        if (*f > 0 && (uint32_t(std::min(*f, 4294967295.0f)) & 4)) out.extra = 384, ++n.walk;
    } else if (is(e, "solid", "0")) {
      // Unlike the spawnflags case, this takes the prop's collision away entirely.
      out.never_solid = true, ++n.walk;
    }
    return out;
  }

  // A prop beyond the region's radius, counted.
  bool outside_region(const RawEntity& e) {
    // Distance is measured in x and y only, so height never excludes a prop, and a missing origin
    // counts as 0, 0. With region 100, 0 and radius 50, a prop at 130, 40 lies exactly 50 away and
    // is kept, because only a greater distance is outside.
    if (!in.region) return false;
    const std::array<float, 3> o = {e.vec3("origin") ? e.vec3("origin")->x : 0.0f,
                                    e.vec3("origin") ? e.vec3("origin")->y : 0.0f, 0};
    const double dx = o[0] - (*in.region)[0], dy = o[1] - (*in.region)[1];
    if (std::sqrt(dx * dx + dy * dy) > (*in.region)[2]) {
      ++n.outside;
      return true;
    }
    return false;
  }

  void water(const Placing& p, const resource::Resource& res) {
    try {
      const phys::Phys ph = phys::from_value(res.kv3("PHYS"));
      // A body is just the bounding box of the placed physics; without bounds nothing is added.
      if (auto b = phys_bounds(ph, p.transform)) out.water.push_back(water::Body{(*b)[0], (*b)[1]});
    } catch (const tesk::Error& err) {
      report.notes.push_back(fmt::format("{}: {}", p.path, err.message()));
    }
  }

  void hurt(const Placing& p, const resource::Resource& res) {
    std::optional<phys::Phys> ph;
    try {
      ph = phys::parse(res);
    } catch (const tesk::Error&) {
    }
    // Physics that could not be parsed is passed as null, leaving hurt_of to decide from the
    // entity's keys.
    Hurt h = hurt_of(p.e, ph ? &*ph : nullptr, p.transform);
    for (auto& v : h.volumes) out.hurts.push_back(std::move(v));
    // The text in dropped serves as the key of the report's tally, so equal reasons add up.
    if (!h.dropped.empty()) ++report.dropped_brush_entities[h.dropped];
  }

  // A drawn or solid model: its collision and faces into the world, or into a model of
  // its own for what moves, opens or breaks.
  void place(const Placing& p, const Solidity& solid, std::array<float, 3> tint, const resource::Resource& res) {
    // A mesh that fails to load does not end the placement: the entity can still add its
    // collision.
    std::optional<mesh::Mesh> mesh;
    try {
      mesh = mesh::load(res);
    } catch (const tesk::Error&) {
    }
    bool all_glass = false;
    if (mesh && !mesh->draw_calls.empty()) {
      // When each draw call uses a removed material the whole entity goes, collision included. The
      // outer check for draw calls matters, since all_of is true for an empty list.
      if (std::all_of(mesh->draw_calls.begin(), mesh->draw_calls.end(),
                      [](const mesh::DrawCall& d) { return material::removed(d.material); })) {
        ++report.dropped_brush_entities[p.cls + " (removed material)"];
        return;
      }
      // Starts true and is cleared by any draw call that is not classified or not glass. It judges
      // the mesh's own materials, before draw() applies a skin.
      all_glass = true;
      for (const mesh::DrawCall& d : mesh->draw_calls) {
        std::optional<Classified> c = in.materials.classify(d.material, false, in.textures, report);
        all_glass = all_glass && c && c->glass;
      }
    }

    std::optional<propdata::PropData> pd;
    // Set only by prop data with health above 0. Brushes and prop_static are never read for it, so
    // they cannot become breakable this way.
    bool pd_breakable = false;
    if (!p.brush && p.cls != "prop_static") {
      try {
        pd = propdata::parse(res);
      } catch (const tesk::Error&) {
      }
      if (pd && pd->health > 0) pd_breakable = true, ++n.propdata;
    }

    const bool door = p.t == Treatment::SlideDoor || p.t == Treatment::SwingDoor;
    const bool mover = p.t == Treatment::Mover;
    const bool breakable_class = p.cls.starts_with("func_breakable");
    // Decides between the world and a separate model. For props the path counts too: one
    // containing "vent" is separated even without prop data or glass.
    const bool own = p.brush ? (breakable_class || door || mover || all_glass || solid.solidity)
                             : (pd_breakable || door || all_glass || p.path.find("breakable") != std::string::npos ||
                                p.path.find("vent") != std::string::npos);
    // An overlay gets no record of its own here; it waits for a pane. Breakable classes and doors
    // are excluded because adopt() makes their records.
    const bool overlay = p.brush && !breakable_class && !door && (all_glass || solid.solidity);
    ir::SceneModel own_model;
    // Without a model of its own the entity writes straight into the world, and nothing written
    // there is taken back.
    ir::SceneModel& target = own ? own_model : world;

    if (!solid.never_solid) collide(p, res, target, solid.extra);
    if (mesh) draw(p, *mesh, tint, target);
    if (!own) return;
    // A separate model with no faces is dropped, hulls and all, unless it is a door, which may be
    // made of collision alone.
    if (own_model.faces.empty() && !(door && !own_model.hulls.empty())) return;
    // Faces decide the box. Hulls are measured only for a door without faces, so collision larger
    // than the drawn shape does not widen it.
    Box box;
    for (const ir::SceneFace& f : own_model.faces)
      for (const ir::SceneVertex& v : f.vertices) box.add(level(v.position));
    if (own_model.faces.empty())
      for (const ir::Hull& h : own_model.hulls)
        for (const tesk::Vec3& q : h.points) box.add(level(q));
    if (overlay) {
      candidates.push_back({std::move(own_model), box});
      return;
    }
    adopt(p, std::move(own_model), box, all_glass, pd);
  }

  void collide(const Placing& p, const resource::Resource& res, ir::SceneModel& target, uint32_t extra) {
    std::optional<phys::Phys> ph = phys_of(res);
    if (!ph) return;
    // Remembered so that a rise during add_phys shows that this entity hit the probe; its keys are
    // then logged as one line of key=value pairs.
    const uint64_t hits = report.probe_hits;
    const PhysCounts c = add_phys(*ph, p.transform, target, report, in.probe, p.path, in.provenance, int32_t(p.i),
                                  in.limits, false, in.surfaces, in.climbs, extra);
    in.totals.hulls += c.hulls, in.totals.pieces += c.pieces, in.totals.lips += c.lips,
        in.totals.coincident += c.coincident;
    if (report.probe_hits > hits) {
      std::string kv;
      for (const auto& [k, v] : p.e.keys) kv += (kv.empty() ? "" : " ") + k + "=" + v;
      tesk::log::info(LOG, "probe:   entity {}", kv);
    }
  }

  void draw(const Placing& p, const mesh::Mesh& mesh, std::array<float, 3> tint, ir::SceneModel& target) {
    const uint32_t name = in.provenance.strings.intern(p.path);
    // Takes the world's lightmap and probe settings but is bound to the target, which may be the
    // entity's own model.
    Emit ctx{in.emit.lightmap_mode, in.emit.lightmap_tile, target, in.emit.lightmap_uv_scale, 0,
             in.emit.probes,       0,                        0,      0,                          in.emit.probe_scale};
    const std::string skin(p.e.get("skin").value_or(""));
    for (size_t d = 0; d < mesh.draw_calls.size(); ++d) {
      const mesh::DrawCall& dc = mesh.draw_calls[d];
      const std::string& mat = mesh.skinned(dc.material, skin);
      // Counts draw calls, not entities, so one skinned prop can add several.
      if (mat != dc.material) ++n.own_skin;
      std::optional<Classified> c = in.materials.classify(mat, false, in.textures, report);
      // An unclassified material loses this draw call only; the rest of the mesh is still drawn.
      if (!c) continue;
      tesk::symbols::Source row;
      // sub is the position in the mesh's draw call list, so skipped calls leave gaps instead of
      // shifting later numbers.
      row.kind = p.brush ? 2 : 5, row.index = p.i, row.sub = uint32_t(d), row.entity = p.i, row.material = c->symbol;
      row.name = name;
      const uint32_t r = in.provenance.push(row);
      if (auto b = ctx.build_face(dc, p.transform, tinted(*c, tint), c->material, true)) {
        n.winding += b->bad_winding ? 1 : 0;
        target.push_face_fog(std::move(b->face), r, std::nullopt);
      }
    }
    // Counted once per prop with a loaded mesh, however many of its draw calls gave a face.
    if (!p.brush) ++n.placed;
  }

  // A model of its own becomes the job of a mover, a door or a breakable.
  void adopt(const Placing& p, ir::SceneModel own_model, const Box& box, bool all_glass,
             const std::optional<propdata::PropData>& pd) {
    const RawEntity& e = p.e;
    // Worked out ahead of push_job and must equal the number it assigns, so nothing may be added
    // to out.models in between. With three models present both give 4.
    const uint32_t model_index = uint32_t(out.models.size() + 1);
    if (p.t == Treatment::Mover) {
      // The record is pushed before the job, so its index is size() - 1. The door and breakable
      // branches rely on the same order.
      out.movers.push_back(mover_of(e, box.lo, box.hi));
      push_job(out, std::move(own_model), ir::Owner{.mover = uint32_t(out.movers.size() - 1)});
    } else if (p.t == Treatment::SlideDoor) {
      std::optional<Slide> s = slide_of(e, box.lo, box.hi);
      // Without a slide the model is discarded together with its collision, which leaves the
      // doorway open.
      if (!s) {
        ++report.dropped_brush_entities[p.cls + " (no direction, left open)"];
        return;
      }
      tesk::BakedDoor d;
      d.model = model_index;
      d.kind = tesk::DoorSlide{s->direction, s->distance};
      d.wait = s->wait;
      d.trigger = s->use ? tesk::DoorTrigger::Use : tesk::DoorTrigger::Proximity;
      const std::optional<float> sp = e.f32("speed");
      // A speed that is missing, not finite, zero or negative becomes 100.
      d.speed = sp && std::isfinite(*sp) && *sp > 0 ? *sp : 100;
      d.lo = box.lo, d.hi = box.hi;
      out.doors.push_back(std::move(d));
      push_job(out, std::move(own_model), ir::Owner{.door = uint32_t(out.doors.size() - 1)});
    } else if (p.t == Treatment::SwingDoor) {
      out.doors.push_back(swing_door_of(e, p.cls, model_index, box.lo, box.hi));
      push_job(out, std::move(own_model), ir::Owner{.door = uint32_t(out.doors.size() - 1)});
    } else {
      // Whatever is neither mover nor door ends here, including props separated only for their
      // path or glass.
      tesk::BakedBreakable b;
      b.model = model_index;
      std::optional<tesk::BreakableKind> kind;
      // Glass evidence comes first, then the prop data's base name. Failing both, a brush becomes
      // Other, while a prop is judged by its path and falls back to Glass.
      if (all_glass || p.cls == "func_breakable_surf" || is(e, "material", "0"))
        kind = tesk::BreakableKind::Glass;
      else {
        if (pd) kind = ir::breakable_kind_from_name(pd->base);
        if (!kind)
          kind = p.brush ? tesk::BreakableKind::Other
                         : ir::breakable_kind_from_name(p.path).value_or(tesk::BreakableKind::Glass);
      }
      b.kind = *kind;
      const ir::Harm harm = ir::source_harmed_by(e, filters);
      if (harm.unread_filter) ++n.unmodelled;
      // A harmed_by of 0 counts as trigger only, any other value as a damage filter; no value
      // counts as neither.
      if (harm.harmed_by) ++(*harm.harmed_by == 0 ? n.trigger_only : n.damage_filter);
      b.harmed_by = harm.harmed_by;
      b.health = breakable_health(e, pd ? std::optional<float>(pd->health) : std::nullopt);
      b.lo = box.lo, b.hi = box.hi;
      out.breakables.push_back(std::move(b));
      push_job(out, std::move(own_model), ir::Owner{.breakable = uint32_t(out.breakables.size() - 1)});
    }
  }

  // Glass overlays break with the pane behind them; the rest fall back into the world.
  void adopt_overlays() {
    for (Candidate& c : candidates) {
      const tesk::Vec3 m{(c.box.lo.x + c.box.hi.x) / 2, (c.box.lo.y + c.box.hi.y) / 2, (c.box.lo.z + c.box.hi.z) / 2};
      std::optional<uint32_t> taker;
      // The first breakable in output order whose box, widened by 8 on each side, holds the
      // overlay's centre takes it. For a pane from x 0 to 4, a centre at x 10 fits and one at 13
      // does not.
      for (size_t b = 0; b < out.breakables.size() && !taker; ++b) {
        const tesk::BakedBreakable& k = out.breakables[b];
        if (m.x >= k.lo.x - 8 && m.x <= k.hi.x + 8 && m.y >= k.lo.y - 8 && m.y <= k.hi.y + 8 && m.z >= k.lo.z - 8 &&
            m.z <= k.hi.z + 8)
          taker = uint32_t(b);
      }
      if (taker) {
        // The overlay stays a separate model with its own job; only the owner is shared, so one
        // breakable can own several jobs.
        push_job(out, std::move(c.model), ir::Owner{.breakable = *taker});
        ++n.overlays;
        continue;
      }
      // Faces return with their provenance row and fog. The side arrays may be shorter than the
      // face list, so each index is checked, and a NONE fog becomes nullopt.
      for (size_t f = 0; f < c.model.faces.size(); ++f) {
        std::optional<uint32_t> fog;
        if (f < c.model.face_fog.size() && c.model.face_fog[f] != NONE) fog = c.model.face_fog[f];
        const uint32_t row = f < c.model.face_rows.size() ? c.model.face_rows[f] : NONE;
        world.push_face_fog(std::move(c.model.faces[f]), row, fog);
      }
      for (size_t h = 0; h < c.model.hulls.size(); ++h)
        world.push_hull(std::move(c.model.hulls[h]), h < c.model.hull_rows.size() ? c.model.hull_rows[h] : NONE);
    }
  }

  void notes() {
    auto note = [&](std::string s) { report.notes.push_back(std::move(s)); };
    if (n.overlays) note(fmt::format("{} glass brush overlays break with the pane behind them", n.overlays));
    if (!out.doors.empty() || !out.breakables.empty())
      note(fmt::format("{} swing doors and {} breakables from entities", out.doors.size(), out.breakables.size()));
    if (n.trigger_only + n.damage_filter + n.unmodelled)
      note(fmt::format("breakables: {} only break on trigger, {} behind a damage filter, {} name a filter not modelled",
                       n.trigger_only, n.damage_filter, n.unmodelled));
    // Written whenever a region is set, even if no prop fell outside it.
    if (in.region)
      note(fmt::format("--region: {} entity props outside it left out; world collision is kept whole", n.outside));
    if (n.ropes) note(fmt::format("{} particle ropes hung as cables", n.ropes));
    // The last three counts appear only when one of the first three is above zero.
    if (n.placed + n.disabled + n.never_solid)
      note(fmt::format("{} entity props placed, {} entities start disabled, {} drawn but never solid, {} props a "
                       "player walks through, {} draw calls in a skin of their own, {} breakable by their model's "
                       "prop_data",
                       n.placed, n.disabled, n.never_solid, n.walk, n.own_skin, n.propdata));
    if (n.winding) note(fmt::format("{} entity draw calls with inconsistent winding from their normals", n.winding));
  }
};

}  // namespace

PassOutput entity_pass(const PassInput& in) {
  EntityStage stage(in);
  stage.index_filters();
  // The world's job comes first, before any push_job, which keeps job n in step with scene model
  // n.
  stage.out.jobs.push_back(ir::Job{});
  // The list position becomes the entity number in provenance rows, so the list must not be
  // filtered or reordered beforehand.
  for (size_t idx = 0; idx < in.entities.size(); ++idx) stage.entity(in.entities[idx], uint32_t(idx));
  stage.adopt_overlays();
  stage.notes();
  // The explicit move is needed: a member of a local object is not moved implicitly on return, and
  // the models would be copied.
  return std::move(stage.out);
}

}  // namespace tesk_bake::source2::scene
