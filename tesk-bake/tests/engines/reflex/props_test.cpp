/*
 * Builds small effect, mesh and material files in memory with the writers, mounts them in a Bake
 * and checks what one run of props::add leaves behind. Faces land in the world model, lights in
 * the light list, and counts, drops and the closing note in the report. The helpers feed one
 * another: nodes make an effect, blocks make a mesh, and effect entities name the effect by its
 * path. The level budget and push_light are also called directly, where an exact table is easier
 * to state than a whole bake.
 */
#include "engines/reflex/build/props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/reflex/build/build.h"
#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
using map::Value;
using scene::FlatEntity;
using Report = tesk_bake::bake::report::Report;
using Props = std::vector<std::pair<std::string, Value>>;
using Files = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// The kind is written twice, on the flattened entity and on the map entity inside it, so both
// agree whichever one a reader of the entity looks at.
FlatEntity effect_entity(Props props, scene::Vec3 pos = {0, 0, 0}) {
  FlatEntity e;
  e.kind = "Effect";
  e.entity.kind = "Effect";
  e.entity.properties = std::move(props);
  e.position = pos;
  return e;
}

Value text(std::string s) { return Value{std::move(s)}; }

// Writes a node of kind 1 by raw byte offset: the mesh name at 0, the tint of slot 0 as four
// floats at 768, 772, 776 and 780, and the material name of slot 0 at 1024. An empty mat0 leaves
// the slot to take its material from the mesh.
EffectNode mesh_node(const std::string& mesh, std::array<float, 4> tint0 = {1, 1, 1, 1}, std::string mat0 = "") {
  EffectNode n{1, effect_body(1)};
  put_name(n.body, 0, mesh);
  for (int c = 0; c < 4; ++c) put_f32(n.body, 768 + 4 * c, tint0[c]);
  put_name(n.body, 1024, mat0);
  return n;
}

// A node of kind 3, again by offset: three colour floats of 0.5 at 0, 4 and 8, intensity at 16,
// near at 20, far at 24 and the bone name at 32. These offsets must move together with the layout
// that the effect parser reads.
EffectNode point_node(const std::string& bone, float intensity, float near, float far) {
  EffectNode n{3, effect_body(3)};
  for (int c = 0; c < 3; ++c) put_f32(n.body, 4 * c, 0.5f);
  put_f32(n.body, 16, intensity);
  put_f32(n.body, 20, near);
  put_f32(n.body, 24, far);
  put_name(n.body, 32, bone);
  return n;
}

// The first count must equal the number of nodes passed. The 44 is the size of the header, the
// same figure that the error for a short effect quotes.
std::vector<uint8_t> effect_of(const std::vector<EffectNode>& nodes) {
  return write_effect(nodes, {uint32_t(nodes.size()), 0, 0}, {44, 0, 0});
}

// One triangle whose vertices are given as position, normal and uv. The first normal has length 2
// on purpose, so that Placement can tell a normalised result from a copied one. Other indices can
// be passed to get more triangles or malformed lists from the same three vertices.
MeshBlock tri(std::vector<uint16_t> indices = {0, 1, 2}) {
  MeshBlock b;
  b.bits = 4 | 8;
  b.vertices = {{{1, 2, 3}, {0, 0, 2}, {0, 0}}, {{0, 0, 0}, {0, 1, 0}, {1, 0}}, {{4, 0, 0}, {0, 1, 0}, {0, 1}}};
  b.indices = std::move(indices);
  return b;
}

// Slot names and one block per slot and level; `levels` blocks per slot.
std::vector<uint8_t> mesh_of(std::vector<std::string> slots, std::vector<std::vector<MeshBlock>> blocks, uint32_t mask = 1,
                             std::vector<MeshBone> bones = {}) {
  // The mask has one bit per level: 1 goes with one block in each slot, and 3 with two blocks, as
  // in Budget. Mask and block lists have to be changed together.
  MeshSpec s;
  s.slots = std::move(slots);
  s.mask = mask;
  s.blocks = std::move(blocks);
  s.bones = std::move(bones);
  return write_mesh(s).bytes;
}

// Member order matters, since members are initialised in the order of declaration: materials takes
// install.vfs, and ctx takes scene.provenance and names, so each of these has to be declared
// earlier.
struct Bake {
  Install install;
  material::Materials materials{install.vfs};
  Report report;
  tesk_bake::ir::Scene scene;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{scene.provenance, names, scene::describe};
  std::vector<tesk::PunctualLight> lights;

  // The whole pass runs in the constructor, so a test only builds a Bake and reads its members.
  // The caps default to the real limits, and GeometryCaps passes small ones.
  Bake(const Files& files, const std::vector<FlatEntity>& entities, uint64_t budget = 3000000,
       uint64_t max_triangles = props::MAX_TRIANGLES, uint64_t max_vertices = props::MAX_VERTICES)
      : install(files, {}) {
    // props::add takes pointers, and these point into the caller's vector, which stays alive until
    // the constructor returns.
    std::vector<const FlatEntity*> refs;
    for (const FlatEntity& e : entities) refs.push_back(&e);
    tesk_bake::bake::report::Options options;
    options.reflex_prop_tris = budget;
    props::add(refs, install.vfs, materials, world, ctx, lights, options, report, nullptr, max_triangles, max_vertices);
  }
  // Names come out in the order in which the materials were added, which lets MaterialsAndColours
  // check slot order as well as spelling.
  std::vector<std::string> material_names() const {
    std::vector<std::string> out;
    for (const auto& m : materials.materials) out.push_back(m.name);
    return out;
  }
};

// The smallest install that bakes: the effect names the mesh, the mesh slot names the material,
// and each path matches a file here. One instance yields one face with one triangle and three
// vertices, the unit that the counts in the tests below build on.
const Files BOX = {{"fx/box.effect", effect_of({mesh_node("models/box/box")})},
                   {"models/box/box.mesh", mesh_of({"models/box/red"}, {{tri()}})},
                   {"models/box/red.material", write_material("s", {mat_f("albedo", {1, 0, 0})})}};

TEST(ReflexProps, EntityPass) {
  {
    // Paths are matched without regard to letter case, so FX/Box and fx/box are two instances of
    // one mesh. An effectname that is an integer counts as unnamed, just like a missing one, hence
    // two unnamed drops.
    Bake r(BOX, {effect_entity({{"effectname", text("FX/Box")}}), effect_entity({{"effectname", text("fx/box")}}),
                effect_entity({{"effectname", Value{int64_t{3}}}}), effect_entity({})});
    EXPECT_EQ(r.report.props, 2u);
    EXPECT_EQ(r.report.prop_models, 1u);
    EXPECT_TRUE(r.report.unresolved_models.empty());
    EXPECT_EQ(r.report.dropped_brush_entities.at("effect (unnamed)"), 2u);
    EXPECT_EQ(r.world.faces.size(), 2u);
    EXPECT_EQ(r.report.notes.back(),
              "2 prop instances of 1 meshes flattened into 2 triangles (0 instances at a lower LOD, budget 3000000)");
  }
  {
    Files files = BOX;
    files.push_back({"fx/broken.effect", bytes_of("short")});
    files.push_back({"fx/nomesh.effect", effect_of({mesh_node("models/none"), point_node("", 1, 8, 64)})});
    files.push_back({"fx/lights.effect", effect_of({point_node("", 1, 8, 64)})});
    // Three spellings of one missing effect give a single unresolved line, in the spelling met
    // first, while every instance still counts as dropped.
    Bake r(files, {effect_entity({{"effectname", text("Gone")}}), effect_entity({{"effectname", text("gone")}}),
                  effect_entity({{"effectname", text("GONE")}}), effect_entity({{"effectname", text("fx/broken")}}),
                  effect_entity({{"effectname", text("fx/nomesh")}}), effect_entity({{"effectname", text("fx/lights")}})});
    EXPECT_EQ(r.report.unresolved_models,
              (std::vector<std::string>{"effect Gone: no .effect in base/",
                                        "effect fx/broken: effect of 5 bytes is shorter than its 44 byte header",
                                        "mesh models/none: no .mesh in base/"}));
    // Three for the spellings of Gone and one for fx/broken: an effect that fails to parse is
    // counted together with those that are absent.
    EXPECT_EQ(r.report.dropped_brush_entities.at("effect (missing)"), 4u);
    EXPECT_EQ(r.report.dropped_brush_entities.at("effect (no mesh)"), 1u);
    EXPECT_EQ(r.lights.size(), 2u);  // an effect without a usable mesh still lights
    EXPECT_EQ(r.report.props, 0u);
  }
}

TEST(ReflexProps, Placement) {
  // Expected points are scale × vertex + position with y and z swapped at the end. At scale 2 the
  // vertex (1, 2, 3) becomes (2, 4, 6), the position (10, 20, 30) makes it (12, 24, 36), and the
  // swap gives (12, 36, 24). A scale of zero or below falls back to 1, and the scale may be a
  // float or an integer.
  struct Case {
    std::string what;
    Props props;
    scene::Vec3 pos;
    tesk::Vec3 first;  // the scene point of the vertex (1, 2, 3)
  } cases[] = {
      {"scale 1", {}, {10, 20, 30}, {11, 33, 22}},
      {"scale 0 is 1", {{"effectscale", Value{0.0f}}}, {10, 20, 30}, {11, 33, 22}},
      {"a negative scale is 1", {{"effectscale", Value{int64_t{-2}}}}, {10, 20, 30}, {11, 33, 22}},
      {"scale 2", {{"EffectScale", Value{int64_t{2}}}}, {10, 20, 30}, {12, 36, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Props props = c.props;
    // Each case lists just the keys under test; the effect name is added here because an entity
    // without one is dropped before it is placed.
    props.insert(props.begin(), {"effectname", text("fx/box")});
    Bake r(BOX, {effect_entity(props, c.pos)});
    ASSERT_EQ(r.world.faces.size(), 1u);
    const auto& f = r.world.faces[0];
    EXPECT_EQ(f.vertices[0].position, c.first);
    EXPECT_EQ(f.vertices[0].normal, (tesk::Vec3{0, 1, 0}));  // (0, 0, 2) normalised, written (x, z, y)
    EXPECT_EQ(f.vertices[1].uv, (std::array<float, 2>{1, 0}));
    EXPECT_FALSE(f.normal);
    EXPECT_TRUE(f.vertex_colors);
    EXPECT_EQ(f.lighting, 2);
  }
}

TEST(ReflexProps, MaterialsAndColours) {
  // Twelve slots let the test reach a slot number above the first few. Three names stand out:
  // MaterialDefault maps to the common stone material, a name with a slash is taken as a full
  // path, and a bare name is looked up in the mesh's own folder, so Metal becomes
  // models/box/Metal.
  std::vector<std::string> slots(12, "x");
  slots[0] = "MaterialDefault";
  slots[1] = "other/Path";
  slots[9] = "Metal";
  // Slots start with an empty block, which yields neither a face nor a material. Only slots 0, 1,
  // 2 and 9 are filled below, hence four faces and four materials, in slot order.
  std::vector<std::vector<MeshBlock>> blocks(12, std::vector<MeshBlock>{MeshBlock{}});
  blocks[0][0] = tri();
  blocks[1][0] = tri({0, 1, 2, 0, 1, 7});  // the second triangle names a vertex past the sub-mesh
  blocks[2][0] = tri({0, 1, 2, 1, 2});     // five indices: one triangle
  blocks[9][0] = tri();
  // The tint multiplies the albedo: 0.5 × 1 in red is 127.5, cut to 127, while green and blue are
  // 1 × 0. Only the stone material has a file, so the other names show that a slot keeps its
  // resolved path even when nothing is found there.
  Files files = {{"fx/many.effect", effect_of({mesh_node("models/box/box", {0.5f, 1, 1, 1}, "")})},
                 {"models/box/box.mesh", mesh_of(slots, blocks)},
                 {"common/materials/stone/stone.material", write_material("s", {mat_f("albedo", {1, 0, 0})})}};
  struct Case {
    std::string what;
    Props props;
    // The colour expected on slot 0. An albedo key replaces the product of tint and albedo rather
    // than multiplying it; otherwise the stone's zero green and blue would wipe out 0x20 and 0x30.
    // Its top byte is alpha, and zero there makes the key count as unset.
    std::array<uint8_t, 4> slot0;
  } cases[] = {
      {"the node tint", {}, {127, 0, 0, 255}},
      {"an albedo key with alpha 0 is ignored", {{"material0Albedo", Value{map::Colour{0x00102030}}}}, {127, 0, 0, 255}},
      {"an albedo key wins over the tint", {{"Material0albedo", Value{map::Colour{0xff102030}}}}, {0x10, 0x20, 0x30, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Props props = c.props;
    props.insert(props.begin(), {"effectname", text("fx/many")});
    Bake r(files, {effect_entity(props)});
    EXPECT_EQ(r.material_names(), (std::vector<std::string>{"common/materials/stone/stone", "other/Path",
                                                            "models/box/x", "models/box/Metal"}));
    ASSERT_EQ(r.world.faces.size(), 4u);
    EXPECT_EQ(r.world.faces[0].vertices[0].color, c.slot0);
    // The triangle with index 7 goes as a whole, since the sub-mesh has vertices 0 to 2; the valid
    // one before it stays.
    EXPECT_EQ(r.world.faces[1].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.world.faces[2].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.report.notes.back(),
              "1 prop instances of 1 meshes flattened into 4 triangles (0 instances at a lower LOD, budget 3000000)");
  }
  // The slot's material key comes first.
  Bake r(files, {effect_entity({{"effectname", text("fx/many")}, {"material9Name", text("Named/One")}})});
  // Key material9Name addresses slot 9, which would otherwise resolve to models/box/Metal. That is
  // the last filled slot, so its material is at the back.
  EXPECT_EQ(r.material_names().back(), "Named/One");
}

TEST(ReflexProps, Budget) {
  // tris holds the triangle count of each mesh at each level, finest first; instances holds how
  // often each mesh is placed; levels is the level expected for each mesh.
  struct Case {
    std::string what;
    std::vector<std::vector<uint64_t>> tris;
    std::vector<uint64_t> instances;
    uint64_t limit;
    std::vector<size_t> levels;
  } cases[] = {
      // 400 against 250: the 300 saving goes first and 100 fits; the 100 one first would need both.
      {"the largest saving first", {{100, 0}, {300, 0}}, {1, 1}, 250, {0, 1}},
      {"one level is never demoted", {{100}}, {5}, 0, {0}},
      {"budget 0 goes down while it saves", {{10, 5, 5}, {9, 3, 1}}, {1, 1}, 0, {1, 2}},
      {"within the budget", {{10, 5}}, {2}, 20, {0}},
  };
  // With limit 0, the first mesh goes from 10 to 5 and stops, because its next level saves
  // nothing, while the second goes 9, 3, 1 and ends at level 2. The total of 6 is still over the
  // limit, which is accepted. In the last case 2 × 10 equals the limit of 20, and equal counts as
  // within.
  for (const Case& c : cases) EXPECT_EQ(props::budget(c.tris, c.instances, c.limit), c.levels) << c.what;

  // Through `add`: two levels, B = 0.
  Files files = {{"fx/box.effect", effect_of({mesh_node("models/box/box")})},
                 {"models/box/box.mesh", mesh_of({"models/box/red"}, {{tri({0, 1, 2, 0, 2, 1}), tri()}}, 3)},
                 {"models/box/red.material", write_material("s", {})}};
  Bake r(files, {effect_entity({{"effectname", text("fx/box")}}), effect_entity({{"effectname", text("fx/box")}})}, 0);
  EXPECT_EQ(r.report.notes.back(),
            "2 prop instances of 1 meshes flattened into 2 triangles (2 instances at a lower LOD, budget 0)");
}

TEST(ReflexProps, GeometryCaps) {
  const FlatEntity e = effect_entity({{"effectname", text("fx/box")}});
  // Each of the three instances needs one triangle and three vertices. A vertex cap of 7 admits
  // two of them, as 3 + 3 = 6 fits and 9 does not; a triangle cap of 2 also admits two.
  struct Case {
    uint64_t triangles, vertices;
    size_t faces;
  } cases[] = {{2, 100, 2}, {100, 7, 2}, {0, 100, 0}, {100, 100, 3}};
  for (const Case& c : cases) {
    Bake r(BOX, {e, e, e}, 3000000, c.triangles, c.vertices);
    EXPECT_EQ(r.world.faces.size(), c.faces) << c.triangles << " " << c.vertices;
    // A drop reason has no entry until something is dropped for it, so a missing key is read as
    // zero. Faces and drops must add up to the three instances.
    const auto it = r.report.dropped_brush_entities.find("effect sub-mesh (past the prop geometry cap)");
    EXPECT_EQ(it == r.report.dropped_brush_entities.end() ? 0 : it->second, 3 - c.faces);
  }
}

TEST(ReflexPropLights, Table) {
  // The effect names the bone Lamp01 and the mesh calls it lamp01, so the lookup has to ignore
  // case. The bone sits 10 above its root in z. The second point has far 0 and must never show up
  // as a light.
  const Files files = {{"fx/lamp.effect", effect_of({mesh_node("models/lamp"), point_node("Lamp01", 2, 8, 64),
                                                     point_node("none", 1, 8, 0)})},
                       {"models/lamp.mesh", mesh_of({"a/b"}, {{tri()}}, 1, {{-1, "root", {0, 0, 0}}, {0, "lamp01", {0, 0, 10}}})},
                       {"a/b.material", write_material("s", {})}};
  // Each case carries its own check, since the cases differ in which fields matter and in how many
  // lights they expect.
  struct Case {
    std::string what;
    Props props;
    std::function<void(const std::vector<tesk::PunctualLight>&)> check;
  };
  using tesk::Falloff;
  const std::vector<Case> cases = {
      {"the bone Lamp01 at scale 2", {{"effectscale", Value{2.0f}}},
       [](const std::vector<tesk::PunctualLight>& l) {
         ASSERT_EQ(l.size(), 1u);  // far 0 is dropped
         // The bone offset is scaled, 10 × 2 = 20, and z changes sign in the light's space. That
         // differs from the swap used for mesh vertices, so the two conversions can't be shared.
         EXPECT_EQ(l[0].pos, (tesk::Vec3{0, 0, -20}));
         // Far becomes the radius as it stands: the entity scale moves the light but doesn't widen
         // its reach.
         EXPECT_EQ(l[0].radius, 64);
         EXPECT_EQ(l[0].intensity, 2);
       }},
      {"override Int 1", {{"pointLightOverridden", Value{int64_t{1}}}},
       [](const std::vector<tesk::PunctualLight>& l) {
         // An override stands in for the effect's own points: one light comes out, at the entity's
         // origin instead of the bone, filled with default values where no key is given.
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].pos, (tesk::Vec3{0, 0, 0}));
         EXPECT_EQ(l[0].color, (tesk::Vec3{1, 1, 1}));
         EXPECT_EQ(l[0].radius, 128);
         // With the default far of 128 this is 8 / 128, near over far.
         EXPECT_EQ(std::get<Falloff::SourceQuadratic>(l[0].falloff.value).c, 0.0625f);
       }},
      {"override Bool false keeps the effect's", {{"pointlightoverridden", Value{false}}},
       [](const std::vector<tesk::PunctualLight>& l) { ASSERT_EQ(l.size(), 1u);
         // The override key counts only when it holds a true Bool or a non-zero Int. False, and in
         // the next case the text "1", both leave the effect's light of intensity 2 in place.
         EXPECT_EQ(l[0].intensity, 2); }},
      {"override Text 1 keeps the effect's", {{"pointlightoverridden", text("1")}},
       [](const std::vector<tesk::PunctualLight>& l) { ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].intensity, 2); }},
      {"override with far 0", {{"pointLightOverridden", Value{true}}, {"pointlightfar", Value{0.0f}}},
       [](const std::vector<tesk::PunctualLight>& l) { EXPECT_TRUE(l.empty()); }},
      {"near 500, far 100, grey 128",
       {{"pointLightOverridden", Value{true}}, {"pointlightnear", Value{500.0f}}, {"pointlightfar", Value{int64_t{100}}},
        {"pointlightcolor", Value{map::Colour{0xff808080}}}},
       [](const std::vector<tesk::PunctualLight>& l) {
         ASSERT_EQ(l.size(), 1u);
         // Near 500 over far 100 would be 5; the ratio is held at 0.99, so it stays below 1.
         EXPECT_EQ(std::get<Falloff::SourceQuadratic>(l[0].falloff.value).c, 0.99f);
         // The key is an sRGB colour and the light is linear: 0x80 is 128 / 255 = 0.502, which
         // decodes to about 0.2159.
         EXPECT_NEAR(l[0].color.x, 0.2159f, 1e-4);
       }},
      {"a spot inner 60, outer 40",
       {{"spotLightOverridden", Value{int64_t{1}}}, {"spotLightInnerAnglesDegrees", Value{60.0f}},
        {"spotLightOuterAnglesDegrees", Value{int64_t{40}}}},
       [](const std::vector<tesk::PunctualLight>& l) {
         // A spot override adds a light after the effect's point instead of replacing it, so the
         // spot is at index 1.
         ASSERT_EQ(l.size(), 2u);
         const auto& s = std::get<tesk::LightShape::Spot>(l[1].shape.value);
         // The keys give full cone angles, so outer 40 means a half angle of 20 degrees. Inner 60
         // is wider than outer and is brought down to it, which makes both cosines equal.
         EXPECT_NEAR(s.inner_cos, std::cos(20 * M_PI / 180), 1e-6);
         EXPECT_EQ(s.inner_cos, s.outer_cos);
         EXPECT_EQ(l[1].radius, 256);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Props props = c.props;
    props.insert(props.begin(), {"effectname", text("fx/lamp")});
    Bake r(files, {effect_entity(props)});
    c.check(r.lights);
  }

  std::vector<tesk::PunctualLight> lights;
  // Called directly to pin the conversion without an entity: z is negated, an identity rotation
  // points the spot along -z, and the outer angle of 45 is halved to 22.5 degrees.
  props::push_light(lights, {1, 2, 3}, {1, 1, 1}, props::Spot{scene::IDENTITY, 30, 45}, 1, 8, 256);
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_EQ(lights[0].pos, (tesk::Vec3{1, 2, -3}));
  const auto& s = std::get<tesk::LightShape::Spot>(lights[0].shape.value);
  EXPECT_EQ(s.dir, (tesk::Vec3{0, 0, -1}));
  EXPECT_NEAR(s.outer_cos, std::cos(22.5 * M_PI / 180), 1e-6);
  // A negative intensity adds nothing, so the count stays at the one spot pushed above.
  props::push_light(lights, {0, 0, 0}, {1, 1, 1}, std::nullopt, -1, 8, 256);
  EXPECT_EQ(lights.size(), 1u);
}

}  // namespace
