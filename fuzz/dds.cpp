// DDS files over arbitrary bytes: `parse`, then `decode` and `loaded` of whatever it
// accepts. The first byte of `from_desc` input picks the DXGI format, two more the size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "images/dds/dds.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::span<const uint8_t> in(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      dds::Dds d = dds::parse(in);
      auto img = dds::decode(d);
      if (img.pixels.size() != size_t(d.width) * d.height * 4) __builtin_trap();
      auto l = dds::loaded(std::move(d));
      l.full();
    } else if (in.size() >= 3) {
      static const uint32_t DXGI[] = {71, 72, 77, 80, 81, 83, 95, 98, 28, 87, 88, 61, 49, 89};
      uint32_t w = 1 + in[1] % 64, h = 1 + in[2] % 64;
      std::vector<std::vector<uint8_t>> mips;
      for (size_t at = 3; at < in.size(); at += 64) mips.emplace_back(in.begin() + at, in.begin() + std::min(in.size(), at + 64 * 4));
      dds::Dds d = dds::from_desc(w, h, DXGI[in[0] % 14], std::move(mips));
      dds::decode(d);
      auto l = dds::loaded(std::move(d));
      std::move(l).encode(0, true, false, false);
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
