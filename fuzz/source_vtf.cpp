// VTF textures over arbitrary bytes: the header, the decoded image and the cube faces
// are each a value or an error, and every image is exactly as large as its header says.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source/vtf/vtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vtf = tesk_bake::source::vtf;
  const std::span<const uint8_t> bytes(data, size);
  vtf::Header h;
  try {
    h = vtf::header(bytes);
  } catch (const tesk::Error&) {
    return 0;
  }
  try {
    const vtf::Image img = vtf::decode(bytes);
    if (img.width != h.width || img.height != h.height) __builtin_trap();
    if (img.rgba.size() != size_t(h.width) * h.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    const vtf::CubeFaces c = vtf::cube_faces(bytes);
    for (const auto& f : c.faces)
      if (f.size() != size_t(c.size) * c.size * 3) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
