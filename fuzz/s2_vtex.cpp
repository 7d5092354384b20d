// VTEX textures over arbitrary bytes: the header, then every decoder at small limits;
// each gives images of the size it claims, or an Error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/source2/resources/texture/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  std::optional<resource::Resource> r;
  try {
    r = resource::Resource::parse(std::vector<uint8_t>(data, data + size));
    (void)texture::parse_header(*r);
  } catch (const tesk::Error&) {
    return 0;
  }
  auto guard = [](auto&& f) {
    try {
      f();
    } catch (const tesk::Error&) {
    }
  };
  guard([&] {
    auto img = texture::decode(*r, 16);
    if (img.pixels.size() != size_t(img.width) * img.height * 4) __builtin_trap();
  });
  guard([&] {
    auto h = texture::decode_hdr(*r, 8);
    if (h.rgb.size() != size_t(h.width) * h.height * 3) __builtin_trap();
  });
  guard([&] {
    if (texture::cubemap_hdr(*r, 8).size() != 6) __builtin_trap();
  });
  guard([&] { (void)texture::cubemap_array_hdr(*r, 3); });
  return 0;
}
