/*
 * Finds a Halo 2 bitmap's pixel bytes, cuts them into mip levels and decodes the top one to RGBA8.
 * read_bitmap chooses the source and calls read_pixels, which either copies a plain range out of a
 * cache or reads a table of segments from a textures file and unpacks them in order. levels slices
 * the resulting bytes, and load decodes the first slice, keeping the DXT1 and DXT5 blocks beside
 * it. Sizes claimed by the input are checked or capped before large buffers are made from them.
 */
#include "engines/halo2/texture/texture.h"

#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "bc/bc.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/sat.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::halo2::texture {
namespace {

constexpr int16_t DXT1 = 14, DXT3 = 15, DXT5 = 16;

bool is_block(int16_t f) { return f == DXT1 || f == DXT3 || f == DXT5; }

// Bytes per texel for the uncompressed formats. 0 covers both the block formats and those not
// decoded, so is_block has to be asked first.
uint32_t bpp(int16_t f) {
  switch (f) {
    case 0: case 1: case 2: case 17: return 1;
    case 3: case 6: case 8: case 9: return 2;
    case 10: case 11: return 4;
    default: return 0;
  }
}

// Scales 0..31 to 0..255 and rounds to nearest in integers: 16 gives 8191 / 62 = 132, and 31 gives
// 255. from6 does the same for 0..63, where 32 gives 130.
uint8_t from5(uint32_t x) { return uint8_t((x * 510 + 31) / 62); }
uint8_t from6(uint32_t x) { return uint8_t((x * 510 + 63) / 126); }

void check_texels(const tags::BitmapData& b) {
  // The widening matters: two 16-bit sides are multiplied as int otherwise, and 65535 x 65535 does
  // not fit.
  if (uint64_t(b.width) * b.height > bake::atlas::MAX_TEXELS)
    tesk::fail("a {}x{} bitmap is larger than a level texture may be", b.width, b.height);
}

// Bytes the levels can use at most: faces x the first min(mip_count + 1, 16) levels.
uint64_t needed(const tags::BitmapData& b) {
  const uint64_t faces = b.type == 2 ? 6 : 1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(b.mip_count + 1u, MAX_LEVELS); ++i) {
    // Sides halve down to 1. A flat 8x8 DXT1 bitmap with mip_count 3 needs 32 + 8 + 8 + 8 = 56
    // bytes, since even a 1x1 level takes a whole block.
    const auto n = image_bytes(b.format, std::max(uint32_t(b.width) >> i, 1u), std::max(uint32_t(b.height) >> i, 1u));
    // A format of unknown size needs 0 bytes, which makes read_pixels stop before its first
    // segment and return nothing; levels then reports the format.
    if (!n) return 0;
    total = tesk::sat_add(total, tesk::sat_mul(*n, faces));
  }
  return total;
}

// Closes the descriptor on every way out of read_pixels, including the many that throw.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// pread may return fewer bytes than asked, so this loops until all n are in. Interrupted or not
// yet ready reads are tried again, and reaching the end of the file first is an error.
void pread_all(int fd, uint8_t* out, size_t n, uint64_t at, const std::string& shown) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, off_t(at));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      tesk::fail_errno(shown, errno);
    }
    if (got == 0) tesk::fail("{}: ends early at {}", shown, at);
    out += got;
    n -= size_t(got);
    at += uint64_t(got);
  }
}

}  // namespace

const char* format_name(int16_t f) {
  switch (f) {
    case 0: return "A8";
    case 1: return "Y8";
    case 2: return "AY8";
    case 3: return "A8Y8";
    case 6: return "R5G6B5";
    case 8: return "A1R5G5B5";
    case 9: return "A4R4G4B4";
    case 10: return "X8R8G8B8";
    case 11: return "A8R8G8B8";
    case 14: return "DXT1";
    case 15: return "DXT3";
    case 16: return "DXT5";
    case 17: return "P8_bump";
    default: return "unknown";
  }
}

std::optional<uint64_t> image_bytes(int16_t f, uint32_t w, uint32_t h) {
  // Sides are rounded up to whole 4x4 blocks, so a 5x5 image takes 2 x 2 blocks: 32 bytes as DXT1,
  // 64 as DXT3 or DXT5.
  if (is_block(f)) return uint64_t((w + 3) / 4) * ((h + 3) / 4) * (f == DXT1 ? 8 : 16);
  if (const uint32_t b = bpp(f)) return uint64_t(w) * h * b;
  return std::nullopt;
}

namespace {

// The fast road for a segment: the whole stream inflated at once into room for four
// times its size (at most what the levels use). False, with `out` as it was, when the
// stream holds more than that, is damaged, is too large to hold in memory or has more
// bytes than the levels still need (it will be cut short): the streaming inflater then
// decides, reading no more of it than it uses.
bool inflate_whole(int fd, uint64_t n, uint64_t at, uint64_t room, std::vector<uint8_t>& out, const std::string& shown) {
  constexpr uint64_t MAX_WHOLE = 64 << 20;
  if (n > MAX_WHOLE || n > room) return false;
  std::vector<uint8_t> in(n);
  pread_all(fd, in.data(), in.size(), at, shown);
  // At least 64 KiB is offered for short streams, yet never more than `room`. A 1000-byte stream
  // gets 65536 bytes, or less if the levels need less.
  const uint64_t guess = std::min<uint64_t>(room, std::max<uint64_t>(4 * n, 1 << 16));
  struct Dec {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Dec() { libdeflate_free_decompressor(d); }
  } dec;
  if (!dec.d) throw std::bad_alloc();
  const size_t from = out.size();
  out.resize(size_t(from + guess));
  size_t used = 0, got = 0;
  if (libdeflate_zlib_decompress_ex(dec.d, in.data(), in.size(), out.data() + from, size_t(guess), &used, &got) !=
      LIBDEFLATE_SUCCESS) {
    // Putting the old size back matters, as the streaming inflater appends from the end of `out`.
    out.resize(from);
    return false;
  }
  out.resize(from + got);
  return true;
}

}  // namespace

std::vector<uint8_t> read_pixels(const std::optional<std::filesystem::path>& textures, std::span<const uint8_t> cache,
                                 const tags::BitmapData& b) {
  check_texels(b);
  const uint64_t offset = b.pixel_offset & 0x3FFFFFFF;
  if (!textures) {
    // Both values have at most 32 bits, so their 64-bit sum cannot wrap.
    if (offset + b.pixel_size > cache.size()) tesk::fail("bitmap pixels at {:#x} run past the cache", offset);
    return {cache.begin() + offset, cache.begin() + offset + b.pixel_size};
  }
  const std::string shown = textures->string();
  Fd f;
  uint64_t file_size = 0;
  f.fd = tesk::fs::open_regular_nonblocking_fd(shown, file_size);
  uint8_t word[4];
  pread_all(f.fd, word, 4, offset, shown);
  // The count is stored low byte first: 02 00 00 00 means two segments. That many signed 32-bit
  // sizes follow, then the segments themselves, back to back.
  const uint32_t count = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
  if (count == 0 || count > MAX_SEGMENTS) tesk::fail("a texture in {} claims {} segments", shown, count);
  std::vector<uint8_t> sizes(4 * size_t(count));
  pread_all(f.fd, sizes.data(), sizes.size(), offset + 4, shown);
  const uint64_t need = needed(b);
  std::vector<uint8_t> out;
  uint64_t at = offset + 4 + sizes.size();
  // Stops as soon as the levels have what they can use, leaving later segments unread. If the
  // segments run out first, the shorter result is returned and levels decides how much of it is
  // usable.
  for (uint32_t k = 0; k < count && out.size() < need; ++k) {
    int32_t s;
    std::memcpy(&s, sizes.data() + 4 * k, 4);
    // The sign tells how a segment is stored: -100 is 100 raw bytes, 100 is a zlib stream of 100
    // bytes. Widening before negating keeps the most negative 32-bit value from overflowing.
    const uint64_t n = s < 0 ? uint64_t(-int64_t(s)) : uint64_t(s);
    // Checked against the file before any buffer is sized by it.
    if (at > file_size || n > file_size - at) tesk::fail("{}: a segment of {} bytes runs past the end at {}", shown, n, at);
    const uint64_t room = need - out.size();
    if (s < 0) {
      // A raw segment may hold more than is still needed; the surplus is not read.
      const size_t take = size_t(std::min(n, room));
      const size_t from = out.size();
      out.resize(from + take);
      pread_all(f.fd, out.data() + from, take, at, shown);
    } else if (inflate_whole(f.fd, n, at, room, out, shown)) {
    } else {
      // Inflated in pieces and only up to what the levels can use; the buffer grows
      // with the real output, never to the claimed size ahead of it.
      z_stream z{};
      if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
      std::vector<uint8_t> in(std::min<uint64_t>(n, 1 << 16));
      uint64_t read = 0, produced = 0;
      const size_t from = out.size();
      int r = Z_OK;
      bool stalled = false;
      while (produced < room && r != Z_STREAM_END && !stalled) {
        // The buffer is full, so it grows by what has been produced, at least 64 KiB and at most
        // what is left of `room`: 64 KiB, then 128, then 256.
        if (out.size() - from == produced) {
          const uint64_t grow = std::min<uint64_t>(room - produced, std::max<uint64_t>(produced, 1 << 16));
          out.resize(size_t(from + produced + grow));
        }
        // Refilled only once zlib has used up the last piece, because next_in points into `in` and
        // a new read overwrites it.
        if (z.avail_in == 0 && read < n) {
          const size_t piece = size_t(std::min<uint64_t>(in.size(), n - read));
          try {
            pread_all(f.fd, in.data(), piece, at + read, shown);
          } catch (...) {
            inflateEnd(&z);
            throw;
          }
          read += piece;
          z.next_in = in.data();
          z.avail_in = uInt(piece);
        }
        const uint64_t space = std::min<uint64_t>(out.size() - from - produced, UINT32_MAX);
        z.next_out = out.data() + from + produced;
        z.avail_out = uInt(space);
        r = inflate(&z, Z_NO_FLUSH);
        // zlib lowers avail_out by what it wrote, so the difference is this round's output.
        produced += space - z.avail_out;
        // Z_BUF_ERROR only says that no progress was possible this time, so the loop goes on with
        // more input or room, or ends through `stalled`.
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
          inflateEnd(&z);
          tesk::fail("{}: bad zlib stream in a texture segment at {}", shown, at);
        }
        // No input left and no progress: the stream is cut short.
        stalled = z.avail_in == 0 && read == n && z.avail_out == space;
      }
      inflateEnd(&z);
      // Ending without Z_STREAM_END is fine when `room` is full, since the rest of the stream is
      // not wanted. With room left over it means the data ran out.
      if (r != Z_STREAM_END && produced < room) tesk::fail("{}: a texture segment at {} ends early", shown, at);
      out.resize(size_t(from + produced));
    }
    // Moves on by the stored size, not by the bytes consumed, so the next segment is found even if
    // this one was not read to its end.
    at += n;
  }
  return out;
}

std::string_view location_file(const tags::BitmapData& b) {
  switch (b.location) {
    case 1: return "mainmenu.map";
    case 2: return "shared.map";
    case 3: return "single_player_shared.map";
    default: return {};
  }
}

std::vector<uint8_t> read_bitmap(const vfs::Maps& maps, std::span<const uint8_t> own, const tags::BitmapData& b) {
  const std::string_view file = location_file(b);
  // No file name means the pixels belong with the map itself, so its own cache bytes serve when
  // there is no textures file.
  if (file.empty()) return read_pixels(maps.textures, own, b);
  std::optional<tesk::Error> dat;
  if (maps.textures) {
    try {
      return read_pixels(maps.textures, {}, b);
    } catch (const tesk::Error& e) {
      // The failure is held back because the named cache file may still have the pixels. It is
      // thrown only if that file is not available either, as it says more than the general message
      // below.
      dat = e;
    }
  }
  if (const cache::Cache* c = maps.cache_file(file)) return read_pixels(std::nullopt, c->data, b);
  if (dat) throw *dat;
  tesk::fail("bitmap pixels live in {}, which is not in {}", file, maps.folder.string());
}

std::vector<Level> levels(const tags::BitmapData& b, std::span<const uint8_t> pixels) {
  // Whether image_bytes gives a value depends on the format alone, so this one test allows the
  // unchecked dereference in the loop.
  if (!image_bytes(b.format, 1, 1)) tesk::fail("bitmap format {} is not decoded", format_name(b.format));
  check_texels(b);
  const uint64_t faces = b.type == 2 ? 6 : 1;
  std::vector<Level> out;
  uint64_t at = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(b.mip_count + 1u, MAX_LEVELS); ++i) {
    Level l;
    l.width = std::max(uint32_t(b.width) >> i, 1u);
    l.height = std::max(uint32_t(b.height) >> i, 1u);
    const uint64_t n = faces * *image_bytes(b.format, l.width, l.height);
    // `at` never passes pixels.size(), so the subtraction cannot wrap. Too few bytes for the first
    // level is an error; for a later one the list just ends there, so a returned list holds at
    // least one level.
    if (n > pixels.size() - at) {
      if (i == 0)
        tesk::fail("a {}x{} {} bitmap has no complete level in {} bytes", b.width, b.height, format_name(b.format),
                   pixels.size());
      break;
    }
    // For a cube, one level's bytes hold all six faces together.
    l.bytes.assign(pixels.begin() + at, pixels.begin() + at + n);
    at += n;
    out.push_back(std::move(l));
  }
  return out;
}

bake::atlas::RgbaImage decode_level(int16_t f, uint32_t w, uint32_t h, std::span<const uint8_t> bytes) {
  bake::atlas::RgbaImage img;
  img.width = w;
  img.height = h;
  const uint64_t n = uint64_t(w) * h;
  if (n == 0 && image_bytes(f, 1, 1)) return img;
  auto& p = img.pixels;
  auto px = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t a) { p.insert(p.end(), {r, g, b, a}); };
  if (is_block(f)) {
    const tesk::bc::Block k = f == DXT1 ? tesk::bc::Block::Bc1 : f == DXT3 ? tesk::bc::Block::Bc2 : tesk::bc::Block::Bc3;
    p = tesk::bc::decode(k, w, h, bytes);
    if (p.size() < n * 4) tesk::fail("bad block image");
    return img;
  }
  const uint32_t size = bpp(f);
  if (size == 0) tesk::fail("bitmap format {} is not decoded", f);
  // Capped by the bytes present, so a large claimed size with little data behind it does not
  // reserve memory for texels that cannot be filled.
  p.reserve(size_t(std::min<uint64_t>(n, bytes.size())) * 4);
  if (size == 1) {
    for (uint64_t i = 0; i < std::min<uint64_t>(n, bytes.size()); ++i) {
      const uint8_t v = bytes[i];
      // Format 0 holds only alpha and becomes white with that alpha, format 2 uses the byte for
      // all four channels, and the other one-byte formats become opaque grey.
      if (f == 0) px(255, 255, 255, v);
      else if (f == 2) px(v, v, v, v);
      else px(v, v, v, 255);
    }
  } else if (f == 3) {
    for (uint64_t i = 0; i < std::min<uint64_t>(n, bytes.size() / 2); ++i) {
      const uint8_t y = bytes[2 * i], a = bytes[2 * i + 1];
      px(y, y, y, a);
    }
  } else if (size == 2) {
    bytes::Bytes r{bytes, 0};
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t v = r.u16();
      // Four-bit channels are multiplied by 17 so that 15 reaches 255, and the single alpha bit of
      // format 8 gives either 0 or 255.
      if (f == 6) px(from5(v >> 11), from6((v >> 5) & 63), from5(v & 31), 255);
      else if (f == 8) px(from5((v >> 10) & 31), from5((v >> 5) & 31), from5(v & 31), (v & 0x8000) ? 255 : 0);
      else px(uint8_t(((v >> 8) & 15) * 17), uint8_t(((v >> 4) & 15) * 17), uint8_t((v & 15) * 17), uint8_t((v >> 12) * 17));
    }
  } else {
    for (uint64_t i = 0; i < std::min<uint64_t>(n, bytes.size() / 4); ++i) {
      const uint8_t* q = bytes.data() + 4 * i;
      // The bytes lie in the order blue, green, red, alpha, so red and blue change places. Format
      // 10 ignores its fourth byte and is opaque.
      px(q[2], q[1], q[0], f == 10 ? 255 : q[3]);
    }
  }
  // Loops above that stop at the end of the input leave too few texels when a level is short, and
  // this turns that into an error.
  if (p.size() < n * 4) tesk::fail("a level is the wrong size");
  return img;
}

bake::atlas::Loaded load(const tags::BitmapData& b, std::span<const uint8_t> pixels) {
  if (b.type != 0)
    tesk::fail("a {} bitmap is not a flat texture", b.type == 1 ? "3D" : b.type == 2 ? "cube" : "unknown");
  std::vector<Level> ls = levels(b, pixels);
  bake::atlas::Loaded out;
  out.pixels = decode_level(b.format, ls[0].width, ls[0].height, ls[0].bytes);
  // Only these two formats pass their blocks on; a DXT3 bitmap comes back as decoded pixels alone.
  if (b.format == DXT1 || b.format == DXT5) {
    bake::atlas::SourceBlocks blocks;
    blocks.width = ls[0].width;
    blocks.height = ls[0].height;
    blocks.encoding = b.format == DXT1 ? tesk::ImageEncoding::Bc1 : tesk::ImageEncoding::Bc3;
    // This empties the levels, so it has to follow the decode of ls[0] above.
    for (Level& l : ls) blocks.mips.push_back(std::move(l.bytes));
    out.source = std::move(blocks);
  }
  return out;
}

}  // namespace tesk_bake::halo2::texture
