// The minimap section: a top-down plan of the level and overlays marking sites on it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bc/image.h"

namespace tesk {

struct MinimapOverlay {
  std::vector<uint32_t> sites;  // positions in the level's sites; never empty when stored
  uint32_t x = 0;               // the mask's first texel on the plan (column, row)
  uint32_t y = 0;
  BakedImage mask;  // PNG, wholly inside the plan
  bool operator==(const MinimapOverlay&) const = default;
};

struct BakedMinimap {
  // Low x, low z, high x, high z of the world rectangle the plan covers (y is up).
  std::array<float, 4> bounds{};
  BakedImage image;
  std::vector<MinimapOverlay> overlays;
  bool operator==(const BakedMinimap&) const = default;
};

}  // namespace tesk

namespace tesk::codec {

std::vector<uint8_t> minimap_encode(const BakedMinimap& minimap);
BakedMinimap minimap_decode(std::span<const uint8_t> bytes);

}  // namespace tesk::codec
