/*
 * Fills props::Loaded values by hand and checks what props::build makes of them: prop instances
 * and models, doors, and the exact report lines in order. Small makers give meshes, detail levels,
 * collision parts, raw static records and entity props whose bounds and triangle counts are easy
 * to work out. A test adds models first, because statics and entities name them by index, then
 * calls build with a material remap, a report and a ground-cover switch. Two tests repeat the
 * build at 1 and 8 threads, expecting the same result, and set the pool back to 0 at the end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "core/pool.h"
#include "engines/apex/props/props.h"

namespace {

using namespace tesk_bake::apex;
using tesk::Vec3;

// A mesh of `triangles` triangles over three vertices inside (0..1, 0..0.5, 1).
mdl::Mesh mesh_of(uint64_t triangles, uint16_t slot = 0) {
  mdl::Mesh m;
  for (int i = 0; i < 3; ++i) {
    tesk_bake::ir::SceneVertex v;
    v.position = {i * 0.5f, i * 0.25f, 1};
    v.normal = {1, 0, 0};
    // The tangent is at right angles to the normal, so a rotation shows up in each separately. The
    // fourth component is a sign that a rotation must leave alone.
    v.tangent = std::array<float, 4>{0, 1, 0, -1};
    m.vertices.push_back(v);
  }
  // Triangles share the same three indices, so the count grows without new vertices: 3 triangles
  // give 9 indices over 3 vertices.
  for (uint64_t t = 0; t < triangles; ++t) m.indices.insert(m.indices.end(), {0, 1, 2});
  m.material = slot;
  return m;
}

// `meshes` holds one triangle count per mesh, so an empty list makes a level that draws nothing.
// The tests pass a negative `sw` to make a level that build does not keep.
mdl::Lod lod_of(std::vector<uint64_t> meshes, float sw) {
  mdl::Lod l;
  for (auto n : meshes) l.meshes.push_back(mesh_of(n));
  l.switch_value = sw;
  return l;
}

// Slot 0 of each mesh leads to table index 5 through `d.materials`, and that index, not the slot,
// is what build's remap is applied to. An empty remap leaves it at 5.
props::Decoded model(const std::string& name, std::vector<mdl::Lod> lods, std::vector<mdl::CollisionPart> coll = {}) {
  props::Decoded d;
  d.model.name = name;
  d.model.materials = {0x1234};
  d.materials = {5};
  d.model.lods = std::move(lods);
  d.model.collision = std::move(coll);
  d.model.surface = "metal";
  d.model.mass = 40;
  return d;
}

// Two triangles forming one slanted rectangle across the box. Its four corners still reach lo and
// hi on each axis, so its bounds are the whole box.
mdl::CollisionPart box_part(Vec3 lo, Vec3 hi, uint32_t flags) {
  mdl::CollisionPart p;
  p.vertices = {lo, {hi.x, lo.y, lo.z}, {lo.x, hi.y, hi.z}, hi};
  p.indices = {0, 1, 2, 1, 3, 2};
  p.flags = flags;
  return p;
}

// Packs the record by byte offset: seven floats in bytes 0 to 27, the model index in 28 and 29,
// the solid flag in 30. Copying the raw bytes keeps -0.0 and NaN bit for bit, which the repeat
// checks depend on.
sprp::Record record(uint16_t m, Vec3 origin, Vec3 angles = {}, float scale = 1, bool solid = true) {
  sprp::Record r;
  float f[7] = {origin.x, origin.y, origin.z, angles.x, angles.y, angles.z, scale};
  std::memcpy(r.bytes.data(), f, sizeof f);
  std::memcpy(&r.bytes[28], &m, 2);
  r.bytes[30] = solid;
  return r;
}

entities::EntityProp entity(uint32_t index, Vec3 origin, bool door, Vec3 angles = {}, float scale = 1) {
  entities::EntityProp e;
  e.entity = index;
  e.origin = origin;
  e.angles = angles;
  e.scale = scale;
  e.door = door;
  return e;
}

// The two lists run in parallel: entity_models[i] is the model of entity_props[i]. Both must grow
// together or later entities would get another one's model.
void add_entity(props::Loaded& l, entities::EntityProp e, size_t model) {
  l.entity_props.push_back(std::move(e));
  l.entity_models.push_back(model);
}

TEST(PropsBuild, Axes) {
  // numpy float32 of the forward, left and up formulas.
  struct Case {
    Vec3 angles;
    // Three rows of x, y, z in the order forward, left, up, so axis `a` starts at a * 3.
    float axes[9];
  } cases[] = {
      {{30, 45, 60}, {0.6123724f, 0.6123724f, -0.5f, -0.0473671f, 0.6597396f, 0.75f, 0.7891492f, -0.4355958f, 0.4330127f}},
      {{-90, 180, 10}, {0, 0, 1, 0.1736483f, -0.9848077f, 0, 0.9848077f, 0.1736483f, 0}},
      {{0, 90, 0}, {0, 1, 0, -1, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto r = props::axes_of(c.angles);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(r[a].x, c.axes[a * 3], 1e-6) << a;
      EXPECT_NEAR(r[a].y, c.axes[a * 3 + 1], 1e-6) << a;
      EXPECT_NEAR(r[a].z, c.axes[a * 3 + 2], 1e-6) << a;
    }
  }
}

TEST(PropsBuild, PlacementsAndReportLines) {
  props::Loaded l;
  l.models.push_back(model("mdl/foliage/grass_a.rmdl", {lod_of({2}, 0)}));                         // 0
  // The second part's flags, 0x21, differ from the first part's 0x20. Only the first part is kept
  // as collision, and the two triangles of the second become the last report line.
  l.models.push_back(model("mdl/crate.rmdl", {lod_of({3}, 0), lod_of({1}, 50)},
                           {box_part({0, 0, 0}, {1, 1, 1}, 0x20), box_part({0, 0, 0}, {2, 2, 2}, 0x21)}));  // 1
  l.models.push_back(model("mdl/never.rmdl", {lod_of({4}, -1)}));                                  // 2
  l.models.emplace_back();                                                                          // 3: failed
  for (int i = 0; i < 40; ++i) l.statics.push_back(record(0, {float(i), 0, 0}));
  l.statics.push_back(record(1, {1, 2, 3}, {0, 0, 0}));
  l.statics.push_back(record(1, {1, 2, 3}, {0, 0, 0}));   // a repeat
  // Equal to 0 under ==, yet a different placement: repeats are matched on the bits of the floats.
  l.statics.push_back(record(1, {1, 2, 3}, {0, -0.0f, 0}));  // -0.0: kept
  l.statics.push_back(record(1, {5, 5, 5}, {}, 1, false));  // not solid
  l.statics.push_back(record(2, {0, 0, 0}));  // no kept level
  l.statics.push_back(record(3, {0, 0, 0}));  // failed
  l.statics.push_back(record(9, {0, 0, 0}));  // past the list
  // `e` is copied on each add, so the later edits to origin and solid leave the stored entities
  // alone, while skin 2 carries over to all three. The report counts two of them because the first
  // is dropped as a repeat.
  auto e = entity(7, {1, 2, 3}, false);
  e.skin = 2;
  add_entity(l, e, 1);  // the same spot as a static: a repeat
  e.origin = {8, 8, 8};
  add_entity(l, e, 1);
  e.solid = false;
  e.origin = {9, 9, 9};
  add_entity(l, e, 1);

  // The crate's material is table index 5, which this turns into 11.
  const std::vector<uint32_t> remap = {0, 1, 2, 3, 4, 11};
  for (size_t threads : {1, 8})
  for (bool cover : {false, true}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    tesk::pool::set_threads(threads);
    tesk_bake::bake::report::Report rep;
    // The same `l` goes through four builds and is compared with afterwards, so build must leave
    // its models and placements intact.
    auto got = props::build(l, remap, rep, cover);
    const auto& p = got.props;
    if (!cover) {
      // The 43 placements are the 40 grass statics plus one each for model 2, model 3 and index 9.
      // The two repeats are one static and one entity, and the three solid placements are the
      // first crate, the -0.0 one and the entity at 8.
      EXPECT_EQ(rep.notes,
                (std::vector<std::string>{
                    "2 props and 0 doors placed by entities",
                    "2 entity props ask for a skin other than the first and are drawn with it",
                    "40 ground-cover props of 1 models left out: grass, plants, shrubs and vines",
                    "5 props of 1 models (1 with a detail ladder), 3 triangles at the finest detail",
                    "3 solid placements over 1 collision models of 2 triangles",
                    "43 placements name a model that did not decode",  // ground cover among them
                    "2 props left out: another is placed at the same spot and angle",
                    "2 prop collision triangles left out: they stop something other than the rest of their model"}));
      ASSERT_EQ(p.models.size(), 1u);
      const auto& m = p.models[0];
      EXPECT_EQ(m.name, "mdl/crate.rmdl");
      ASSERT_EQ(m.faces.size(), 2u);
      EXPECT_EQ(m.faces[0].material, 11u);  // through the remap
      EXPECT_EQ(m.faces[0].indices.size(), 9u);
      ASSERT_EQ(m.lods.size(), 2u);
      // A level holds its first face, its face count and the distance where it ends: the next
      // level's switch value, 50, times 9.6 gives 480. The last level has no successor, so it runs
      // to infinity.
      EXPECT_EQ(m.lods[0], (tesk_bake::ir::PropLod{0, 1, 50 * 9.6f}));
      EXPECT_EQ(m.lods[1], (tesk_bake::ir::PropLod{1, 1, std::numeric_limits<float>::infinity()}));
      EXPECT_EQ(m.surface, 1);  // metal is 2, shifted
      EXPECT_EQ(m.mass, 40);
      ASSERT_EQ(p.meshes.size(), 1u);
      EXPECT_EQ(p.meshes[0].vertices, l.models[1]->model.collision[0].vertices);
      ASSERT_EQ(p.instances.size(), 5u);
      // Statics: solid, -0.0, non-solid; then the entity props 8 and 9.
      EXPECT_EQ(p.instances[0].collision, 0u);
      // 0x20 from the collision part combined with 0x02 from the metal surface.
      EXPECT_EQ(p.instances[0].flags, 0x22u);  // the part's flags and metal's
      EXPECT_EQ(p.instances[0].entity, tesk_bake::ir::NONE);
      EXPECT_EQ(p.instances[0].solidity, 0);
      EXPECT_EQ(p.instances[1].position, (Vec3{1, 2, 3}));
      EXPECT_FALSE(p.instances[2].collision);
      EXPECT_EQ(p.instances[2].flags, 0u);
      EXPECT_EQ(p.instances[2].solidity, 2);
      EXPECT_EQ(p.instances[3].entity, 7u);
      EXPECT_EQ(p.instances[3].collision, 0u);
      EXPECT_FALSE(p.instances[4].collision);
      EXPECT_EQ(p.instances[4].solidity, 2);
    } else {
      // With ground cover kept, the 40 grass statics join the 5 crates, and 2 + 3 triangles give
      // 5. The line about left-out cover is gone, so the props line moves up from index 3 to 2.
      ASSERT_EQ(p.models.size(), 2u);
      EXPECT_EQ(p.models[0].name, "mdl/foliage/grass_a.rmdl");
      EXPECT_EQ(p.instances.size(), 45u);
      EXPECT_EQ(rep.notes[2], "45 props of 2 models (1 with a detail ladder), 5 triangles at the finest detail");
    }
    EXPECT_EQ(rep.props, p.instances.size());
    EXPECT_EQ(rep.prop_models, p.models.size());
  }
  tesk::pool::set_threads(0);
}

// Thousands of statics drawn from a few spots, angles and scales (-0.0 and a NaN among
// them), over kept, skipped and missing models, then entity props on the same spots: the
// instances are the first of each exact placement in order, posed by `axes_of`, at 1 and
// 8 threads.
TEST(PropsBuild, ManyPlacementsKeepTheFirstOfEachExactRepeat) {
  props::Loaded l;
  l.models.push_back(model("mdl/crate.rmdl", {lod_of({1}, 0)}));
  l.models.push_back(model("mdl/barrel.rmdl", {lod_of({2}, 0)}));
  l.models.emplace_back();  // failed
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The last spot is one float step away from {1, 2, 3}, and the last scale one step from 1, so
  // matching with a tolerance would merge them. Equal NaN spots must merge, which == would not do.
  const Vec3 spots[] = {{0, 0, 0}, {-0.0f, 0, 0}, {1, 2, 3}, {nan, 0, 0}, {1, 2, 3.0000002f}};
  const Vec3 turns[] = {{0, 0, 0}, {0, -0.0f, 0}, {30, 45, 60}, {0, 90, 0}};
  const float scales[] = {1, 2, 1.0000001f};
  uint32_t seed = 5;
  // Unsigned arithmetic wraps, so every run draws the same sequence. The shift drops the low bits,
  // which repeat with short periods in a generator of this kind.
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < 5000; ++i)
    l.statics.push_back(record(uint16_t(next() % 4), spots[next() % 5], turns[next() % 4], scales[next() % 3]));
  // These keep scale 1, so they can repeat only statics of scale 1. Model 2 is the failed one, and
  // its entities must give no instance.
  for (int i = 0; i < 300; ++i) add_entity(l, entity(uint32_t(i), spots[next() % 5], false, turns[next() % 4]), next() % 3);
  // The reference: an ordered set of the placements' bits.
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  std::set<std::array<uint32_t, 8>> seen;
  std::vector<std::pair<size_t, uint32_t>> want;  // (placement, model)
  // The model test comes first, so placements of failed or missing models do not enter the set.
  // The key is the model and the bits of seven floats; 2 models, 5 spots, 4 turns and 3 scales
  // allow at most 120 distinct keys.
  auto keep = [&](size_t at, size_t m, Vec3 o, Vec3 a, float s) {
    if (m < 2 && seen.insert({uint32_t(m), bits(o.x), bits(o.y), bits(o.z), bits(a.x), bits(a.y), bits(a.z), bits(s)}).second)
      want.emplace_back(at, uint32_t(m));
  };
  // Reads the stored records back instead of the drawn numbers, since C++ leaves open the order in
  // which the arguments of record() called next().
  for (size_t i = 0; i < l.statics.size(); ++i) {
    const auto& r = l.statics[i];
    keep(i, r.model(), r.origin(), r.angles(), r.scale());
  }
  for (size_t i = 0; i < l.entity_props.size(); ++i) {
    const auto& e = l.entity_props[i];
    // Entities are numbered after the statics, the same order in which build must emit instances,
    // so a static wins over an entity at the same placement.
    keep(l.statics.size() + i, l.entity_models[i], e.origin, e.angles, e.scale);
  }
  ASSERT_GT(want.size(), 100u);
  for (size_t threads : {1, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    tesk::pool::set_threads(threads);
    tesk_bake::bake::report::Report rep;
    const auto got = props::build(l, {}, rep, true);
    ASSERT_EQ(got.props.instances.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      const auto& inst = got.props.instances[k];
      const size_t at = want[k].first;
      const bool is_static = at < l.statics.size();
      const Vec3 o = is_static ? l.statics[at].origin() : l.entity_props[at - l.statics.size()].origin;
      const Vec3 a = is_static ? l.statics[at].angles() : l.entity_props[at - l.statics.size()].angles;
      EXPECT_EQ(inst.model, want[k].second) << k;
      // Compared as bits because a NaN is not equal to itself and -0.0 would pass for 0.
      EXPECT_EQ(bits(inst.position.x), bits(o.x)) << k;
      EXPECT_EQ(inst.rotation, props::axes_of(a)) << k;
      EXPECT_EQ(inst.entity, is_static ? tesk_bake::ir::NONE : uint32_t(at - l.statics.size())) << k;
    }
  }
  tesk::pool::set_threads(0);
}

// In these cases the second level is drawn when it has meshes, even if it has more triangles than
// the first (320 against 10). If it is empty or absent, the door falls back to level 0.
TEST(PropsBuild, DoorDetailLevel) {
  struct Case {
    std::vector<std::vector<uint64_t>> levels;  // per level its meshes' triangles
    std::string line;
  } cases[] = {
      {{{1200}, {450}, {150}}, "door d drawn at detail 1 of 3: 450 triangles over 1 meshes"},
      {{{800}, {120}}, "door d drawn at detail 1 of 2: 120 triangles over 1 meshes"},
      {{{800}, {}}, "door d drawn at detail 0 of 2: 800 triangles over 1 meshes"},
      {{{10}, {300, 20}, {}, {5}}, "door d drawn at detail 1 of 4: 320 triangles over 2 meshes"},
      {{{3}}, "door d drawn at detail 0 of 1: 3 triangles over 1 meshes"},
  };
  for (const auto& c : cases) {
    std::vector<mdl::Lod> lods;
    // Switch values 0, 10, 20 and so on are not negative, so no level is dropped for its switch
    // value.
    for (size_t i = 0; i < c.levels.size(); ++i) lods.push_back(lod_of(c.levels[i], float(i * 10)));
    props::Loaded l;
    l.models.push_back(model("d", lods));
    add_entity(l, entity(0, {}, true), 0);
    tesk_bake::bake::report::Report rep;
    auto got = props::build(l, {}, rep, false);
    ASSERT_EQ(rep.notes.size(), 4u);
    EXPECT_EQ(rep.notes[0], "0 props and 1 doors placed by entities");
    EXPECT_EQ(rep.notes[1], c.line);
    EXPECT_TRUE(got.props.models.empty());  // a door only
  }
}

TEST(PropsBuild, Doors) {
  props::Loaded l;
  l.models.push_back(model("mdl/door.rmdl", {lod_of({1}, 0)}, {box_part({0, 0, 0}, {2, 1, 4}, 0x20)}));
  l.models.push_back(model("mdl/door_flat.rmdl", {lod_of({1}, 0)}));
  l.models.push_back(model("mdl/never.rmdl", {lod_of({1}, -1)}));
  // Yaw 90: forward is +y, left -x.
  add_entity(l, entity(3, {10, 20, 30}, true, {0, 90, 0}, 2), 0);
  add_entity(l, entity(4, {10, 20, 30}, true, {0, 90, 0}, 2), 0);  // doors are never repeats
  add_entity(l, entity(5, {0, 0, 0}, true), 1);
  // The model's only level has a negative switch value, so this door is not built and is reported
  // among placements whose model did not decode.
  add_entity(l, entity(6, {0, 0, 0}, true), 2);
  add_entity(l, entity(7, {1, 1, 1}, false), 0);  // also a prop
  tesk_bake::bake::report::Report rep;
  auto got = props::build(l, {}, rep, false);
  EXPECT_EQ(rep.notes, (std::vector<std::string>{
                           "1 props and 3 doors placed by entities",
                           "door mdl/door.rmdl drawn at detail 0 of 1: 1 triangles over 1 meshes",
                           "door mdl/door_flat.rmdl drawn at detail 0 of 1: 1 triangles over 1 meshes",
                           "1 props of 1 models (0 with a detail ladder), 2 triangles at the finest detail",
                           "1 solid placements over 1 collision models of 2 triangles",
                           "1 placements name a model that did not decode"}));
  ASSERT_EQ(got.doors.doors.size(), 3u);
  ASSERT_EQ(got.doors.models.size(), 3u);
  const auto& m = got.doors.models[0];
  ASSERT_EQ(m.faces.size(), 1u);
  // Vertex (0.5, 0.25, 1) scaled by 2: 1 along forward (+y), 0.5 along left (-x), 2 up.
  EXPECT_NEAR(m.faces[0].vertices[1].position.x, 9.5, 1e-5);
  EXPECT_NEAR(m.faces[0].vertices[1].position.y, 21, 1e-5);
  EXPECT_NEAR(m.faces[0].vertices[1].position.z, 32, 1e-5);
  // The normal turns from +x to +y and stays at length 1 despite the scale of 2. The tangent turns
  // from +y to -x and keeps its sign component.
  EXPECT_NEAR(m.faces[0].vertices[0].normal.y, 1, 1e-6);
  EXPECT_NEAR((*m.faces[0].vertices[0].tangent)[0], -1, 1e-6);
  EXPECT_EQ((*m.faces[0].vertices[0].tangent)[3], -1);
  EXPECT_EQ(m.faces[0].material, 5u);
  EXPECT_EQ(m.face_rows, (std::vector<uint32_t>{tesk_bake::ir::NONE}));
  ASSERT_EQ(m.hulls.size(), 1u);
  EXPECT_EQ(m.hulls[0].kind, 3);
  EXPECT_EQ(m.hulls[0].flags, 0x22u);
  // The collision part has only four vertices; the hull is the full box around them, with 8
  // corners and 6 faces.
  EXPECT_EQ(m.hulls[0].points.size(), 8u);
  EXPECT_EQ(m.hulls[0].face_count(), 6u);
  const auto& d = got.doors.doors[0];
  // A door's model number is one more than its place in `got.doors.models`, so the third door has
  // number 3.
  EXPECT_EQ(d.model, 1u);
  EXPECT_EQ(got.doors.doors[2].model, 3u);
  ASSERT_TRUE(std::holds_alternative<tesk::DoorSwing>(d.kind));
  const auto& swing = std::get<tesk::DoorSwing>(d.kind);
  // The entity origin (10, 20, 30) in level axes (x, z, -y). The axis (0, 1, 0) is the map's up
  // direction after the same change.
  EXPECT_EQ(swing.hinge, (Vec3{10, 30, -20}));
  EXPECT_EQ(swing.degrees, 90);
  EXPECT_EQ(swing.axis, (Vec3{0, 1, 0}));
  EXPECT_EQ(d.speed, 200);
  EXPECT_EQ(d.wait, -1);
  EXPECT_EQ(d.trigger, tesk::DoorTrigger::Use);
  EXPECT_FALSE(d.trigger_box || d.team || d.gametypes);
  // Box corners (0..2, 0..1, 0..4) scaled by 2, turned: x in [8, 10], y in [20, 24], z in [30, 38];
  // level axes (x, z, -y).
  EXPECT_NEAR(d.lo.x, 8, 1e-5);
  EXPECT_NEAR(d.hi.x, 10, 1e-5);
  EXPECT_NEAR(d.lo.y, 30, 1e-5);
  EXPECT_NEAR(d.hi.y, 38, 1e-5);
  // Negating y swaps the ends of the range: 20 to 24 becomes -24 to -20, so lo and hi must be
  // taken after the axes change.
  EXPECT_NEAR(d.lo.z, -24, 1e-5);
  EXPECT_NEAR(d.hi.z, -20, 1e-5);
  // Two doors in the same pose each get their own copy of the model.
  EXPECT_EQ(got.doors.models[1], got.doors.models[0]);
  // Model 0 is also a prop: its drawn mesh and collision reach the prop as well as the door.
  const auto& source = l.models[0]->model;
  ASSERT_EQ(got.props.models.size(), 1u);
  ASSERT_EQ(got.props.models[0].faces.size(), 1u);
  // The prop keeps the model's own coordinates, since its pose is held by the instance. Posing the
  // doors must therefore work on copies and not touch the shared source.
  EXPECT_EQ(got.props.models[0].faces[0].vertices, source.lods[0].meshes[0].vertices);
  EXPECT_EQ(got.props.models[0].faces[0].indices, source.lods[0].meshes[0].indices);
  ASSERT_EQ(got.props.meshes.size(), 1u);
  EXPECT_EQ(got.props.meshes[0].vertices, source.collision[0].vertices);
  EXPECT_EQ(got.props.meshes[0].indices, source.collision[0].indices);
  // Without collision: no hull, the box of the drawn vertices (0..1, 0..0.5, 1).
  const auto& flat = got.doors.models[2];
  EXPECT_TRUE(flat.hulls.empty());
  const auto& fd = got.doors.doors[2];
  // The drawn vertices all have z = 1, so the box is flat, with lo.y equal to hi.y, and y from 0
  // to 0.5 becomes z from -0.5 to 0.
  EXPECT_EQ(fd.lo, (Vec3{0, 1, -0.5f}));
  EXPECT_EQ(fd.hi, (Vec3{1, 1, 0}));
}

}  // namespace
