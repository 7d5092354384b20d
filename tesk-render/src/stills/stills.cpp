/*
 * Renders one camera pose of a level at several sizes and returns the pixels as tightly packed
 * RGBA rows. `render` checks the sizes, loads the scene, measures exposure if the level is not
 * calibrated, then draws each still and hands it to `copy_out`, which also serves the public
 * `read_back`. That step submits the encoder and waits for the GPU, so stills are made strictly
 * one after another. A process-wide watch callback is told of the steps along the way.
 */
#include "stills/stills.h"

#include <fmt/format.h>

#include <cstring>
#include <mutex>

#include "core/error.h"
#include "gpu/vk.h"
#include "renderer/renderer.h"
#include "scene/scene.h"

namespace tesk_render::stills {

namespace {

std::mutex g_watch_lock;
detail::Watch g_watch;

// The callback is copied under the lock and called after its release, so it may itself call
// `set_watch` without a deadlock.
void watch(const detail::Step& step) {
  detail::Watch w;
  {
    std::lock_guard g(g_watch_lock);
    w = g_watch;
  }
  if (w) w(step);
}

// A submission the queue refused since `mark` means the pixels were never drawn.
void check_refusals(const gpu::Gpu& g, uint64_t mark) {
  if (auto why = gpu::refused_since(g.device, mark)) throw tesk::Error(*why).context("wait for the GPU");
}

void copy_out(const gpu::Gpu& g, gpu::Encoder& enc, const Target& target, std::vector<uint8_t>& out, bool watched) {
  auto [w, h] = target.size;
  const uint64_t row = padded_row(w);
  if (row > UINT32_MAX) throw tesk::Error("the still is too wide").context("read the readback");
  const uint64_t bytes = row * h;
  // The copy below fills every row the still reads.
  auto buffer = gpu::create_buffer(g.device, bytes, gpu::BUF_MAP_READ | gpu::BUF_COPY_DST, "still readback", true);
  enc.copy_texture_to_buffer(target.texture, buffer, uint32_t(row), h);
  // The mark is taken before the submit so that `check_refusals` sees a refusal of this very
  // submission.
  const uint64_t mark = gpu::refused_submits(g.device);
  gpu::submit(g.device, enc);
  // The mapped bytes are valid to read only once the copy has finished on the GPU.
  gpu::wait_idle(g.device);
  check_refusals(g, mark);
  auto mapped = gpu::mapped_bytes(buffer);
  if (mapped.size() < bytes) throw tesk::Error("the mapped range is short").context("read the readback");
  if (watched) {
    detail::Step s;
    s.kind = detail::Step::Readback;
    s.size = target.size;
    s.row = row;
    s.bytes = bytes;
    watch(s);
  }
  out.resize(uint64_t(w) * h * 4);
  if (row == uint64_t(w) * 4) {
    std::memcpy(out.data(), mapped.data(), out.size());
  } else {
    // Drops the padding at the end of each row: at width 100, 400 bytes are taken from each `row`
    // bytes of the buffer.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(out.data() + uint64_t(y) * w * 4, mapped.data() + y * row, w * 4ull);
  }
}

}  // namespace

Target Target::create(const gpu::Gpu& g, std::array<uint32_t, 2> size) {
  Target t;
  t.size = size;
  t.texture = gpu::create_texture(
      g.device, {size[0], size[1], 1, 1, VK_FORMAT_R8G8B8A8_UNORM, gpu::TEX_ATTACHMENT | gpu::TEX_COPY_SRC, false, "still"});
  t.view = gpu::create_view(t.texture, VK_IMAGE_VIEW_TYPE_2D);
  return t;
}

std::vector<uint8_t> read_back(const gpu::Gpu& g, gpu::Encoder& enc, const Target& target) {
  std::vector<uint8_t> out;
  read_back(g, enc, target, out);
  return out;
}

// Resizes `out` to width * height * 4 and overwrites it, so one vector can be reused from frame to
// frame.
void read_back(const gpu::Gpu& g, gpu::Encoder& enc, const Target& target, std::vector<uint8_t>& out) {
  copy_out(g, enc, target, out, false);
}

std::vector<std::vector<uint8_t>> render(const gpu::Gpu& g, const tesk::file::LevelFile& level,
                                         const camera::Pose& pose, std::span<const Size> sizes) {
  if (sizes.empty()) return {};
  const uint64_t max_buffer = g.device ? g.device->descriptor.limits.max_buffer_size : 0;
  // Every size is checked before the level is loaded, so one bad size fails the call before any
  // still is drawn. Without a device the buffer limit is 0 and every size is refused.
  for (auto [w, h] : sizes) {
    if (w == 0 || h == 0) tesk::fail("a still needs a size");
    if (w > g.max_texture_side || h > g.max_texture_side || padded_row(w) * h > max_buffer)
      tesk::fail("a still of {}x{} is larger than the GPU allows", w, h);
  }

  auto r = renderer::Renderer::create(g);
  scene::Scene s = scene::Scene::load(r, level);
  watch({detail::Step::Loaded});

  const camera::Camera cam = camera::Camera::from_pose(pose);
  const renderer::RenderView view;  // "Lit", exposure 1, everything drawn

  // The measuring frame uses the first size, and its pixels are not read back. `calibrate` follows
  // the submit because it depends on that frame, and is skipped when `encode` reports that nothing
  // was measured.
  if (!s.calibrated) {
    const Target t = Target::create(g, sizes.front());
    gpu::Encoder enc(g.device, "measuring frame");
    const bool measured = r.encode(enc, &s, cam, view, t.view, t.size);
    watch({detail::Step::Measure, t.size});
    const uint64_t mark = gpu::refused_submits(g.device);
    gpu::submit(g.device, enc);
    if (measured) r.calibrate(s);
    check_refusals(g, mark);
  }

  std::vector<std::vector<uint8_t>> stills;
  stills.reserve(sizes.size());
  for (const Size& size : sizes) {
    const Target t = Target::create(g, size);
    gpu::Encoder enc(g.device, "still");
    r.encode(enc, &s, cam, view, t.view, size);
    detail::Step step{detail::Step::Frame, size};
    step.exposure = s.style.exposure;
    step.calibrated = s.calibrated;
    watch(step);
    copy_out(g, enc, t, stills.emplace_back(), true);
  }
  return stills;
}

namespace detail {
Watch set_watch(Watch w) {
  std::lock_guard g(g_watch_lock);
  // After the swap `w` holds the previous watch, so the caller can put it back later; an empty one
  // turns watching off.
  std::swap(w, g_watch);
  return w;
}
}  // namespace detail

}  // namespace tesk_render::stills
