#include "shell/rgba.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "bounded.h"

namespace {

using tesk::BakedImage;
using tesk::ImageEncoding;
using tesk_app::ui::rgba;

std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

BakedImage image(ImageEncoding e, uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
  BakedImage im;
  im.encoding = e;
  im.width = w;
  im.height = h;
  im.bytes = std::move(bytes);
  return im;
}

std::vector<uint8_t> png_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba_px) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = w;
  ihdr.height = h;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  EXPECT_EQ(spng_encode_image(ctx.get(), rgba_px.data(), rgba_px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &err);
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
  std::free(buf);
  return out;
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The PNG with its header claiming w × h (and a matching CRC).
std::vector<uint8_t> claiming(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  auto be = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  be(16, w);
  be(20, h);
  be(29, crc32(png.data() + 12, 17));
  return png;
}

TEST(Rgba, RawAndBlockImages) {
  struct Case {
    const char* name;
    BakedImage in;
    std::optional<size_t> bytes;  // none: nothing decodes
  };
  std::vector<uint8_t> bc1(8, 0);  // colour 0 = colour 1 = black: every texel opaque black
  std::vector<uint8_t> bc1_mips(8 * 4 + 8 * 1, 0);
  const Case cases[] = {
      {"rgba8 4x4 with 60 bytes", image(ImageEncoding::Rgba8, 4, 4, ramp(60)), std::nullopt},
      {"rgba8 4x4 with 70 bytes", image(ImageEncoding::Rgba8, 4, 4, ramp(70)), 64},
      {"rgba8 0 wide", image(ImageEncoding::Rgba8, 0, 5, {}), 0},
      {"rgba8 claiming 65536 x 65536 over 16 bytes", image(ImageEncoding::Rgba8, 65536, 65536, ramp(16)),
       std::nullopt},
      {"bc1 4x4", image(ImageEncoding::Bc1, 4, 4, bc1), 64},
      {"bc1 cut short", image(ImageEncoding::Bc1, 8, 8, bc1), std::nullopt},
      {"bc1 8x8 with its next mip", image(ImageEncoding::Bc1, 8, 8, bc1_mips), 256},
      {"bc1 0 wide", image(ImageEncoding::Bc1, 0, 4, bc1), std::nullopt},
      {"bc7 cut short", image(ImageEncoding::Bc7, 4, 4, std::vector<uint8_t>(15)), std::nullopt},
      {"bc1 side past the cap", image(ImageEncoding::Bc1, 16388, 4, std::vector<uint8_t>(8 * 4097)), std::nullopt},
      {"png bytes that are neither", image(ImageEncoding::Png, 4, 4, ramp(64)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = rgba(c.in);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (!got) continue;
    EXPECT_EQ(got->width, c.in.width);
    EXPECT_EQ(got->height, c.in.height);
    ASSERT_EQ(got->pixels.size(), *c.bytes);
    if (c.in.encoding == ImageEncoding::Rgba8)
      EXPECT_TRUE(std::equal(got->pixels.begin(), got->pixels.end(), c.in.bytes.begin()));
    else
      for (size_t i = 0; i < got->pixels.size(); i += 4) EXPECT_EQ(got->pixels[i + 3], 255);
  }
}

TEST(Rgba, PngAndJpegKeepTheirOwnSize) {
  const std::vector<uint8_t> px = ramp(3 * 2 * 4);
  const std::vector<uint8_t> png = png_of(3, 2, px);
  for (ImageEncoding e : {ImageEncoding::Png, ImageEncoding::Jpeg}) {
    const auto got = rgba(image(e, 10, 10, png));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 3u);
    EXPECT_EQ(got->height, 2u);
    EXPECT_EQ(got->pixels, px);
  }

  std::vector<uint8_t> grey(16 * 8 * 3, 200);
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long len = 0;
  ASSERT_EQ(tjCompress2(tj.get(), grey.data(), 16, 0, 8, TJPF_RGB, &jpeg, &len, TJSAMP_444, 95, 0), 0);
  const std::vector<uint8_t> jb(jpeg, jpeg + len);
  tjFree(jpeg);
  const auto got = rgba(image(ImageEncoding::Jpeg, 1, 1, jb));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 16u);
  EXPECT_EQ(got->height, 8u);
  ASSERT_EQ(got->pixels.size(), 16u * 8 * 4);
  EXPECT_NEAR(got->pixels[0], 200, 2);
  EXPECT_EQ(got->pixels[3], 255);

  // A cut PNG or JPEG gives nothing.
  EXPECT_FALSE(rgba(image(ImageEncoding::Png, 3, 2, std::vector<uint8_t>(png.begin(), png.end() - 20))));
  EXPECT_FALSE(rgba(image(ImageEncoding::Jpeg, 16, 8, std::vector<uint8_t>(jb.begin(), jb.begin() + 40))));
}

// Headers that claim far more than the bytes hold give nothing at once, with no
// buffer of the claimed size made.
TEST(Rgba, HostileHeadersAreBounded) {
  const std::vector<uint8_t> png = png_of(3, 2, ramp(24));
  const std::pair<uint32_t, uint32_t> claims[] = {{100000, 100000}, {16384, 16384}, {16385, 1}, {1, 4000000000u}};
  for (auto [w, h] : claims) {
    const std::vector<uint8_t> bad = claiming(png, w, h);
    TESK_EXPECT_BOUNDED(std::to_string(w) + "x" + std::to_string(h), 10, size_t{256} << 20,
                        [&]() -> std::string {
                          return rgba(image(ImageEncoding::Png, 3, 2, bad)) ? "decoded" : "";
                        });
  }
}

std::vector<uint8_t> jpeg_of(uint32_t w, uint32_t h, int sampling, int flags = 0, int format = TJPF_RGB) {
  std::vector<uint8_t> px(size_t(w) * h * size_t(tjPixelSize[format]));
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13 + i / 97);
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(tjCompress2(tj.get(), px.data(), int(w), 0, int(h), format, &jpeg, &len, sampling, 90, flags), 0);
  std::vector<uint8_t> out(jpeg, jpeg + len);
  tjFree(jpeg);
  return out;
}

// Decoding picture after picture into one reused Rgba gives what `rgba` gives each time:
// larger after smaller, smaller after larger, a failure leaving it empty and the next
// picture whole again, every encoding. Nothing of an earlier picture shows through.
TEST(Rgba, ReusedBufferGivesWhatAFreshDecodeGives) {
  const std::vector<uint8_t> big_jpeg = jpeg_of(67, 41, TJSAMP_420), small_jpeg = jpeg_of(9, 5, TJSAMP_444);
  std::vector<uint8_t> bc1(8, 0);
  const std::pair<const char*, BakedImage> seq[] = {
      {"a small jpeg", image(ImageEncoding::Jpeg, 1, 1, small_jpeg)},
      {"a larger jpeg", image(ImageEncoding::Jpeg, 1, 1, big_jpeg)},
      {"a small png", image(ImageEncoding::Png, 1, 1, png_of(3, 2, ramp(24)))},
      {"a cut jpeg", image(ImageEncoding::Jpeg, 1, 1, std::vector<uint8_t>(big_jpeg.begin(), big_jpeg.begin() + 200))},
      {"the larger jpeg again", image(ImageEncoding::Jpeg, 1, 1, big_jpeg)},
      {"raw pixels", image(ImageEncoding::Rgba8, 4, 4, ramp(70))},
      {"too few raw bytes", image(ImageEncoding::Rgba8, 4, 4, ramp(60))},
      {"a block image", image(ImageEncoding::Bc1, 4, 4, bc1)},
      {"a png past the cap", image(ImageEncoding::Png, 1, 1, claiming(png_of(3, 2, ramp(24)), 16385, 1))},
      {"the small jpeg again", image(ImageEncoding::Jpeg, 1, 1, small_jpeg)},
  };
  tesk_app::ui::Rgba reused;
  for (const auto& [what, im] : seq) {
    SCOPED_TRACE(what);
    const auto want = rgba(im);
    ASSERT_EQ(tesk_app::ui::rgba_into(im, reused), want.has_value());
    if (!want) {
      EXPECT_EQ(reused.width, 0u);
      EXPECT_EQ(reused.height, 0u);
      EXPECT_TRUE(reused.pixels.empty());
      continue;
    }
    EXPECT_EQ(reused.width, want->width);
    EXPECT_EQ(reused.height, want->height);
    EXPECT_EQ(reused.pixels, want->pixels);
  }
}

// `jpeg` without its header segments of marker `marker` (0xDB quantisation tables,
// 0xC4 Huffman tables).
std::vector<uint8_t> without_segments(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
    const size_t n = 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    if (jpeg[i + 1] != marker) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + std::min(jpeg.size(), i + n));
    i += n;
  }
  if (i < jpeg.size()) out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

// The decode by bands against the whole decode, bit for bit and failure for failure:
// every sampling libjpeg upsamples differently (4:2:0 and 4:2:2 read rows of the next
// band), grey, progressive, CMYK (which does not convert), pictures of one row and of
// heights not a multiple of the band; then one picture cut short or with its entropy
// data spoilt at points inside and between bands, where the whole decode may fail or
// give a picture, and the bands must do the same. The bands' rows lie `stride` apart
// and are handed over only in order. Streams without their tables come after whole
// ones, so tables kept from an earlier picture would show.
TEST(Rgba, JpegRowsGiveTheWholeDecode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"4:4:4, 480 x 270", jpeg_of(480, 270, TJSAMP_444)},
      {"4:2:0, odd sides", jpeg_of(67, 41, TJSAMP_420)},
      {"4:2:2", jpeg_of(50, 19, TJSAMP_422)},
      {"4:4:0", jpeg_of(33, 17, TJSAMP_440)},
      {"4:1:1", jpeg_of(45, 9, TJSAMP_411)},
      {"grey", jpeg_of(21, 13, TJSAMP_GRAY)},
      {"progressive", jpeg_of(40, 23, TJSAMP_420, TJFLAG_PROGRESSIVE)},
      {"cmyk", jpeg_of(16, 16, TJSAMP_444, 0, TJPF_CMYK)},
      {"one row", jpeg_of(641, 1, TJSAMP_420)},
      {"one pixel", jpeg_of(1, 1, TJSAMP_444)},
      {"eight rows", jpeg_of(30, 8, TJSAMP_444)},
      {"nine rows", jpeg_of(30, 9, TJSAMP_420)},
  };
  const std::vector<uint8_t> whole = jpeg_of(96, 40, TJSAMP_420);
  for (size_t cut : {size_t(3), size_t(100), whole.size() / 3, whole.size() / 2, whole.size() - 3, whole.size() - 1})
    cases.push_back({"cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + cut)});
  for (size_t at : {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4, whole.size() - 10}) {
    for (uint8_t x : {uint8_t(0x5A), uint8_t(0xFF)}) {
      std::vector<uint8_t> bad = whole;
      bad[at] ^= x;
      cases.push_back({"spoilt", bad});
    }
    std::vector<uint8_t> marked = whole;  // an end of picture where data should be
    marked[at] = 0xFF, marked[at + 1] = 0xD9;
    cases.push_back({"an early end marker", marked});
  }
  cases.push_back({"without quantisation tables", without_segments(whole, 0xDB)});
  cases.push_back({"without Huffman tables", without_segments(whole, 0xC4)});
  cases.push_back({"the picture whole again", whole});
  size_t decoded = 0, failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", " << c.bytes.size() << " bytes");
    const auto want = rgba(image(ImageEncoding::Jpeg, 1, 1, c.bytes));
    uint32_t w = 0, h = 0, starts = 0;
    std::vector<uint8_t> got;
    const bool ok = tesk_app::ui::jpeg_rows(
        c.bytes,
        [&](uint32_t width, uint32_t height) {
          ++starts;
          w = width, h = height;
        },
        [&](const uint8_t* px, uint32_t n, size_t stride) {
          ASSERT_GE(stride, size_t(w) * 4);
          ASSERT_GT(n, 0u);
          for (uint32_t r = 0; r < n; ++r) got.insert(got.end(), px + r * stride, px + r * stride + size_t(w) * 4);
        });
    ASSERT_EQ(ok, want.has_value());
    if (!want) {
      ++failed;
      continue;
    }
    ++decoded;
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(w, want->width);
    EXPECT_EQ(h, want->height);
    EXPECT_EQ(got, want->pixels);
  }
  // Both outcomes were met, so the comparison of failures is not empty.
  EXPECT_GT(failed, 5u);
  EXPECT_GT(decoded, 12u);
}

}  // namespace
