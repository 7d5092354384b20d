/*
 * Turns a mounted Source 2 map into one scene: a `Build` is opened from the map's world and entity
 * lumps, a fixed series of stages reads and extends it, and its parts are then moved into the
 * returned scene. Lightmap and light probes are loaded before the geometry because the emitter
 * that makes the faces is set up from them. Collision, bounds, light grid, gameplay entities, sky,
 * post and fog follow, some using what an earlier stage left behind. Material numbers stay
 * provisional until the finishing stage, which rewrites the stored indices through a remap table.
 * Lightmap, probe, world collision and fog colour errors end as notes in the report, while a map
 * that is not found stops the build.
 */
#include "engines/source2/scene/build/build.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

#include "core/error.h"
#include "core/pool.h"
#include "codec/origin.h"
#include "core/text.h"
#include "engines/source2/resources/phys/phys.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/scene/cubemaps/cubemaps.h"
#include "engines/source2/scene/entities/entities.h"
#include "engines/source2/scene/lighting/lighting.h"
#include "engines/source2/scene/lights/lights.h"
#include "engines/source2/scene/post/post.h"
#include "engines/source2/scene/sky/sky.h"
#include "passes/play/sites.h"
#include "passes/sourceents/sites.h"
#include "passes/sourceents/spawns.h"
#include "engines/source2/scene/water/water.h"
#include "assembly/assemble/skies.h"
#include "images/lightgrid/lightgrid.h"
#include "scene/ir/utility.h"
#include "scene/report/budget.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::source2::scene {

namespace {

// The region option as the build compares it, in 32-bit floats.
struct Region {
  float x = 0, y = 0, radius = 0;
  // The edge counts as inside, and height plays no part: the region is an upright cylinder without
  // top or bottom.
  bool holds(float px, float py) const {
    const float dx = px - x, dy = py - y;
    return std::sqrt(dx * dx + dy * dy) <= radius;
  }
  // A transform is judged by its translation, the fourth column, so a large model whose origin
  // lies outside is left out even when some of it reaches in.
  bool holds(const Mat3x4& t) const { return holds(t[0][3], t[1][3]); }
  // For geometry without a transform, whose positions are compared as they stand. One vertex
  // inside is enough; a triangle that spans the circle with its corners outside does not count.
  bool holds_any(const mesh::DrawCall& d) const {
    return std::any_of(d.positions.begin(), d.positions.end(), [&](const auto& p) { return holds(p[0], p[1]); });
  }
};

// An empty result means no region was asked for, and the tests below then keep everything.
std::optional<Region> region_of(const bake::report::Options& o) {
  if (!o.region) return std::nullopt;
  return Region{float((*o.region)[0]), float((*o.region)[1]), float((*o.region)[2])};
}

// A test that needs no model, so items outside are dropped before their model is requested. An
// item without a transform passes here, since its position is only known from its vertices;
// `place_item` tests those once the model is loaded.
bool kept(const world::Placed& p, const std::optional<Region>& r) { return !r || !p.transform || r->holds(*p.transform); }

// One fragment that may be inside keeps the whole aggregate, and `place_item` then sorts the
// fragments singly. An aggregate with no fragments is not kept, region or not, so its model is not
// requested.
bool kept(const world::Aggregate& a, const std::optional<Region>& r) {
  return std::any_of(a.fragments.begin(), a.fragments.end(),
                     [&](const world::Fragment& f) { return !r || !f.transform || r->holds(*f.transform); });
}

// Turns the option's y-up point into the game's z-up axes: (10, 64, -200) becomes (10, 200, 64).
std::optional<std::array<float, 3>> probe_point(const bake::report::Options& o) {
  if (!o.probe) return std::nullopt;
  return std::array<float, 3>{o.probe->x, -o.probe->z, o.probe->y};
}

// One node's placed draw calls and the meshes they draw from.
struct NodeWork {
  // A `Placed` refers to its mesh by position in this list, so the two vectors have to travel
  // together and the list may only grow while a node is being placed.
  std::vector<MeshRef> meshes;
  std::vector<Placed> placed;
};

// `asked` counts the draw calls that reach `place`, undrawn ones included. `outside` mixes units:
// a whole placed item, a single draw call or a fragment each add one, depending on where the
// region test failed.
struct Counters {
  uint64_t asked = 0, outside = 0, lower_lod = 0;
};

// Classifies one draw call and queues it with its provenance row, unless its material
// draws nothing.
void place(Build& b, NodeWork& w, Counters& n, uint32_t item, const std::string& model, uint32_t mesh,
           uint32_t draw_call, bool overlay, const std::optional<Mat3x4>& transform, std::array<float, 3> tint) {
  const mesh::DrawCall& dc = w.meshes[mesh]->draw_calls[draw_call];
  ++n.asked;
  // Classifying comes before the provenance push, so an undrawn draw call leaves no row behind,
  // only a count in the report.
  std::optional<Classified> c = b.materials.classify(dc.material, overlay, b.textures, b.report);
  if (!c) {
    ++b.report.skipped_faces["undrawn material"];
    return;
  }
  tesk::symbols::Source row;
  // The row leads back to the source: the running item number, the draw call within its model, and
  // the material's symbol.
  row.kind = 2, row.index = item, row.sub = draw_call, row.material = c->symbol;
  row.name = b.provenance.strings.intern(model);
  const uint32_t r = b.provenance.push(row);
  Placed p{mesh, draw_call, transform, {}, c->material, r};
  // Blends from no tint to the full product by the material's strength. With strength 0.5, tint
  // 0.8 and colour 0.5 the channel is 1 + 0.5 * (0.4 - 1) = 0.7; strength 0 gives 1 whatever the
  // tint.
  for (int k = 0; k < 3; ++k) p.tint[k] = 1 + c->tint_strength * (tint[k] * c->color[k] - 1);
  w.placed.push_back(std::move(p));
}

}  // namespace

// The emitter is tied to this object's own world model and later gets a pointer into its `probes`,
// so a `Build` has to stay at one address; `open_build` hands it out behind a unique_ptr. The
// model look-ahead and the cache budget are both derived from the same `memory` figure.
Build::Build(const vfs::Source2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
             tesk::Progress progress, uint64_t memory, size_t threads)
    : vfs(vfs),
      options(options),
      report(report),
      progress(std::move(progress)),
      lookahead(scene::lookahead(memory, threads)),
      models(vfs, cache_budget(memory)),
      textures(vfs, options.textures_max),
      materials(vfs),
      emit{.model = world_model} {}

std::unique_ptr<Build> open_build(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                                  bake::report::Report& report, const tesk::Progress& progress, uint64_t memory,
                                  size_t threads) {
  tesk::report(progress, "world", 0);
  const std::string vmap = fmt::format("maps/{}.vmap_c", options.map);
  // Either file is enough to accept the map; the error is raised only when both are absent, and it
  // names the first.
  if (!vfs.contains(vmap) && !vfs.contains(fmt::format("maps/{}/world.vwrld_c", options.map)))
    throw tesk::Error(fmt::format("{} is not in the search path", vmap));
  world::World world = world::World::load(vfs, options.map);
  for (const std::string& n : world.missing_nodes)
    report.note(fmt::format("world node {} is missing; its part of the map was left out", n));
  tesk::report(progress, "world", 1);
  std::vector<RawEntity> ents;
  // The lumps are parsed into one list in lump order. That order matters later, where the first
  // entity that yields a sun is the one used.
  for (const std::string& lump : world.entity_lumps) entities::parse(vfs, lump, ents);
  report.entities = ents.size();

  // A thread count of zero is raised to one before the look-ahead is worked out from it.
  auto b = std::make_unique<Build>(vfs, options, report, progress, memory, std::max<size_t>(threads, 1));
  b->world = std::move(world);
  b->entities = std::move(ents);
  return b;
}

// Has to run before `place_world`, since it sets the emitter's lightmap mode. A world with neither
// of the two planes returns early, before any "lightmaps" progress is reported.
void load_lightmap(Build& b) {
  if (!b.world.lightmap_named("irradiance") && !b.world.lightmap_named("directional_irradiance_sh2_dc")) {
    b.report.notes.push_back(fmt::format("no lightmap: the world names {} plane(s), none of them one this build reads",
                                         b.world.lightmaps.size()));
    b.report.lightmaps = 0;
    return;
  }
  tesk::report(b.progress, "lightmaps", 0);
  try {
    lighting::Lightmap l = lighting::lightmap(b.vfs, b.world, b.options.lightmap_max);
    b.report.notes.push_back(fmt::format("lit from the irradiance lightmap at {}x{} (mean {:.3f}, the game's own units){}",
                                         l.tile.width, l.tile.height, l.mean, l.band1 ? ", band 1" : ", flat"));
    // The tile is moved out only after the note above has read its size. Mode and count are set
    // after a successful load, so a failure leaves the emitter's mode as it was.
    b.lightmaps.assign(1, std::move(l.tile));
    b.emit.lightmap_mode = 1;
    b.report.lightmaps = 1;
  } catch (const tesk::Error& e) {
    b.report.notes.push_back(fmt::format("no lightmap: {}", e.message()));
    b.report.lightmaps = 0;
  }
  tesk::report(b.progress, "lightmaps", 1);
}

void load_probes(Build& b) {
  tesk::report(b.progress, "probes", 0);
  try {
    b.probes = probes::Probes::load(b.vfs, b.entities);
    // A pointer into the optional held by the build: `b.probes` must not be reset or reassigned
    // while faces are still being emitted. After a failed load the pointer is not set, and the
    // light grid stage finds no probes either.
    b.emit.probes = &*b.probes;
    b.report.notes.push_back(fmt::format(
        "props lit from {} light probe volumes, indirect only: the sun is the renderer's to add", b.probes->volumes.size()));
  } catch (const tesk::Error& e) {
    b.report.notes.push_back(fmt::format("no light probe volumes: {}", e.message()));
  }
  tesk::report(b.progress, "probes", 1);
}

void load_reflections(Build& b) {
  tesk::report(b.progress, "cubemaps", 0);
  cubemaps::Loaded c = cubemaps::load(b.vfs, b.entities, b.options.probe_size);
  b.reflection_probes = std::move(c.probes);
  for (std::string& n : c.notes) b.report.notes.push_back(std::move(n));
  b.lights = lights::load(b.entities);
  // A light counts as stationary when it was given a shadow channel.
  const size_t stationary =
      std::count_if(b.lights.begin(), b.lights.end(), [](const tesk::PunctualLight& l) { return l.shadow_channel.has_value(); });
  b.report.notes.push_back(
      fmt::format("{} reflection probes, {} punctual lights in candela ({} of them stationary, masked by a baked shadow channel)",
                  b.reflection_probes.size(), b.lights.size(), stationary));
  tesk::report(b.progress, "cubemaps", 1);
}

// Places the world's nodes and emits their faces as a two-stage pipeline: node N is emitted while
// node N+1 is placed, and within a node one window of models is decoded while the window before it
// is placed. The last node is emitted after the loop.
void place_world(Build& b) {
  const std::optional<Region> region = region_of(b.options);
  size_t items = 0;
  for (const world::WorldNode& node : b.world.nodes) items += node.placed.size() + node.aggregates.size();
  // At least one, so that a world without items does not make the progress a division by zero.
  const float total = float(std::max<size_t>(items, 1));
  // Counts items from 1 across all nodes, skipped ones included. It drives the progress and is
  // also the item number in the provenance rows, so setting a region does not shift the numbers of
  // what remains.
  uint32_t k = 0;
  Counters n;

  // Each node is emitted while the next one is placed: placing reads the caches and
  // writes the report and provenance, emitting writes only the world model's faces and
  // the emission counts, so neither sees the other, and the calling thread's placing is
  // no longer a pause between parallel emissions. Textures settle after each node is
  // placed, as before, for they follow the materials placing asks for, not the faces:
  // beside that node's emission, before the next node is placed.
  NodeWork ready;
  bool placed_any = false;  // a node is placed whose textures are still to settle
  for (const world::WorldNode& node : b.world.nodes) {
    NodeWork w;
    auto place_node = [&] {
      // The models' names in placing order (views into the node), and beside each the
      // item that asks for it: placed models, then aggregates.
      std::vector<std::string_view> names;
      std::vector<size_t> asker;
      const size_t items = node.placed.size() + node.aggregates.size();
      // These filters have to agree with the ones in `place_item`: a model asked for there but not
      // named here would not have been decoded ahead.
      for (size_t i = 0; i < node.placed.size(); ++i)
        if (kept(node.placed[i], region)) names.push_back(node.placed[i].model), asker.push_back(i);
      for (size_t i = 0; i < node.aggregates.size(); ++i)
        if (kept(node.aggregates[i], region)) names.push_back(node.aggregates[i].model), asker.push_back(node.placed.size() + i);

      // `i` runs over the placed models and then the aggregates: with 3 placed models, item 4 is
      // aggregate 1.
      auto place_item = [&](size_t i) {
        tesk::report(b.progress, "geometry", float(++k) / total);
        if (i < node.placed.size()) {
          const world::Placed& p = node.placed[i];
          if (!kept(p, region)) {
            ++n.outside;
            return;
          }
          MeshRef m = b.models.get(p.model, b.report);
          // An item without a usable mesh is passed over; the report went along with the request.
          if (!m) return;
          const uint32_t mi = uint32_t(w.meshes.size());
          w.meshes.push_back(m);
          for (size_t d = 0; d < m->draw_calls.size(); ++d) {
            // An item with a transform already passed `kept`, so this test decides for those
            // without one, draw call by draw call.
            if (region && !(p.transform ? region->holds(*p.transform) : region->holds_any(m->draw_calls[d]))) {
              ++n.outside;
              continue;
            }
            place(b, w, n, k, p.model, mi, uint32_t(d), p.overlay, p.transform, p.tint);
          }
          return;
        }
        const world::Aggregate& a = node.aggregates[i - node.placed.size()];
        if (!kept(a, region)) {
          n.outside += a.fragments.size();
          return;
        }
        MeshRef m = b.models.get(a.model, b.report);
        if (!m) return;
        const uint32_t mi = uint32_t(w.meshes.size());
        w.meshes.push_back(m);
        for (const world::Fragment& f : a.fragments) {
          // A mask of 0 carries no level information and is kept; otherwise bit 0 must be set.
          // Mask 3 stays, mask 6 (binary 110) is a lower level and goes. This test precedes the
          // region test, so a fragment is counted under one heading only.
          if (f.lod_mask != 0 && !(f.lod_mask & 1)) {
            ++n.lower_lod;
            continue;
          }
          if (region && f.transform && !region->holds(*f.transform)) {
            ++n.outside;
            continue;
          }
          // The index comes from the map data and may exceed the mesh's draw calls. The check has
          // to stand before the vertex test below and before `place`, which both index with it.
          if (f.draw_call >= m->draw_calls.size()) continue;
          if (region && !f.transform && !region->holds_any(m->draw_calls[f.draw_call])) {
            ++n.outside;
            continue;
          }
          place(b, w, n, k, a.model, mi, uint32_t(f.draw_call), false, f.transform, f.tint);
        }
      };

      // The names go to the decoders window by window of `lookahead`, the window after
      // the one being placed decoded beside its placing: the windows and the keys in
      // each are the ones the placing would prefetch one after the other, each taken
      // once the window before is admitted, and each admitted once the placing of the
      // window before it is through. Every get thus finds its model known, and failures
      // are reported in the order placing meets them.
      const size_t step = std::max<size_t>(b.lookahead, 1);
      // Both run on across windows: `cursor` marks how far the names have been handed to the
      // cache, `item` the next item to place.
      size_t cursor = 0, item = 0;
      // The first window has no placing to run beside, so it is decoded and admitted up front.
      if (Window first = b.models.take(names, cursor, step); !first.keys.empty()) {
        b.models.decode(first);
        b.models.apply(first, b.report);
      }
      // With step 2, askers {0, 1, 3, 6, 7} and 9 items, the windows end before items 2, 7 and 9.
      // Items between two askers, which were filtered out, fall into the window of the next name
      // and are still counted. A node without names goes through in a single window.
      for (size_t done = 0; item < items; done += step) {
        // This window's items, through the one asking for its last name; the last window
        // takes the items past every name.
        const size_t end = done + step < names.size() ? asker[done + step - 1] + 1 : items;
        // Taken before this window is placed, so the choice of keys does not depend on how the two
        // tasks interleave.
        Window next = cursor < names.size() ? b.models.take(names, cursor, step) : Window{};
        // The error is held back rather than thrown through the join, so that a decoding fault can
        // be dealt with first.
        std::exception_ptr place_error;
        auto place_window = [&] {
          try {
            for (; item < end; ++item) place_item(item);
          } catch (...) {
            place_error = std::current_exception();
          }
        };
        if (next.keys.empty())
          place_window();
        else
          tesk::pool::join([&] { b.models.decode(next); }, place_window);
        // The window's decoding came before its placing.
        if (next.fault) b.models.apply(next, b.report);
        if (place_error) std::rethrow_exception(place_error);
        // Admitted only now: the placing above used the cache while the decoding ran, so the
        // decoded models must not enter it until both are through.
        b.models.apply(next, b.report);
      }
    };
    // The errors in the order the steps had one after the other: the emission of the
    // node before, then this node's placing.
    std::exception_ptr emit_error, place_error;
    // On the first pass `ready` is empty and the emission has nothing to do. Both lambdas catch
    // their own errors so that the order of rethrowing below does not depend on which finished
    // first.
    tesk::pool::join(
        [&] {
          try {
            b.emit.emit_all(ready.placed, ready.meshes);
            // Lets go of the emitted node's meshes on this task instead of keeping them until the
            // next node is ready.
            ready = {};
          } catch (...) {
            emit_error = std::current_exception();
          }
        },
        [&] {
          try {
            // Settles the textures of the node before. It shares a task with the placing, and
            // comes first, because placing adds materials and textures through `classify`.
            if (placed_any) b.textures.settle(b.materials.materials, b.options);
            place_node();
          } catch (...) {
            place_error = std::current_exception();
          }
        });
    if (emit_error) std::rethrow_exception(emit_error);
    if (place_error) std::rethrow_exception(place_error);
    // Safe to replace only after the join, since the emission reads `ready` until then.
    ready = std::move(w);
    placed_any = true;
  }
  {
    // Placing is through: the nodes and the model cache (their many small blocks, some
    // from other threads' heaps) are freed beside the last node's emission rather than
    // on the calling thread at the build's end. The meshes still to emit are held by
    // `ready`.
    std::vector<world::WorldNode> nodes = std::move(b.world.nodes);
    // A moved-from vector has no guaranteed contents; clearing it makes the node list certainly
    // empty.
    b.world.nodes.clear();
    // An empty cache with the same budget takes the place of the full one, so `b.models` stays
    // usable while the old contents are freed below.
    Models cache(b.vfs, b.models.budget());
    std::swap(cache, b.models);
    tesk::pool::join(
        [&] {
          b.emit.emit_all(ready.placed, ready.meshes);
          ready = {};
        },
        [&] {
          // The loop settles a node's textures only when the next node comes, so the last node's
          // are settled here.
          if (placed_any) b.textures.settle(b.materials.materials, b.options);
          nodes = {};
          // Assigning an empty cache drops the old one on this task; leaving it to the end of the
          // block would free it on the calling thread.
          cache = Models(b.vfs, 0);
        });
  }

  // This is the number of draw calls asked for, undrawn ones included, not a number of polygons.
  b.report.faces = n.asked;
  b.report.shaders = b.materials.materials.size();
  auto note = [&](std::string s) { b.report.notes.push_back(std::move(s)); };
  // The emitter's counters are complete only here, after the last emission has been joined.
  if (b.emit.probe_lit + b.emit.probe_missed)
    note(fmt::format("{} vertices lit by probe, {} outside every volume", b.emit.probe_lit, b.emit.probe_missed));
  if (b.emit.bad_winding)
    note(fmt::format("{} world draw calls with inconsistent winding from their normals", b.emit.bad_winding));
  if (region)
    note(fmt::format("--region: {} placements outside {:.0f} of ({:.0f}, {:.0f}) left out; anything unplaced is kept",
                     n.outside, region->radius, region->x, region->y));
  if (n.lower_lod) note(fmt::format("{} lower level-of-detail fragments left out", n.lower_lod));
}

// Turns the two collision options into merge limits; an option that is absent, zero or negative
// leaves the defaults in place.
hull::MergeLimits collision_limits(const bake::report::Options& o) {
  hull::MergeLimits l;
  l.normal_steps = 512;
  // Steps per unit of normal are the inverse of the angle in radians: 2 degrees gives about 28.6.
  // Angles below roughly 0.11 degrees reach the cap of 512 and change nothing.
  if (o.collision_merge_angle && *o.collision_merge_angle > 0)
    l.normal_steps = std::min(512.0f, 1 / (*o.collision_merge_angle * std::numbers::pi_v<float> / 180));
  l.distance_step = 4, l.area_tolerance = 0.0001f, l.flat_tolerance = 0.5f;
  // A spread of 10 gives a distance step of 20, an area tolerance of 0.1 and a flat tolerance of
  // 10. The first two have floors, the last has none: a spread of 0.1 keeps the step at 4 but
  // lowers the flat tolerance to 0.1.
  if (o.collision_spread && *o.collision_spread > 0) {
    const float s = *o.collision_spread;
    l.distance_step = std::max(2 * s, 4.0f), l.area_tolerance = std::max(s / 100, 0.0001f), l.flat_tolerance = s;
  }
  l.max_span = 1024;
  return l;
}

// Adds the world's physics and then the brush entities', both counted into `b.collision`. It
// follows `place_world` because the entity pass goes on using the same materials, textures,
// provenance and emitter.
void build_collision(Build& b) {
  const hull::MergeLimits limits = collision_limits(b.options);
  const std::optional<std::array<float, 3>> probe = probe_point(b.options);
  tesk::report(b.progress, "collision", 0);
  auto [surfaces, surface_note] = phys::Surfaces::load(b.vfs);
  if (surface_note) b.report.notes.push_back(std::move(*surface_note));

  const std::string path = fmt::format("maps/{}/world_physics.vmdl", b.options.map);
  try {
    std::optional<resource::Resource> r = b.vfs.read_resource(path);
    if (!r) {
      // Missing or unreadable world physics costs only the world's own collision; the entity pass
      // below still runs.
      b.report.notes.push_back(fmt::format("{}: missing, no world collision", path));
    } else {
      const phys::Phys ph = phys::from_value(r->kv3("PHYS"));
      const PhysCounts c = add_phys(ph, std::nullopt, b.world_model, b.report, probe, path, b.provenance, -1, limits,
                                    true, surfaces, b.climbs, 0);
      b.collision.hulls += c.hulls, b.collision.pieces += c.pieces, b.collision.lips += c.lips,
          b.collision.coincident += c.coincident;
    }
  } catch (const tesk::Error& e) {
    b.report.notes.push_back(fmt::format("{}: {}", path, e.message()));
  }

  const vfs::Source2Vfs& vfs = b.vfs;
  // The input is filled by position, so the order here has to follow the struct's fields. The pass
  // also receives `brush_sites`, which `gather_gameplay` later joins to the point entities' sites.
  b.pass = entity_pass(PassInput{[&vfs](std::string_view name) { return vfs.read_resource(name); }, b.entities,
                                 b.report, b.options.region, b.materials, b.textures, b.provenance, b.emit, surfaces,
                                 b.climbs, limits, probe, b.collision, b.brush_sites});
  // Needs the finished pass, whose `water` it reads, and puts the volumes into the world model
  // rather than into an entity's.
  water::add_water_volumes(b.world_model, b.materials, b.pass.water, b.provenance, b.report);

  b.report.brushes = b.collision.hulls + b.collision.pieces;
  b.report.notes.push_back(fmt::format(
      "collision from {} convex hulls and {} polygons and triangles kept out of {} mesh triangles, {} lip vertices "
      "flattened, {} coincident polygons dropped",
      b.collision.hulls, b.collision.pieces, b.report.mesh_triangles, b.collision.lips, b.collision.coincident));
  // The triangle count has served the note above and is not carried on in the report.
  b.report.mesh_triangles = 0;
  tesk::report(b.progress, "collision", 1);
}

namespace {

// Faces a task takes in the per-face loops below.
constexpr size_t FACE_GRAIN = 256;

// Widens a box (min x, y, z, max x, y, z) to a position.
void fold(std::array<float, 6>& box, float x, float y, float z) {
  const float p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) box[a] = std::min(box[a], p[a]), box[3 + a] = std::max(box[3 + a], p[a]);
}

}  // namespace

std::array<float, 6> world_bounds(const ir::SceneModel& world, const std::vector<Emitted>& emitted) {
  // std::min and std::max keep their first argument unless the second is strictly
  // beyond it: a fold never takes a NaN and keeps the first of equal values (-0, +0).
  // So folding each range's box into the total in range order gives the serial fold's
  // bits, whatever ran where.
  constexpr std::array<float, 6> EMPTY{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  // Rounded up so the last, shorter range is included: 600 faces make 3 ranges, the last of 88.
  const size_t n = world.faces.size(), ranges = (n + FACE_GRAIN - 1) / FACE_GRAIN;
  std::vector<std::array<float, 6>> boxes(ranges, EMPTY);
  // Bytes rather than vector<bool>, whose neighbouring flags share storage: the ranges write
  // theirs from several threads at once.
  std::vector<uint8_t> seen(ranges, 0);
  tesk::pool::for_each(ranges, [&](size_t r) {
    std::array<float, 6> box = EMPTY;
    bool any = false;
    for (size_t i = r * FACE_GRAIN; i < std::min(n, (r + 1) * FACE_GRAIN); ++i) {
      const ir::SceneFace& f = world.faces[i];
      // The recorded box stands in for the vertices only if the record still describes this face;
      // faces added or changed since the emission are folded vertex by vertex.
      if (i < emitted.size() && emitted[i].describes(f) && !f.vertices.empty()) {
        // The face's own fold, folded in: the same bits as its vertices one by one.
        const std::array<float, 6>& e = emitted[i].box;
        for (int a = 0; a < 3; ++a) box[a] = std::min(box[a], e[a]), box[3 + a] = std::max(box[3 + a], e[3 + a]);
        any = true;
        continue;
      }
      for (const ir::SceneVertex& v : f.vertices) {
        fold(box, v.position.x, v.position.y, v.position.z);
        any = true;
      }
    }
    boxes[r] = box, seen[r] = any;
  });
  std::array<float, 6> out = EMPTY;
  bool any = false;
  for (size_t r = 0; r < ranges; ++r)
    if (seen[r]) {
      const std::array<float, 6>& b = boxes[r];
      for (int a = 0; a < 3; ++a) out[a] = std::min(out[a], b[a]), out[3 + a] = std::max(out[3 + a], b[3 + a]);
      any = true;
    }
  // A world without vertices gives a box of zeros instead of infinities, and `fallback_grid` turns
  // that down for its zero extent.
  return any ? out : std::array<float, 6>{};
}

// Lays a regular grid over the bounds, or gives none when an extent is zero, negative, NaN or
// infinite.
std::optional<GridLayout> fallback_grid(const std::array<float, 6>& bounds) {
  const float dx = bounds[3] - bounds[0], dy = bounds[4] - bounds[1], dz = bounds[5] - bounds[2];
  // An infinite extent (a vertex at infinity) would give an infinite spacing and origin.
  for (float d : {dx, dy, dz})
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
  GridLayout g;
  // The longest side gets about 160 steps, never closer than 64 units. Extents of 32000, 16000 and
  // 3200 give a spacing of 200 and 161, 81 and 17 samples.
  g.spacing = std::max(std::max({dx, dy, dz}) / 160, 64.0f);
  auto count = [&](float extent) {
    const uint32_t q = tesk::text::saturate_u32(std::ceil(double(extent) / g.spacing));
    // One more sample than intervals, so that both ends are covered. A saturated count is left
    // alone, as adding one would wrap it to zero.
    return std::max<uint32_t>(q == UINT32_MAX ? q : q + 1, 2);
  };
  const uint32_t cx = count(dx), cy = count(dy), cz = count(dz);
  // The grid is y-up: its second axis is the game's z and its third the game's y reversed.
  g.dims = {cx, cz, cy};
  // Since the third axis is negated, it starts at the highest sampled y. With a lowest y of -1000,
  // a spacing of 200 and 11 samples that is y = 1000, stored as -1000.
  g.origin = {bounds[0], bounds[2], -(bounds[1] + float(cy - 1) * g.spacing)};
  // The corner stays in the game's axes, as `grid_cell` is given it together with the grid
  // indices.
  g.corner = {bounds[0], bounds[1], bounds[2]};
  return g;
}

// Prefers the ambient cubes the probe volumes offer and falls back to a grid sampled over the
// world's bounds. Without probes neither is made; with them at most one of the two is set.
void build_light_grid(Build& b) {
  tesk::report(b.progress, "light grid", 0);
  if (b.probes) {
    if (std::optional<ir::GridCubeVolume> g = b.probes->grid_cube()) {
      // Widened to 64 bits before multiplying, and at least 1 because the percentage below divides
      // by it.
      const uint64_t cells = std::max<uint64_t>(uint64_t{g->dims[0]} * g->dims[1] * g->dims[2], 1);
      const uint64_t lit = std::count_if(g->sun.begin(), g->sun.end(), [](float v) { return v > 0.5f; });
      b.report.notes.push_back(fmt::format(
          "light grid: {}x{}x{} ambient cubes at {} units from the light probe volumes, the sun reaching {}%", g->dims[0],
          g->dims[1], g->dims[2], g->cell.x, lit * 100 / cells));
      b.grid_cubes = std::move(g);
    } else if (std::optional<GridLayout> l = fallback_grid(b.bounds)) {
      const probes::Probes& p = *b.probes;
      b.light_grid = ir::light_grid_images(
          l->origin, {l->spacing, l->spacing, l->spacing}, l->dims, [&](uint32_t x, uint32_t y, uint32_t z) {
            const probes::GridCell c = probes::grid_cell(p, x, y, z, l->dims[2], l->corner, l->spacing, 1.0f);
            return ir::GridSample{c.direction, c.ambient, c.directed};
          });
    }
  }
  tesk::report(b.progress, "light grid", 1);
}

// Relies on `build_collision` having filled `brush_sites`. Both lists are cleared first, so a
// second call does not double them.
void gather_gameplay(Build& b) {
  b.spawns.clear();
  std::vector<std::string> spawn_notes;
  for (const RawEntity& e : b.entities)
    if (std::optional<tesk::Spawn> s = bake::sourceents::spawn_of(e, &spawn_notes)) b.spawns.push_back(std::move(*s));
  bake::sourceents::note_spawn_values(spawn_notes, b.report);
  b.sites.clear();
  for (const RawEntity& e : b.entities)
    if (std::optional<tesk::BakedSite> s = bake::sourceents::site_of(e)) b.sites.push_back(std::move(*s));
  b.sites.insert(b.sites.end(), b.brush_sites.begin(), b.brush_sites.end());
  // Naming waits until point and brush sites stand in one list, so that it sees them together.
  bake::sites::autoname(b.sites);
  bake::sites::note(b.report, b.sites);
}

namespace {

// "[1.0, 0.5, 0.25]": each channel with at least one decimal.
std::string rgb_list(const std::array<float, 3>& c) {
  return fmt::format("[{}, {}, {}]", tesk::text::f32_point(c[0]), tesk::text::f32_point(c[1]), tesk::text::f32_point(c[2]));
}

}  // namespace

void read_environment(Build& b) {
  b.sun.reset();
  // Each try overwrites `b.sun` and the loop stops at the first entity that yields one; if none
  // does, the last try leaves it empty.
  for (const RawEntity& e : b.entities)
    if ((b.sun = entities::sun_env(e))) break;
  if (const std::optional<entities::SunEnv>& s = b.sun)
    b.report.notes.push_back(fmt::format(
        "sun {} x {:.3f} ({}), shadow channel {}, {} degrees across, specular {}, shadows {}", rgb_list(s->color),
        s->intensity, s->baked ? "baked into the lightmap" : "added at runtime",
        s->shadow_channel ? fmt::format("Some({})", *s->shadow_channel) : std::string("None"),
        tesk::text::f32(s->angular_diameter), s->specular, s->shadows));

  b.sky.reset();
  if (std::optional<std::string> m = entities::sky_material(b.entities))
    b.sky = std::pair{std::move(*m), 128.0f};
  else
    b.report.notes.push_back("no env_sky or worldspawn skyname");
  if (const RawEntity* e = entities::sky_entity(b.entities))
    if (q3::entities::trim(e->get("startdisabled").value_or("")) == "1")
      b.report.notes.push_back(fmt::format("env_sky {} starts disabled; using its sky anyway",
                                           e->get("targetname").value_or("(unnamed)")));

  b.sky_tint = entities::sky_tint(b.entities);
  // The tint is also kept outside the build, in `sky::SKY_TINT`. It is set for plain white too, so
  // that a tint from an earlier map does not linger.
  sky::SKY_TINT.set(b.sky_tint);
  if (b.sky_tint != std::array<float, 3>{1, 1, 1})
    b.report.notes.push_back(fmt::format("env_sky tints its cube by {}", rgb_list(b.sky_tint)));
}

void read_post(Build& b) {
  b.post = post::read(b.vfs, b.entities);
  for (const std::string& n : b.post.notes) b.report.notes.push_back(n);
}

// Has to follow `read_environment`, whose sky and tint it uses.
void read_fog(Build& b) {
  b.fog = entities::fog_of(b.entities);
  if (!b.fog) return;
  entities::Fog& f = *b.fog;
  // The sky is loaded only for a fog that brings no colour of its own. If that fails the colour
  // stays empty, which `into_scene` allows for.
  if (!f.color && b.sky) {
    try {
      const vfs::Source2Vfs& vfs = b.vfs;
      const cubemap::Cube cube = sky::load_cube([&vfs](std::string_view n) { return vfs.read_resource(n); },
                                                b.sky->first, 32, b.sky_tint, true);
      f.color = assemble::sky_fog_color(cube);
    } catch (const tesk::Error& e) {
      b.report.notes.push_back(fmt::format("no fog colour from {}: {}", b.sky->first, e.message()));
    }
  }
  b.report.notes.push_back(fmt::format(
      "{} from {} to {}, at most {:.2f} thick, falloff {} and {} vertically{}", f.source, tesk::text::f32(f.start),
      tesk::text::f32(f.end), f.max_opacity, tesk::text::f32(f.falloff), tesk::text::f32(f.height_exponent),
      f.height ? fmt::format(", from height {} to {}", tesk::text::f32(f.height_start), tesk::text::f32(f.height_end))
               : std::string()));
}

// Clears the vertices' blend value on faces whose material has no second albedo map to blend with;
// a material index out of range is treated the same way.
void zero_blend(ir::SceneModel& model, const std::vector<tesk::Material>& materials,
                const std::vector<Emitted>& emitted) {
  tesk::pool::for_ranges(model.faces.size(), FACE_GRAIN, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      ir::SceneFace& f = model.faces[i];
      if (i < emitted.size() && emitted[i].describes(f)) continue;  // its bytes are zero
      if (f.material >= materials.size() || !materials[f.material].maps.albedo_b)
        for (ir::SceneVertex& v : f.vertices)
          if (v.alpha_cut) v.alpha_cut = 0;  // a line left clean is not written back
    }
  });
}

// Must come before `finish`, as it looks materials up by the numbers the faces carry until then.
// The entity models are passed without emission records, so all their faces are examined.
void settle_blend(Build& b) {
  zero_blend(b.world_model, b.materials.materials, b.emit.emitted);
  for (ir::SceneModel& m : b.pass.models) zero_blend(m, b.materials.materials);
}

void read_cameras(Build& b) { b.cameras = ir::devshot_cameras(b.entities, b.report); }

// Packs textures and materials, then moves the stored material numbers over to the new ones. It
// may run only once per build: a second pass would map numbers that are already new.
void finish(Build& b) {
  std::vector<ir::TexEntry> entries = std::move(b.textures.entries());
  // Leaves the source list empty for certain after the move; from here on `entries` owns the
  // textures.
  b.textures.entries().clear();
  if (b.post.strip) {
    // The colour-correction strip, already in its level form: RGBA bytes, one level.
    ir::EncodedTex t;
    t.image.bytes = b.post.strip->pixels;
    t.image.width = b.post.strip->width;
    t.image.height = b.post.strip->height;
    t.image.encoding = tesk::ImageEncoding::Rgba8;
    t.image.color = tesk::ColorSpace::Linear;
    t.image.mips = 1;
    // The index is taken before the append: with 40 entries the strip becomes number 40. Going
    // last, it leaves the positions of the others unchanged, and the reload callback below works
    // by position.
    b.post.post.lut = uint32_t(entries.size());
    entries.emplace_back(std::move(t));
  }
  std::vector<uint8_t> flags(b.materials.unlit.begin(), b.materials.unlit.end());
  // Brings the flags to one per material; those without an entry count as 0.
  flags.resize(b.materials.materials.size(), 0);
  const Textures& textures = b.textures;
  b.finished = ir::finish_materials(std::move(entries), b.materials.materials, std::move(flags), b.options, b.report,
                                    b.progress, [&textures](size_t i) { return textures.reload(i); });
  const std::vector<uint32_t>& remap = b.finished.remap;
  // With a remap of {0, 1, 0}, material 2 becomes 0, while 7, beyond the table, stays 7.
  auto to = [&](uint32_t m) { return m < remap.size() ? remap[m] : m; };
  auto model = [&](ir::SceneModel& m) {
    for (ir::SceneFace& f : m.faces) f.material = to(f.material);
    // Water prisms carry their surface's material for display.
    for (ir::Hull& h : m.hulls)
      if (h.material && *h.material < remap.size()) h.material = remap[*h.material];
  };
  model(b.world_model);
  for (ir::SceneModel& m : b.pass.models) model(m);
  // The symbols point at baked materials as well and would otherwise name the old numbers.
  for (tesk::symbols::MaterialSym& s : b.materials.symbols)
    if (s.baked && *s.baked < remap.size()) s.baked = remap[*s.baked];
}

// The order of the calls carries the dependencies: lightmap and probes before the world is placed,
// collision before the gameplay sites, bounds before the light grid, the environment before the
// fog, and the blend values before the materials are renumbered.
std::unique_ptr<Build> build_models(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                                    bake::report::Report& report, const tesk::Progress& progress) {
  std::unique_ptr<Build> b = open_build(vfs, options, report, progress, bake::BUDGET->memory, bake::BUDGET->threads);
  load_lightmap(*b);
  load_probes(*b);
  load_reflections(*b);
  place_world(*b);
  build_collision(*b);
  b->bounds = world_bounds(b->world_model, b->emit.emitted);
  build_light_grid(*b);
  gather_gameplay(*b);
  read_environment(*b);
  read_post(*b);
  read_fog(*b);
  settle_blend(*b);
  read_cameras(*b);
  finish(*b);
  return b;
}

// Moves the parts out rather than copying them, so the build is spent afterwards and can give only
// one scene.
ir::Scene into_scene(Build& b) {
  ir::Scene scene;
  scene.name = b.options.map;
  b.world_model.bounds = {tesk::Vec3{b.bounds[0], b.bounds[1], b.bounds[2]},
                          tesk::Vec3{b.bounds[3], b.bounds[4], b.bounds[5]}};
  scene.models.reserve(b.pass.models.size() + 1);
  // The world is model 0 and the entity models follow in the order of the pass. Its bounds are set
  // above, before the move.
  scene.models.push_back(std::move(b.world_model));
  for (ir::SceneModel& m : b.pass.models) scene.models.push_back(std::move(m));
  scene.jobs = std::move(b.pass.jobs);
  scene.textures = std::move(b.finished.textures);
  scene.images = std::move(b.finished.previews);
  scene.materials = std::move(b.finished.materials);
  scene.white_vertex = std::move(b.finished.flags);
  scene.provenance = std::move(b.provenance);
  // Comes after the provenance as a whole has been moved in; the other way round that assignment
  // would overwrite the symbols.
  scene.provenance.materials = std::move(b.materials.symbols);
  scene.lightmap_tiles = std::move(b.lightmaps);
  scene.probes = std::move(b.reflection_probes);
  scene.punctual_lights = std::move(b.lights);
  scene.grid_cubes = std::move(b.grid_cubes);
  scene.light_grid = std::move(b.light_grid);
  scene.doors = std::move(b.pass.doors);
  scene.movers = std::move(b.pass.movers);
  scene.breakables = std::move(b.pass.breakables);
  scene.hurt_volumes = std::move(b.pass.hurts);
  scene.spawns = std::move(b.spawns);
  scene.sites = std::move(b.sites);
  scene.climbs = std::move(b.climbs);
  scene.cameras = std::move(b.cameras);
  scene.sky = std::move(b.sky);
  scene.sun_units = tesk::SunUnits::Source2;
  // Without a sun entity the scene keeps its defaults for sun, shadow channel and baked flag.
  if (const std::optional<entities::SunEnv>& s = b.sun) {
    scene.sun = tesk::Sun{tesk::Vec3{s->direction[0], s->direction[1], s->direction[2]},
                          tesk::Vec3{s->color[0], s->color[1], s->color[2]}, s->intensity};
    scene.sun_shadow_channel = s->shadow_channel;
    scene.sun_baked = s->baked;
  }
  // Source 2 fog is a distance gradient: the value beside the colour is its exponent.
  scene.fog_mode = tesk::FogMode::None;
  if (const std::optional<entities::Fog>& f = b.fog) {
    scene.fog_mode = tesk::FogMode::Gradient;
    // A cube fog whose sky gave no colour keeps its distances and the renderer's colour.
    if (f->color) scene.fog = std::pair{*f->color, f->falloff};
    scene.fog_start = f->start;
    scene.fog_end = f->end;
    scene.fog_max = f->max_opacity;
    // The height values are passed on only for a fog that uses height; otherwise the scene's
    // defaults stand.
    if (f->height) {
      scene.fog_height_falloff = f->height_exponent;
      scene.fog_height_bottom = f->height_start;
      scene.fog_height_top = f->height_end;
    }
  }
  scene.post = b.post.post;
  scene.lightmap_factor = 1.0f;
  scene.map_kind = static_cast<uint8_t>(tesk::MapKind::Source2);
  return scene;
}

ir::Scene build(const vfs::Source2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress) {
  std::unique_ptr<Build> b = build_models(vfs, options, report, progress);
  return into_scene(*b);
}

}  // namespace tesk_bake::source2::scene
