#include "props/props.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "index/index.h"

namespace tesk_diag::props {
namespace {

tesk::BakedProps unit_cube_props() {
  tesk::BakedProps p;
  tesk::BakedPropModel m;
  m.lo = {-1, -1, -1};
  m.hi = {1, 1, 1};
  // Two faces of the cube at y = +1 (facing up), as a mesh of 2 triangles.
  m.meshes.push_back({0, 0, 6});
  p.models.push_back(m);
  const float c[4][3] = {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}};
  for (auto& q : c) {
    tesk::Vertex v;
    v.pos = {q[0], q[1], q[2]};
    p.vertices.push_back(v);
  }
  p.indices = {0, 1, 2, 0, 2, 3};
  return p;
}

tesk::BakedProp placed(Vec3 pos, std::array<float, 4> rot = {0, 0, 0, 1}, Vec3 scale = {1, 1, 1}) {
  tesk::BakedProp p;
  p.pos = pos;
  p.rot = rot;
  p.scale = scale;
  return p;
}

void near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(DiagProps, CornersBoundsAndRange) {
  tesk::BakedProps p = unit_cube_props();
  p.props.push_back(placed({10, 0, 0}));
  const auto c = corners(p, 0);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], (Vec3{9, -1, -1}));
  EXPECT_EQ((*c)[1], (Vec3{11, -1, -1}));
  EXPECT_EQ((*c)[2], (Vec3{9, 1, -1}));
  EXPECT_EQ((*c)[6], (Vec3{9, 1, 1}));
  EXPECT_EQ((*c)[7], (Vec3{11, 1, 1}));
  EXPECT_EQ(bounds(p, 0), (Aabb{{9, -1, -1}, {11, 1, 1}}));
  EXPECT_FALSE(corners(p, 1));
  EXPECT_FALSE(bounds(p, 1));
  p.props[0].model = 1;
  EXPECT_FALSE(corners(p, 0));
  // Scale first, then the rotation: 90 degrees about y takes the long x side onto z.
  p.props[0] = placed({0, 0, 0}, {0, 0.7071068f, 0, 0.7071068f}, {3, 1, 1});
  const auto b = bounds(p, 0);
  ASSERT_TRUE(b);
  near(b->lo, {-1, -1, -3});
  near(b->hi, {1, 1, 3});
  // A zero or NaN quaternion stands for no rotation, as the renderer and the
  // collision world take it: no NaN corners.
  for (auto rot : {std::array<float, 4>{0, 0, 0, 0}, std::array<float, 4>{std::nanf(""), 0, 0, 1},
                   std::array<float, 4>{std::numeric_limits<float>::infinity(), 0, 0, 1}}) {
    p.props[0] = placed({10, 0, 0}, rot);
    EXPECT_EQ(bounds(p, 0), (Aabb{{9, -1, -1}, {11, 1, 1}}));
    EXPECT_EQ(attitude(p.props[0]).tilt, 0);
  }
}

TEST(DiagProps, AttitudeTable) {
  struct Case {
    std::array<float, 4> rot;
    Vec3 up, forward;
    float tilt;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {0, 1, 0}, {1, 0, 0}, 0},
      {{0.7071068f, 0, 0, 0.7071068f}, {0, 0, 1}, {1, 0, 0}, 90},
      {{0, 0, 0, 2}, {0, 1, 0}, {1, 0, 0}, 0},  // normalised first
      {{1, 0, 0, 0}, {0, -1, 0}, {1, 0, 0}, 180},
  };
  for (const Case& c : cases) {
    const Attitude a = attitude(placed({0, 0, 0}, c.rot));
    near(a.up, c.up);
    near(a.forward, c.forward);
    EXPECT_NEAR(a.tilt, c.tilt, 1e-3f);
  }
}

TEST(DiagProps, ColliderOfExactPlacement) {
  const tesk::BakedProp prop = placed({1, 2, 3}, {0, 0, 0.6f, 0.8f}, {2, 2, 2});
  auto inst = [](tesk::BakedProp p, uint32_t model) {
    tesk::BakedCollider c;
    c.shape = tesk::ColliderInstance{model, p.pos, p.rot, p.scale};
    return c;
  };
  tesk::BakedProp off = prop;
  off.scale[1] = std::nextafter(2.0f, 3.0f);
  tesk::BakedProp neg = prop;
  neg.rot[0] = -0.0f;
  tesk::BakedCollider planes;
  planes.shape = tesk::ColliderPlanes{};
  std::vector<tesk::BakedCollider> cs = {planes, inst(off, 0), inst(prop, 7), inst(prop, 0)};
  EXPECT_EQ(collider_of(cs, prop), 2u);  // the model numbers are not compared
  EXPECT_EQ(collider_of(cs, neg), 2u);   // -0 equals +0
  cs.erase(cs.begin() + 2, cs.end());
  EXPECT_EQ(collider_of(cs, prop), std::nullopt);
  tesk::BakedProp nan = prop;
  nan.pos[0] = std::nanf("");
  cs.push_back(inst(nan, 0));
  EXPECT_EQ(collider_of(cs, nan), std::nullopt);
}

TEST(DiagProps, PickOrderLodsAndRanges) {
  tesk::BakedProps p = unit_cube_props();
  // Props 0 and 1 share a place: their boxes are entered at the same distance.
  p.props = {placed({0, 0, 0}), placed({0, 0, 0}), placed({0, -10, 0})};
  auto hit = pick(p, {0, 10, 0}, {0, -1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->prop, 0u);
  EXPECT_FLOAT_EQ(hit->distance, 9);
  EXPECT_EQ(hit->point, (Vec3{0, 1, 0}));
  EXPECT_FALSE(pick(p, {0, 10, 0}, {0, -1, 0}, 8.5f));
  // From inside prop 2's box (entry 0) its triangles are tried first.
  hit = pick(p, {0, -9.5f, 0}, {0, 1, 0}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->prop, 2u);
  EXPECT_FLOAT_EQ(hit->distance, 0.5f);
  // Levels of detail: only the first level is picked; a first level past the mesh
  // list skips the prop; a mesh past the index list, or whose first + count wraps in
  // 32 bits, is skipped.
  p.props = {placed({0, 0, 0})};
  p.models[0].meshes.push_back({0, 3, 3});
  p.models[0].lods = {{1, 1, 0}, {0, 1, 0}};
  EXPECT_TRUE(pick(p, {0.5f, 10, -0.5f}, {0, -1, 0}, 100));   // over the second triangle
  EXPECT_FALSE(pick(p, {-0.5f, 10, 0.5f}, {0, -1, 0}, 100));  // over the first, only in mesh 0
  p.models[0].lods = {{1, 5, 0}};
  EXPECT_FALSE(pick(p, {0.5f, 10, -0.5f}, {0, -1, 0}, 100));
  p.models[0].lods = {{0xffffffffu, 2, 0}};
  EXPECT_FALSE(pick(p, {0.5f, 10, -0.5f}, {0, -1, 0}, 100));
  p.models[0].lods.clear();
  p.models[0].meshes = {{0, 0xfffffffeu, 4}};
  EXPECT_FALSE(pick(p, {0, 10, 0}, {0, -1, 0}, 100));
  p.models[0].meshes = {{0, 3, 6}};
  EXPECT_FALSE(pick(p, {0, 10, 0}, {0, -1, 0}, 100));
}

// The plain loop: every prop's triangles placed in the world, no box culling.
std::optional<PropHit> plain_pick(const tesk::BakedProps& p, Vec3 o, Vec3 d, float maxd) {
  std::optional<PropHit> best;
  for (uint32_t i = 0; i < p.props.size(); ++i) {
    const auto& pr = p.props[i];
    if (pr.model >= p.models.size()) continue;
    const tesk::Quat q = unit_rotation(pr.rot);
    for (const auto& m : p.models[pr.model].meshes) {
      if (uint64_t(m.first_index) + m.index_count > p.indices.size()) continue;
      for (uint32_t t = 0; t < m.index_count / 3; ++t) {
        Vec3 c[3];
        for (int k = 0; k < 3; ++k) {
          const Vec3 local = p.vertices[p.indices[m.first_index + 3 * t + k]].pos;
          c[k] = pr.pos + tesk::rotate(q, tesk::mul(pr.scale, local));
        }
        const auto dist = index::ray_triangle(o, d, c[0], c[1], c[2]);
        if (dist && *dist > 1e-4f && *dist <= maxd && (!best || *dist < best->distance)) best = PropHit{i, *dist, {}};
      }
    }
  }
  return best;
}

TEST(DiagProps, RandomPicksEqualAPlainLoop) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-60, 60), r(-1, 1), s(0.5f, 3);
  tesk::BakedProps p = unit_cube_props();
  for (int i = 0; i < 300; ++i)
    p.props.push_back(placed({u(rng), u(rng) / 4, u(rng)}, {r(rng), r(rng), r(rng), r(rng)}, {s(rng), s(rng), s(rng)}));
  int hits = 0;
  for (int q = 0; q < 300; ++q) {
    const Vec3 o{u(rng), 150, u(rng)};
    const Vec3 d = tesk::normalized({r(rng) * 0.3f, -1, r(rng) * 0.3f}).value();
    const auto want = plain_pick(p, o, d, 1000);
    const auto got = pick(p, o, d, 1000);
    ASSERT_EQ(got.has_value(), want.has_value()) << q;
    if (!got) continue;
    ++hits;
    EXPECT_EQ(got->prop, want->prop) << q;
    EXPECT_NEAR(got->distance, want->distance, 1e-2f * std::max(1.0f, want->distance)) << q;
  }
  EXPECT_GT(hits, 5);
}

}  // namespace
}  // namespace tesk_diag::props
