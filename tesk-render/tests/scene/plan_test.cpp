// The upload decisions of a level, without a device.
#include "scene/plan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/vk.h"
#include "level/build.h"
#include "level/level.h"
#include "textures/textures.h"

namespace {

using namespace tesk_render;
using scene::DrawRun;
using scene::Plan;

tesk::Material opaque() { return tesk::Material{}; }
tesk::Material sky() {
  tesk::Material m;
  m.kind.sky = true;
  return m;
}
tesk::Material water() {
  tesk::Material m;
  // Blend and depth fields keep their defaults. The plan derives the translucent state from the
  // presence of `water`, as the first case of `MaterialStates` shows.
  m.water = tesk::MaterialWater{};
  m.water->fog_color = {0.1f, 0.2f, 0.3f};
  return m;
}
tesk::Material blended() {
  tesk::Material m;
  m.kind.blend = tesk::BlendMode::Alpha;
  m.kind.depth_write = false;
  return m;
}

// Without `gametypes` a batch is not restricted. With it the value is a bit mask: in `WorldRuns`
// 0x801 is drawn and 0x800 is not, so bit 0 decides there.
tesk::Batch batch(uint32_t material, uint32_t first, uint32_t count, std::optional<uint32_t> gametypes = {}) {
  tesk::Batch b;
  b.material = material;
  b.first_index = first;
  b.index_count = count;
  b.gametypes = gametypes;
  return b;
}

// The default of 60 indices is 20 triangles, and the clamping cases count on that number. The
// index values are zero because the plan's expectations concern ranges, not what the indices point
// at.
tesk::BakedLevel level_with(std::vector<tesk::Material> materials, std::vector<tesk::Batch> batches,
                            size_t indices = 60) {
  tesk::BakedLevel l;
  l.materials = std::move(materials);
  l.batches = std::move(batches);
  l.vertices.resize(4);
  l.indices.assign(indices, 0);
  return l;
}

// Default limits stand in for a device. The lighting is copied from the same level, so profiles
// and grid agree with it.
Plan plan_of(const tesk::BakedLevel& l, scene::DeviceLimits limits = {}) {
  tesk::file::Lighting lighting;
  lighting.profiles = l.profiles;
  lighting.light_grid = l.light_grid;
  return scene::plan(l, lighting, limits);
}

// The fields of a `DrawRun` that the tables compare. Offset and the prop and mirrored flags are
// left out and checked separately where they matter.
struct RunRow {
  uint32_t material, first, count;
  uint8_t layer;
  bool operator==(const RunRow&) const = default;
};
std::vector<RunRow> runs_of(const std::vector<DrawRun>& runs) {
  std::vector<RunRow> out;
  for (const auto& r : runs) out.push_back({r.material, r.first, r.count, r.layer});
  return out;
}
// Has to stand in the namespace of `RunRow`, so that the test library finds it by
// argument-dependent lookup and prints runs such as {m0 0+15 L0}.
std::ostream& operator<<(std::ostream& os, const RunRow& r) {
  return os << "{m" << r.material << " " << r.first << "+" << r.count << " L" << int(r.layer) << "}";
}

// Runs are ordered by layer, with water ahead of other translucent materials, and adjacent ranges
// of one material become one run. In the last case 3 + 0xffffffff would wrap to 2 in 32 bits; the
// count is expected to be cut to 60 - 3 = 57 indices, 19 triangles.
TEST(RenderPlan, WorldRuns) {
  struct Case {
    const char* name;
    std::vector<tesk::Material> materials;
    std::vector<tesk::Batch> batches;
    std::vector<RunRow> runs;
    // Counts batches before merging: two batches that merge into one run still count as 2.
    uint64_t batches_drawn, triangles;
  } cases[] = {
      {"nothing", {}, {}, {}, 0, 0},
      {"contiguous batches of one material merge", {opaque()}, {batch(0, 0, 6), batch(0, 6, 9)}, {{0, 0, 15, 0}}, 2, 5},
      {"a gap keeps two runs", {opaque()}, {batch(0, 0, 6), batch(0, 9, 3)}, {{0, 0, 6, 0}, {0, 9, 3, 0}}, 2, 3},
      {"sky and other game types are not drawn",
       {opaque(), sky()},
       {batch(1, 0, 6), batch(0, 6, 3, 0x800), batch(0, 9, 3, 0x801)},
       {{0, 9, 3, 0}},
       1,
       1},
      {"a material past the end", {opaque()}, {batch(1, 0, 6), batch(0, 6, 3)}, {{0, 6, 3, 0}}, 1, 1},
      {"opaque, then water, then other translucent runs, each in batch order",
       {opaque(), water(), blended()},
       {batch(2, 0, 3), batch(1, 3, 3), batch(0, 6, 3), batch(2, 12, 3), batch(1, 18, 3), batch(0, 24, 3)},
       {{0, 6, 3, 0}, {0, 24, 3, 0}, {1, 3, 3, 1}, {1, 18, 3, 1}, {2, 0, 3, 1}, {2, 12, 3, 1}},
       6,
       6},
      // Ranges past the index list are clamped to it, in whole triangles.
      {"a batch past the indices", {opaque()}, {batch(0, 60, 3), batch(0, 4000000000u, 4000000000u)}, {}, 0, 0},
      {"a batch running past the end", {opaque()}, {batch(0, 54, 30)}, {{0, 54, 6, 0}}, 1, 2},
      {"a count of 5 draws one triangle", {opaque()}, {batch(0, 0, 5)}, {{0, 0, 3, 0}}, 1, 1},
      {"u32 sums do not wrap", {opaque()}, {batch(0, 3, 0xffffffffu)}, {{0, 3, 57, 0}}, 1, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p = plan_of(level_with(c.materials, c.batches));
    EXPECT_EQ(runs_of(p.world_runs), c.runs);
    EXPECT_EQ(p.stats.world_batches, c.batches_drawn);
    EXPECT_EQ(p.stats.world_triangles, c.triangles);
    EXPECT_EQ(p.stats.draw_count, c.runs.size());
    // An assertion and not an expectation, because the loop below indexes `draws` by run number.
    ASSERT_EQ(p.draws.size(), c.runs.size());
    for (size_t i = 0; i < p.world_runs.size(); ++i) {
      // Draw records lie 256 bytes apart, and run i uses record i, so dividing an offset by 256
      // gives the record's index.
      EXPECT_EQ(p.world_runs[i].offset, 256 * i);
      // World geometry is already in place, so the first element of its matrix is 1. The record
      // also carries the material number, in the last flag.
      EXPECT_EQ(p.draws[i].model[0], 1);
      EXPECT_EQ(p.draws[i].flags[3], p.world_runs[i].material);
    }
  }
}

TEST(RenderPlan, MaterialStates) {
  tesk::Material tested = opaque();
  // The low two bits of the packed key hold the alpha test and the next two the blend mode. This
  // material packs to 3 + 16 = 19, the additive one with offset to 8 + 16 + 64 = 88, and water to
  // 4 + 32 + 128 = 164.
  tested.kind.alpha_test = tesk::AlphaFunc::Ge128;
  tested.kind.no_mips = true;
  tested.shading = tesk::MaterialShading{};
  // Clears the lightmapped bit in the draw flags for this material; the level itself is unchanged.
  tested.shading->lightmapped = false;
  tesk::Material masked = opaque();
  masked.maps.albedo_b = 3;
  masked.mask = tesk::MaterialMask{};
  masked.mask->vertex = true;
  masked.mask->invert_height = true;
  masked.mask->height = 2;
  // The mask vector starts with gain and power and ends with height, so these values come out as
  // 0.5, 3 and 2 around the flag bits. A material without a mask gets gain 1 and power 1.
  masked.mask->gain = 0.5f;
  masked.mask->power = 3;
  tesk::Material additive = opaque();
  additive.kind.blend = tesk::BlendMode::Additive;
  additive.kind.polygon_offset = true;

  // One batch of one triangle for each material, so that each material owns exactly one draw and
  // `m.draws[0]` is unambiguous.
  Plan p = plan_of(level_with({water(), tested, masked, additive, opaque()},
                              {batch(0, 0, 3), batch(1, 3, 3), batch(2, 6, 3), batch(3, 9, 3), batch(4, 12, 3)}));
  ASSERT_EQ(p.materials.size(), 5u);
  struct Case {
    const char* name;
    uint32_t material;
    uint8_t key;
    std::array<float, 4> mask;
    std::array<float, 3> tint;
    bool lightmapped;
    uint8_t no_mips;
  } cases[] = {
      // Water: alpha blended, two-sided, no depth writes, tinted by its fog colour.
      {"water", 0, uint8_t(1 << 2 | 1 << 5 | 1 << 7), {1, 1, 0, 0}, {0.1f, 0.2f, 0.3f}, true, 0},
      {"alpha test ge128", 1, uint8_t(3 | 1 << 4), {1, 1, 0, 0}, {1, 1, 1}, false, 1},
      {"two layers", 2, uint8_t(1 << 4), {0.5f, 3, 15, 2}, {1, 1, 1}, true, 0},
      {"additive with offset", 3, uint8_t(2 << 2 | 1 << 4 | 1 << 6), {1, 1, 0, 0}, {1, 1, 1}, true, 0},
      {"opaque", 4, uint8_t(1 << 4), {1, 1, 0, 0}, {1, 1, 1}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& m = p.materials[c.material];
    EXPECT_EQ(int(m.key.packed()), int(c.key));
    EXPECT_EQ(m.mask, c.mask);
    EXPECT_EQ(m.tint, c.tint);
    EXPECT_EQ(m.lightmapped, c.lightmapped);
    EXPECT_EQ(m.no_mips, c.no_mips);
    ASSERT_EQ(m.draws.size(), 1u);
    // A material keeps the indices of its draw records, not copies, so the same state can be
    // checked on both sides.
    const auto& d = p.draws[m.draws[0]];
    // Bit 0 stands for lightmapped and bit 1 for water: lightmapped water gives 3, the
    // alpha-tested material 0.
    EXPECT_EQ(d.flags[0], (c.lightmapped ? 1u : 0u) | (m.water ? 2u : 0u));
    EXPECT_EQ(d.flags[1], m.key.blend);
    EXPECT_EQ(d.flags[2], m.key.alpha_test);
    EXPECT_EQ(d.mask, c.mask);
    EXPECT_EQ(d.tint[0], c.tint[0]);
    EXPECT_EQ(d.uv_scale, (pipelines::V4{1, 1, 0, 0}));
  }
  // Water comes first in the batch list and is still drawn last. The additive material, whose
  // `depth_write` is left at its default, is not moved behind it although it blends.
  EXPECT_EQ(p.world_runs.back().material, 0u) << "water is translucent";
}

// In the tables a mesh reads as material, first index and index count. A level of detail reads as
// first mesh, number of meshes and a third value that the expected runs do not depend on.
tesk::BakedPropModel model(std::vector<tesk::BakedPropMesh> meshes, std::vector<tesk::BakedPropLod> lods = {}) {
  tesk::BakedPropModel m;
  m.meshes = std::move(meshes);
  m.lods = std::move(lods);
  return m;
}

// The position is fixed, so that a test can recognise the instance by the translation in its
// matrix.
tesk::BakedProp instance(uint32_t model, tesk::Vec3 scale = {1, 1, 1}) {
  tesk::BakedProp p;
  p.model = model;
  p.pos = {10, 20, 30};
  p.scale = scale;
  return p;
}

// The world part has no batches, so the draw records come from props alone. An instance counts as
// soon as its model exists, even if none of its meshes can be drawn: the level of detail past the
// meshes gives no run but 1 instance.
TEST(RenderPlan, Props) {
  auto base = [] {
    tesk::BakedLevel l = level_with({opaque()}, {});
    l.props.vertices.resize(3);
    // Thirty indices: a mesh of 9 starting at 27 is cut to 3, and one starting at 40 is dropped.
    l.props.indices.assign(30, 0);
    return l;
  };
  struct Case {
    const char* name;
    std::vector<tesk::BakedPropModel> models;
    std::vector<tesk::BakedProp> props;
    std::vector<RunRow> runs;
    uint64_t instances;
  } cases[] = {
      {"every mesh of a model without levels",
       {model({{0, 0, 3}, {0, 3, 6}})},
       {instance(0)},
       {{0, 0, 3, 0}, {0, 3, 6, 0}},
       1},
      // Levels of detail: only the first is drawn, not one over the other.
      {"the first level of detail", {model({{0, 0, 3}, {0, 3, 6}, {0, 9, 3}}, {{1, 2, 0}, {0, 1, 100}})},
       {instance(0)}, {{0, 3, 6, 0}, {0, 9, 3, 0}}, 1},
      {"a first level past the meshes", {model({{0, 0, 3}}, {{0, 2, 0}})}, {instance(0)}, {}, 1},
      {"a mesh material past the end", {model({{5, 0, 3}, {0, 3, 3}})}, {instance(0)}, {{0, 3, 3, 0}}, 1},
      {"a mesh past the indices", {model({{0, 27, 9}, {0, 40, 3}})}, {instance(0)}, {{0, 27, 3, 0}}, 1},
      {"a model past the end", {model({{0, 0, 3}})}, {instance(1), instance(0)}, {{0, 0, 3, 0}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::BakedLevel l = base();
    l.props.models = c.models;
    l.props.props = c.props;
    Plan p = plan_of(l);
    EXPECT_TRUE(p.prop_geometry);
    EXPECT_EQ(runs_of(p.prop_runs), c.runs);
    EXPECT_EQ(p.stats.prop_instances, c.instances);
    for (const auto& r : p.prop_runs) {
      EXPECT_TRUE(r.prop);
      EXPECT_EQ(p.draws[r.offset / 256].flags[0] & 1, 0u) << "props are never lightmapped";
      // Element 12 starts the translation column, so it equals the x of `instance`.
      EXPECT_EQ(p.draws[r.offset / 256].model[12], 10);
    }
  }

  // Only the first 20000 instances are looked at, invalid models among them.
  tesk::BakedLevel many = base();
  many.props.models = {model({{0, 0, 3}})};
  // Five more than the limit. The cut to 20000 comes first and the invalid model at index 0 is
  // then skipped, which leaves 19999. If skipped props did not use up the limit, the count would
  // be 20000.
  many.props.props.assign(20005, instance(0));
  many.props.props[0].model = 7;
  Plan p = plan_of(many);
  EXPECT_EQ(p.stats.prop_instances, 19999u);
  EXPECT_EQ(p.prop_runs.size(), 19999u);
  EXPECT_EQ(p.stats.prop_triangles, 19999u);

  // No prop vertices: nothing of the props is made.
  tesk::BakedLevel bare = base();
  // The indices and the model stay in place, so the missing vertices alone switch the prop
  // geometry off.
  bare.props.vertices.clear();
  bare.props.models = {model({{0, 0, 3}})};
  bare.props.props = {instance(0)};
  p = plan_of(bare);
  EXPECT_FALSE(p.prop_geometry);
  EXPECT_TRUE(p.prop_runs.empty());
}

TEST(RenderPlan, PropPlacement) {
  // pos + R(scale * p): a 90 degree turn about y of a prop scaled (2, 3, -4).
  float s = float(std::sqrt(0.5));
  // The quaternion is in x, y, z, w order. The turn takes +x to -z, so (1, 0, 0) scales to (2, 0,
  // 0), turns to (0, 0, -2) and lands at z = 28. For (0, 0, 1) the scale gives (0, 0, -4), which
  // turns to (-4, 0, 0) and lands at x = 6.
  auto m = scene::prop_matrix({10, 20, 30}, {0, s, 0, s}, {2, 3, -4});
  // Reads the matrix by columns: elements 0, 4 and 8 form the first row, and 12 to 14 are the
  // translation.
  auto apply = [&](std::array<float, 3> v) {
    std::array<float, 3> out;
    for (int r = 0; r < 3; ++r) out[size_t(r)] = m[size_t(r)] * v[0] + m[size_t(4 + r)] * v[1] + m[size_t(8 + r)] * v[2] + m[size_t(12 + r)];
    return out;
  };
  struct Case {
    std::array<float, 3> p, want;
  } cases[] = {
      {{0, 0, 0}, {10, 20, 30}}, {{1, 0, 0}, {10, 20, 28}}, {{0, 1, 0}, {10, 23, 30}}, {{0, 0, 1}, {6, 20, 30}}};
  for (const auto& c : cases) {
    auto got = apply(c.p);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], c.want[size_t(i)], 1e-5) << c.p[0] << c.p[1] << c.p[2];
  }
  // A zero quaternion is the identity turn; the last row stays (0, 0, 0, 1).
  auto z = scene::prop_matrix({0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1});
  // In this layout elements 3, 7, 11 and 15 form the last row.
  EXPECT_EQ(z[15], 1);
  EXPECT_EQ(z[3], 0);

  tesk::BakedLevel l = level_with({opaque()}, {});
  l.props.vertices.resize(3);
  l.props.indices.assign(3, 0);
  l.props.models = {model({{0, 0, 3}})};
  // An odd number of negative scales reverses the winding of triangles, and an even number does
  // not. The flag therefore follows the sign of the product of the scales, not the presence of a
  // negative one.
  l.props.props = {instance(0, {1, 1, 1}), instance(0, {1, -1, 1}), instance(0, {-1, -1, 1})};
  Plan p = plan_of(l);
  // The three instances share one mesh and still get a run each, since each needs its own matrix.
  ASSERT_EQ(p.prop_runs.size(), 3u);
  EXPECT_FALSE(p.prop_runs[0].mirrored);
  EXPECT_TRUE(p.prop_runs[1].mirrored);
  EXPECT_FALSE(p.prop_runs[2].mirrored) << "two flips are a turn";
}

TEST(RenderPlan, DeviceBounds) {
  // Draw records are capped by the largest buffer; later runs are dropped.
  tesk::BakedLevel l = level_with({opaque(), blended()}, {});
  // Alternating materials prevent merging: batches of one material lie 3 indices apart. The 20
  // batches give 10 opaque and 10 blended runs over exactly 60 indices.
  for (uint32_t i = 0; i < 20; ++i) l.batches.push_back(batch(i % 2, i * 3, 3));
  scene::DeviceLimits small;
  // Room for eight records of 256 bytes. The cut has to come after the sort: the first eight
  // batches unsorted would include four blended ones, while the first eight sorted runs are all
  // opaque.
  small.max_buffer = 256 * 8;
  Plan p = plan_of(l, small);
  EXPECT_TRUE(p.runs_capped);
  EXPECT_EQ(p.world_runs.size(), 8u);
  EXPECT_EQ(p.draws.size(), 8u);
  for (const auto& r : p.world_runs) EXPECT_EQ(r.layer, 0) << "the cap keeps the sorted order's head";

  // A vertex list over the largest buffer: no world geometry at all.
  tesk::BakedLevel big = level_with({opaque()}, {batch(0, 0, 3)});
  big.vertices.resize(100);
  scene::DeviceLimits tiny;
  // A vertex takes 52 bytes here, so 100 vertices need 5200 and this limit of 5148 is one vertex
  // short. The limit of 5200 below fits exactly, which shows the bound is inclusive.
  tiny.max_buffer = 52 * 99;
  p = plan_of(big, tiny);
  EXPECT_FALSE(p.world_geometry);
  EXPECT_TRUE(p.world_runs.empty());
  tiny.max_buffer = 52 * 100;
  EXPECT_TRUE(plan_of(big, tiny).world_geometry);
}

tesk::BakedImage image(uint32_t w, uint32_t h, tesk::ImageEncoding e = tesk::ImageEncoding::Rgba8) {
  tesk::BakedImage im;
  im.width = w;
  im.height = h;
  im.encoding = e;
  // Sizes the data by the same function the uploads use. Width, height and encoding must be set
  // before this call, as it reads them from `im`.
  im.bytes.assign(size_t(*textures::level_size(im, 0)), 1);
  return im;
}

TEST(RenderPlan, LightingChoices) {
  struct Case {
    const char* name;
    std::array<uint32_t, 3> dims;
    std::array<uint32_t, 3> widths;
    uint32_t height;
    bool grid;
  } grids[] = {
      {"cells fit", {2, 3, 4}, {6, 6, 6}, 4, true},
      {"exactly fit", {2, 3, 4}, {24, 24, 24}, 1, true},
      {"one cell too many", {5, 5, 1}, {6, 6, 6}, 4, false},
      {"a zero dimension", {2, 0, 4}, {6, 6, 6}, 4, false},
      {"sizes differ", {2, 3, 4}, {6, 6, 7}, 4, false},
      {"cell count past u64", {0xffffffffu, 0xffffffffu, 0xffffffffu}, {6, 6, 6}, 4, false},
  };
  // A grid is kept when its three images have one size, no dimension is zero and the product of
  // the dimensions is at most the number of texels. 2 * 3 * 4 = 24 fits 6x4, and 5 * 5 * 1 = 25
  // does not. The product of three sides of 0xffffffff needs about 96 bits, so a wrapped 64-bit
  // product must not pass for a small one.
  for (const auto& c : grids) {
    SCOPED_TRACE(c.name);
    tesk::BakedLevel l;
    l.light_grid = tesk::BakedLightGrid{};
    l.light_grid->dims = c.dims;
    l.light_grid->ambient = image(c.widths[0], c.height);
    l.light_grid->directional = image(c.widths[1], c.height);
    l.light_grid->direction = image(c.widths[2], c.height);
    EXPECT_EQ(plan_of(l).grid, c.grid);
  }

  // Page and sky: what the first profile names, else 0; absent past the lists.
  tesk::BakedLevel l;
  // The pages have no pixels. The plan picks them by number, so empty images are enough here.
  l.lightmaps.resize(2);
  l.skies.resize(2);
  l.skies[0].cube.layers = 6;
  l.skies[1].cube.layers = 5;
  l.profiles.clear();
  Plan p = plan_of(l);
  EXPECT_EQ(p.lightmap, 0u);
  EXPECT_EQ(p.sky, 0u);
  l.profiles = {tesk::LightingProfile{}};
  l.profiles[0].lightmap = 1;
  l.profiles[0].sky = 1;
  p = plan_of(l);
  EXPECT_EQ(p.lightmap, 1u);
  EXPECT_EQ(p.sky, std::nullopt) << "five layers are no cube";
  // Two pages have the numbers 0 and 1. A number past the list gives no page, and does not fall
  // back to page 0.
  l.profiles[0].lightmap = 2;
  EXPECT_EQ(plan_of(l).lightmap, std::nullopt);

  // L1 bands only under a style with directional lightmaps.
  tesk::BakedLevel d;
  d.lightmaps.resize(1);
  d.lightmaps[0].l1 = std::array<tesk::BakedImage, 3>{};
  EXPECT_TRUE(plan_of(d).lightmap_l1);
  // The page's encoding alone does not turn directional lightmaps off; removing the bands, below,
  // does end their use.
  d.lightmaps[0].encoding = tesk::LightmapEncoding::Gamma8;
  EXPECT_EQ(plan_of(d).style.directional_lightmaps, true);
  d.lightmaps[0].l1.reset();
  EXPECT_FALSE(plan_of(d).lightmap_l1);
}

TEST(RenderPlan, ViewsAndSpawns) {
  tesk::BakedLevel l;
  // The x position serves as a label, by which the expected list below tells the cameras apart
  // after sorting.
  auto cam = [](tesk::CameraPurpose p, float x, float fov) {
    tesk::BakedCamera c;
    c.purpose = p;
    c.pos = {x, 0, 0};
    c.fov_x = fov;
    return c;
  };
  using P = tesk::CameraPurpose;
  l.cameras = {cam(P::Other, 1, 90), cam(P::Menu, 2, 0), cam(P::Overview, 3, -5), cam(P::Thumbnail, 4, 70),
               cam(P::Overview, 5, std::nanf(""))};
  l.spawns.resize(2);
  l.spawns[1].pos = {1, 2, 3};
  l.spawns[1].yaw = 45;
  Plan p = plan_of(l);
  std::vector<std::pair<float, float>> got;
  for (const auto& v : p.views) got.push_back({v.x, v.fov});
  // Overviews come first, then thumbnail, menu and other; the two overviews keep their order in
  // the level. A field of view that is zero, negative or NaN becomes 100. NaN compares false with
  // everything, so a plain test for values at or below zero would let it through.
  EXPECT_EQ(got, (std::vector<std::pair<float, float>>{{3, 100}, {5, 100}, {4, 70}, {2, 100}, {1, 90}}));
  ASSERT_EQ(p.spawns.size(), 2u);
  // Spawns are not sorted, so a spawn keeps its index from the level.
  EXPECT_EQ(p.spawns[1], (scene::SpawnView{1, 2, 3, 45}));
}

TEST(RenderPlan, MaterialTextures) {
  // The image has no bytes: the level choices tested here follow from sides, encoding and level
  // count.
  auto bc7 = [](uint32_t side, uint8_t mips) {
    tesk::BakedImage im;
    im.width = im.height = side;
    im.encoding = tesk::ImageEncoding::Bc7;
    im.mips = mips;
    return im;
  };
  // A 4096 BC7 chain of 13 levels on a device of 2048 starts at level 1.
  EXPECT_EQ(scene::first_fitting_level(bc7(4096, 13), 2048), 1u);
  // The result is a valid level number even when nothing fits. Such an image is then refused by
  // `plan_upload`, which checks the side again.
  EXPECT_EQ(scene::first_fitting_level(bc7(4096, 1), 2048), 0u) << "no level fits: the last";
  EXPECT_EQ(scene::first_fitting_level(bc7(4096, 0), 8192), 0u);

  // 1.5 GiB of levels: one level left out of each brings it under 1 GiB.
  tesk::BakedImage big = bc7(16384, 15);  // 16384^2 BC7 level 0 is 256 MiB
  // The same image six times is counted six times. Without its first level each chain begins with
  // 64 MiB and takes about 85 MiB, so six come to about 512 MiB.
  std::vector<const tesk::BakedImage*> six(6, &big);
  // Runs parallel to the image list and gives the level at which each image already starts.
  std::vector<uint32_t> first(6, 0);
  EXPECT_EQ(scene::levels_left_out(six, first), 1u);
  EXPECT_EQ(scene::levels_left_out({}, {}), 0u);
  // After six levels the side is 256 and the first level 64 KiB. Over 20000 images that is still
  // more than 1 GiB, so it is the cap that ends the search and not the budget.
  std::vector<const tesk::BakedImage*> many(20000, &big);
  EXPECT_EQ(scene::levels_left_out(many, std::vector<uint32_t>(20000, 0)), 6u) << "at most six";

  // Used textures: ascending, once, second albedos too, numbers past the list left out.
  tesk::BakedLevel l;
  // Material `a` names 2 and 0, material `b` names 9, which does not exist, and 2 again. There are
  // no batches, so being named by a material is enough to count as used.
  l.textures.resize(4);
  tesk::Material a, b;
  a.texture = 2;
  a.maps.albedo_b = 0;
  b.texture = 9;
  b.maps.albedo_b = 2;
  l.materials = {a, b};
  Plan p = plan_of(l);
  std::vector<uint32_t> used;
  for (const auto& u : p.textures) used.push_back(u.texture);
  EXPECT_EQ(used, (std::vector<uint32_t>{0, 2}));
}

TEST(RenderTextures, UploadPlans) {
  using E = tesk::ImageEncoding;
  textures::Limits bc;
  bc.bc = true;
  bc.max_side = 2048;
  bc.max_layers = 8;
  bc.max_cube_side = 512;
  textures::Limits plain = bc;
  plain.bc = false;
  textures::Limits cpu = bc;  // a CPU device: blocks decoded although it samples them
  cpu.decode_bc = true;
  // Fills in as many bytes as the header promises, all levels of all layers, and `cut` then
  // shortens them. Zero levels or layers count as one, as the uploads read them, so such an image
  // still holds its first level.
  auto chain = [](uint32_t w, uint32_t h, E e, uint8_t mips, uint8_t layers, uint64_t cut = UINT64_MAX) {
    tesk::BakedImage im;
    im.width = w;
    im.height = h;
    im.encoding = e;
    im.mips = mips;
    im.layers = layers;
    uint64_t total = 0;
    for (uint32_t m = 0; m < std::max<uint32_t>(mips, 1); ++m) total += *textures::level_size(im, m) * std::max<uint8_t>(layers, 1);
    im.bytes.assign(size_t(std::min(total, cut)), 7);
    return im;
  };
  struct Case {
    const char* name;
    tesk::BakedImage im;
    textures::Limits lim;
    bool all_mips;
    uint32_t skip;
    bool cube;
    // The slice count is levels times layers when the bytes are complete: 5 levels with 2 skipped
    // leave 3, and 3 layers make 9 slices. A chain cut short keeps its level count and loses
    // slices: 64x64 BC3 ending 10 bytes into level 3 has 7 levels but 3 slices. An empty value
    // means that no plan is made.
    std::optional<std::array<uint32_t, 4>> want;  // width, height, levels, slices
    VkFormat format;
  } cases[] = {
      // Exact sizes: no padding to whole blocks.
      {"BC1 30x17 kept", chain(30, 17, E::Bc1, 1, 1), bc, true, 0, false, {{30, 17, 1, 1}}, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {"BC1 30x17 decoded", chain(30, 17, E::Bc1, 1, 1), plain, true, 0, false, {{30, 17, 1, 1}}, VK_FORMAT_R8G8B8A8_SRGB},
      {"BC1 30x17 on a CPU device", chain(30, 17, E::Bc1, 1, 1), cpu, true, 0, false, {{30, 17, 1, 1}},
       VK_FORMAT_R8G8B8A8_SRGB},
      {"BC7 on a CPU device", chain(8, 8, E::Bc7, 1, 1), cpu, true, 0, false, {{8, 8, 1, 1}}, VK_FORMAT_R8G8B8A8_SRGB},
      {"BC6H stays blocks on a CPU device", chain(8, 8, E::Bc6h, 1, 1), cpu, true, 0, false, {{8, 8, 1, 1}},
       VK_FORMAT_BC6H_UFLOAT_BLOCK},
      {"BC6H without block formats", chain(8, 8, E::Bc6h, 1, 1), plain, true, 0, false, std::nullopt, {}},
      {"BC6H kept", chain(8, 8, E::Bc6h, 1, 1), bc, true, 0, false, {{8, 8, 1, 1}}, VK_FORMAT_BC6H_UFLOAT_BLOCK},
      {"BC4 has no sRGB form", chain(8, 8, E::Bc4, 1, 1), bc, true, 0, false, {{8, 8, 1, 1}}, VK_FORMAT_BC4_UNORM_BLOCK},
      {"mips 0 and layers 0 read as one", chain(8, 8, E::Bc7, 0, 0), bc, true, 0, false, {{8, 8, 1, 1}},
       VK_FORMAT_BC7_SRGB_BLOCK},
      {"a chain ending inside level 3", chain(64, 64, E::Bc3, 7, 1, 4096 + 1024 + 256 + 10), bc, true, 0, false,
       {{64, 64, 7, 3}}, VK_FORMAT_BC3_SRGB_BLOCK},
      {"one RGBA layer ignores levels", chain(16, 16, E::Rgba8, 5, 1), bc, true, 2, false, {{16, 16, 1, 1}},
       VK_FORMAT_R8G8B8A8_SRGB},
      {"layered RGBA keeps its chain", chain(16, 16, E::Rgba8, 5, 3), bc, true, 2, false, {{4, 4, 3, 9}},
       VK_FORMAT_R8G8B8A8_SRGB},
      {"one level asked for", chain(16, 16, E::Bc7, 5, 1), bc, false, 1, false, {{8, 8, 1, 1}}, VK_FORMAT_BC7_SRGB_BLOCK},
      {"skip past the chain takes the last", chain(16, 16, E::Bc7, 5, 1), bc, true, 9, false, {{1, 1, 1, 1}},
       VK_FORMAT_BC7_SRGB_BLOCK},
      {"RGBA too short", [&] { auto i = chain(4, 4, E::Rgba8, 1, 1); i.bytes.pop_back(); return i; }(), bc, true, 0,
       false, std::nullopt, {}},
      {"PNG", chain(4, 4, E::Png, 1, 1), bc, true, 0, false, std::nullopt, {}},
      {"a zero side", [&] { auto i = chain(4, 4, E::Bc1, 1, 1); i.height = 0; return i; }(), bc, true, 0, false,
       std::nullopt, {}},
      {"over the largest side", chain(4096, 8, E::Bc1, 1, 1), bc, true, 0, false, std::nullopt, {}},
      {"RGBA over the largest side", chain(4096, 1, E::Rgba8, 1, 1), bc, true, 0, false, std::nullopt, {}},
      {"fits after the skip", chain(4096, 8, E::Bc1, 2, 1), bc, true, 1, false, {{2048, 4, 1, 1}},
       VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {"too many layers", chain(4, 4, E::Bc1, 1, 9), bc, true, 0, false, std::nullopt, {}},
      {"more levels than the size has", chain(4, 4, E::Bc1, 4, 1), bc, true, 0, false, std::nullopt, {}},
      {"a cube", chain(8, 8, E::Bc1, 4, 6), bc, true, 0, true, {{8, 8, 4, 24}}, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {"a cube of oblong faces", chain(8, 4, E::Bc1, 1, 6), bc, true, 0, true, std::nullopt, {}},
      {"a cube over the cube side", chain(1024, 1024, E::Bc1, 1, 6), bc, true, 0, true, std::nullopt, {}},
      {"a cube of five faces", chain(8, 8, E::Bc1, 1, 5), bc, true, 0, true, std::nullopt, {}},
      // The header's size is believed only as far as the bytes hold its first level.
      {"bytes ending inside level 0", chain(2048, 2048, E::Bc7, 1, 1, 100), bc, true, 0, false, std::nullopt, {}},
      {"bytes ending inside the last layer", chain(64, 64, E::Bc1, 1, 8, 64 * 64 / 2 * 7 + 8), bc, true, 0, false,
       std::nullopt, {}},
      {"bytes ending inside the first kept level", chain(64, 64, E::Bc1, 3, 1, 2048 + 100), bc, true, 1, false,
       std::nullopt, {}},
      {"bytes holding the first kept level only", chain(64, 64, E::Bc1, 3, 1, 2048 + 512), bc, true, 1, false,
       {{32, 32, 2, 1}}, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
      {"sides whose bytes overflow", [&] { auto i = chain(4, 4, E::Rgba8, 1, 1); i.width = i.height = 0xffffffffu; return i; }(),
       bc, true, 0, false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = textures::plan_upload(c.im, c.lim, true, c.all_mips, c.skip, c.cube);
    // Both must agree before anything is dereferenced. A mismatch ends the whole test here, so
    // later cases do not run.
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (!p) continue;
    EXPECT_EQ((std::array<uint32_t, 4>{p->width, p->height, p->mips, uint32_t(p->slices.size())}), *c.want);
    EXPECT_EQ(p->format, uint32_t(c.format));
    // Holds for truncated images too: a slice must never reach past the bytes that are really
    // there.
    for (const auto& s : p->slices) EXPECT_LE(s.offset + s.size, c.im.bytes.size());
  }
  // Linear images never take the sRGB form.
  auto lin = chain(4, 4, E::Bc1, 1, 1);
  // `chain` leaves the colour space at its default, for which the cases above expect the sRGB
  // format of BC1. The call below differs from those in this field.
  lin.color = tesk::ColorSpace::Linear;
  EXPECT_EQ(textures::plan_upload(lin, bc, true, true, 0)->format, uint32_t(VK_FORMAT_BC1_RGBA_UNORM_BLOCK));
}

}  // namespace

// A level keeps its map kind in its metadata's origin, as every bake stores it, with the
// record's own field left native. Written, read back the way a scene loads it, each
// kind the frame style singles out gets its treatment.
TEST(RenderPlan, StyleFollowsTheMapKindOfTheOrigin) {
  tesk::LightingProfile p = tesk::LightingProfile::default_profile();
  // The same intensity of 240 becomes 4 for kinds 4 and 12, 3 for kind 6 and 2 for kind 15. The
  // other kinds in the table have no sun term and expect 0.
  p.sun = tesk::Sun{{0, 3, 0}, {1, 1, 1}, 240};
  p.sun_baked = false;
  p.fog_mode = tesk::FogMode::Linear;  // fog max 1 unless the kind caps it
  p.post.emplace();
  // The exponent is 1 / 0.5 = 2 and is expected for kinds 1 and 2 only. Kind 13 is also in gamma
  // space but keeps exponent 1 and doubles the lightmap gain instead.
  p.post->gamma = 0.5f;  // exponent 2 in gamma space
  // The process id keeps test processes that run at the same time from writing to one file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tesk_render_kinds_" + std::to_string(::getpid()) + ".tesk"))
                               .string();
  struct Case {
    uint8_t kind;
    bool gamma, clamp, sun;
    float sun_intensity, fog_max, exponent, gain;
  } cases[] = {
      {0, false, false, false, 0, 1, 1, 1},  // native, for contrast
      {1, true, true, false, 0, 1, 2, 1},     {2, true, true, false, 0, 1, 2, 1},
      {13, true, true, false, 0, 1, 1, 2},    {3, false, true, false, 0, 1, 1, 1},
      {8, false, true, false, 0, 1, 1, 1},    {9, false, true, false, 0, 1, 1, 1},
      {10, false, true, false, 0, 1, 1, 1},   {11, false, true, false, 0, 1, 1, 1},
      {4, false, false, true, 4, 1, 1, 1},    {12, false, false, true, 4, 1, 1, 1},
      {6, false, false, true, 3, 0, 1, 1},    {15, false, false, true, 2, 0.85f, 1, 1},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print a number; a `uint8_t` would be streamed as a character.
    SCOPED_TRACE(int(c.kind));
    tesk::BakedLevel l;
    l.name = "kinds";
    l.profiles = {p};
    // Only the origin is given a kind. The record's own `meta.kind` is not touched, so the value
    // has to survive the trip through the file by way of the origin.
    l.meta.origin.emplace().kind = static_cast<tesk::MapKind>(c.kind);
    tesk::file::write(path, l);
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
    const tesk::BakedLevel back = tesk::file::level_at_hand(lf);
    // Makes sure that the kind checked below cannot have come from the record's own field.
    ASSERT_EQ(back.meta.kind, tesk::MapKind::Native);
    // Level and lighting both come from the file, unlike `plan_of`, which copies the lighting from
    // a level in memory.
    const Plan got = scene::plan(back, tesk::file::lighting(lf), {});
    EXPECT_EQ(got.map_kind, c.kind);
    EXPECT_EQ(got.style.gamma_space, c.gamma);
    // Measured exposure and gamma space exclude each other for each kind in the table.
    EXPECT_EQ(got.style.measure_exposure, !c.gamma);
    EXPECT_EQ(got.style.clamp, c.clamp);
    EXPECT_EQ(got.style.sun_term, c.sun);
    EXPECT_FLOAT_EQ(got.style.sun_intensity, c.sun_intensity);
    EXPECT_FLOAT_EQ(got.style.fog_max, c.fog_max);
    EXPECT_FLOAT_EQ(got.style.exponent, c.exponent);
    EXPECT_EQ(got.style.lightmap_gain, (std::array<float, 3>{c.gain, c.gain, c.gain}));
  }
  std::filesystem::remove(path);
}
