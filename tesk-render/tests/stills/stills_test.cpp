// Posed stills of small level files: the sizes refused before any GPU work, the one
// measuring frame and its shared exposure, the readback rows, and device failures
// injected at the Vulkan calls, each returned as an error on a device that goes on working.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "core/error.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "level/fixture.h"
#include "scene/levels.h"
#include "stills/stills.h"

namespace {

using namespace tesk_render;
using namespace scene_test;
using stills::Size;
using stills::detail::Step;
namespace stdfs = std::filesystem;

// A lit wall at z = -100 whose texture varies, so that the measured luminance spreads.
tesk::BakedLevel wall(tesk::MapKind kind, bool gamma = false) {
  tesk::BakedLevel l = lit_wall(kind, gamma);
  l.name = "wall";
  l.bounds = {-1000, -1000, -100, 1000, 1000, -100};
  return l;
}

struct LevelOnDisk {
  stdfs::path dir = stdfs::temp_directory_path() / ("tesk-stills-test-" + std::to_string(::getpid()));
  std::string path;
  explicit LevelOnDisk(const tesk::BakedLevel& l, const std::string& name = "level.tesk") {
    stdfs::create_directories(dir);
    path = (dir / name).string();
    tesk::file::write(path, l);
  }
  ~LevelOnDisk() { stdfs::remove_all(dir); }
  tesk::file::LevelFile open() const { return tesk::file::LevelFile::read(path); }
};

// Records the steps of `render` while it lives.
struct Steps {
  std::vector<Step> seen;
  std::function<void(const Step&)> also;
  stills::detail::Watch before;
  Steps() {
    before = stills::detail::set_watch([this](const Step& s) {
      seen.push_back(s);
      if (also) also(s);
    });
  }
  ~Steps() { stills::detail::set_watch(before); }
  std::vector<Step> of(Step::Kind k) const {
    std::vector<Step> out;
    for (const auto& s : seen)
      if (s.kind == k) out.push_back(s);
    return out;
  }
};

const camera::Pose POSE{0, 0, 0, 0, 0, 0, 90};

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(RenderStills, SizesAreCheckedBeforeAnyGpuWork) {
  GPU_OR_SKIP(gpu);
  LevelOnDisk level(wall(tesk::MapKind::Native));
  const auto file = level.open();
  const uint32_t over = gpu->max_texture_side + 1;
  struct Case {
    std::vector<Size> sizes;
    std::string error;
  } cases[] = {
      {{{0, 288}}, "a still needs a size"},
      {{{512, 288}, {512, 0}}, "a still needs a size"},
      {{{512, 288}, {over, 4}}, fmt::format("a still of {}x4 is larger than the GPU allows", over)},
      {{{4, over}}, fmt::format("a still of 4x{} is larger than the GPU allows", over)},
  };
  for (const auto& c : cases) {
    Steps steps;
    EXPECT_EQ(error_of([&] { stills::render(*gpu, file, POSE, c.sizes); }), c.error);
    EXPECT_TRUE(steps.seen.empty()) << "nothing was uploaded for " << c.error;
  }

  // No sizes: an empty list, without even reading a level whose geometry does not decode.
  using namespace tesk::levelfix;
  auto parts = sections_of(sample(), Form::Inline).parts;
  for (auto& p : parts)
    if (p.tag == "geometry") p.raw.assign(40, 0xee);
  const auto bytes = assemble(parts);
  const auto broken = tesk::file::LevelFile::read_image(bytes, "broken");
  Steps steps;
  EXPECT_TRUE(stills::render(*gpu, broken, POSE, {}).empty());
  EXPECT_TRUE(steps.seen.empty());
  EXPECT_EQ(error_of([&] { stills::render(*gpu, broken, POSE, std::vector<Size>{{8, 8}}); }).rfind("read the level", 0),
            0u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST(RenderStills, OneMeasuringFrameAndPaddedRows) {
  GPU_OR_SKIP(gpu);
  struct Case {
    const char* name;
    tesk::BakedLevel level;
    size_t measuring;
  } cases[] = {
      {"linear", wall(tesk::MapKind::Native), 1},
      {"gamma space", wall(tesk::MapKind::Q3, true), 0},
  };
  const std::vector<Size> sizes{{512, 288}, {1000, 6}, {1920, 816}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LevelOnDisk level(c.level);
    Steps steps;
    const auto got = stills::render(*gpu, level.open(), POSE, sizes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 589824u);
    EXPECT_EQ(got[1].size(), 24000u);
    EXPECT_EQ(got[2].size(), 6266880u);

    const auto measure = steps.of(Step::Measure);
    ASSERT_EQ(measure.size(), c.measuring);
    if (!measure.empty()) {
      EXPECT_EQ(measure[0].size, sizes[0]) << "measured at the first size";
    }
    const auto frames = steps.of(Step::Frame);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].size, sizes[i]);
      EXPECT_TRUE(frames[i].calibrated);
      EXPECT_EQ(frames[i].exposure, frames[0].exposure) << "one exposure for every still";
    }
    if (c.measuring == 0) {
      EXPECT_EQ(frames[0].exposure, 1.0f);
    }
    const auto reads = steps.of(Step::Readback);
    ASSERT_EQ(reads.size(), 3u);
    const uint64_t rows[] = {2048, 4096, 7680};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reads[i].row, rows[i]);
      EXPECT_EQ(reads[i].bytes, rows[i] * sizes[i][1]);
    }

    // The wall fills the view: lit, opaque pixels in every still, the same at each size's
    // centre since all share one exposure.
    for (size_t i = 0; i < 3; ++i) {
      const auto [w, h] = sizes[i];
      const uint8_t* centre = &got[i][(size_t(h / 2) * w + w / 2) * 4];
      EXPECT_EQ(centre[3], 255);
      EXPECT_GT(int(centre[0]) + centre[1] + centre[2], 0);
    }
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Device failures injected by replacing the device's Vulkan entry points on a device of
// its own; after each the same device renders again.
VkResult VKAPI_PTR lost_wait(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) { return VK_ERROR_DEVICE_LOST; }
VkResult VKAPI_PTR timed_out(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) { return VK_TIMEOUT; }
VkResult VKAPI_PTR lost_submit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) { return VK_ERROR_DEVICE_LOST; }
VkResult VKAPI_PTR no_buffer(VkDevice, const VkBufferCreateInfo*, const VkAllocationCallbacks*, VkBuffer*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST(RenderStills, DeviceFailuresAreReturned) {
  GPU_OR_SKIP(shared);
  gpu::Gpu g = gpu::Gpu::headless();
  gpu::Fns& vk = g.device->vk;
  const gpu::Fns real = vk;
  LevelOnDisk level(wall(tesk::MapKind::Native));
  const auto file = level.open();
  const std::vector<Size> sizes{{64, 36}, {32, 18}};

  struct Case {
    const char* name;
    std::function<void()> spoil;  // once the level is uploaded
    std::string error;
  } cases[] = {
      {"the wait loses the device", [&] { vk.vkWaitForFences = lost_wait; }, "wait for the GPU: VK_ERROR_DEVICE_LOST"},
      {"the wait times out", [&] { vk.vkWaitForFences = timed_out; }, "wait for the GPU: VK_TIMEOUT"},
      {"the queue refuses the work", [&] { vk.vkQueueSubmit = lost_submit; },
       "wait for the GPU: vkQueueSubmit: VK_ERROR_DEVICE_LOST"},
      // A size not read back before: released readback buffers are reused by size.
      {"no readback buffer", [] {}, "map the readback: the buffer is invalid"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    const bool at_readback = std::string(c.name) == "no readback buffer";
    steps.also = [&](const Step& s) {
      if (s.kind == Step::Loaded && !at_readback) c.spoil();
      if (s.kind == Step::Frame && at_readback) vk.vkCreateBuffer = no_buffer;
    };
    const std::vector<Size> first{{at_readback ? 72u : 64u, 36}};
    EXPECT_EQ(error_of([&] { stills::render(g, file, POSE, first); }), c.error);
    vk = real;
    gpu::wait_idle(g.device);
    steps.also = nullptr;
    // The same device goes on: the next call renders every size.
    const auto again = stills::render(g, file, POSE, sizes);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].size(), 32u * 18 * 4);
    gpu_test::take_errors();
  }
}

}  // namespace
