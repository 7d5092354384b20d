/*
 * Draws frames without a level and compares them with the sky and post formulas evaluated on the
 * CPU. render() encodes into a fresh target and reads it back, and reference() produces bytes in
 * the same RGBA order, so the two can be compared index by index with a tolerance of one step. The
 * remaining tests cover the resources of a new renderer, the vertical orientation, when the
 * size-dependent targets are replaced, and the row padding of readbacks, which needs no device.
 */
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using renderer::RenderView;

// The sky and post programs as the formulas give them, in double precision, for a frame
// drawn without a level.
std::vector<uint8_t> reference(const camera::Camera& cam, uint32_t w, uint32_t h, float exposure) {
  camera::Mat4 vp = cam.view_proj(double(w) / h);
  camera::Mat4 inv = camera::invert(vp);
  // The matrix is stored by columns, so row and column swap places in the index.
  auto at = [&](int row, int col) { return double(inv[col * 4 + row]); };
  const double horizon[3] = {0.3, 0.33, 0.38};
  const double sun[3] = {0.4, 0.8, 0.3};  // not normalised without a level
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Samples at pixel centres: for 7x3, pixel (3, 1) gives 3.5 / 7 * 2 - 1 = 0 and 1 - 1.5 / 3
      // * 2 = 0, the middle of the view.
      double p[4] = {(x + 0.5) / w * 2 - 1, 1 - (y + 0.5) / h * 2, 0, 1};  // clip y up, rows top down
      double ray[4] = {};
      for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) ray[r] += at(r, k) * p[k];
      double dir[3], len = 0;
      for (int i = 0; i < 3; ++i) {
        // Subtracting w times the eye position, in place of dividing by w, gives the direction up
        // to a scale and still works where w is 0.
        dir[i] = ray[i] - ray[3] * float(cam.position[i]);
        len += dir[i] * dir[i];
      }
      for (double& v : dir) v /= std::sqrt(len);
      // Maps straight down to 0, the horizon to 0.5 and straight up to 1.
      double up = std::clamp(dir[1] * 0.5 + 0.5, 0.0, 1.0);
      double d = std::max(dir[0] * sun[0] + dir[1] * sun[1] + dir[2] * sun[2], 0.0);
      for (int i = 0; i < 3; ++i) {
        double zenith = horizon[i] * 1.4;
        double c = horizon[i] + (zenith - horizon[i]) * std::pow(up, 0.55);
        // Pulls the colour back to the horizon's: by half at eye level, by nothing straight up or
        // down.
        double t = std::pow(1 - std::fabs(dir[1]), 8) * 0.5;
        c = c + (horizon[i] - c) * t;
        // The sun vector's length is about 0.943, so d cannot reach 1. Facing the sun, the wide
        // lobe adds about 0.09 and the narrow one practically nothing.
        c += std::pow(d, 900) * 8 + std::pow(d, 12) * 0.18;
        // Exposure comes before the clamp and the gamma curve. At 2.5 the zenith's red, 0.3 * 1.4
        // = 0.42, becomes 1.05 and clamps to 1.
        c = std::clamp(c * exposure, 0.0, 1.0);
        out.push_back(uint8_t(std::lround(std::pow(c, 1 / 2.2) * 255)));
      }
      out.push_back(255);
    }
  return out;
}

// The drawn size and the target's size are separate so that a 0x0 frame can still be given a real
// 1x1 target.
std::vector<uint8_t> render(renderer::Renderer& r, const camera::Camera& cam, const RenderView& view,
                            std::array<uint32_t, 2> size, std::array<uint32_t, 2> target_size) {
  auto target = stills::Target::create(r.gpu, target_size);
  gpu::Encoder enc(r.gpu.device, "frame");
  EXPECT_FALSE(r.encode(enc, cam, view, target.view, size)) << "no readback without a level";
  return stills::read_back(r.gpu, enc, target);
}

TEST(RenderRenderer, ResourcesOfANewRenderer) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  const auto& ph = r.placeholders;
  struct Case {
    const char* name;
    const renderer::Placeholder* p;
    VkFormat format;
    uint32_t layers;
  } cases[] = {
      {"white", &ph.white, VK_FORMAT_R8G8B8A8_UNORM, 1}, {"black", &ph.black, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {"grey", &ph.grey, VK_FORMAT_R8G8B8A8_SRGB, 1},    {"flat", &ph.flat, VK_FORMAT_R8G8B8A8_UNORM, 1},
      {"sky", &ph.sky, VK_FORMAT_R8G8B8A8_UNORM, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops here on failure, because the checks below read the texture's description.
    ASSERT_TRUE(c.p->texture->valid());
    EXPECT_TRUE(c.p->view->valid());
    EXPECT_EQ(c.p->texture->desc.format, c.format);
    EXPECT_EQ(c.p->texture->desc.layers, c.layers);
    EXPECT_EQ(c.p->texture->desc.width, 1u);
    EXPECT_EQ(c.p->texture->desc.cube, c.layers == 6);
  }
  EXPECT_EQ(r.frame_buffer->size, 352u);
  // Both luminance buffers hold 64 x 64 floats: 4096 * 4 = 16384 bytes. They must match for one to
  // be copied whole into the other.
  EXPECT_EQ(r.lum->size, 16384u);
  EXPECT_EQ(r.lum_read->size, 16384u);
  EXPECT_TRUE(r.default_frame->valid());
  // The size-dependent targets do not exist until a frame is encoded.
  EXPECT_FALSE(r.targets.has_value());
  for (auto* s : {&r.samplers.lightmap, &r.samplers.sky, &r.samplers.material, &r.samplers.material_no_mips,
                  &r.post_sampler})
    EXPECT_TRUE((*s)->valid());
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderRenderer, EmptyFrameMatchesTheFormulas) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  camera::Camera level;
  level.fov = 90;
  camera::Camera turned;
  turned.position = {1200, -300, 5000};
  turned.yaw = 150;  // towards the sun
  turned.pitch = 25;
  turned.fov = 100;
  struct Case {
    const char* name;
    camera::Camera cam;
    std::array<uint32_t, 2> size;
    float exposure;
  } cases[] = {
      {"320x180 level", level, {320, 180}, 1},
      {"7x3", level, {7, 3}, 1},
      {"320x180 towards the sun", turned, {320, 180}, 1},
      {"exposure clamps", turned, {64, 36}, 2.5f},
  };
  // The cases share one renderer, so this also covers changing the size between frames.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderView view;
    view.exposure = c.exposure;
    auto got = render(r, c.cam, view, c.size, c.size);
    auto want = reference(c.cam, c.size[0], c.size[1], c.exposure);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      int diff = std::abs(int(got[i]) - int(want[i]));
      // Keeps the first index with the largest difference; the message turns it into a pixel
      // (index / 4) and a channel (index % 4).
      if (diff > worst) worst = diff, where = i;
    }
    EXPECT_LE(worst, 1) << "pixel " << where / 4 << " channel " << where % 4 << ": " << int(got[where]) << " vs "
                        << int(want[where]);
    ASSERT_EQ(r.targets->size, c.size);
    EXPECT_EQ(r.counts.draws, 0u);
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderRenderer, ZenithIsBrighterThanTheHorizon) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  camera::Camera cam;
  cam.fov = 90;
  cam.pitch = 20;
  const uint32_t w = 32, h = 32;
  auto px = render(r, cam, {}, {w, h}, {w, h});
  auto row_sum = [&](uint32_t y) {
    long s = 0;
    // Sums the blue channel, at offset 2 of each RGBA pixel. The margin below asks for an average
    // of more than 4 steps per pixel.
    for (uint32_t x = 0; x < w; ++x) s += px[(y * w + x) * 4 + 2];
    return s;
  };
  // The top row looks up; a flipped image would put the horizon there.
  EXPECT_GT(row_sum(0), row_sum(h - 1) + long(w) * 4);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderRenderer, TargetsFollowTheSize) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  camera::Camera cam;
  // 0x0 renders as 1x1.
  auto one = render(r, cam, {}, {0, 0}, {1, 1});
  ASSERT_TRUE(r.targets);
  EXPECT_EQ(r.targets->size, (std::array<uint32_t, 2>{1, 1}));
  // The single pixel's centre lies at clip (0, 0), so this is the colour straight ahead.
  auto want = reference(cam, 1, 1, 1);
  for (size_t i = 0; i < 4; ++i) EXPECT_LE(std::abs(int(one[i]) - int(want[i])), 1) << i;

  // Keeps the old handle for comparison, since the size alone would not show whether the targets
  // were reused.
  auto hdr = r.targets->hdr;
  render(r, cam, {}, {1, 1}, {1, 1});
  EXPECT_EQ(r.targets->hdr, hdr) << "same size: targets kept";
  render(r, cam, {}, {8, 2}, {8, 2});
  EXPECT_NE(r.targets->hdr, hdr) << "new size: new targets";
  EXPECT_EQ(r.targets->size, (std::array<uint32_t, 2>{8, 2}));
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// A row is width * 4 bytes rounded up to a multiple of 256: 64 pixels fill 256 exactly, 65 need
// 260 and so 512, and 1000 need 4000 and so 4096.
TEST(RenderRenderer, ReadbackRows) {
  struct Case {
    uint32_t width;
    uint64_t padded;
  } cases[] = {{1, 256}, {64, 256}, {65, 512}, {512, 2048}, {1000, 4096}};
  for (const auto& c : cases) EXPECT_EQ(stills::padded_row(c.width), c.padded) << c.width;
}

}  // namespace
