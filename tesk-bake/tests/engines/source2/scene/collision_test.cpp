// Collision of physics resources: the keep rule and collider flags per attribute, hull
// kinds and provenance rows, ladder climbs, flag groups of meshes, world mesh cells and
// entity polygon hulls with coincident ones dropped, bounds and door slides.
#include "engines/source2/scene/collision/collision.h"

#include <gtest/gtest.h>

#include "core/pool.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using phys::Attribute;
using scene::add_phys;
namespace report = bake::report;

// Bit 0 of a corner's index picks hi over lo on x, bit 1 on y and bit 2 on z, so corner 5 is (hi
// x, lo y, hi z). The face lists rely on that numbering and run counter-clockwise seen from
// outside: 0, 2, 3, 1 goes +y then +x, which gives a normal of -z for the bottom. Reordering the
// points means rewriting the faces.
phys::PhysHull box_hull(phys::Point lo, phys::Point hi, size_t attribute) {
  phys::PhysHull h;
  for (int i = 0; i < 8; ++i) h.points.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  h.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  h.attribute = attribute;
  return h;
}

// A flat 64 x 64 quad at height z as two triangles.
phys::PhysMesh quad_mesh(float z, size_t attribute) {
  phys::PhysMesh m;
  m.points = {{0, 0, z}, {64, 0, z}, {64, 64, z}, {0, 64, z}};
  // Both triangles share the diagonal 0-2, lie in one plane and wind the same way, so they can be
  // merged into a single four-sided polygon.
  m.triangles = {{0, 1, 2}, {0, 2, 3}};
  m.attribute = attribute;
  return m;
}

// Fills just the group and the interact-as tokens; a case that needs exclusions sets them on the
// returned value.
Attribute as(std::vector<std::string> tokens, std::string group = "default") {
  Attribute a;
  a.group = std::move(group);
  a.interact_as = std::move(tokens);
  return a;
}

// Gathers the outputs add_phys writes through references together with the counts it returns, so a
// test can check or compare one bake as a whole.
struct Baked {
  ir::SceneModel model;
  report::Report report;
  ir::Provenance provenance;
  std::vector<tesk::BakedClimb> climbs;
  scene::PhysCounts counts;
};

// The world flag also sets the entity number, -1 for the world and 7 otherwise, and the provenance
// checks below depend on both. Each call starts from a new Surfaces and empty outputs, so nothing
// carries over between two bakes.
Baked bake_phys(const phys::Phys& p, bool world, std::optional<std::array<float, 3>> probe = std::nullopt,
        std::optional<scene::Mat3x4> transform = std::nullopt) {
  Baked r;
  phys::Surfaces surfaces;
  r.counts = add_phys(p, transform, r.model, r.report, probe, "maps/m/world_physics.vphys", r.provenance,
                      world ? -1 : 7, hull::MergeLimits{}, world, surfaces, r.climbs, 0);
  return r;
}

// Each case bakes one box alone, so hull 0, provenance row 0 and the report entry for its label
// belong to that box.
TEST(S2Collision, HullsByAttribute) {
  struct Case {
    const char* name;
    std::optional<Attribute> attribute;  // none: the index is past the table
    bool world;
    bool kept;
    uint32_t flags;
    uint8_t kind;
  };
  const std::vector<Case> cases = {
      {"no attribute, world", std::nullopt, true, true, 0, 0},
      {"no attribute, entity", std::nullopt, false, true, 0, 3},
      {"solid", as({"solid"}), false, true, 0, 3},
      {"sky only", as({"sky"}), true, true, 0x10 | 0x8 | 0x80, 5},
      {"grenade clip", as({"csgo_grenade_clip"}), true, true, 0x10 | 0xa0, 5},
      {"player clip", as({"playerclip"}), true, true, 0x10 | 0x20 | 0x100, 5},
      {"player through", [] { Attribute a = as({"solid"}); a.interact_exclude = {"player"}; return a; }(), false, true, 0x80, 3},
      {"trigger dropped", as({"trigger"}, "trigger"), true, false, 0, 0},
  };
  for (const Case& c : cases) {
    phys::Phys p;
    if (c.attribute) p.attributes.push_back(*c.attribute);
    // Without an attribute the table is empty and index 5 points past it. Such a hull is still
    // kept, and is reported under a label of its own.
    p.hulls.push_back(box_hull({0, 0, 0}, {8, 8, 8}, c.attribute ? 0 : 5));
    Baked r = bake_phys(p, c.world);
    ASSERT_EQ(r.model.hulls.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(r.counts.hulls, c.kept ? 1u : 0u) << c.name;
    const std::string label = c.attribute ? c.attribute->label() : "(no attribute table)";
    // The pair is shapes kept, then shapes dropped, so a dropped hull still leaves {0, 1} under
    // its label.
    EXPECT_EQ(r.report.collides.at(label), (report::Collides{c.kept ? 1u : 0u, c.kept ? 0u : 1u})) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ(r.model.hulls[0].flags, c.flags) << c.name;
    EXPECT_EQ(r.model.hulls[0].kind, c.kind) << c.name;
    ASSERT_EQ(r.provenance.sources.size(), 1u);
    const tesk::symbols::Source& row = r.provenance.sources[0];
    EXPECT_EQ(row.kind, 7);
    // The world's entity number -1 appears in the unsigned field as 0xffffffff.
    EXPECT_EQ(row.entity, c.world ? 0xffffffffu : 7u);
    // key_a repeats the attribute index as the hull gave it, even when it is past the table; extra
    // is then all ones because there is no attribute label to refer to.
    EXPECT_EQ(row.key_a, c.attribute ? 0u : 5u);
    EXPECT_EQ(row.extra == 0xffffffffu, !c.attribute) << c.name;
    EXPECT_EQ(r.model.hull_rows, std::vector<uint32_t>{0});
  }
}

// The trigger hull comes first and is dropped, yet the two solid hulls keep their source positions
// 1 and 2 in sub. Numbering only the kept shapes would give 0 and 1 and no longer lead back to the
// resource.
TEST(S2Collision, OrdinalsCountDroppedShapesAndLabelsInternOnce) {
  phys::Phys p;
  p.attributes = {as({"trigger"}, "trigger"), as({"solid"})};
  p.hulls = {box_hull({0, 0, 0}, {1, 1, 1}, 0), box_hull({0, 0, 0}, {1, 1, 1}, 1), box_hull({2, 2, 2}, {3, 3, 3}, 1)};
  Baked r = bake_phys(p, true);
  ASSERT_EQ(r.provenance.sources.size(), 2u);
  EXPECT_EQ(r.provenance.sources[0].sub, 1u);
  EXPECT_EQ(r.provenance.sources[1].sub, 2u);
  // Both hulls have the same attribute, so their rows must refer to one stored label and not to
  // two copies.
  EXPECT_EQ(r.provenance.sources[0].extra, r.provenance.sources[1].extra);
  EXPECT_EQ(r.report.collides.at(p.attributes[1].label()), (report::Collides{2, 0}));
}

// A ladder hull becomes a climb from a height of 16 upwards; at 15.9 there is none. The facing
// follows the thin horizontal side: a box 4 wide in x faces +x, and one 4 deep in y faces +z in
// level axes.
TEST(S2Collision, LadderClimbs) {
  struct Case {
    float height;
    phys::Point hi;
    size_t climbs;
    tesk::Vec3 facing;
  };
  const std::vector<Case> cases = {
      {15.9f, {4, 32, 15.9f}, 0, {}},
      {16, {4, 32, 16}, 1, {1, 0, 0}},
      {16, {32, 4, 16}, 1, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    phys::Phys p;
    p.attributes = {as({"ladder"})};
    p.hulls = {box_hull({0, 0, 0}, c.hi, 0)};
    Baked r = bake_phys(p, true);
    ASSERT_EQ(r.climbs.size(), c.climbs) << c.height;
    if (!c.climbs) continue;
    const tesk::BakedClimb& k = r.climbs[0];
    EXPECT_EQ(k.facing, c.facing);
    // Level axes are (x, z, -y) of the physics axes. The box (0, 0, 0) to (4, 32, 16) therefore
    // spans (0, 0, -32) to (4, 16, 0), and its top point is the middle of the upper side, (2, 16,
    // -16).
    EXPECT_EQ(k.lo, (tesk::Vec3{0, 0, -c.hi[1]}));
    EXPECT_EQ(k.hi, (tesk::Vec3{c.hi[0], 16, 0}));
    EXPECT_EQ(k.top, (tesk::Vec3{c.hi[0] / 2, 16, -c.hi[1] / 2}));
    EXPECT_EQ(k.bottom.y, 0);
    EXPECT_EQ(k.up, (tesk::Vec3{0, 1, 0}));
    EXPECT_EQ(r.model.hulls[0].flags & 0x1, 0x1u);
  }
}

// Two triangles of one world mesh on surfaces of different footstep classes.
phys::Phys two_surface_world(phys::Surfaces& surfaces) {
  phys::Phys p;
  p.surface_hashes = {phys::murmur2("metal"), phys::murmur2("wood")};
  // There is no attribute table, so index 9 is past it and the colliders' flags come from the
  // surfaces alone.
  p.meshes.push_back(quad_mesh(0, 9));
  // One index into surface_hashes per triangle: the first triangle is wood, the second metal.
  p.meshes[0].materials = {1, 0};
  (void)surfaces;
  return p;
}

TEST(S2Collision, WorldMeshFlagGroups) {
  phys::Surfaces surfaces;
  phys::Phys p = two_surface_world(surfaces);
  const uint32_t metal = surfaces.flags(p.surface_hashes[0]), wood = surfaces.flags(p.surface_hashes[1]);
  // The test needs two different flag values; with equal ones the triangles would not form two
  // groups.
  ASSERT_NE(metal, wood);
  Baked r = bake_phys(p, true);
  ASSERT_EQ(r.model.mesh_colliders.size(), 2u);
  // Colliders come in ascending order of flags, not in triangle order, hence the min and max.
  EXPECT_EQ(r.model.mesh_colliders[0].flags, std::min(metal, wood));
  EXPECT_EQ(r.model.mesh_colliders[1].flags, std::max(metal, wood));
  EXPECT_EQ(r.counts.pieces, 2u);
  EXPECT_EQ(r.report.mesh_triangles, 2u);
  EXPECT_EQ(r.report.notes, std::vector<std::string>{"maps/m/world_physics.vphys: 1 physics meshes, 0 split vertices "
                                                     "welded, the largest 2 polygons from 2 triangles"});
  // One source mesh gives one row, of kind 8, although it was split into two colliders.
  ASSERT_EQ(r.provenance.sources.size(), 1u);
  EXPECT_EQ(r.provenance.sources[0].kind, 8);
  EXPECT_TRUE(r.model.hull_rows.empty());

  // The same mesh on an entity yields neither the world note nor mesh colliders; its polygons
  // become hulls.
  Baked entity = bake_phys(p, false);
  EXPECT_TRUE(entity.report.notes.empty());
  EXPECT_TRUE(entity.model.mesh_colliders.empty());
}

TEST(S2Collision, EntityPolygonsDropCoincidentHulls) {
  phys::Phys p;
  p.meshes = {quad_mesh(0, 3), quad_mesh(0, 3), quad_mesh(32, 3)};
  // The probe is the centre of the quads at z = 0. It counts one hit, so the dropped duplicate
  // adds none and the quad at z = 32 is not touched.
  Baked r = bake_phys(p, false, std::array<float, 3>{32, 32, 0});
  EXPECT_EQ(r.counts.coincident, 1u);
  ASSERT_EQ(r.model.hulls.size(), 2u);
  EXPECT_EQ(r.counts.pieces, 2u);
  // The second mesh repeats the first and loses its hull, so the surviving hulls point to rows 0
  // and 2. The triangle count still covers all three meshes, 3 x 2 = 6.
  EXPECT_EQ(r.model.hull_rows, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(r.model.hulls[0].kind, 3);
  EXPECT_EQ(r.report.probe_hits, 1u);
  EXPECT_EQ(r.report.mesh_triangles, 6u);
}

TEST(S2Collision, SameAtOneAndEightThreads) {
  phys::Surfaces surfaces;
  phys::Phys p = two_surface_world(surfaces);
  for (int i = 0; i < 12; ++i) {
    p.meshes.push_back(quad_mesh(float(i * 10), 0));
    // Alternating material order, {0, 1} then {1, 0}, gives the meshes mixed flag groups, so a
    // result that depended on which thread finished first could show up as a different order.
    p.meshes.back().materials = {size_t(i % 2), size_t((i + 1) % 2)};
    p.hulls.push_back(box_hull({float(i), 0, 0}, {float(i) + 4, 4, 4}, 0));
  }
  auto at = [&](size_t threads, bool world) {
    tesk::pool::set_threads(threads);
    return bake_phys(p, world);
  };
  // World and entity bakes take different routes, mesh colliders and polygon hulls, so both are
  // compared.
  for (bool world : {true, false}) {
    Baked one = at(1, world), eight = at(8, world);
    EXPECT_EQ(one.model, eight.model);
    EXPECT_EQ(one.provenance.sources, eight.provenance.sources);
    EXPECT_EQ(one.counts, eight.counts);
    EXPECT_EQ(one.report.notes, eight.report.notes);
  }
  // The thread count belongs to the pool and outlives this test, so it is not left at 8.
  tesk::pool::set_threads(0);
}

TEST(S2Collision, Bounds) {
  phys::Phys empty;
  EXPECT_EQ(scene::phys_bounds(empty, std::nullopt), std::nullopt);
  phys::Phys meshes;
  meshes.meshes = {quad_mesh(5, 0)};
  using B = std::array<std::array<float, 3>, 2>;
  EXPECT_EQ(scene::phys_bounds(meshes, std::nullopt), (B{{{0, 0, 5}, {64, 64, 5}}}));
  meshes.hulls = {box_hull({-1, -2, -3}, {1, 1, 1}, 0)};
  // Moves x by 10. The hull's x range -1..1 becomes 9..11 and the mesh's 0..64 becomes 10..74, so
  // the union runs from 9 to 74. These bounds stay in physics axes, with z last.
  scene::Mat3x4 shift{{{1, 0, 0, 10}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  EXPECT_EQ(scene::phys_bounds(meshes, shift), (B{{{9, -2, -3}, {74, 64, 5}}}));
}

// The distance is the box's extent along the direction less the lip, 8 by default: 64 - 8 = 56. A
// lip of 70 leaves nothing to travel, so there is no slide. The wait defaults to 4. Spawnflags of
// -1024 would have bit 1024 set in two's complement, yet the expected last value is false.
TEST(S2Collision, Slide) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> keys;
    tesk::Vec3 max;
    std::optional<scene::Slide> want;
  };
  const std::vector<Case> cases = {
      {"no movedir slides along +x", {}, {64, 8, 8}, scene::Slide{{1, 0, 0}, 56, 4, false}},
      {"shorter than the lip", {{"lip", "70"}}, {64, 8, 8}, std::nullopt},
      {"use flag whatever the wait", {{"spawnflags", "1024"}, {"wait", "9"}}, {64, 8, 8}, scene::Slide{{1, 0, 0}, 56, 9, true}},
      {"negative wait", {{"wait", "-1"}, {"lip", " 0 "}}, {64, 8, 8}, scene::Slide{{1, 0, 0}, 64, -1, true}},
      {"touch flag", {{"spawnflags", "256"}}, {64, 8, 8}, scene::Slide{{1, 0, 0}, 56, 4, true}},
      {"negative spawnflags", {{"spawnflags", "-1024"}}, {64, 8, 8}, scene::Slide{{1, 0, 0}, 56, 4, false}},
  };
  for (const Case& c : cases) {
    q3::entities::RawEntity e;
    e.keys = c.keys;
    EXPECT_EQ(scene::slide_of(e, {0, 0, 0}, c.max), c.want) << c.name;
  }
  q3::entities::RawEntity down;
  // A pitch of 90 points straight down, which is -y in level axes, so the travel is the height
  // less the lip: 100 - 8 = 92.
  down.keys = {{"movedir", "90 0 0"}};
  std::optional<scene::Slide> s = scene::slide_of(down, {0, 0, 0}, {8, 100, 8});
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->direction.y, -1, 1e-6);
  EXPECT_NEAR(s->distance, 92, 1e-3);
}

}  // namespace
}  // namespace tesk_bake::source2
