// VTF textures: the format table, header checks, level and face layout over versions
// 7.0 to 7.5, every texel format against a Python oracle, DXT blocks against libsquish
// and Pillow, exact halves, environment maps, and headers whose sizes overflow.
#include <gtest/gtest.h>
#include <squish.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <random>

#include "engines/source/vtf/vtf.h"
#include "engines/source/vtf/vtf_writer.h"
#include "readers/pk3/scratch.h"
// The macro has to be set above the include below, or the header could not see it.
#define TESK_PIL_DECODE TESK_PIL_DECODE_PY
#include "support/pillow.h"

namespace {

namespace vtf = tesk_bake::source::vtf;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::vtf::Bytes;
using tesk_test::vtf::VtfWriter;
using vtf::Format;

// The C++ standard fixes the output of mt19937 for a seed, so a failure comes back with the same
// bytes on each run and platform. The low byte of each draw is used.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(g());
  return b;
}

TEST(VtfFormat, NumbersOrderAndSizes) {
  EXPECT_EQ(message_of([] { Format::from_index(7); }), "vtf format P8 is not supported");
  EXPECT_EQ(message_of([] { Format::from_index(27); }), "unknown vtf image format 27");
  EXPECT_EQ(message_of([] { Format::from_index(0xFFFFFFFF); }), "unknown vtf image format 4294967295");
  for (uint32_t n = 0; n <= 26; ++n) {
    if (n == 7) continue;
    const Format f = Format::from_index(n);
    EXPECT_EQ(f.index(), n);
    // The enum leaves out number 7, so 8 to 23 move down one place, and 26 fills the gap at 23.
    // Numbers 24 and 25 keep their place, and the values 0 to 25 have no hole. `index` must undo
    // this to give the number used in the file.
    const int place = n < 7 ? int(n) : n <= 23 ? int(n) - 1 : n == 26 ? 23 : int(n);
    EXPECT_EQ(int(f.value), place) << n;
  }
  EXPECT_EQ(Format::from_index(26).value, Format::UVLX8888);
  EXPECT_EQ(int(Format::UVLX8888) + 1, int(Format::RGBA16161616F));
  EXPECT_EQ(int(Format::RGBA16161616), 25);

  struct Case {
    Format f;
    uint32_t w, h;
    uint64_t size;
  };
  // Block formats round up to whole 4 x 4 blocks and never go below one: DXT1 at 5 x 3 is 2 blocks
  // of 8 bytes, DXT5 at 0 x 0 still 16. Plain formats give 0 for an empty side. The huge
  // RGBA16161616 row overflows, and the expected product wraps modulo 2^64 in the same way, so
  // callers cannot take this size as proof that an image fits.
  const std::vector<Case> cases = {
      {Format::DXT1, 1, 1, 8},         {Format::DXT5, 0, 0, 16},        {Format::DXT1, 5, 3, 16},
      {Format::RGBA8888, 0, 0, 0},     {Format::RGBA16161616F, 3, 2, 48}, {Format::UVLX8888, 2, 2, 16},
      {Format::DXT3, 8, 8, 64},        {Format::DXT1_ONEBITALPHA, 9, 1, 24}, {Format::I8, 0, 7, 0},
      {Format::RGBA16161616, 0xFFFFFFFF, 0xFFFFFFFF, 8 * 0xFFFFFFFFull * 0xFFFFFFFFull},
      {Format::BGR888_BLUESCREEN, 3, 3, 27},
  };
  for (const Case& c : cases) EXPECT_EQ(Format::size(c.f, c.w, c.h), c.size) << c.f.index() << " " << c.w;
}

TEST(VtfHeader, ChecksComeInOrder) {
  // Each file starts from the writer's defaults and differs by one change, so the error can be
  // traced to that change.
  auto with = [](auto&& change) {
    VtfWriter w;
    w.data = Bytes(64, 0);
    change(w);
    return w.build();
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  };
  const Bytes good = with([](VtfWriter&) {});
  // The rows pin how many bytes each check needs. The signature is judged from 4 bytes, the
  // version from 12, so a 7.6 file cut to 12 bytes is unsupported and not truncated. From 7.3 an
  // 80-byte header is followed by 8-byte resource entries; 84 bytes cut the first one in half.
  // Size comes before format: zero height together with P8 reports the size.
  const std::vector<Case> cases = {
      {"3 bytes", {'V', 'T', 'F'}, "vtf header is truncated"},
      {"signature", with([](VtfWriter&) {}).size() ? Bytes{'V', 'T', 'F', 'X', 7, 0, 0, 0} : Bytes{},
       "not a vtf file"},
      {"11 bytes", cut(good, 11), "vtf header is truncated"},
      {"version 6.2", with([](VtfWriter& w) { w.major = 6; }), "unsupported vtf version 6.2"},
      {"version 7.6", cut(with([](VtfWriter& w) { w.minor = 6; }), 12), "unsupported vtf version 7.6"},
      {"51 bytes", cut(good, 51), "vtf header is truncated"},
      {"7.3 without resources", with([](VtfWriter& w) {
         w.minor = 3;
         w.hi_res = false;
       }), "vtf has no high-res image resource"},
      {"7.4 with only a low-res resource", with([](VtfWriter& w) {
         w.minor = 4;
         w.hi_res = false;
         w.resources = {{{0x01, 0, 0}, 80}};
       }), "vtf has no high-res image resource"},
      {"resource list cut", cut(with([](VtfWriter& w) { w.minor = 5; }), 84), "vtf header is truncated"},
      {"zero width", with([](VtfWriter& w) { w.width = 0; }), "vtf has zero size"},
      {"zero height before the format", with([](VtfWriter& w) {
         w.height = 0;
         w.format = 7;
       }), "vtf has zero size"},
      {"P8", with([](VtfWriter& w) { w.format = 7; }), "vtf format P8 is not supported"},
      {"format 27", with([](VtfWriter& w) { w.format = 27; }), "unknown vtf image format 27"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { vtf::header(c.file); }), c.error) << c.what;
}

TEST(VtfHeader, ImageStartByVersion) {
  struct Case {
    uint32_t minor;
    uint32_t low_format;
    // The file is written with depth 3 each time, but 7.0 and 7.1 have no such field and read as
    // 1.
    uint32_t depth;  // as read
    uint64_t start;
  };
  // 7.2 and older: header size plus a DXT1 low-res image of 16 x 8 (64 bytes) unless
  // its format is 0 or none; 7.3 on: the resource offset.
  const std::vector<Case> cases = {
      {0, 13, 1, 64 + 64}, {1, 0, 1, 64}, {2, 0xFFFFFFFF, 3, 80}, {2, 13, 3, 80 + 64},
      {3, 13, 3, 88 + 64}, {4, 0, 3, 88}, {5, 13, 3, 88 + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    VtfWriter w;
    w.minor = c.minor;
    w.low_format = c.low_format;
    w.low_width = 16;
    w.low_height = 8;
    w.depth = 3;
    w.data = Bytes(64 * 3, 9);
    const vtf::Header h = vtf::header(w.build());
    EXPECT_EQ(h.depth, c.depth);
    // The offset must be absent before 7.3, so that `image_start` works it out from the header and
    // low-res sizes instead.
    EXPECT_EQ(h.hi_res_offset.has_value(), c.minor >= 3);
    EXPECT_EQ(vtf::image_start(h), c.start);
  }
  // The last entry tagged 0x30 0 0 wins; the header size is not used from 7.3.
  VtfWriter w;
  w.minor = 3;
  w.format = 5;  // I8
  // The writer adds its own high-res entry behind these two, making three entries: 80 + 3 * 8 =
  // 104, the offset expected below. The 4 is overruled by that later entry, and the 8 never counts
  // because its tag ends in 1.
  w.resources = {{{0x30, 0, 0}, 4}, {{0x30, 0, 1}, 8}};
  w.data = Bytes(16, 0);
  w.data[3] = 200;
  Bytes file = w.build();
  const vtf::Header h = vtf::header(file);
  EXPECT_EQ(*h.hi_res_offset, 104u);
  // One byte per texel in I8, so data[3] is texel 3 and its red lands at rgba[12]. Reading from
  // any other offset would miss the 200.
  EXPECT_EQ(vtf::decode(file).rgba[12], 200);
  w.resources.push_back({{0x30, 0, 0}, 101});
  // Without the writer's own entry the one just pushed is last, so 101 wins over the earlier 4.
  w.hi_res = false;
  EXPECT_EQ(*vtf::header(w.build()).hi_res_offset, 101u);
  EXPECT_EQ(vtf::header(w.build()).frames, 1u);
  EXPECT_EQ(vtf::header(w.build()).mips, 1u);
}

// Levels smallest first, then frames, faces and slices; texel = (level, frame, face,
// slice) so any misplaced read shows.
Bytes rgba_levels(uint32_t w, uint32_t h, uint32_t mips, uint32_t frames, uint32_t faces, uint32_t depth) {
  Bytes out;
  // The test and decrement in one step run i from mips - 1 down to 0 and stop there, though i is
  // unsigned. For 8 x 4 with 3 levels that writes 2 x 1, 4 x 2 and then 8 x 4; sides do not shrink
  // below 1, and the number of slices stays the same at each level.
  for (uint32_t i = mips; i-- > 0;)
    for (uint32_t fr = 0; fr < frames; ++fr)
      for (uint32_t fa = 0; fa < faces; ++fa)
        for (uint32_t s = 0; s < depth; ++s)
          for (uint32_t t = 0; t < std::max(w >> i, 1u) * std::max(h >> i, 1u); ++t)
            out.insert(out.end(), {uint8_t(i), uint8_t(fr), uint8_t(fa), uint8_t(s)});
  return out;
}

TEST(VtfDecode, TakesTheLargestLevelOfTheFirstFrameFaceAndSlice) {
  for (uint32_t minor = 0; minor <= 5; ++minor) {
    for (bool env : {false, true}) {
      SCOPED_TRACE(testing::Message() << "7." << minor << (env ? " env" : ""));
      VtfWriter w;
      w.minor = minor;
      w.width = 8;
      w.height = 4;
      w.mips = 3;
      w.frames = 2;
      w.depth = 2;
      w.flags = env ? vtf::ENVMAP_FLAG : 0;
      w.low_format = 13;
      w.low_width = w.low_height = 4;
      // The stored slices must match what the reader sees: before 7.2 there is no depth field, so
      // data for two slices would shift the image.
      const uint32_t depth = minor >= 2 ? 2 : 1;
      // Animated maps miss the exact length test: the version decides the face count.
      w.data = rgba_levels(8, 4, 3, 2, env ? (minor < 5 ? 7 : 6) : 1, depth);
      const Bytes file = w.build();
      const vtf::Image img = vtf::decode(file);
      ASSERT_EQ(img.rgba.size(), 8u * 4 * 4);
      // Level, frame, face and slice are all 0 in the wanted texels, so any other value names the
      // coordinate that was read wrongly.
      for (size_t t = 0; t < 32; ++t)
        ASSERT_EQ((std::array<uint8_t, 4>{img.rgba[4 * t], img.rgba[4 * t + 1], img.rgba[4 * t + 2], img.rgba[4 * t + 3]}),
                  (std::array<uint8_t, 4>{0, 0, 0, 0}));
      // The first slice of the largest level ends 2 x depth - 1 slices before the file.
      Bytes short_file(file.begin(), file.end() - long((2 * depth - 1) * 128 + 1));
      if (!env) EXPECT_EQ(message_of([&] { vtf::decode(short_file); }), "vtf image data is truncated");
    }
  }
}

TEST(VtfFaces, CountByExactLengthThenVersion) {
  struct Case {
    uint32_t minor;
    uint32_t stored_faces;
    uint32_t mips, frames;
    size_t extra;  // bytes after the data
    uint32_t faces;
  };
  // A length that fits six or seven faces exactly decides; otherwise 7.5 means six and older
  // versions seven. The 5 extra bytes spoil the fit, so seven stored faces in 7.5 are counted as
  // six. In the animated 7.4 row the file holds 192 + 768 bytes, but the exact test looks for 192
  // + 384 with six faces or 224 + 448 with seven, and so falls back to seven.
  const std::vector<Case> cases = {
      {5, 6, 1, 1, 0, 6}, {5, 7, 1, 1, 0, 7}, {4, 6, 1, 1, 0, 6}, {4, 7, 3, 1, 0, 7}, {2, 6, 3, 1, 0, 6},
      {4, 7, 1, 1, 5, 7}, {5, 7, 1, 1, 5, 6}, {0, 6, 2, 1, 3, 7},
      // Animated: the exact test counts the largest level once, so these fall back.
      {4, 6, 2, 2, 0, 7}, {5, 7, 2, 2, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "7." << c.minor << " " << c.stored_faces << " faces " << c.mips << " mips "
                                    << c.frames << " frames +" << c.extra);
    VtfWriter w;
    w.minor = c.minor;
    w.width = w.height = 4;
    w.mips = uint8_t(c.mips);
    w.frames = uint16_t(c.frames);
    w.flags = vtf::ENVMAP_FLAG;
    // The exact length: smaller levels for every frame, the largest once per face.
    Bytes data = rgba_levels(4, 4, c.mips, c.frames, c.stored_faces, 1);
    data.resize(data.size() + c.extra, 0);
    w.data = data;
    const Bytes file = w.build();
    const vtf::Header h = vtf::header(file);
    EXPECT_EQ(vtf::face_count(h, file.size(), vtf::image_start(h)), c.faces);
  }
  // Without the environment flag the length is not consulted: data enough for seven 64-byte images
  // still counts as one face.
  VtfWriter flat;
  flat.data = Bytes(64 * 7, 0);
  const Bytes f = flat.build();
  EXPECT_EQ(vtf::face_count(vtf::header(f), f.size(), vtf::image_start(vtf::header(f))), 1u);
}

TEST(VtfFaces, CubeFacesInFileOrder) {
  for (uint32_t faces : {6u, 7u}) {
    SCOPED_TRACE(faces);
    VtfWriter w;
    w.minor = 5;
    w.width = w.height = 2;
    w.mips = 2;
    w.flags = vtf::ENVMAP_FLAG;
    w.format = 12;  // BGRA8888: the texel's third byte is red
    // Byte order turns the texel (level, frame, face, slice) into blue, green, red, alpha. Red
    // then carries the face number, and a blue of 0 shows that the largest level was taken.
    w.data = rgba_levels(2, 2, 2, 1, faces, 1);
    const vtf::CubeFaces c = vtf::cube_faces(w.build());
    EXPECT_EQ(c.size, 2u);
    for (uint32_t n = 0; n < 6; ++n) {
      // Faces are linear RGB floats without alpha: 2 * 2 texels * 3 channels = 12.
      ASSERT_EQ(c.faces[n].size(), 12u);
      const float want = n == 0 ? 0.0f : std::pow((n / 255.0f + 0.055f) / 1.055f, 2.4f);
      // sRGB is a straight line, value / 12.92, up to byte 10, so the face numbers 0 to 5 all lie
      // on it; face 5 gives 5 / 255 / 12.92, about 0.0015.
      EXPECT_NEAR(c.faces[n][0], n <= 10 ? float(n) / 255.0f / 12.92f : want, 1e-7f);  // sRGB red = face
      EXPECT_EQ(c.faces[n][2], 0.0f);
    }
    // Cutting a byte off a six-face map cuts its last face.
    Bytes file = w.build();
    // The shorter file no longer fits the exact length, so the 7.5 rule supplies the six faces,
    // and the missing byte belongs to face 5, counted from 0.
    file.resize(file.size() - 1);
    if (faces == 6) EXPECT_EQ(message_of([&] { vtf::cube_faces(file); }), "vtf cube face 5 is truncated");
  }
  // An animated environment map reads its first frame.
  VtfWriter anim;
  anim.minor = 4;
  anim.width = anim.height = 1;
  anim.frames = 3;
  anim.flags = vtf::ENVMAP_FLAG;
  anim.format = 0;
  // Seven faces are stored because three frames miss the exact length test and 7.4 then assumes
  // seven.
  anim.data = rgba_levels(1, 1, 1, 3, 7, 1);
  const vtf::CubeFaces a = vtf::cube_faces(anim.build());
  for (uint32_t n = 0; n < 6; ++n) EXPECT_NEAR(a.faces[n][2], n / 255.0f / 12.92f, 1e-7f);  // blue = face

  struct Case {
    uint16_t w, h;
    uint32_t flags;
    std::string error;
  };
  // Both files carry data for six faces, so the errors come from the flag and the shape, not from
  // a short file.
  for (const Case& c : std::vector<Case>{{4, 4, 0, "vtf is not an environment map"},
                                         {4, 2, vtf::ENVMAP_FLAG, "a cube face is 4x2, not square"}}) {
    VtfWriter w;
    w.width = c.w;
    w.height = c.h;
    w.flags = c.flags;
    w.data = Bytes(64 * 6, 0);
    EXPECT_EQ(message_of([&] { vtf::cube_faces(w.build()); }), c.error);
  }
  // HDR faces come raw, above 1 and negative included.
  VtfWriter hdr;
  hdr.width = hdr.height = 1;
  hdr.flags = vtf::ENVMAP_FLAG;
  hdr.format = 24;
  // The halves are 5, -2, 1 and 0, low byte first: 0x4500 has exponent 17 - 15 = 2 and mantissa
  // 256 / 1024, so 1.25 * 4 = 5. The fourth is alpha, which the faces drop.
  for (uint16_t half : {0x4500, 0xC000, 0x3C00, 0}) hdr.data.insert(hdr.data.end(), {uint8_t(half), uint8_t(half >> 8)});
  hdr.data.resize(8 * 6, 0);
  const vtf::CubeFaces hc = vtf::cube_faces(hdr.build());
  EXPECT_EQ(hc.faces[0], (std::vector<float>{5.0f, -2.0f, 1.0f}));
}

// The oracle's RGBA for each (format, width, height, bytes).
struct TexelRun {
  uint32_t format, w, h;
  Bytes data;
};
Bytes oracle_pixels(const std::vector<TexelRun>& runs) {
  tesk_test::Scratch t;
  {
    // The inner scope closes and flushes the file before Python opens it; without it the script
    // could read a partial input.
    std::ofstream f(t.path("in"), std::ios::binary);
    for (const TexelRun& r : runs) {
      // Each run is preceded by four 32-bit numbers in the machine's own byte order, 16 bytes in
      // all, the last one being the length of the data that follows.
      const uint32_t head[4] = {r.format, r.w, r.h, uint32_t(r.data.size())};
      f.write(reinterpret_cast<const char*>(head), 16);
      f.write(reinterpret_cast<const char*>(r.data.data()), std::streamsize(r.data.size()));
    }
  }
  using namespace tesk_bake::testing;
  // A failed script gives an empty result, which the caller's size check then turns into a test
  // failure.
  if (run_python({PYTHON, TESK_VTF_ORACLE_PY, "pixels", t.path("in"), t.path("out")}) != 0) return {};
  return read_file(t.path("out"));
}

TEST(VtfTexels, EveryUncompressedFormatMatchesTheOracle) {
  std::vector<TexelRun> runs;
  for (uint32_t n = 0; n <= 26; ++n) {
    // `from_index(7)` throws, so number 7 gets a placeholder that the next line skips before it is
    // used.
    const Format f = n == 7 ? Format(Format::RGBA8888) : Format::from_index(n);
    if (n == 7 || f.is_block()) continue;
    const uint64_t per = Format::size(f, 1, 1);
    // Two-byte formats see every value; the others a random 32 x 16 image.
    const uint32_t w = per == 2 ? 256 : 32, h = per == 2 ? 256 : 16;
    Bytes data(Format::size(f, w, h));
    if (per == 2) {
      // 256 * 256 texels hold each of the 65536 values once, low byte first, so these formats are
      // tested in full.
      for (size_t v = 0; v < 65536; ++v) data[2 * v] = uint8_t(v), data[2 * v + 1] = uint8_t(v >> 8);
    } else {
      data = random_bytes(data.size(), n);
    }
    if (n == 9 || n == 10) {  // put in the blue-screen keys
      const std::array<uint8_t, 3> key = n == 9 ? std::array<uint8_t, 3>{0, 0, 255} : std::array<uint8_t, 3>{255, 0, 0};
      // Texels 0, 3, 6 up to 18 get the key colour and those between stay random, so keyed and
      // ordinary pixels sit side by side. The two formats store blue at opposite ends of the
      // texel.
      for (size_t t = 0; t < 20; t += 3) std::copy(key.begin(), key.end(), data.begin() + 3 * long(t));
    }
    runs.push_back({n, w, h, std::move(data)});
  }
  // 27 numbers less P8 and the four block formats, 13, 14, 15 and 20, leave 22. A format that
  // drops out of the loop is noticed here.
  ASSERT_EQ(runs.size(), 22u);
  const Bytes want = oracle_pixels(runs);
  size_t at = 0;
  for (const TexelRun& r : runs) {
    SCOPED_TRACE("format " + std::to_string(r.format));
    const vtf::Image img = vtf::decode_pixels(Format::from_index(r.format), r.w, r.h, r.data);
    ASSERT_EQ(img.width, r.w);
    // The oracle's images follow one another without headers, and `at` is the start of the current
    // one. This check must come before the slice below, which would otherwise run past the end.
    ASSERT_LE(at + img.rgba.size(), want.size());
    const Bytes expect(want.begin() + long(at), want.begin() + long(at + img.rgba.size()));
    at += img.rgba.size();
    const bool hdr = r.format == 24 || r.format == 25;
    size_t bad = 0;
    for (size_t i = 0; i < expect.size(); ++i) {
      // HDR: the oracle's sRGB curve is in doubles; a byte either side is allowed.
      const int d = int(img.rgba[i]) - int(expect[i]);
      if (hdr ? std::abs(d) > 1 : d != 0) {
        // At most five bytes are printed per format; the count checked afterwards still covers
        // them all.
        if (bad++ < 5) ADD_FAILURE() << "byte " << i << ": " << int(img.rgba[i]) << " vs " << int(expect[i]);
      }
    }
    EXPECT_EQ(bad, 0u);
  }
  EXPECT_EQ(at, want.size());
}

TEST(VtfTexels, HalvesAreExactAndSixteenBitValuesScaled) {
  tesk_test::Scratch t;
  using namespace tesk_bake::testing;
  ASSERT_EQ(run_python({PYTHON, TESK_VTF_ORACLE_PY, "halves", t.path("h")}), 0);
  const Bytes want = read_file(t.path("h"));
  ASSERT_EQ(want.size(), 65536u * 4);
  for (uint32_t h = 0; h < 65536; ++h) {
    // The same half sits in red and blue, so one call checks two channels of the texel against
    // each other.
    const uint8_t texel[8] = {uint8_t(h), uint8_t(h >> 8), 0, 0, uint8_t(h), uint8_t(h >> 8), 0, 0};
    const auto rgb = vtf::hdr_texel(Format::RGBA16161616F, std::span<const uint8_t, 8>(texel, 8));
    uint32_t bits;
    std::memcpy(&bits, &want[4 * h], 4);
    const float w = std::bit_cast<float>(bits);
    if (std::isnan(w)) {
      // The payload moves up with the mantissa; Python drops it.
      ASSERT_TRUE(std::isnan(rgb[0])) << h;
      // Sign bit 15 moves to bit 31 and the 10 mantissa bits move up by 23 - 10 = 13. For 0x7E00
      // that is 0x7F800000 | 0x200 << 13 = 0x7FC00000.
      ASSERT_EQ(std::bit_cast<uint32_t>(rgb[0]), 0x7F800000u | (h & 0x8000u) << 16 | (h & 0x3FFu) << 13) << h;
    } else {
      // Bits are compared rather than values because 0 == -0 would hide a lost sign: half 0x8000
      // must become 0x80000000.
      ASSERT_EQ(std::bit_cast<uint32_t>(rgb[0]), bits) << h;
    }
    ASSERT_EQ(std::bit_cast<uint32_t>(rgb[2]), std::bit_cast<uint32_t>(rgb[0]));
  }
  // The full value 65535 maps to 16, so 0x8000 is 32768 / 65535 * 16, about 8.0001. Being above 8
  // shows that the divisor is 65535 and not 65536, which would give exactly 8.
  const uint8_t u16s[8] = {0xFF, 0xFF, 0, 0, 0x00, 0x80, 0, 0};
  const auto v = vtf::hdr_texel(Format::RGBA16161616, std::span<const uint8_t, 8>(u16s, 8));
  EXPECT_EQ(v[0], 16.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_NEAR(v[2], 8.0001, 1e-4);
  EXPECT_GT(v[2], 8.0f);
  // Through `decode` the channels clamp: 16 saturates, 0 stays 0.
  VtfWriter w;
  w.width = w.height = 1;
  w.format = 25;
  w.data.assign(u16s, u16s + 8);
  // The stored alpha is 0, yet the decoded one is 255: these HDR formats come out opaque.
  EXPECT_EQ(vtf::decode(w.build()).rgba, (Bytes{255, 0, 255, 255}));
}

TEST(VtfBlocks, DxtMatchesLibsquishAndPillow) {
  struct Case {
    uint32_t number;
    int squish_flags;
    uint32_t pil_n;
  };
  const std::vector<Case> cases = {{13, squish::kDxt1, 1}, {20, squish::kDxt1, 1}, {14, squish::kDxt3, 2},
                                   {15, squish::kDxt5, 3}};
  for (const Case& c : cases) {
    for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{64, 32}, {1, 1}, {5, 3}}) {
      SCOPED_TRACE(testing::Message() << "format " << c.number << " " << w << "x" << h);
      // Both references work on whole blocks, so sides are rounded up to a multiple of 4: 5 x 3
      // becomes 8 x 4. The block data has the same size for either pair.
      const uint32_t bw = (w + 3) / 4 * 4, bh = (h + 3) / 4 * 4;
      Bytes src = random_bytes(size_t(bw) * bh * 4, c.number * 100 + w);
      // Some flat and some transparent texels, so every block mode occurs.
      for (size_t t = 0; t < src.size() / 4; t += 5) src[4 * t + 3] = t % 2 ? 0 : 255;
      const Format f = Format::from_index(c.number);
      Bytes blocks(Format::size(f, w, h));
      squish::CompressImage(src.data(), int(bw), int(bh), blocks.data(), c.squish_flags);
      Bytes squished(size_t(bw) * bh * 4);
      squish::DecompressImage(squished.data(), int(bw), int(bh), blocks.data(), c.squish_flags);
      const Bytes pil = tesk_bake::testing::pillow_decode({{c.pil_n, bw, bh, blocks}});
      ASSERT_EQ(pil.size(), squished.size());
      const vtf::Image ours = vtf::decode_pixels(f, w, h, blocks);
      ASSERT_EQ(ours.rgba.size(), size_t(w) * h * 4);
      size_t diffs_squish = 0, diffs_pil = 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x) {
          // Our image is cropped to w while the references keep the padded width, so the row
          // strides differ: w * 4 against bw * 4. Using one for both would compare the wrong
          // texels at 5 x 3.
          const uint8_t o = ours.rgba[size_t(y) * w * 4 + x];
          diffs_squish += o != squished[size_t(y) * bw * 4 + x];
          diffs_pil += o != pil[size_t(y) * bw * 4 + x];
        }
      EXPECT_EQ(diffs_squish, 0u);
      EXPECT_EQ(diffs_pil, 0u);
    }
  }
  // A 1 x 1 DXT1 texture is one 8-byte block.
  VtfWriter one;
  one.width = one.height = 1;
  one.format = 13;
  // Both end colours are 0xF800, pure red in 5-6-5, low byte first, and all indices are 0. Equal
  // ends select the mode with a transparent fourth entry, but index 0 is the first colour, so the
  // texel is opaque red.
  one.data = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  EXPECT_EQ(vtf::decode(one.build()).rgba, (Bytes{255, 0, 0, 255}));
}

TEST(VtfHostile, OverflowingSizesAreTruncationNotWrongBytes) {
  // 16 levels of 65535² RGBA16161616F × 65535 frames × 65535 slices: the sum of the
  // smaller levels wraps 64 bits.
  VtfWriter w;
  // 7.2 is the first version that reads depth, which the overflow needs as a factor; with 7.0 or
  // 7.1 it would count as 1.
  w.minor = 2;
  w.width = w.height = 65535;
  w.format = 24;
  w.mips = 16;
  w.frames = 65535;
  w.depth = 65535;
  w.data = Bytes(4096, 0);
  const Bytes file = w.build();
  // The child returns 0 when the message matches and 1 otherwise. A wrapped sum could make the
  // offset look small enough for the 4096 bytes, and the decoder would then return wrong pixels
  // instead of this error.
  EXPECT_EQ(in_child(64 << 20, [&] { return message_of([&] { vtf::decode(file); }) == "vtf image data is truncated" ? 0 : 1; }), 0);
  w.flags = vtf::ENVMAP_FLAG;
  const Bytes env = w.build();
  EXPECT_EQ(in_child(64 << 20, [&] { return message_of([&] { vtf::cube_faces(env); }) == "vtf cube face 0 is truncated" ? 0 : 1; }), 0);
  const vtf::Header h = vtf::header(env);
  EXPECT_EQ(vtf::face_count(h, env.size(), vtf::image_start(h)), 7u);  // no wrapped sum matches

  // A huge image over a small file fails before any pixel buffer exists.
  VtfWriter big;
  big.minor = 5;
  big.width = big.height = 65535;
  big.format = 0;
  // The start lies 16 bytes below 2^32, so adding the image size in 32 bits would wrap to a small
  // number. The image itself would take 65535 * 65535 * 4 bytes, about 17 billion, so the length
  // has to be checked before memory is reserved for it.
  big.resources = {{{0x30, 0, 0}, 0xFFFFFFF0}};
  big.hi_res = false;
  const Bytes bf = big.build();
  EXPECT_EQ(in_child(64 << 20, [&] { return message_of([&] { vtf::decode(bf); }) == "vtf image data is truncated" ? 0 : 1; }), 0);
}

}  // namespace
