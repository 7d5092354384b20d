// The GUI's picture decoder against the decoders it wraps, on the same bytes, one thread:
// - a 2048² PNG through `rgba` against libspng decoding it to RGBA8 with the same CRC
//   handling ("vs_spng", time ratio, goal at most 1.1);
// - a 2048² BC7 image through `rgba` against `tesk::bc::decode` ("vs_bc_decode", time
//   ratio, goal at most 1.1).
// Each side's best of the iterations, alternated, so a busy machine's worst moments do
// not decide the ratio.
#include <benchmark/benchmark.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bc/bc.h"
#include "bench_util.h"
#include "shell/rgba.h"

namespace {
using bench_util::seconds_since;
constexpr uint32_t SIDE = 2048;

// A picture with smooth areas and noise, so the PNG's filters and inflate both work.
std::vector<uint8_t> picture() {
  std::vector<uint8_t> px(size_t(SIDE) * SIDE * 4);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < SIDE; ++y)
    for (uint32_t x = 0; x < SIDE; ++x) {
      uint8_t* p = &px[(size_t(y) * SIDE + x) * 4];
      const uint8_t n = uint8_t(rng() & 15);
      p[0] = uint8_t(x / 8 + n), p[1] = uint8_t(y / 8 + n), p[2] = uint8_t((x ^ y) + n), p[3] = 255;
    }
  return px;
}

std::vector<uint8_t> png_of(const std::vector<uint8_t>& px) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = ihdr.height = SIDE;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (spng_encode_image(ctx.get(), px.data(), px.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  size_t n = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &n, &err);
  std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
  std::free(buf);
  return out;
}

std::vector<uint8_t> spng_decode(const std::vector<uint8_t>& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  size_t size = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  std::vector<uint8_t> out(size);
  spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  return out;
}

template <class A, class B>
void race(benchmark::State& state, A ours, B base, size_t bytes_in, const char* ratio) {
  double ours_s = 1e300, base_s = 1e300;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ours();
    ours_s = std::min(ours_s, seconds_since(t0));
    auto t1 = std::chrono::steady_clock::now();
    base();
    base_s = std::min(base_s, seconds_since(t1));
  }
  const double mpix = double(SIDE) * SIDE / 1e6;
  state.counters["rgba_Mpix_per_s"] = mpix / ours_s;
  state.counters["baseline_Mpix_per_s"] = mpix / base_s;
  state.counters["baseline_MBps_in"] = double(bytes_in) / 1e6 / base_s;
  state.counters[ratio] = ours_s / base_s;  // time ratio: at most 1.1 is the goal
}

void BM_RgbaPng(benchmark::State& state) {
  tesk::BakedImage img;
  img.encoding = tesk::ImageEncoding::Png;
  img.width = img.height = SIDE;
  img.bytes = png_of(picture());
  if (img.bytes.empty() || !tesk_app::ui::rgba(img)) return state.SkipWithError("the PNG did not decode");
  race(
      state, [&] { benchmark::DoNotOptimize(tesk_app::ui::rgba(img)); },
      [&] { benchmark::DoNotOptimize(spng_decode(img.bytes)); }, img.bytes.size(), "vs_spng");
}
BENCHMARK(BM_RgbaPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_RgbaBc7(benchmark::State& state) {
  tesk::BakedImage img;
  img.encoding = tesk::ImageEncoding::Bc7;
  img.width = img.height = SIDE;
  // Blocks of every mode: random bytes whose lowest set bit names mode 0 to 7.
  img.bytes.resize(size_t(SIDE / 4) * (SIDE / 4) * 16);
  std::mt19937 rng(11);
  for (size_t b = 0; b < img.bytes.size(); b += 16) {
    for (size_t i = 0; i < 16; ++i) img.bytes[b + i] = uint8_t(rng());
    const unsigned mode = rng() % 8;
    img.bytes[b] = uint8_t((img.bytes[b] & ~((2u << mode) - 1)) | (1u << mode));
  }
  if (!tesk_app::ui::rgba(img)) return state.SkipWithError("the BC7 image did not decode");
  race(
      state, [&] { benchmark::DoNotOptimize(tesk_app::ui::rgba(img)); },
      [&] { benchmark::DoNotOptimize(tesk::bc::decode(tesk::bc::Block::Bc7, SIDE, SIDE, img.bytes)); },
      img.bytes.size(), "vs_bc_decode");
}
BENCHMARK(BM_RgbaBc7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
