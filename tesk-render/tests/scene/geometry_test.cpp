// Where things land in a frame: orientation, culling, depth order, polygon offsets,
// scaled and mirrored props, the depth pre-pass, and the overlay over the level.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "levels.h"
#include "renderer/hdr.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;
using renderer::RenderView;

constexpr uint32_t W = 40, H = 30;

// Unlit materials, one texture each: colour i is material i.
tesk::BakedLevel coloured(std::vector<Rgba> colours) {
  tesk::BakedLevel l;
  for (uint32_t i = 0; i < colours.size(); ++i) {
    tesk::Material m;
    m.texture = i;
    m.shading = tesk::MaterialShading{};
    m.shading->lightmapped = false;
    l.materials.push_back(m);
    l.textures.push_back(solid(1, 1, colours[i]));
  }
  tesk::LightingProfile p;
  p.fog_density = 0;
  l.profiles = {p};
  return l;
}

struct Shot {
  std::vector<uint8_t> px;
  Rgba at(uint32_t x, uint32_t y) const {
    size_t i = (size_t(y) * W + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
};

// Which of the level's colours (or none, -1) a pixel shows, by its largest channel.
int which(Rgba c) {
  if (c[0] > 150 && c[1] < 80 && c[2] < 80) return 0;  // red
  if (c[1] > 150 && c[0] < 80 && c[2] < 80) return 1;  // green
  if (c[2] > 150 && c[0] < 80 && c[1] < 80) return 2;  // blue
  if (c[0] > 200 && c[1] > 200 && c[2] > 200) return 3;  // white
  if (c[0] < 40 && c[1] < 40 && c[2] < 40) return -1;  // the clear colour
  return 9;
}

const std::vector<Rgba> COLOURS = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

Shot shoot(renderer::Renderer& r, const tesk::BakedLevel& l, const overlay::Overlay& shapes = {},
           std::vector<overlay::MeshDraw> meshes = {}) {
  tesk::file::Lighting lighting;
  lighting.profiles = l.profiles;
  scene::Scene s = scene::Scene::upload(r, l, lighting);
  s.calibrated = true;  // exposure 1 throughout
  camera::Camera cam;
  cam.fov = 90;
  RenderView view;
  view.sky = false;
  auto target = stills::Target::create(r.gpu, {W, H});
  gpu::Encoder enc(r.gpu.device, "frame");
  r.encode(enc, &s, cam, view, target.view, {W, H});
  r.encode_overlay(enc, &s, view, shapes, meshes, false, target.view);
  return {stills::read_back(r.gpu, enc, target)};
}

TEST(RenderGeometry, WhereFacesLand) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);

  // The view spans x -100..100 and y -75..75 at z = -100.
  {
    SCOPED_TRACE("an upper-left marker lands upper left");
    tesk::BakedLevel l = coloured(COLOURS);
    add_quad(l, 2, -1000, -1000, 1000, 1000, -100);
    add_quad(l, 0, -100, 40, -50, 75, -90);
    Shot s = shoot(r, l);
    EXPECT_EQ(which(s.at(2, 2)), 0);
    EXPECT_EQ(which(s.at(W - 3, 2)), 2);
    EXPECT_EQ(which(s.at(2, H - 3)), 2);
  }
  {
    SCOPED_TRACE("clockwise faces are culled");
    tesk::BakedLevel l = coloured(COLOURS);
    add_quad(l, 0, -1000, -1000, 1000, 1000, -100);
    std::swap(l.indices[1], l.indices[2]);
    std::swap(l.indices[4], l.indices[5]);
    EXPECT_EQ(which(shoot(r, l).at(W / 2, H / 2)), -1);
  }
  for (bool near_first : {true, false}) {
    SCOPED_TRACE(near_first ? "nearer quad drawn first wins" : "nearer quad drawn last wins");
    tesk::BakedLevel l = coloured(COLOURS);
    if (near_first) add_quad(l, 0, -1000, -1000, 1000, 1000, -50);
    add_quad(l, 2, -1000, -1000, 1000, 1000, -100);
    if (!near_first) add_quad(l, 0, -1000, -1000, 1000, 1000, -50);
    EXPECT_EQ(which(shoot(r, l).at(W / 2, H / 2)), 0);
  }
  {
    SCOPED_TRACE("an offset face beats a coplanar face drawn after it");
    tesk::BakedLevel l = coloured(COLOURS);
    l.materials[1].kind.polygon_offset = true;
    add_quad(l, 1, -1000, -1000, 1000, 1000, -100);
    add_quad(l, 2, -1000, -1000, 1000, 1000, -100);
    EXPECT_EQ(which(shoot(r, l).at(W / 2, H / 2)), 1);
    l.materials[1].kind.polygon_offset = false;
    EXPECT_EQ(which(shoot(r, l).at(W / 2, H / 2)), 2) << "without the offset the later face wins";
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// The lit view's fast path (the opaque layer after its depth pre-pass, the lit view's
// programs) against the general one, to the bit: overdraw both ways, coplanar faces, an
// alpha-tested face, an offset one, an opaque face that writes no depth, a two-sided face
// seen from behind, faces that blend and write depth between opaque ones in the world and
// among mirrored props, a lightmapped face and water.
TEST(RenderGeometry, FastLitDrawsTheSameFrame) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  // 0-3 opaque; 4 alpha-tested; 5 offset; 6 writes no depth; 7 two-sided; 8 blends, writes
  // depth; 9 lightmapped; 10 water.
  std::vector<Rgba> colours = COLOURS;
  for (Rgba c : {Rgba{250, 200, 40, 255}, Rgba{40, 220, 220, 255}, Rgba{200, 60, 200, 255}, Rgba{120, 90, 60, 255},
                 Rgba{230, 120, 30, 128}, Rgba{180, 180, 160, 255}, Rgba{60, 120, 200, 200}})
    colours.push_back(c);
  tesk::BakedLevel l = coloured(colours);
  l.materials[9].shading.reset();
  l.materials[10].water = tesk::MaterialWater{};
  l.materials[10].water->fog_color = {0.5f, 0.8f, 0.9f};  // also what it reflects without a sky
  tesk::BakedLightmap page;
  page.color = solid(4, 4, {200, 150, 100, 255}, tesk::ColorSpace::Linear);
  page.color.bytes[5 * 4] = 40;
  l.lightmaps = {page};
  tesk::BakedImage holes = solid(4, 4, colours[4]);
  for (size_t i = 0; i < 16; ++i) holes.bytes[i * 4 + 3] = (i / 4 + i) % 2 ? 0 : 255;
  l.textures[4] = holes;
  l.materials[4].kind.alpha_test = tesk::AlphaFunc::Ge128;
  l.materials[5].kind.polygon_offset = true;
  l.materials[6].kind.depth_write = false;
  l.materials[7].kind.two_sided = true;
  l.materials[8].kind.blend = tesk::BlendMode::Alpha;
  // A cell of the 4 x 2 grid over the view (centre cx, cy at z = -100) filled at depth d.
  auto cell = [&](uint32_t m, float cx, float cy, float d, float half = 20) {
    const float k = d / 100;
    add_quad(l, m, (cx - half) * k, (cy - half) * k, (cx + half) * k, (cy + half) * k, -d);
  };
  cell(0, -75, 37, 300), cell(1, -75, 37, 200), cell(2, -75, 37, 100);  // far to near
  cell(2, -25, 37, 100), cell(1, -25, 37, 200), cell(0, -25, 37, 300);  // near to far
  // The blended face hides the green one drawn after it and shows the red one under it.
  cell(0, 25, 37, 300), cell(8, 25, 37, 100), cell(1, 25, 37, 200);
  cell(0, 75, 37, 150), cell(1, 75, 37, 150);  // coplanar: the later wins
  cell(4, -75, -37, 100), cell(1, -75, -37, 200), cell(0, -75, -37, 300, 12);
  cell(5, -25, -37, 200, 10), cell(0, -25, -37, 200), cell(2, -25, -37, 200, 5);
  cell(0, 25, -37, 300), cell(6, 25, -37, 100), cell(1, 25, -37, 200), cell(6, 25, -37, 100, 8);
  cell(9, 40, 0, 250, 14), cell(10, -40, 0, 120, 14);  // between the rows
  cell(0, 75, -37, 300), cell(7, 75, -37, 100), cell(1, 75, -37, 200);
  // The two-sided face turned away from the camera.
  std::swap(l.indices[l.indices.size() - 11], l.indices[l.indices.size() - 10]);
  std::swap(l.indices[l.indices.size() - 8], l.indices[l.indices.size() - 7]);
  // Props: white quads and a blended one, the first mirrored across an edge of the first
  // cell; in the second, the blended one in front of a white one drawn after it.
  tesk::BakedLevel m;
  add_quad(m, 3, -10, -10, 10, 10, 0);
  add_quad(m, 8, -10, -10, 10, 10, 0);
  l.props.vertices = m.vertices;
  l.props.indices = m.indices;
  tesk::BakedPropModel white, blended;
  white.meshes = {{3, 0, 6}};
  blended.meshes = {{8, 6, 6}};
  l.props.models = {white, blended};
  tesk::BakedProp a;
  a.pos = {-142, 55, -150};
  a.scale = {-1, 1, 1};
  tesk::BakedProp b;
  b.model = 1;
  b.pos = {-12, 18, -50};
  tesk::BakedProp c;
  c.pos = {-20, 30, -80};
  c.scale = {2, 2, 1};
  l.props.props = {a, b, c};

  tesk::file::Lighting lighting;
  lighting.profiles = l.profiles;
  scene::Scene s = scene::Scene::upload(r, l, lighting);
  s.calibrated = true;
  ASSERT_EQ(s.prop_runs.size(), 3u);
  // Off the axes, so that positions round: depths computed another way would not match.
  camera::Camera cam;
  cam.fov = 90;
  cam.position = {0.37, -0.21, 0.13};
  cam.yaw = 0.7;
  cam.pitch = -0.4;
  for (uint32_t mode : {0u, 6u}) {
    SCOPED_TRACE(mode);
    RenderView view;
    view.mode = mode;
    r.fast_lit = false;
    const auto one = renderer_test::hdr_frame(r, s, cam, view, {160, 120});
    const auto draws = r.counts.draws;
    r.fast_lit = true;
    const auto pre = renderer_test::hdr_frame(r, s, cam, view, {160, 120});
    EXPECT_EQ(r.counts.draws, draws) << "the pre-pass is not counted";
    ASSERT_EQ(pre.hdr.size(), one.hdr.size());
    size_t differ = 0;
    for (size_t i = 0; i < one.hdr.size(); i += 8) differ += std::memcmp(&one.hdr[i], &pre.hdr[i], 8) != 0;
    EXPECT_EQ(differ, 0u) << "texels differ";
    EXPECT_TRUE(pre.shown == one.shown) << "shown frames differ";
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGeometry, ScaledAndMirroredProps) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  // A model quad of -10..10 facing +z; placed at z = -100.
  auto level = [](tesk::Vec3 scale, std::array<float, 4> rot = {0, 0, 0, 1}) {
    tesk::BakedLevel l = coloured(COLOURS);
    tesk::BakedLevel m;
    add_quad(m, 0, -10, -10, 10, 10, 0);
    l.props.vertices = m.vertices;
    l.props.indices = m.indices;
    tesk::BakedPropModel model;
    model.meshes = {{0, 0, 6}};
    l.props.models = {model};
    tesk::BakedProp p;
    p.pos = {0, 0, -100};
    p.rot = rot;
    p.scale = scale;
    l.props.props = {p};
    return l;
  };
  // 20 units are 4 pixels at the prop: scaled by 4 it reaches 8 pixels from the centre.
  struct Case {
    const char* name;
    tesk::Vec3 scale;
    uint32_t probe_x;
    int want;
  } cases[] = {
      {"unit scale leaves the edge empty", {1, 1, 1}, W / 2 + 6, -1},
      {"scaled by 4 covers it", {4, 4, 1}, W / 2 + 6, 0},
      {"mirrored in x still faces the camera", {-4, 4, 1}, W / 2 + 6, 0},
      {"mirrored twice is a turn", {-4, -4, 1}, W / 2 + 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shot s = shoot(r, level(c.scale));
    EXPECT_EQ(which(s.at(W / 2, H / 2)), 0);
    EXPECT_EQ(which(s.at(c.probe_x, H / 2)), c.want);
  }
  // Turned half way about y, the quad shows its back and is culled.
  EXPECT_EQ(which(shoot(r, level({4, 4, 1}, {0, 1, 0, 0})).at(W / 2, H / 2)), -1);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGeometry, OverlayOverTheLevel) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  tesk::BakedLevel wall = coloured(COLOURS);
  add_quad(wall, 2, -1000, -1000, 1000, 1000, -100);
  const overlay::C4 green{0, 1, 0, 1}, white{1, 1, 1, 1};
  struct Case {
    const char* name;
    std::function<void(overlay::Overlay&)> add;
    int want;
  } cases[] = {
      {"a fill coplanar with the wall shows", [&](overlay::Overlay& o) {
         o.tri(false, {-100, -100, -100}, {100, -100, -100}, {0, 100, -100}, green);
       }, 1},
      {"a fill behind the wall is hidden", [&](overlay::Overlay& o) {
         o.tri(false, {-100, -100, -150}, {100, -100, -150}, {0, 100, -150}, green);
       }, 2},
      {"a see-through fill behind the wall shows", [&](overlay::Overlay& o) {
         o.tri(true, {-100, -100, -150}, {100, -100, -150}, {0, 100, -150}, green);
       }, 1},
      // Box edges through the centre of the view, behind the wall.
      {"a box behind the wall is hidden", [&](overlay::Overlay& o) { o.aabb(false, {0, 0, -200}, {500, 500, -150}, white); }, 2},
      {"a see-through box behind the wall shows", [&](overlay::Overlay& o) { o.aabb(true, {0, 0, -200}, {500, 500, -150}, white); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay::Overlay o;
    c.add(o);
    Shot s = shoot(r, wall, o);
    // The box's edge along x at y = 0 starts at the view's centre: look just right of it.
    uint32_t x = W / 2 + 1, y = H / 2;
    if (std::string(c.name).find("box") == std::string::npos) x = W / 2;
    int got = which(s.at(x, y));
    if (got != c.want && c.want == 3) got = which(s.at(x, y - 1)) == 3 ? 3 : got;
    EXPECT_EQ(got, c.want);
  }
  // Line meshes draw the parts asked for.
  std::vector<std::vector<overlay::LineVertex>> parts(2);
  parts[0] = {{{-100, -100, -90}, green}, {{100, -100, -90}, green}, {{0, 100, -90}, green}};
  parts[1] = {{{-100, -100, -90}, white}, {{100, -100, -90}, white}, {{0, 100, -90}, white}};
  auto mesh = overlay::LineMesh::create(*gpu, parts, true);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(which(shoot(r, wall, {}, {{&*mesh, std::vector<uint32_t>{1, 7}, false}}).at(W / 2, H / 2)), 3);
  EXPECT_EQ(which(shoot(r, wall, {}, {{&*mesh, std::vector<uint32_t>{0}, false}}).at(W / 2, H / 2)), 1);
  EXPECT_EQ(which(shoot(r, wall, {}, {{&*mesh, std::nullopt, true}}).at(W / 2, H / 2)), 3) << "all parts, in order";
  // And vertex ranges in place of parts: cut to the mesh, and a range that starts where
  // the last ended joined to it (drawn apart, neither piece makes a triangle).
  using Ranges = std::vector<overlay::Range>;
  struct RangeCase {
    const char* name;
    Ranges ranges;
    int want;
  } range_cases[] = {
      {"the second triangle", {{3, 6}}, 3},
      {"the first in two pieces, joined", {{0, 2}, {2, 3}}, 1},
      {"past the end, cut", {{3, 100}}, 3},
      {"pieces that do not meet draw nothing whole", {{0, 2}, {4, 5}}, 2},
      {"none", {}, 2},
  };
  for (const auto& c : range_cases) {
    overlay::MeshDraw draw{&*mesh, std::nullopt, false, std::span<const overlay::Range>(c.ranges)};
    EXPECT_EQ(which(shoot(r, wall, {}, {draw}).at(W / 2, H / 2)), c.want) << c.name;
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderGeometry, OverlayBufferGrows) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  tesk::BakedLevel wall = coloured(COLOURS);
  add_quad(wall, 2, -1000, -1000, 1000, 1000, -100);
  auto with = [](size_t vertices) {
    overlay::Overlay o;
    o.lines.assign(vertices, {{0, 0, -50}, {1, 1, 1, 1}});
    return o;
  };
  shoot(r, wall, with(0));
  EXPECT_FALSE(r.overlay_buffer) << "no shapes, no buffer";
  shoot(r, wall, with(1500));
  EXPECT_EQ(r.overlay_capacity, 2048u);
  auto buffer = r.overlay_buffer;
  shoot(r, wall, with(100));
  EXPECT_EQ(r.overlay_buffer, buffer) << "kept for a smaller frame";
  EXPECT_EQ(r.overlay_capacity, 2048u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
