// The headless device of a GPU benchmark: Mesa's CPU driver unless VK_ICD_FILENAMES or
// TESK_GPU_ADAPTER already name another. Opened once, on first use, and never destroyed:
// at exit the validation layer's statics may already be gone.
#pragma once

#include <cstdlib>

#include "gpu/gpu.h"

namespace bench_gpu {

inline const tesk_render::gpu::Gpu& device() {
  static const tesk_render::gpu::Gpu* g = [] {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    setenv("TESK_GPU_ADAPTER", "llvmpipe", 0);
    return new tesk_render::gpu::Gpu(tesk_render::gpu::Gpu::headless());
  }();
  return *g;
}

}  // namespace bench_gpu
