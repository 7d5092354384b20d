// Prop placement: per decoded model its kept detail levels, prop model, collision model
// and door leaf; then every static record and entity prop placed, and the props step's
// report lines.
#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/hash.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "engines/apex/props/props.h"
#include "geometry/props.h"
#include "scene/ir/names.h"

namespace tesk_bake::apex::props {

namespace {

constexpr float DEG = 0.017453292f;
constexpr float DISTANCE_PER_SWITCH = 9.6f;
constexpr uint64_t DOOR_DETAIL_TRIANGLES = 199;  // a leaf level must have more
constexpr size_t HULL_MIN_FACES = 4;
constexpr uint8_t PROP_COLLIDER_KIND = 3;

// One detail level after filtering. `triangles` counts just the meshes that were kept, and
// `distance` is where the next level takes over, infinity for the last.
struct KeptLevel {
  std::vector<ir::PropFace> meshes;
  float distance = 0;
  uint64_t triangles = 0;
};

// What `build` learns about one model, at the same index as in `loaded.models`. The counting pass
// sets the first three fields and the model loop fills the rest. An optional left empty tells the
// placement passes that there is nothing to place.
struct Working {
  uint64_t placements = 0;
  bool as_prop = false, as_door = false;
  std::optional<uint32_t> prop_model;
  std::optional<uint32_t> collision;
  uint32_t collision_flags = 0;
  std::optional<DoorLeaf> leaf;
};

// Exact bits of a placement: 0.0 and -0.0 differ, NaNs of one pattern match.
using PlacementKey = std::array<uint32_t, 8>;

PlacementKey key_of(size_t model, tesk::Vec3 o, tesk::Vec3 a, float s) {
  auto b = [](float f) { return std::bit_cast<uint32_t>(f); };
  return {uint32_t(model), b(o.x), b(o.y), b(o.z), b(a.x), b(a.y), b(a.z), b(s)};
}

uint64_t key_hash(const PlacementKey& k) { return tesk::hash_words(k); }

// The placements kept so far: open addressing over a power-of-two table at least twice
// the most it will hold, so nothing is allocated per placement.
class Seen {
 public:
  // Starts at 16 slots and doubles: a `most` of 1000 gives 2048 slots, and 0 still gives 16.
  // `bits_` is thus never 0, which keeps the shift in `insert` below 64.
  explicit Seen(size_t most) {
    while ((size_t(1) << bits_) < 2 * most) ++bits_;
    keys_.resize(size_t(1) << bits_);
    used_.assign(keys_.size(), 0);
  }
  // Whether `k` is new (and now held).
  bool insert(const PlacementKey& k) {
    const size_t mask = keys_.size() - 1;
    // The hash's top `bits_` bits pick the first slot, then the probe steps on and wraps. The loop
    // has no other end than a free slot or a match, so callers must not insert more than the
    // `most` given to the constructor.
    for (size_t i = size_t(key_hash(k) >> (64 - bits_)) & mask;; i = (i + 1) & mask) {
      if (!used_[i]) {
        used_[i] = 1;
        keys_[i] = k;
        return true;
      }
      // The whole key is compared, so two placements whose hashes collide are both kept.
      if (keys_[i] == k) return false;
    }
  }

 private:
  unsigned bits_ = 4;
  std::vector<PlacementKey> keys_;
  std::vector<uint8_t> used_;
};

// A static record's exact key and rotation.
struct Pose {
  PlacementKey key;
  std::array<tesk::Vec3, 3> rotation;
};

// `r` holds where the x, y and z axes end up, so the result is their sum weighted by the point's
// coordinates.
tesk::Vec3 rotate(const std::array<tesk::Vec3, 3>& r, tesk::Vec3 p) { return r[0] * p.x + r[1] * p.y + r[2] * p.z; }

// Turns z-up coordinates into y-up ones: (1, 2, 3) becomes (1, 3, -2). The minus sign makes it a
// pure rotation, so nothing is mirrored.
tesk::Vec3 level_axes(tesk::Vec3 p) { return {p.x, p.z, -p.y}; }

// Takes the kept levels' meshes out of `d`.
std::vector<KeptLevel> kept_levels(Decoded& d, std::span<const uint32_t> remap) {
  std::vector<mdl::Lod*> kept;
  for (auto& lod : d.model.lods)
    if (lod.switch_value >= 0) kept.push_back(&lod);  // NaN fails the test
  std::vector<KeptLevel> out(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    // A level lasts until the next kept level's switch value: switch values 0, 10 and 30 give
    // distances 96, 288 and infinity. Levels rejected above play no part.
    out[i].distance = i + 1 < kept.size() ? kept[i + 1]->switch_value * DISTANCE_PER_SWITCH
                                          : std::numeric_limits<float>::infinity();
    for (auto& mesh : kept[i]->meshes) {
      // A mesh whose material slot lies outside either list is dropped, so a kept level can end up
      // with no meshes.
      if (mesh.material >= d.model.materials.size() || mesh.material >= d.materials.size()) continue;
      uint32_t material = d.materials[mesh.material];
      // A table index past the end of `remap` stays as it is; an empty `remap` changes nothing.
      if (material < remap.size()) material = remap[material];
      // Counted before the next line moves the indices away.
      out[i].triangles += mesh.indices.size() / 3;
      out[i].meshes.push_back({std::move(mesh.vertices), material, std::move(mesh.indices)});
    }
  }
  return out;
}

// Searches from the coarsest level towards the finest for one with enough triangles: 1200, 400 and
// 150 triangles give level 1. Failing that it takes the coarsest level that has meshes, and level
// 0 as the last resort. `levels` must not be empty, or `size() - 1` would wrap.
size_t door_level(const std::vector<KeptLevel>& levels) {
  if (levels.size() == 1) return 0;
  for (size_t i = levels.size() - 1; i >= 1; --i)
    if (levels[i].triangles > DOOR_DETAIL_TRIANGLES) return i;
  for (size_t i = levels.size() - 1; i >= 1; --i)
    if (!levels[i].meshes.empty()) return i;
  return 0;
}

// Builds what all doors of one model share, in the model's own space; `build` moves it to each
// door's place. The hull is the bounding box of all collision parts, not their exact shape.
DoorLeaf leaf_of(const Decoded& d, std::vector<ir::PropFace> meshes, uint32_t surface_flags) {
  DoorLeaf leaf;
  leaf.meshes = std::move(meshes);
  constexpr float INF = std::numeric_limits<float>::infinity();
  // An inside-out box, so the first vertex sets both ends. `fmin` and `fmax` also pass over a NaN
  // coordinate.
  tesk::Vec3 lo{INF, INF, INF}, hi{-INF, -INF, -INF};
  bool any = false;
  for (const auto& part : d.model.collision)
    for (const auto& v : part.vertices) {
      lo = {std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
      hi = {std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
      any = true;
    }
  if (any) {
    // Bits 0, 1 and 2 of `c` choose the high end on x, y and z: corner 5 is (hi.x, lo.y, hi.z).
    for (int c = 0; c < 8; ++c)
      leaf.corners.push_back({c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z});
    leaf.hull = hull::hull_faces(leaf.corners);
  }
  // `collision_of` puts the largest part first, so its flags stand for the whole leaf.
  leaf.flags = (d.model.collision.empty() ? 0 : d.model.collision[0].flags) | surface_flags;
  return leaf;
}

}  // namespace

// The rotated x, y and z axes for pitch, yaw and roll in degrees, roll applied first and yaw last.
// A yaw of 90 alone gives about (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
std::array<tesk::Vec3, 3> axes_of(tesk::Vec3 angles) {
  const float p = angles.x * DEG, y = angles.y * DEG, r = angles.z * DEG;
  const float sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y), sr = std::sin(r),
              cr = std::cos(r);
  return {tesk::Vec3{cp * cy, cp * sy, -sp}, tesk::Vec3{sp * sr * cy - cr * sy, sp * sr * sy + cr * cy, cp * sr},
          tesk::Vec3{sp * cr * cy + sr * sy, sp * cr * sy - sr * cy, cp * cr}};
}

// Works in a fixed order: count each model's uses, build the models that are used, place statics,
// place entity props, report. `loaded` is taken by value because its meshes and collision parts
// are moved out along the way.
Placed build(Loaded loaded, std::span<const uint32_t> remap, bake::report::Report& report, bool ground_cover) {
  Placed out;
  auto& props = out.props;
  std::vector<Working> work(loaded.models.size());
  for (const auto& rec : loaded.statics)
    if (rec.model() < work.size()) ++work[rec.model()].placements, work[rec.model()].as_prop = true;
  // The two lists run in parallel, so the shorter one bounds the loop. A model can be used both as
  // a door and as a prop.
  for (size_t i = 0; i < loaded.entity_props.size() && i < loaded.entity_models.size(); ++i) {
    const size_t m = loaded.entity_models[i];
    if (m >= work.size()) continue;
    ++work[m].placements;
    (loaded.entity_props[i].door ? work[m].as_door : work[m].as_prop) = true;
  }

  uint64_t cover_models = 0, cover_placements = 0, finest_triangles = 0, ladders = 0, left_out_collision = 0;
  std::vector<std::string> door_lines;
  // Asked on the pool and again in the loop below, so it must give the same answer both times; it
  // reads just the name and whether the model decoded, which neither pass changes.
  auto skipped = [&](size_t m) {
    return !loaded.models[m] || (!ground_cover && is_ground_cover(loaded.models[m]->model.name));
  };
  // Each model's meshes are taken out on the pool; the models are then taken in order.
  std::vector<std::vector<KeptLevel>> kept = tesk::pool::map_ordered<std::vector<KeptLevel>>(
      loaded.models.size(),
      [&](size_t m) { return skipped(m) ? std::vector<KeptLevel>{} : kept_levels(*loaded.models[m], remap); });
  for (size_t m = 0; m < loaded.models.size(); ++m) {
    if (!loaded.models[m]) continue;
    Decoded& d = *loaded.models[m];
    Working& w = work[m];
    if (skipped(m)) {
      ++cover_models;
      cover_placements += w.placements;
      continue;
    }
    std::vector<KeptLevel> levels = std::move(kept[m]);
    if (!levels.empty())
      for (const auto& f : levels[0].meshes) finest_triangles += f.indices.size() / 3;
    // Without meshes at the finest level a model gets neither leaf nor prop model, and its
    // placements are counted as not decoded.
    if (levels.empty() || levels[0].meshes.empty()) continue;
    const uint8_t surface = ir::surface_from_name(d.model.surface);

    if (w.as_door) {
      const size_t at = door_level(levels);
      door_lines.push_back(fmt::format("door {} drawn at detail {} of {}: {} triangles over {} meshes", d.model.name,
                                       at, levels.size(), levels[at].triangles, levels[at].meshes.size()));
      // The leaf gets a copy of the meshes, since the same model may also be a prop and the faces
      // are moved out below.
      w.leaf = leaf_of(d, levels[at].meshes, surface);
    }
    if (!w.as_prop) continue;
    ir::PropModel pm;
    pm.name = d.model.name;
    // All levels share one face list, and each ladder entry gives its first face, face count and
    // distance: levels of 4 and 2 meshes become ranges (0, 4) and (4, 2). The entry must be pushed
    // before the faces for its start to be right. A single level gets no ladder.
    for (auto& level : levels) {
      if (levels.size() > 1)
        pm.lods.push_back({uint32_t(pm.faces.size()), uint32_t(level.meshes.size()), level.distance});
      for (auto& f : level.meshes) pm.faces.push_back(std::move(f));
    }
    if (levels.size() > 1) ++ladders;
    pm.mass = d.model.mass;
    pm.surface = uint8_t(surface >> 1);
    if (!d.model.collision.empty()) {
      // The door leaf above has read the parts already.
      auto& first = d.model.collision[0];
      // The index is taken before the push. Just the largest part becomes the collision mesh, and
      // the triangles of the others are counted for the report.
      w.collision = uint32_t(props.meshes.size());
      w.collision_flags = first.flags | surface;
      props.meshes.push_back({d.model.name, std::move(first.vertices), std::move(first.indices)});
      for (size_t k = 1; k < d.model.collision.size(); ++k) left_out_collision += d.model.collision[k].indices.size() / 3;
    }
    // Set last, once the model is certain to be stored; `place` treats its presence as leave to
    // draw.
    w.prop_model = uint32_t(props.models.size());
    props.models.push_back(std::move(pm));
  }

  // The statics' keys and rotations (six sines and cosines each) on the pool; the pass
  // below keeps the first of each exact repeat in record order.
  const std::vector<sprp::Record>& statics = loaded.statics;
  // The elements start without values, so the pool loop must write every slot before any is read.
  std::vector<Pose> poses = tesk::unfilled_vector<Pose>(statics.size());
  tesk::pool::for_ranges(statics.size(), 512, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const sprp::Record& rec = statics[i];
      poses[i] = {key_of(rec.model(), rec.origin(), rec.angles(), rec.scale()), axes_of(rec.angles())};
    }
  });
  // Room for every static and every entity prop, the bound `Seen::insert` relies on.
  Seen seen(statics.size() + loaded.entity_props.size());
  uint64_t not_decoded = 0, repeats = 0, solid = 0, entity_instances = 0, skins = 0;
  // One instance of a prop placement, or none when it is skipped.
  auto place = [&](size_t m, const Pose& pose, tesk::Vec3 origin, float scale, bool is_solid, uint32_t entity) {
    // Tested before the key is inserted, so a placement that cannot be drawn takes no slot in
    // `seen`.
    if (m >= work.size() || !work[m].prop_model) return ++not_decoded, false;
    // The key holds model, position, angles and scale alone. A repeat is dropped even when its
    // solidity or entity differs, and the first one placed wins.
    if (!seen.insert(pose.key)) return ++repeats, false;
    ir::PropInstance inst;
    // A solid prop whose model has no collision part still gets the solid marking below, but no
    // collision mesh.
    if (work[m].collision && is_solid) {
      inst.collision = work[m].collision;
      inst.flags = work[m].collision_flags;
      ++solid;
    }
    inst.model = *work[m].prop_model;
    inst.position = origin;
    inst.rotation = pose.rotation;
    inst.scale = scale;
    inst.entity = entity;
    inst.motion = uint8_t(tesk::PropMotion::Fixed);
    inst.solidity = uint8_t(is_solid ? tesk::PropSolidity::Solid : tesk::PropSolidity::Debris);
    props.instances.push_back(std::move(inst));
    return true;
  };
  props.instances.reserve(statics.size());
  // Statics go first, so where an entity prop repeats one exactly, the static is the one kept.
  for (size_t i = 0; i < statics.size(); ++i)
    place(statics[i].model(), poses[i], statics[i].origin(), statics[i].scale(), statics[i].solid(), ir::NONE);

  auto& doors = out.doors;
  for (size_t i = 0; i < loaded.entity_props.size() && i < loaded.entity_models.size(); ++i) {
    const auto& e = loaded.entity_props[i];
    const size_t m = loaded.entity_models[i];
    if (!e.door) {
      const Pose pose{key_of(m, e.origin, e.angles, e.scale), axes_of(e.angles)};
      if (place(m, pose, e.origin, e.scale, e.solid, e.entity)) {
        ++entity_instances;
        if (e.skin != 0) ++skins;
      }
      continue;
    }
    // Doors do not pass through `seen`: each one gets a scene model of its own, even at the same
    // spot as another.
    if (m >= work.size() || !work[m].leaf) {
      ++not_decoded;
      continue;
    }
    const DoorLeaf& leaf = *work[m].leaf;
    const auto r = axes_of(e.angles);
    // Scale, then rotate, then move: with a scale of 2 and a yaw of 90, the point (1, 0, 0) lands
    // 2 units along y from the origin.
    auto place_point = [&](tesk::Vec3 p) { return e.origin + rotate(r, p * e.scale); };
    constexpr float INF = std::numeric_limits<float>::infinity();
    tesk::Vec3 lo{INF, INF, INF}, hi{-INF, -INF, -INF};
    auto grow = [&](tesk::Vec3 p) {
      // The bounds are kept in level axes, while the door's vertices and hull points stay in the
      // source axes.
      const tesk::Vec3 q = level_axes(p);
      lo = {std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z)};
      hi = {std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z)};
    };
    ir::SceneModel model;
    for (const auto& mesh : leaf.meshes) {
      ir::SceneFace face;
      // Copied, as the leaf serves every door of this model.
      face.vertices = mesh.vertices;
      for (auto& v : face.vertices) {
        v.position = place_point(v.position);
        // A uniform scale does not turn a normal, so rotation alone keeps it right and of unit
        // length.
        v.normal = rotate(r, v.normal);
        // The direction turns with the door; the fourth component is carried over unchanged.
        if (v.tangent) {
          const tesk::Vec3 t = rotate(r, {(*v.tangent)[0], (*v.tangent)[1], (*v.tangent)[2]});
          *v.tangent = {t.x, t.y, t.z, (*v.tangent)[3]};
        }
        grow(v.position);
      }
      face.indices = mesh.indices;
      face.material = mesh.material;
      model.push_face_fog(std::move(face), ir::NONE, std::nullopt);
    }
    std::vector<tesk::Vec3> corners;
    // Corners keep the leaf's order, because the hull faces found in model space refer to them by
    // index.
    for (const auto& c : leaf.corners) grow(corners.emplace_back(place_point(c)));
    // Fewer than four faces cannot enclose a volume; such a door is drawn but gets no hull.
    if (leaf.hull.faces.size() >= HULL_MIN_FACES) {
      ir::Hull h;
      h.points = std::move(corners);
      h.add_faces(leaf.hull.faces);
      h.flags = leaf.flags;
      h.kind = PROP_COLLIDER_KIND;
      model.push_hull(std::move(h), ir::NONE);
    }
    tesk::BakedDoor door;
    // One more than the model's index in `doors.models`, so the first door gets 1. It must be read
    // before the push below.
    door.model = uint32_t(doors.models.size() + 1);
    // The swing turns about the level's up axis, through the entity's origin.
    door.kind = tesk::DoorSwing{level_axes(e.origin), 90.0f, tesk::Vec3{0, 1, 0}};
    door.speed = 200;
    door.wait = -1;
    door.trigger = tesk::DoorTrigger::Use;
    // Still inside out when no point was added; the door then keeps its default bounds.
    if (lo.x <= hi.x) door.lo = lo, door.hi = hi;
    doors.models.push_back(std::move(model));
    doors.doors.push_back(std::move(door));
  }

  uint64_t collision_triangles = 0;
  // Counts each collision mesh once, however many instances use it.
  for (const auto& c : props.meshes) collision_triangles += c.indices.size() / 3;
  auto note = [&](std::string s) { report.note(std::move(s)); };
  note(fmt::format("{} props and {} doors placed by entities", entity_instances, doors.doors.size()));
  if (skins) note(fmt::format("{} entity props ask for a skin other than the first and are drawn with it", skins));
  if (cover_placements)
    note(fmt::format("{} ground-cover props of {} models left out: grass, plants, shrubs and vines", cover_placements,
                     cover_models));
  for (auto& l : door_lines) note(std::move(l));
  note(fmt::format("{} props of {} models ({} with a detail ladder), {} triangles at the finest detail",
                   props.instances.size(), props.models.size(), ladders, finest_triangles));
  note(fmt::format("{} solid placements over {} collision models of {} triangles", solid, props.meshes.size(),
                   collision_triangles));
  if (not_decoded) note(fmt::format("{} placements name a model that did not decode", not_decoded));
  if (repeats) note(fmt::format("{} props left out: another is placed at the same spot and angle", repeats));
  if (left_out_collision)
    note(fmt::format("{} prop collision triangles left out: they stop something other than the rest of their model",
                     left_out_collision));
  report.props = props.instances.size();
  report.prop_models = props.models.size();
  // What is left of the decoded models is freed on the pool, not one by one on return.
  tesk::pool::for_each(loaded.models.size(), [&](size_t i) { loaded.models[i].reset(); });
  return out;
}

}  // namespace tesk_bake::apex::props
