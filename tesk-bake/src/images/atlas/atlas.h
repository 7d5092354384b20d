// The bake's pixel work on textures: decoding image files to RGBA8, halving per texture
// use, bleeding colour into transparent texels, and encoding level images (PNG, JPEG or
// block data with mips), with `Loaded` carrying a texture's own bytes while they can
// still be stored as they came.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bc/image.h"
#include "scene/ir/rgba.h"

namespace tesk_bake::bake::atlas {

// What a texture holds; decides halving and the block encoding.
using TexUse = uint8_t;
inline constexpr TexUse USE_ALBEDO = 0;
inline constexpr TexUse USE_NORMAL = 1;
inline constexpr TexUse USE_ORM = 2;
inline constexpr TexUse USE_EMISSIVE = 3;
inline constexpr TexUse USE_SPECULAR = 4;
inline constexpr TexUse USE_DETAIL = 5;
inline constexpr TexUse USE_LIGHTMAP = 6;
inline constexpr TexUse USE_DIRECTION = 7;
inline constexpr TexUse USE_PLANE = 8;

// Most texels one decoded image may have (16384 x 16384); bigger headers are refused
// before any pixel buffer is made.
inline constexpr uint64_t MAX_TEXELS = uint64_t(1) << 28;

// An image file exactly as read (Png or Jpeg).
struct SourceFile {
  std::vector<uint8_t> bytes;
  tesk::ImageEncoding encoding = tesk::ImageEncoding::Png;
};

// Block-compressed mips as they came, largest first.
struct SourceBlocks {
  std::vector<std::vector<uint8_t>> mips;
  uint32_t width = 0;
  uint32_t height = 0;
  tesk::ImageEncoding encoding = tesk::ImageEncoding::Bc1;
};

using SourceImage = std::variant<SourceFile, SourceBlocks>;

struct Encoded;

// A texture on its way to encoding. Whoever changes `pixels` drops `source`.
struct Loaded {
  RgbaImage pixels;
  std::optional<SourceImage> source;

  // Brings the pixels to the block data's full size; leaves everything as it was on error.
  void full();
  // Decides whether the source can be stored as it came, else encodes the pixels.
  Encoded encode(TexUse use, bool alpha_matters, bool mips, bool legacy) &&;
};

struct Encoded {
  tesk::BakedImage image;
  bool kept_as_found = false;
};

// Decodes a PNG, JPEG or TGA file chosen by the path's lower-case extension.
RgbaImage decode(std::string_view path, std::span<const uint8_t> bytes);
// Decodes, halves (as albedo) while a side is over `limit` (0: no limit) and keeps a
// PNG or JPEG file as the source when it was not halved.
Loaded load_texture(std::string_view path, std::vector<uint8_t> bytes, uint32_t limit);
// 2x2 box filter to max(1, w/2) x max(1, h/2), per use's colour handling.
RgbaImage downsample(const RgbaImage& image, TexUse use);
// Spreads colour into alpha-0 texels, one texel per pass, at most `passes` (0: no
// limit); alpha never changes. True when any texel changed.
bool bleed_alpha_edges(RgbaImage& image, uint32_t passes);
// The first mip of the first layer of a level image as RGBA8.
RgbaImage decode_baked(const tesk::BakedImage& image);

// An RGBA PNG of the image, rows filtered on the pool; the bytes are libspng's at
// compression level 9 with every filter tried. Sizes it refuses fail with its message.
tesk::BakedImage encode_png(const RgbaImage& image);
// The same bytes from libspng itself, for tests to hold `encode_png` against.
std::vector<uint8_t> png_reference_bytes(const RgbaImage& image);

// `encode_png`'s bytes for an image whose rows become final a band at a time, so that
// its one zlib stream runs while later rows are still being made. `filter` takes any
// band whose rows and the row above it are final, from any thread, bands apart from one
// another; `deflate_to` feeds the filtered rows before a row into the stream in order,
// one caller at a time. The image must outlive the stream and keep its size.
class PngStream {
 public:
  // Sides from 1 to 2^31 - 1.
  explicit PngStream(const RgbaImage& image);
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  void filter(size_t y0, size_t y1);
  void deflate_to(size_t y);
  // Every row deflated: the image.
  tesk::BakedImage finish();

 private:
  struct Zlib;
  const RgbaImage& image_;
  std::vector<uint8_t> filtered_;
  std::vector<uint8_t> png_;
  std::unique_ptr<Zlib> z_;
  size_t fed_ = 0;  // rows in the stream
};
// The first width x height texels as an RGBA PNG file at `path`, written whole through a
// temporary file beside it; errors carry "write {path}".
void write_png(const RgbaImage& image, const std::string& path);
tesk::BakedImage encode_jpeg(const RgbaImage& image);
tesk::BakedImage encode_blocks(const RgbaImage& image, TexUse use, bool alpha, bool mips);

// The colour space and block encoding `encode_blocks` gives a use.
tesk::ColorSpace use_color_space(TexUse use);
tesk::ImageEncoding use_block_encoding(TexUse use);
// Whether block data of `encoding` may be stored unchanged for `use`.
bool use_keeps(TexUse use, tesk::ImageEncoding encoding);

}  // namespace tesk_bake::bake::atlas
