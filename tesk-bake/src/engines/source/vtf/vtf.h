// Source textures (VTF, versions 7.0 to 7.5): the image formats, the header, and the
// pixels of the largest mip level: as 8-bit RGBA for ordinary textures, as six faces of
// linear RGB floats for environment maps. Pure functions of the file's bytes; failures
// raise tesk::Error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk_bake::source::vtf {

// The image formats in this program's order (the file's number in `index()`): P8 has
// none, UVLX8888 (file 26) stands before the two 16-bit-per-channel formats.
struct Format {
  enum Value : uint8_t {
    RGBA8888, ABGR8888, RGB888, BGR888, RGB565, I8, IA88,
    A8, RGB888_BLUESCREEN, BGR888_BLUESCREEN, ARGB8888, BGRA8888, DXT1, DXT3, DXT5,
    BGRX8888, BGR565, BGRX5551, BGRA4444, DXT1_ONEBITALPHA, BGRA5551, UV88, UVWQ8888,
    UVLX8888, RGBA16161616F, RGBA16161616,
  };
  static constexpr size_t COUNT = 26;
  Value value = RGBA8888;

  constexpr Format() = default;
  constexpr Format(Value v) : value(v) {}  // NOLINT: a format is its value
  constexpr operator Value() const { return value; }

  // The format of a header's number: "vtf format P8 is not supported" for 7, "unknown
  // vtf image format {}" above 26.
  static Format from_index(uint32_t n);
  // Bytes of one width x height image: DXT formats in whole 4x4 blocks (0 counts as 1),
  // the others bytes per texel x width x height.
  static uint64_t size(Format f, uint32_t width, uint32_t height);
  // The file's format number.
  uint32_t index() const;
  bool is_block() const { return value == DXT1 || value == DXT3 || value == DXT5 || value == DXT1_ONEBITALPHA; }
  bool is_hdr() const { return value == RGBA16161616F || value == RGBA16161616; }
};

inline constexpr uint32_t ENVMAP_FLAG = 0x4000;

struct Header {
  std::optional<uint32_t> hi_res_offset;  // 7.3 on: the resource tagged 0x30 0 0 (the last)
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t header_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t flags = 0;
  uint32_t frames = 1;  // at least 1
  uint32_t mips = 1;    // at least 1
  uint32_t low_format = 0;
  uint32_t low_width = 0;
  uint32_t low_height = 0;
  uint32_t depth = 1;  // at least 1; 1 before 7.2
  Format format;
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// The six faces of an environment map: size x size x 3 linear floats each, file order.
struct CubeFaces {
  uint32_t size = 0;
  std::array<std::vector<float>, 6> faces;
};

// The header: "vtf header is truncated", "not a vtf file", "unsupported vtf version
// {}.{}", "vtf has no high-res image resource", "vtf has zero size", the format errors.
Header header(std::span<const uint8_t> bytes);

// Where the high-resolution data begins: the resource offset, else the header size plus
// the low-resolution image (DXT1-sized unless its format is 0 or 0xFFFFFFFF).
uint64_t image_start(const Header& h);

// Faces stored per frame: 1 without the environment-map flag, else 7 or 6 by the exact
// file length, else 7 before 7.5 and 6 from it.
uint32_t face_count(const Header& h, uint64_t file_length, uint64_t image_start);

// The largest mip level of the first frame, face and slice: "vtf image data is
// truncated" when the file does not hold it.
Image decode(std::span<const uint8_t> bytes);

// The six faces of the largest level of an environment map: "vtf is not an environment
// map", "a cube face is {}x{}, not square", "cube map has {} faces", "vtf cube face {}
// is truncated". HDR texels as they are; the others from sRGB to linear.
CubeFaces cube_faces(std::span<const uint8_t> bytes);

// One image of exactly `Format::size` bytes to RGBA; DXT through the block decoder ("bad
// block image" when it gives too little). HDR texels are clamped and sRGB-encoded.
Image decode_pixels(Format format, uint32_t width, uint32_t height, std::span<const uint8_t> bytes);

// Linear R, G, B of one 8-byte HDR texel: exact halves, or u16 / 65535 x 16.
std::array<float, 3> hdr_texel(Format format, std::span<const uint8_t, 8> texel);

}  // namespace tesk_bake::source::vtf
