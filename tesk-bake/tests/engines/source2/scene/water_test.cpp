// Water prisms under water triangles: depths from the bodies holding the centroid,
// tilts, facing, degenerate triangles, the shared row and the note.
#include "engines/source2/scene/water/water.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engines/source2/scene/materials/materials.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using water::Body;

// A triangle around (0, 0, z) tilted `tilt` degrees about the x axis, on `material`.
ir::SceneFace tri(float z, float tilt_deg, uint32_t material = 1, bool down = false) {
  // The offsets cancel out, -ys - ys + 2 * ys = 0 and likewise for zs, so the centroid stays at
  // (0, 0, z) at any tilt.
  const float t = tilt_deg * float(M_PI) / 180;
  ir::SceneFace f;
  f.material = material;
  const float ys = 30 * std::cos(t), zs = 30 * std::sin(t);
  for (tesk::Vec3 p : {tesk::Vec3{-30, -ys, z - zs}, tesk::Vec3{30, -ys, z - zs}, tesk::Vec3{0, 2 * ys, z + 2 * zs}}) {
    ir::SceneVertex v;
    v.position = p;
    f.vertices.push_back(v);
  }
  // The fourth index completes no triangle and must not produce a second prism. `down` swaps two
  // corners, which reverses the winding.
  f.indices = down ? std::vector<uint32_t>{0, 2, 1, 0} : std::vector<uint32_t>{0, 1, 2, 2};
  return f;
}

TEST(S2Water, Depths) {
  const std::vector<Body> one = {{{-100, -100, 0}, {100, 100, 100}}};
  struct Case {
    const char* name;
    float z;
    std::vector<Body> bodies;
    float want;
  };
  // Depth is z minus the body's bottom, but at least 16, so 10 becomes 16. A point slightly above
  // the top still belongs to the body (6 does, 9 does not), and 512 stands in when no body holds
  // it. With two bodies, 60 - 0 = 60 and 60 - 40 = 20 give 20.
  const std::vector<Case> cases = {
      {"no body", 50, {}, 512},
      {"100 above the bottom", 100, one, 100},
      {"10 above the bottom", 10, one, 16},
      {"6 above the top", 106, one, 106},
      {"9 above the top", 109, one, 512},
      {"the shallower of two", 60, {one[0], {{-10, -10, 40}, {10, 10, 80}}}, 20},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(water::depth_at(c.bodies, {0, 0, c.z}), c.want) << c.name;
}

TEST(S2Water, Prisms) {
  struct Case {
    const char* name;
    ir::SceneFace face;
    size_t prisms;
  };
  ir::SceneFace degenerate = tri(0, 0);
  // With all corners at one point the triangle has no area and no normal to judge its tilt by.
  for (auto& v : degenerate.vertices) v.position = {1, 1, 1};
  const std::vector<Case> cases = {
      {"flat", tri(0, 0), 1},
      {"tilted 50", tri(0, 50), 1},
      {"tilted 70", tri(0, 70), 0},
      {"facing down", tri(0, 0, 1, true), 1},
      {"degenerate", degenerate, 0},
      {"not water", tri(0, 0, 2), 0},
  };
  for (const Case& c : cases) {
    ir::SceneModel world;
    world.faces = {c.face};
    ir::Provenance prov;
    bake::report::Report report;
    EXPECT_EQ(water::add_water_volumes(world, [](uint32_t m) { return m == 1; }, {}, prov, report), c.prisms) << c.name;
    ASSERT_EQ(world.hulls.size(), c.prisms) << c.name;
    // The provenance row and the note are added only when a prism was made.
    EXPECT_EQ(prov.sources.size(), c.prisms ? 1u : 0u);
    EXPECT_EQ(report.notes.size(), c.prisms ? 1u : 0u);
    if (!c.prisms) continue;
    const ir::Hull& h = world.hulls[0];
    EXPECT_EQ(h.flags, 0x40u);
    EXPECT_EQ(h.kind, 5);
    EXPECT_EQ(h.material, 1u);
    EXPECT_EQ(h.source, std::nullopt);
    // Points 0 and 3 are a top corner and the one below it. Without bodies the depth is 512,
    // measured along z even for the tilted face, and the top stays on top when the triangle faces
    // down.
    EXPECT_FLOAT_EQ(h.points[0].z - h.points[3].z, 512);
    // Two triangular ends and three sides.
    EXPECT_EQ(h.face_count(), 5u);
    EXPECT_EQ(prov.sources[0].kind, 11);
    EXPECT_EQ(prov.sources[0].entity, 0xffffffffu);
    EXPECT_EQ(prov.strings.texts[prov.sources[0].name], "water volume under a water surface");
    EXPECT_EQ(report.notes[0], "1 water volumes under the drawn water surfaces, 0 func_water bodies bounding their depth");
  }
}

// The table decides: only the material with a water record gets a prism.
TEST(S2Water, WaterFromTheMaterialTable) {
  // This reader finds no file, so whatever the table knows comes from the inserts below.
  scene::Materials table(scene::ResourceReader([](std::string_view) { return std::optional<resource::Resource>(); }));
  table.insert("plain", 0, {}, {}, false, {}, tesk::DEFAULT_FACTORS, std::nullopt);
  table.insert("pond", 1, {}, {}, false, {}, tesk::DEFAULT_FACTORS, tesk::MaterialWater{});
  ir::SceneModel world;
  // Three identical triangles differ in material alone; 7 lies past the table's two rows and has
  // to count as not water.
  world.faces = {tri(0, 0, 0), tri(0, 0, 1), tri(0, 0, 7)};
  ir::Provenance prov;
  bake::report::Report report;
  EXPECT_EQ(water::add_water_volumes(world, table, {}, prov, report), 1u);
  ASSERT_EQ(world.hulls.size(), 1u);
  EXPECT_EQ(world.hulls[0].material, 1u);
}

}  // namespace
}  // namespace tesk_bake::source2
