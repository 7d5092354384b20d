// The prop passes over in-memory maps and a game folder of small models: static props
// (order, vertex budget, solidity, skybox culling, the shared cache), detail sprites and
// models, dynamic props (round fates, door parents and animations) and physics props
// (shared prop models, motion and solidity).
#include <gtest/gtest.h>

#include <cmath>

#include "engines/source/bsp/bsp.h"
#include "engines/source/bsp/map_writer.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/bake/synthetic_game.h"
#include "engines/source/props/props.h"
#include "engines/source/vfs/vfs.h"
#include "readers/entities/entities.h"
#include "readers/pk3/scratch.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace props = tesk_bake::source::props;
namespace scene = tesk_bake::source::scene;
using tesk_bake::source::Vec3;
using tesk_test::vbsp::Bytes;
using tesk_test::vbsp::put_f32;
using tesk_test::vbsp::put_i32;
using tesk_test::vbsp::put_u16;

// A model of `n` vertices (a strip of triangles over all of them) in the hull box.
void put_model(tesk_test::Scratch& t, const std::string& path, int n, Vec3 lo, Vec3 hi) {
  // Vertices cycle through the box corners: x changes at every step, y at every second, and z is
  // high at every third. Eight vertices already reach both ends of each axis, and larger counts
  // repeat positions, which raises the vertex cost without changing the shape.
  std::vector<std::array<float, 3>> positions;
  for (int i = 0; i < n; ++i)
    positions.push_back({lo[0] + (hi[0] - lo[0]) * float(i % 2), lo[1] + (hi[1] - lo[1]) * float((i / 2) % 2),
                         lo[2] + (hi[2] - lo[2]) * float(i % 3 == 0)});
  std::vector<uint16_t> ids;
  // Each vertex with the next two makes a triangle, so n vertices give n - 2 of them.
  for (int i = 0; i + 2 < n; ++i) ids.insert(ids.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
  tesk_test::source_game::put_model(t, path, tesk_test::source_game::model_files(positions, ids, lo, hi));
}

// What the passes share: the model files, the search path, the material and texture tables, the
// report and the symbol rows. Results add up across calls on one Game, so a test that needs fresh
// counts makes a new one. Call mount before running a pass, since the passes dereference textures.
struct Game {
  tesk_test::Scratch dir;
  tesk_bake::source::vfs::SourceVfs vfs;
  tesk_bake::bake::report::Report report;
  tesk_bake::bake::report::Options options;
  scene::MaterialTable table;
  std::optional<scene::TextureCache> textures;
  tesk_bake::ir::Provenance symbols;
  Game() {
    // Sizes and vertex counts are chosen together for the budget test. The box is centred on its
    // origin in x and y, so its lowest x is the prop's origin minus 8.
    put_model(dir, "models/big", 600, {0, 0, 0}, {60, 60, 60});
    put_model(dir, "models/mid", 500, {0, 0, 0}, {40, 40, 40});
    put_model(dir, "models/small", 300, {0, 0, 0}, {10, 10, 10});
    put_model(dir, "models/box", 8, {-8, -8, 0}, {8, 8, 16});
    put_model(dir, "models/tiny", 8, {0, 0, 0}, {10, 10, 10});
    put_model(dir, "models/crate", 8, {0, 0, 0}, {40, 40, 40});
  }
  // The texture cache is built here because it takes the file system, and tests may add files of
  // their own before this point.
  void mount() {
    vfs.add_path(dir.root.string());
    textures.emplace(vfs, 0);
  }
};

// Names fill a fixed 128-byte field padded with zeros. At most 127 bytes are copied, so a long
// name still ends in a zero.
Bytes name_field(const std::string& s) {
  Bytes b(128, 0);
  std::memcpy(b.data(), s.data(), std::min<size_t>(s.size(), 127));
  return b;
}

// One static prop record in brief; first_leaf and leaf_count select a range of the leaf list
// passed to with_static, not leaf numbers.
struct Prop {
  uint16_t model = 0;
  Vec3 origin{};
  uint8_t solid = 2;  // a bounding-box solid: it collides without a .phy
  uint16_t first_leaf = 0, leaf_count = 0;
};

// Packs a static prop lump in the order it is read: model names, leaf list, then the props, each
// part led by its count. A prop's model is an index into the names.
bsp::Bsp with_static(const std::vector<std::string>& dict, const std::vector<Prop>& ps, std::vector<uint16_t> leaves = {}) {
  Bytes b;
  put_i32(b, int32_t(dict.size()));
  for (const auto& n : dict) {
    const Bytes f = name_field(n);
    b.insert(b.end(), f.begin(), f.end());
  }
  put_i32(b, int32_t(leaves.size()));
  for (uint16_t l : leaves) put_u16(b, l);
  put_i32(b, int32_t(ps.size()));
  for (const Prop& p : ps) {
    // A record takes 56 bytes: 24 for origin and angles, 6 for model and leaf range, 2 for
    // solidity and flags, 4 for the skin and 20 for five floats. Leaving out a zero field would
    // shift everything after it.
    for (float v : p.origin) put_f32(b, v);
    for (int k = 0; k < 3; ++k) put_f32(b, 0);
    put_u16(b, p.model);
    put_u16(b, p.first_leaf);
    put_u16(b, p.leaf_count);
    b.push_back(p.solid);
    b.push_back(0);
    put_i32(b, 0);
    for (int k = 0; k < 5; ++k) put_f32(b, 0);
  }
  bsp::Bsp m;
  m.game_lumps.push_back({bsp::SPRP, 0, 4, std::move(b)});
  return m;
}

// Runs the pass into a world that is then thrown away, for tests that look at the report and the
// stage names. Stage names are copied because the callback receives a view.
void run_static(Game& g, const bsp::Bsp& m, std::vector<std::string>* stages = nullptr,
                const std::optional<props::Room>& room = std::nullopt) {
  tesk_bake::ir::SceneModel world;
  const tesk::Progress progress = [&](std::string_view s, float) {
    if (stages) stages->emplace_back(s);
  };
  props::add_static_props(m, g.vfs, g.table, *g.textures, world, room, std::nullopt, g.options, g.report, progress,
                          g.symbols);
}

TEST(SourceStaticProps, NoLumpNoProgressAndTheSharedCache) {
  Game g;
  g.mount();
  std::vector<std::string> stages;
  // A map without the lump must return before reporting any progress, so the same list can serve
  // the second run.
  run_static(g, bsp::Bsp{}, &stages);
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(g.report.notes.empty());

  // Entries 0 and 1 differ only in case and share one model. Entry 2 has no file and is placed
  // twice, yet it is listed once as unresolved.
  const bsp::Bsp m = with_static({"Models/Box.mdl", "models/box.mdl", "models/missing.mdl"},
                                 {{0}, {1}, {2}, {2}});
  run_static(g, m, &stages);
  EXPECT_EQ(stages.front(), "props");
  EXPECT_EQ(g.report.props, 2u);
  EXPECT_EQ(g.report.prop_models, 1u) << "two spellings of one path resolve once";
  EXPECT_EQ(g.report.unresolved_models, std::vector<std::string>{"models/missing.mdl"});
  EXPECT_EQ(g.report.notes, (std::vector<std::string>{"2 static props collide as convex hulls",
                                                      "0 static props lit from leaf ambient cubes (2 without a sample)"}));
}

TEST(SourceStaticProps, VertexBudgetSkipsTheCostlyAndKeepsWhatFits) {
  struct Case {
    uint64_t budget;
    uint8_t mid_solid;
    uint64_t placed, left, left_solid;
  };
  // With a budget of 1000, big takes 600, mid would bring it to 1100 and is skipped, and small
  // still fits at 900. Mid counts as solid only when its solid byte is set. A budget of 0 sets no
  // limit, so all three are placed.
  for (const Case& c : std::vector<Case>{{1000, 6, 2, 1, 1}, {1000, 0, 2, 1, 0}, {0, 6, 3, 0, 0}}) {
    Game g;
    g.mount();
    g.options.prop_budget = c.budget;
    tesk_bake::ir::SceneModel world;
    // Listed smallest first; placed by volume per vertex: big (360), mid (128), small (3.3).
    const bsp::Bsp m = with_static({"models/small.mdl", "models/mid.mdl", "models/big.mdl"},
                                   {{0}, {1, {}, c.mid_solid}, {2}});
    props::add_static_props(m, g.vfs, g.table, *g.textures, world, std::nullopt, std::nullopt, g.options, g.report, {},
                            g.symbols);
    EXPECT_EQ(g.report.props, c.placed) << c.budget;
    EXPECT_EQ(g.report.props_left_out, c.left) << c.budget;
    EXPECT_EQ(g.report.props_left_out_solid, c.left_solid) << c.budget;
    // Rows in placement order, each naming its record.
    ASSERT_FALSE(g.symbols.sources.empty());
    // Big is the third record and small the first, so the rows must run from index 2 to index 0
    // whether or not mid was placed.
    EXPECT_EQ(g.symbols.sources.front().index, 2u);
    EXPECT_EQ(g.symbols.sources.back().index, 0u);
    EXPECT_EQ(g.symbols.sources.front().model, 0u);
    EXPECT_EQ(g.symbols.sources.front().kind, uint8_t(tesk::symbols::SourceKind::Prop));
  }
}

TEST(SourceStaticProps, SolidByteAndSkyboxLeaves) {
  Game g;
  g.mount();
  tesk_bake::ir::SceneModel world;
  // Leaf 2 is the one leaf marked as part of the skybox room.
  const std::vector<uint8_t> member = {0, 0, 1};
  // Every prop here stands at a corner of this box, yet one is culled: with a member table given,
  // the leaves decide.
  const props::Room room{&member, {0, 0, 0}, {1, 1, 1}};
  // Leaves list [1, 2, 9]: the third prop's range reaches leaf 2 of the room.
  const bsp::Bsp m = with_static({"models/box.mdl"}, {{0, {}, 0}, {0, {}, 2, 0, 1}, {0, {}, 2, 0, 2}, {0, {}, 2, 2, 5}},
                                 {1, 2, 9});
  // The last prop's range starts at entry 2 and runs past the three-entry list, and leaf 9 lies
  // past the member table. Neither counts as being in the room, so the prop stays.
  props::add_static_props(m, g.vfs, g.table, *g.textures, world, room, std::nullopt, g.options, g.report, {}, g.symbols);
  EXPECT_EQ(g.report.props, 3u);
  EXPECT_EQ(world.hulls.size(), 2u) << "solid byte 0 draws without a hull";
  EXPECT_EQ(world.faces.size(), 3u);
  EXPECT_EQ(g.report.notes, (std::vector<std::string>{"3d skybox room culled: 1 static props",
                                                      "2 static props collide as convex hulls",
                                                      "0 static props lit from leaf ambient cubes (3 without a sample)"}));
}

// One detail object. The fourth lighting byte is a signed exponent for the other three, and index
// refers to the models or the sprites depending on type.
struct Object {
  Vec3 origin{};
  float yaw = 0;
  uint16_t index = 0;
  std::array<uint8_t, 4> lighting{255, 255, 255, 0};
  uint8_t orientation = 0, type = 1;
  float scale = 1;
};

// Packs a detail prop lump: model names, sprites, then objects, each part led by its count.
bsp::Bsp with_detail(const std::vector<std::string>& models, size_t sprites, const std::vector<Object>& objects) {
  Bytes b;
  put_i32(b, int32_t(models.size()));
  for (const auto& n : models) {
    const Bytes f = name_field(n);
    b.insert(b.end(), f.begin(), f.end());
  }
  put_i32(b, int32_t(sprites));
  // The upper-left corner (-4, 8), the lower-right corner (4, 0) and their texture coordinates.
  // These corners are where the cross test gets its -4 and 8.
  for (size_t i = 0; i < sprites; ++i)
    for (float v : {-4.0f, 8.0f, 4.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f}) put_f32(b, v);
  put_i32(b, int32_t(objects.size()));
  for (const Object& o : objects) {
    // Records are 52 bytes and start as zeros, so the fields not set here read as 0. The head
    // fills the first 32 bytes; the rest is written at fixed offsets.
    Bytes r(52, 0);
    Bytes head;
    for (float v : o.origin) put_f32(head, v);
    for (float v : {0.0f, o.yaw, 0.0f}) put_f32(head, v);
    put_u16(head, o.index);
    put_u16(head, 0);
    head.insert(head.end(), o.lighting.begin(), o.lighting.end());
    std::copy(head.begin(), head.end(), r.begin());
    r[40] = o.orientation;
    r[44] = o.type;
    std::memcpy(&r[48], &o.scale, 4);
    b.insert(b.end(), r.begin(), r.end());
  }
  bsp::Bsp m;
  m.game_lumps.push_back({bsp::DPRP, 0, 4, std::move(b)});
  return m;
}

TEST(SourceDetailProps, SpritesModelsAndTheRoom) {
  Game g;
  // The worldspawn below names a detail material made of blanks, which counts as none, so this
  // default path has to exist.
  g.dir.put("materials/detail/detailsprites.vmt", std::string("UnlitGeneric { $basetexture detail/x }"));
  g.mount();
  tesk_bake::ir::SceneModel world;
  // Without a member table the box decides, and a point on its boundary counts as inside.
  const props::Room room{nullptr, {100, 100, 0}, {200, 200, 50}};
  const bsp::Bsp m = with_detail({"models/box.mdl"}, 1,
                                 {{{0, 0, 0}, 45, 0, {128, 64, 255, uint8_t(-1)}, 1, 2},  // cross, screen-aligned
                                  {{10, 0, 0}, 0, 0, {255, 255, 255, 0}, 0, 3, 0},       // star, scale 0 → 1
                                  {{200, 150, 50}},                                       // on the room's boundary
                                  {{20, 0, 0}, 0, 0, {}, 0, 0},                           // a model
                                  {{30, 0, 0}, 0, 5}});                                   // no such sprite
  const auto ents = tesk_bake::q3::entities::parse("{\"classname\" \"worldspawn\" \"detailmaterial\" \"   \"}");
  props::add_detail_props(m, g.vfs, ents, g.table, *g.textures, world, room, std::nullopt, g.options, g.report, g.symbols);
  // Two sprites and one model remain of five objects: one is culled with the room, and one names
  // sprite 5 when there is a single sprite.
  ASSERT_EQ(world.faces.size(), 3u);
  EXPECT_EQ(g.report.notes,
            std::vector<std::string>{"1 detail models and 2 detail sprites from detail/detailsprites, kept at every distance"});
  // The cross turns 0 and 90 degrees, not the object's yaw.
  const auto& cross = world.faces[0];
  // A cross is two quads of four vertices; the star further down is three, hence its 12.
  ASSERT_EQ(cross.vertices.size(), 8u);
  EXPECT_NEAR(cross.vertices[0].normal.x, 1, 1e-6);
  EXPECT_NEAR(cross.vertices[4].normal.y, 1, 1e-6);
  EXPECT_NEAR(cross.vertices[0].position.y, -4, 1e-5);  // upper-left x along (0, 1, 0)
  EXPECT_EQ(cross.vertices[0].position.z, 8);
  EXPECT_EQ(cross.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  const uint32_t c = props::detail_color({128, 64, 255, uint8_t(-1)});
  // The exponent of -1 halves each channel: red is 128 / 2 / 255 = 128 / 510, and blue is 0.5.
  // Channels are then encoded to sRGB and packed with red in the lowest byte.
  EXPECT_EQ(c, 0xFF000000u | scene::srgb_byte(0.5f) << 16 | scene::srgb_byte(64.0f / 510) << 8 | scene::srgb_byte(128.0f / 510));
  EXPECT_EQ(cross.vertices[0].color, (std::array<uint8_t, 4>{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255}));
  EXPECT_EQ(world.faces[1].vertices.size(), 12u);
  EXPECT_TRUE(world.hulls.empty()) << "detail models do not collide";
  EXPECT_EQ(g.symbols.sources.size(), 3u);
  EXPECT_EQ(g.symbols.sources[0].model, tesk_bake::ir::NONE);
  EXPECT_EQ(g.symbols.strings[g.symbols.sources[0].name], "detail");
}

std::vector<tesk_bake::q3::entities::RawEntity> entities(const std::string& text) {
  return tesk_bake::q3::entities::parse(text);
}

TEST(SourceDynamicProps, FatesParentsAndAnimations) {
  Game g;
  g.mount();
  bsp::Bsp m;
  bsp::Model world, door;
  // The door's box is local to its origin at x = 100, so in the world it spans 100 to 116. A lamp
  // at 134 has its near side at 126, 10 away, and one at 144 is 20 away.
  door.mins = {0, 0, 0}, door.maxs = {16, 16, 16};
  m.models = {world, door};
  std::vector<tesk_bake::ir::SceneModel> models(2);
  // The key is lower case while the entities say "Gate" and "GATE", so the lookup has to ignore
  // case.
  const std::map<std::string, props::DoorParent> parents = {{"gate", {1, {100, 0, 0}}}};
  const std::string box = "\"model\" \"models/box.mdl\"";
  const auto ents = entities(
      "{\"classname\" \"func_door\" \"targetname\" \"Gate\" \"OnOpen\" \"lamp*,SETANIMATION,open\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\"}"                          // fate 4
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\" \"solid\" \"0\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\" \"solid\" \"6\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\" \"parentname\" \"train\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\" \"StartDisabled\" \"1\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"0 0 0\" \"StartDisabled\" \"1.0\"}"
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"134 0 0\" \"targetname\" \"lamp1\"}"  // 10 from the door box
      "{\"classname\" \"prop_dynamic\" " + box + " \"origin\" \"144 0 0\" \"targetname\" \"lamp2\"}"  // 20 from it
      "{\"classname\" \"prop_dynamic_override\" " + box + " \"origin\" \"5 5 5\" \"parentname\" \"GATE\"}"
      "{\"classname\" \"prop_dynamic\" \"model\" \"models/box.vmt\" \"origin\" \"0 0 0\"}");
  // One fate per entity, by its index in ents. Entity 0 is the door, so index 1 is the first prop.
  std::vector<uint8_t> fates(ents.size(), 0);
  fates[1] = 4;
  props::add_dynamic_props(m, g.vfs, ents, fates, g.table, *g.textures, models, parents, std::nullopt, std::nullopt,
                           g.options, g.report, g.symbols);
  // Nine entities name an .mdl. The one parented to the train and the one with StartDisabled "1"
  // drop out, which leaves seven; "1.0" does not count as disabled. Both lamps match the door's
  // wildcard output, but lamp1 alone is near enough to ride it.
  EXPECT_EQ(g.report.notes, std::vector<std::string>{"7 dynamic props baked static (2 ride a door, 1 of them animated "
                                                     "by it, 1 parented to movers left out, 1 left out as disabled or "
                                                     "removed by round logic)"});
  // World: fate 4 (hulls only), solid 0 (faces only), solid 6, "1.0", lamp2.
  EXPECT_EQ(models[0].faces.size(), 4u);
  EXPECT_EQ(models[0].hulls.size(), 4u);
  // Lamp1 and the prop parented to the gate, in entity order; the count is asserted before the
  // second is indexed.
  ASSERT_EQ(models[1].faces.size(), 2u);
  // The parented prop sits at its origin minus the door's.
  float lo_x = 1e9f;
  for (const auto& v : models[1].faces[1].vertices) lo_x = std::min(lo_x, v.position.x);
  // The prop's x of 5, less the door's 100, less the box's half width of 8, gives -103.
  EXPECT_EQ(lo_x, 5 - 100 - 8);
}

TEST(SourcePhysicsProps, SharedModelsMotionAndSolidity) {
  Game g;
  g.mount();
  tesk_bake::ir::SceneModel world;
  const auto ents = entities(
      "{\"classname\" \"prop_physics\" \"model\" \"models/crate.mdl\" \"origin\" \"0 0 0\" \"skin\" \"0\"}"
      "{\"classname\" \"prop_physics\" \"model\" \"models/crate.mdl\" \"origin\" \"0 0 0\" \"skin\" \"1\" \"spawnflags\" \"8\"}"
      "{\"classname\" \"prop_physics_override\" \"model\" \"Models/Crate.MDL\" \"origin\" \"0 0 0\" \"spawnflags\" \"1\" \"angles\" \"0 90 0\"}"
      "{\"classname\" \"prop_physics_multiplayer\" \"model\" \"models/crate.mdl\" \"origin\" \"0 0 0\" \"physicsmode\" \"3\"}"
      "{\"classname\" \"prop_physics_multiplayer\" \"model\" \"models/tiny.mdl\" \"origin\" \"0 0 0\"}"
      "{\"classname\" \"prop_physics_multiplayer\" \"model\" \"models/crate.mdl\" \"origin\" \"0 0 0\"}"
      "{\"classname\" \"prop_physics\" \"model\" \"models/crate.mdl\" \"origin\" \"0 0 0\" \"targetname\" \"gone\"}");
  // Fate 3 leaves the last crate out, so seven entities give six instances.
  std::vector<uint8_t> fates(ents.size(), 0);
  fates[6] = 3;
  const tesk_bake::ir::Props p =
      props::add_physics_props(g.vfs, ents, fates, g.table, *g.textures, world, std::nullopt, g.options, g.report, g.symbols);
  ASSERT_EQ(p.instances.size(), 6u);
  // Models are shared by path and skin together, so one crate file makes two entries. The
  // upper-case spelling joins the first of them.
  ASSERT_EQ(p.models.size(), 3u) << "crate skin 0, crate skin 1, tiny";
  EXPECT_EQ(p.instances[2].model, 0u) << "skin 0 again reuses the first";
  // Spawnflag 8 holds the second crate still, while spawnflag 1 on the third leaves it able to
  // move.
  EXPECT_EQ(p.instances[1].motion, 0);
  EXPECT_EQ(p.instances[2].motion, 1);
  // A crate that cannot move adds its hulls to the world. It is still drawn as an instance, so no
  // faces may appear there, or it would be drawn twice.
  EXPECT_FALSE(world.hulls.empty()) << "the fixed prop collides in the world";
  EXPECT_TRUE(world.faces.empty());
  // Plain physics props get 0. For multiplayer ones physicsmode 3 gives 2; where no mode is set
  // the size decides, so the 10-unit model gets 2 and the 40-unit crate 0.
  const std::vector<uint8_t> solidity = {0, 0, 0, 2, 2, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.instances[i].solidity, solidity[i]) << i;
  EXPECT_EQ(p.models[0].mass, 30.0f);
  EXPECT_EQ(p.models[0].name, "models/crate.mdl");
  // Vertex colours stay white because instances in different places share these vertices, so light
  // from one spot cannot be baked in.
  for (const auto& f : p.models[0].faces)
    for (const auto& v : f.vertices) EXPECT_EQ(v.color, (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // Yaw 90 turns the model's +x to +y: the first column of the rotation.
  EXPECT_NEAR(p.instances[2].rotation[0].y, 1, 1e-6);
  EXPECT_EQ(p.instances[2].scale, 1.0f);
  // The row keeps the index in the entity list, which can differ from the instance index once an
  // earlier entity is left out.
  EXPECT_EQ(p.instances[2].entity, 2u);
  EXPECT_EQ(g.report.physics_props, 6u);
  EXPECT_EQ(g.report.physics_props_fixed, 1u);
  EXPECT_EQ(g.report.physics_prop_models, 3u);
}

}  // namespace
