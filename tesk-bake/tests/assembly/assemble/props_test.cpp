// The prop pass: winding, detail levels, placements, quaternions and instance colliders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "assembly/assemble/colliders.h"
#include "assembly/assemble/props.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

// Product of a matrix, given as three columns, with v: each column is where one axis ends up,
// weighted by v's part along it.
Vec3 apply(const std::array<Vec3, 3>& cols, Vec3 v) { return cols[0] * v.x + cols[1] * v.y + cols[2] * v.z; }

TEST(Props, QuaternionRotatesAsTheAxisChangedMatrix) {
  // A fixed seed, so the same 400 rotations are tried on each run and the branch counts at the end
  // cannot vary.
  std::mt19937 rng(11);
  std::normal_distribution<float> g;
  std::array<int, 4> branches{};
  for (int trial = 0; trial < 400; ++trial) {
    tesk::Quat r{g(rng), g(rng), g(rng), g(rng)};
    const float l = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
    // Four normal values scaled to unit length give rotations spread evenly over all directions.
    r = {r.x / l, r.y / l, r.z / l, r.w / l};
    const std::array<Vec3, 3> cols = {tesk::rotate(r, {1, 0, 0}), tesk::rotate(r, {0, 1, 0}),
                                      tesk::rotate(r, {0, 0, 1})};
    const auto q = level_quaternion(cols);
    // The same rotation as columns in level axes. Level z is scene -y, hence the negated column;
    // level y is scene z, so m1 comes from cols[2].
    const Vec3 m2 = -to_level(cols[1]);
    const Vec3 m0 = to_level(cols[0]), m1 = to_level(cols[2]);
    // Sorts each trial into one of four cases by two signs, with m2.z giving 2 and the second test
    // adding 1. For m2.z > 0 and m1.y + m0.x > 0 that is slot 3.
    branches[(m2.z > 0 ? 2 : 0) + ((m2.z > 0 ? m1.y + m0.x : m1.y - m0.x) > 0 ? 1 : 0)]++;
    for (Vec3 v : {Vec3{1, 2, 3}, Vec3{-4, 0.5f, 2}}) {
      // A level vector turned back to scene axes, rotated there, turned to level axes.
      const Vec3 scene_v{v.x, -v.z, v.y};
      const Vec3 want = to_level(apply(cols, scene_v));
      const Vec3 got = tesk::rotate({q[0], q[1], q[2], q[3]}, v);
      // Compared by effect on vectors and not by component, because q and -q are the same
      // rotation.
      EXPECT_NEAR(got.x, want.x, 1e-5 * 8);
      EXPECT_NEAR(got.y, want.y, 1e-5 * 8);
      EXPECT_NEAR(got.z, want.z, 1e-5 * 8);
    }
  }
  // Each case must have come up at least once, or the trials would leave part of the conversion
  // untested.
  for (int b : branches) EXPECT_GT(b, 0);
  const float nan = std::nanf("");
  // A matrix with a value that is not a number gives the identity, so none reaches the placement.
  EXPECT_EQ(level_quaternion({Vec3{nan, 0, 0}, Vec3{}, Vec3{}}), (std::array<float, 4>{0, 0, 0, 1}));
}

ir::PropFace tri(uint32_t material) {
  ir::PropFace f;
  f.vertices.resize(3);
  f.vertices[1].position = {1, 0, 0};
  f.vertices[2].position = {0, 1, 0};
  f.indices = {0, 1, 2};
  f.material = material;
  return f;
}

TEST(Props, ModelsLevelsAndPlacements) {
  ir::Scene scene;
  scene.white_vertex = {0};
  ir::PropModel m;
  // Face 2 is empty and gives no mesh, so the four faces become three meshes: 0 and 1 from the
  // first two, 2 from face 3.
  m.faces = {tri(0), tri(0), ir::PropFace{}, tri(0)};
  // The first two numbers are first face and face count. Level 0 covers faces 0..2 and gets meshes
  // 0 and 1, level 1 covers only the empty face, level 2 covers face 3.
  m.lods = {{0, 3, 100}, {2, 1, 200}, {3, 1, 300}};
  scene.props.models.push_back(m);
  // A model with no faces whose level still claims one. With no earlier level to fall back on, the
  // level is dropped.
  ir::PropModel empty;
  empty.lods = {{0, 1, 10}};
  scene.props.models.push_back(empty);
  // "box" has a fourth index that completes no triangle and is cut off; "none" points at vertices
  // 1 and 2 of a list with one entry, so no triangle is left.
  scene.props.meshes = {{.name = "box", .vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, .indices = {0, 1, 2, 0}},
                        {.name = "none", .vertices = {{0, 0, 0}}, .indices = {0, 1, 2}}};
  // The first has a scale of 0 and the second -1, both of which become 1. Collision 2 is past the
  // end of the two meshes, and 1 is the mesh without a triangle.
  scene.props.instances = {{.collision = 0, .model = 1, .position = {1, 2, 3}, .scale = 0},
                           {.collision = 2, .model = 0, .scale = -1},
                           {.collision = 1, .model = 0, .scale = 2, .entity = 4}};
  bake::report::Report report;
  PropPass p = props_of(scene, report);
  const auto& bp = p.props;
  ASSERT_EQ(bp.models.size(), 2u);
  // The winding is turned round: 0, 1, 2 in the scene becomes 0, 2, 1.
  EXPECT_EQ((std::vector<uint32_t>(bp.indices.begin(), bp.indices.begin() + 3)), (std::vector<uint32_t>{0, 2, 1}));
  ASSERT_EQ(bp.models[0].lods.size(), 3u);
  EXPECT_EQ(bp.models[0].lods[1].first_mesh, 0u);  // face 2 gave nothing: the previous level's meshes
  EXPECT_EQ(bp.models[0].lods[1].mesh_count, 2u);
  EXPECT_EQ(bp.models[0].lods[2].first_mesh, 2u);
  EXPECT_TRUE(bp.models[1].lods.empty());
  ASSERT_EQ(bp.props.size(), 3u);
  EXPECT_EQ(bp.props[0].model, 0u);  // sorted by model, stable
  EXPECT_EQ(bp.props[1].scale, (Vec3{2, 2, 2}));
  EXPECT_EQ(bp.props[1].entity, 4u);
  EXPECT_EQ(bp.props[0].scale, (Vec3{1, 1, 1}));
  // The first instance comes last, since it uses model 1; its position (1, 2, 3) becomes (1, 3,
  // -2) in level axes.
  EXPECT_EQ(bp.props[2].pos, (Vec3{1, 3, -2}));
  // Both meshes stay in the list, even the one without triangles, so the collision numbers of the
  // instances still fit.
  ASSERT_EQ(p.collision_models.size(), 2u);
  EXPECT_EQ(p.collision_models[0].mesh.indices.size(), 3u);
  // Only the placement of the model with a triangle gets a collider.
  ASSERT_EQ(p.colliders.size(), 1u);
  EXPECT_EQ(p.colliders[0].kind, tesk::ColliderKind::Prop);
  // The mesh corner (0, 1, 0) is (0, 0, -1) in level axes; added to the position (1, 3, -2) it
  // gives the lowest z, -3.
  EXPECT_EQ(p.colliders[0].lo, (Vec3{1, 3, -3}));
}

}  // namespace
}  // namespace tesk_bake::assemble
