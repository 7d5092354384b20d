// Block encoders: quality (PSNR against the source) per format and setting, printed as a
// table before the timings; then speed in megapixels per second per thread, BC4/BC5
// against libsquish on the same texels and thread, BC7 and BC6H at 1 and 8 threads.
//
// The BC7 set is every image of OpenArena's pak4-textures.pk3 with sides multiples of
// 4 and at least 64, decoded with Pillow; TESK_BENCH_IMAGES=N keeps the first N.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <omp.h>
#include <squish.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bc/bc.h"
#include "core/pool.h"
#include "images/bcenc/bcenc.h"

// Measures the block encoders twice over: decoded quality, then speed. For quality, images come
// through a pipe from a Python child process and are joined by generated normal maps and
// lightmaps; each is encoded, decoded again with tesk::bc and compared with its source. The speed
// benchmarks generate their own texels and so run without the image set. The pool's thread count
// is shared by all of them, so each function that changes it sets the count it needs first and
// ends by setting 0.
extern char** environ;

namespace {

using namespace tesk_bake::bcenc;

struct Image {
  std::string name;
  uint32_t w, h;
  std::vector<uint8_t> rgba;
  // True when every alpha byte is 255; it decides which BC7 row of the table the image counts
  // toward.
  bool opaque;
};

// Reads records from the child until the pipe ends: name length, name, file size, file bytes,
// width, height, then RGBA pixels. The result is empty when the archive is absent or the pipe or
// the process cannot be made, and the table then does without the set.
std::vector<Image> load_set() {
  const char* pk3 = "/usr/share/games/openarena/baseoa/pak4-textures.pk3";
  std::vector<Image> out;
  if (!std::filesystem::exists(pk3)) return out;
  // Unset means no limit; text that strtoull cannot read as a number gives 0, which keeps no
  // image.
  size_t limit = getenv("TESK_BENCH_IMAGES") ? std::strtoull(getenv("TESK_BENCH_IMAGES"), nullptr, 10) : SIZE_MAX;
  int fds[2];
  if (pipe(fds) != 0) return out;
  // argv needs writable char pointers, so the texts are local strings that live past the
  // posix_spawn call.
  std::string py = "/usr/bin/python3", script = TESK_PIL_IMAGES, mode = "pk3", arg = pk3;
  char* argv[] = {py.data(), script.data(), mode.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the write end of the pipe.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  if (posix_spawn(&pid, py.c_str(), &fa, nullptr, argv, environ) != 0) return out;
  // The parent has to drop its own write end: a pipe reports end of file only once no writer is
  // left, and the loop below would otherwise wait forever.
  close(fds[1]);
  FILE* in = fdopen(fds[0], "rb");
  auto rd = [&](void* p, size_t n) { return fread(p, 1, n, in) == n; };
  for (;;) {
    uint32_t n, size, w, h;
    if (!rd(&n, 4)) break;
    std::string name(n, '\0');
    rd(name.data(), n);
    rd(&size, 4);
    // These bytes are not used; reading them moves the stream on to the width and height.
    std::vector<uint8_t> file(size);
    rd(file.data(), size);
    rd(&w, 4);
    rd(&h, 4);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    rd(px.data(), px.size());
    // The checks come after the whole record is read, so the next one starts at the right byte.
    // Past the limit the loop still reads on, which lets the child finish writing.
    if (w % 4 || h % 4 || w < 64 || h < 64 || out.size() >= limit) continue;
    bool opaque = true;
    for (size_t i = 3; i < px.size(); i += 4) opaque &= px[i] == 255;
    out.push_back({name, w, h, std::move(px), opaque});
  }
  fclose(in);
  int st;
  waitpid(pid, &st, 0);
  return out;
}

// se is a sum of squared errors and n the number of samples, that is texels times channels
// compared. A mean squared error of 1 gives 48.13 dB; an exact match gets 99 in place of a
// division by zero.
double psnr_of(double se, double n) { return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se); }

// a has four bytes a texel and sets how many texels are compared, so b must hold at least as many.
// Only the first `channels` of each count: BC4 is judged on R, BC5 on R and G.
double sq_err(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels, int stride_b = 4) {
  double se = 0;
  for (size_t i = 0; i < a.size() / 4; ++i)
    for (int c = 0; c < channels; ++c) {
      double d = double(a[i * 4 + c]) - double(b[i * stride_b + c]);
      se += d * d;
    }
  return se;
}

// Synthetic normal maps: a bumpy height field's normals in R and G.
std::vector<uint8_t> normal_map(uint32_t w, uint32_t h, uint32_t seed) {
  // Filled with 255 because the loop writes only R, G and B, which leaves alpha opaque.
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 255);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      double dx = std::cos(0.07 * x + seed) * 0.6 + 0.3 * std::sin(0.31 * y * (1 + seed % 3));
      double dy = std::sin(0.05 * y - seed) * 0.6 + 0.3 * std::cos(0.23 * x);
      double len = std::sqrt(dx * dx + dy * dy + 1);
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      // Maps -1..1 to 0..255, so a flat component of 0 becomes 127.5 and rounds to 128. Blue comes
      // out at 128 or more, as the normal's third component is positive.
      p[0] = uint8_t(std::lround((dx / len * 0.5 + 0.5) * 255));
      p[1] = uint8_t(std::lround((dy / len * 0.5 + 0.5) * 255));
      p[2] = uint8_t(std::lround((1 / len * 0.5 + 0.5) * 255));
    }
  return rgba;
}

// Synthetic HDR lightmaps: soft pools of light over a dim base, up to about 8.
std::vector<float> lightmap(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<float> t(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float v = 0.05f;
      for (int k = 0; k < 6; ++k) {
        // The modulus keeps every centre inside the map: seed 1 on 256 x 128 puts the first two at
        // (97, 31) and (150, 102).
        float cx = float((seed * 97 + k * 53) % w), cy = float((seed * 31 + k * 71) % h);
        float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        // Each pool adds 8 at its centre; the divisor grows from 60 to 260 with k, so later pools
        // are wider.
        v += 8.0f * std::exp(-d2 / (60.0f + 40 * k));
      }
      // Scales the channels by 0.6, 0.8 and 1.0 and adds a 10 percent ripple along x, so the three
      // channels differ.
      for (int c = 0; c < 3; ++c) t[(size_t(y) * w + x) * 3 + c] = v * (0.6f + 0.2f * c) * (1 + 0.1f * std::sin(0.3f * x));
    }
  return t;
}

// The display curve of the cube maps: Reinhard then sRGB, to bytes.
uint8_t display(float v) {
  // Negative input becomes 0, which also keeps the division below away from v = -1. As an example,
  // 1.0 becomes 0.5, then about 0.735 on the sRGB curve, and is stored as 188.
  v = std::max(v, 0.0f);
  v = v / (1 + v);
  float s = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  return uint8_t(std::clamp(std::lround(s * 255), 0l, 255l));
}

// Each dB figure is the mean of the per-image PSNRs, so a small image weighs as much as a large
// one. Speeds are total megapixels over total encoding seconds on one pool thread; rows that are
// not timed pass 0.
void quality_table() {
  std::vector<Image> set = load_set();
  std::printf("\n%-34s %8s %10s %10s\n", "format / setting", "images", "PSNR dB", "MP/s/thr");
  auto row = [](const char* name, size_t n, double db, double mps) {
    std::printf("%-34s %8zu %10.2f %10.2f\n", name, n, db, mps);
  };
  tesk::pool::set_threads(1);
  if (!set.empty()) {
    for (int slow = 0; slow < 2; ++slow) {
      double sum = 0, mp = 0, secs = 0;
      size_t n = 0;
      for (const Image& im : set) {
        if (!im.opaque) continue;
        auto t0 = std::chrono::steady_clock::now();
        auto blocks = bc7_with(im.rgba, im.w, im.h, slow ? Bc7Settings::slow(false) : Bc7Settings::bake(false));
        // The clock stops before decoding, so the speed is the encoder's alone.
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto back = tesk::bc::decode(tesk::bc::Block::Bc7, im.w, im.h, blocks);
        sum += psnr_of(sq_err(back, im.rgba, 3), double(im.w) * im.h * 3);
        mp += double(im.w) * im.h / 1e6;
        ++n;
      }
      row(slow ? "BC7 opaque, slow" : "BC7 opaque, bake settings", n, n ? sum / n : 0, mp / secs);
    }
    double sum = 0;
    size_t n = 0;
    for (const Image& im : set) {
      if (im.opaque) continue;
      auto back = tesk::bc::decode(tesk::bc::Block::Bc7, im.w, im.h, bc7(im.rgba, im.w, im.h, true));
      // Alpha is compared too, hence four channels here and four samples a texel in the divisor.
      sum += psnr_of(sq_err(back, im.rgba, 4), double(im.w) * im.h * 4);
      ++n;
    }
    row("BC7 with alpha, bake settings", n, n ? sum / n : 0, 0);
  } else {
    std::printf("(pak4-textures.pk3 not installed: no BC7 set)\n");
  }
  // BC4 and BC5 against libsquish over the set's red (and green) channels and normal maps.
  {
    double ours4 = 0, sq4 = 0, ours5 = 0, sq5 = 0;
    size_t n = 0;
    std::vector<std::vector<uint8_t>> maps;
    // These four maps are evaluated even without the image set, so the averages below always have
    // n of at least 4.
    for (uint32_t s = 0; s < 4; ++s) maps.push_back(normal_map(256, 256, s));
    auto eval = [&](const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
      const double px = double(w) * h;
      const size_t npx = size_t(px);
      std::vector<uint8_t> r(npx), rg(npx * 2);
      // Our encoders take the channels packed, one or two bytes a texel, while libsquish is handed
      // the full RGBA.
      for (size_t i = 0; i < npx; ++i) r[i] = rgba[i * 4], rg[2 * i] = rgba[i * 4], rg[2 * i + 1] = rgba[i * 4 + 1];
      auto b4 = tesk::bc::decode(tesk::bc::Block::Bc4, w, h, bc4(r, w, h));
      auto b5 = tesk::bc::decode(tesk::bc::Block::Bc5, w, h, bc5(rg, w, h));
      // BC4 takes 8 bytes for 16 texels and BC5 takes 16: 32,768 and 65,536 bytes for a 256 x 256
      // map.
      std::vector<uint8_t> s4(npx / 2), s5(npx);
      squish::CompressImage(rgba.data(), int(w), int(h), s4.data(), squish::kBc4);
      squish::CompressImage(rgba.data(), int(w), int(h), s5.data(), squish::kBc5);
      auto q4 = tesk::bc::decode(tesk::bc::Block::Bc4, w, h, s4);
      auto q5 = tesk::bc::decode(tesk::bc::Block::Bc5, w, h, s5);
      ours4 += psnr_of(sq_err(b4, rgba, 1), px);
      sq4 += psnr_of(sq_err(q4, rgba, 1), px);
      ours5 += psnr_of(sq_err(b5, rgba, 2), px * 2);
      sq5 += psnr_of(sq_err(q5, rgba, 2), px * 2);
      ++n;
    };
    for (auto& m : maps) eval(m, 256, 256);
    for (size_t i = 0; i < set.size() && i < 200; ++i) eval(set[i].rgba, set[i].w, set[i].h);
    row("BC4 (normal maps + set R)", n, ours4 / n, 0);
    row("BC4 libsquish", n, sq4 / n, 0);
    row("BC5 (normal maps + set RG)", n, ours5 / n, 0);
    row("BC5 libsquish", n, sq5 / n, 0);
  }
  // BC6H after the display curve, bake settings and the slower one.
  for (int slow = 0; slow < 2; ++slow) {
    double sum = 0, mp = 0, secs = 0;
    size_t n = 0;
    for (uint32_t s = 0; s < 4; ++s) {
      const uint32_t w = 256, h = 128;
      std::vector<float> lm = lightmap(w, h, s);
      auto t0 = std::chrono::steady_clock::now();
      auto blocks = bc6h_with(lm, w, h, slow ? Bc6hSettings::slower() : Bc6hSettings::bake());
      secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      auto back = tesk::bc::decode_hdr(w, h, blocks);
      double se = 0;
      for (size_t i = 0; i < lm.size(); ++i) {
        // Compares display bytes, not raw light values, so an error in a very bright texel counts
        // only as far as it shows after the curve. Every channel is one sample, which is why
        // lm.size() is the divisor.
        double d = double(display(back[i])) - double(display(lm[i]));
        se += d * d;
      }
      sum += psnr_of(se, double(lm.size()));
      mp += double(w) * h / 1e6;
      ++n;
    }
    row(slow ? "BC6H lightmaps, slow" : "BC6H lightmaps, bake settings", n, sum / n, mp / secs);
  }
  std::printf("\n");
  tesk::pool::set_threads(0);
}

// Colours stay within 38 and 228 (128, plus or minus 90, plus 0 to 10), so the cast to a byte
// never wraps.
std::vector<uint8_t> bench_rgba(uint32_t w, uint32_t h) {
  std::vector<Image> one;
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        px[(size_t(y) * w + x) * 4 + c] =
            c == 3 ? 255 : uint8_t(128 + 90 * std::sin(0.05 * x * (c + 1) + 0.03 * y) + ((x * 7 + y * 13) % 11));
  return px;
}

constexpr uint32_t W = 512, H = 512;

// BC4 and BC5: ours and libsquish on the same texels, one thread each.
void BM_bc45_vs_squish(benchmark::State& state) {
  const bool five = state.range(0) == 5;
  tesk::pool::set_threads(1);
  auto rgba = bench_rgba(W, H);
  // out fits BC5 exactly at one byte a texel; BC4 fills only the first half.
  std::vector<uint8_t> r(W * H), rg(W * H * 2), out(W * H);
  for (size_t i = 0; i < W * H; ++i) r[i] = rgba[i * 4], rg[2 * i] = rgba[i * 4], rg[2 * i + 1] = rgba[i * 4 + 1];
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto b = five ? bc5(rg, W, H) : bc4(r, W, H);
    benchmark::DoNotOptimize(b.data());
    auto t1 = std::chrono::steady_clock::now();
    squish::CompressImage(rgba.data(), W, H, out.data(), five ? squish::kBc5 : squish::kBc4);
    benchmark::DoNotOptimize(out.data());
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  double mp = double(W) * H * double(state.iterations()) / 1e6;
  state.counters["MP/s"] = mp / ours;
  state.counters["squish MP/s"] = mp / theirs;
  // Their time over ours, so a value above 1 means our encoder is the faster one.
  state.counters["ratio"] = theirs / ours;
  tesk::pool::set_threads(0);
}
// The printed time spans both encoders, as no manual time is set; the MP/s counters tell them
// apart.
BENCHMARK(BM_bc45_vs_squish)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// BC7 and BC6H at the bake settings; the 1-thread run on one thread is the baseline of
// the 8-thread run, and `MP/s/thread` divides by the threads used. BC7 at several
// threads also times that baseline in each iteration, just before, so that the printed
// speedup compares runs under the same machine load.
void BM_bc7(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  auto rgba = bench_rgba(W, 2 * H);
  double secs = 0, base = 0;
  auto timed = [&](size_t n) {
    // The thread count is changed before the clock starts, so resizing the pool is not timed.
    tesk::pool::set_threads(n);
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bc7(rgba, W, 2 * H, false).data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    if (threads > 1) base += timed(1);
    secs += timed(threads);
  }
  double mp = double(W) * 2 * H * double(state.iterations()) / 1e6;
  state.counters["MP/s"] = mp / secs;
  state.counters["MP/s/thread"] = mp / secs / double(threads);
  if (threads > 1) {
    state.counters["1-thread MP/s"] = mp / base;
    state.counters["speedup"] = base / secs;
  }
  tesk::pool::set_threads(0);
}
// Wall-clock time, since work on pool threads does not show in the main thread's CPU time. For 8
// threads it also includes the one-thread baseline, so speeds are to be read from the counters.
BENCHMARK(BM_bc7)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bc6h(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  tesk::pool::set_threads(threads);
  auto lm = lightmap(W, H, 3);
  for (auto _ : state) benchmark::DoNotOptimize(bc6h(lm, W, H).data());
  double mp = double(W) * H * double(state.iterations()) / 1e6;
  // kIsRate divides the total megapixels by the elapsed time, which is wall-clock time because of
  // UseRealTime below.
  state.counters["MP/s"] = benchmark::Counter(mp, benchmark::Counter::kIsRate);
  state.counters["MP/s/thread"] = benchmark::Counter(mp / double(threads), benchmark::Counter::kIsRate);
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_bc6h)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // libsquish compresses an image's blocks on OpenMP threads; each baseline here is
  // one thread, as ours is.
  omp_set_num_threads(1);
  benchmark::Initialize(&argc, argv);
  // Runs at every start, whichever benchmarks the command line selects.
  quality_table();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
