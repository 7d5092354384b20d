#include "shell/rgba.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <span>

#include "bc/bc.h"
#include "core/error.h"
#include "core/unfilled.h"

namespace tesk_app::ui {
namespace {

// A compressed picture cannot hold more pixels than this per stored byte (deflate tops
// out near 1032 to 1, and a baseline JPEG spends at least a bit per 8×8 block), so a
// header claiming more is refused before its buffer is made.
constexpr uint64_t MAX_PIXELS_PER_BYTE = 1100;

// Sizes the buffer a decoder then writes whole: a picture of its own, or the caller's
// buffer reused (no zero fill, no allocation once it has held a picture this large).
using Sizer = void (*)(std::vector<uint8_t>&, size_t);
void own_buffer(std::vector<uint8_t>& px, size_t n) { px = std::vector<uint8_t>(n); }
void reused_buffer(std::vector<uint8_t>& px, size_t n) {
  if (n > px.capacity()) px.clear();  // a larger buffer, with nothing of the old one copied
  tesk::resize_unfilled(px, n);
}

bool size_ok(uint64_t w, uint64_t h, size_t stored, bool compressed, uint64_t max_texels) {
  if (w > MAX_SIDE || h > MAX_SIDE || w * h > std::min(MAX_TEXELS, max_texels)) return false;
  return !compressed || w * h <= uint64_t(stored) * MAX_PIXELS_PER_BYTE;
}

bool decode_png(std::span<const uint8_t> bytes, uint64_t max_texels, Rgba& out, Sizer sized) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return false;
  // Limits go in before the header is read, so no size taken from it is trusted.
  spng_set_image_limits(ctx.get(), MAX_SIDE, MAX_SIDE);
  spng_set_chunk_limits(ctx.get(), 1u << 24, 1u << 26);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  int r = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (r == 0) r = spng_get_ihdr(ctx.get(), &ihdr);
  if (r != 0 || ihdr.width == 0 || ihdr.height == 0) return false;
  if (!size_ok(ihdr.width, ihdr.height, bytes.size(), true, max_texels)) return false;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return false;
  if (size != size_t(ihdr.width) * ihdr.height * 4) return false;
  sized(out.pixels, size);
  out.width = ihdr.width, out.height = ihdr.height;
  return spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
}

bool decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_texels, Rgba& out, Sizer sized) {
  if (bytes.size() > 0xFFFFFFFFu) return false;
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return false;
  int w = 0, h = 0, sub = 0, cs = 0;
  auto* data = const_cast<unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &cs) != 0)
    return false;
  if (w <= 0 || h <= 0 || !size_ok(uint64_t(w), uint64_t(h), bytes.size(), true, max_texels)) return false;
  sized(out.pixels, size_t(w) * size_t(h) * 4);
  out.width = uint32_t(w), out.height = uint32_t(h);
  return tjDecompress2(tj.get(), data, static_cast<unsigned long>(bytes.size()), out.pixels.data(), w, 0, h,
                       TJPF_RGBA, TJFLAG_STOPONWARNING) == 0;
}

bool starts_with(std::span<const uint8_t> b, std::initializer_list<uint8_t> magic) {
  if (b.size() < magic.size()) return false;
  size_t i = 0;
  for (uint8_t m : magic)
    if (b[i++] != m) return false;
  return true;
}

bool decode(const tesk::BakedImage& image, uint64_t max_texels, Rgba& out, Sizer sized) {
  const uint64_t w = image.width, h = image.height;
  const std::span<const uint8_t> bytes(image.bytes);
  switch (image.encoding) {
    case tesk::ImageEncoding::Rgba8: {
      // Bounded by the stored bytes, so no cap on the claimed size is needed.
      const uint64_t n = w * h * 4;  // cannot wrap: both factors are below 2^32
      if (uint64_t(bytes.size()) < n || w * h > max_texels) return false;
      out.pixels.assign(bytes.begin(), bytes.begin() + n);
      out.width = image.width, out.height = image.height;
      return true;
    }
    case tesk::ImageEncoding::Png:
    case tesk::ImageEncoding::Jpeg:
      // The contents say which it is, whatever the record claims.
      if (starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return decode_png(bytes, max_texels, out, sized);
      if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return decode_jpeg(bytes, max_texels, out, sized);
      return false;
    default: break;
  }
  const auto block = tesk::bc::block_of(image.encoding);
  if (!block || !size_ok(w, h, bytes.size(), false, max_texels)) return false;
  try {
    std::vector<uint8_t> px = tesk::bc::decode(*block, image.width, image.height, bytes);
    const uint64_t n = w * h * 4;
    if (uint64_t(px.size()) < n) return false;
    px.resize(n);
    out.pixels = std::move(px);
    out.width = image.width, out.height = image.height;
    return true;
  } catch (const tesk::Error&) {
    return false;
  }
}

}  // namespace

std::optional<Rgba> rgba(const tesk::BakedImage& image, uint64_t max_texels) {
  Rgba out;
  if (!decode(image, max_texels, out, own_buffer)) return std::nullopt;
  return out;
}

bool rgba_into(const tesk::BakedImage& image, Rgba& out, uint64_t max_texels) {
  if (decode(image, max_texels, out, reused_buffer)) return true;
  out.width = out.height = 0;
  out.pixels.clear();
  return false;
}

}  // namespace tesk_app::ui
