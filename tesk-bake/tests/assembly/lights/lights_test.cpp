// Lights derived from emissive surfaces: clustering thresholds, skipped triangles,
// placement in free space, the cap of 256 and the radius clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "assembly/lights/lights.h"
#include "level/level.h"
#include "trace/world.h"
#include "worlds.h"

namespace tesk_bake::lights {
namespace {

using tesk::Vec3;
using tesk_trace::fixtures::box;

// Strength 0 makes a dark material and sky set makes a sky one. The clustering skips both, so one
// builder covers the lit and the unlit cases.
tesk::Material emissive(float strength, bool sky = false) {
  tesk::Material m;
  m.pbr.surface_light = strength;
  m.pbr.light_color = {1, 0.5f, 0.25f};
  m.kind.sky = sky;
  return m;
}

// One triangle of one batch; vertex normals `n` (the face's own when absent).
void tri(tesk::BakedLevel& l, Vec3 a, Vec3 b, Vec3 c, uint32_t material, std::optional<std::array<Vec3, 3>> n = {}) {
  // Collinear or coincident corners give a zero cross product with no direction, so the fallback
  // is straight up. This lets a case add a zero-area triangle without failing here.
  const Vec3 face = tesk::normalized(tesk::cross(b - a, c - a)).value_or(Vec3{0, 1, 0});
  const std::array<Vec3, 3> normals = n.value_or(std::array<Vec3, 3>{face, face, face});
  // Read before the pushes, so it is the index of this triangle's first vertex. Triangles share no
  // vertices, which lets each have its own normals.
  const uint32_t base = uint32_t(l.vertices.size());
  const Vec3 ps[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    tesk::Vertex v;
    v.pos = ps[i];
    v.normal = normals[i];
    l.vertices.push_back(v);
  }
  tesk::Batch batch;
  batch.material = material;
  batch.first_index = uint32_t(l.indices.size());
  batch.index_count = 3;
  l.indices.insert(l.indices.end(), {base, base + 1, base + 2});
  // Each call adds exactly one batch, so on a fresh level batch i is the i-th triangle added.
  // Tests rely on this when they edit batches by index afterwards.
  l.batches.push_back(batch);
}

// An upward right triangle of area 450 at corner `c` (whole numbers keep every
// centroid and area exact, so equal clusters have equal power).
void flat(tesk::BakedLevel& l, Vec3 c, uint32_t material = 0) {
  // The corner order matters: (0,0,30) cross (30,0,0) is (0,900,0), so the face points up and its
  // area is 450. The centroid lies at c + (10,0,10), which is where the 10 in the expected
  // positions comes from.
  tri(l, c, c + Vec3{0, 0, 30}, c + Vec3{30, 0, 0}, material);
}

// The world is built from the level as it stands at the call, so colliders must be set before this
// runs.
tesk_trace::World world_of(const tesk::BakedLevel& l) {
  return tesk_trace::World::from_baked_with_models(l.colliders, l.collision_models, l.triggers, l.teleport_dests);
}

TEST(Lights, ClusterTable) {
  auto tilted = [](float dot) {
    // A unit vector in the xy plane whose dot product with straight up is exactly the wanted
    // value, since x² + y² = 1.
    const Vec3 n{std::sqrt(1 - dot * dot), dot, 0};
    return std::array<Vec3, 3>{n, n, n};
  };
  struct Case {
    const char* name;
    std::function<void(tesk::BakedLevel&)> build;
    size_t clusters;
  };
  const Case cases[] = {
      {"95 units apart merge", [](auto& l) { flat(l, {0, 0, 0}); flat(l, {95, 0, 0}); }, 1},
      {"96 units apart do not", [](auto& l) { flat(l, {0, 0, 0}); flat(l, {96, 0, 0}); }, 2},
      {"normals at dot 0.71 merge",
       [&](auto& l) {
         flat(l, {0, 0, 0});
         // The two centroids are about 9.4 units apart, well inside the merge distance, so the
         // normals alone decide whether the pair merges.
         tri(l, {0, 0, 0}, {0, 0, 10}, {10, 0, 0}, 0, tilted(0.71f));
       },
       1},
      {"normals at dot 0.69 do not",
       [&](auto& l) {
         flat(l, {0, 0, 0});
         tri(l, {0, 0, 0}, {0, 0, 10}, {10, 0, 0}, 0, tilted(0.69f));
       },
       2},
      {"other materials never merge",
       [](auto& l) { flat(l, {0, 0, 0}, 0); flat(l, {1, 0, 0}, 1); }, 2},
      {"zero-area triangles are passed over",
       [](auto& l) { tri(l, {0, 0, 0}, {10, 0, 0}, {20, 0, 0}, 0); tri(l, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}, 0); }, 0},
      {"sky materials give no light", [](auto& l) { flat(l, {0, 0, 0}, 2); }, 0},
      {"dark materials give no light", [](auto& l) { flat(l, {0, 0, 0}, 3); }, 0},
      {"a batch of two indices gives nothing",
       [](auto& l) {
         flat(l, {0, 0, 0});
         // A triangle needs three indices left in its batch, so two yield none, although the
         // vertices and the third index are still stored.
         l.batches.back().index_count = 2;
       },
       0},
  };
  for (const Case& c : cases) {
    tesk::BakedLevel l;
    // The order matters, as the cases pick materials by index: 0 and 1 are equal but distinct
    // emitters, 2 is sky and 3 is dark.
    l.materials = {emissive(2), emissive(2), emissive(2, true), emissive(0)};
    c.build(l);
    EXPECT_EQ(clusters(l).size(), c.clusters) << c.name;
    const auto lights = derive(l, world_of(l));
    EXPECT_EQ(lights.size(), c.clusters) << c.name;
  }
}

TEST(Lights, CancellingVertexNormalsUseTheFaceNormal) {
  tesk::BakedLevel l;
  l.materials = {emissive(1)};
  // Counter-clockwise seen from +y: the face normal points up.
  tri(l, {0, 0, 0}, {0, 0, 10}, {10, 0, 0}, 0, std::array<Vec3, 3>{Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 0}});
  const auto c = clusters(l);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].normal(), (Vec3{0, 1, 0}));
}

// A cluster's centroid worked out again from its sums can fall a rounding over a cell
// edge from the centroid it was filed by; the next triangle joining it must still find
// and move it (it used to erase a missing entry).
TEST(Lights, ClusterFiledByARoundedCentroidStillMoves) {
  const auto cell = [](float v) { return std::floor(double(v) / 128); };
  // The same float steps the clustering takes, searched for a triangle at a cell edge.
  std::optional<std::array<Vec3, 3>> found;
  for (int step = 1; step < 4000 && !found; ++step) {
    // -4864 is -38 * 128, exactly on a cell edge. The loop below steps one to three floats under
    // it, into cell -39, where a tiny rounding upwards lands in cell -38.
    float x = -4864;
    for (int u = 0; u < 1 + step % 3; ++u) x = std::nextafter(x, -1e9f);
    const float w = 3 + float(step) / 7, h = 5 + float(step % 97) / 3;
    // The x offsets -w/3, -w/3 and +2w/3 cancel, so the centroid's x stays at the edge apart from
    // rounding, while w and h vary the area and with it the rounding.
    const Vec3 p0{x - w / 3, 0, 0}, p1{x - w / 3, h * 0.3f, h}, p2{x + w * 2 / 3, 0, 0};
    const float area = 0.5f * tesk::length(tesk::cross(p1 - p0, p2 - p0));
    const Vec3 c = (p0 + p1 + p2) / 3.0f;
    // Multiplying by the area and dividing again imitates a centroid recovered from its weighted
    // sum. A triangle is kept only if that round trip changes its cell.
    if (cell(c.x) != cell((c * area / area).x)) found = std::array<Vec3, 3>{p0, p1, p2};
  }
  ASSERT_TRUE(found) << "no triangle at a cell edge";
  tesk::BakedLevel l;
  l.materials = {emissive(1)};
  const auto& [a, b, c] = *found;
  for (int k = 0; k < 3; ++k) {
    // The shift is along z only, so all copies keep the same centroid x at the cell edge.
    const Vec3 up{0, 0, float(k)};  // nearby copies join the first
    tri(l, a + up, b + up, c + up, 0);
  }
  EXPECT_EQ(clusters(l).size(), 1u);
}

TEST(Lights, PlacementTable) {
  struct Case {
    const char* name;
    std::vector<tesk::BakedCollider> solids;
    Vec3 want;  // relative to the centroid
  };
  const Case cases[] = {
      {"open space: off the surface", {}, {0, 8, 0}},
      {"solid above: straight down", {box({-200, 0, -200}, {200, 200, 200})}, {0, -8, 0}},
      {"solid around the surface: the first free step off it",
       {box({-200, -200, -200}, {200, 60, 200})},
       {0, 64, 0}},
      {"buried everywhere: off the surface anyway", {box({-500, -500, -500}, {500, 500, 500})}, {0, 8, 0}},
  };
  for (const Case& c : cases) {
    tesk::BakedLevel l;
    l.materials = {emissive(1)};
    flat(l, {0, 0, 0});
    // The triangle's centroid is at y 0. A box starting there blocks the upward side, so the light
    // goes to -8. A box reaching up to y 60 blocks the nearer steps both ways, and 64 is the first
    // one clear of it.
    l.colliders = c.solids;
    const auto lights = derive(l, world_of(l));
    ASSERT_EQ(lights.size(), 1u) << c.name;
    const Vec3 d = lights[0].position - clusters(l)[0].centroid();
    EXPECT_NEAR(d.x, c.want.x, 1e-3) << c.name;
    EXPECT_NEAR(d.y, c.want.y, 1e-3) << c.name;
    EXPECT_NEAR(d.z, c.want.z, 1e-3) << c.name;
  }
}

TEST(Lights, CapKeepsTheStrongestInCreationOrder) {
  // 300 equal clusters: the first 256 remain, in creation order.
  tesk::BakedLevel l;
  l.materials = {emissive(1)};
  // A spacing of 200 is beyond the merge distance, so every triangle stays its own cluster, with
  // its centroid at x = 200i + 10.
  for (int i = 0; i < 300; ++i) flat(l, {float(i) * 200, 0, 0});
  auto lights = derive(l, world_of(l));
  ASSERT_EQ(lights.size(), 256u);
  for (size_t i = 0; i < lights.size(); ++i) EXPECT_NEAR(lights[i].position.x, float(i) * 200 + 10, 1e-2) << i;

  // Stronger clusters win whatever their place; equal powers keep their order.
  l.materials.push_back(emissive(5));
  l.batches[299].material = 1;
  l.batches[10].material = 1;
  lights = derive(l, world_of(l));
  ASSERT_EQ(lights.size(), 256u);
  EXPECT_NEAR(lights[0].position.x, 10 * 200 + 10, 1e-2);
  EXPECT_NEAR(lights[1].position.x, 299 * 200 + 10, 1e-2);
  EXPECT_NEAR(lights[2].position.x, 10, 1e-2);
  // Two strong clusters take the first places, leaving 254 for the weak ones. Those run from 0
  // upwards without 10, so the last one kept is cluster 254.
  EXPECT_NEAR(lights[255].position.x, 254 * 200 + 10, 1e-2);
}

TEST(Lights, RecordAndRadiusClamps) {
  struct Case {
    float area, intensity, want;
  };
  // The unclamped case is 0.35 * sqrt(10000 * 4) = 70. The others hit the lower limit of 48 or the
  // upper limit of 1024, and an infinite area must also end at 1024.
  const Case cases[] = {{1, 1, 48}, {1e9f, 1e3f, 1024}, {10000, 4, 0.35f * 200}, {INFINITY, 1, 1024}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(radius(c.area, c.intensity), c.want) << c.area;

  tesk::BakedLevel l;
  l.materials = {emissive(3)};
  flat(l, {0, 0, 0});
  const auto lights = derive(l, world_of(l));
  ASSERT_EQ(lights.size(), 1u);
  EXPECT_EQ(lights[0].color, (Vec3{1, 0.5f, 0.25f}));
  EXPECT_FLOAT_EQ(lights[0].intensity, 3);
  EXPECT_FLOAT_EQ(lights[0].area, 450);
  EXPECT_FLOAT_EQ(lights[0].range, 48);
  EXPECT_EQ(lights[0].material, 0u);
  EXPECT_EQ(lights[0].normal, (Vec3{0, 1, 0}));
}

}  // namespace
}  // namespace tesk_bake::lights

namespace tesk_bake::lights {
namespace {

// The creation-order search over every cluster, as the clusters are defined.
std::vector<Cluster> plain_clusters(const tesk::BakedLevel& level) {
  std::vector<Cluster> out;
  for (const tesk::Batch& b : level.batches) {
    const tesk::Material& m = level.materials[b.material];
    // Written as a negated comparison so that a NaN strength is skipped too; the area test below
    // works the same way.
    if (!(m.pbr.surface_light > 0) || m.kind.sky) continue;
    for (uint32_t t = b.first_index; t + 3 <= b.first_index + b.index_count; t += 3) {
      const auto& a = level.vertices[level.indices[t]];
      const auto& bb = level.vertices[level.indices[t + 1]];
      const auto& c = level.vertices[level.indices[t + 2]];
      const Vec3 cross = tesk::cross(bb.pos - a.pos, c.pos - a.pos);
      const float area = 0.5f * tesk::length(cross);
      if (!(area > 0)) continue;
      const Vec3 face = tesk::normalized(cross).value_or(Vec3{0, 1, 0});
      const Vec3 centroid = (a.pos + bb.pos + c.pos) / 3.0f;
      const Vec3 normal = tesk::normalized(a.normal + bb.normal + c.normal).value_or(face);
      Cluster* into = nullptr;
      for (Cluster& k : out)
        if (k.material == b.material && tesk::length(k.centroid() - centroid) < MERGE_DISTANCE &&
            tesk::dot(k.normal(), normal) > MERGE_DOT) {
          into = &k;
          break;
        }
      if (into) {
        // Sums are weighted by area, so large triangles pull harder: area 450 at x 10 and area 50
        // at x 20 give 5500 / 500 = 11.
        into->position_sum = into->position_sum + centroid * area;
        into->normal_sum = into->normal_sum + normal * area;
        into->area += area;
      } else {
        out.push_back({b.material, centroid * area, normal * area, area});
      }
    }
  }
  return out;
}

TEST(Lights, CellSearchFindsWhatTheCreationOrderSearchFinds) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    tesk_trace::fixtures::Rng r(seed);
    tesk::BakedLevel l;
    l.materials = {emissive(1), emissive(2), emissive(0)};
    // The narrow spread packs triangles closely so that many can merge; the wide one leaves them
    // sparse.
    const float spread = seed == 3 ? 3000.0f : 600.0f;
    for (int i = 0; i < 3000; ++i) {
      const Vec3 c = r.in(tesk::splat(-spread), tesk::splat(spread));
      const float s = r.uni(2, 60);
      tri(l, c, c + r.in(tesk::splat(-s), tesk::splat(s)), c + r.in(tesk::splat(-s), tesk::splat(s)), r.below(3));
    }
    const auto got = clusters(l), want = plain_clusters(l);
    ASSERT_EQ(got.size(), want.size()) << seed;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].material, want[i].material);
      // Compared exactly, not within a tolerance: a triangle joining a different cluster, or
      // joining in another order, can change the float sums.
      EXPECT_EQ(got[i].position_sum, want[i].position_sum) << seed << " " << i;
      EXPECT_EQ(got[i].area, want[i].area);
    }
  }
}

TEST(Lights, ManyScatteredEmittersStayLinear) {
  // A map of 50,000 lone emissive triangles: each looks at its own neighbourhood only.
  tesk::BakedLevel l;
  l.materials = {emissive(1)};
  // A grid of 500 columns by 100 rows, 200 units apart, so nothing merges. Checking every earlier
  // cluster would take about 1.25 billion comparisons. No time is measured; only the count is
  // checked.
  for (int i = 0; i < 50000; ++i) flat(l, {float(i % 500) * 200, 0, float(i / 500) * 200});
  EXPECT_EQ(clusters(l).size(), 50000u);
}

}  // namespace
}  // namespace tesk_bake::lights
