// Halo 2 bitmaps: pixel bytes from "textures.dat" (zlib and stored segments) or from
// the map cache, cut into mip levels, decoded to RGBA8, and DXT1/DXT5 levels kept as
// they are so they need no re-encoding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/halo2/tags/tags.h"
#include "engines/halo2/vfs/vfs.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::halo2::texture {

inline constexpr uint32_t MAX_SEGMENTS = 4096;
inline constexpr uint32_t MAX_LEVELS = 16;

struct Level {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// The format's name ("unknown" for codes outside the table).
const char* format_name(int16_t format);
// Bytes of one width x height image of the format; none for unknown formats.
std::optional<uint64_t> image_bytes(int16_t format, uint32_t width, uint32_t height);

// The pixel bytes of a bitmap: from `textures` when given (only the segments needed for
// its levels are read), else the cache bytes at its offset.
std::vector<uint8_t> read_pixels(const std::optional<std::filesystem::path>& textures,
                                 std::span<const uint8_t> cache, const tags::BitmapData& bitmap);
// The cache file a bitmap's location bits send its pixels to ("mainmenu.map",
// "shared.map", "single_player_shared.map"); empty for the cache that holds the tag.
std::string_view location_file(const tags::BitmapData& bitmap);
// The pixel bytes of a bitmap of `maps` whose tag lives in the cache bytes `own`: through
// `read_pixels` with `own` when its location bits name no other file; else from
// textures.dat when that serves it, else from the cache file the bits name. Fails with
// "bitmap pixels live in {}, which is not in {}" (the file, the folder) when neither can
// serve them: never read from the wrong file.
std::vector<uint8_t> read_bitmap(const vfs::Maps& maps, std::span<const uint8_t> own, const tags::BitmapData& bitmap);
std::vector<Level> levels(const tags::BitmapData& bitmap, std::span<const uint8_t> pixels);
bake::atlas::RgbaImage decode_level(int16_t format, uint32_t width, uint32_t height, std::span<const uint8_t> bytes);
bake::atlas::Loaded load(const tags::BitmapData& bitmap, std::span<const uint8_t> pixels);

}  // namespace tesk_bake::halo2::texture
