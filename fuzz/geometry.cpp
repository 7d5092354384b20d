// The geometry, materials, props, meta and variants decoders over arbitrary bytes; the
// first byte picks the decoder. Each must fail with an error, never crash, and whatever
// it accepts must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "geometry/geometry.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "geometry/variants.h"

using namespace tesk;

namespace {

template <typename Decode, typename Encode>
void round_trip(std::span<const uint8_t> in, Decode decode, Encode encode) {
  std::vector<uint8_t> once;
  try {
    once = encode(decode(in));
  } catch (const Error&) {
    return;
  }
  std::vector<uint8_t> twice = encode(decode(once));
  if (once != twice) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      round_trip(in, codec::geometry_decode, [](const Geometry& g) { return codec::geometry_encode(g); });
      break;
    case 1:
      // Materials alone: what the decoder makes of them must be what the writer writes.
      round_trip(in, codec::geometry_decode,
                 [](const Geometry& g) { return codec::geometry_encode(g.materials, {}, {}, {}); });
      break;
    case 2:
      round_trip(in, codec::props_decode, codec::props_encode);
      break;
    case 3:
      round_trip(in, codec::meta_decode, [](const LevelInfo& i) { return codec::meta_encode(i.name, i.meta); });
      break;
    case 4:
      round_trip(in, codec::variants_decode, codec::variants_encode);
      break;
  }
  return 0;
}
