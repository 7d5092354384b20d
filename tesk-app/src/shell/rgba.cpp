#include "shell/rgba.h"

#include <spng.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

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

using TjHandle = std::unique_ptr<void, int (*)(tjhandle)>;

// The picture's size by turbojpeg's header read, when it takes the picture and the size
// is within bounds; `tj` is a decompressor.
std::optional<std::pair<int, int>> jpeg_size(const TjHandle& tj, std::span<const uint8_t> bytes, uint64_t max_texels) {
  if (bytes.size() > 0xFFFFFFFFu || !tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, cs = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &cs) != 0)
    return std::nullopt;
  if (w <= 0 || h <= 0 || !size_ok(uint64_t(w), uint64_t(h), bytes.size(), true, max_texels)) return std::nullopt;
  return std::pair{w, h};
}

bool decode_jpeg(std::span<const uint8_t> bytes, uint64_t max_texels, Rgba& out, Sizer sized) {
  TjHandle tj(tjInitDecompress(), tjDestroy);
  const auto size = jpeg_size(tj, bytes, max_texels);
  if (!size) return false;
  const auto [w, h] = *size;
  auto* data = const_cast<unsigned char*>(bytes.data());
  sized(out.pixels, size_t(w) * size_t(h) * 4);
  out.width = uint32_t(w), out.height = uint32_t(h);
  return tjDecompress2(tj.get(), data, static_cast<unsigned long>(bytes.size()), out.pixels.data(), w, 0, h,
                       TJPF_RGBA, TJFLAG_STOPONWARNING) == 0;
}

// libjpeg's errors and warnings both end the decode, as TJFLAG_STOPONWARNING makes
// tjDecompress2 do: a jump back to the call that began it.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_failed(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->back, 1); }
void jpeg_message(j_common_ptr c, int level) {
  if (level < 0) jpeg_failed(c);  // a warning: corrupt or truncated data
}
void jpeg_quiet(j_common_ptr) {}

// The rows handed over at a time: a band that stays in the first-level cache.
constexpr uint32_t JPEG_BAND_ROWS = 8;
// Where each band row starts: libjpeg-turbo's SIMD colour conversion writes a row that
// starts on a 32-byte boundary with non-temporal stores, which send it past the caches
// to memory, just before the caller reads it; a row 16 bytes off one is written through
// the caches. So every row starts 16 bytes past a 64-byte boundary.
constexpr size_t JPEG_ROW_ALIGN = 64, JPEG_ROW_OFFSET = 16;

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

bool is_jpeg(const tesk::BakedImage& image) {
  return (image.encoding == tesk::ImageEncoding::Png || image.encoding == tesk::ImageEncoding::Jpeg) &&
         !starts_with(image.bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) &&
         starts_with(image.bytes, {0xFF, 0xD8, 0xFF});
}

bool jpeg_rows(std::span<const uint8_t> bytes, const std::function<void(uint32_t, uint32_t)>& start,
               const std::function<void(const uint8_t*, uint32_t, size_t)>& rows, uint64_t max_texels) {
  // The header through turbojpeg first, so exactly the pictures it refuses (sampling or
  // colour space it cannot name) are refused here too.
  const auto size = jpeg_size(TjHandle(tjInitDecompress(), tjDestroy), bytes, max_texels);
  if (!size) return false;
  const auto [w, h] = *size;
  thread_local std::vector<uint8_t> band;
  const size_t stride = (size_t(w) * 4 + JPEG_ROW_ALIGN - 1) / JPEG_ROW_ALIGN * JPEG_ROW_ALIGN;
  tesk::resize_unfilled(band, stride * JPEG_BAND_ROWS + JPEG_ROW_ALIGN + JPEG_ROW_OFFSET);
  const auto at0 = reinterpret_cast<uintptr_t>(band.data());
  uint8_t* const first = band.data() + ((JPEG_ROW_OFFSET - at0) & (JPEG_ROW_ALIGN - 1));
  // A decompressor of its own, as tjDecompress2 has: one kept from an earlier picture
  // would keep that picture's tables for a stream that lacks them.
  // Zeroed first, so that destroying it is safe at any point (libjpeg frees nothing
  // while its memory manager is unset).
  struct Decompressor {
    JpegErrors errors{};
    jpeg_decompress_struct d{};
    ~Decompressor() { jpeg_destroy_decompress(&d); }
  } one;
  jpeg_decompress_struct& d = one.d;
  d.err = jpeg_std_error(&one.errors.mgr);
  one.errors.mgr.error_exit = jpeg_failed;
  one.errors.mgr.emit_message = jpeg_message;
  one.errors.mgr.output_message = jpeg_quiet;
  if (setjmp(one.errors.back) != 0) return false;
  jpeg_create_decompress(&d);
  // The settings tjDecompress2 makes for RGBA at full size with no flags but
  // TJFLAG_STOPONWARNING; the rest are libjpeg's defaults, as there.
  jpeg_mem_src(&d, const_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  d.scale_num = d.scale_denom = 1;
  if (d.image_width != JDIMENSION(w) || d.image_height != JDIMENSION(h)) return false;
  jpeg_start_decompress(&d);
  if (d.output_width != JDIMENSION(w) || d.output_height != JDIMENSION(h) || d.output_components != 4) return false;
  start(uint32_t(w), uint32_t(h));
  JSAMPROW at[JPEG_BAND_ROWS];
  for (uint32_t i = 0; i < JPEG_BAND_ROWS; ++i) at[i] = first + size_t(i) * stride;
  while (d.output_scanline < d.output_height) {
    const JDIMENSION n = jpeg_read_scanlines(&d, at, std::min<JDIMENSION>(JPEG_BAND_ROWS, d.output_height - d.output_scanline));
    if (n == 0) return false;  // a memory source never suspends; bounded all the same
    rows(first, uint32_t(n), stride);
  }
  jpeg_finish_decompress(&d);
  return true;
}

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
