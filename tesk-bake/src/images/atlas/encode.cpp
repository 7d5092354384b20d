/*
 * Turns RGBA8 pixels into stored level images: PNG, JPEG or block data with mips. `Loaded::encode`
 * is the entry that chooses between keeping the source bytes and calling one of the encoders. PNG
 * output has two routes, `png_bytes` for a finished image and `PngStream` for one still being
 * made; both filter rows through `filter_line` and must use the same zlib settings and chunk size
 * to give the same bytes. In `PngStream` a row has to be filtered before `deflate_to` passes it,
 * and `finish` comes last.
 */
#include <spng.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "images/atlas/atlas.h"
#include "images/bcenc/bcenc.h"

namespace tesk_bake::bake::atlas {

using tesk::BakedImage;
using tesk::ColorSpace;
using tesk::ImageEncoding;

// Albedo, emissive, specular and detail hold colour and are marked sRGB; the other uses hold plain
// values and stay linear.
tesk::ColorSpace use_color_space(TexUse use) {
  return (use == 0 || use == 3 || use == 4 || use == 5) ? ColorSpace::Srgb : ColorSpace::Linear;
}

tesk::ImageEncoding use_block_encoding(TexUse use) {
  switch (use) {
    case USE_NORMAL: return ImageEncoding::Bc5;
    case USE_LIGHTMAP: return ImageEncoding::Bc6h;
    case USE_PLANE: return ImageEncoding::Bc4;
    default: return ImageEncoding::Bc7;
  }
}

// This accepts more than `use_block_encoding` produces: a normal map may stay Bc1 although a new
// one becomes Bc5. A lightmap is kept only as Bc6h, which `encode_blocks` refuses to make, so
// outside legacy mode it must arrive in that form.
bool use_keeps(TexUse use, tesk::ImageEncoding e) {
  switch (use) {
    case 0:
    case 3:
    case 4:
    case 5: return e == ImageEncoding::Bc1 || e == ImageEncoding::Bc3 || e == ImageEncoding::Bc7;
    case 1: return e == ImageEncoding::Bc1 || e == ImageEncoding::Bc5;
    case 2:
    case 7: return e == ImageEncoding::Bc1 || e == ImageEncoding::Bc7;
    case 6: return e == ImageEncoding::Bc6h;
    case 8: return e == ImageEncoding::Bc4;
    default: return false;
  }
}

namespace {

// Picks the neighbour (a left, b above, c above left) nearest to a + b - c, with ties going to a,
// then b. With a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is
// taken. The estimate can run from -255 to 510, hence int.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Row `row` under filter `f` (0 none, 1 sub, 2 up, 3 average, 4 Paeth) into `out`;
// `prev` is the row above or null for the first. Four bytes a pixel.
void filter_row(const uint8_t* row, const uint8_t* prev, size_t n, int f, uint8_t* out) {
  const size_t left = std::min<size_t>(4, n);
  switch (f) {
    case 0: std::memcpy(out, row, n); break;
    case 1:
      // The first pixel has no left neighbour, which counts as zero, so its bytes go out
      // unchanged.
      std::memcpy(out, row, left);
      // Differences wrap modulo 256: 3 - 5 is stored as 254, and the reader's addition wraps back
      // to 3.
      for (size_t i = 4; i < n; ++i) out[i] = uint8_t(row[i] - row[i - 4]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - (prev ? prev[i] : 0));
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const unsigned a = i >= 4 ? row[i - 4] : 0, b = prev ? prev[i] : 0;
        // The sum is formed in unsigned before halving, so 200 and 100 give 150 and no carry is
        // lost.
        out[i] = uint8_t(row[i] - ((a + b) >> 1));
      }
      break;
    default:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t a = i >= 4 ? row[i - 4] : 0, b = prev ? prev[i] : 0, c = prev && i >= 4 ? prev[i - 4] : 0;
        out[i] = uint8_t(row[i] - paeth(a, b, c));
      }
  }
}

// Reads each byte as a signed difference, so 255 counts as 1 and 128 as 128. Small steps up or
// down thus score low, which is what the filter choice compares.
uint64_t signed_sum(const uint8_t* b, size_t n) {
  uint64_t s = 0;
  for (size_t i = 0; i < n; ++i) s += uint64_t(std::abs(int(int8_t(b[i]))));
  return s;
}

// PNG stores its integers with the high byte first.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t n) {
  put_u32(out, uint32_t(n));
  // Marks the type bytes, because the checksum covers type and data but not the length before
  // them.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (n) out.insert(out.end(), data, data + n);
  put_u32(out, uint32_t(crc32(0, out.data() + start, uInt(n + 4))));
}

// Row y of the image with its filter byte first, as libspng picks the filter: the least
// sum of the bytes read as signed, the first on ties. `trial` holds a row.
void filter_line(const RgbaImage& image, size_t y, uint8_t* trial, uint8_t* out) {
  const size_t n = size_t(image.width) * 4;
  const uint8_t* row = image.pixels.data() + y * n;
  // Row 0 has nothing above it; the null makes the filters treat that row as zeros.
  const uint8_t* prev = y ? row - n : nullptr;
  uint64_t best = UINT64_MAX;
  int pick = 0;
  for (int f = 0; f < 5; ++f) {
    filter_row(row, prev, n, f, trial);
    const uint64_t sum = signed_sum(trial, n);
    // The strict comparison keeps the lower filter number on a tie, which the match with libspng's
    // bytes depends on.
    if (sum < best) {
      best = sum;
      pick = f;
    }
  }
  out[0] = uint8_t(pick);
  // `trial` now holds the last filter tried, not the winner, so the chosen filter runs once more
  // into the output.
  filter_row(row, prev, n, pick, out + 1);
}

void put_header(std::vector<uint8_t>& png, size_t w, size_t h) {
  png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Both sides go in high byte first, then 8 bits a channel, colour type 6 (RGBA), and zeros for
  // deflate, the standard filter set and no interlacing.
  const uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                            uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                            8, 6, 0, 0, 0};
  put_chunk(png, "IHDR", ihdr, sizeof ihdr);
}

// The bytes libspng writes for an RGBA8 image at compression level 9 with every filter
// tried, made with the rows filtered on the pool: each row takes the filter with the
// least sum of its bytes read as signed (the first on ties), and the filtered rows go
// through one zlib stream (level 9, window 15, memory level 8, Z_FILTERED) cut into
// IDAT chunks of 8192 bytes.
std::vector<uint8_t> png_bytes(const RgbaImage& image) {
  const size_t w = image.width, h = image.height, n = w * 4, line = n + 1;
  std::vector<uint8_t> filtered(line * h);
  // Ranges aim at about 64 KiB of filtered data: a 1024 pixel wide image has lines of 4097 bytes
  // and gets 15 rows. Each range writes only its own lines and has its own trial row, so the
  // workers need no lock.
  tesk::pool::for_ranges(h, std::max<size_t>(1, (size_t{1} << 16) / line), [&](size_t y0, size_t y1) {
    std::vector<uint8_t> trial(n);
    for (size_t y = y0; y < y1; ++y) filter_line(image, y, trial.data(), filtered.data() + y * line);
  });

  std::vector<uint8_t> png;
  put_header(png, w, h);
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) tesk::fail("out of memory");
  // Frees zlib's state on every way out, including a failure thrown from the loop.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
  uint8_t chunk[8192];
  z.next_out = chunk;
  z.avail_out = sizeof chunk;
  size_t at = 0;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (z.avail_in == 0 && at < filtered.size()) {
      // zlib counts its input in an unsigned int, so a large image is handed over in pieces of at
      // most 1 GiB.
      const size_t take = std::min<size_t>(filtered.size() - at, size_t{1} << 30);
      z.next_in = filtered.data() + at;
      z.avail_in = uInt(take);
      at += take;
    }
    // Z_FINISH may be given only once the last piece is handed over. It is then repeated, with the
    // output chunk emptied whenever it fills, until zlib reports the end of the stream.
    r = deflate(&z, at < filtered.size() ? Z_NO_FLUSH : Z_FINISH);
    if (r == Z_STREAM_ERROR) tesk::fail("deflate failed");
    // A chunk goes out when full; the last one holds what is left.
    if (z.avail_out == 0 || (r == Z_STREAM_END && z.avail_out < sizeof chunk)) {
      put_chunk(png, "IDAT", chunk, sizeof chunk - z.avail_out);
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
    }
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

std::vector<uint8_t> spng_bytes(const RgbaImage& image) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) tesk::fail("out of memory");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int r = spng_set_ihdr(ctx.get(), &ihdr);
  // Encoding runs only if the header was accepted, so the first error code is the one reported.
  if (!r)
    r = spng_encode_image(ctx.get(), image.pixels.data(), size_t(image.width) * image.height * 4, SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE);
  if (r) tesk::fail("{}", spng_strerror(r));
  size_t len = 0;
  int err = 0;
  // libspng hands this buffer over to the caller, who must release it with free.
  std::unique_ptr<void, void (*)(void*)> buf(spng_get_png_buffer(ctx.get(), &len, &err), std::free);
  if (!buf || err) tesk::fail("{}", spng_strerror(err));
  const uint8_t* p = static_cast<const uint8_t*>(buf.get());
  return std::vector<uint8_t>(p, p + len);
}

}  // namespace

std::vector<uint8_t> png_reference_bytes(const RgbaImage& image) {
  return tesk::with_context("encode png", [&] {
    TESK_ASSERT(image.pixels.size() >= size_t(image.width) * image.height * 4);
    return spng_bytes(image);
  });
}

// The zlib stream of `png_bytes` fed a band at a time: with no flush before the end,
// deflate's output does not depend on how its input was cut.
struct PngStream::Zlib {
  z_stream z{};
  // `z` points into this buffer, and zlib's state points back at `z`, so the object must stay at
  // one address; `PngStream` therefore holds it through a pointer.
  uint8_t chunk[8192];
  Zlib() {
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) tesk::fail("out of memory");
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
  }
  ~Zlib() { deflateEnd(&z); }
  // Feeds [p, p + n), the end of the stream when `last`, putting out each IDAT chunk
  // as it fills (and the part-full one at the end).
  void feed(std::vector<uint8_t>& png, const uint8_t* p, size_t n, bool last) {
    size_t at = 0;
    int r = Z_OK;
    // Without the end, deflate has taken a band once its input is used up; with it, the
    // stream runs to its end.
    while (last ? r != Z_STREAM_END : at < n || z.avail_in != 0) {
      if (z.avail_in == 0 && at < n) {
        const size_t take = std::min<size_t>(n - at, size_t{1} << 30);
        // The cast only suits zlib's non-const field; deflate does not write to its input.
        z.next_in = const_cast<uint8_t*>(p + at);
        z.avail_in = uInt(take);
        at += take;
      }
      // A band that is not the last may leave bytes inside zlib or in the part-full chunk; they
      // come out in later calls. The call from `finish` has no input at all, so at == n holds at
      // once and it goes straight to Z_FINISH.
      r = deflate(&z, last && at == n ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR) tesk::fail("deflate failed");
      // A chunk goes out when full; the last one holds what is left.
      if (z.avail_out == 0 || (r == Z_STREAM_END && z.avail_out < sizeof chunk)) {
        put_chunk(png, "IDAT", chunk, sizeof chunk - z.avail_out);
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
      }
    }
  }
};

PngStream::PngStream(const RgbaImage& image) : image_(image) {
  TESK_ASSERT(image.width > 0 && image.height > 0 && image.width <= 0x7FFFFFFFu && image.height <= 0x7FFFFFFFu);
  TESK_ASSERT(image.pixels.size() >= size_t(image.width) * image.height * 4);
  // The buffer's contents mean nothing until `filter` has written a row, so the caller must filter
  // each row before `deflate_to` reaches it; nothing here checks that.
  filtered_ = tesk::unfilled_bytes((size_t(image.width) * 4 + 1) * image.height);
  put_header(png_, image.width, image.height);
  z_ = std::make_unique<Zlib>();
}

PngStream::~PngStream() = default;

void PngStream::filter(size_t y0, size_t y1) {
  TESK_ASSERT(y0 <= y1 && y1 <= image_.height);
  const size_t line = size_t(image_.width) * 4 + 1;
  // A trial row for each call keeps concurrent bands apart: they share only the image, which is
  // read, and write separate lines of `filtered_`.
  std::vector<uint8_t> trial(line - 1);
  for (size_t y = y0; y < y1; ++y) filter_line(image_, y, trial.data(), filtered_.data() + y * line);
}

void PngStream::deflate_to(size_t y) {
  // Rows enter the stream once and in order, so `y` may not go back; the same `y` again does
  // nothing.
  TESK_ASSERT(fed_ <= y && y <= image_.height);
  const size_t line = size_t(image_.width) * 4 + 1;
  // With 2 pixels a row a line is 9 bytes, so going from row 3 to row 5 feeds the 18 bytes from
  // offset 27.
  if (y > fed_) z_->feed(png_, filtered_.data() + fed_ * line, (y - fed_) * line, false);
  fed_ = y;
}

tesk::BakedImage PngStream::finish() {
  return tesk::with_context("encode png", [&] {
    // Ending the stream early would leave the image short of rows. The bytes are moved out below,
    // so `finish` can be called only once.
    TESK_ASSERT(fed_ == image_.height);
    z_->feed(png_, nullptr, 0, true);
    put_chunk(png_, "IEND", nullptr, 0);
    BakedImage out;
    out.bytes = std::move(png_);
    out.width = image_.width;
    out.height = image_.height;
    out.color = ColorSpace::Srgb;
    out.encoding = ImageEncoding::Png;
    return out;
  });
}

BakedImage encode_png(const RgbaImage& image) {
  return tesk::with_context("encode png", [&] {
    TESK_ASSERT(image.pixels.size() >= size_t(image.width) * image.height * 4);
    // Sizes libspng refuses keep its messages.
    const bool ours = image.width > 0 && image.height > 0 && image.width <= 0x7FFFFFFFu && image.height <= 0x7FFFFFFFu;
    BakedImage out;
    out.bytes = ours ? png_bytes(image) : spng_bytes(image);
    out.width = image.width;
    out.height = image.height;
    out.color = ColorSpace::Srgb;
    out.encoding = ImageEncoding::Png;
    return out;
  });
}

void write_png(const RgbaImage& image, const std::string& path) {
  tesk::with_context("write " + path, [&] {
    const BakedImage png = encode_png(image);
    tesk::fs::write_file(path, std::span<const uint8_t>(png.bytes));
  });
}

BakedImage encode_jpeg(const RgbaImage& image) {
  return tesk::with_context("encode jpeg", [&] {
    TESK_ASSERT(image.pixels.size() >= size_t(image.width) * image.height * 4);
    // JPEG headers store each side in 16 bits.
    if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
      tesk::fail("a {}x{} image", image.width, image.height);
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) tesk::fail("{}", tjGetErrorStr2(nullptr));
    // A null buffer makes the library allocate one of the size it needs.
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    // RGBA input with the fourth byte ignored drops alpha without touching colour.
    int r = tjCompress2(tj.get(), image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &buf, &len,
                        TJSAMP_444, 90, 0);
    // Takes ownership before the result is tested, so a failed compression frees its buffer too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buf, tjFree);
    if (r != 0) tesk::fail("{}", tjGetErrorStr2(tj.get()));
    BakedImage out;
    out.bytes.assign(buf, buf + len);
    out.width = image.width;
    out.height = image.height;
    out.color = ColorSpace::Srgb;
    out.encoding = ImageEncoding::Jpeg;
    return out;
  });
}

// Appends the levels to one byte array, largest first, each made by halving the one before. An 8x2
// image with mips gives 8x2, 4x1, 2x1 and 1x1, so four levels.
BakedImage encode_blocks(const RgbaImage& image, TexUse use, bool alpha, bool mips) {
  ImageEncoding enc = use_block_encoding(use);
  if (enc == ImageEncoding::Bc6h) tesk::fail("{} is not an encoder target", "bc6h");
  TESK_ASSERT(image.width > 0 && image.height > 0);
  BakedImage out;
  out.width = image.width;
  out.height = image.height;
  out.color = use_color_space(use);
  out.encoding = enc;
  out.layers = 1;
  // The first level is read where it lies; only the smaller ones are made.
  const RgbaImage* level = &image;
  RgbaImage smaller;
  uint32_t count = 0;
  for (;;) {
    const size_t n = size_t(level->width) * level->height;
    const uint8_t* px = level->pixels.data();
    std::vector<uint8_t> data;
    if (enc == ImageEncoding::Bc4) {
      // Bc4 holds a single channel, so only red is passed on; the Bc5 branch passes red and green.
      std::vector<uint8_t> r(n);
      tesk::pool::for_ranges(n, 1 << 16, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) r[i] = px[i * 4];
      });
      data = bcenc::bc4(r, level->width, level->height);
    } else if (enc == ImageEncoding::Bc5) {
      std::vector<uint8_t> rg(n * 2);
      tesk::pool::for_ranges(n, 1 << 16, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          rg[2 * i] = px[i * 4];
          rg[2 * i + 1] = px[i * 4 + 1];
        }
      });
      data = bcenc::bc5(rg, level->width, level->height);
    } else {
      data = bcenc::bc7(level->pixels, level->width, level->height, alpha);
    }
    out.bytes.insert(out.bytes.end(), data.begin(), data.end());
    ++count;
    // Both sides must reach 1 before the chain ends, since a long thin image gets to 1 on one side
    // first.
    if (!mips || (level->width <= 1 && level->height <= 1)) break;
    // The new level is complete before it replaces `smaller`, so `level` may point at `smaller`
    // while it is being read.
    smaller = downsample(*level, use);
    level = &smaller;
  }
  // Sides of 32 bits give at most 32 levels, so the count fits a byte.
  out.mips = uint8_t(count);
  return out;
}

namespace {

// Looks only at the first width x height texels and stops at the first alpha below 255; an image
// without texels counts as opaque.
bool opaque(const RgbaImage& img) {
  const size_t n = size_t(img.width) * img.height;
  for (size_t i = 0; i < n; ++i)
    if (img.pixels[i * 4 + 3] != 255) return false;
  return true;
}

// Block data stored as it came, or nothing when it does not add up.
std::optional<BakedImage> keep_blocks(const SourceBlocks& b, TexUse use) {
  // Tries the whole chain first, and keeps it only if the mips add up to exactly the size expected
  // for these sides and this count. Otherwise it falls back to the largest mip alone. The caller
  // must pass at least one mip.
  BakedImage img;
  img.width = b.width;
  img.height = b.height;
  img.color = use_color_space(use);
  img.encoding = b.encoding;
  img.layers = 1;
  size_t joined = 0;
  for (const auto& m : b.mips) joined += m.size();
  std::optional<uint64_t> total;
  // A longer chain cannot be counted in the byte-wide field, so `total` stays empty and only the
  // largest mip is considered.
  if (b.mips.size() <= 255) {
    img.mips = uint8_t(b.mips.size());
    total = img.total_bytes();
    if (!total) return std::nullopt;
  }
  if (total && *total == joined) {
    img.bytes.reserve(joined);
    for (const auto& m : b.mips) img.bytes.insert(img.bytes.end(), m.begin(), m.end());
    return img;
  }
  // The count must be 1 from here on, as the image now describes a single level.
  img.mips = 1;
  auto first = img.level_bytes(0);
  if (!first || *first != b.mips[0].size()) return std::nullopt;
  img.bytes = b.mips[0];
  return img;
}

}  // namespace

// In legacy mode a source file is kept unless it is a PNG with no alpha to preserve, which becomes
// a JPEG. Otherwise source blocks are kept if their encoding suits the use. Whatever is not kept
// is encoded from the pixels: PNG or JPEG in legacy mode, blocks if not.
Encoded Loaded::encode(TexUse use, bool alpha_matters, bool mips, bool legacy) && {
  const bool is_opaque = !alpha_matters || opaque(pixels);
  if (source) {
    if (auto* f = std::get_if<SourceFile>(&*source)) {
      if (legacy && !(is_opaque && f->encoding == ImageEncoding::Png)) {
        Encoded e;
        e.image.bytes = f->bytes;
        e.image.width = pixels.width;
        e.image.height = pixels.height;
        e.image.color = ColorSpace::Srgb;
        e.image.encoding = f->encoding;
        e.kept_as_found = true;
        return e;
      }
    } else {
      const auto& b = std::get<SourceBlocks>(*source);
      // Blocks smaller than the pixels on either side are not kept, as that would lose detail the
      // pixels have.
      if (!legacy && use_keeps(use, b.encoding) && b.width >= pixels.width && b.height >= pixels.height &&
          !b.mips.empty()) {
        if (auto img = keep_blocks(b, use)) return Encoded{std::move(*img), true};
      }
    }
  }
  // Pixels may be a reduced copy of the source blocks; this brings them to full size before
  // encoding and does nothing for other sources.
  full();
  Encoded e;
  // Alpha is tested again because `full` may have replaced the pixels that `is_opaque` was worked
  // out from.
  if (alpha_matters && !opaque(pixels)) {
    e.image = legacy ? encode_png(pixels) : encode_blocks(pixels, use, true, mips);
  } else {
    e.image = legacy ? encode_jpeg(pixels) : encode_blocks(pixels, use, false, mips);
  }
  return e;
}

}  // namespace tesk_bake::bake::atlas
