// The viewport on a fast-baked OpenArena level (baked once per test run by the fixture
// tesk_app_real_levels): loaded, checked and drawn from its first camera at 1280 x 720.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "gpu/golden.h"
#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "renderer/hdr.h"
#include "renderer/renderer.h"
#include "stills/stills.h"
#include "shell/driver/driver.h"
#include "support/backoff.h"
#include "support/real_levels.h"
#include "viewport/core/viewport.h"

namespace {

using namespace tesk_app;
namespace fs = std::filesystem;

TEST(ViewportReal, FirstCameraOfCtf2) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  shell::Driver driver(g, {1280, 720}, 1.0f, true);
  // The level alone under the toolbar: no markers, so the renderer's own frame below can
  // be held against the same stored image.
  view::debug::DebugView plain;
  plain.show = 0;
  plain.labels = false;
  view::Viewport v = view::Viewport::create(*g, plain, 0);
  // Joined on every way out, so a failed assertion does not end the process.
  struct Joined {
    std::vector<std::thread> list;
    ~Joined() {
      for (auto& th : list)
        if (th.joinable()) th.join();
    }
  } threads;
  v.spawn = [&](std::function<void()> body) {
    threads.list.emplace_back(std::move(body));
    return true;
  };
  double t = 0;
  auto frame = [&](bool pixels) {
    t += 0.016;
    return driver.step({}, t, pixels, nullptr, [&](shell::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(f.size[0], f.size[1]));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImGui::PopStyleVar();
      v.show(f, f.render, {0, 0, f.size[0], f.size[1]}, [] {});
      ImGui::End();
    });
  };
  v.open(*path, [] {});
  // Waited for in time, not in frames: a loaded machine makes the load and the checks slow.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  tesk_app::testing::Backoff wait;
  while (!(v.loaded && !v.data_rx && !v.check_rx) && std::chrono::steady_clock::now() < deadline) {
    frame(false);
    wait.pause();
  }
  if (!v.loaded || v.data_rx || v.check_rx) {
    FAIL() << "the level, its data or its findings did not arrive in 5 minutes";
  }
  EXPECT_FALSE(v.error);
  EXPECT_FALSE(v.data_error);
  ASSERT_TRUE(v.findings);
  EXPECT_TRUE(v.loaded->scene.calibrated);
  EXPECT_EQ(v.loaded->scene.stats.textures_missing, 0u);
  // The first camera, or the first spawn raised to eye height.
  const auto poses = v.poses();
  ASSERT_FALSE(poses.empty());
  EXPECT_FLOAT_EQ(float(v.camera.position[0]), poses[0].pose.x);
  EXPECT_FLOAT_EQ(float(v.camera.position[1]), poses[0].pose.y);
  const auto s = frame(true);
  golden::expect_like(s.pixels, 1280, 720, TESK_VIEW_GOLDEN, "viewport_oa_ctf2");

  // Every marker group with their names, and the collider edges in X-ray, once every
  // chunk within reach is built.
  v.view.show = 524287;
  v.view.labels = true;
  v.view.colliders = view::debug::Colliders::Edges;
  v.view.xray = true;
  const auto built_by = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  tesk_app::testing::Backoff building;
  do {
    frame(false);
    building.pause();
  } while ((v.colliders.pending || v.colliders.built.empty()) && std::chrono::steady_clock::now() < built_by);
  ASSERT_FALSE(v.colliders.pending) << "the collider chunks were not built in 5 minutes";
  frame(false);
  EXPECT_GT(v.overlay_vertices, 0u);
  golden::expect_like(frame(true).pixels, 1280, 720, TESK_VIEW_GOLDEN, "viewport_oa_ctf2_markers");

  if (const char* w = std::getenv("TESK_REWRITE_GOLDEN"); w && std::string(w) == "1") return;
  // This device decodes block textures before upload; the same frame from the blocks
  // themselves (the path of every other device) looks the same.
  ASSERT_TRUE(g->decode_bc);
  tesk_render::gpu::Gpu blocks = *g;
  blocks.decode_bc = false;
  auto r = tesk_render::renderer::Renderer::create(blocks);
  auto scene = tesk_render::scene::Scene::load(r, tesk::file::LevelFile::read(path->string()));
  EXPECT_EQ(scene.stats.textures_loaded, v.loaded->scene.stats.textures_loaded);
  EXPECT_GT(scene.stats.texture_bytes, 0u);
  const auto target = tesk_render::stills::Target::create(blocks, {1280, 720});
  const tesk_render::renderer::RenderView rv{v.view.mode,        v.view.exposure, v.view.props,
                                             v.view.translucent, v.view.sky,      v.view.surfaces};
  for (int i = 0; i < 2 && !scene.calibrated; ++i) {
    tesk_render::gpu::Encoder enc(blocks.device, "");
    if (r.encode(enc, &scene, v.camera, rv, target.view, {1280, 720})) {
      tesk_render::gpu::submit(blocks.device, enc);
      r.calibrate(scene);
    }
  }
  ASSERT_TRUE(scene.calibrated);
  tesk_render::gpu::Encoder enc(blocks.device, "");
  r.encode(enc, &scene, v.camera, rv, target.view, {1280, 720});
  auto px = tesk_render::stills::read_back(blocks, enc, target);
  // The outermost ring of pixels is the interface painter's edge, not the renderer's, and
  // the toolbar strip lies over the top 8 + 40 points (and its border): both are taken
  // from the stored frame, the rest must match it.
  uint32_t gw = 0, gh = 0;
  const auto want = golden::decode_png(golden::read_file(fs::path(TESK_VIEW_GOLDEN) / "viewport_oa_ctf2.png"), gw, gh);
  ASSERT_TRUE(want && gw == 1280 && gh == 720 && px.size() == want->size());
  for (size_t y = 0; y < 720; ++y)
    for (size_t x = 0; x < 1280; ++x)
      if (x == 0 || y <= 50 || x == 1279 || y == 719)
        std::copy_n(want->begin() + ptrdiff_t((y * 1280 + x) * 4), 4, px.begin() + ptrdiff_t((y * 1280 + x) * 4));
  golden::expect_like(px, 1280, 720, TESK_VIEW_GOLDEN, "viewport_oa_ctf2");

  for (auto& th : threads.list) th.join();
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// The frames of every real level from its first camera and its first spawns, with the
// lit view's fast path (`Renderer::fast_lit`) and without it: the same to the bit.
TEST(ViewportReal, FastLitDrawsTheSameFrames) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  std::string why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  namespace tr = tesk_render;
  for (const char* map : tesk_app::testing::REAL_MAPS) {
    SCOPED_TRACE(map);
    const auto path = tesk_app::testing::real_level(map, why);
    ASSERT_TRUE(path) << why;
    auto r = tr::renderer::Renderer::create(*g);
    auto scene = tr::scene::Scene::load(r, tesk::file::LevelFile::read(path->string()));
    scene.calibrated = true;
    std::vector<tr::camera::Camera> cameras;
    for (const auto& c : scene.views) {
      tr::camera::Camera cam;
      cam.position = {c.x, c.y, c.z};
      cam.yaw = c.yaw, cam.pitch = c.pitch, cam.roll = c.roll, cam.fov = c.fov;
      cameras.push_back(cam);
      break;
    }
    for (size_t i = 0; i < scene.spawns.size() && i < 2; ++i) {
      const auto& sp = scene.spawns[i];
      tr::camera::Camera cam;
      cam.position = {sp.x, double(sp.y) + 50, sp.z};
      cam.yaw = sp.yaw;
      cameras.push_back(cam);
    }
    ASSERT_FALSE(cameras.empty());
    for (const auto& cam : cameras) {
      SCOPED_TRACE(::testing::Message() << "at " << cam.position[0] << " " << cam.position[1] << " "
                                        << cam.position[2]);
      r.fast_lit = false;
      const auto one = renderer_test::hdr_frame(r, scene, cam, {}, {640, 360});
      r.fast_lit = true;
      const auto pre = renderer_test::hdr_frame(r, scene, cam, {}, {640, 360});
      ASSERT_EQ(pre.hdr.size(), one.hdr.size());
      size_t differ = 0;
      for (size_t i = 0; i + 8 <= one.hdr.size(); i += 8) differ += std::memcmp(&one.hdr[i], &pre.hdr[i], 8) != 0;
      EXPECT_EQ(differ, 0u) << "texels differ";
    }
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
