// NAV files over arbitrary bytes: the named areas are a list or an error, and their
// place boxes are ordered by name with every box the right way round.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source/nav/nav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nav = tesk_bake::source::nav;
  std::vector<nav::Area> areas;
  try {
    // A lower cell cap keeps one input's memory small.
    areas = nav::areas(std::span<const uint8_t>(data, size), 1 << 16);
  } catch (const tesk::Error&) {
    return 0;
  }
  const auto boxes = nav::place_boxes(areas);
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (i > 0 && boxes[i].place < boxes[i - 1].place) __builtin_trap();
    for (int k = 0; k < 2; ++k)
      if (!(boxes[i].mins[k] < boxes[i].maxs[k])) __builtin_trap();
  }
  return 0;
}
