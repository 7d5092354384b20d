/*
 * Turns the bytes of a texture file into pixels of its largest mip level. Both entry points,
 * decode and cube_faces, parse the header first, then find where the image data starts, how many
 * faces it holds and how many bytes the smaller levels take, since those are stored ahead of the
 * largest one. Offsets are summed in checked 64-bit arithmetic and compared with the file length
 * before a span is cut. Ordinary texels go through a table of per-format loops, DXT data through
 * the block decoder. No state is shared apart from constant tables.
 */
#include "engines/source/vtf/vtf.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "bc/bc.h"
#include "core/error.h"
#include "core/half.h"
#include "core/unfilled.h"
#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::vtf {

namespace {

// File numbers by variant, and bytes per texel (0 for the block formats).
constexpr uint32_t FILE_NUMBER[Format::COUNT] = {0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 12, 13,
                                                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 24, 25};
// Like FILE_NUMBER, this is indexed by Format::Value, so an entry added to the enum needs one at
// the same place in both tables.
constexpr uint8_t TEXEL_BYTES[Format::COUNT] = {4, 4, 3, 3, 2, 1, 2, 1, 3, 3, 4, 4, 0,
                                                0, 0, 4, 2, 2, 2, 0, 2, 2, 4, 4, 8, 8};

// Checked 64-bit arithmetic: nothing on overflow.
std::optional<uint64_t> add(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  uint64_t r;
  if (!a || !b || __builtin_add_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}
std::optional<uint64_t> mul(std::optional<uint64_t> a, std::optional<uint64_t> b) {
  uint64_t r;
  if (!a || !b || __builtin_mul_overflow(*a, *b, &r)) return std::nullopt;
  return r;
}

// Size of a side after that many halvings, never below 1: 5 gives 2 after one and 1 after three.
// Shifting a 32-bit value by 32 or more is undefined, and the mip count comes from a byte that can
// ask for it, hence the separate case.
uint32_t halved(uint32_t v, uint32_t times) { return times >= 32 ? 1 : std::max<uint32_t>(v >> times, 1); }

// Σ over the levels below the largest of faces × frames × depth × the level's size.
std::optional<uint64_t> smaller_levels(const Header& h, uint64_t faces) {
  std::optional<uint64_t> sum = 0;
  const std::optional<uint64_t> per = mul(mul(faces, h.frames), h.depth);
  for (uint32_t i = h.mips - 1; i >= 1; --i)
    sum = add(sum, mul(per, Format::size(h.format, halved(h.width, i), halved(h.height, i))));
  return sum;
}

// Widens a 5- or 6-bit channel to 8 bits by repeating its top bits in the gap, so that full scale
// stays full: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
uint8_t expand(uint32_t v, int bits) { return uint8_t((v << (8 - bits)) | (v >> (2 * bits - 8))); }

// Clamps to 0..1, applies the sRGB curve and rounds to a byte: 0.5 becomes about 0.735 and then
// 188. Values above 1 all end at 255.
uint8_t srgb_byte(float linear) {
  const float x = linear > 0 ? (linear < 1 ? linear : 1.0f) : 0.0f;  // NaN to 0
  const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
  const float v = std::nearbyint(s * 255.0f);
  return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Linear value of each sRGB byte, computed once on first use; the static table keeps the returned
// pointer valid for later calls.
const float* linear_of_srgb() {
  static const auto table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = float(i) / 255.0f;
      t[size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table.data();
}

// Writes one RGBA pixel to o from the texel at b, which must hold the format's full texel size.
// Formats without alpha get 255. Block formats have no single texel and end in the assertion.
[[gnu::always_inline]] inline void texel(Format f, const uint8_t* b, uint8_t* o) {
  // The 16-bit value of the two-byte formats; one-byte texels have no second byte.
  const uint32_t v = TEXEL_BYTES[f.value] >= 2 ? uint32_t(b[0]) | uint32_t(b[1]) << 8 : 0;
  auto put = [o](uint8_t r, uint8_t g, uint8_t bl, uint8_t a) {
    o[0] = r;
    o[1] = g;
    o[2] = bl;
    o[3] = a;
  };
  switch (f) {
    case Format::RGBA8888: case Format::UVWQ8888: case Format::UVLX8888: put(b[0], b[1], b[2], b[3]); break;
    case Format::ABGR8888: put(b[3], b[2], b[1], b[0]); break;
    case Format::RGB888: put(b[0], b[1], b[2], 255); break;
    case Format::BGR888: put(b[2], b[1], b[0], 255); break;
    case Format::RGB565: put(expand(v >> 11, 5), expand((v >> 5) & 63, 6), expand(v & 31, 5), 255); break;
    case Format::I8: put(b[0], b[0], b[0], 255); break;
    case Format::IA88: put(b[0], b[0], b[0], b[1]); break;
    case Format::A8: put(255, 255, 255, b[0]); break;
    case Format::RGB888_BLUESCREEN:
      // Pure blue is the key colour here and becomes transparent; the neighbouring blue 254 stays
      // opaque.
      put(b[0], b[1], b[2], b[0] == 0 && b[1] == 0 && b[2] == 255 ? 0 : 255);
      break;
    case Format::BGR888_BLUESCREEN:
      put(b[2], b[1], b[0], b[0] == 255 && b[1] == 0 && b[2] == 0 ? 0 : 255);
      break;
    case Format::ARGB8888: put(b[1], b[2], b[3], b[0]); break;
    case Format::BGRA8888: put(b[2], b[1], b[0], b[3]); break;
    case Format::BGRX8888: put(b[2], b[1], b[0], 255); break;
    case Format::BGR565: put(expand(v & 31, 5), expand((v >> 5) & 63, 6), expand(v >> 11, 5), 255); break;
    case Format::BGRX5551:
      put(expand((v >> 10) & 31, 5), expand((v >> 5) & 31, 5), expand(v & 31, 5), 255);
      break;
    case Format::BGRA5551:
      put(expand((v >> 10) & 31, 5), expand((v >> 5) & 31, 5), expand(v & 31, 5), v & 0x8000 ? 255 : 0);
      break;
    case Format::BGRA4444:
      // Multiplying by 17 repeats the four bits in both halves of the byte: 8 becomes 136 (0x88)
      // and 15 becomes 255.
      put(uint8_t(17 * ((v >> 8) & 15)), uint8_t(17 * ((v >> 4) & 15)), uint8_t(17 * (v & 15)),
          uint8_t(17 * (v >> 12)));
      break;
    case Format::UV88: put(b[0], b[1], 0, 255); break;
    case Format::RGBA16161616F: case Format::RGBA16161616: {
      const auto rgb = hdr_texel(f, std::span<const uint8_t, 8>(b, 8));
      // The fourth channel of an HDR texel is not read, so the pixel is always opaque.
      put(srgb_byte(rgb[0]), srgb_byte(rgb[1]), srgb_byte(rgb[2]), 255);
      break;
    }
    default: TESK_ASSERT(false);
  }
}

// The texel loop of one format, its switch folded away.
template <Format::Value F>
void convert(const uint8_t* src, uint8_t* dst, size_t n) {
  for (size_t t = 0; t < n; ++t) texel(F, src + TEXEL_BYTES[F] * t, dst + 4 * t);
}

using Convert = void (*)(const uint8_t*, uint8_t*, size_t);
template <size_t... I>
constexpr std::array<Convert, sizeof...(I)> convert_table(std::index_sequence<I...>) {
  return {&convert<Format::Value(I)>...};
}
// Block formats have entries that are never called.
constexpr auto CONVERT = convert_table(std::make_index_sequence<Format::COUNT>{});

// Start of the largest level and its size, by checked arithmetic.
struct Level {
  // Empty when the sum overflowed; callers must test it before use.
  std::optional<uint64_t> start;
  uint64_t size = 0;
};

// Levels are stored from smallest to largest, so the largest starts after all faces, frames and
// slices of the others. The size covers one image, which at that start is the first.
Level largest_level(const Header& h, uint64_t file_length, uint32_t width, uint32_t height) {
  const uint64_t at = image_start(h);
  const uint32_t faces = face_count(h, file_length, at);
  return {add(at, smaller_levels(h, faces)), Format::size(h.format, width, height)};
}

}  // namespace

Format Format::from_index(uint32_t n) {
  if (n == 7) tesk::fail("vtf format P8 is not supported");
  if (n > 26) tesk::fail("unknown vtf image format {}", n);
  // With 7 and everything above 26 turned away, each remaining number occurs in the table, so the
  // search ends in a match: 26 is found at position 23, UVLX8888.
  for (size_t i = 0; i < COUNT; ++i)
    if (FILE_NUMBER[i] == n) return Format(Value(i));
  TESK_ASSERT(false);
}

uint32_t Format::index() const { return FILE_NUMBER[value]; }

// A 5x5 DXT1 image takes 2 x 2 blocks of 8 bytes, 32 in all. Widening to 64 bits before
// multiplying keeps large sides from wrapping.
uint64_t Format::size(Format f, uint32_t width, uint32_t height) {
  if (f.is_block()) {
    const uint64_t across = (uint64_t(std::max(width, 1u)) + 3) / 4;
    const uint64_t down = (uint64_t(std::max(height, 1u)) + 3) / 4;
    return across * down * (f == DXT1 || f == DXT1_ONEBITALPHA ? 8 : 16);
  }
  return uint64_t(TEXEL_BYTES[f.value]) * width * height;
}

Header header(std::span<const uint8_t> bytes) {
  auto truncated = [] { tesk::fail("vtf header is truncated"); };
  if (bytes.size() < 4) truncated();
  // Tested before the longer length checks, so a short file of another kind is reported as not a
  // vtf rather than as truncated.
  if (std::memcmp(bytes.data(), "VTF\0", 4) != 0) tesk::fail("not a vtf file");
  if (bytes.size() < 12) truncated();
  Header h;
  Reader r{bytes, 4};
  h.major = r.u32();
  h.minor = r.u32();
  if (h.major != 7 || h.minor > 5) tesk::fail("unsupported vtf version {}.{}", h.major, h.minor);
  if (bytes.size() < 52) truncated();
  h.header_size = r.u32();
  h.width = r.u16();
  h.height = r.u16();
  h.flags = r.u32();
  h.frames = std::max<uint32_t>(r.u16(), 1);
  // The fields read so far end at byte 26; the ones between there and the format number are not
  // needed.
  r.pos = 52;
  const uint32_t format = r.u32();
  h.mips = std::max<uint32_t>(r.u8(), 1);
  h.low_format = r.u32();
  h.low_width = r.u8();
  h.low_height = r.u8();
  if (h.minor >= 2) h.depth = std::max<uint32_t>(r.u16(), 1);
  if (h.minor >= 3) {
    r.take(3);
    const uint32_t count = r.u32();
    r.take(8);
    for (uint32_t i = 0; i < count; ++i) {
      // Each resource entry is 8 bytes: a three-byte tag, a flag byte and a 32-bit offset.
      const auto tag = r.take(3);
      r.u8();
      const uint32_t offset = r.u32();
      if (tag[0] == 0x30 && tag[1] == 0 && tag[2] == 0) h.hi_res_offset = offset;
    }
    if (!h.hi_res_offset) tesk::fail("vtf has no high-res image resource");
  }
  if (h.width == 0 || h.height == 0) tesk::fail("vtf has zero size");
  h.format = Format::from_index(format);
  return h;
}

// Without a resource offset, an 80-byte header followed by a 16x16 low-resolution image gives 80 +
// 4 x 4 x 8 = 208.
uint64_t image_start(const Header& h) {
  if (h.hi_res_offset) return *h.hi_res_offset;
  const bool low = h.low_format != 0 && h.low_format != 0xFFFFFFFFu;
  return uint64_t(h.header_size) + (low ? Format::size(Format::DXT1, h.low_width, h.low_height) : 0);
}

uint32_t face_count(const Header& h, uint64_t file_length, uint64_t start) {
  if (!(h.flags & ENVMAP_FLAG)) return 1;
  const uint64_t s = Format::size(h.format, h.width, h.height);
  // The length must match exactly. For a single-level 4x4 DXT1 map starting at byte 80, 136 bytes
  // mean seven faces and 128 mean six; any other length falls back to the version.
  for (uint32_t k : {7u, 6u}) {
    std::optional<uint64_t> total = add(start, mul(k, s));
    if (h.mips >= 2) total = add(total, smaller_levels(h, k));
    if (total && *total == file_length) return k;
  }
  return h.minor < 5 ? 7 : 6;
}

Image decode(std::span<const uint8_t> bytes) {
  const Header h = header(bytes);
  const Level l = largest_level(h, bytes.size(), h.width, h.height);
  const std::optional<uint64_t> end = add(l.start, l.size);
  // An end exists only if the start does, so this one test also covers the dereference of the
  // start below.
  if (!end || *end > bytes.size()) tesk::fail("vtf image data is truncated");
  return decode_pixels(h.format, h.width, h.height, bytes.subspan(size_t(*l.start), size_t(l.size)));
}

CubeFaces cube_faces(std::span<const uint8_t> bytes) {
  const Header h = header(bytes);
  if (!(h.flags & ENVMAP_FLAG)) tesk::fail("vtf is not an environment map");
  if (h.width == 0 || h.width != h.height) tesk::fail("a cube face is {}x{}, not square", h.width, h.height);
  const uint64_t at = image_start(h);
  const uint32_t faces = face_count(h, bytes.size(), at);
  if (faces < 6) tesk::fail("cube map has {} faces", faces);
  const std::optional<uint64_t> start = add(at, smaller_levels(h, faces));
  const uint64_t s = Format::size(h.format, h.width, h.width);
  CubeFaces out;
  out.size = h.width;
  const float* lin = linear_of_srgb();
  for (uint32_t n = 0; n < 6; ++n) {
    // Faces of the largest level lie back to back, so face n starts n images in. A seventh face,
    // if stored, is left unread.
    const std::optional<uint64_t> from = add(start, mul(n, s));
    const std::optional<uint64_t> end = add(from, s);
    if (!end || *end > bytes.size()) tesk::fail("vtf cube face {} is truncated", n);
    const auto face = bytes.subspan(size_t(*from), size_t(s));
    std::vector<float>& f = out.faces[n];
    const size_t texels = size_t(h.width) * h.width;
    // Every float is written below: no zero fill first, and the pages are faulted in by
    // one call rather than one fault each.
    f = tesk::unfilled_vector<float>(texels * 3);
    tesk::prefault(f.data(), f.size() * sizeof(float));
    if (h.format.is_hdr()) {
      for (size_t t = 0; t < texels; ++t) {
        // HDR faces keep their linear values, including those above 1, whereas going through
        // decode_pixels would clamp them to bytes.
        const auto rgb = hdr_texel(h.format, std::span<const uint8_t, 8>(face.data() + 8 * t, 8));
        std::memcpy(&f[3 * t], rgb.data(), 12);
      }
    } else {
      const Image img = decode_pixels(h.format, h.width, h.width, face);
      for (size_t t = 0; t < texels; ++t)
        for (size_t c = 0; c < 3; ++c) f[3 * t + c] = lin[img.rgba[4 * t + c]];
    }
  }
  return out;
}

Image decode_pixels(Format format, uint32_t width, uint32_t height, std::span<const uint8_t> bytes) {
  Image img;
  img.width = width;
  img.height = height;
  const size_t want = size_t(width) * height * 4;
  if (format.is_block()) {
    // Both DXT1 variants fall through to Bc1.
    const tesk::bc::Block block = format == Format::DXT3   ? tesk::bc::Block::Bc2
                                  : format == Format::DXT5 ? tesk::bc::Block::Bc3
                                                           : tesk::bc::Block::Bc1;
    img.rgba = tesk::bc::decode(block, width, height, bytes);
    if (img.rgba.size() < want) tesk::fail("bad block image");
    return img;
  }
  const size_t step = TEXEL_BYTES[format.value];
  // The texel loop does no bounds checks of its own, so the span must already cover the whole
  // image; decode and cube_faces pass exactly that many bytes.
  TESK_ASSERT(bytes.size() >= step * size_t(width) * height);
  img.rgba.resize(want);
  CONVERT[format.value](bytes.data(), img.rgba.data(), size_t(width) * height);
  return img;
}

std::array<float, 3> hdr_texel(Format format, std::span<const uint8_t, 8> texel) {
  std::array<float, 3> out{};
  for (size_t c = 0; c < 3; ++c) {
    // Channels are little-endian 16-bit values; the last two bytes of the texel, its fourth
    // channel, are ignored.
    const uint16_t v = uint16_t(texel[2 * c] | texel[2 * c + 1] << 8);
    // In the integer format 4096 comes out at about 1.0 and 65535 at 16.
    out[c] = format == Format::RGBA16161616F ? tesk::half_to_float(v) : float(v) / 65535.0f * 16.0f;
  }
  return out;
}

}  // namespace tesk_bake::source::vtf
