// Face conversion, the collider routines and the sky profile rules.
#include <gtest/gtest.h>

#include <random>

#include "assembly/assemble/colliders.h"
#include "assembly/assemble/faces.h"
#include "assembly/assemble/skies.h"
#include "images/cubemap/cubemap.h"
#include "trace/convex.h"
#include "support/hull_faces.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;

// A right triangle with its normal along +z and one colour for all three corners. The lighting
// mode picks how convert_face colours the vertices and finds their lightmap coordinates.
ir::SceneFace tri_face(std::array<uint8_t, 4> color, int lighting) {
  ir::SceneFace f;
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) {
    ir::SceneVertex v;
    v.position = p;
    v.normal = {0, 0, 1};
    v.color = color;
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2};
  f.lighting = lighting;
  return f;
}

// A colour is shifted left and, if a channel passes 255, all three are scaled by the largest,
// which keeps the hue. 200, 100, 50 shifted by 1 gives 400, 200, 100, and times 255 / 400 that is
// 255, 127.5, 63.75, cut to 255, 127, 63. The alpha of 9 is replaced by 255.
TEST(ConvertFace, ColourShiftTable) {
  struct Case {
    std::array<uint8_t, 4> in;
    uint32_t shift;
    uint8_t white;
    std::array<uint8_t, 4> want;
  };
  const Case cases[] = {
      {{200, 100, 50, 9}, 1, 0, {255, 127, 63, 255}},
      {{100, 60, 20, 9}, 1, 0, {200, 120, 40, 255}},
      {{100, 60, 20, 9}, 33, 0, {200, 120, 40, 255}},  // only the low five bits count
      {{255, 1, 0, 9}, 31, 0, {255, 1, 0, 255}},       // 255 << 31 needs 64 bits
      {{100, 60, 20, 9}, 1, 1, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    // When the flag is set, the vertex colour is replaced with white instead of being shifted.
    const std::vector<uint8_t> white = {c.white};
    auto out = convert_face(tri_face(c.in, 2), ir::NONE, {}, nullptr, white, c.shift);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->vertices[0].color, c.want) << int(c.in[0]) << " shift " << c.shift;
  }
}

TEST(ConvertFace, TrianglesAxesAndTangentFallback) {
  ir::SceneFace f = tri_face({1, 2, 3, 4}, 1);
  f.indices = {0, 1, 2, 2, 1, 0, 1};  // the seventh index is cut
  ir::Job job;
  job.translation = {10, 20, 30};
  const std::vector<uint8_t> white = {0};
  auto out = convert_face(f, 7, job, nullptr, white, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->triangles.size(), 2u);
  EXPECT_EQ(out->fog, 7u);
  // No atlas: mode 1 coloured as mode 2, no lightmap coordinates.
  EXPECT_EQ(out->vertices[1].color, (std::array<uint8_t, 4>{1, 2, 3, 255}));
  EXPECT_EQ(out->vertices[1].lm_uv, (std::array<float, 2>{0, 0}));
  // The axes change first, (x, y, z) to (x, z, -y), and the translation is added afterwards, in
  // the new axes. Corner (1, 0, 0) stays as it is and moves to (11, 20, 30), while the normal (0,
  // 0, 1) turns into (0, 1, 0).
  EXPECT_EQ(out->vertices[1].pos, (Vec3{11, 20, 30}));
  EXPECT_EQ(out->vertices[1].normal, (Vec3{0, 1, 0}));
  // Equal texture coordinates: the fallback x × n, as the normal runs along y.
  EXPECT_EQ(out->tangents_derived, 3u);
  // x × n is (1, 0, 0) × (0, 1, 0) = (0, 0, 1), and 1 is stored as 32767 in 16 bits.
  EXPECT_EQ(out->vertices[0].tangent, (std::array<int16_t, 4>{0, 0, 32767, 32767}));

  ir::SceneFace bad = tri_face({0, 0, 0, 0}, 2);
  // Index 3 is past the three vertices. One bad index rejects the whole face, not just its
  // triangle.
  bad.indices = {0, 1, 3};
  EXPECT_FALSE(convert_face(bad, ir::NONE, {}, nullptr, white, 0));
}

TEST(ConvertFace, LightmapModesOnAPage) {
  Atlas atlas;
  atlas.width = 16;
  atlas.height = 8;
  atlas.tiles = 1;
  // A rect is {x, y, width, height} in texels of the 16 by 8 page.
  atlas.rects = {{2, 2, 3, 3}, {10, 4, 2, 2}};
  const std::vector<uint8_t> white = {0};
  ir::SceneFace own = tri_face({9, 9, 9, 9}, 1);
  own.vertices[1].lightmap_uv = {1, 0.5f};
  own.vertices[1].alpha_cut = 200;
  auto a = convert_face(own, ir::NONE, {}, &atlas, white, 0);
  ASSERT_TRUE(a);
  // Coordinates run between the centres of a rect's first and last texel, so filtering does not
  // reach into a neighbour. For u = 1 in the rect at x = 2 with width 3 that is 2 + 0.5 + 1 * (3 -
  // 1) = 4.5 texels, divided by 16.
  EXPECT_FLOAT_EQ(a->vertices[1].lm_uv[0], (2.5f + 2.0f) / 16);
  EXPECT_FLOAT_EQ(a->vertices[1].lm_uv[1], (2.5f + 1.0f) / 8);
  // With a page the vertex colour gives way to white, and alpha is 255 - alpha_cut = 55.
  EXPECT_EQ(a->vertices[1].color, (std::array<uint8_t, 4>{255, 255, 255, 55}));
  auto s = convert_face(tri_face({9, 9, 9, 9}, 0), ir::NONE, {}, &atlas, white, 0);
  // Mode 0 puts the vertex in the middle of the 2 by 2 rect at (10, 4), at texel 11 across and 5
  // down.
  EXPECT_FLOAT_EQ(s->vertices[0].lm_uv[0], (10.5f + 0.5f) / 16);
  EXPECT_FLOAT_EQ(s->vertices[0].lm_uv[1], (4.5f + 0.5f) / 8);
  own.lightmap = 5;  // no such placement
  auto m = convert_face(own, ir::NONE, {}, &atlas, white, 0);
  // The missing placement does not drop the face; vertex 0 falls on the centre of the page's first
  // texel column.
  EXPECT_FLOAT_EQ(m->vertices[0].lm_uv[0], 0.5f / 16);
}

// Planes are {normal, distance} with outward normals, and a point is inside when n · p <= d. The
// low sides need a negated distance, as x >= lo.x is the same as -x <= -lo.x.
std::vector<ir::Plane> box_planes(Vec3 lo, Vec3 hi) {
  return {{1, 0, 0, hi.x}, {-1, 0, 0, -lo.x}, {0, 1, 0, hi.y}, {0, -1, 0, -lo.y}, {0, 0, 1, hi.z}, {0, 0, -1, -lo.z}};
}

TEST(Colliders, BrushTable) {
  ir::SceneBrush box{.planes = box_planes({0, 0, 0}, {2, 4, 8}), .flags = 0x40, .kind = 1};
  auto c = brush_collider(box, {.door = 3}, {1, 1, 1});
  ASSERT_TRUE(c);
  // The box (0, 0, 0) to (2, 4, 8) becomes (0, 0, -4) to (2, 8, 0) after the axis change, and only
  // then is (1, 1, 1) added. Negating y swaps which end is the low one, so lo.z comes from the old
  // hi.y.
  EXPECT_EQ(c->lo, (Vec3{1, 1, -3}));
  EXPECT_EQ(c->hi, (Vec3{3, 9, 1}));
  EXPECT_EQ(c->door, 3u);
  EXPECT_EQ(std::get<tesk::ColliderPlanes>(c->shape).planes.size(), 6u);

  ir::SceneBrush dup = box;
  // A repeated plane adds nothing to the solid and is stored once.
  dup.planes.push_back(dup.planes[0]);
  EXPECT_EQ(std::get<tesk::ColliderPlanes>(brush_collider(dup, {}, {})->shape).planes.size(), 6u);
  // Three planes cannot enclose a volume; it takes at least four.
  ir::SceneBrush three{.planes = {box.planes[0], box.planes[1], box.planes[2]}};
  EXPECT_FALSE(brush_collider(three, {}, {}));
  std::vector<ir::Plane> many;
  for (int i = 0; i < 49; ++i) {
    const float a = float(i) * 0.3f, b = float(i) * 0.7f;
    many.push_back({std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b), 10});
  }
  EXPECT_FALSE(hull_bounds(many));
}

TEST(Colliders, PlaneBoundsMatchPolytopeCorners) {
  // The fixed seed gives the same solids on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int trial = 0; trial < 40; ++trial) {
    // Jittered directions spread over the sphere close the solid without axial planes.
    std::vector<ir::Plane> planes;
    const int count = 14 + trial % 20;
    for (int i = 0; i < count; ++i) {
      // The directions follow a spiral from pole to pole. The half step keeps z away from 1 and
      // -1, so r stays above zero.
      const float z = 1 - 2 * (float(i) + 0.5f) / float(count), r = std::sqrt(1 - z * z), a = 2.4f * float(i);
      Vec3 n = Vec3{r * std::cos(a), r * std::sin(a), z} + Vec3{u(rng), u(rng), u(rng)} * 0.1f;
      n = n / tesk::length(n);
      // Distances lie between 5 and 8, so the origin is inside each solid and none of them can be
      // empty.
      planes.push_back({n.x, n.y, n.z, 5 + 3 * std::fabs(u(rng))});
    }
    std::vector<tesk_trace::Plane> tp;
    for (auto& p : planes) tp.push_back({{p[0], p[1], p[2]}, p[3]});
    // The corners of the cut faces give the bounds by a separate route, so plane_bounds is not
    // checked against its own method.
    const auto faces = tesk_trace::polytope_faces(tp);
    tesk::Box3 want = tesk::empty_box();
    for (const auto& f : faces)
      for (Vec3 p : f.corners) want = tesk::grown(want, p);
    auto got = plane_bounds(planes);
    ASSERT_TRUE(got);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR((&got->lo.x)[a], (&want.lo.x)[a], 0.05f);
      EXPECT_NEAR((&got->hi.x)[a], (&want.hi.x)[a], 0.05f);
    }
  }
}

TEST(Colliders, HullsPrismsAndVolumes) {
  ir::Hull tet{.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
               .face_list = tesk_test::flat_faces({{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}),
               .source = 2};
  auto h = hull_collider(tet, {}, {});
  ASSERT_TRUE(h);
  EXPECT_TRUE(std::holds_alternative<tesk::BakedHull>(h->shape));
  EXPECT_EQ(h->source, 2u);
  ir::Hull broken = tet;
  // Point 4 does not exist among the four points. Both hull_collider and prop_hull have to refuse
  // the hull instead of reading past the list.
  broken.face_list = tesk_test::flat_faces({{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 4}});
  EXPECT_FALSE(hull_collider(broken, {}, {}));
  EXPECT_TRUE(prop_hull(tet));
  EXPECT_FALSE(prop_hull(broken));

  ir::Prism quad{.corners = {Vec3{0, 0, 0}, {8, 0, 0}, {8, 8, 0}, {0, 8, 0}}, .normals = {}};
  for (auto& n : quad.normals) n = {0, 0, 1};
  auto p = prism_collider(quad, {}, {});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, tesk::ColliderKind::Patch);
  // The flat quad is given a thickness of 4 against its normal. The source z axis becomes y, so
  // the solid reaches from -4 to 0 there.
  EXPECT_NEAR(p->lo.y, -4.0f, 1e-4);
  EXPECT_NEAR(p->hi.y, 0.0f, 1e-4);
  ir::Prism tiny = quad;
  tiny.corners = {Vec3{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}};
  EXPECT_FALSE(prism_collider(tiny, {}, {}));

  // The box has no extent in y and so encloses no volume.
  EXPECT_FALSE(hurt_volume_from_planes("v", tesk::HurtKill{}, {}, {}, tesk::Box3{{0, 0, 0}, {1, 0, 1}}));
  auto v = hurt_volume_from_planes("v", tesk::HurtKill{}, {}, {1, 2, 3}, tesk::Box3{{0, 0, 0}, {1, 1, 1}});
  ASSERT_TRUE(v);
  // Here the offset is added before the axis change, unlike for the brush: the box moves to (1, 2,
  // 3) to (2, 3, 4) and then becomes (1, 3, -3) to (2, 4, -2).
  EXPECT_EQ(v->lo, (Vec3{1, 3, -3}));
  EXPECT_TRUE(v->planes.empty());
  auto b = hurt_volume_from_planes("v", tesk::HurtKill{}, box_planes({0, 0, 0}, {1, 1, 1}), {}, std::nullopt);
  ASSERT_TRUE(b);
  // Six axial planes say no more than the bounds do, so none are kept.
  EXPECT_TRUE(b->planes.empty());
}

// The counterpart of a day profile is a night one and the reverse. Without a sun the sky's name
// decides; with one, the sun decides, so Night_City with a strong neutral sun still counts as day.
// Going to night divides 200 by 4 to get 50; going to day multiplies by 4 with a floor of 180, so
// 100 gives 400 and 40 gives 180 instead of 160.
TEST(Skies, CounterpartRules) {
  struct Case {
    std::optional<std::string> sky;
    std::optional<tesk::Sun> sun;
    const char* name;
    float intensity;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "night", 0},
      {"space_nite", std::nullopt, "day", 0},
      {"Night_City", tesk::Sun{{0, 1, 0}, {1, 1, 1.1f}, 200}, "night", 50},
      {std::nullopt, tesk::Sun{{0, 1, 0}, {0.5f, 0.5f, 0.7f}, 100}, "day", 400},
      {std::nullopt, tesk::Sun{{0, 1, 0}, {0.5f, 0.5f, 0.7f}, 40}, "day", 180},
  };
  for (const Case& c : cases) {
    tesk::LightingProfile base;
    base.sun = c.sun;
    // Set so that the check below shows the sky being cleared and not just absent from the start.
    base.sky = 0;
    auto p = counterpart_profile(base, c.sky);
    EXPECT_EQ(p.name, c.name);
    EXPECT_FALSE(p.sky);
    if (c.sun) {
      EXPECT_FLOAT_EQ(p.sun->intensity, c.intensity);
    }
  }
  tesk::LightingProfile base;
  // Red and blue both start at 0.3 but come out as 0.62 and 0.78, so the channels do not share one
  // rule.
  base.fog_color = {0.3f, 0.2f, 0.3f};
  auto day = counterpart_profile(base, std::string("nite"));
  EXPECT_FLOAT_EQ(day.fog_color.x, 0.62f);
  EXPECT_FLOAT_EQ(day.fog_color.y, 0.6f);
  EXPECT_FLOAT_EQ(day.fog_color.z, 0.78f);
}

TEST(Skies, FogColourOfTheLowerHalf) {
  cubemap::Cube cube = cubemap::Cube::black(4);
  for (auto& f : cube.faces)
    for (size_t i = 0; i < f.size() / 2; ++i) f[i] = 5.0f;  // upper half bright
  // Overwrites the bright upper half of this face too: 5 becomes 0 - 1 = -1.
  for (float& v : cube.faces[0]) v = std::min(v, 0.0f) - 1.0f;  // negatives count as 0
  const auto c = sky_fog_color(cube);
  // Any share of the upper half in the average would lift this above zero.
  EXPECT_FLOAT_EQ(c[0], 0.0f);
  cubemap::Cube grey = cubemap::Cube::black(2);
  for (auto& f : grey.faces) std::fill(f.begin(), f.end(), 1.0f);
  // A uniform 1 is brought to 0.5 before the power of 1 / 2.2 is taken, which gives about 0.73.
  EXPECT_NEAR(sky_fog_color(grey)[1], std::pow(0.5f, 0.45454544f), 1e-6);
}

}  // namespace
}  // namespace tesk_bake::assemble
