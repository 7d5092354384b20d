// Compiled Source 2 textures (VTEX): the header of the first DATA block, one mip level
// found among the levels stored smallest first after the blocks (raw or one LZ4 block),
// and its decode to 8-bit sRGB RGBA or to linear float RGB for lighting data.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engines/source2/resources/resource/resource.h"
#include "scene/ir/rgba.h"

namespace tesk_bake::source2::texture {

struct VtexHeader {
  uint32_t width = 1, height = 1, depth = 1, mip_count = 1;  // each at least 1
  uint16_t flags = 0;   // 0x10 cube; (flags & 0x60) == 0x20 volume
  uint8_t format = 0;
  std::vector<uint32_t> stored_sizes;  // by level, 0 the largest; may be short or empty

  bool cube() const { return flags & 0x10; }
  bool volume() const { return (flags & 0x60) == 0x20; }
};

// Linear RGB, three floats per texel, row by row.
struct HdrImage {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;
};
using Cube = std::vector<HdrImage>;  // six faces in stored order

using Rgba = bake::atlas::RgbaImage;

// "no DATA block", the cursor's errors, "vtex version {}".
VtexHeader parse_header(const resource::Resource& r);
// Bytes of one face or slice; "vtex format {} is not supported" for codes without a size.
uint64_t mip_bytes(uint8_t format, uint64_t width, uint64_t height);
// The whole level (every face and slice): "mip {} runs past the file ({}+{} of {})",
// "mip {}: lz4: {}" (also for a level that would expand past what LZ4 can give).
std::vector<uint8_t> mip_data(const resource::Resource& r, const VtexHeader& h, uint32_t level);
// One image at width x height (embedded PNG/JPEG keep their own size): "{} bytes for a
// {}x{} mip needing {}", "vtex format {} is not supported", "bad block image", "bad
// image", "embedded png/jpeg" over the codec's error, the block decoder's errors.
Rgba decode_level(const VtexHeader& h, uint32_t width, uint32_t height, std::span<const uint8_t> bytes);
// The first level whose sides are at most max_side (0: level 0), halved while a side is
// still larger.
Rgba decode(const resource::Resource& r, uint32_t max_side);
// Level 0's slices: "slice {} of {} missing".
std::pair<VtexHeader, std::vector<Rgba>> decode_slices(const resource::Resource& r);
// The first level whose sides are at most 2 x max_side, box-reduced by an integer factor.
HdrImage decode_hdr(const resource::Resource& r, uint32_t max_side);
// max(w / factor, 1) x max(h / factor, 1); leftover rows and columns fold into the last
// output row and column. "{} bytes for a {}x{} BC6H mip"; images past the texel cap
// are refused.
HdrImage decode_hdr_downsampled(const VtexHeader& h, uint32_t width, uint32_t height, std::span<const uint8_t> bytes,
                                uint32_t factor);
std::pair<VtexHeader, std::vector<HdrImage>> decode_hdr_slices(const resource::Resource& r);
// "not a cubemap", "cube face {} missing".
Cube cubemap_hdr(const resource::Resource& r, uint32_t max_side);
// "not a cubemap", "{} bytes for {} cubes of {}x{}, needing {}".
std::vector<Cube> cubemap_array_hdr(const resource::Resource& r, uint32_t level);

}  // namespace tesk_bake::source2::texture
