// The entity pass over a small in-memory map: props drawn into the world, unlisted
// and disabled entities, hurt volumes, water bodies, movers, doors, breakables and the
// glass overlay that joins one, with the summary notes.
#include "engines/source2/scene/pass/pass.h"

#include <gtest/gtest.h>

#include <map>

#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/model_writer.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using namespace scene;

// Runs the entity pass over maps built in memory and checks three places it writes to: the shared
// world model, the returned `PassOutput` and the report. `ent` turns key/value pairs into an
// entity, while `square_model` and `tetra_phys` serialise real resource bytes, so the pass parses
// them as it would a file. A test fills `files` and `entities` of a fresh `Map`, calls `run` once,
// then reads the results from the output and from the map's own members. Models sit at different
// heights, so a vertex position tells which entity a face came from.
RawEntity ent(std::vector<std::pair<std::string, std::string>> kv) {
  RawEntity e;
  for (auto& [k, v] : kv) e.keys[k] = v;
  return e;
}

// One draw call of a 20-unit square (two triangles) at height z.
std::vector<uint8_t> square_model(float z, const std::string& material = "materials/a.vmat") {
  using namespace test;
  // Corners run counter-clockwise seen from +z. The draw call and buffer counts further down (4
  // vertices of 12 bytes, 6 indices of 2 bytes) are written by hand and must change with these
  // arrays.
  const std::vector<float> pos = {0, 0, z, 20, 0, z, 20, 20, z, 0, 20, z};
  std::vector<uint8_t> idx;
  // Indices are stored low byte first as 16-bit values; both triangles share corners 0 and 2.
  for (uint16_t v : {0, 1, 2, 0, 2, 3}) idx.insert(idx.end(), {uint8_t(v), uint8_t(v >> 8)});
  ModelSpec m;
  m.meshes.push_back({mesh_data({draw_call(0, 4, 0, 6, {0}, 0, material)}), {{f32s(pos), 4, 12, {field("POSITION", 6, 0)}}}, {{idx, 6, 2}}, {}});
  return model_file(m);
}

// A resource whose only block is a PHYS shape of one tetrahedron with corner `at` and
// sides `size`.
std::vector<uint8_t> tetra_phys(std::array<float, 3> at, float size) {
  using namespace test;
  const float pts[] = {at[0], at[1], at[2], at[0] + size, at[1], at[2],
                       at[0], at[1] + size, at[2], at[0], at[1], at[2] + size};
  // Corner 0 is `at`, and corners 1, 2 and 3 lie along +x, +y and +z. Each face is wound so that
  // its right-hand normal points out of the solid: {0, 2, 1} faces -z.
  const uint8_t tri[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  std::vector<uint8_t> edges, faces;
  for (uint8_t f = 0; f < 4; ++f) {
    // Index of the face's first edge; an edge record takes 4 bytes, so the bases are 0, 3, 6 and
    // 9.
    const uint8_t base = uint8_t(edges.size() / 4);
    // Each record holds the next edge round the face, a 0, the start corner and the face number.
    // The modulo closes the loop: on face 1 (base 3) the last edge, 5, points back to 3.
    for (uint8_t k = 0; k < 3; ++k) edges.insert(edges.end(), {uint8_t(base + (k + 1) % 3), 0, tri[f][k], f});
    faces.push_back(base);
  }
  auto blob = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return kv3::Value{kv3::Blob{std::vector<uint8_t>(b, b + n)}};
  };
  const kv3::Value hull = obj({{"m_VertexPositions", blob(pts, sizeof pts)},
                               {"m_Edges", blob(edges.data(), edges.size())},
                               {"m_Faces", blob(faces.data(), faces.size())}});
  const kv3::Value shape =
      obj({{"m_parts", arr({obj({{"m_rnShape", obj({{"m_hulls", arr({obj({{"m_Hull", hull}})})}, {"m_meshes", arr({})}})}})})}});
  return resource_file({{"PHYS", kv3_block(shape)}});
}

// Everything the pass reads and writes, kept alive past the call so that tests can inspect it.
// Member order matters, because members initialise in declaration order: `textures` and
// `materials` are built from `read`, and `emit` from `world`. The reader captures `this`, so a
// copied `Map` would still look into the files of the first one.
struct Map {
  std::vector<RawEntity> entities;
  bake::report::Report report;
  std::map<std::string, std::vector<uint8_t>> files;
  ResourceReader read = [this](std::string_view name) -> std::optional<resource::Resource> {
    // The lookup is exact, so file keys must be spelled the way the pass asks for them: lower case
    // with forward slashes.
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    return resource::Resource::parse(it->second);
  };
  Textures textures{read, 0};
  Materials materials{read};
  ir::Provenance provenance;
  ir::SceneModel world;
  Emit emit{.model = world};
  phys::Surfaces surfaces;
  std::vector<tesk::BakedClimb> climbs;
  PhysCounts totals;
  std::vector<tesk::BakedSite> sites;
  PassOutput run() {
    // The fields are filled by position, so a field added to `PassInput` needs its value at the
    // same place here.
    return entity_pass(PassInput{read, entities, report, std::nullopt, materials, textures, provenance, emit, surfaces,
                                 climbs, {}, std::nullopt, totals, sites});
  }
};

TEST(S2EntityPass, ModelsThatDoNotResolve) {
  Map m;
  // `files` stays empty, so a model that is looked up cannot resolve. The entities differ in
  // whether the pass gets that far, and in which tally they end up.
  m.entities = {ent({{"classname", "prop_static"}, {"model", "Models\\Crate.VMDL"}}),
                ent({{"classname", "info_target"}, {"model", "models/a.vmdl"}}),
                ent({{"classname", "func_wall"}, {"model", "models/a.vmdl"}}),
                ent({{"classname", "prop_dynamic"}, {"model", "models/b.vmdl"}, {"startdisabled", " 1 "}}),
                ent({{"classname", "prop_dynamic"}, {"model", "models/b.mdl"}}),
                ent({{"classname", "func_buyzone"}, {"model", "maps/x/entities/zone.vmdl"}})};
  PassOutput out = m.run();
  // Comparing the whole list also shows that the disabled prop and the one with a .mdl path add no
  // entry. The path is reported in its normalised form.
  EXPECT_EQ(m.report.unresolved_models, std::vector<std::string>{"models/crate.vmdl: missing"});
  EXPECT_EQ(m.report.dropped_brush_entities["info_target"], 1u);
  EXPECT_EQ(m.report.dropped_brush_entities["func_wall"], 1u) << "a brush class with a prop model";
  EXPECT_EQ(m.report.dropped_brush_entities["func_buyzone (no physics hull)"], 1u);
  ASSERT_EQ(out.jobs.size(), 1u);
  // The first job is the default one and exists even when nothing was placed; jobs for separate
  // models follow it.
  EXPECT_EQ(out.jobs[0], ir::Job{});
  ASSERT_FALSE(m.report.notes.empty());
  EXPECT_EQ(m.report.notes.back(),
            "0 entity props placed, 1 entities start disabled, 0 drawn but never solid, 0 props a player walks through, "
            "0 draw calls in a skin of their own, 0 breakable by their model's prop_data");
}

TEST(S2EntityPass, PropsMoversAndBreakables) {
  Map m;
  m.files["models/box.vmdl"] = square_model(0);
  m.files["models/props/breakable_box.vmdl"] = square_model(50);
  m.files["maps/x/entities/lift.vmdl"] = square_model(100);
  m.entities = {ent({{"classname", "prop_dynamic"}, {"model", "models/box.vmdl"}, {"rendercolor", "255 0 0"}}),
                ent({{"classname", "prop_dynamic"}, {"model", "models/props/breakable_box.vmdl"}, {"health", "-20"}}),
                ent({{"classname", "func_movelinear"}, {"model", "maps/x/entities/lift.vmdl"},
                     {"movedir", "0 90 0"}, {"movedistance", "64"}})};
  PassOutput out = m.run();
  // The plain prop draws into the world, tinted red by its render colour.
  ASSERT_EQ(m.world.faces.size(), 1u);
  // A render colour of 255 0 0 leaves nothing in the green channel.
  EXPECT_EQ(m.world.faces[0].vertices[0].color[1], 0);
  ASSERT_EQ(m.world.face_rows.size(), 1u);
  // A face row is an index into `provenance.sources`, which tells props (5 here) from brush
  // entities (2 below).
  EXPECT_EQ(m.provenance.sources[m.world.face_rows[0]].kind, 5);
  // The breakable prop and the mover get models of their own, with a job each.
  ASSERT_EQ(out.models.size(), 2u);
  ASSERT_EQ(out.jobs.size(), 3u);
  ASSERT_EQ(out.breakables.size(), 1u);
  // Negative health is held at 0, not replaced by the 1 that a missing key gives.
  EXPECT_EQ(out.breakables[0].health, 0u);
  // Model numbers run one ahead of the index in `out.models`: the breakable's 1 is `models[0]` and
  // the mover's 2 is `models[1]`.
  EXPECT_EQ(out.breakables[0].model, 1u);
  EXPECT_EQ(out.jobs[1], (ir::Job{ir::Owner{.breakable = 0}, 1, {}}));
  EXPECT_FLOAT_EQ(out.breakables[0].lo.y, 50) << "the body box is in level axes";
  ASSERT_EQ(out.movers.size(), 1u);
  EXPECT_EQ(out.jobs[2], (ir::Job{ir::Owner{.mover = 0}, 2, {}}));
  // `movedir` holds angles: yaw 90 points along Source 2 +y, which is -z in level axes, so a
  // distance of 64 ends at z -64.
  EXPECT_NEAR(out.movers[0].path[1].offset.z, -64, 1e-4);
  EXPECT_EQ(m.provenance.sources[out.models[1].face_rows[0]].kind, 2) << "brush entities are faces";
  EXPECT_EQ(m.report.notes[0], "0 swing doors and 1 breakables from entities");
}

TEST(S2EntityPass, WaterBodiesAndHurtVolumes) {
  Map m;
  m.files["maps/x/entities/water.vmdl"] = tetra_phys({0, 0, 0}, 40);
  m.files["maps/x/entities/bad.vmdl"] = test::resource_file({{"PHYS", {1, 2, 3}}});
  m.entities = {ent({{"classname", "func_water"}, {"model", "maps/x/entities/water.vmdl"}, {"origin", "0 0 100"}}),
                ent({{"classname", "func_water"}, {"model", "maps/x/entities/bad.vmdl"}}),
                ent({{"classname", "trigger_hurt"}, {"model", "maps/x/entities/water.vmdl"}, {"damage", "300"}}),
                ent({{"classname", "trigger_hurt"}, {"model", "maps/x/entities/water.vmdl"}, {"damage", "-5"}}),
                ent({{"classname", "trigger_hurt"}, {"model", "maps/x/entities/bad.vmdl"}})};
  PassOutput out = m.run();
  ASSERT_EQ(out.water.size(), 1u);
  // Water keeps Source 2 axes: the origin lifts z 0..40 to 100..140. The hurt volume below, from
  // the same model, is turned into level axes.
  EXPECT_EQ(out.water[0].min, (std::array<float, 3>{0, 0, 100}));
  EXPECT_EQ(out.water[0].max, (std::array<float, 3>{40, 40, 140}));
  // Two entities use the unreadable model, yet it is noted once, and no summary note is added when
  // its counts are all zero.
  ASSERT_EQ(m.report.notes.size(), 1u);
  EXPECT_TRUE(m.report.notes[0].starts_with("maps/x/entities/bad.vmdl: ")) << m.report.notes[0];
  // Only the damage of 300 yields a volume; the healing one and the one without a hull are tallied
  // as dropped.
  ASSERT_EQ(out.hurts.size(), 1u);
  EXPECT_EQ(out.hurts[0].kind, (tesk::HurtKind{tesk::HurtKill{}}));
  EXPECT_FLOAT_EQ(out.hurts[0].lo.z, -40) << "level axes";
  EXPECT_EQ(m.report.dropped_brush_entities["trigger_hurt (heals)"], 1u);
  EXPECT_EQ(m.report.dropped_brush_entities["trigger_hurt (no physics hull)"], 1u);
}

TEST(S2EntityPass, GlassOverlaysAndSolidity) {
  Map m;
  m.files["materials/glass.vmat"] = test::kv3_resource(test::material_value({.name = "materials/glass.vmat", .shader = "csgo_glass.vfx"}));
  m.files["maps/x/entities/pane.vmdl"] = square_model(0);
  // Same 20-unit footprint as the pane and 4 units above it, whereas the far one is 500 away.
  m.files["maps/x/entities/near.vmdl"] = square_model(4, "materials/glass.vmat");
  m.files["maps/x/entities/far.vmdl"] = square_model(500, "materials/glass.vmat");
  m.files["maps/x/entities/wall.vmdl"] = square_model(900);
  m.entities = {ent({{"classname", "func_breakable"}, {"model", "maps/x/entities/pane.vmdl"}}),
                ent({{"classname", "func_brush"}, {"model", "maps/x/entities/near.vmdl"}}),
                ent({{"classname", "func_brush"}, {"model", "maps/x/entities/far.vmdl"}}),
                ent({{"classname", "func_wall"}, {"model", "maps/x/entities/wall.vmdl"}, {"solidity", "1"}})};
  PassOutput out = m.run();
  ASSERT_EQ(out.breakables.size(), 1u);
  EXPECT_EQ(out.breakables[0].health, 1u);
  EXPECT_EQ(out.breakables[0].kind, tesk::BreakableKind::Other);
  // The near pane joins the breakable; the far one and the never-solid wall go to the world.
  ASSERT_EQ(out.models.size(), 2u);
  ASSERT_EQ(out.jobs.size(), 3u);
  // The overlay keeps a model of its own, number 2, but its job names the pane's breakable as
  // owner, which ties the two together.
  EXPECT_EQ(out.jobs[2], (ir::Job{ir::Owner{.breakable = 0}, 2, {}}));
  ASSERT_EQ(m.world.faces.size(), 2u);
  // World faces follow entity order: the far glass, then the wall.
  EXPECT_EQ(m.world.faces[0].vertices[0].position.z, 500);
  EXPECT_EQ(m.world.faces[1].vertices[0].position.z, 900);
  EXPECT_EQ(m.world.face_rows.size(), 2u);
  EXPECT_EQ(m.report.notes[0], "1 glass brush overlays break with the pane behind them");
  EXPECT_EQ(m.report.notes[2],
            "0 entity props placed, 0 entities start disabled, 1 drawn but never solid, 0 props a player walks through, "
            "0 draw calls in a skin of their own, 0 breakable by their model's prop_data");
}

}  // namespace
}  // namespace tesk_bake::source2
