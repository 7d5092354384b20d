// Stored frames: a drawn RGBA frame against its PNG under TESK_GOLDEN_DIR, rewritten only
// when TESK_REWRITE_GOLDEN=1 (scripts/rewrite-golden.sh).
#pragma once

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace golden {

// RGB PNG of an RGBA frame (alpha dropped); empty on failure.
inline std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  // The deleter runs on each return path, so a failed encode leaks nothing.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<uint8_t> rgb;
  rgb.reserve(rgba.size() / 4 * 3);
  // Copies three bytes of each four: 8 bytes of RGBA give i = 0 and 4, so 6 bytes of RGB. A
  // trailing piece shorter than a pixel is left out.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  // The length must be exactly w * h * 3 for the header set above; a frame of another size ends
  // here as an empty result.
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  size_t n = 0;
  int err = 0;
  // From here the caller owns the buffer, which comes from malloc; hence the copy and the plain
  // free below.
  void* out = spng_get_png_buffer(ctx.get(), &n, &err);
  if (!out) return {};
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
  free(out);
  return bytes;
}

// RGBA 8-bit of a PNG, or nothing.
inline std::optional<std::vector<uint8_t>> decode_png(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  // The context keeps a pointer to these bytes and no copy, so `file` must outlive the decoding.
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return std::nullopt;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  size_t n = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n) != 0) return std::nullopt;
  std::vector<uint8_t> out(n);
  if (spng_decode_image(ctx.get(), out.data(), n, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  // The caller's sizes are written only once everything has succeeded.
  w = ihdr.width;
  h = ihdr.height;
  return out;
}

// A file that can't be opened gives an empty vector, which decode_png rejects, so expect_like
// handles a missing and a broken PNG alike.
inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The frame against "{name}.png" in `dir`: PSNR at least 40 dB over the colour channels
// and at most 0.5 % of the pixels off by more than 8. A failing frame is left in the
// temporary folder for a look.
inline void expect_like(const std::vector<uint8_t>& got, uint32_t w, uint32_t h, const std::filesystem::path& dir,
                        const std::string& name) {
  const std::filesystem::path file = dir / (name + ".png");
  const char* rewrite = std::getenv("TESK_REWRITE_GOLDEN");
  if (rewrite && std::string(rewrite) == "1") {
    write_file(file, encode_png(got, w, h));
    GTEST_SKIP() << "rewrote " << file;
  }
  uint32_t gw = 0, gh = 0;
  const auto want = decode_png(read_file(file), gw, gh);
  ASSERT_TRUE(want) << file << " is missing or unreadable; scripts/rewrite-golden.sh makes it";
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  // Keeps the indexing below inside the frame.
  ASSERT_GE(got.size(), size_t(w) * h * 4);
  double se = 0;
  size_t off = 0;
  int worst = 0;
  for (size_t p = 0; p < size_t(w) * h; ++p) {
    // The largest error of the three channels, so a pixel counts once in `off` however many
    // channels differ.
    int d = 0;
    for (size_t c = 0; c < 3; ++c) {
      const int e = std::abs(int(got[p * 4 + c]) - int((*want)[p * 4 + c]));
      se += double(e) * e;
      d = std::max(d, e);
    }
    off += d > 8;
    worst = std::max(worst, d);
  }
  const double mse = se / (double(w) * h * 3);
  // Equal frames would divide by zero, so they get a fixed 99. A mean square error of about 6.5 is
  // 40 dB: 65025 / 6.5 is near 10000.
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  // For 64x64 the bound is 20.48, so 20 bad pixels pass and 21 fail.
  if (psnr < 40 || double(off) > 0.005 * w * h) {
    const auto seen = std::filesystem::temp_directory_path() / ("tesk-golden-" + name + ".png");
    write_file(seen, encode_png(got, w, h));
    ADD_FAILURE() << name << " differs from " << file << ": PSNR " << psnr << " dB, " << off
                  << " pixels off by more than 8, worst " << worst << "; this frame is in " << seen;
  }
}

}  // namespace golden
