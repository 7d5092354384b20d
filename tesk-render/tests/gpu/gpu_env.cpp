#include "gpu_env.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "core/error.h"
#include "core/log.h"

// The CPU driver and LLVM keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp\nleak:libLLVM\nleak:libVkLayer_khronos_validation\nleak:libvulkan.so\n"
         "leak:libgallium\nleak:libdrm\nleak:libexpat\n";
}

namespace gpu_test {

namespace {

std::mutex g_lock;
std::vector<std::string> g_errors;

bool exists(const char* p) {
  struct stat st;
  return stat(p, &st) == 0;
}

// Set before the loader reads them; a caller's own choice wins.
struct Env {
  Env() {
    const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (exists(lvp)) setenv("VK_ICD_FILENAMES", lvp, 0);
    setenv("TESK_GPU_ADAPTER", "llvmpipe", 0);
    if (exists("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json")) {
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
      setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);
    }
    // Kept loaded to the end, so that leak reports name the driver and its suppression holds.
    for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    tesk::log::set_sink([](const tesk::log::Record& r) {
      std::string line = tesk::log::format_record(r);
      fprintf(stderr, "%s\n", line.c_str());
      if (r.target != "tesk_render::gpu") return;
      std::lock_guard g(g_lock);
      g_errors.emplace_back(r.message);
    });
  }
};
Env g_env;

}  // namespace

const tesk_render::gpu::Gpu* device(std::string* why) {
  // Never destroyed: at exit the validation layer's own statics may already be gone,
  // and a device torn down through them can hang the process.
  static auto* gpu = new std::optional<tesk_render::gpu::Gpu>;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      failure = "no Vulkan loader on this machine";
      return;
    }
    dlclose(h);
    // With a loader present the device must open: a failure here is a failure.
    *gpu = tesk_render::gpu::Gpu::headless();
  });
  if (!*gpu && why) *why = failure;
  return *gpu ? &**gpu : nullptr;
}

std::vector<std::string> take_errors() {
  std::lock_guard g(g_lock);
  return std::exchange(g_errors, {});
}

}  // namespace gpu_test
