// The one-time exposure measurement of a lit level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "levels.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"
#include "style/style.h"

namespace {

using namespace tesk_render;
using namespace scene_test;

// Splits the half into a sign bit, 5 exponent bits and 10 fraction bits. Exponent 0 is zero or a
// subnormal, 31 is infinity or NaN, and other values get the implicit 1024 added: 0x3C00 has
// exponent 15 and fraction 0, so 1024 * 2^(15 - 25) = 1.
float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 31, man = h & 1023;
  float v;
  if (exp == 0)
    v = std::ldexp(float(man), -24);
  else if (exp == 31)
    v = man ? NAN : INFINITY;
  else
    v = std::ldexp(float(man | 1024), int(exp) - 25);
  return sign ? -v : v;
}

tesk::BakedLevel wall(tesk::MapKind kind) { return lit_wall(kind); }

tesk::file::Lighting lighting_of(const tesk::BakedLevel& l) {
  tesk::file::Lighting out;
  out.profiles = l.profiles;
  return out;
}

TEST(RenderExposure, LuminanceOfTheHdrTarget) {
  GPU_OR_SKIP(gpu);
  auto r = renderer::Renderer::create(*gpu);
  camera::Camera cam;
  cam.fov = 90;
  const std::array<uint32_t, 2> sizes[] = {{1920, 1080}, {100, 60}, {7, 3}};
  for (auto size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1]);
    auto [w, h] = size;
    // A new scene for each size, because calibrating a scene ends its measuring.
    tesk::BakedLevel l = wall(tesk::MapKind::Native);
    scene::Scene s = scene::Scene::upload(r, l, lighting_of(l));
    ASSERT_FALSE(s.calibrated);
    auto target = stills::Target::create(r.gpu, size);
    gpu::Encoder enc(r.gpu.device, "measured frame");
    ASSERT_TRUE(r.encode(enc, &s, cam, {}, target.view, size));
    // A texel is four halves, 8 bytes, and copy rows are padded to 256: width 100 needs 800 bytes
    // and gets 1024.
    uint32_t row = (w * 8 + 255) / 256 * 256;
    auto hdr = gpu::create_buffer(r.gpu.device, uint64_t(row) * h, gpu::BUF_MAP_READ | gpu::BUF_COPY_DST, "hdr readback");
    // Must be recorded before read_back, which submits the encoder and waits. Both buffers are
    // mapped only after that.
    enc.copy_texture_to_buffer(r.targets->hdr, hdr, row, h);
    std::vector<uint8_t> shown = stills::read_back(r.gpu, enc, target);
    auto hdr_bytes = gpu::mapped_bytes(hdr);
    auto lum_bytes = gpu::mapped_bytes(r.lum_read);
    std::vector<float> lum(4096);
    std::memcpy(lum.data(), lum_bytes.data(), 16384);
    auto texel = [&](uint32_t x, uint32_t y, int c) {
      uint16_t v;
      std::memcpy(&v, hdr_bytes.data() + size_t(y) * row + x * 8 + size_t(c) * 2, 2);
      return half_to_float(v);
    };
    double worst = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        // Repeats the integer arithmetic of the 64 x 64 sampling grid, in which the two divisions
        // truncate separately. Width 1920 samples columns 15, 45 up to 1905; width 7 has offset 63
        // * 7 / 64 = 6 for the last column, and several grid columns share a texel.
        uint32_t col = std::min(x * w / 64 + w / 128, w - 1), line = std::min(y * h / 64 + h / 128, h - 1);
        double want = 0.2126 * texel(col, line, 0) + 0.7152 * texel(col, line, 1) + 0.0722 * texel(col, line, 2);
        // The error is relative, with a floor on the divisor so that black texels do not divide by
        // zero.
        worst = std::max(worst, std::fabs(want - lum[y * 64 + x]) / std::max(want, 1e-3));
      }
    EXPECT_LT(worst, 1e-5);

    // The first frame shows the style's exposure; calibration scales it once.
    auto factor = style::calibration(lum);
    // An empty result has to stop the test, as the factor is dereferenced below.
    ASSERT_TRUE(factor);
    float before = s.style.exposure;
    r.calibrate(s);
    EXPECT_TRUE(s.calibrated);
    EXPECT_FLOAT_EQ(s.style.exposure, before * *factor);

    // The next frame measures nothing and its pixels carry the new exposure.
    auto second = stills::Target::create(r.gpu, size);
    gpu::Encoder again(r.gpu.device, "calibrated frame");
    renderer::RenderView view;
    view.exposure = 1.5f;
    EXPECT_FALSE(r.encode(again, &s, cam, view, second.view, size));
    std::vector<uint8_t> px = stills::read_back(r.gpu, again, second);
    camera::Mat4 vp = cam.view_proj(double(w) / h);
    // Built after calibrate, so it carries the new exposure multiplied by the view's own.
    pipelines::Frame f = renderer::frame_of(s, vp, camera::invert(vp), cam.position, view);
    EXPECT_FLOAT_EQ(f.post[0], s.style.exposure * 1.5f);
    int off = 0;
    // Checks about eight positions along each axis. The lower bound of 1 keeps the loop moving
    // when the side is under 8 pixels, as 3 / 8 is 0.
    for (uint32_t y = 0; y < h; y += std::max(h / 8, 1u))
      for (uint32_t x = 0; x < w; x += std::max(w / 8, 1u)) {
        // The first frame's HDR texels serve for the second frame too, because exposure is applied
        // in the post step and leaves the HDR target unchanged.
        Rgba want = ref::post({texel(x, y, 0), texel(x, y, 1), texel(x, y, 2)}, f);
        for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(int(want[size_t(c)]) - px[(size_t(y) * w + x) * 4 + size_t(c)]));
      }
    EXPECT_LE(off, 1);
  }

  // Gamma-space levels start calibrated and never measure.
  tesk::BakedLevel g = wall(tesk::MapKind::Q3);
  g.lightmaps[0].encoding = tesk::LightmapEncoding::Gamma8;
  scene::Scene s = scene::Scene::upload(r, g, lighting_of(g));
  EXPECT_TRUE(s.calibrated);
  auto target = stills::Target::create(r.gpu, {8, 8});
  gpu::Encoder enc(r.gpu.device, "gamma frame");
  EXPECT_FALSE(r.encode(enc, &s, cam, {}, target.view, {8, 8}));
  stills::read_back(r.gpu, enc, target);
  EXPECT_EQ(s.style.exposure, 1);

  // Other view modes never measure either.
  tesk::BakedLevel l = wall(tesk::MapKind::Native);
  scene::Scene lin = scene::Scene::upload(r, l, lighting_of(l));
  // The scene is never calibrated here, so a false result comes from the mode and not from an
  // earlier measurement.
  for (uint32_t mode = 1; mode <= 11; ++mode) {
    gpu::Encoder e(r.gpu.device, "mode frame");
    renderer::RenderView view;
    view.mode = mode;
    EXPECT_FALSE(r.encode(e, &lin, cam, view, target.view, {8, 8})) << mode;
    gpu::submit(r.gpu.device, e);
  }
  // The mode frames were submitted without waiting, so they must finish before the errors are
  // collected.
  gpu::wait_idle(r.gpu.device);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
