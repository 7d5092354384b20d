// A real OpenArena map baked with small images, drawn at thumb from its still pose and
// compared with its stored image (rewritten only by scripts/rewrite-golden.sh with
// TESK_REWRITE_GOLDEN=1); and, whatever the stored image says: the frame is not flat,
// two calls draw the same pixels, and the JPEG kept in the level is close to the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/log.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/golden.h"
#include "gpu/gpu_env.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/still.h"
#include "level/blobs.h"
#include "stills/stills.h"
#include "support/openarena.h"
#include "support/pillow.h"

namespace {

using namespace tesk_render;
namespace stdfs = std::filesystem;
namespace bt = tesk_bake::testing;

constexpr uint32_t W = 512, H = 288;
const std::string MAP = "oa_ctf2";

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
    out.level = tesk_bake::q3::bake_with(vfs, o, {}).level;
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

  golden::expect_like(got, W, H, TESK_GOLDEN_DIR, MAP + "_thumb");
}

}  // namespace
