// Camera list text over arbitrary bytes: parsing either fails with an error or gives
// cameras that pass every row check.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "passes/cameras/cameras.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& c : tesk_bake::cameras::parse(text)) {
      if (c.name.empty() || c.name.size() > tesk::CAMERA_NAME_CAP) __builtin_trap();
      if (!(c.fov_x >= 1 && c.fov_x <= 179) || !std::isfinite(c.yaw) || !std::isfinite(c.pos.x)) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
