#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/reflex/build/build.h"
#include "engines/reflex/install.h"
#include "engines/reflex/writers.h"

namespace {

using namespace tesk_bake::reflex;
using namespace tesk_bake::reflex::testing;
using tesk_bake::reflex::map::Brush;
using tesk_bake::reflex::map::Face;
using Report = tesk_bake::bake::report::Report;

// One brush step over `brushes` in an install holding `files`.
struct Step {
  Install install;
  material::Materials materials{install.vfs};
  Report report;
  tesk_bake::ir::Scene scene;
  tesk_bake::ir::SceneModel world;
  tesk_bake::ir::NameCache names;
  tesk_bake::ir::SymCtx ctx{scene.provenance, names, scene::describe};
  scene::BrushStep step;

  explicit Step(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
      : install(files, {}),
        step{materials, {}, {}, world, ctx, scene.hurt_volumes, report} {
    step.grey = materials.resolve(material::GREY, report);
  }
  void run(const std::vector<Brush>& brushes) { step.run(brushes, nullptr); }
};

Face face(std::vector<uint64_t> idx, std::optional<std::string> mat = std::nullopt, uint32_t colour = 0) {
  Face f;
  f.indices = std::move(idx);
  f.material = std::move(mat);
  f.colour = colour;
  f.scale_u = f.scale_v = 1;
  return f;
}

// A unit-free floor triangle: normal +y in map space.
const std::vector<std::array<float, 3>> FLOOR = {{0, 0, 0}, {0, 0, 128}, {128, 0, 0}};

Brush tetra(std::optional<std::string> mat = std::nullopt) {
  Brush b;
  b.vertices = {{0, 0, 0}, {64, 0, 0}, {0, 64, 0}, {0, 0, 64}};
  b.faces = {face({0, 2, 1}, mat), face({0, 1, 3}, mat), face({0, 3, 2}, mat), face({1, 2, 3}, mat)};
  return b;
}

TEST(ReflexBrushes, FaceCases) {
  struct Case {
    std::string what;
    std::vector<std::array<float, 3>> vertices;
    Face face;
    size_t drawn;
    std::vector<tesk::Vec3> positions;
    std::vector<std::array<float, 2>> uvs;
    std::array<uint8_t, 4> colour;
  };
  const std::array<uint8_t, 4> grey{188, 188, 188, 255};
  Face scaled = face({0, 1, 2});
  scaled.scale_u = 0;
  scaled.scale_v = 2;
  scaled.offset_u = 64;
  const std::vector<Case> cases = {
      {"repeated and out-of-range indices", FLOOR, face({0, 1, 1, 9, 2, 0}), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"two valid indices", FLOOR, face({0, 1, 7}), 0, {}, {}, grey},
      {"collinear points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, face({0, 1, 2}), 0, {}, {}, grey},
      {"scale 0 counts as 1", FLOOR, scaled, 1, {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}},
       {{0.5f, 0}, {0.5f, 0.5f}, {1.5f, 0}}, grey},
      {"a 45 degree floor", {{0, 0, 0}, {0, 0, 128}, {128, -128, 0}}, face({0, 1, 2}), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, -128}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"a wall facing x projects (z, y)", {{0, 0, 0}, {0, 128, 0}, {0, 0, 128}}, face({0, 1, 2}), 1,
       {{0, 0, 0}, {0, 0, 128}, {0, 128, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"colour alpha 0 is ignored", FLOOR, face({0, 1, 2}, std::nullopt, 0x00ff0000), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, grey},
      {"colour alpha 128 gives its rgb", FLOOR, face({0, 1, 2}, std::nullopt, 0x80ff0000), 1,
       {{0, 0, 0}, {0, 128, 0}, {128, 0, 0}}, {{0, 0}, {0, 1}, {1, 0}}, {255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Step s({});
    Brush b;
    b.vertices = c.vertices;
    b.faces = {c.face};
    s.run({b});
    ASSERT_EQ(s.world.faces.size(), c.drawn);
    EXPECT_TRUE(s.world.hulls.empty());
    if (!c.drawn) continue;
    const tesk_bake::ir::SceneFace& f = s.world.faces[0];
    ASSERT_EQ(f.vertices.size(), c.positions.size());
    for (size_t i = 0; i < f.vertices.size(); ++i) {
      EXPECT_EQ(f.vertices[i].position, c.positions[i]) << i;
      EXPECT_NEAR(f.vertices[i].uv[0], c.uvs[i][0], 1e-6) << i;
      EXPECT_NEAR(f.vertices[i].uv[1], c.uvs[i][1], 1e-6) << i;
      EXPECT_EQ(f.vertices[i].color, c.colour) << i;
    }
    EXPECT_EQ(f.indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(f.vertex_colors);
    EXPECT_EQ(f.lighting, 2);
    ASSERT_TRUE(f.normal);
    EXPECT_NEAR(f.normal->x * f.normal->x + f.normal->y * f.normal->y + f.normal->z * f.normal->z, 1, 1e-6);
  }
}

TEST(ReflexBrushes, NewellNormalOfAFloorPointsUp) {
  Step s({});
  Brush b;
  b.vertices = FLOOR;
  b.faces = {face({0, 1, 2})};
  s.run({b});
  ASSERT_EQ(s.world.faces.size(), 1u);
  EXPECT_EQ(*s.world.faces[0].normal, (tesk::Vec3{0, 0, 1}));  // scene (nx, nz, ny)
  EXPECT_EQ(s.world.faces[0].vertices[0].normal, (tesk::Vec3{0, 0, 1}));
}

TEST(ReflexBrushes, HullsEditorVolumesAndHazards) {
  {
    Step s({});
    Brush three = tetra();
    three.faces[3].indices = {1, 2, 2};  // only three faces kept
    s.run({tetra(), three});
    ASSERT_EQ(s.world.hulls.size(), 1u);
    EXPECT_EQ(s.world.hulls[0].faces.size(), 4u);
    EXPECT_EQ(s.world.hulls[0].points[3], (tesk::Vec3{0, 64, 0}));
    EXPECT_EQ(s.world.hulls[0].material, s.world.faces[0].material);
    EXPECT_EQ(s.world.faces.size(), 7u);
    EXPECT_EQ(s.scene.provenance.sources.size(), 8u);  // seven faces, one hull
    EXPECT_EQ(s.world.hull_rows.size(), 1u);
  }
  {
    Step s({});
    Brush mixed = tetra();
    mixed.faces[2].material = "internal/editor/textures/editor_trigger";
    s.run({mixed, mixed});
    EXPECT_TRUE(s.world.faces.empty());
    EXPECT_TRUE(s.world.hulls.empty());
    EXPECT_EQ(s.report.dropped_brush_entities.at("editor volume brush"), 2u);
  }
  {
    // A lava face whose indices are unusable among faces that only collide.
    Step s({{"readme.txt", bytes_of("x")}});
    std::vector<Brush> brushes(12, tetra("internal/editor/textures/editor_nolight"));
    Brush lava = tetra("internal/editor/textures/editor_nolight");
    lava.faces.push_back(face({0, 0, 0}, "env/liquids/Lava"));
    brushes.push_back(lava);
    s.run(brushes);
    EXPECT_TRUE(s.world.faces.empty());
    ASSERT_EQ(s.world.hulls.size(), 13u);
    EXPECT_EQ(s.world.hulls[0].flags, 0x10u);  // nothing drawn: no-draw
    EXPECT_EQ(s.world.hulls[12].flags, 0x40u);
    EXPECT_FALSE(s.world.hulls[12].material);
    ASSERT_EQ(s.scene.hurt_volumes.size(), 1u);
    const tesk::BakedHurtVolume& v = s.scene.hurt_volumes[0];
    EXPECT_EQ(v.name, "lava 12");
    EXPECT_EQ(std::get<tesk::HurtDamage>(v.kind).amount, 30.0f);
    EXPECT_EQ(v.lo, (tesk::Vec3{0, 0, -64}));  // (x, y, -z)
    EXPECT_EQ(v.hi, (tesk::Vec3{64, 64, 0}));
  }
}

TEST(ReflexBrushes, EachSpellingIsResolvedOnce) {
  Step s({{"m/rock.material", write_material("s", {})}});
  s.run({tetra("M/Rock"), tetra("m/rock"), tetra("m/ROCK")});
  EXPECT_EQ(s.step.cache.size(), 1u);
  ASSERT_EQ(s.materials.materials.size(), 2u);  // grey and the rock
  EXPECT_EQ(s.materials.materials[1].name, "M/Rock");
  for (const auto& f : s.world.faces) EXPECT_EQ(f.material, 1u);
}

}  // namespace
