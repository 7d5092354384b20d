// A synthetic game folder of materials, textures and studio models (bones, several LODs,
// skins, a two-solid PHY): models resolve through the material folders, their pieces
// are bone-posed and fitted, they place as lit meshes and hulls, and every failure lands
// in the report or the log.
#include <gtest/gtest.h>

#include "core/log.h"
#include "engines/source/mdl/model_writer.h"
#include "engines/source/phy/phy_writer.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/props/props.h"
#include "readers/entities/entities.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
#include "scene/report/report.h"

namespace {

namespace props = tesk_bake::source::props;
namespace scene = tesk_bake::source::scene;
namespace mw = tesk_test::mdlw;
namespace pw = tesk_test::phyw;

// VTF format 0 is RGBA8888, so 64 bytes hold 4 by 4 pixels of four channels, all opaque white.
std::vector<uint8_t> texture() {
  tesk_test::vtf::VtfWriter v;
  v.format = 0;
  v.data.assign(4 * 4 * 4, 255);
  return v.build();
}

// The mdl, vvd and vtx must agree on their counts: three meshes of four vertices make the 12 of
// each LOD. Tests change a field before calling put, which builds the bytes at that moment.
struct Model {
  mw::MdlDesc m;
  mw::VvdDesc v;
  mw::VtxDesc x;
  std::optional<std::vector<uint8_t>> phy;
  Model() {
    // Upper case, a leading "materials/" and backslashes in the folders have to be normalised
    // before these names match the files that Game writes.
    m.textures = {"Crate", "materials/models/X", "ghost"};
    m.dirs = {"models\\props\\", "models/shared/"};
    // Each row is a skin family that maps a mesh's material slot to a texture index: family 0 is
    // the identity, family 1 draws slot 0 with texture 1.
    m.skins = {{0, 1, 2}, {1, 1, 2}};
    // The box that the collision pieces are checked against; pieces that fall outside it are
    // dropped with a warning.
    m.hull_min = {-32, -32, 0}, m.hull_max = {32, 32, 64};
    mw::BoneDesc root, lid;
    root.name = "Root";
    lid.name = "lid", lid.parent = 0, lid.position = {0, 0, 10};
    m.bones = {root, lid};
    std::vector<mw::MeshDesc> meshes(3);
    for (int k = 0; k < 3; ++k) {
      meshes[k].material = k;
      meshes[k].lod_vertices = {4, 4, 4, 4};
    }
    m.bodyparts = {{meshes}};
    v.lods = 4;
    v.counts = {12, 12, 12, 12};
    // Mesh k owns vertices 4k to 4k+3. Vertex 5 gives x = 1 * 10 - 15 = -5, y = 1 * 10 - 15 = -5
    // and z = 2 * 20 = 40. No two positions coincide, and all lie inside the hull box.
    for (int i = 0; i < 12; ++i) {
      mw::VertexDesc s;
      s.position = {float(i % 4) * 10 - 15, float(i / 4) * 10 - 15, float(i % 3) * 20};
      s.normal = {0, 0, 1};
      v.vertices.push_back(s);
    }
    // The ids count from the start of each mesh's own four vertices, so one list of 0 to 3 serves
    // all three meshes.
    auto lod = [](float at, std::vector<uint16_t> ids) {
      mw::LodDesc l{at, {}};
      for (int k = 0; k < 3; ++k) l.meshes.push_back(mw::VtxMeshDesc{{mw::trilist(ids)}});
      return l;
    };
    x.bodyparts = {{{lod(0, {0, 1, 2, 0, 2, 3}), lod(10, {0, 1, 2}), lod(20, {0, 1, 3}), lod(30, {1, 2, 3})}}};
    phy = two_solids({0, 0, 0});
  }
  // Solids "root" and "lid" (file units are metres, y and z swapped on reading).
  static std::vector<uint8_t> two_solids(std::array<float, 3> at) {
    pw::PhyWriter w;
    pw::Solid a, b;
    a.ledges = {pw::tetra(at, 0.25f)};
    b.ledges = {pw::tetra(at, 0.25f)};
    w.solids = {a, b};
    // The solids find their bones by name whatever the case, as "LID" does for "lid". Only the
    // root names a surface, and the masses add up to 7.
    w.text = R"(solid { "index" "0" "name" "root" "mass" "5" "surfaceprop" "Wood" } solid { "index" "1" "name" "LID" "mass" "2" })";
    return w.build();
  }
  // The path has no extension, since the sibling files are found by their shared stem. Resetting
  // phy gives a model without collision data.
  void put(tesk_test::Scratch& dir, const std::string& path) const {
    dir.put(path + ".mdl", m.build());
    dir.put(path + ".vvd", v.build());
    dir.put(path + ".dx90.vtx", x.build());
    if (phy) dir.put(path + ".phy", *phy);
  }
};

// Write the files, call mount, then resolve. The table, texture cache and report are shared by all
// resolves of one Game, so what they hold accumulates over a test.
struct Game {
  tesk_test::Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  tesk_bake::bake::report::Report report;
  scene::MaterialTable table;
  std::optional<scene::TextureCache> textures;
  Game() {
    // This material and x.vmt draw the same texture and differ only in $surfaceprop, which is what
    // lets them merge while their surfaces stay apart.
    dir.put("materials/models/shared/crate.vmt", R"(VertexLitGeneric { $basetexture models/crate })");
    dir.put("materials/models/crate.vtf", texture());
    dir.put("materials/models/x.vmt", R"(VertexLitGeneric { $basetexture models/crate $surfaceprop metal })");
  }
  // Fills textures, which resolve dereferences without a check, so it has to run first.
  void mount() {
    vfs.add_path(dir.root.string());
    textures.emplace(vfs, 0);
  }
  std::optional<props::ResolvedModel> resolve(const std::string& name, std::optional<uint64_t> lod = std::nullopt) {
    return props::resolve(vfs, name, table, *textures, lod, report);
  }
};

TEST(PropResolve, MaterialsLodsAndPosedPieces) {
  Game g;
  Model model;
  model.put(g.dir, "models/props/crate");
  g.mount();
  tesk::log::Capture log;
  const auto r = g.resolve("models/props/crate.mdl");
  ASSERT_TRUE(r);
  // The missing "ghost" material goes to the report and leaves the log empty.
  EXPECT_TRUE(log.lines().empty());
  ASSERT_EQ(r->slots.size(), 3u);
  ASSERT_TRUE(r->slots[0] && r->slots[1] && r->slots[2]);
  // "crate" only under the second folder; "materials/models/x" as models/x; "ghost" in
  // neither folder, classified under the first.
  EXPECT_EQ(g.table.materials[r->slots[0]->first].name, "models/shared/crate");
  EXPECT_EQ(g.table.classified.count("models/x"), 1u);
  EXPECT_EQ(g.table.classified.count("models/props/ghost"), 1u);
  EXPECT_EQ(r->slots[0]->first, r->slots[1]->first) << "alike materials merge";
  EXPECT_NE(r->slots[0]->second, r->slots[1]->second) << "each keeps its surface";
  EXPECT_EQ(g.report.unresolved_textures, (std::vector<std::string>{"models/props/ghost (wanted models/props/ghost.vtf)"}));
  EXPECT_EQ(r->model.lod, 0u);
  EXPECT_EQ(r->surface_prop, "wood");
  EXPECT_EQ(r->mass, 7.0f);
  // The lid's piece moves with its bone, 10 units up; the root's stays.
  ASSERT_EQ(r->solids.size(), 2u);
  // The indices are piece, point and axis: this is the z of the first point.
  EXPECT_FLOAT_EQ(r->solids[0][0][2], 0.0f);
  EXPECT_FLOAT_EQ(r->solids[1][0][2], 10.0f);

  EXPECT_EQ(g.resolve("models/props/crate.mdl", 3)->model.lod, 3u);
  // Only LODs 0 to 3 exist, so a request for 9 is clamped to the last one.
  EXPECT_EQ(g.resolve("models/props/crate.mdl", 9)->model.lod, 3u);

  // Placed: skin 1 draws material 0 as family 1's slot 1.
  props::PropLight light;
  // The vertex normals point straight at this sun and a yaw leaves them so; the full 0.5 of linear
  // light encodes to sRGB as 0.735 * 255, rounded to 188.
  light.sun = props::Sun{{0, 0, 1}, {0.5f, 0.5f, 0.5f}};
  const auto [meshes, hulls] = props::place(*r, {100, 0, 0}, {0, 90, 0}, true, 1, light);
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_EQ(meshes[0].material, r->slots[1]->first);
  EXPECT_EQ(meshes[0].vertices[0].color, (std::array<uint8_t, 4>{188, 188, 188, 255}));
  EXPECT_EQ(hulls.size(), 2u);
  // Each tetrahedron becomes a hull of its own, with four faces.
  for (const auto& h : hulls) EXPECT_EQ(h.face_count(), 4u);
}

TEST(PropResolve, FailuresLandInTheReportOrTheLog) {
  Game g;
  Model off;
  off.phy = Model::two_solids({2.54f, 0, 0});  // 100 units along x
  off.put(g.dir, "models/off");
  Model bad_phy;
  // Three bytes are too few for a phy, but that costs the model only its collision data, whereas a
  // bad vvd below fails it entirely.
  bad_phy.phy = std::vector<uint8_t>{1, 2, 3};
  bad_phy.put(g.dir, "models/badphy");
  Model broken;
  broken.v.version = 5;
  broken.put(g.dir, "models/broken");
  g.mount();
  tesk::log::Capture log;

  const auto r = g.resolve("models/off.mdl");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->solids.empty());
  EXPECT_EQ(r->surface_prop, "wood") << "kept when the pieces are dropped";
  ASSERT_EQ(log.lines().size(), 1u);
  // Searching backwards from position 0 makes this a prefix test. The box joins both pieces: x
  // runs from 100 to 100 + 0.25 / 0.0254 = 109.84252, and z from the root's -9.84252 to the top of
  // the lid, 0 + 10 for its bone.
  EXPECT_EQ(log.lines()[0].rfind("WARN tesk_bake::source::props: models/off.mdl: phy hull [100, 0, -9.84252]..[109.84252, 9.84252, 10]", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("does not fit the model hull [-32, -32, 0]..[32, 32, 64], ignoring it"), std::string::npos);
  // Placed solid, it falls back to a hull of its sampled positions.
  const auto hulls = props::place(*r, {}, {}, true, 0, {}).second;
  ASSERT_EQ(hulls.size(), 1u);
  // One point for each of the 12 vertices.
  EXPECT_EQ(hulls[0].points.size(), 12u);

  // Without this the warning about models/off.mdl would still be in the list compared below.
  log.clear();
  const auto b = g.resolve("models/badphy.mdl");
  ASSERT_TRUE(b);
  // The surface name comes from the phy text, so it is lost with an unreadable phy.
  EXPECT_FALSE(b->surface_prop);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN tesk_bake::source::props: models/badphy.mdl: phy: truncated"}));

  EXPECT_FALSE(g.resolve("models/broken.mdl"));
  EXPECT_FALSE(g.resolve("models/nothere.mdl"));
  // A model that is found but cannot be read carries its reason; one that is absent has just its
  // path.
  EXPECT_EQ(g.report.unresolved_models,
            (std::vector<std::string>{"models/broken.mdl (vvd: vvd version 5 is not 4)", "models/nothere.mdl"}));
}

TEST(PropDoors, UsableDoorsSwingLockedOrOpenOnesBake) {
  Game g;
  Model model;
  model.put(g.dir, "models/props/crate");
  g.mount();
  // By index: 0 and 6 swing, 1 is locked, 2 starts open, 3 is removed by its fate, 4 and 5 share a
  // missing model, 7 has a wrong extension, 8 stands in the room and 9 is of another class. Entity
  // 0 also needs its path lowered and trimmed.
  const auto ents = tesk_bake::q3::entities::parse(R"(
    {"classname" "prop_door_rotating" "model" "Models/Props/Crate.MDL " "origin" "100 0 0"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdl" "origin" "0 0 0" "spawnflags" "2048"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdl" "origin" "0 50 0" "spawnpos" "1"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdl" "origin" "0 0 0"}
    {"classname" "prop_door_rotating" "model" "models/nothere.mdl" "origin" "0 0 0"}
    {"classname" "prop_door_rotating" "model" "models/nothere.mdl" "origin" "0 0 0"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdl" "origin" "0 0 8" "opendir" "2"
     "returndelay" "3" "speed" "-5" "spawnflags" "abc"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdx" "origin" "0 0 0"}
    {"classname" "prop_door_rotating" "model" "models/props/crate.mdl" "origin" "5 5 5"}
    {"classname" "prop_door" "model" "models/props/crate.mdl" "origin" "0 0 0"})");
  // Matched to entities by index. The list is shorter than the entities, and those past its end
  // are kept, as entity 6 shows.
  const std::vector<uint8_t> fates = {0, 0, 0, 3};
  // Entity 8 sits exactly on the upper corner, so the bounds count as inside.
  const std::optional<std::pair<tesk_bake::source::Vec3, tesk_bake::source::Vec3>> room{{{4, 4, 4}, {5, 5, 5}}};
  tesk_bake::source::bsp::Bsp map;
  tesk_bake::ir::SceneModel baked;
  tesk_bake::ir::Provenance symbols;
  const auto doors = props::add_prop_doors(map, g.vfs, ents, fates, g.table, *g.textures, baked, room, std::nullopt,
                                           std::nullopt, g.report, symbols);

  ASSERT_EQ(doors.size(), 2u);
  EXPECT_EQ(doors[0].origin, (tesk::Vec3{100, 0, 0}));
  const auto& swing0 = std::get<tesk::DoorSwing>(doors[0].door.kind);
  EXPECT_EQ(swing0.degrees, 90.0f);
  // The value when no returndelay is given.
  EXPECT_EQ(doors[0].door.wait, -1.0f);
  EXPECT_EQ(doors[0].door.trigger, tesk::DoorTrigger::Use);
  EXPECT_EQ(doors[0].door.lo.x, 100 + doors[0].model.bounds[0].x);
  // Door boxes are y-up, with (x, y, z) becoming (x, z, -y). The negation swaps the ends, so the
  // lowest z comes from the model's highest y.
  EXPECT_EQ(doors[0].door.lo.z, -doors[0].model.bounds[1].y);
  EXPECT_FALSE(doors[0].model.faces.empty());
  // An opendir of 2 reverses the swing. The speed of -5 is replaced by the default 100, and the
  // unreadable spawnflags do not lock the door.
  EXPECT_EQ(std::get<tesk::DoorSwing>(doors[1].door.kind).degrees, -90.0f);
  EXPECT_EQ(doors[1].door.wait, 3.0f);
  EXPECT_EQ(doors[1].door.speed, 100.0f);
  EXPECT_EQ(doors[1].origin, (tesk::Vec3{0, 8, 0}));

  // The posed-open door is baked turned by its swing about the yaw, at its origin.
  const auto r = g.resolve("models/props/crate.mdl");
  const auto open = props::place(*r, {0, 50, 0}, {0, 90, 0}, true, 0, props::PropLight::at(map, {0, 50, 0}, std::nullopt));
  // Both baked doors use the same model and so give equal face counts; the open one is the later
  // entity, which puts its faces last.
  ASSERT_EQ(baked.faces.size(), 2 * open.first.size());
  EXPECT_EQ(baked.faces.back().vertices, open.first.back().vertices);
  // One row per placed door, each naming its entity and the lowered path.
  ASSERT_EQ(symbols.sources.size(), 4u);
  // Rows follow entity order, 0, 1, 2 and 6, whether the door swings or is baked.
  EXPECT_EQ(symbols.sources[1].entity, 1u);
  EXPECT_EQ(symbols.strings[symbols.sources[1].name], "models/props/crate.mdl");
  // Row 0 belongs to a swinging door, which adds no faces to the baked scene, so the first baked
  // face points at row 1.
  EXPECT_EQ(baked.face_rows.front(), 1u);
  // A missing model is looked up once.
  EXPECT_EQ(g.report.unresolved_models, (std::vector<std::string>{"models/nothere.mdl"}));
  EXPECT_EQ(g.report.notes,
            (std::vector<std::string>{"2 model doors swing on the use key, 2 locked or open baked where they stand"}));

  tesk_bake::bake::report::Report quiet;
  props::add_prop_doors(map, g.vfs, {}, {}, g.table, *g.textures, baked, std::nullopt, std::nullopt, std::nullopt, quiet,
                        symbols);
  // With no doors at all the note is left out instead of reporting zeros.
  EXPECT_TRUE(quiet.notes.empty());
}

}  // namespace
