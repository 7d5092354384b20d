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

std::vector<uint8_t> jpeg_of(uint32_t w, uint32_t h, int sampling) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 13 + i / 97);
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(tjCompress2(tj.get(), rgb.data(), int(w), 0, int(h), TJPF_RGB, &jpeg, &len, sampling, 90, 0), 0);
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

}  // namespace
