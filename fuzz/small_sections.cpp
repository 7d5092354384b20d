// Every small section decoder, and the block decoders, over arbitrary bytes. The first
// byte picks the decoder; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "bc/bc.h"
#include "codec/acoustics.h"
#include "codec/cameras.h"
#include "codec/entities.h"
#include "codec/image_table.h"
#include "codec/minimap.h"
#include "codec/shots.h"
#include "codec/sites.h"
#include "codec/skies.h"
#include "core/error.h"
#include "core/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static bool once = (tesk::pool::set_threads(1), true);
  (void)once;
  std::span<const uint8_t> in(data + 1, size - 1);
  try {
    switch (data[0] % 13) {
      case 0: tesk::codec::images_decode(in); break;
      case 1: tesk::codec::image_refs_decode(in); break;
      case 2: tesk::codec::skies_decode(in); break;
      case 3: tesk::codec::sky_refs_decode(in); break;
      case 4: tesk::codec::minimap_decode(in); break;
      case 5: tesk::codec::cameras_decode(in); break;
      case 6: tesk::codec::shots_decode(in); break;
      case 7: tesk::codec::sites_decode(in); break;
      case 8: tesk::codec::entities_decode(in); break;
      case 9: tesk::codec::acoustics_decode(in); break;
      case 10:
        tesk::codec::optional_cameras_from_json(
            std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
        break;
      case 11: {
        // Block data: a small extent from the next two bytes, then the blocks.
        if (in.size() < 3) break;
        auto block = static_cast<tesk::bc::Block>(in[0] % 7);
        uint32_t w = in[1] % 33, h = in[2] % 33;
        tesk::bc::decode(block, w, h, in.subspan(3));
        break;
      }
      case 12: {
        if (in.size() < 2) break;
        tesk::bc::decode_hdr(in[0] % 33, in[1] % 33, in.subspan(2));
        break;
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
