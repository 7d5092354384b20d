// Material textures drawn 1:1 in the "Albedo" mode: kept as blocks, decoded on the
// processor, and against the block decoder's own texels.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bc/bc.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "images/bcenc/bcenc.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"
#include "textures/textures.h"

extern char** environ;

namespace {

using namespace tesk_render;
using namespace scene_test;

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t(128 + (seed >> 28) * 4);
      p[3] = 255;
    }
  return px;
}

// Blocks whose endpoints and indices come from a seed: every byte pattern is valid BC1/BC3.
std::vector<uint8_t> blocks(uint32_t w, uint32_t h, uint32_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(size_t((w + 3) / 4) * ((h + 3) / 4) * bytes);
  for (auto& b : out) {
    seed = seed * 1664525 + 1013904223;
    b = uint8_t(seed >> 24);
  }
  // Opaque BC1 (first endpoint above the second) keeps alpha out of the comparison.
  for (size_t i = 0; i < out.size(); i += bytes) {
    uint8_t* c = &out[i + bytes - 8];
    if (c[0] + 256 * c[1] <= c[2] + 256 * c[3]) std::swap(c[0], c[2]), std::swap(c[1], c[3]);
    c[0] |= 1;
  }
  return out;
}

tesk::BakedImage image(tesk::ImageEncoding e, uint32_t w, uint32_t h) {
  tesk::BakedImage im;
  im.width = w;
  im.height = h;
  im.encoding = e;
  switch (e) {
    case tesk::ImageEncoding::Rgba8:
      im.bytes = pattern(w, h);
      break;
    case tesk::ImageEncoding::Bc1:
      im.bytes = blocks(w, h, 8, 1);
      break;
    case tesk::ImageEncoding::Bc3:
      im.bytes = blocks(w, h, 16, 2);
      break;
    default: {
      auto p = tesk_bake::bcenc::pad_to_blocks(pattern(w, h), w, h, 4);
      im.bytes = tesk_bake::bcenc::bc7(p.texels, p.width, p.height, false);
    }
  }
  return im;
}

// What the albedo mode shows of texel bytes: sRGB decoded, clamped, raised to 1/2.2.
uint8_t shown(uint8_t b) { return uint8_t(std::lround(std::pow(ref::dec(b / 255.0), 1 / 2.2) * 255)); }

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    double d = double(a[i]) - b[i];
    se += d * d;
    ++n;
  }
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// The image filling a frame of its own size, or of `size` (minified: its smaller levels,
// which `mips` then samples).
std::vector<uint8_t> albedo_frame(renderer::Renderer& r, const tesk::BakedImage& im,
                                  std::array<uint32_t, 2> size = {}, bool mips = false) {
  uint32_t w = size[0] ? size[0] : im.width, h = size[1] ? size[1] : im.height;
  tesk::BakedLevel l;
  l.materials.resize(1);
  l.materials[0].kind.no_mips = !mips;  // the sampler without anisotropy
  l.textures = {im};
  float half = 75.0f * float(w) / float(h);
  add_quad(l, 0, -half, -75, half, 75, -100);
  tesk::file::Lighting lighting;
  scene::Scene s = scene::Scene::upload(r, l, lighting);
  EXPECT_EQ(s.stats.textures_loaded, 1u);
  camera::Camera cam;
  cam.fov = 90;
  renderer::RenderView view;
  view.mode = 1;
  view.sky = false;
  auto target = stills::Target::create(r.gpu, {w, h});
  gpu::Encoder enc(r.gpu.device, "albedo");
  r.encode(enc, &s, cam, view, target.view, {w, h});
  return stills::read_back(r.gpu, enc, target);
}

// The renderers of these tests, made once: one keeps block formats, one decodes them.
struct Renderers {
  renderer::Renderer kept, decoded;
};
Renderers& renderers(const gpu::Gpu& g) {
  static Renderers r = [&] {
    gpu::Gpu blocks = g;
    blocks.decode_bc = false;  // a CPU device decodes by default
    gpu::Gpu plain = g;
    plain.bc_textures = false;
    return Renderers{renderer::Renderer::create(blocks), renderer::Renderer::create(plain)};
  }();
  return r;
}

TEST(RenderTextures, OneToOneInTheAlbedoMode) {
  GPU_OR_SKIP(gpu);
  auto& [kept, decoded] = renderers(*gpu);
  using E = tesk::ImageEncoding;
  struct Case {
    E encoding;
    uint32_t w, h;
    tesk::bc::Block block;
  } cases[] = {
      {E::Rgba8, 32, 24, {}},
      {E::Bc1, 32, 24, tesk::bc::Block::Bc1},
      {E::Bc1, 30, 17, tesk::bc::Block::Bc1},  // not whole blocks: drawn at its own size
      {E::Bc3, 32, 24, tesk::bc::Block::Bc3},
      {E::Bc7, 32, 24, tesk::bc::Block::Bc7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << tesk::encoding_name(c.encoding) << " " << c.w << "x" << c.h);
    tesk::BakedImage im = image(c.encoding, c.w, c.h);
    std::vector<uint8_t> texels =
        c.encoding == E::Rgba8 ? im.bytes : tesk::bc::decode(c.block, c.w, c.h, im.bytes);
    std::vector<uint8_t> want(texels.size());
    for (size_t i = 0; i < texels.size(); ++i) want[i] = i % 4 == 3 ? 255 : shown(texels[i]);
    auto a = albedo_frame(kept, im);
    auto b = albedo_frame(decoded, im);
    EXPECT_GE(psnr(a, want), 40);
    EXPECT_GE(psnr(b, want), 40);
    EXPECT_GE(psnr(a, b), 45);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Decoded texels written in place into linear host images draw the frames the queue's
// copies into optimal images draw, bit for bit: whole and partial blocks, every level down
// to those whose rows the device pads, minified so that those levels are sampled.
TEST(RenderTextures, DecodedInPlaceDrawsAsTheQueueWrite) {
  GPU_OR_SKIP(gpu);
  if (!gpu->decode_bc) GTEST_SKIP() << "not a CPU device: nothing is decoded in place";
  static auto renderers = [&] {
    gpu::Gpu queued = *gpu;
    queued.host_textures = false;
    gpu::Gpu in_place = *gpu;
    in_place.host_textures = true;
    return std::pair{renderer::Renderer::create(in_place), renderer::Renderer::create(queued)};
  }();
  auto& [in_place, queued] = renderers;
  using E = tesk::ImageEncoding;
  const struct {
    E encoding;
    uint32_t w, h;
  } cases[] = {{E::Bc1, 64, 48}, {E::Bc1, 30, 17}, {E::Bc3, 40, 40}, {E::Bc7, 64, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << tesk::encoding_name(c.encoding) << " " << c.w << "x" << c.h);
    // Every level, each its own blocks.
    tesk::BakedImage im;
    im.width = c.w;
    im.height = c.h;
    im.encoding = c.encoding;
    im.mips = uint32_t(std::bit_width(std::max(c.w, c.h)));
    for (uint32_t m = 0; m < im.mips; ++m) {
      auto lv = image(c.encoding, textures::side_at(c.w, m), textures::side_at(c.h, m)).bytes;
      im.bytes.insert(im.bytes.end(), lv.begin(), lv.end());
    }
    auto a = textures::upload(in_place.gpu, im, true, true, 0, "in place");
    auto b = textures::upload(queued.gpu, im, true, true, 0, "queued");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->texture->host);
    EXPECT_FALSE(b->texture->host);
    EXPECT_EQ(a->bytes, b->bytes);
    for (uint32_t d : {1u, 2u, 5u, 16u}) {
      const std::array<uint32_t, 2> size{std::max(c.w / d, 1u), std::max(c.h / d, 1u)};
      SCOPED_TRACE(::testing::Message() << "frame " << size[0] << "x" << size[1]);
      for (bool mips : {false, true}) {
        auto fa = albedo_frame(in_place, im, size, mips);
        auto fb = albedo_frame(queued, im, size, mips);
        ASSERT_EQ(fa.size(), fb.size());
        EXPECT_TRUE(fa == fb) << "mips " << mips;
      }
    }
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Pillow's decoding of the blocks (through the system's Python); none when it cannot run.
std::optional<std::vector<uint8_t>> pillow_decode(int n, uint32_t w, uint32_t h, const std::vector<uint8_t>& blocks) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto in = dir / ("tesk_bcn_in_" + std::to_string(getpid()));
  const auto out = dir / ("tesk_bcn_out_" + std::to_string(getpid()));
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(blocks.data()), std::streamsize(blocks.size()));
  std::vector<std::string> args = {"/usr/bin/python3", TESK_PIL_BCN, std::to_string(n), std::to_string(w),
                                   std::to_string(h), in.string(), out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> px{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || px.size() != size_t(w) * h * 4) return std::nullopt;
  return px;
}

// The same frames against an independent decoder: Pillow's, through the albedo mode's
// formula. Both the block path and the decode path must match it.
TEST(RenderTextures, AgainstPillowsDecoder) {
  GPU_OR_SKIP(gpu);
  auto& [kept, decoded] = renderers(*gpu);
  using E = tesk::ImageEncoding;
  const struct {
    E encoding;
    int n;
  } cases[] = {{E::Bc1, 1}, {E::Bc3, 3}, {E::Bc7, 7}};
  const uint32_t w = 32, h = 24;
  for (const auto& c : cases) {
    SCOPED_TRACE(tesk::encoding_name(c.encoding));
    tesk::BakedImage im = image(c.encoding, w, h);
    auto texels = pillow_decode(c.n, w, h, im.bytes);
    if (!texels) GTEST_SKIP() << "Pillow cannot decode BC" << c.n << " with /usr/bin/python3 here";
    std::vector<uint8_t> want(texels->size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = i % 4 == 3 ? 255 : shown((*texels)[i]);
    EXPECT_GE(psnr(albedo_frame(kept, im), want), 40);
    EXPECT_GE(psnr(albedo_frame(decoded, im), want), 40);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
