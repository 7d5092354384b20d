// Block-compressed image to RGBA8, for callers holding bare block data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bc/bc.h"

namespace tesk_bake::bcdecode {

// One mip of `kind` blocks to width x height x 4 bytes; refuses sizes over the decode cap.
std::vector<uint8_t> decode(tesk::bc::Block kind, uint32_t width, uint32_t height, std::span<const uint8_t> bytes);

}  // namespace tesk_bake::bcdecode
