// A level of untrusted bytes loaded onto the headless device and drawn: `Scene::load`,
// then one 64x64 frame with overlays and its exposure measurement. The first byte picks
// the input as in the upload-plan target (0: the rest as a level image; 1 to 3: a sample
// level with bytes flipped); the second picks the view mode, the device's block formats
// and the camera's turn. Without a Vulkan loader or device every input is skipped.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "file/level_file.h"
#include "gpu/vk.h"
#include "level/fixture.h"
#include "renderer/renderer.h"
#include "scene/scene.h"
#include "stills/stills.h"
#include "flip.h"

// The CPU driver and LLVM keep allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp\nleak:libLLVM\nleak:libvulkan.so\nleak:libgallium\nleak:libdrm\nleak:libexpat\n";
}

namespace {

using namespace tesk_render;

struct Device {
  std::optional<gpu::Gpu> gpu, plain;
  std::optional<renderer::Renderer> kept, decoded;
};

Device* device() {
  static Device* d = [] () -> Device* {
    struct stat st;
    const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (stat(lvp, &st) == 0) setenv("VK_ICD_FILENAMES", lvp, 0);
    setenv("TESK_GPU_ADAPTER", "llvmpipe", 0);
    // Device errors are expected here only as log lines; quiet them.
    tesk::log::set_sink([](const tesk::log::Record&) {});
    void* h = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      fprintf(stderr, "no Vulkan loader: every input is skipped\n");
      return nullptr;
    }
    dlclose(h);
    auto* out = new Device;
    try {
      out->gpu.emplace(gpu::Gpu::headless());
    } catch (const tesk::Error& e) {
      fprintf(stderr, "no GPU device (%s): every input is skipped\n", e.message().c_str());
      delete out;
      return nullptr;
    }
    out->plain = *out->gpu;
    out->plain->bc_textures = false;
    out->kept.emplace(renderer::Renderer::create(*out->gpu));
    out->decoded.emplace(renderer::Renderer::create(*out->plain));
    return out;
  }();
  return d;
}

const std::vector<uint8_t>& sample_bytes(int form) {
  using namespace tesk::levelfix;
  static const std::vector<uint8_t> forms[3] = {
      assemble(sections_of(sample(), Form::Inline).parts),
      assemble(sections_of(sample(), Form::Embedded).parts),
      assemble(sections_of(sample(), Form::Thin).parts),
  };
  return forms[form];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Device* d = device();
  if (!d) return 0;
  std::vector<uint8_t> bytes;
  if (data[0] == 0 || data[0] > 3) {
    bytes.assign(data + 2, data + size);
  } else {
    bytes = fuzz_flip::flipped(sample_bytes(data[0] - 1), data, size, 2);
  }
  renderer::Renderer& r = data[1] & 0x80 ? *d->decoded : *d->kept;
  std::optional<scene::Scene> s;
  try {
    auto lf = tesk::file::LevelFile::read_image(bytes, "fuzz");
    s.emplace(scene::Scene::load(r, lf));
  } catch (const tesk::Error&) {
    return 0;
  }
  camera::Camera cam;
  cam.fov = 90;
  cam.yaw = double(data[1] & 0x70) * 3;
  if (!s->views.empty()) cam.position = {s->views[0].x, s->views[0].y, s->views[0].z};
  renderer::RenderView view;
  view.mode = data[1] % 12;
  auto target = stills::Target::create(r.gpu, {64, 64});
  gpu::Encoder enc(r.gpu.device, "frame");
  bool measured = r.encode(enc, &*s, cam, view, target.view, {64, 64});
  overlay::Overlay o;
  o.aabb(true, {-10, -10, -10}, {10, 10, 10}, {1, 1, 1, 0.5f});
  r.encode_overlay(enc, &*s, view, o, {}, true, target.view);
  stills::read_back(r.gpu, enc, target);
  if (measured) r.calibrate(*s);
  return 0;
}
