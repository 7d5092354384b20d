// A Battlefront II texture chunk over arbitrary payload bytes: a loaded texture holds
// exactly width x height RGBA8 texels.
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "engines/swbf2/texture/texture.h"

using namespace tesk_bake::swbf2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto t = texture::load({{data, size}, 0, ucfb::kind_of("tex_")});
    if (t.pixels.pixels.size() != uint64_t(t.pixels.width) * t.pixels.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
