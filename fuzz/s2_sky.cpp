// Sky cubes over arbitrary bytes: the first byte picks the solve flag and where the
// rest splits into the material and its texture, both read through load_cube at a limit
// of 16. Every cube ends square and at most 16 a side, or in an Error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/sky/sky.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size < 3) return 0;
  const bool solve = data[0] & 1;
  const size_t split = 1 + std::min<size_t>(size - 1, size_t(data[1]) << 4 | (data[0] >> 4));
  const std::vector<uint8_t> material(data + 2, data + std::max<size_t>(split, 2));
  const std::vector<uint8_t> texture(data + std::max<size_t>(split, 2), data + size);
  auto read = [&](std::string_view n) -> std::optional<resource::Resource> {
    return resource::Resource::parse(n.ends_with(".vmat") ? material : texture);
  };
  try {
    const tesk_bake::cubemap::Cube c = sky::load_cube(read, "materials/skybox/f.vmat", 16, {1, 0.5f, 2}, solve);
    if (c.size == 0 || c.size > 16) __builtin_trap();
    for (const auto& f : c.faces)
      if (f.size() != size_t(c.size) * c.size * 3) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
