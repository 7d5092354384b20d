#include <spng.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "bc/bc.h"
#include "core/error.h"
#include "core/unfilled.h"
#include "images/atlas/atlas.h"

namespace tesk_bake::bake::atlas {

namespace {

// 8 bits a byte, 64 texels a block, 16 blocks of the image for each block of a component
// sampled at a quarter of each side.
constexpr uint64_t JPEG_TEXELS_PER_BYTE = 8 * 64 * 16;

void check_size(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) tesk::fail("image of {}x{} has no pixels", w, h);
  if (w * h > MAX_TEXELS) tesk::fail("image of {}x{} is over the {} texel cap", w, h, MAX_TEXELS);
}

RgbaImage decode_png(std::span<const uint8_t> bytes) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) tesk::fail("out of memory");
  // Limits go in before the header is read, so no size taken from it is trusted.
  spng_set_image_limits(ctx.get(), 1u << 28, 1u << 28);
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  int r = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr;
  if (r == 0) r = spng_get_ihdr(ctx.get(), &ihdr);
  if (r) tesk::fail("png: {}", spng_strerror(r));
  check_size(ihdr.width, ihdr.height);
  // Deflate expands at most about 1032 to 1, so a header claiming more pixels than the
  // file can hold is refused before its buffer is made.
  if (uint64_t(ihdr.width) * ihdr.height > uint64_t(bytes.size()) * 1100)
    tesk::fail("png: {}x{} pixels cannot come from {} bytes", ihdr.width, ihdr.height, bytes.size());
  size_t size = 0;
  r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (r) tesk::fail("png: {}", spng_strerror(r));
  RgbaImage img;
  img.width = ihdr.width;
  img.height = ihdr.height;
  img.pixels.resize(size);
  r = spng_decode_image(ctx.get(), img.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (r) tesk::fail("png: {}", spng_strerror(r));
  return img;
}

RgbaImage decode_jpeg(std::span<const uint8_t> bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) tesk::fail("jpeg: {}", tjGetErrorStr2(nullptr));
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), (unsigned long)bytes.size(), &w, &h, &sub, &cs) != 0)
    tesk::fail("jpeg: {}", tjGetErrorStr2(tj.get()));
  if (w <= 0 || h <= 0) tesk::fail("jpeg: bad size");
  check_size(uint64_t(w), uint64_t(h));
  // A Huffman-coded scan spends at least one bit on each 8x8 block of the components it
  // codes, and a component may be sampled down to 1/16 of the image: a header claiming
  // more texels than that per byte of file is refused before any buffer is made.
  if (uint64_t(w) * uint64_t(h) > uint64_t(bytes.size()) * JPEG_TEXELS_PER_BYTE)
    tesk::fail("jpeg: {}x{} pixels cannot come from {} bytes", w, h, bytes.size());
  if (cs == TJCS_CMYK || cs == TJCS_YCCK) tesk::fail("jpeg: CMYK images are not decoded");
  RgbaImage img;
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  img.pixels = tesk::unfilled_bytes(size_t(w) * size_t(h) * 4);
  if (tjDecompress2(tj.get(), bytes.data(), (unsigned long)bytes.size(), img.pixels.data(), w, 0, h, TJPF_RGBA,
                    TJFLAG_STOPONWARNING) != 0)
    tesk::fail("jpeg: {}", tjGetErrorStr2(tj.get()));
  return img;
}

RgbaImage decode_tga(std::span<const uint8_t> bytes) {
  if (bytes.size() > size_t(INT32_MAX)) tesk::fail("tga: file too large");
  // The decoder behind this sniffs formats; a colour-map type of 0 or 1 and a known image
  // type keep it to TGA (no other format it reads can start that way).
  if (bytes.size() < 18 || bytes[1] > 1 || !(bytes[2] == 1 || bytes[2] == 2 || bytes[2] == 3 || bytes[2] == 9 ||
                                             bytes[2] == 10 || bytes[2] == 11))
    tesk::fail("tga: not a TGA file");
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp))
    tesk::fail("tga: {}", stbi_failure_reason() ? stbi_failure_reason() : "unreadable");
  check_size(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)));
  // A run-length packet covers at most 128 texels in two bytes or more.
  if (uint64_t(w) * uint64_t(h) > uint64_t(bytes.size()) * 64)
    tesk::fail("tga: {}x{} pixels cannot come from {} bytes", w, h, bytes.size());
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4),
                                              stbi_image_free);
  if (!px) tesk::fail("tga: {}", stbi_failure_reason() ? stbi_failure_reason() : "unreadable");
  RgbaImage img;
  img.width = uint32_t(w);
  img.height = uint32_t(h);
  img.pixels.assign(px.get(), px.get() + size_t(w) * size_t(h) * 4);
  return img;
}

std::string_view extension(std::string_view path) {
  size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

}  // namespace

RgbaImage decode(std::string_view path, std::span<const uint8_t> bytes) {
  std::string_view ext = extension(path);
  RgbaImage (*fn)(std::span<const uint8_t>) = nullptr;
  if (ext == "png") {
    fn = decode_png;
  } else if (ext == "jpg" || ext == "jpeg") {
    fn = decode_jpeg;
  } else if (ext == "tga") {
    fn = decode_tga;
  } else {
    tesk::fail("unknown image extension `{}`", ext);
  }
  return tesk::with_context(fmt::format("decode {}", path), [&] { return fn(bytes); });
}

Loaded load_texture(std::string_view path, std::vector<uint8_t> bytes, uint32_t limit) {
  Loaded out;
  out.pixels = decode(path, bytes);
  bool halved = false;
  if (limit != 0)
    while (out.pixels.width > limit || out.pixels.height > limit) {
      out.pixels = downsample(out.pixels, USE_ALBEDO);
      halved = true;
    }
  std::string_view ext = extension(path);
  if (!halved && (ext == "png" || ext == "jpg" || ext == "jpeg"))
    out.source = SourceFile{std::move(bytes), ext == "png" ? tesk::ImageEncoding::Png : tesk::ImageEncoding::Jpeg};
  return out;
}

void Loaded::full() {
  auto* blocks = source ? std::get_if<SourceBlocks>(&*source) : nullptr;
  if (!blocks) return;
  if (pixels.width == blocks->width && pixels.height == blocks->height) return;
  auto kind = tesk::bc::block_of(blocks->encoding);
  if (!kind) tesk::fail("{} is not a block encoding", tesk::encoding_name(blocks->encoding));
  if (blocks->mips.empty()) tesk::fail("a block image with no mips");
  check_size(blocks->width, blocks->height);
  std::vector<uint8_t> px = tesk::bc::decode(*kind, blocks->width, blocks->height, blocks->mips[0]);
  if (px.size() < size_t(blocks->width) * blocks->height * 4) tesk::fail("bad block image");
  pixels.pixels = std::move(px);
  pixels.width = blocks->width;
  pixels.height = blocks->height;
}

RgbaImage decode_baked(const tesk::BakedImage& image) {
  using tesk::ImageEncoding;
  switch (image.encoding) {
    case ImageEncoding::Rgba8: {
      if (image.bytes.empty() && (image.width == 0 || image.height == 0)) return RgbaImage{};
      uint64_t need = uint64_t(image.width) * image.height * 4;
      if (image.bytes.size() < need) tesk::fail("raw image size");
      RgbaImage out;
      out.width = image.width;
      out.height = image.height;
      out.pixels.assign(image.bytes.begin(), image.bytes.begin() + need);
      return out;
    }
    case ImageEncoding::Png:
    case ImageEncoding::Jpeg:
      return tesk::with_context(fmt::format("decode {}", tesk::encoding_name(image.encoding)), [&] {
        return image.encoding == ImageEncoding::Png ? decode_png(image.bytes) : decode_jpeg(image.bytes);
      });
    default: break;
  }
  auto kind = tesk::bc::block_of(image.encoding);
  if (!kind) tesk::fail("{} is not a block encoding", tesk::encoding_name(image.encoding));
  uint32_t w = std::max(image.width, 1u), h = std::max(image.height, 1u);
  auto off = image.offset(0, 0);
  uint64_t span = uint64_t((w + 3) / 4) * ((h + 3) / 4) * *tesk::block_bytes(image.encoding);
  if (!off || *off > image.bytes.size() || image.bytes.size() - *off < span) tesk::fail("no level {} layer {}", 0, 0);
  check_size(w, h);
  std::vector<uint8_t> px = tesk::bc::decode(*kind, w, h, std::span(image.bytes).subspan(*off, span));
  if (px.size() < size_t(w) * h * 4) tesk::fail("block image size");
  return RgbaImage{std::move(px), w, h};
}

}  // namespace tesk_bake::bake::atlas
