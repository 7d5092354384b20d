// The "entities" stage: the map's entities turned into spawn points, the intermission
// camera, objective sites and placed script models, every entity left unused tallied by
// classname; then the entity and spawn counts, the site names and notes, a synthetic
// spawn for a map without one, the model-collision note, the scene sun and the sky name.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>

#include "engines/iw/scene/stages.h"
#include "passes/play/sites.h"

namespace tesk_bake::iw::scene {
namespace {

using q3::entities::RawEntity;
using tesk::Vec3;

// Radians per degree. script_model scales a whole angles vector by it, so 90 becomes about 1.5708.
constexpr float DEGREES = 0.017453292f;

// A missing classname reads as empty, which matches no class tested below; such an entity can
// still become a site or end up tallied under the empty name.
std::string_view classname(const RawEntity& e) { return e.get("classname").value_or(""); }

// Turns the game's z-up axes into the level's y-up ones: (1, 2, 3) becomes (1, 3, -2). One
// component changes sign, so a box's corners must be sorted again after the turn.
Vec3 level(Vec3 p) { return {p.x, p.z, -p.y}; }

// The number after a reference's one-character prefix: unsigned decimal, an optional
// "+", digits only, no overflow.
std::optional<uint64_t> reference(std::string_view value, char prefix) {
  if (value.empty() || value[0] != prefix) return std::nullopt;
  std::string_view rest = value.substr(1);
  // std::from_chars takes no plus sign, so one is stripped here and a second fails the digit
  // check. With the prefix '*', "*+12" gives 12, while "*++12" and a bare "*" give none.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t n = 0;
  // The text is known to be all digits by now, so what can still fail is a value past 64 bits.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return n;
}

// Copies the bytes instead of casting the pointer, because a record inside a byte array need not
// be aligned for a float.
float f32_at(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// The collision volume a site's "model" names, game axes, before the move by the origin.
template <typename Game>
std::optional<std::pair<Vec3, Vec3>> site_volume(const State<Game>& s, std::string_view value) {
  if constexpr (Game::IW4) {
    const std::optional<uint64_t> n = reference(value, '?');
    if (!n) return std::nullopt;
    const zone::MapEnts* ents = nullptr;
    // The assignment inside the condition stops the loop at the first MapEnts asset and leaves
    // `ents` null when there is none.
    for (const auto& a : s.zone->assets)
      if ((ents = std::get_if<zone::MapEnts>(&a))) break;
    if (!ents || *n >= ents->trigger_models.size()) return std::nullopt;
    const uint32_t word = ents->trigger_models[*n].b;
    // The low half of the word is the hull count and the high half the first hull: 0x00050002
    // covers hulls 5 and 6.
    const uint64_t count = word & 0xFFFF, first = word >> 16;
    if (count == 0) return std::nullopt;
    std::optional<std::pair<Vec3, Vec3>> box;
    for (uint64_t h = first; h < first + count; ++h) {
      // Hulls past the end of the table are skipped. If none is left, the box stays empty and
      // site_of falls back to its default box.
      if (h >= ents->trigger_hulls.size()) continue;
      const uint8_t* p = ents->trigger_hulls[h].p;
      // A trigger hull is stored as a centre and half extents, so centre 10 with half 4 spans 6 to
      // 14 on that axis. The result is the union over the model's hulls.
      const Vec3 centre{f32_at(p), f32_at(p + 4), f32_at(p + 8)};
      const Vec3 half{f32_at(p + 12), f32_at(p + 16), f32_at(p + 20)};
      const Vec3 lo = centre - half, hi = centre + half;
      box = box ? std::pair{tesk::vmin(box->first, lo), tesk::vmax(box->second, hi)} : std::pair{lo, hi};
    }
    return box;
  } else {
    const std::optional<uint64_t> n = reference(value, '*');
    if (!n || !s.clip_map) return std::nullopt;
    constexpr size_t RECORD = 72;
    const auto& models = s.clip_map->cmodels;
    // The division rounds down, so a cut-off record at the end of the byte array can't be
    // selected.
    if (*n >= models.size() / RECORD) return std::nullopt;
    const uint8_t* p = models.data() + *n * RECORD;
    return std::pair{Vec3{f32_at(p), f32_at(p + 4), f32_at(p + 8)}, Vec3{f32_at(p + 12), f32_at(p + 16), f32_at(p + 20)}};
  }
}

// Picks the site's box from the first source that works: a radius above 1, the volume its "model"
// refers to, then a fixed box around the origin. A missing origin counts as zero. Entities that
// cod_objective doesn't recognise give none, and the stage tallies them.
template <typename Game>
std::optional<tesk::BakedSite> site_of(const State<Game>& s, const RawEntity& e) {
  std::optional<bake::sites::CodObjective> objective = bake::sites::cod_objective(e);
  if (!objective) return std::nullopt;
  const Vec3 o = e.vec3("origin").value_or(Vec3{});
  Vec3 lo, hi;
  const std::optional<float> radius = e.f32("radius");
  std::optional<std::pair<Vec3, Vec3>> volume;
  if (radius && *radius > 1) {
    // The box encloses an upright cylinder standing on the origin: radius 100 without a height
    // gives 200 by 200 and 128 tall.
    const float r = *radius, h = e.f32("height").value_or(128);
    lo = {o.x - r, o.y - r, o.z};
    hi = {o.x + r, o.y + r, o.z + h};
  } else if (const std::optional<std::string_view> model = e.get("model");
             model && (volume = site_volume(s, *model))) {
    // The volume is relative to the entity, so both corners move by its origin.
    lo = volume->first + o;
    hi = volume->second + o;
  } else {
    lo = {o.x - 64, o.y - 64, o.z};
    hi = {o.x + 64, o.y + 64, o.z + 72};
  }
  tesk::BakedSite site;
  site.name = std::move(objective->name);
  site.team = std::move(objective->team);
  site.kind = objective->kind;
  // level() negates the game's y, which swaps low and high on that axis: y from -10 to 30 becomes
  // z from 10 to -30. The component-wise minimum and maximum put the corners back in order.
  site.lo = tesk::vmin(level(lo), level(hi));
  site.hi = tesk::vmax(level(lo), level(hi));
  return site;
}

template <typename Game>
void script_model(State<Game>& s, const RawEntity& e, uint32_t i, uint64_t lod, bake::report::Report& report) {
  if (q3::entities::trim(e.get("script_gameobjectname").value_or("")) == "ctf") {
    bake::report::Report::tally(report.dropped_brush_entities, "script_model (ctf flag)");
    return;
  }
  const std::optional<std::string_view> name = e.get("model");
  if (!name) return;
  const auto& z = *s.zone;
  const std::optional<uint32_t> at = z.find(Game::AssetType::XModel, *name);
  // Checks both the index and the asset's type, so a name that resolves to anything but an XModel
  // is reported as unresolved too.
  const zone::XModel* m = at && *at < z.assets.size() ? std::get_if<zone::XModel>(&z.assets[*at]) : nullptr;
  if (!m) {
    // Lists a missing model once, however many entities name it.
    if (std::find(report.unresolved_models.begin(), report.unresolved_models.end(), *name) ==
        report.unresolved_models.end())
      report.unresolved_models.emplace_back(*name);
    return;
  }
  Placement p;
  p.origin = e.vec3("origin").value_or(Vec3{});
  const Vec3 a = e.vec3("angles").value_or(Vec3{}) * DEGREES;
  const float sp = std::sin(a.x), cp = std::cos(a.x), sy = std::sin(a.y), cy = std::cos(a.y), sr = std::sin(a.z),
              cr = std::cos(a.z);
  // Rotation axes from pitch (x), yaw (y) and roll (z), still in game axes. Yaw 90 alone gives (0,
  // 1, 0), (-1, 0, 0) and (0, 0, 1); a positive pitch tilts the first axis down.
  p.axes = {Vec3{cp * cy, cp * sy, -sp}, Vec3{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp},
            Vec3{cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
  const float scale = e.f32("modelscale").value_or(1);
  // A zero, negative or non-finite scale would collapse, mirror or ruin the placement, so 1 is
  // used instead.
  p.scale = std::isfinite(scale) && scale > 0 ? scale : 1.0f;
  PropLight light;
  light.mode = 2;
  // The prop is lit from s.lit, which lightmaps_stage fills, so that stage has to come first. An
  // entity adds at most one to the prop count, whatever number place returns.
  if (s.props.place(z, *m, p, i, i, lod, s.lit, light, true, s.materials, *s.textures, report, s.provenance,
                    s.model) > 0)
    ++report.props;
}

}  // namespace

// Decides by classname, then needs an origin. A spawn class without one gives none, so the stage
// carries on and treats the entity like any other, usually ending in the tally.
std::optional<tesk::Spawn> spawn_of(const RawEntity& e) {
  const std::string_view cls = classname(e);
  tesk::Spawn spawn;
  if (cls == "mp_dm_spawn" || cls == "mp_tdm_spawn") {
    spawn.kind = tesk::SpawnKind::Deathmatch;
  } else if (cls == "info_player_start") {
    spawn.kind = tesk::SpawnKind::Start;
  } else if (cls.starts_with("mp_") && cls.find("_spawn") != std::string_view::npos) {
    // Team words are searched anywhere in the name, with the allies side tested first:
    // "mp_sd_spawn_attacker" becomes a team spawn for allies, and a name with no team word becomes
    // a deathmatch spawn.
    auto has = [&](std::string_view w) { return cls.find(w) != std::string_view::npos; };
    if (has("allies") || has("attacker")) {
      spawn.kind = tesk::SpawnKind::Team;
      spawn.team = "allies";
    } else if (has("axis") || has("defender")) {
      spawn.kind = tesk::SpawnKind::Team;
      spawn.team = "axis";
    } else {
      spawn.kind = tesk::SpawnKind::Deathmatch;
    }
  } else {
    return std::nullopt;
  }
  const std::optional<Vec3> origin = e.vec3("origin");
  if (!origin) return std::nullopt;
  float yaw = 0;
  // A single "angle" wins over "angles" here, the reverse of intermission_camera.
  if (const std::optional<float> angle = e.f32("angle")) {
    yaw = *angle;
  } else if (const std::optional<Vec3> angles = e.vec3("angles")) {
    yaw = angles->y;
  }
  spawn.pos = level(*origin);
  // The level's yaw lags the game's by a quarter turn: game yaw 90 becomes 0. The result isn't
  // wrapped, so 0 becomes -90.
  spawn.yaw = yaw - 90;
  return spawn;
}

std::optional<tesk::BakedCamera> intermission_camera(const RawEntity& e) {
  if (classname(e) != "mp_global_intermission") return std::nullopt;
  const std::optional<Vec3> origin = e.vec3("origin");
  if (!origin) return std::nullopt;
  Vec3 angles{0, e.f32("angle").value_or(0), 0};
  // A full "angles" replaces the lone "angle" altogether, including its yaw.
  if (const std::optional<Vec3> given = e.vec3("angles")) angles = *given;
  if (!tesk::finite(*origin) || !tesk::finite(angles)) return std::nullopt;
  tesk::BakedCamera c;
  c.name = "intermission";
  c.purpose = tesk::CameraPurpose::Overview;
  c.pos = level(*origin);
  c.yaw = angles.y - 90;
  // Game pitch is positive downwards, so its sign is flipped: 30 becomes -30. Roll passes through
  // unchanged.
  c.pitch = -angles.x;
  c.roll = angles.z;
  c.fov_x = 65;  // the games' default cg_fov
  return c;
}

template <typename Game>
void entities_stage(State<Game>& s, const bake::report::Options& options, bake::report::Report& report,
                    const tesk::Progress& progress) {
  tesk::report(progress, "entities", 0.7f);
  const uint64_t lod = options.prop_lod.value_or(1);
  // The tests run from specific to general, and an entity is consumed by the first that takes it.
  // Site detection comes last because its failure is what sends an entity to the tally.
  for (size_t i = 0; i < s.entities.size(); ++i) {
    const RawEntity& e = s.entities[i];
    if (std::optional<tesk::Spawn> spawn = spawn_of(e)) {
      s.spawns.push_back(std::move(*spawn));
      continue;
    }
    const std::string_view cls = classname(e);
    if (cls == "mp_global_intermission") {
      if (std::optional<tesk::BakedCamera> camera = intermission_camera(e))
        s.cameras.push_back(std::move(*camera));
      else
        bake::report::Report::tally(report.dropped_brush_entities, cls);
      continue;
    }
    // These classes are passed over without a tally, so they don't show up as dropped.
    if (cls == "worldspawn" || cls == "script_origin" || cls == "trigger_hurt" || cls == "script_brushmodel") continue;
    if (cls == "script_model") {
      script_model(s, e, static_cast<uint32_t>(i), lod, report);
      continue;
    }
    if (std::optional<tesk::BakedSite> site = site_of(s, e))
      s.sites.push_back(std::move(*site));
    else
      bake::report::Report::tally(report.dropped_brush_entities, cls);
  }

  report.entities = s.entities.size();
  // Counted before the synthetic spawn is added, so a map without spawns reports zero although the
  // scene gets one.
  report.spawn_points = s.spawns.size();
  // Names are filled in before the note is written, so that the report shows the final ones.
  bake::sites::autoname(s.sites);
  bake::sites::note(report, s.sites);
  if (s.spawns.empty()) {
    report.note("no spawn entities; a synthetic spawn is placed above the centre");
    const auto& b = s.world->bounds;
    tesk::Spawn spawn;
    spawn.kind = tesk::SpawnKind::Start;
    // The centre of the world bounds in level axes, 64 below their top. Bounds from (-100, 0, 0)
    // to (300, 400, 512) give (100, 448, -200).
    spawn.pos = {(b[0] + b[3]) * 0.5f, b[5] - 64, (b[1] + b[4]) * -0.5f};
    s.spawns.push_back(std::move(spawn));
  }
  const Props& props = s.props;
  if (props.tris_rejected != 0 || props.grass_surfaces != 0)
    report.note(fmt::format("model collision: {} triangles rebuilt, {} rejected, {} grass and foliage surfaces left "
                            "non-solid",
                            props.tris_rebuilt, props.tris_rejected, props.grass_surfaces));

  // Starts from the map's own sun, not s.sun, which may hold the default that lightmaps_stage
  // falls back on.
  s.scene_sun = scene_sun(game_sun_of(s), State<Game>::traits.found_sun_scale);
  report.sun = s.scene_sun ? std::optional<std::array<float, 3>>(tesk::to_array(s.scene_sun->direction)) : std::nullopt;

  world::Asset sky;
  if constexpr (Game::IW4) {
    if (!s.world->skies.empty()) sky = s.world->skies[0].image;
  } else {
    sky = s.world->sky_image;
  }
  const auto& assets = s.zone->assets;
  // The sky reference may be unset, out of range or point at something other than an image; s.sky
  // then keeps its previous value.
  if (sky && *sky < assets.size())
    if (const auto* image = std::get_if<zone::Image>(&assets[*sky])) {
      std::string_view name = image->name;
      // The image is one side of the sky, and the scene wants the shared base name: "desert_ft"
      // becomes "desert".
      if (name.ends_with("_ft")) name.remove_suffix(3);
      s.sky = std::string(name);
    }
  report.sky = s.sky;
}

// Moves the gathered lists out of the state, so it must run after everything that reads or adds to
// them. The sun is copied.
template <typename Game>
void take_gameplay(State<Game>& s, ir::Scene& scene) {
  scene.breakables = std::move(s.breakables);
  scene.spawns = std::move(s.spawns);
  scene.sites = std::move(s.sites);
  scene.cameras = std::move(s.cameras);
  if (s.sky) scene.sky = std::pair{std::move(*s.sky), 512.0f};
  scene.sun = s.scene_sun;
}

// The template bodies live in this source file, so each supported game needs its instantiation
// here to link.
template void entities_stage(State<zone::Iw3>&, const bake::report::Options&, bake::report::Report&,
                             const tesk::Progress&);
template void entities_stage(State<zone::Iw4>&, const bake::report::Options&, bake::report::Report&,
                             const tesk::Progress&);
template void entities_stage(State<zone::T5>&, const bake::report::Options&, bake::report::Report&,
                             const tesk::Progress&);
template void take_gameplay(State<zone::Iw3>&, ir::Scene&);
template void take_gameplay(State<zone::Iw4>&, ir::Scene&);
template void take_gameplay(State<zone::T5>&, ir::Scene&);

}  // namespace tesk_bake::iw::scene
