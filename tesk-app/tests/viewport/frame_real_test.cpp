// One headless frame of a real OpenArena level (baked once per run by the fixture
// tesk_app_real_levels) drawn by the renderer with the marker pass, a selection outline
// and the collider chunk meshes: a spawn behind a wall shows only with X-ray, collision
// edges show only for colliders that pass the filter, and the image-centre ray picks
// the spawn the camera looks at. Skips without the game data or a Vulkan device.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "camera/camera.h"
#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"
#include "support/real_levels.h"
#include "viewport/colliders/colliders.h"
#include "viewport/data.h"
#include "viewport/markers/markers.h"
#include "viewport/pick/pick.h"

namespace {

using namespace tesk_app::view;
using tesk::Vec3;
namespace render = tesk_render;

constexpr uint32_t W = 160, H = 120;


std::vector<uint8_t> shoot(render::renderer::Renderer& r, render::scene::Scene& s, const render::camera::Camera& cam,
                           const markers::Overlay& o, const std::vector<render::overlay::MeshDraw>& meshes) {
  render::renderer::RenderView view;
  auto target = render::stills::Target::create(r.gpu, {W, H});
  render::gpu::Encoder enc(r.gpu.device, "frame");
  r.encode(enc, &s, cam, view, target.view, {W, H});
  r.encode_overlay(enc, &s, view, o, meshes, false, target.view);
  return render::stills::read_back(r.gpu, enc, target);
}

// Pixels that differ from `base` inside the rectangle [x0, x1) × [y0, y1).
size_t changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& base, int x0, int y0, int x1, int y1) {
  size_t n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, int(H)); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, int(W)); ++x) {
      const size_t i = (size_t(y) * W + size_t(x)) * 4;
      if (a[i] != base[i] || a[i + 1] != base[i + 1] || a[i + 2] != base[i + 2]) ++n;
    }
  return n;
}

TEST(FrameReal, Ctf2MarkersOutlineAndCollision) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
  GPU_OR_SKIP(gpu);
  std::string why;
  const auto path = tesk_app::testing::real_level("oa_ctf2", why);
  ASSERT_TRUE(path) << why;
  const auto file = tesk::file::LevelFile::read(path->string());
  const auto shared = std::make_shared<const data::DebugData>(data::DebugData::load(*path, file));
  const data::DebugData& d = *shared;
  auto r = render::renderer::Renderer::create(*gpu);
  auto scene = render::scene::Scene::load(r, file);
  scene.calibrated = true;

  // A pair of spawns: B's box is in front of A's eye but a collider stands between.
  const auto& spawns = d.retained.spawns;
  debug::DebugView spawns_only;
  spawns_only.show = 0x1;
  spawns_only.pick = debug::PickTarget::Markers;
  debug::DebugView walls = spawns_only;
  walls.pick = debug::PickTarget::Colliders;
  std::optional<std::pair<size_t, size_t>> pair;
  Vec3 eye, aim;
  for (size_t a = 0; a < spawns.size() && !pair; ++a)
    for (size_t b = 0; b < spawns.size() && !pair; ++b) {
      if (a == b) continue;
      const Vec3 e = spawns[a].pos + Vec3{0, 50, 0};
      const Vec3 c = spawns[b].pos + Vec3{0, 36, 0};
      const float dist = tesk::length(c - e);
      if (!(dist > 200 && dist < 3000)) continue;
      const pick::Ray ray{e, (c - e) / dist};
      const auto m = pick::pick(d, spawns_only, {}, nullptr, ray, true);
      const auto w = pick::pick(d, walls, {}, nullptr, ray, true);
      if (m && m->item == data::Item::of(data::ItemKind::Spawn, uint32_t(b)) && w && w->distance < m->distance - 8) {
        pair = {a, b};
        eye = e;
        aim = c;
      }
    }
  ASSERT_TRUE(pair) << "no spawn of oa_ctf2 hides another behind a wall";

  render::camera::Camera cam;
  cam.position = {eye.x, eye.y, eye.z};
  const Vec3 f = tesk::normalized(aim - eye).value();
  cam.yaw = std::atan2(-f.x, -f.z) * 180 / M_PI;
  cam.pitch = std::asin(f.y) * 180 / M_PI;
  cam.fov = 60;

  // The image-centre ray, through the inverse view-projection as the viewport makes it.
  const auto vp = cam.view_proj(double(W) / H);
  const auto inv = render::camera::invert(vp);
  const float p[4] = {0, 0, 0.5f, 1};
  float q[4];
  for (int row = 0; row < 4; ++row)
    q[row] = inv[size_t(row)] * p[0] + inv[size_t(4 + row)] * p[1] + inv[size_t(8 + row)] * p[2] + inv[size_t(12 + row)] * p[3];
  const Vec3 at{q[0] / q[3], q[1] / q[3], q[2] / q[3]};
  const pick::Ray centre{eye, tesk::normalized(at - eye).value()};
  const auto picked = pick::pick(d, spawns_only, {}, nullptr, centre, false);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->item, data::Item::of(data::ItemKind::Spawn, uint32_t(pair->second)));

  // Spawns: hidden by the wall without X-ray, drawn over it with X-ray. The check looks
  // at the middle of the image, where spawn B projects.
  const markers::Overlay none;
  const auto plain = shoot(r, scene, cam, none, {});
  debug::DebugView v;
  v.show = 0x1;
  markers::Overlay depth;
  markers::marker_pass(depth, d, nullptr, v, eye);
  v.xray = true;
  markers::Overlay xray;
  markers::marker_pass(xray, d, nullptr, v, eye);
  const auto hidden = shoot(r, scene, cam, depth, {});
  const auto shown = shoot(r, scene, cam, xray, {});
  const int cx = W / 2, cy = H / 2;
  EXPECT_EQ(changed(hidden, plain, cx - 6, cy - 6, cx + 6, cy + 6), 0u);
  EXPECT_GT(changed(shown, plain, cx - 20, cy - 20, cx + 20, cy + 20), 0u);

  // A selection outline of the wall in front: its edges are see-through.
  const auto wall = pick::pick(d, walls, {}, nullptr, centre, true);
  ASSERT_TRUE(wall);
  markers::Overlay sel;
  markers::outline(sel, d, nullptr, wall->item, std::nullopt, markers::SELECTION);
  EXPECT_GT(changed(shoot(r, scene, cam, sel, {}), plain, 0, 0, W, H), 0u);

  // Collision edges of the colliders that pass the filter; none for "-".
  auto meshes_for = [&](const std::string& filter, colliders::ColliderCache& cache) {
    debug::DebugView cv;
    cv.colliders = debug::Colliders::Edges;
    cv.filter = filter;
    std::vector<std::thread> threads;
    auto start = [&](std::function<void()> body) {
      threads.emplace_back(std::move(body));
      return true;
    };
    std::vector<render::overlay::MeshDraw> draws;
    for (int frame = 0; frame < 40; ++frame) {
      draws = cache.update(cv, {}, shared, *gpu, eye, {}, start);
      for (auto& t : threads) t.join();
      threads.clear();
      if (!cache.pending) break;
    }
    return draws;
  };
  colliders::ColliderCache kept, none_left;
  const auto edges = meshes_for("-sky", kept);
  EXPECT_FALSE(edges.empty());
  EXPECT_GT(kept.shown, 0u);
  EXPECT_GT(changed(shoot(r, scene, cam, none, edges), plain, 0, 0, W, H), 0u);
  const auto nothing = meshes_for("-", none_left);
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(none_left.shown, 0u);
  EXPECT_EQ(changed(shoot(r, scene, cam, none, nothing), plain, 0, 0, W, H), 0u);
}

}  // namespace
