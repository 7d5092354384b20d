// Internals shared by the block encoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk_bake::bcenc {

// A band of a padded image: `rows` rows of `width` texels, `stride` bytes apart.
struct Surface {
  const uint8_t* texels;
  uint32_t width;
  uint32_t rows;
  size_t stride;
};

// Rows per band for a padded height on `threads` threads: about two bands per
// thread, a multiple of 4, at least 16.
uint32_t band_rows(uint32_t padded_height, size_t threads);

}  // namespace tesk_bake::bcenc
