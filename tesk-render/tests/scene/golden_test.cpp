// A synthetic room drawn headless and compared with its stored image: lightmapped floor
// and back wall, a grid-lit side wall, sky above and to the right, water, fog, scaled
// and mirrored props, a see-through pane, overlay shapes and the wireframe. The stored
// PNG is rewritten only by scripts/rewrite-golden.sh (TESK_REWRITE_GOLDEN=1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "gpu/gpu_env.h"
#include "gpu/golden.h"
#include "gpu/vk.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;

// These size the render target, the expected byte count and the comparison with the stored image
// alike, so a change here also calls for a new stored PNG.
constexpr uint32_t W = 160, H = 120;

using P3 = std::array<float, 3>;

P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

// A quad of corners a, b, c, d in order, facing `n` (the order is turned when it does
// not), texture repeated `rep` times; lightmap coordinates span the page.
void quad(std::vector<tesk::Vertex>& vs, std::vector<uint32_t>& is, P3 a, P3 b, P3 c, P3 d, P3 n, float rep,
          Rgba colour = {255, 255, 255, 255}) {
  // Only the sign of the dot product with `n` counts. For the floor, b - a = (600, 0, 0) and c - a
  // = (600, 0, -600) give f = (0, 360000, 0), which agrees with (0, 1, 0), so the order stays.
  // Swapping b and d reverses the winding but keeps the a-c diagonal; since uv goes by position
  // after the swap, the texture is then mirrored across that diagonal.
  P3 f = cross(sub(b, a), sub(c, a));
  if (f[0] * n[0] + f[1] * n[1] + f[2] * n[2] < 0) std::swap(b, d);
  // Taken before the pushes, so the indices point at this quad's own corners when the lists
  // already hold others.
  uint32_t base = uint32_t(vs.size());
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  P3 corners[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    tesk::Vertex v = vertex(corners[i][0], corners[i][1], corners[i][2], uv[i][0] * rep, uv[i][1] * rep, n, colour);
    // Not multiplied by `rep`: the colour texture tiles, while the lightmap page is stretched once
    // over the quad.
    v.lm_uv = {uv[i][0], uv[i][1]};
    vs.push_back(v);
  }
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) is.push_back(base + i);
}

// Appends one quad and the batch that draws it. `first_index` has to be read before quad() grows
// the index list, and the count of 6 matches the two triangles it adds. Props call quad()
// directly, because their model's mesh entry names the index range instead.
void batch(tesk::BakedLevel& l, uint32_t material, P3 a, P3 b, P3 c, P3 d, P3 n, float rep, Rgba colour = {255, 255, 255, 255}) {
  tesk::Batch bt;
  bt.material = material;
  bt.first_index = uint32_t(l.indices.size());
  quad(l.vertices, l.indices, a, b, c, d, n, rep, colour);
  bt.index_count = 6;
  l.batches.push_back(bt);
}

// Cells are 2 x 2 texels, starting with `a` in the corner: texel (2, 0) gives 1 + 0, odd, so `b`;
// texel (2, 2) gives 1 + 1, even, so `a`.
tesk::BakedImage checker(uint32_t side, Rgba a, Rgba b, tesk::ColorSpace space = tesk::ColorSpace::Srgb) {
  tesk::BakedImage im = solid(side, side, a, space);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x)
      if ((x / 2 + y / 2) % 2) std::copy(b.begin(), b.end(), im.bytes.begin() + (size_t(y) * side + x) * 4);
  return im;
}

tesk::BakedLevel room() {
  tesk::BakedLevel l;
  l.name = "golden room";
  l.meta.kind = tesk::MapKind::Source2;
  l.textures = {checker(16, {190, 170, 150, 255}, {120, 110, 100, 255}), solid(4, 4, {160, 180, 200, 255}),
                solid(4, 4, {230, 60, 40, 128}), checker(8, {250, 220, 90, 255}, {60, 90, 200, 255})};
  l.materials.resize(5);
  l.materials[0].texture = 0;  // floor and back wall: the lightmap page
  l.materials[1].texture = 1;  // side wall: the grid
  // `shading` and `water` are empty until assigned, so each gets a value before a field is written
  // through it.
  l.materials[1].shading = tesk::MaterialShading{};
  l.materials[1].shading->lightmapped = false;
  l.materials[2].texture = 1;  // water
  l.materials[2].water = tesk::MaterialWater{};
  l.materials[2].water->fog_color = {0.1f, 0.3f, 0.5f};
  l.materials[3].texture = 2;  // a see-through pane
  l.materials[3].kind.blend = tesk::BlendMode::Alpha;
  // Without depth writes the pane, at z = -320, cannot hide the prop and the box behind it,
  // whatever the order they are drawn in.
  l.materials[3].kind.depth_write = false;
  l.materials[4].texture = 3;  // props
  l.materials[4].shading = tesk::MaterialShading{};
  l.materials[4].shading->lightmapped = false;

  batch(l, 0, {-300, -100, 0}, {300, -100, 0}, {300, -100, -600}, {-300, -100, -600}, {0, 1, 0}, 6);
  batch(l, 0, {-300, -100, -600}, {300, -100, -600}, {300, 150, -600}, {-300, 150, -600}, {0, 0, 1}, 4);
  batch(l, 1, {-300, -100, 0}, {-300, -100, -600}, {-300, 150, -600}, {-300, 150, 0}, {1, 0, 0}, 3);
  // Water lies 15 units above the floor, which therefore continues beneath it.
  batch(l, 2, {-250, -85, -200}, {0, -85, -200}, {0, -85, -500}, {-250, -85, -500}, {0, 1, 0}, 2);
  batch(l, 3, {40, -70, -320}, {200, -70, -320}, {200, 60, -320}, {40, 60, -320}, {0, 0, 1}, 1);

  tesk::BakedLightmap page;
  page.color = checker(8, {200, 160, 120, 255}, {90, 100, 140, 255}, tesk::ColorSpace::Linear);
  page.encoding = tesk::LightmapEncoding::LinearHdr;
  l.lightmaps = {page};

  tesk::BakedLightGrid g;
  g.origin = {-400, -200, -700};
  // Three nodes an axis reach from -400 to 400 in x, -200 to 200 in y and -700 to 0 in z, which
  // encloses the whole room.
  g.step = {400, 200, 350};
  g.dims = {3, 3, 3};
  g.ambient = checker(27, {40, 60, 90, 255}, {90, 60, 40, 255}, tesk::ColorSpace::Linear);
  // checker() makes a 27 x 27 square, but the grid wants one row of 3 * 3 * 3 = 27 texels. Height
  // and bytes are cut together so that they agree; the first row remains, its colours changing
  // every two nodes.
  g.ambient.height = 1;
  g.ambient.bytes.resize(27 * 4);
  g.directional = solid(27, 1, {120, 110, 100, 255}, tesk::ColorSpace::Linear);
  g.direction = solid(27, 1, {200, 220, 160, 255}, tesk::ColorSpace::Linear);
  l.light_grid = g;

  tesk::BakedSky sky;
  sky.cube.width = sky.cube.height = 4;
  sky.cube.layers = 6;
  sky.cube.encoding = tesk::ImageEncoding::Rgba8;
  const Rgba faces[6] = {{90, 130, 200, 255}, {70, 110, 180, 255}, {140, 170, 230, 255},
                         {60, 60, 70, 255},   {100, 140, 210, 255}, {80, 120, 190, 255}};
  // Faces are appended in layer order, 16 texels each to match the 4 x 4 size. Each has its own
  // colour, so a swapped face would alter the image.
  for (const Rgba& c : faces)
    for (int i = 0; i < 16; ++i) sky.cube.bytes.insert(sky.cube.bytes.end(), c.begin(), c.end());
  l.skies = {sky};

  tesk::LightingProfile profile;
  profile.fog_density = 0.004f;
  profile.fog_color = {0.6f, 0.65f, 0.7f};
  profile.ambient = {0.05f, 0.05f, 0.06f};
  profile.sky = 0;
  l.profiles = {profile};

  // One prop model, a 40x40 quad facing +z, placed stretched, and mirrored and turned.
  quad(l.props.vertices, l.props.indices, {-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, {0, 0, 1}, 1);
  tesk::BakedPropModel m;
  // Material 4, six indices from index 0 of the prop index list.
  m.meshes = {{4, 0, 6}};
  l.props.models = {m};
  tesk::BakedProp a;
  a.pos = {-150, -30, -380};
  // The 40-unit quad becomes 100 wide, spanning x from -200 to -100.
  a.scale = {2.5f, 1, 1};
  tesk::BakedProp b;
  b.pos = {120, -40, -480};
  b.scale = {-1, 1.8f, 1};
  const float half = 0.25f;  // about 29 degrees around y
  // A quaternion with w last: it takes the sine and cosine of half the turn, so 0.25 stands for
  // 0.5 radians.
  b.rot = {0, std::sin(half), 0, std::cos(half)};
  l.props.props = {a, b};
  return l;
}

// Upload takes the lighting separately from the level; this copies the level's own profiles and
// grid so that the two match.
tesk::file::Lighting lighting_of(const tesk::BakedLevel& l) {
  tesk::file::Lighting out;
  out.profiles = l.profiles;
  out.light_grid = l.light_grid;
  return out;
}

// The scene is uploaded once and kept for both passes, since the exposure set after the first one
// is stored in it. `px` is overwritten each time, so the caller gets the last frame.
std::vector<uint8_t> draw_room(renderer::Renderer& r) {
  tesk::BakedLevel l = room();
  scene::Scene s = scene::Scene::upload(r, l, lighting_of(l));
  EXPECT_TRUE(s.has_lightmap && s.has_grid && s.has_sky);
  EXPECT_EQ(s.prop_runs.size(), 2u);
  camera::Camera cam;
  cam.position = {0, 20, -20};
  cam.pitch = -8;
  cam.yaw = -12;
  cam.fov = 95;
  auto target = stills::Target::create(r.gpu, {W, H});
  std::vector<uint8_t> px;
  // The first frame measures the exposure; the second shows it.
  for (int pass = 0; pass < 2; ++pass) {
    gpu::Encoder enc(r.gpu.device, "golden");
    renderer::RenderView view;
    bool measured = r.encode(enc, &s, cam, view, target.view, {W, H});
    overlay::Overlay o;
    o.aabb(false, {-180, -100, -420}, {-100, -20, -340}, {1, 1, 0.2f, 1});
    o.aabb(true, {60, -100, -560}, {180, 40, -420}, {0.2f, 1, 0.4f, 1});
    // One unit above the floor at y = -100, so the fill is not coplanar with it.
    o.tri(false, {-60, -99, -150}, {60, -99, -150}, {0, -99, -260}, {0.9f, 0.2f, 0.9f, 0.6f});
    r.encode_overlay(enc, &s, view, o, {}, true, target.view);
    px = stills::read_back(r.gpu, enc, target);
    // Comes after the read-back: the pixels are available only once the GPU has run the frame, and
    // so is whatever that frame measured.
    if (measured) r.calibrate(s);
  }
  // Fails if neither pass reported a measurement, in which case the image would show an
  // uncalibrated exposure.
  EXPECT_TRUE(s.calibrated);
  return px;
}

TEST(RenderGolden, SyntheticRoom) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  std::vector<uint8_t> got = draw_room(r);
  // Fatal, unlike the other checks, because the comparison below relies on 160 * 120 * 4 = 76800
  // bytes being there.
  ASSERT_EQ(got.size(), size_t(W) * H * 4);
  EXPECT_TRUE(gpu_test::take_errors().empty());

  golden::expect_like(got, W, H, TESK_GOLDEN_DIR, "room");
}

}  // namespace
