// Level images as pixels the GUI can show: the one decoder of the application's
// pictures (thumbnails, the Inspect view, the light-grid colours of the viewport).
// Runs on any thread; touches nothing of the UI.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bc/image.h"

namespace tesk_app::ui {

// Straight-alpha RGBA8, 4 bytes per pixel, rows top to bottom; pixels.size() is
// width × height × 4.
struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Sides above this, or more texels than MAX_TEXELS, are not decoded.
inline constexpr uint32_t MAX_SIDE = 16384;
inline constexpr uint64_t MAX_TEXELS = uint64_t{1} << 28;

// The first mip (first layer) of `image` as RGBA8, or none when it does not decode.
// Raw RGBA8 takes the first width × height × 4 stored bytes (none when fewer are
// stored); block formats go through tesk::bc::decode (an error or a short result gives
// none); PNG and JPEG are recognised by their contents and keep the decoded picture's
// own size, whatever the record claims. A block, PNG or JPEG image whose size passes
// MAX_SIDE or MAX_TEXELS, or that claims more pixels than its bytes could hold, gives
// none before any pixel buffer is made; so does any image of more than `max_texels`
// pixels. Never throws for bad bytes.
std::optional<Rgba> rgba(const tesk::BakedImage& image, uint64_t max_texels = MAX_TEXELS);

// The same into `out`, whose buffer is reused: sized without a zero fill (the decoders
// write every byte), so a caller decoding picture after picture into one Rgba allocates
// only when a picture is larger than any before. False where `rgba` gives none, `out`
// then empty (its buffer kept).
bool rgba_into(const tesk::BakedImage& image, Rgba& out, uint64_t max_texels = MAX_TEXELS);

// Whether `rgba` takes `image` for a JPEG (by its contents, whatever the record claims).
bool is_jpeg(const tesk::BakedImage& image);

// A JPEG's pixels band by band, for a caller that uses each row once and need not hold
// the whole picture: `start(width, height)` once the header passes the checks of `rgba`,
// then `rows(pixels, n, stride)` for each next band of n rows, top to bottom, the rows
// `stride` bytes apart, each width × 4 bytes of what `rgba` gives. True exactly where `rgba` gives a picture for these bytes
// as a JPEG; false on bad bytes, possibly after some bands were given. Never throws for
// bad bytes (what the callbacks throw passes through).
bool jpeg_rows(std::span<const uint8_t> bytes, const std::function<void(uint32_t, uint32_t)>& start,
               const std::function<void(const uint8_t*, uint32_t, size_t)>& rows, uint64_t max_texels = MAX_TEXELS);

}  // namespace tesk_app::ui
