/*
 * Builds the scene of one map by running the stages in sequence over shared state, then hands it
 * to the assembly. The terrain and instance stages both add to one world model and one material
 * collection, so the materials can be finished only after both have run. Finishing may renumber
 * materials, and the faces gathered earlier are remapped before anything moves into the scene. The
 * bounds are taken from the complete world model and the prop positions. Missing optional data
 * falls back to a default, often with a line in the report.
 */
#include "engines/swbf2/scene/scene.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assembly/assemble/bake.h"
#include "core/error.h"
#include "engines/swbf2/light/light.h"
#include "engines/swbf2/terrain/terrain.h"
#include "engines/swbf2/texture/texture.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"

namespace tesk_bake::swbf2::scene {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

// The mode layer of `swbf2_mode`, else of the first mode the map ships, with its notes.
std::optional<uint32_t> mode_layer(const vfs::Level& level, const bake::report::Options& options,
                                   bake::report::Report& report) {
  // A requested mode that the map lacks falls back to the first one listed, with a note. If the
  // map lists no modes, the result can stay empty and the later lookups run without a mode layer.
  const std::vector<std::string> modes = level.modes();
  const std::string wanted = ucfb::lower(options.swbf2_mode);
  std::optional<uint32_t> layer = level.mode_hash(wanted);
  if (!layer && !modes.empty()) {
    report.note(fmt::format("{} has no `{}` layer; baking `{}` instead. It ships {}", options.map, wanted,
                            modes.front(), joined(modes)));
    layer = level.mode_hash(modes.front());
  }
  if (layer) report.note(fmt::format("mode layer {:#010x} of {}", *layer, joined(modes)));
  if (const size_t u = level.unnamed_sublevels().size(); u > 0)
    report.note(fmt::format("{} sublevels could not be named and were not offered as modes", u));
  return layer;
}

// An empty name counts as absent, so a later layer can still supply one. The layers are searched
// in order and the winner is returned in lower case.
template <typename T>
std::optional<T> first_of(const std::vector<world::Layer>& layers, std::optional<T> world::Layer::*field) {
  for (const world::Layer& l : layers)
    if (const auto& v = l.*field; v && !v->empty()) return ucfb::lower(*v);
  return std::nullopt;
}

// The C library's fminf(x, y) and fmaxf(x, y), whose ties and NaNs the box has always
// followed, written out so that no compiler may swap the two: a tie gives y, a quiet NaN
// gives the other value, and otherwise the first NaN comes out quieted.
float quieted(float v) { return std::bit_cast<float>(std::bit_cast<uint32_t>(v) | 0x00400000u); }
// In a single-precision NaN the top mantissa bit, 0x00400000, marks it as quiet; a NaN with that
// bit clear is signalling.
bool signalling(float v) { return std::isnan(v) && !(std::bit_cast<uint32_t>(v) & 0x00400000u); }
// Traced for the minimum: (2, 5) gives 2, and (-0, +0) is a tie and gives y, +0. A quiet NaN with
// 3 gives 3, but a signalling NaN with 3 gives that NaN quieted. Two NaNs give x quieted.
template <bool Max>
float library_pick(float x, float y) {
  if (!std::isnan(x) && !std::isnan(y)) return Max ? (x > y ? x : y) : (x < y ? x : y);
  if (std::isnan(x) && (signalling(x) || std::isnan(y))) return quieted(x);
  if (std::isnan(y) && signalling(y)) return quieted(y);
  return std::isnan(x) ? y : x;
}

// The box over every face vertex, hull point, prism corner and prop position: the first
// point met starts it and each later one p joins as fminf(p, low) and fmaxf(p, high).
class Bounds {
 public:
  void grow(const tesk::Vec3& p) {
#if defined(__SSE2__)
    // The fourth lane holds zero and is no part of the point, which is why the NaN test below
    // masks its result with 7 and looks at three lanes.
    const __m128 v = load3(p);
    // The first point is taken as it is, even with a NaN in it. Starting from a zero box instead
    // would pull the origin into the bounds of a map that lies away from it.
    if (!started_) {
      lo_ = hi_ = v;
      started_ = true;
      return;
    }
    // Without a NaN, minps and maxps with the point first are those calls exactly.
    if ((_mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(v, v), _mm_cmpunord_ps(lo_, hi_))) & 7) == 0) {
      lo_ = _mm_min_ps(v, lo_);
      hi_ = _mm_max_ps(v, hi_);
      return;
    }
    // Reached when the point or the box has a NaN. The SSE minimum and maximum return their second
    // operand then, which differs from the library's rules, so the three axes are joined one at a
    // time.
    lo_ = load3(join<false>(p, vec3(lo_)));
    hi_ = load3(join<true>(p, vec3(hi_)));
#else
    if (!started_) {
      lo_ = hi_ = p;
      started_ = true;
      return;
    }
    lo_ = join<false>(p, lo_);
    hi_ = join<true>(p, hi_);
#endif
  }
  std::array<tesk::Vec3, 2> box() const {
#if defined(__SSE2__)
    const tesk::Vec3 lo = vec3(lo_), hi = vec3(hi_);
#else
    const tesk::Vec3 lo = lo_, hi = hi_;
#endif
    // Only x is compared, and a comparison with NaN is false, so a box whose x is NaN is returned
    // as it stands.
    if (!started_ || lo.x > hi.x) return {};
    return {lo, hi};
  }

 private:
  // The point goes first and the box second, so on a tie the box keeps its own value, including
  // the sign of a zero.
  template <bool Max>
  static tesk::Vec3 join(const tesk::Vec3& p, const tesk::Vec3& box) {
    return {library_pick<Max>(p.x, box.x), library_pick<Max>(p.y, box.y), library_pick<Max>(p.z, box.z)};
  }
#if defined(__SSE2__)
  static __m128 load3(const tesk::Vec3& p) {
    // The double only carries the bits of x and y, which must lie next to each other in memory.
    // Eight bytes here and four for z read exactly the three floats; a full four-lane load would
    // run past the end of the vector.
    double xy;
    std::memcpy(&xy, &p.x, 8);
    return _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_load_ss(&p.z));
  }
  static tesk::Vec3 vec3(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return {f[0], f[1], f[2]};
  }
  __m128 lo_ = _mm_setzero_ps(), hi_ = _mm_setzero_ps();
#else
  tesk::Vec3 lo_, hi_;
#endif
  bool started_ = false;
};

}  // namespace

// The visiting order matters where zeros of different sign or NaNs meet, so changing it can change
// the bits of the result. A prop counts by its position alone, and its mesh may reach outside the
// box.
std::array<tesk::Vec3, 2> world_bounds(const ir::SceneModel& world, const ir::Props& props) {
  Bounds box;
  for (const ir::SceneFace& f : world.faces)
    for (const ir::SceneVertex& v : f.vertices) box.grow(v.position);
  for (const ir::Hull& h : world.hulls)
    for (const tesk::Vec3& p : h.points) box.grow(p);
  for (const ir::Prism& p : world.prisms)
    for (const tesk::Vec3& c : p.corners) box.grow(c);
  for (const ir::PropInstance& i : props.instances) box.grow(i.position);
  return box.box();
}

std::string describe(uint32_t surface, uint32_t contents) {
  if (surface == 0 && contents == 0) return "solid";
  return fmt::format("surface {:#x} contents {:#x}", surface, contents);
}

Built build(const vfs::Swbf2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress) {
  tesk::report(progress, "level", 0.0f);
  const vfs::Level level = vfs.load(options.map);
  for (const std::string& n : level.skipped) report.note(n);
  const std::optional<uint32_t> mode = mode_layer(level, options, report);
  tesk::report(progress, "level", 1.0f);

  const float s = options.swbf2_scale;
  // Passed by reference to the terrain and instance stages, which add to it, and emptied by moves
  // in the textures stage. Nothing may add a material after that.
  material::Materials materials(level, mode);
  ir::Scene scene;
  ir::SceneModel world;
  ir::NameCache names;
  ir::SymCtx ctx{scene.provenance, names, describe, 0, ir::NONE};

  std::vector<world::Layer> layers;
  for (const ucfb::Chunk& c : level.all("wrld", mode)) layers.push_back(world::read(c));
  const std::optional<std::string> terrain_name = first_of(layers, &world::Layer::terrain_name);
  const std::optional<std::string> sky_name = first_of(layers, &world::Layer::sky_name);

  tesk::report(progress, "terrain", 0.0f);
  terrain::Stage{level, mode, materials, world, ctx, s, report}.run(terrain_name);
  tesk::report(progress, "terrain", 1.0f);

  // Appends props to the scene and collision to the same world model the terrain stage was given,
  // so both have to be done before the remapping and the bounds.
  Instances inst = InstanceStage{level, mode, layers, materials, scene.props, world, ctx, s, report, progress}.run();

  tesk::report(progress, "lights", 0.0f);
  const auto lght = level.singleton("lght");
  const light::Lights lights = lght ? light::read(*lght) : light::Lights{};
  const std::optional<tesk::Sun> sun = light::sun(lights);
  std::vector<tesk::PunctualLight> punctual = light::punctual(lights, s);
  report.punctual_lights = punctual.size();
  report.baked_lights = std::count_if(punctual.begin(), punctual.end(), [](const auto& l) { return l.baked; });
  if (sun) report.sun = std::array{sun->direction.x, sun->direction.y, sun->direction.z};
  else report.sun.reset();
  tesk::report(progress, "lights", 1.0f);

  tesk::report(progress, "sky", 0.0f);
  const auto sky_chunk = level.singleton("sky_");
  const sky::Sky sky = sky_chunk ? sky::read(*sky_chunk) : sky::Sky{};
  std::optional<bake::atlas::RgbaImage> dome;
  if (sky.dome_texture) {
    if (auto tex = level.asset("tex_", *sky.dome_texture, mode)) {
      // A texture that fails to load is treated like a missing one: the dome stays empty, the
      // report gets the line below, and the cube uses a flat sky colour.
      try {
        dome = texture::load(*tex).pixels;
      } catch (const tesk::Error&) {
      }
    }
    if (!dome)
      report.unresolved_textures.push_back(fmt::format("sky dome texture {}: not in this map's files", *sky.dome_texture));
  }
  // The second ambient colour serves as the ground of the sky cube; the first becomes the scene's
  // ambient further down.
  const tesk::Vec3 ground = lights.ambient ? lights.ambient->second : sky::DEFAULT_GROUND;
  Built out;
  // The name comes from the first world layer that gives one, then from the sky chunk, then from
  // the map itself.
  out.skies.name = sky_name ? *sky_name : !sky.name.empty() ? sky.name : options.map;
  out.skies.cube = sky::cube(sky, dome ? &*dome : nullptr, ground, sky::CUBE_SIZE);
  tesk::report(progress, "sky", 1.0f);

  tesk::report(progress, "textures", 0.0f);
  std::vector<ir::TexEntry> entries;
  entries.reserve(materials.textures.size());
  for (bake::atlas::Loaded& l : materials.textures) entries.emplace_back(std::move(l));
  materials.textures.clear();
  ir::FinishedMaterials fin =
      ir::finish_materials(std::move(entries), std::move(materials.materials), std::move(materials.material_bytes),
                           options, report, progress, [](size_t) { return std::optional<bake::atlas::Loaded>{}; });
  // Old material index to new. With a remap of {0, 2, 1}, index 1 becomes 2, while 5 lies past the
  // table and stays 5. World and prop faces both need it, or they would point into the old
  // numbering.
  auto mapped = [&](uint32_t m) { return m < fin.remap.size() ? fin.remap[m] : m; };
  for (ir::SceneFace& f : world.faces) f.material = mapped(f.material);
  for (ir::PropModel& m : scene.props.models)
    for (ir::PropFace& f : m.faces) f.material = mapped(f.material);
  scene.provenance.materials = std::move(materials.symbols);
  report.materials = fin.materials.size();
  report.textures = fin.textures.size();

  // Sorting brings equal names together so that unique can drop them: {b, a, b} is reported as 2
  // textures.
  std::vector<std::string> side = std::move(materials.side_pack_textures);
  std::sort(side.begin(), side.end());
  side.erase(std::unique(side.begin(), side.end()), side.end());
  if (!side.empty())
    report.note(fmt::format("{} textures are named by a material and shipped in a side pack rather than this map",
                            side.size()));
  if (materials.extra_slot_names != 0)
    report.note(fmt::format("{} detail, bump and reflection texture slots are named and not used",
                            materials.extra_slot_names));
  // Must come before the world model is moved into the scene, and after the last stage that adds
  // geometry or props.
  world.bounds = world_bounds(world, scene.props);
  report.note(fmt::format("{} placements of {} classes across {} world layers; {} solids",
                          scene.props.instances.size(), inst.class_placements.size(), layers.size(), inst.solids));
  if (lights.ambient) {
    // The colour fills the first three floats; the other 24 stay zero.
    std::array<float, 27> a{};
    a[0] = lights.ambient->first.x, a[1] = lights.ambient->first.y, a[2] = lights.ambient->first.z;
    scene.sky_ambient = a;
  }
  // A range is returned only if the sky has a fog colour, so the colour can be dereferenced inside
  // this branch.
  if (const auto range = sky::fog(sky, s)) {
    scene.fog_mode = tesk::FogMode::Linear;
    scene.fog = std::pair{tesk::to_array(*sky.fog_colour), 1.0f};
    scene.fog_start = (*range)[0];
    scene.fog_end = (*range)[1];
  } else if (sky.fog_colour) {
    report.note("the sky names a fog colour but no range, so the level carries no fog");
  }

  scene.name = options.map;
  scene.textures = std::move(fin.textures);
  scene.images = std::move(fin.previews);
  scene.materials = std::move(fin.materials);
  scene.white_vertex = std::move(fin.flags);
  // The world model is given up here; its faces, hulls and bounds must not be read from `world`
  // afterwards.
  scene.models.push_back(std::move(world));
  scene.jobs.push_back(ir::Job{});
  scene.entities = std::move(inst.entities);
  scene.spawns = std::move(inst.spawns);
  scene.sites = std::move(inst.sites);
  scene.punctual_lights = std::move(punctual);
  scene.sky = std::pair{out.skies.name, 0.0f};
  scene.sun = sun;
  scene.lightmap_factor = 1.0f;
  scene.vertex_color_shift = 1;
  scene.map_kind = static_cast<uint8_t>(tesk::MapKind::Swbf2);
  out.scene = std::move(scene);
  return out;
}

}  // namespace tesk_bake::swbf2::scene

namespace tesk_bake::swbf2 {

bake::Baked bake_swbf2_with(const vfs::Swbf2Vfs& vfs, const bake::report::Options& options,
                            const tesk::Progress& progress) {
  bake::report::Report report = assemble::fresh_report(options);
  // The build fills the report through a reference, so the report can be moved into the assembly
  // only once the build has returned.
  scene::Built built = scene::build(vfs, options, report, progress);
  return assemble::finish_bake(std::move(built.scene), built.skies, options, std::move(report), progress);
}

}  // namespace tesk_bake::swbf2
