// A real OpenArena map baked with small images, drawn at thumb from its still pose and
// compared with its stored image (rewritten only by scripts/rewrite-golden.sh with
// TESK_REWRITE_GOLDEN=1); and, whatever the stored image says: the frame is not flat,
// two calls draw the same pixels, and the JPEG kept in the level is close to the frame.
#include <gtest/gtest.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/log.h"
#include "dispatch/frontend.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "job/job.h"
#include "level/blobs.h"
#include "shots/still.h"
#include "stills/stills.h"
#include "support/openarena.h"
#include "support/pillow.h"

namespace {

using namespace tesk_render;
namespace stdfs = std::filesystem;
namespace bt = tesk_bake::testing;

constexpr uint32_t W = 512, H = 288;
const std::string MAP = "oa_ctf2";

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  size_t n = 0;
  int err = 0;
  void* out = spng_get_png_buffer(ctx.get(), &n, &err);
  if (!out) return {};
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + n);
  free(out);
  return bytes;
}

std::optional<std::vector<uint8_t>> decode_png(const std::vector<uint8_t>& file, uint32_t& w, uint32_t& h) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (spng_set_png_buffer(ctx.get(), file.data(), file.size()) != 0) return std::nullopt;
  spng_ihdr ihdr;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  size_t n = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n) != 0) return std::nullopt;
  std::vector<uint8_t> out(n);
  if (spng_decode_image(ctx.get(), out.data(), n, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
  w = ihdr.width;
  h = ihdr.height;
  return out;
}

void write_file(const stdfs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// PSNR over the colour channels of two RGBA images of one size; 99 when equal.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

struct Baked {
  stdfs::path dir = stdfs::temp_directory_path() / ("tesk-stills-real-" + std::to_string(::getpid()));
  std::string path;
  tesk::BakedLevel level;
  ~Baked() { stdfs::remove_all(dir); }
};

// The map baked with the quick options, written once per run.
const Baked& baked() {
  static Baked b = [] {
    Baked out;
    tesk::log::Capture quiet(tesk::log::Level::Error);
    tesk_bake::q3::pk3::Vfs vfs;
    vfs.add_path(bt::BASEOA);
    tesk_bake::bake::report::Options o;
    tesk_bake::job::apply_preset(tesk_bake::job::Preset::Fast, o);
    bt::quick_caps(o);
    o.no_post = true;
    o.map = MAP;
    out.level = tesk_bake::bake::bake_with(vfs, o, {}).level;
    stdfs::create_directories(out.dir);
    out.path = (out.dir / (MAP + ".tesk")).string();
    tesk::file::write(out.path, out.level);
    return out;
  }();
  return b;
}

TEST(RenderStillsReal, OpenArenaThumb) {
  if (!bt::have_baseoa()) GTEST_SKIP() << "OpenArena data is not installed under " << bt::BASEOA;
  GPU_OR_SKIP(gpu);
  const Baked& b = baked();
  const auto pose = tesk_bake::shots::pose_for(b.level, tesk_bake::shots::Options{}, 56);
  const camera::Pose cam{pose.pos.x, pose.pos.y, pose.pos.z, pose.yaw, pose.pitch, pose.roll, pose.fov_x};
  const std::vector<stills::Size> sizes{{W, H}};
  const auto file = tesk::file::read_resolved(b.path);
  const auto first = stills::render(*gpu, file, cam, sizes);
  const auto second = stills::render(*gpu, tesk::file::read_resolved(b.path), cam, sizes);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const std::vector<uint8_t>& got = first[0];
  ASSERT_EQ(got.size(), size_t(W) * H * 4);
  EXPECT_EQ(second[0], got) << "two calls draw the same pixels";
  EXPECT_TRUE(gpu_test::take_errors().empty());

  // Not flat: the luminance spreads.
  double sum = 0, sq = 0;
  for (size_t p = 0; p < size_t(W) * H; ++p) {
    const double y = 0.2126 * got[p * 4] + 0.7152 * got[p * 4 + 1] + 0.0722 * got[p * 4 + 2];
    sum += y;
    sq += y * y;
  }
  const double mean = sum / (double(W) * H), spread = std::sqrt(std::max(sq / (double(W) * H) - mean * mean, 0.0));
  EXPECT_GT(spread, 10) << "mean luminance " << mean;

  // The stored JPEG, decoded by Pillow, stays close to the frame.
  const auto [shots, rows] =
      tesk_bake::shots::from_rgba(b.level.name, pose, {{tesk::ShotPreset::Thumb, got}}, tesk_bake::shots::Options{});
  ASSERT_EQ(shots.size(), 1u);
  const auto opened = bt::pillow_read({shots[0].image.bytes});
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0]);
  ASSERT_EQ(opened[0]->width, W);
  ASSERT_EQ(opened[0]->height, H);
  EXPECT_GE(psnr(opened[0]->rgba, got), 30);

  const stdfs::path golden = stdfs::path(TESK_GOLDEN_DIR) / (MAP + "_thumb.png");
  const char* rewrite = std::getenv("TESK_REWRITE_GOLDEN");
  if (rewrite && std::string(rewrite) == "1") {
    write_file(golden, encode_png(got, W, H));
    GTEST_SKIP() << "rewrote " << golden;
  }
  uint32_t w = 0, h = 0;
  auto want = decode_png(bt::read_file(golden), w, h);
  ASSERT_TRUE(want) << golden << " is missing or unreadable; scripts/rewrite-golden.sh makes it";
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  size_t off = 0;
  for (size_t p = 0; p < size_t(W) * H; ++p) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(got[p * 4 + c]) - int((*want)[p * 4 + c])));
    off += d > 8;
  }
  const double db = psnr(got, *want);
  if (db < 40 || double(off) > 0.005 * W * H) {
    const auto seen = stdfs::temp_directory_path() / ("tesk-golden-" + MAP + "_thumb.png");
    write_file(seen, encode_png(got, W, H));
    ADD_FAILURE() << MAP << " at thumb differs from " << golden << ": PSNR " << db << " dB, " << off
                  << " pixels off by more than 8; this frame is in " << seen;
  }
}

}  // namespace
