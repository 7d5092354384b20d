// Clipping one sweep against one collider: planes, triangles, meshes and instances.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "trace/clip.h"

using namespace tesk_trace;

namespace {

// Normals point outwards and a point is inside while dot(normal, p) <= distance, hence the negated
// low sides: lo.x = 100 gives normal -x with distance -100, and x = 110 yields -110, which is
// inside.
std::vector<Plane> box_planes(Vec3 lo, Vec3 hi) {
  return {{{1, 0, 0}, hi.x}, {{-1, 0, 0}, -lo.x}, {{0, 1, 0}, hi.y},
          {{0, -1, 0}, -lo.y}, {{0, 0, 1}, hi.z}, {{0, 0, -1}, -lo.z}};
}

Collider planes_collider(Vec3 lo, Vec3 hi) {
  Collider c;
  c.shape = Planes{box_planes(lo, hi)};
  c.bounds = {lo, hi};
  return c;
}

// Half extents, so the box is 30 wide and 56 high.
const Vec3 HALF{15, 28, 15};

}  // namespace

TEST(TracePlanes, EqualFractionGoesToLowerColliderInEitherOrder) {
  // The two boxes meet at z = 0, and the moving box reaches 15 to either side of it, so it meets
  // both front faces at the same fraction.
  auto a = box_planes({100, -50, -50}, {120, 50, 0});
  auto b = box_planes({100, -50, 0}, {120, 50, 50});
  for (bool a_first : {true, false}) {
    Trace t;
    auto run = [&](const std::vector<Plane>& p, uint32_t i) {
      trace_through_planes(p, true, i, HALF, {0, 0, 0}, 0.125f, {200, 0, 0}, t);
    };
    if (a_first) {
      run(a, 3);
      run(b, 7);
    } else {
      run(b, 7);
      run(a, 3);
    }
    EXPECT_EQ(t.collider, 3u) << a_first;
    EXPECT_FALSE(t.start_solid);
    EXPECT_EQ(t.normal, (Vec3{-1, 0, 0}));
    // The centre stops at 100 - 15 - 0.125 = 84.875 on a move of 200, a fraction of about 0.4244.
    EXPECT_FLOAT_EQ(t.fraction, (100 - 15 - 0.125f) / 200);
  }
}

TEST(TracePlanes, EndingEpsilonShortOfAPlaneIsNoHit) {
  auto p = box_planes({10, -5, -5}, {20, 5, 5});
  const float eps = 0.125f;
  Trace miss;
  // The move ends at 9.875, exactly where a contact would stop it, and that does not count as a
  // hit. Ending at 9.9375 below goes past that point and does.
  trace_through_planes(p, true, 0, {}, {0, 0, 0}, eps, {10 - eps, 0, 0}, miss);
  EXPECT_FALSE(miss.collider);
  EXPECT_EQ(miss.fraction, 1);
  Trace hit;
  trace_through_planes(p, true, 0, {}, {0, 0, 0}, eps, {10 - eps / 2, 0, 0}, hit);
  EXPECT_EQ(hit.collider, 0u);
  EXPECT_LT(hit.fraction, 1);
}

TEST(TracePlanes, StartInsideReportsNearestFace) {
  auto p = box_planes({0, 0, 0}, {10, 10, 10});
  Trace t;
  // The start lies 1 from the +x face and at least 5 from the others. The move heads for the -x
  // face, which shows that depth and not direction picks the normal.
  trace_through_planes(p, true, 4, {}, {9, 5, 5}, 0.125f, {-20, 5, 5}, t);
  EXPECT_TRUE(t.start_solid);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_EQ(t.normal, (Vec3{1, 0, 0}));
  EXPECT_EQ(t.collider, 4u);
}

TEST(TracePlanes, StartSolidRanksBeforeTouchingAndLowerIndexWins) {
  // Box 0 starts within epsilon outside collider `touch`; it starts inside `in1` and `in2`.
  auto touch = box_planes({10.05f, -5, -5}, {20, 5, 5});
  // From the start at x = 10, `touch` is 0.05 ahead, while the start is 0.02 deep in `in1` and
  // 0.03 deep in `in2`. Collider 0 has the lowest number but loses because it is not start-solid,
  // and of the two others number 1 wins although it is the deeper one.
  auto in1 = box_planes({-5, -5, -5}, {10.02f, 5, 5});
  auto in2 = box_planes({-6, -6, -6}, {10.03f, 6, 6});
  struct Entry {
    const std::vector<Plane>* p;
    uint32_t index;
  };
  std::vector<Entry> order = {{&touch, 0}, {&in1, 2}, {&in2, 1}};
  // next_permutation goes through all six orders only when it begins with the sorted one.
  std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.index < b.index; });
  do {
    Trace t;
    for (const Entry& e : order) trace_through_planes(*e.p, true, e.index, {}, {10, 0, 0}, 0.125f, {30, 0, 0}, t);
    EXPECT_TRUE(t.start_solid);
    EXPECT_EQ(t.collider, 1u);
    EXPECT_EQ(t.normal, (Vec3{1, 0, 0}));
  } while (std::next_permutation(order.begin(), order.end(), [](auto& a, auto& b) { return a.index < b.index; }));
}

// The lane pass against the plane loop: bit for bit on random sets of 1 to 40 planes
// with small whole numbers (so that fractions tie and planes lie along the move), some
// NaN and infinite parts, starts inside and outside, boxes and segments, and traces that
// already hold a contact of a lower, equal or higher collider.
TEST(TracePlanes, FourAtATimeMatchesPlaneByPlane) {
  // Compares bit patterns, so 0 and -0 count as different and a NaN matches itself, neither of
  // which == would do.
  auto same = [](const Trace& a, const Trace& b) {
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    if (bits(a.fraction) != bits(b.fraction) || a.collider != b.collider || a.start_solid != b.start_solid ||
        a.normal.has_value() != b.normal.has_value())
      return false;
    return !a.normal || (bits(a.normal->x) == bits(b.normal->x) && bits(a.normal->y) == bits(b.normal->y) &&
                         bits(a.normal->z) == bits(b.normal->z));
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Plane> planes;
    Vec3 start, end;
  };
  // Two planes giving the entry 0.5 with different normals, in both orders: the first
  // one names the face.
  const Plane x10{{1, 0, 0}, 10}, slant{{0.6f, 0.8f, 0}, 6};
  // From x = 20 to 0 with epsilon 0, x10 goes from 10 in front to 10 behind and slant from 6 to 6,
  // so both are entered at 0.5.
  const std::vector<Case> cases = {
      {"equal entries, x first", {x10, slant, {{-1, 0, 0}, 10}}, {20, 0, 0}, {0, 0, 0}},
      {"equal entries, slant first", {slant, x10, {{-1, 0, 0}, 10}}, {20, 0, 0}, {0, 0, 0}},
      {"a plane along the move, outside", {x10, {{0, 1, 0}, -1}}, {20, 0, 0}, {0, 0, 0}},
      {"a plane along the move, behind", {x10, {{0, 1, 0}, 1}}, {20, 0, 0}, {0, 0, 0}},
      {"a plane through both ends", {x10, {{0, 1, 0}, 0}}, {20, 0, 0}, {0, 0, 0}},
      {"start exactly on the plane", {x10}, {10, 0, 0}, {0, 0, 0}},
      {"start inside", box_planes({0, 0, 0}, {10, 10, 10}), {5, 5, 5}, {20, 5, 5}},
      {"NaN normal", {x10, {{nan, 0, 0}, 1}}, {20, 0, 0}, {0, 0, 0}},
      {"infinite distance", {x10, {{0, 1, 0}, inf}, {{0, -1, 0}, -inf}}, {20, 0, 0}, {0, 0, 0}},
      {"zero normals", {{{0, 0, 0}, 0}, {{0, 0, 0}, -1}, x10}, {20, 0, 0}, {0, 0, 0}},
      {"infinite end", {x10}, {20, 0, 0}, {-inf, 0, 0}},
  };
  // A fixed seed keeps the cases the same from run to run, so a reported failure can be repeated.
  std::mt19937 gen(60);
  auto whole = [&](int lo, int hi) { return float(std::uniform_int_distribution<int>(lo, hi)(gen)); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  auto run = [&](const char* what, const std::vector<Plane>& planes, Vec3 he, Vec3 s, float eps, Vec3 e) {
    // What the trace holds before the collider under test, number 5: nothing; collider 2 at 0.25;
    // collider 9 at 0.5; collider 5 itself, start-solid at 0; collider 2 at 0.5. The values at 0.5
    // tie with the table's equal entries.
    for (int before = 0; before < 5; ++before)
      for (const bool flag : {true, false}) {
        Trace t;
        if (before > 0) t.fraction = before == 4 ? 0.5f : 0.25f * float(before), t.normal = Vec3{0, 0, 1};
        if (before == 1 || before == 4) t.collider = 2;
        if (before == 2) t.collider = 9;
        if (before == 3) t.collider = 5, t.start_solid = true, t.fraction = 0;
        // Both versions must start from identical copies, since each changes its trace in place.
        Trace lanes = t, plain = t;
        trace_through_planes(planes, flag, 5, he, s, eps, e, lanes);
        trace_through_planes_plain(planes, flag, 5, he, s, eps, e, plain);
        ASSERT_TRUE(same(lanes, plain)) << what << ", " << planes.size() << " planes, trace " << before << ", flag "
                                        << flag << ": " << lanes.fraction << " vs " << plain.fraction;
      }
  };
  for (const Case& c : cases)
    for (const float eps : {0.0f, 0.125f}) run(c.what, c.planes, {}, c.start, eps, c.end);
  int hits = 0;
  for (int round = 0; round < 20000; ++round) {
    // Counts from 1 to 40 include many that are not multiples of four, so an incomplete last group
    // is covered too.
    std::vector<Plane> planes(size_t(1 + pick(40)));
    for (Plane& p : planes) {
      // About a quarter of the planes get random normals that are not unit length; the rest use
      // whole numbers from -2 to 2, where zero normals and ties turn up often.
      if (pick(4) == 0)
        p = {{float(std::normal_distribution<float>()(gen)), float(std::normal_distribution<float>()(gen)),
              float(std::normal_distribution<float>()(gen))},
             whole(-20, 20) + 0.5f};
      else
        p = {{whole(-2, 2), whole(-2, 2), whole(-2, 2)}, whole(-12, 12)};
      if (pick(400) == 0) p.normal.y = nan;
      if (pick(400) == 0) p.distance = pick(2) ? inf : -inf;
    }
    const Vec3 he = pick(3) == 0 ? Vec3{whole(0, 3), whole(0, 3), whole(0, 3)} : Vec3{};
    const Vec3 s{whole(-30, 30), whole(-30, 30), whole(-30, 30)}, e{whole(-30, 30), whole(-30, 30), whole(-30, 30)};
    const float eps = std::array{0.0f, 0.125f, 0.03125f}[size_t(pick(3))];
    run("random", planes, he, s, eps, e);
    // A fresh trace counts real contacts; without the count, two versions that agree on finding
    // nothing would pass.
    Trace t;
    trace_through_planes_plain(planes, true, 5, he, s, eps, e, t);
    hits += t.collider.has_value();
  }
  // The random sets do meet their segments, from outside and inside.
  EXPECT_GT(hits, 1000);
}

TEST(SweepTriangle, EdgeContactIsStoppedByTheBevel) {
  // The long edge lies on x + y = 10, and half extents of 1 move the stopping line out to x + y =
  // 12. The sweep takes the sum from 16 to 8, so it meets the line at (16 - 12) / 8 = 0.5.
  std::array<Vec3, 3> tri = {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 10, 0}};
  Trace t;
  // Inside the triangle's box but beyond its long edge: only the edge bevel separates.
  sweep_box_triangle(tri, {1, 1, 1}, {8, 8, 0}, {4, 4, 0}, true, 0, 0, t);
  ASSERT_TRUE(t.normal);
  EXPECT_FALSE(t.start_solid);
  EXPECT_NEAR(t.fraction, 0.5f, 1e-5);
  EXPECT_NEAR(t.normal->x, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(t.normal->y, std::sqrt(0.5f), 1e-6);
}

TEST(SweepTriangle, DegenerateTriangleNeverHits) {
  // Three points on one line span no area and give no face normal.
  std::array<Vec3, 3> tri = {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{20, 0, 0}};
  for (Vec3 he : {Vec3{}, Vec3{1, 1, 1}}) {
    Trace t;
    sweep_box_triangle(tri, he, {5, -10, 0}, {5, 10, 0}, true, 0, 0, t);
    // A sweep that stays in place on the line must not report start-solid either.
    sweep_box_triangle(tri, he, {5, 0, 0}, {5, 0, 0}, true, 0, 0, t);
    EXPECT_FALSE(t.collider);
    EXPECT_FALSE(t.start_solid);
  }
}

TEST(SweepTriangle, SegmentHitsWithNormalAgainstTheMove) {
  // The triangle lies in the plane y = 0 and the segment runs from 4 on one side to 4 on the
  // other, so it crosses halfway. Running it both ways shows that the triangle is hit from either
  // side.
  std::array<Vec3, 3> tri = {Vec3{0, 0, 0}, Vec3{10, 0, 0}, Vec3{0, 0, 10}};
  for (float dir : {1.0f, -1.0f}) {
    Trace t;
    sweep_box_triangle(tri, {}, {2, -4 * dir, 2}, {2, 4 * dir, 2}, true, 9, 0, t);
    EXPECT_EQ(t.collider, 9u);
    EXPECT_FLOAT_EQ(t.fraction, 0.5f);
    EXPECT_EQ(t.normal, (Vec3{0, -dir, 0}));
  }
  // Starting exactly on the triangle: fraction 0 and not start-solid.
  Trace on;
  sweep_box_triangle(tri, {}, {2, 0, 2}, {2, 5, 2}, true, 1, 0, on);
  EXPECT_EQ(on.collider, 1u);
  EXPECT_EQ(on.fraction, 0);
  EXPECT_FALSE(on.start_solid);
}

namespace {

// Makes unconnected triangles scattered around random centres, with heights over half the range.
// The same seed gives the same mesh, as braces evaluate the calls to the generator from left to
// right.
MeshShape soup(size_t tris, uint32_t seed, float extent, float size) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, extent), d(-size, size);
  std::vector<Vec3> v;
  std::vector<uint32_t> idx;
  for (size_t t = 0; t < tris; ++t) {
    Vec3 c{u(rng), u(rng) * 0.5f, u(rng)};
    uint32_t b = uint32_t(v.size());
    for (int k = 0; k < 3; ++k) v.push_back(c + Vec3{d(rng), d(rng), d(rng)});
    idx.insert(idx.end(), {b, b + 1, b + 2});
  }
  return MeshShape::create(std::move(v), std::move(idx));
}

bool same(const Trace& a, const Trace& b) {
  // Exact equality is wanted, not closeness: the grid may change which triangles are visited but
  // not the arithmetic on the one that wins.
  return a.collider == b.collider && a.fraction == b.fraction && a.normal == b.normal && a.start_solid == b.start_solid;
}

}  // namespace

// Through its grid a mesh gives what testing every triangle in order gives, also when
// the trace already carries a nearer or an equally near contact of another collider.
TEST(TraceMesh, GridGivesTheAnswerOfEveryTriangle) {
  MeshShape mesh = soup(700, 5, 500, 40);
  // Without a grid the comparison below would set the plain triangle loop against itself.
  ASSERT_TRUE(mesh.grid);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-50, 550), l(-300, 300);
  int hits = 0;
  for (int q = 0; q < 200; ++q) {
    Vec3 s{u(rng), u(rng) * 0.5f, u(rng)};
    Vec3 e = s + Vec3{l(rng), l(rng) * 0.3f, l(rng)};
    // Each third query is a bare segment with epsilon 0; the others sweep a box.
    Vec3 he = q % 3 == 0 ? Vec3{} : Vec3{8, 12, 8};
    float eps = q % 3 == 0 ? 0 : 0.125f;
    Trace prior;
    if (q % 4 == 1) {
      prior.fraction = 0.4f;
      // The mesh is collider 5, so the earlier contact at 0.4 belongs alternately to a lower
      // number, which keeps a tie, and a higher one, which gives it up.
      prior.collider = q % 8 == 1 ? 2u : 9u;
      prior.normal = Vec3{0, 1, 0};
    }
    Trace grid = prior, all = prior;
    trace_through_mesh(mesh, 5, he, s, e, grid, eps);
    std::array<Vec3, 3> tri;
    for (size_t t = 0; t < mesh.triangle_count(); ++t)
      if (mesh.triangle(t, tri[0], tri[1], tri[2])) sweep_box_triangle(tri, he, s, e, true, 5, eps, all);
    ASSERT_TRUE(same(grid, all)) << q;
    // Counts contacts with the mesh itself, so an earlier contact that survives does not make the
    // test look busy.
    hits += grid.collider == 5u;
  }
  EXPECT_GT(hits, 40);
}

TEST(TraceInstance, MatchesTheMeshPlacedByHand) {
  MeshShape model = soup(300, 3, 100, 20);
  auto shared = std::make_shared<const MeshShape>(model);
  Quat q{0.2f, 0.5f, -0.1f, 0.8f};
  float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // The instance is built directly here and does not pass through unit_rotation, so its rotation
  // has to be normalised by hand.
  q = {q.x / n, q.y / n, q.z / n, q.w / n};
  Instance inst{{500, 20, -300}, {1.5f, 0.75f, 2}, q, shared};
  std::vector<Vec3> placed;
  // Scale, then rotation, then position; with unequal scales another order would give a different
  // mesh.
  for (Vec3 v : model.vertices) placed.push_back(inst.position + rotate(q, mul(inst.scale, v)));
  MeshShape world = MeshShape::create(placed, model.indices);

  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-100, 300);
  int hits = 0;
  for (int k = 0; k < 200; ++k) {
    // Start and end each fall within 200 of the instance's position on each axis, which puts the
    // model in the middle of the segments.
    Vec3 s = inst.position + Vec3{u(rng), u(rng), u(rng)} - Vec3{100, 100, 100};
    Vec3 e = inst.position + Vec3{u(rng), u(rng), u(rng)} - Vec3{100, 100, 100};
    Trace a, b;
    trace_through_instance(inst, 1, {}, s, e, a, 0);
    trace_through_mesh(world, 1, {}, s, e, b, 0);
    ASSERT_EQ(a.collider.has_value(), b.collider.has_value()) << k;
    // The line above has shown that both traces agree, so a miss in one is a miss in both and
    // there is no normal to read.
    if (!a.collider) continue;
    ++hits;
    // The two ways round differently, hence tolerances; a cosine above 0.999 allows unit normals
    // to differ by about 2.5 degrees.
    EXPECT_NEAR(a.fraction, b.fraction, 1e-3);
    EXPECT_GT(dot(*a.normal, *b.normal), 0.999f);
  }
  EXPECT_GT(hits, 20);
}

TEST(TraceInstance, ZeroOrNegativeScaleIsNeverHit) {
  auto shared = std::make_shared<const MeshShape>(soup(50, 1, 10, 5));
  // One bad axis is enough: zero, negative, NaN and infinite each come with ordinary values on the
  // other axes.
  for (Vec3 scale : {Vec3{1, 0, 1}, Vec3{-1, 1, 1}, Vec3{1, 1, NAN}, Vec3{INFINITY, 1, 1}}) {
    Collider c;
    c.shape = Instance{{0, 0, 0}, scale, {}, shared};
    for (Vec3 he : {Vec3{}, Vec3{4, 4, 4}}) {
      Trace t;
      // The 21 sweeps share one trace, so a hit by any of them still shows in the checks after the
      // loop.
      for (float x = -20; x <= 20; x += 2) trace_through(c, 0, he, {x, -50, 3}, {x, 50, 3}, t, 0.125f);
      EXPECT_FALSE(t.collider);
      EXPECT_FALSE(t.start_solid);
    }
  }
}

TEST(TraceThrough, DispatchesByShape) {
  Collider box = planes_collider({0, 0, 0}, {10, 10, 10});
  Trace t;
  // The near face at x = 0 is 10 along a move of 20, which gives the fraction 0.5.
  trace_through(box, 2, {}, {-10, 5, 5}, {10, 5, 5}, t, 0);
  EXPECT_EQ(t.collider, 2u);
  EXPECT_FLOAT_EQ(t.fraction, 0.5f);
  EXPECT_EQ(t.normal, (Vec3{-1, 0, 0}));

  Collider mesh;
  mesh.shape = Mesh{std::make_shared<const MeshShape>(
      MeshShape::create({{0, 0, 0}, {10, 0, 0}, {0, 0, 10}}, {0, 1, 2}))};
  Trace m;
  // The winding of the triangle gives a normal towards -y, yet the segment comes from above and
  // the expected normal is +y, against the move.
  trace_through(mesh, 6, {}, {1, 5, 1}, {1, -5, 1}, m, 0);
  EXPECT_EQ(m.collider, 6u);
  EXPECT_EQ(m.normal, (Vec3{0, 1, 0}));
}
