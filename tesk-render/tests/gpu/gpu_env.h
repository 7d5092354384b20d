// GPU tests run on Mesa's CPU driver under the validation layer with synchronization
// checks; every message the layer sends counts as a GPU error and fails the test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu.h"

namespace gpu_test {

// The headless device of this test binary, opened once; none (with the reason) when the
// machine has no Vulkan loader.
const tesk_render::gpu::Gpu* device(std::string* why = nullptr);

// Messages logged under tesk_render::gpu since the last call ("GPU error: ...").
std::vector<std::string> take_errors();

}  // namespace gpu_test

#define GPU_OR_SKIP(name)                                       \
  std::string why_##name;                                       \
  const tesk_render::gpu::Gpu* name = gpu_test::device(&why_##name); \
  if (!name) GTEST_SKIP() << why_##name;                        \
  gpu_test::take_errors()
