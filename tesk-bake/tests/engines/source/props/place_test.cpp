// Prop placement: the angle convention, skin families and slots, lit and unlit colours,
// the three hull sources (PHY pieces, sampled positions, the hull box), and the light
// gathered at a point.
#include <bit>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

extern "C" {
#include <libqhull_r/libqhull_r.h>
#include <libqhull_r/geom_r.h>
}

#include "engines/source/bsp/bsp.h"
#include "engines/source/props/props.h"
#include "engines/source/materials/textures.h"
#include "support/hull_faces.h"

namespace {

namespace props = tesk_bake::source::props;
namespace mdl = tesk_bake::source::mdl;
namespace bsp = tesk_bake::source::bsp;
using tesk_bake::source::Vec3;

mdl::Mesh mesh_of(std::vector<Vec3> positions, uint32_t material = 0) {
  mdl::Mesh m;
  m.positions = positions;
  m.normals.assign(positions.size(), {0, 0, 1});
  m.uvs.assign(positions.size(), {0.25f, 0.5f});
  for (uint32_t i = 0; i + 2 < positions.size(); i += 3) m.indices.insert(m.indices.end(), {i, i + 1, i + 2});
  m.material = material;
  return m;
}

props::ResolvedModel one_mesh(std::vector<Vec3> positions) {
  props::ResolvedModel r;
  r.model.meshes = {mesh_of(std::move(positions))};
  r.model.materials = {"a"};
  r.model.hull_min = {-32, -32, 0};
  r.model.hull_max = {32, 32, 64};
  r.slots = {std::pair<uint32_t, uint32_t>{7, 0x4}};
  return r;
}

// Every hull point lies on or inside every face's plane, and each face is a planar loop.
void expect_convex(const tesk_bake::ir::Hull& h) {
  for (const auto face : h.faces()) {
    ASSERT_GE(face.size(), 3u);
    const tesk::Vec3 a = h.points[face[0]], b = h.points[face[1]], c = h.points[face[2]];
    const tesk::Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    tesk::Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    ASSERT_GT(len, 0);
    float above = 0, below = 0;
    for (const tesk::Vec3& p : h.points) {
      const float d = ((p.x - a.x) * n.x + (p.y - a.y) * n.y + (p.z - a.z) * n.z) / len;
      above = std::max(above, d), below = std::min(below, d);
    }
    EXPECT_TRUE(above < 1e-3f || below > -1e-3f) << "points on both sides of a face";
  }
}

// qhull's own hull of the same points: every point on or inside every facet, every
// qhull vertex on one of the hull's faces, and (where no face is merely near-planar, as
// on boxes) as many facets as faces.
void expect_qhull_agrees(const tesk_bake::ir::Hull& h, bool same_count = true) {
  std::vector<coordT> pts;
  for (const tesk::Vec3& p : h.points) pts.insert(pts.end(), {coordT(p.x), coordT(p.y), coordT(p.z)});
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, stderr);
  char options[] = "qhull C-0";  // coplanar facets merged, as faces are whole polygons
  ASSERT_EQ(qh_new_qhull(qh, 3, int(h.points.size()), pts.data(), False, options, nullptr, stderr), 0);
  size_t facets = 0;
  facetT* facet;
  FORALLfacets {
    ++facets;
    for (size_t i = 0; i < h.points.size(); ++i) {
      coordT dist;
      qh_distplane(qh, &pts[3 * i], facet, &dist);
      EXPECT_LE(dist, 1e-3) << "point " << i << " outside a facet";
    }
  }
  std::vector<bool> on_face(h.points.size(), false);
  for (const auto f : h.faces())
    for (size_t i : f) on_face.at(i) = true;
  vertexT* vertex;
  FORALLvertices EXPECT_TRUE(on_face.at(size_t(qh_pointid(qh, vertex->point)))) << "an extreme point on no face";
  if (same_count) EXPECT_EQ(facets, h.face_count());
  int curlong, totlong;
  qh_freeqhull(qh, !qh_ALL);
  qh_memfreeshort(qh, &curlong, &totlong);
}

// The bits of the least float in [0, 1] whose sRGB byte is at least k, by bisection.
uint32_t first_bits_of_byte(uint32_t k) {
  uint32_t lo = 0, hi = std::bit_cast<uint32_t>(1.0f);
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (tesk_bake::source::scene::srgb_byte(std::bit_cast<float>(mid)) >= k)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

TEST(PropPlace, AnglesTurnTheModelAndMove) {
  const struct {
    Vec3 angles, in, out;
  } cases[] = {
      {{0, 90, 0}, {1, 0, 0}, {0, 1, 0}},
      {{90, 0, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 0, 90}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    props::ResolvedModel r = one_mesh({c.in, c.in, c.in});
    r.model.meshes[0].normals.assign(3, c.in);
    const auto [meshes, hulls] = props::place(r, {10, 20, 30}, c.angles, false, 0, {});
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_TRUE(hulls.empty());
    const auto& v = meshes[0].vertices[0];
    EXPECT_NEAR(v.position.x, c.out[0] + 10, 1e-5);
    EXPECT_NEAR(v.position.y, c.out[1] + 20, 1e-5);
    EXPECT_NEAR(v.position.z, c.out[2] + 30, 1e-5);
    EXPECT_NEAR(v.normal.z, c.out[2] / std::sqrt(c.in[0] * c.in[0] + c.in[1] * c.in[1] + c.in[2] * c.in[2]), 1e-5);
    EXPECT_EQ(v.color, (std::array<uint8_t, 4>{0xBA, 0xBA, 0xBA, 0xFF}));
    EXPECT_EQ(v.uv, (std::array<float, 2>{0.25f, 0.5f}));
    EXPECT_EQ(meshes[0].material, 7u);
    EXPECT_EQ(meshes[0].surface, 4u);
  }
}

TEST(PropPlace, SkinFamiliesAndSlots) {
  props::ResolvedModel r = one_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  r.model.meshes.push_back(mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 2));  // no slot 2 in family 0
  r.slots = {std::pair<uint32_t, uint32_t>{10, 0}, std::pair<uint32_t, uint32_t>{11, 0}, std::nullopt};
  r.model.skins = {{0, 2}, {1, 2}};
  auto materials = [&](uint32_t skin) {
    std::vector<uint32_t> out;
    for (const auto& m : props::place(r, {}, {}, false, skin, {}).first) out.push_back(m.material);
    return out;
  };
  EXPECT_EQ(materials(0), (std::vector<uint32_t>{10}));
  EXPECT_EQ(materials(1), (std::vector<uint32_t>{11}));
  EXPECT_EQ(materials(2), (std::vector<uint32_t>{10}));  // missing family: 0
  r.model.skins.clear();
  EXPECT_EQ(materials(1), (std::vector<uint32_t>{10}));  // mesh 1's material 2 has no slot
}

TEST(PropPlace, HullsFromPiecesSamplesOrTheBox) {
  // PHY pieces: a placed cube.
  props::ResolvedModel r = one_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  r.solids = {{{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {8, 8, 0}, {0, 0, 8}, {8, 0, 8}, {0, 8, 8}, {8, 8, 8}}};
  auto hulls = props::place(r, {100, 0, 0}, {0, 45, 0}, true, 0, {}).second;
  ASSERT_EQ(hulls.size(), 1u);
  EXPECT_EQ(hulls[0].face_count(), 6u);
  EXPECT_EQ(hulls[0].kind, 3);
  EXPECT_EQ(hulls[0].flags, 4u);
  EXPECT_FALSE(hulls[0].material);
  expect_convex(hulls[0]);
  expect_qhull_agrees(hulls[0]);

  // No pieces: every k-th of t positions, k = ceil(t / 128), on a helix.
  for (const auto& [t, points] : std::vector<std::pair<size_t, size_t>>{{300, 100}, {128, 128}, {129, 65}}) {
    std::vector<Vec3> helix;
    for (size_t i = 0; i < t; ++i) {
      const float a = float(i) * 0.7f;
      helix.push_back({20 * std::cos(a), 20 * std::sin(a), float(i % 40)});
    }
    props::ResolvedModel s = one_mesh(std::vector<Vec3>(helix.begin(), helix.begin() + long(t / 2)));
    s.model.meshes.push_back(mesh_of(std::vector<Vec3>(helix.begin() + long(t / 2), helix.end())));
    s.slots = {std::nullopt};  // positions of meshes not drawn count too
    hulls = props::place(s, {}, {}, true, 0, {}).second;
    ASSERT_EQ(hulls.size(), 1u) << t;
    EXPECT_EQ(hulls[0].points.size(), points) << t;
    EXPECT_EQ(hulls[0].flags, 0u);
    expect_convex(hulls[0]);
    expect_qhull_agrees(hulls[0], false);
  }

  // Three positions and no pieces: the hull box with its fixed corners and faces.
  hulls = props::place(r = one_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), {0, 0, 5}, {}, true, 0, {}).second;
  ASSERT_EQ(hulls.size(), 1u);
  ASSERT_EQ(hulls[0].points.size(), 8u);
  EXPECT_EQ(hulls[0].points[0], (tesk::Vec3{-32, -32, 5}));
  EXPECT_EQ(hulls[0].points[2], (tesk::Vec3{32, 32, 5}));
  EXPECT_EQ(hulls[0].points[7], (tesk::Vec3{-32, 32, 69}));
  EXPECT_EQ(tesk_test::loops_of(hulls[0])[3], (std::vector<size_t>{1, 2, 6, 5}));
  expect_convex(hulls[0]);
  expect_qhull_agrees(hulls[0]);
}

// Meshes are placed several vertices at a time; each vertex must come out as it does
// alone, lit and unlit: unit, long, zero, negative-zero and NaN normals, every sign mix.
TEST(PropLight, VerticesPlaceAsTheyDoAlone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Vec3> normals = {{0.3f, -0.4f, 0.866f}, {-1, 0, 0}, {0, 0, 0},        {-0.0f, 0, -1},
                                     {5, 7, -3},            {nan, 1, 0}, {-0.2f, -0.9f, -0.1f}, {1e-30f, 0, 0},
                                     {0.6f, 0.6f, 0.5f},    {-0.5f, 0.5f, 0.7f}, {1e30f, 1e30f, 0}};
  std::vector<Vec3> positions;
  for (size_t i = 0; i < normals.size(); ++i) positions.push_back({float(i) * 3.5f - 7, float(i % 4) - 1.5f, 0.25f * float(i)});
  props::ResolvedModel all = one_mesh(positions);
  all.model.meshes[0].normals = normals;
  props::PropLight lights[3];
  std::array<Vec3, 6> cube;
  for (size_t f = 0; f < 6; ++f) cube[f] = {0.15f * float(f), 0.9f - 0.1f * float(f), 0.02f + 0.3f * float(f % 2)};
  lights[1].cube = cube;
  lights[2].cube = cube;
  lights[2].sun = props::Sun{{0.267f, 0.534f, 0.802f}, {0.8f, -0.1f, 2}};
  for (const props::PropLight& light : lights) {
    const auto placed = props::place(all, {100, -50, 8}, {20, 130, -35}, false, 0, light).first;
    ASSERT_EQ(placed[0].vertices.size(), normals.size());
    for (size_t i = 0; i < normals.size(); ++i) {
      props::ResolvedModel one = one_mesh({positions[i]});
      one.model.meshes[0].normals = {normals[i]};
      const auto alone = props::place(one, {100, -50, 8}, {20, 130, -35}, false, 0, light).first;
      const auto &a = placed[0].vertices[i], &b = alone[0].vertices[0];
      EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << i;
      EXPECT_EQ(std::memcmp(&a.normal, &b.normal, sizeof a.normal), 0) << i;
      EXPECT_EQ(a.color, b.color) << i;
      EXPECT_EQ(a.uv, b.uv) << i;
      // Whole records, padding too: groups write theirs in 16-byte rows.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    }
  }
}

// Colours four at a time against one at a time: every sRGB step edge through the sun
// alone (a channel then equals the normal's z), and mixed signs under the cube and sun.
TEST(PropLight, ColoursInGroupsMatchOneAtATime) {
  props::PropLight sun;
  sun.sun = props::Sun{{0, 0, 1}, {1, 1, 1}};
  std::vector<Vec3> normals;
  for (uint32_t k = 1; k <= 255; ++k) {
    const uint32_t lo = first_bits_of_byte(k);
    for (const uint32_t bits : {lo - 1, lo, lo + 1}) normals.push_back({0, 0, std::bit_cast<float>(bits)});
  }
  for (int i = -40; i <= 4100; ++i) normals.push_back({0, 0, float(i) / 4096.0f});
  for (const float z : {0.0f, -0.0f, 1e-40f, 0x1p-13f, std::nextafter(0x1p-13f, 0.0f), 1.0f, std::nextafter(1.0f, 0.0f),
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    normals.push_back({0, 0, z});
  std::vector<uint32_t> grouped = props::lit_colors(sun, normals);
  ASSERT_EQ(grouped.size(), normals.size());
  for (size_t i = 0; i < normals.size(); ++i) {
    ASSERT_EQ(grouped[i], props::lit_color(sun, normals[i])) << normals[i][2];
    ASSERT_EQ(grouped[i] & 0xFF, tesk_bake::source::scene::srgb_byte(std::clamp(normals[i][2], 0.0f, 1.0f)))
        << normals[i][2];
  }
  props::PropLight both;
  std::array<Vec3, 6> cube;
  for (size_t f = 0; f < 6; ++f) cube[f] = {0.11f * float(f), 0.8f - 0.13f * float(f), -0.05f + 0.2f * float(f % 3)};
  both.cube = cube;
  both.sun = props::Sun{{0.48f, -0.6f, 0.64f}, {0.9f, 0.3f, 1.7f}};
  normals.clear();
  uint32_t seed = 12345;
  auto next = [&] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) * 2.4f - 1.2f; };
  for (int i = 0; i < 20000; ++i) normals.push_back({next(), next(), next()});
  grouped = props::lit_colors(both, normals);
  for (size_t i = 0; i < normals.size(); ++i) ASSERT_EQ(grouped[i], props::lit_color(both, normals[i])) << i;
}

TEST(PropLight, LitColourAndTheLightAtAPoint) {
  props::PropLight l;
  std::array<Vec3, 6> cube{};
  cube[4] = {1, 1, 1};
  cube[5] = {0.5f, 0.001f, 0};
  l.cube = cube;
  EXPECT_EQ(props::lit_color(l, {0, 0, 1}), 0xFFFFFFFFu);
  EXPECT_EQ(props::lit_color(l, {0, 0, -1}), 0xFF0003BCu);  // -z face: 0.5 -> 188, 0.001 -> 3
  l.cube.reset();
  l.sun = props::Sun{{0, 0, 1}, {0.5f, 0.5f, 2}};
  EXPECT_EQ(props::lit_color(l, {0, 0, 1}), 0xFFFFBCBCu);
  EXPECT_EQ(props::lit_color(l, {0, 0, -1}), 0xFF000000u);
  // Every channel byte is the sRGB rule's, across the range and next to its steps.
  for (int i = -10; i <= 20010; ++i) {
    const float c = float(i) / 20000.0f;
    for (const float v : {c, std::nextafter(c, 0.0f), std::nextafter(c, 2.0f)}) {
      l.sun = props::Sun{{0, 0, 1}, {v, v, v}};
      ASSERT_EQ(props::lit_color(l, {0, 0, 1}) & 0xFF, tesk_bake::source::scene::srgb_byte(std::clamp(v, 0.0f, 1.0f))) << v;
    }
  }
  // And on each side of every step of the rule, found by bisection over float bits.
  for (uint32_t k = 1; k <= 255; ++k) {
    const uint32_t lo = first_bits_of_byte(k);
    for (const uint32_t bits : {lo - 1, lo, lo + 1}) {
      const float v = std::bit_cast<float>(bits);
      l.sun = props::Sun{{0, 0, 1}, {v, v, v}};
      ASSERT_EQ(props::lit_color(l, {0, 0, 1}) & 0xFF, tesk_bake::source::scene::srgb_byte(v)) << k;
    }
  }
  l.sun = props::Sun{{0, 0, 1}, {0.5f, 0.5f, 2}};
  // Unlit placement is grey whatever the normal; lit placement uses the placed normal.
  props::ResolvedModel r = one_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  EXPECT_EQ(props::place(r, {}, {}, false, 0, l).first[0].vertices[0].color, (std::array<uint8_t, 4>{188, 188, 255, 255}));

  // One node: the plane z = 100 has open space below (leaf 0) and leaf 1 above.
  bsp::Bsp m;
  m.planes = {{{0, 0, 1}, 100, 0}};
  bsp::Node n;
  n.children = {-2, -1};
  m.nodes = {n};
  m.leaves.resize(2);
  m.leaves[1].contents = 1;
  const props::Sun up{{0, 0, 1}, {1, 1, 1}};
  props::PropLight at = props::PropLight::at(m, {0, 0, 0}, up);
  EXPECT_FALSE(at.cube);
  EXPECT_FALSE(at.sun) << "the solid leaf above blocks the sun";
  EXPECT_TRUE(props::PropLight::at(m, {0, 0, 0}, props::Sun{{0, 0, -1}, {1, 1, 1}}).sun);
  m.nodes[0].children = {-3, -1};  // the leaf above is past the end: the sun is kept
  EXPECT_TRUE(props::PropLight::at(m, {0, 0, 0}, up).sun);
  EXPECT_FALSE(props::PropLight::at(m, {0, 0, 0}, std::nullopt).sun);
  // A cube 16 units above when none at the point.
  m.nodes[0].children = {-2, -1};
  m.leaves[1].contents = 0;
  m.leaves[1].ambient = std::array<std::array<uint8_t, 4>, 6>{};
  (*m.leaves[1].ambient)[4] = {200, 0, 0, 0};
  m.planes[0].dist = 10;
  at = props::PropLight::at(m, {0, 0, 0}, std::nullopt);
  ASSERT_TRUE(at.cube);
  EXPECT_FLOAT_EQ((*at.cube)[4][0], 200.0f / 255);
}

}  // namespace
