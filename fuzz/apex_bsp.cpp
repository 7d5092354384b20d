// Apex rBSP lumps over arbitrary bytes: the first 2064 bytes are the header, then each
// lump is an index byte, a u16 length and that many bytes. Then `surface_name` of every
// texture-data record, `mesh_corners` of every mesh and the static-prop lump.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "engines/apex/bsp/bsp.h"
#include "engines/apex/sprp/sprp.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    size_t head = size < bsp::HEADER_SIZE ? size : bsp::HEADER_SIZE;
    bsp::Rbsp r = bsp::Rbsp::from_header("fuzz", std::span<const uint8_t>(data, head));
    size_t at = head;
    while (at + 3 <= size) {
      uint8_t lump = data[at];
      uint16_t n;
      std::memcpy(&n, data + at + 1, 2);
      at += 3;
      size_t take = n < size - at ? n : size - at;
      r.put(lump, std::vector<uint8_t>(data + at, data + at + take));
      at += take;
    }
    if (auto td = r.bytes(0x02))
      for (size_t i = 0; i <= td->size() / 16; ++i) r.surface_name(i);
    try {
      if (auto props = sprp::read(r))
        for (const auto& p : props->props) (void)p.model();
    } catch (const tesk::Error&) {
    }
    for (const auto& m : bsp::meshes(r)) {
      try {
        auto c = r.mesh_corners(m);
        if (c.size() != 3u * m.triangle_count) __builtin_trap();
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
