// Levels whose records disagree with each other or with the device: each uploads and
// draws without a single device error, and what cannot be drawn is left out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "level/fixture.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;

// The bytes cover level 0 of each layer and nothing more, whatever `mips` says: 8x8 takes 2 * 2
// blocks of 8 bytes, 32 in all, and six layers take 192. Sides round up to whole blocks, so a 1x1
// image still gets one block. A test that edits `width` or `mips` afterwards leaves these bytes as
// they are, which makes header and data disagree.
tesk::BakedImage bc1(uint32_t w, uint32_t h, uint8_t mips = 1, uint8_t layers = 1) {
  tesk::BakedImage im;
  im.width = w;
  im.height = h;
  im.encoding = tesk::ImageEncoding::Bc1;
  im.mips = mips;
  im.layers = layers;
  im.bytes.assign(size_t((w + 3) / 4) * ((h + 3) / 4) * 8 * layers, 0x55);
  return im;
}

// Everything a scene binds: lightmap with bands and sun, grid, sky, a prop.
tesk::BakedLevel full() {
  tesk::BakedLevel l;
  l.meta.kind = tesk::MapKind::Source2;
  l.materials.resize(2);
  // Alpha blending without depth writes puts the second quad among the translucent runs, so one
  // level exercises both kinds of draw.
  l.materials[1].kind.blend = tesk::BlendMode::Alpha;
  l.materials[1].kind.depth_write = false;
  l.textures = {solid(4, 4, {200, 100, 50, 255}), bc1(8, 8)};
  l.materials[1].texture = 1;
  // The order of the two quads fixes the index ranges that the cases spoil: batch 0 holds indices
  // 0 to 5, batch 1 holds 6 to 11.
  add_quad(l, 0, -1000, -1000, 1000, 1000, -100);
  add_quad(l, 1, -50, -50, 50, 50, -80);
  tesk::BakedLightmap page;
  page.color = solid(4, 4, {128, 128, 128, 255}, tesk::ColorSpace::Linear);
  page.l1 = std::array<tesk::BakedImage, 3>{solid(4, 4, {128, 128, 255, 255}), solid(4, 4, {128, 128, 255, 255}),
                                            solid(4, 4, {128, 128, 255, 255})};
  page.sun_visibility = solid(4, 4, {255, 0, 0, 255});
  l.lightmaps = {page};
  tesk::BakedLightGrid g;
  g.dims = {2, 2, 2};
  g.step = {100, 100, 100};
  // Eight texels for 2 * 2 * 2 cells, an exact fit with three images of equal size. The grid cases
  // break one or the other of these two conditions.
  g.ambient = g.directional = g.direction = solid(8, 1, {90, 90, 90, 255}, tesk::ColorSpace::Linear);
  l.light_grid = g;
  tesk::BakedSky sky;
  sky.cube = bc1(8, 8, 1, 6);
  l.skies = {sky};
  // A scratch level, so that `add_quad` can build the prop's geometry. Its vertices and indices
  // are taken over and its batch is dropped, which is why the mesh below names material 0 and
  // indices 0 to 5 itself.
  tesk::BakedLevel model;
  add_quad(model, 0, -10, -10, 10, 10, 0);
  l.props.vertices = model.vertices;
  l.props.indices = model.indices;
  tesk::BakedPropModel m;
  m.meshes = {{0, 0, 6}};
  l.props.models = {m};
  tesk::BakedProp p;
  p.pos = {0, 0, -90};
  l.props.props = {p};
  return l;
}

// Takes the lighting from the level as it stands at the call, so it has to run after a case has
// spoiled the level; otherwise the upload would see the intact grid.
tesk::file::Lighting lighting_of(const tesk::BakedLevel& l) {
  tesk::file::Lighting out;
  out.profiles = l.profiles;
  out.light_grid = l.light_grid;
  return out;
}

// Draws the scene in two view modes, each with a fresh encoder but the same target. The overlay is
// encoded after the scene into the same encoder, and the read-back comes last. Calibration follows
// the read-back, and only when `encode` returned true for that frame.
void draw_every_way(renderer::Renderer& r, scene::Scene& s) {
  camera::Camera cam;
  cam.fov = 90;
  auto target = stills::Target::create(r.gpu, {16, 16});
  for (uint32_t mode : {0u, 9u}) {
    gpu::Encoder enc(r.gpu.device, "frame");
    renderer::RenderView view;
    view.mode = mode;
    bool measured = r.encode(enc, &s, cam, view, target.view, {16, 16});
    overlay::Overlay o;
    o.aabb(false, {-10, -10, -120}, {10, 10, -90}, {1, 1, 1, 1});
    o.tri(true, {0, 0, -50}, {1, 0, -50}, {0, 1, -50}, {1, 0, 0, 0.5f});
    r.encode_overlay(enc, &s, view, o, {}, true, target.view);
    stills::read_back(r.gpu, enc, target);
    if (measured) r.calibrate(s);
  }
}

TEST(RenderHostile, LevelsDrawWithoutDeviceErrors) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  // Taken from the device at hand, so the oversized images exceed its limit whatever that limit
  // is.
  const uint32_t side = gpu->max_texture_side;
  // `check` may be empty; such a case asks only that upload and drawing raise no device error.
  struct Case {
    const char* name;
    std::function<void(tesk::BakedLevel&)> spoil;
    std::function<void(const scene::Scene&)> check;
  } cases[] = {
      {"as built", [](tesk::BakedLevel&) {},
       [](const scene::Scene& s) {
         EXPECT_TRUE(s.has_lightmap && s.has_grid && s.has_sky);
         EXPECT_EQ(s.stats.textures_loaded, 2u);
       }},
      {"nothing at all", [](tesk::BakedLevel& l) { l = {}; },
       [](const scene::Scene& s) { EXPECT_EQ(s.stats.draw_count, 0u); }},
      {"batches past the indices",
       [](tesk::BakedLevel& l) {
         // With 12 indices, batch 0 starts past the end and disappears. Batch 1 starts at 6, so
         // its huge count is cut to the 6 indices left, which gives the two triangles expected
         // below.
         l.batches[0].first_index = 4000000000u;
         l.batches[1].index_count = 0xffffffffu;
       },
       [](const scene::Scene& s) { EXPECT_EQ(s.stats.world_triangles, 2u); }},
      {"indices past the vertices", [](tesk::BakedLevel& l) { l.indices[2] = 1000000; }, {}},
      {"no vertices for the indices", [](tesk::BakedLevel& l) { l.vertices.clear(); }, {}},
      {"material numbers past the list",
       [](tesk::BakedLevel& l) {
         // Texture 77 does not exist, which leaves texture 1 as the one loaded. Material 1 still
         // names it although the batch that used that material now points at a missing one:
         // loading follows the material list, not the batches.
         l.materials[0].texture = 77;
         l.materials[1].maps.albedo_b = 0xffffffffu;
         l.batches[1].material = 5;
       },
       [](const scene::Scene& s) { EXPECT_EQ(s.stats.textures_loaded, 1u); }},
      {"images of zero side", [](tesk::BakedLevel& l) { l.textures[1].width = 0; l.lightmaps[0].color.height = 0; },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_lightmap); }},
      {"a texture over the largest side after the skip",
       [&](tesk::BakedLevel& l) { l.textures[1] = bc1(side * 2, 4); },
       [](const scene::Scene& s) { EXPECT_EQ(s.stats.textures_loaded, 1u); }},
      {"a lightmap over the largest side", [&](tesk::BakedLevel& l) { l.lightmaps[0].color = bc1(side + 4, 4); },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_lightmap); }},
      {"layers over the limit", [](tesk::BakedLevel& l) { l.textures[1] = bc1(4, 4, 1, 255); }, {}},
      {"more levels than the size has", [](tesk::BakedLevel& l) { l.textures[1].mips = 200; }, {}},
      {"a huge chain with few bytes",
       [](tesk::BakedLevel& l) {
         // A side of 2^31 really has 32 levels, so the level count is valid here and the mismatch
         // lies in the 32 bytes that are present.
         l.textures[1].width = l.textures[1].height = 0x80000000u;
         l.textures[1].mips = 32;
       },
       {}},
      {"RGBA sides whose size overflows",
       [](tesk::BakedLevel& l) { l.textures[0].width = l.textures[0].height = 0xffffffffu; }, {}},
      {"a sky of oblong faces", [](tesk::BakedLevel& l) { l.skies[0].cube = bc1(8, 4, 1, 6); },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_sky); }},
      {"a sky with too many levels", [](tesk::BakedLevel& l) { l.skies[0].cube.mips = 9; },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_sky); }},
      {"a grid with more cells than texels", [](tesk::BakedLevel& l) { l.light_grid->dims = {1000, 1000, 1000}; },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_grid); }},
      {"grid images of different sizes", [](tesk::BakedLevel& l) { l.light_grid->direction = solid(9, 1, {0, 0, 0, 255}); },
       [](const scene::Scene& s) { EXPECT_FALSE(s.has_grid); }},
      {"bands of other sizes and a PNG sun",
       [](tesk::BakedLevel& l) {
         (*l.lightmaps[0].l1)[1] = solid(1, 1, {0, 0, 0, 0});
         l.lightmaps[0].sun_visibility->encoding = tesk::ImageEncoding::Png;
       },
       {}},
      {"props mirrored, flattened and unturnable",
       [](tesk::BakedLevel& l) {
         // A copy, changed step by step, so the edits add up: the fourth prop has both a NaN
         // rotation and a NaN scale, and the fifth keeps them. Of the five props the last names a
         // missing model, hence 4 instances; a degenerate transform does not remove an instance
         // from the count.
         auto p = l.props.props[0];
         p.scale = {-1, 1, 1};
         l.props.props.push_back(p);
         p.scale = {0, 0, 0};
         l.props.props.push_back(p);
         p.rot = {NAN, 0, 0, 0};
         p.scale = {NAN, 1e30f, -1e30f};
         l.props.props.push_back(p);
         p.model = 9;
         l.props.props.push_back(p);
       },
       [](const scene::Scene& s) { EXPECT_EQ(s.stats.prop_instances, 4u); }},
      {"a level of detail past the meshes",
       [](tesk::BakedLevel& l) { l.props.models[0].lods = {{0xffffffffu, 2, 0}}; },
       [](const scene::Scene& s) { EXPECT_TRUE(s.prop_runs.empty()); }},
      {"prop meshes past the indices",
       [](tesk::BakedLevel& l) { l.props.models[0].meshes.push_back({0, 4, 0xfffffff0u}); },
       [](const scene::Scene& s) { EXPECT_EQ(s.prop_runs.size(), 1u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one case's damage cannot leak into the next. The renderer is
    // shared, and so has to keep working after each spoiled level.
    tesk::BakedLevel l = full();
    c.spoil(l);
    scene::Scene s = scene::Scene::upload(r, l, lighting_of(l));
    if (c.check) c.check(s);
    draw_every_way(r, s);
    // Comparing with an empty list rather than testing for emptiness makes a failure print the
    // device's messages.
    EXPECT_EQ(gpu_test::take_errors(), std::vector<std::string>{});
  }
}

// Goes through the file path, from bytes to `LevelFile` to `Scene::load`, where the test above
// hands a level in memory to `Scene::upload`.
TEST(RenderHostile, LoadsALevelFile) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  using namespace tesk::levelfix;
  tesk::BakedLevel sample_level = sample();
  auto bytes = assemble(sections_of(sample_level, Form::Inline).parts);
  auto file = tesk::file::LevelFile::read_image(bytes, "sample");
  scene::Scene s = scene::Scene::load(r, file);
  EXPECT_EQ(s.name, sample_level.name);
  EXPECT_EQ(s.stats.material_count, sample_level.materials.size());
  EXPECT_EQ(s.stats.texture_count, sample_level.textures.size());
  draw_every_way(r, s);
  EXPECT_EQ(gpu_test::take_errors(), std::vector<std::string>{});

  // A geometry section that does not decode fails the load with its context.
  auto parts = sections_of(sample_level, Form::Inline).parts;
  // Only the geometry payload is replaced, by 40 bytes of 0xee; the other sections stay as they
  // were.
  for (auto& p : parts)
    if (p.tag == "geometry") p.raw.assign(40, 0xee);
  auto broken_bytes = assemble(parts);
  // Outside the `try`: reading the container is expected to succeed, and the bad section to
  // surface when the scene is loaded.
  auto broken = tesk::file::LevelFile::read_image(broken_bytes, "broken");
  try {
    scene::Scene::load(r, broken);
    // Reached only if `load` returned, since a throw skips it.
    ADD_FAILURE() << "loaded";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.chain().front(), "read the level");
  }
}

}  // namespace
