// The window's swapchain on a real window under Xvfb, on Mesa's CPU driver with the
// validation layer watching (synchronisation included): frames presented, a resize that
// makes the swapchain again, the refusals that send the window to OpenGL, and a close with
// a copy of the device still held.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "gpu/gpu_env.h"
#include "gpu/vk.h"
#include "swapchain/swapchain.h"

namespace {

using tesk_render::swapchain::Swapchain;
using tesk_render::swapchain::WindowSystem;
namespace gpu = tesk_render::gpu;

class SwapchainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready = glfwInit() == GLFW_TRUE; }
  static void TearDownTestSuite() {
    if (ready) glfwTerminate();
  }
  void SetUp() override {
    if (!ready) GTEST_SKIP() << "no window system (run under xvfb-run)";
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    win = glfwCreateWindow(320, 200, "swapchain test", nullptr, nullptr);
    ASSERT_NE(win, nullptr);
    uint32_t n = 0;
    const char** names = glfwGetRequiredInstanceExtensions(&n);
    ASSERT_NE(names, nullptr);
    for (uint32_t i = 0; i < n; ++i) ws.instance_extensions.emplace_back(names[i]);
    GLFWwindow* w = win;
    ws.make_surface = [w](void* instance, uint64_t* surface) {
      VkSurfaceKHR s = VK_NULL_HANDLE;
      VkResult r = glfwCreateWindowSurface(static_cast<VkInstance>(instance), w, nullptr, &s);
      *surface = reinterpret_cast<uint64_t>(s);
      return int32_t(r);
    };
    gpu_test::take_errors();
  }
  void TearDown() override {
    if (win) glfwDestroyWindow(win);
  }

  std::array<uint32_t, 2> pixels() {
    int w = 0, h = 0;
    glfwGetFramebufferSize(win, &w, &h);
    return {uint32_t(w), uint32_t(h)};
  }

  // One frame cleared to a colour; the size it was drawn at (none: nothing to draw into).
  std::optional<std::array<uint32_t, 2>> frame(Swapchain& sc) {
    gpu::Encoder enc(sc.gpu().device, "test frame");
    auto t = sc.acquire(enc, pixels());
    if (!t) return std::nullopt;
    { auto pass = enc.begin_render("clear", {t->view, {0.2f, 0.4f, 0.6f, 1}}, nullptr, 0); }
    sc.present(enc, *t);
    return t->size;
  }

  static inline bool ready = false;
  GLFWwindow* win = nullptr;
  WindowSystem ws;
};

TEST_F(SwapchainTest, PresentsFramesAndFollowsAResize) {
  auto sc = Swapchain::open(ws, pixels());
  EXPECT_NE(sc->gpu().adapter_name.find("llvmpipe"), std::string::npos) << sc->gpu().adapter_name;
  EXPECT_TRUE(sc->format() == VK_FORMAT_B8G8R8A8_UNORM || sc->format() == VK_FORMAT_R8G8B8A8_UNORM) << sc->format();
  // More frames than images and slots, so every semaphore and fence is reused.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frame(*sc), std::optional(std::array<uint32_t, 2>{320, 200})) << i;
  const uint64_t made = sc->generation();

  glfwSetWindowSize(win, 400, 300);
  for (int i = 0; i < 100 && pixels() != std::array<uint32_t, 2>{400, 300}; ++i) glfwWaitEventsTimeout(0.05);
  ASSERT_EQ(pixels(), (std::array<uint32_t, 2>{400, 300}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(*sc), std::optional(std::array<uint32_t, 2>{400, 300})) << i;
  EXPECT_EQ(sc->generation(), made + 1);
  sc.reset();
  EXPECT_EQ(gpu_test::take_errors(), std::vector<std::string>{});
}

// Copies of the window's GPU share its queue lock: the interface and the levels submit
// from several threads while frames are presented.
TEST_F(SwapchainTest, CopiesShareTheDevice) {
  auto sc = Swapchain::open(ws, pixels());
  gpu::Gpu level = sc->gpu();
  EXPECT_EQ(level.device.get(), sc->gpu().device.get());
  std::thread uploads([&] {
    for (int i = 0; i < 50; ++i) {
      auto b = gpu::create_buffer(level.device, 4096, gpu::BUF_COPY_DST | gpu::BUF_VERTEX, "upload");
      std::vector<uint8_t> bytes(4096, uint8_t(i));
      gpu::write_buffer(b, 0, bytes);
      gpu::submit(level.device, std::span<gpu::Encoder* const>{});
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(frame(*sc)) << i;
  uploads.join();
  level = {};
  sc.reset();
  EXPECT_EQ(gpu_test::take_errors(), std::vector<std::string>{});
}

TEST_F(SwapchainTest, ACopyHeldPastTheCloseLeavesTheDeviceOpen) {
  auto sc = Swapchain::open(ws, pixels());
  EXPECT_TRUE(frame(*sc));
  gpu::Gpu kept = sc->gpu();
  sc.reset();
  const auto errors = gpu_test::take_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "GPU error: the window's device is still in use as the window closes; it is left open");
  kept = {};  // the record goes without touching the device it left open
}

// Each refusal is an error, so the window opens again with OpenGL; the window itself is
// left as it was.
TEST_F(SwapchainTest, Refusals) {
  {
    WindowSystem none;
    none.make_surface = ws.make_surface;
    EXPECT_THROW(
        {
          try {
            Swapchain::open(none, pixels());
          } catch (const tesk::Error& e) {
            EXPECT_STREQ(e.what(), "the window system cannot present through Vulkan");
            throw;
          }
        },
        tesk::Error);
  }
  {
    WindowSystem missing = ws;
    missing.instance_extensions.push_back("VK_KHR_no_such_surface");
    try {
      Swapchain::open(missing, pixels());
      ADD_FAILURE() << "opened";
    } catch (const tesk::Error& e) {
      EXPECT_STREQ(e.what(), "the Vulkan instance lacks VK_KHR_no_such_surface");
    }
  }
  {
    WindowSystem broken = ws;
    broken.make_surface = [](void*, uint64_t* s) {
      *s = 0;
      return int32_t(VK_ERROR_INITIALIZATION_FAILED);
    };
    try {
      Swapchain::open(broken, pixels());
      ADD_FAILURE() << "opened";
    } catch (const tesk::Error& e) {
      EXPECT_STREQ(e.what(), "the window's Vulkan surface could not be made: VK_ERROR_INITIALIZATION_FAILED");
    }
  }
  {
    const std::string old = std::getenv("TESK_GPU_ADAPTER") ? std::getenv("TESK_GPU_ADAPTER") : "";
    setenv("TESK_GPU_ADAPTER", "no such adapter", 1);
    try {
      Swapchain::open(ws, pixels());
      ADD_FAILURE() << "opened";
    } catch (const tesk::Error& e) {
      EXPECT_STREQ(e.what(), "no GPU adapter is called no such adapter");
    }
    setenv("TESK_GPU_ADAPTER", old.c_str(), 1);
  }
  // The same window still gets its swapchain.
  auto sc = Swapchain::open(ws, pixels());
  EXPECT_TRUE(frame(*sc));
  sc.reset();
  EXPECT_EQ(gpu_test::take_errors(), std::vector<std::string>{});
}

}  // namespace
