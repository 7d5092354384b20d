// The near scope over the sample level and small levels made for one case each.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dump/sample.h"

namespace tesk_diag::dump {
namespace {

using testing::add_batch;
using testing::add_floor;
using testing::box_collider;
using testing::line_with;
using testing::lines_with;

// The room's material and texture with nothing placed.
testing::Room bare() {
  // The floor and wall tests start here and number their additions from C0 and S0. Batches,
  // vertices and indices are cleared together because they refer to one another, while material M0
  // stays so that added surfaces have a name to print.
  testing::Room room;
  tesk::BakedLevel& l = room.level;
  l.colliders.clear();
  l.batches.clear();
  l.vertices.clear();
  l.indices.clear();
  // The bounds are set wide enough to hold the largest brushes the tests add, which reach 2000
  // units from the origin.
  l.bounds = {-4096, -4096, -4096, 4096, 4096, 4096};
  room.symbols.reset();
  return room;
}

// A radius left empty makes the near scope choose one itself, which also changes the heading: it
// then adds the number of colliders found. An eye without a direction, or the reverse, is a valid
// question and gives no aim line.
struct Ask {
  Vec3 at;
  std::optional<float> radius;
  std::optional<Vec3> eye, dir;
  bool from_eye = false;
};

// Checks are off unless asked for, so the problem block then holds just the findings passed in
// extra.
std::string near_of(const testing::Room& room, const Ask& a, bool with_findings = false,
                    std::vector<Finding> extra = {}) {
  testing::Inputs in(room, with_findings);
  // The context was built inside the Inputs constructor, before this push. The tests with extra
  // findings therefore depend on the context seeing in.findings as it is now and not as it was
  // then.
  for (Finding& f : extra) in.findings.findings.push_back(std::move(f));
  in.ctx->eye = a.eye;
  in.ctx->dir = a.dir;
  W w = in.writer();
  w.near(a.from_eye, a.at, a.radius);
  return w.out;
}

// C0 has its top at y 0, so it lies 10.0 from the centre at y 10. The pool at y -8 is 8 units from
// that top, too far to count as backed by it. No art is within 50 units because the nearest
// vertices, the pit corners such as 64,-8,64, are about 92 away.
TEST(DiagDumpNear, TheSampleWithAGivenRadius) {
  const std::string want =
      "## Near: centre 0,10,0 from cursor hit  radius 50u\n"
      "colliders within 50u: 1\n"
      "    10.0u  C0  planes6  512x16x512 at 0,-8,0  aabb -256..256 -16..0 -256..256  flags concrete [0x0]  owner -  "
      "src room  sym brush 4  floor  part 2  art 7 (M0 floor, M1 pool, M2 glass)  ok\n"
      "solids containing the centre: 0  \n"
      "column below the centre: 1 colliders   tops at 0.0 (C0)\n"
      "horizontal art under the centre: 2\n"
      "  y 0.0  S0 M0 textures/base/floor\n"
      "  y -8.0  S6 M1 textures/liquids/pool   <- NO COLLIDER\n"
      "art within 50u: 0 materials\n"
      "\n"
      "## Problems near: 2 findings (1 ERROR, 0 WARN, 1 INFO)\n"
      "### level.invalid  ERROR  1\n"
      "  at 0,0,0  M1  material textures/liquids/pool wants texture 9 of 1\n"
      "### material.small_texture  INFO  1\n"
      "  12.0  at 0,0,0  M0 S0 S1 S2 S3 S4 S5  textures/base/floor draws 12 triangles with a small 2x2 texture\n"
      "\n";
  EXPECT_EQ(near_of(testing::sample_room(), {{0, 10, 0}, 50.0f}, true), want);
}

// One floor brush under a floor of two large triangles centred far from the point, and
// a small wall 400 units away: the radius grows to its last step.
testing::Room sparse() {
  testing::Room room = bare();
  room.add(box_collider({-1024, -16, -1024}, {1024, 0, 1024}));  // C0
  add_floor(room.level, -1024, -1024, 1024, 1024, 0);             // S0
  // Art distance goes to the nearest vertex. From 100,40,10 the corner 400,64,20 is 300, 24 and 10
  // away along the axes, which gives the 301.1 expected below. The triangle stands upright, so it
  // adds no row under horizontal art.
  add_batch(room.level, {{400, 0, -20}, {400, 64, -20}, {400, 64, 20}});  // S1
  return room;
}

// The direction has length 2, yet the hit is reported at 40u, the true distance from y 40 to the
// floor at y 0. The sweep must therefore work with a unit direction, while the heading prints the
// direction as it was given.
TEST(DiagDumpNear, TheRadiusGrowsToItsLastStepWithTheAim) {
  const std::string want =
      "## Near: centre 100,40,10 from eye  eye 100,40,10 dir 0.00,-2.00,0.00  radius 512u (1 colliders found)\n"
      // Both sweeps start at the eye: the box stands on the floor where the ray ends.
      "aim: ray hits C0 at 40u (100,0,10); player box stops at 40u (100,0,10) hitting C0\n"
      "colliders within 512u: 1\n"
      "    40.0u  C0  planes6  2048x16x2048 at 0,-8,0  aabb -1024..1024 -16..0 -1024..1024  flags concrete [0x0]  "
      "owner -  src room  sym -  art 2 (M0 floor)  ok\n"
      "solids containing the centre: 0  \n"
      "column below the centre: 1 colliders   tops at 0.0 (C0)\n"
      "horizontal art under the centre: 1\n"
      "  y 0.0  S0 M0 textures/base/floor\n"
      "art within 512u: 1 materials\n"
      "   301.1u  M0 textures/base/floor\n"
      "\n"
      "## Problems near: 0 findings (0 ERROR, 0 WARN, 0 INFO)\n"
      "\n";
  EXPECT_EQ(near_of(sparse(), {{100, 40, 10}, std::nullopt, Vec3{100, 40, 10}, Vec3{0, -2, 0}, true}), want);
}

TEST(DiagDumpNear, AZeroDirectionStopsAtTheEye) {
  // A direction of zero length cannot be normalised, so both sweeps have to end at the eye with 0u
  // and no hit instead of printing broken numbers. The radius is given here, so the heading
  // carries no collider count.
  const std::string out = near_of(sparse(), {{100, 40, 10}, 50.0f, Vec3{100, 40, 10}, Vec3{0, 0, 0}});
  EXPECT_EQ(line_with(out, "## Near"),
            "## Near: centre 100,40,10 from cursor hit  eye 100,40,10 dir 0.00,0.00,0.00  radius 50u");
  EXPECT_EQ(line_with(out, "aim: "),
            "aim: ray hits nothing at 0u (100,40,10); player box stops at 0u (100,40,10) hitting nothing");
  // Without an eye or a direction there is no aim.
  for (const Ask& a : {Ask{{0, 40, 0}, 50.0f, Vec3{0, 40, 0}, std::nullopt}, Ask{{0, 40, 0}, 50.0f, std::nullopt, Vec3{1, 0, 0}}}) {
    // The first question has an eye and no direction, the second a direction and no eye. Half an
    // aim is dropped from the heading as well as from the aim line.
    const std::string o = near_of(sparse(), a);
    EXPECT_EQ(line_with(o, "aim: "), "(none)");
    EXPECT_EQ(line_with(o, "## Near"), "## Near: centre 0,40,0 from cursor hit  radius 50u");
  }
}

// The cases pin the steps 96, 192 and 512. With the eighth box at 80 the first of them is enough,
// at 150 it takes 192, and at 500 it takes 512. With that box at 600 the search ends at 512 with
// seven found.
TEST(DiagDumpNear, TheRadiusStopsAtEightColliders) {
  const struct {
    std::vector<float> gaps;  // distance of each small box from the centre along x
    std::string head;
  } cases[] = {
      {{}, "radius 512u (0 colliders found)"},
      {{10, 20, 30, 40, 50, 60, 70, 80}, "radius 96u (8 colliders found)"},
      {{10, 20, 30, 40, 50, 60, 70, 150}, "radius 192u (8 colliders found)"},
      {{10, 20, 30, 40, 50, 60, 70, 500}, "radius 512u (8 colliders found)"},
      {{10, 20, 30, 40, 50, 60, 70, 600}, "radius 512u (7 colliders found)"},
  };
  for (const auto& c : cases) {
    testing::Room room = bare();
    // The centre lies level with the box's lower y and z faces, so its distance is exactly g and
    // the gaps can be read directly against the steps.
    for (float g : c.gaps) room.add(box_collider({g, 0, 0}, {g + 1, 1, 1}));
    const std::string head = line_with(near_of(room, {{0, 0, 0}}), "## Near");
    EXPECT_TRUE(head.ends_with(c.head)) << head;
  }
  testing::Room room = bare();
  // A given radius is used as it stands: the empty room does not make it grow, and no count
  // follows it.
  EXPECT_EQ(line_with(near_of(room, {{0, 0, 0}, 50.0f}), "## Near"), "## Near: centre 0,0,0 from cursor hit  radius 50u");
  EXPECT_EQ(line_with(near_of(room, {{0, 0, 0}, 50.0f}), "colliders within"), "colliders within 50u: 0");
}

// A centre on the very corner of a box still counts as inside, so the test is inclusive.
TEST(DiagDumpNear, SolidsHoldTheCentre) {
  testing::Room room = bare();
  room.add(box_collider({-8, -8, -8}, {8, 8, 8}));  // C0 holds it
  room.add(box_collider({0, 0, 0}, {8, 8, 8}));     // C1 has it on a corner
  tesk::BakedCollider mesh = box_collider({-8, -8, -8}, {8, 8, 8});
  // The new triangle passes through the centre, so a mesh is left out because of its shape and not
  // because it lies elsewhere.
  mesh.shape = tesk::BakedMesh{{{-8, 0, -8}, {8, 0, -8}, {0, 0, 8}}, {0, 1, 2}};
  room.add(mesh);                                   // C2 a mesh never does
  room.add(box_collider({20, 0, 0}, {30, 8, 8}));   // C3 apart
  EXPECT_EQ(line_with(near_of(room, {{0, 0, 0}, 50.0f}), "solids"), "solids containing the centre: 2  C0 C1");
}

TEST(DiagDumpNear, FloorUnderTheCentre) {
  const struct {
    const char* what;
    std::vector<std::pair<float, uint32_t>> floors;  // height, material
    std::vector<float> tops;                          // column collider tops
    std::vector<std::string> want;
  } cases[] = {
      {"1.5 apart, one material", {{0, 0}, {-1.5f, 0}}, {0}, {"  y 0.0  S0 M0 textures/base/floor"}},
      {"2 apart", {{0, 0}, {-2, 0}}, {0},
       {"  y 0.0  S0 M0 textures/base/floor", "  y -2.0  S1 M0 textures/base/floor"}},
      {"1.5 apart, two materials", {{0, 0}, {-1.5f, 1}}, {0},
       {"  y 0.0  S0 M0 textures/base/floor", "  y -1.5  S1 M1 second"}},
      {"a top 3.9 away", {{0, 0}}, {-3.9f}, {"  y 0.0  S0 M0 textures/base/floor"}},
      {"a top 4 away", {{0, 0}}, {-4}, {"  y 0.0  S0 M0 textures/base/floor   <- NO COLLIDER"}},
      {"2000 below and 8 above", {{-1899, 0}, {-1900, 0}, {108, 0}}, {},
       {"  y 108.0  S2 M0 textures/base/floor   <- NO COLLIDER", "  y -1899.0  S0 M0 textures/base/floor   <- NO COLLIDER"}},
      {"past 8 above", {{108.5f, 0}}, {}, {}},
      {"a material past the table", {{0, 7}}, {0}, {"  y 0.0  S0 M7 ?"}},
  };
  // The centre is at y 100, so the floor at 108 is exactly 8 above and is kept, while 108.5 is
  // dropped. The floor at -1900 is 1 below the one at -1899 with the same material, so they give a
  // single row.
  for (const auto& c : cases) {
    testing::Room room = bare();
    tesk::Material second;
    second.name = "second";
    room.level.materials.push_back(second);
    for (const auto& [h, m] : c.floors) add_floor(room.level, -64, -64, 64, 64, h, m);
    for (float t : c.tops) room.add(box_collider({-64, t - 16, -64}, {64, t, 64}));
    const std::string out = near_of(room, {{10, 100, 20}, 50.0f});
    // Comparing the full list also fixes the order, highest floor first, whatever the order of the
    // batches: S2 at 108 comes before S0 at -1899.
    EXPECT_EQ(lines_with(out, "  y "), c.want) << c.what;
    EXPECT_EQ(line_with(out, "horizontal art"), c.want.empty() ? "horizontal art under the centre: none"
                                                                : fmt::format("horizontal art under the centre: {}",
                                                                              c.want.size()))
        << c.what;
  }
}

TEST(DiagDumpNear, LargeFloorTrianglesCentredElsewhere) {
  // One triangle over a whole area; its centre is columns away from the point.
  testing::Room room = bare();
  // The long edge runs along x + z = 0. The points 0,-100 and -1900,1800 both sum to -100 and lie
  // just inside, while 1900,1900 is outside the triangle though still inside its bounding box.
  add_batch(room.level, {{-2000, 0, -2000}, {-2000, 0, 2000}, {2000, 0, -2000}});
  room.add(box_collider({-2000, -16, -2000}, {2000, 0, 2000}));
  for (const Vec3 at : {Vec3{-1900, 50, -1900}, Vec3{0, 50, -100}, Vec3{-1900, 50, 1800}}) {
    const std::string out = near_of(room, {at, 50.0f});
    EXPECT_EQ(lines_with(out, "  y "), std::vector<std::string>{"  y 0.0  S0 M0 textures/base/floor"}) << at.x;
  }
  // The brush reaches under this point too, so a row here would mean the triangle was judged by
  // its box or the collider was taken for art.
  const std::string outside = near_of(room, {{1900, 50, 1900}, 50.0f});
  EXPECT_EQ(line_with(outside, "horizontal art"), "horizontal art under the centre: none");
  // A column collider filed only under the neighbouring column still counts.
  testing::Room edge = bare();
  add_floor(edge.level, -8, -8, 8, 8, 0);
  // The brush ends half a unit short of the centre's x, and the column is still expected to list
  // it.
  edge.add(box_collider({-8, -16, -8}, {-0.5f, 0, 8}));
  EXPECT_EQ(line_with(near_of(edge, {{0, 50, 0}, 50.0f}), "column below"),
            "column below the centre: 1 colliders   tops at 0.0 (C0)");
}

TEST(DiagDumpNear, ArtWithinTheLargestRadius) {
  // Vertices spread over a box of 1024 units: more art cells than the bounded query walks.
  testing::Room room = bare();
  for (uint32_t m = 0; m < 12; ++m) {
    tesk::Material mat;
    mat.name = fmt::format("m{}", m + 1);
    room.level.materials.push_back(mat);
    // Material m + 1 stands at 40 times its own number, from 40 up to 480, so all twelve lie
    // within 512 and sort by number.
    const float x = 40.0f * float(m + 1);
    add_batch(room.level, {{x, 0, 0}, {x, 10, 0}, {x, 10, 10}}, m + 1);
  }
  const std::string out = near_of(room, {{0, 0, 0}});
  EXPECT_EQ(line_with(out, "art within"), "art within 512u: 12 materials");
  // Ten rows are printed and the remaining two are summed up in the "..." line, which starts with
  // the same two spaces and has to be removed before counting.
  std::vector<std::string> rows = lines_with(out, "  ");
  std::erase_if(rows, [](const std::string& l) { return l.starts_with("  ..."); });
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], "    40.0u  M1 m1");
  EXPECT_EQ(rows[9], "   400.0u  M10 m10");
  EXPECT_EQ(line_with(out, "  ... and"), "  ... and 2 more materials");
}

TEST(DiagDumpNear, ProblemsByReferenceOrPlace) {
  testing::Room room = bare();
  room.add(box_collider({0, -16, 0}, {16, 0, 16}));  // C0
  room.add(box_collider({900, -16, 0}, {916, 0, 16}));  // C1
  add_floor(room.level, -64, -64, 64, 64, 0);
  // The check id doubles as the text, and the place is set apart from the references so that each
  // can be tried alone.
  auto f = [](std::string_view check, std::vector<Ref> refs, Vec3 at) {
    Finding x(check, Severity::Warn, std::string(check));
    x.items = std::move(refs);
    x.at = at;
    return x;
  };
  const std::string out =
      near_of(room, {{0, 10, 0}, 50.0f}, false,
              {f("a.by_collider", {Ref::of(RefKind::Collider, 0)}, {5000, 0, 0}),
               f("b.by_surface", {Ref::of(RefKind::Surface, 0)}, {5000, 0, 0}),
               f("c.in_reach", {}, {0, 10, 50}), f("d.out_of_reach", {}, {0, 10, 50.01f}),
               f("e.elsewhere", {Ref::of(RefKind::Collider, 1)}, {908, 0, 8})});
  // The first two findings sit 5000 units away and come in through C0 and S0. S0 has its corners
  // about 91 away, so it counts as the floor under the centre. The reach is inclusive: 50 is in
  // and 50.01 is out. C1 is neither near nor listed.
  EXPECT_EQ(lines_with(out, "### "), (std::vector<std::string>{"### a.by_collider  WARN  1", "### b.by_surface  WARN  1",
                                                               "### c.in_reach  WARN  1"}));
}

}  // namespace
}  // namespace tesk_diag::dump
