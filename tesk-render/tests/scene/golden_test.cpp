// A synthetic room drawn headless and compared with its stored image: lightmapped floor
// and back wall, a grid-lit side wall, sky above and to the right, water, fog, scaled
// and mirrored props, a see-through pane, overlay shapes and the wireframe. The stored
// PNG is rewritten only by scripts/rewrite-golden.sh (TESK_REWRITE_GOLDEN=1).
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;

constexpr uint32_t W = 160, H = 120;

using P3 = std::array<float, 3>;

P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

// A quad of corners a, b, c, d in order, facing `n` (the order is turned when it does
// not), texture repeated `rep` times; lightmap coordinates span the page.
void quad(std::vector<tesk::Vertex>& vs, std::vector<uint32_t>& is, P3 a, P3 b, P3 c, P3 d, P3 n, float rep,
          Rgba colour = {255, 255, 255, 255}) {
  P3 f = cross(sub(b, a), sub(c, a));
  if (f[0] * n[0] + f[1] * n[1] + f[2] * n[2] < 0) std::swap(b, d);
  uint32_t base = uint32_t(vs.size());
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  P3 corners[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    tesk::Vertex v = vertex(corners[i][0], corners[i][1], corners[i][2], uv[i][0] * rep, uv[i][1] * rep, n, colour);
    v.lm_uv = {uv[i][0], uv[i][1]};
    vs.push_back(v);
  }
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) is.push_back(base + i);
}

void batch(tesk::BakedLevel& l, uint32_t material, P3 a, P3 b, P3 c, P3 d, P3 n, float rep, Rgba colour = {255, 255, 255, 255}) {
  tesk::Batch bt;
  bt.material = material;
  bt.first_index = uint32_t(l.indices.size());
  quad(l.vertices, l.indices, a, b, c, d, n, rep, colour);
  bt.index_count = 6;
  l.batches.push_back(bt);
}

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
  l.materials[1].shading = tesk::MaterialShading{};
  l.materials[1].shading->lightmapped = false;
  l.materials[2].texture = 1;  // water
  l.materials[2].water = tesk::MaterialWater{};
  l.materials[2].water->fog_color = {0.1f, 0.3f, 0.5f};
  l.materials[3].texture = 2;  // a see-through pane
  l.materials[3].kind.blend = tesk::BlendMode::Alpha;
  l.materials[3].kind.depth_write = false;
  l.materials[4].texture = 3;  // props
  l.materials[4].shading = tesk::MaterialShading{};
  l.materials[4].shading->lightmapped = false;

  batch(l, 0, {-300, -100, 0}, {300, -100, 0}, {300, -100, -600}, {-300, -100, -600}, {0, 1, 0}, 6);
  batch(l, 0, {-300, -100, -600}, {300, -100, -600}, {300, 150, -600}, {-300, 150, -600}, {0, 0, 1}, 4);
  batch(l, 1, {-300, -100, 0}, {-300, -100, -600}, {-300, 150, -600}, {-300, 150, 0}, {1, 0, 0}, 3);
  batch(l, 2, {-250, -85, -200}, {0, -85, -200}, {0, -85, -500}, {-250, -85, -500}, {0, 1, 0}, 2);
  batch(l, 3, {40, -70, -320}, {200, -70, -320}, {200, 60, -320}, {40, 60, -320}, {0, 0, 1}, 1);

  tesk::BakedLightmap page;
  page.color = checker(8, {200, 160, 120, 255}, {90, 100, 140, 255}, tesk::ColorSpace::Linear);
  page.encoding = tesk::LightmapEncoding::LinearHdr;
  l.lightmaps = {page};

  tesk::BakedLightGrid g;
  g.origin = {-400, -200, -700};
  g.step = {400, 200, 350};
  g.dims = {3, 3, 3};
  g.ambient = checker(27, {40, 60, 90, 255}, {90, 60, 40, 255}, tesk::ColorSpace::Linear);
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
  m.meshes = {{4, 0, 6}};
  l.props.models = {m};
  tesk::BakedProp a;
  a.pos = {-150, -30, -380};
  a.scale = {2.5f, 1, 1};
  tesk::BakedProp b;
  b.pos = {120, -40, -480};
  b.scale = {-1, 1.8f, 1};
  const float half = 0.25f;  // about 29 degrees around y
  b.rot = {0, std::sin(half), 0, std::cos(half)};
  l.props.props = {a, b};
  return l;
}

tesk::file::Lighting lighting_of(const tesk::BakedLevel& l) {
  tesk::file::Lighting out;
  out.profiles = l.profiles;
  out.light_grid = l.light_grid;
  return out;
}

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
    o.tri(false, {-60, -99, -150}, {60, -99, -150}, {0, -99, -260}, {0.9f, 0.2f, 0.9f, 0.6f});
    r.encode_overlay(enc, &s, view, o, {}, true, target.view);
    px = stills::read_back(r.gpu, enc, target);
    if (measured) r.calibrate(s);
  }
  EXPECT_TRUE(s.calibrated);
  return px;
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  size_t n = 0;
  int err = 0;
  void* out = spng_get_png_buffer(ctx.get(), &n, &err);
  if (!out) return {};
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
  free(out);
  return bytes;
}

// RGBA 8-bit of a PNG, or nothing.
std::optional<std::vector<uint8_t>> decode_png(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return std::nullopt;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  size_t n = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n) != 0) return std::nullopt;
  std::vector<uint8_t> out(n);
  if (spng_decode_image(ctx.get(), out.data(), n, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  w = ihdr.width;
  h = ihdr.height;
  return out;
}

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(RenderGolden, SyntheticRoom) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  std::vector<uint8_t> got = draw_room(r);
  ASSERT_EQ(got.size(), size_t(W) * H * 4);
  EXPECT_TRUE(gpu_test::take_errors().empty());

  const std::filesystem::path golden = std::filesystem::path(TESK_GOLDEN_DIR) / "room.png";
  const char* rewrite = std::getenv("TESK_REWRITE_GOLDEN");
  if (rewrite && std::string(rewrite) == "1") {
    write_file(golden, encode_png(got, W, H));
    GTEST_SKIP() << "rewrote " << golden;
  }
  uint32_t w = 0, h = 0;
  auto want = decode_png(read_file(golden), w, h);
  ASSERT_TRUE(want) << golden << " is missing or unreadable; scripts/rewrite-golden.sh makes it";
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  double se = 0;
  size_t off = 0;
  int worst = 0;
  for (size_t p = 0; p < size_t(W) * H; ++p) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) {
      int e = std::abs(int(got[p * 4 + c]) - int((*want)[p * 4 + c]));
      se += double(e) * e;
      d = std::max(d, e);
    }
    off += d > 8;
    worst = std::max(worst, d);
  }
  double mse = se / (double(W) * H * 3);
  double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  bool ok = psnr >= 40 && double(off) <= 0.005 * W * H;
  if (!ok) {
    auto seen = std::filesystem::temp_directory_path() / "tesk-golden-room.png";
    write_file(seen, encode_png(got, W, H));
    ADD_FAILURE() << "the room differs from " << golden << ": PSNR " << psnr << " dB, " << off
                  << " pixels off by more than 8, worst " << worst << "; this frame is in " << seen;
  }
}

}  // namespace
