// The Stills request on a real level through the built worker: the note the frame cycle
// writes and the level's shots section replaced; a second request made at once stops the
// first worker's process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "codec/shots.h"
#include "file/level_file.h"
#include "gpu/gpu_env.h"
#include "shell/app/app.h"
#include "shell/driver/driver.h"
#include "shell/stage/stage.h"
#include "support/real_levels.h"
#include "user_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;

// Reads the level from disk again, so the test sees what was really saved and not the app's
// memory. A level without the section gives an empty list.
std::vector<tesk::BakedShot> stored_shots(const fs::path& path) {
  const auto bytes = tesk::file::LevelFile::read(path.string()).ext_bytes("tesk.shots");
  return bytes ? tesk::codec::shots_decode(*bytes) : std::vector<tesk::BakedShot>{};
}

class StillsTest : public tesk_app::testing::UserHome {
 protected:
  void SetUp() override {
    UserHome::SetUp();
    // The last argument 0 keeps a value the caller has already set. Child processes that inherit
    // the environment see it too.
    setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
    std::string why;
    auto real = tesk_app::testing::real_level("oa_dm1", why);
    if (!real) GTEST_SKIP() << why;
    g = gpu_test::device(&why);
    if (!g) GTEST_SKIP() << why;
    // The request rewrites the level: a copy, never the fixture's file.
    level = root / "oa_dm1.tesk";
    fs::copy_file(*real, level);
    // The settings must be on disk before App::create, because the first test expects the new app
    // to hold this list already.
    put(config / "tesk" / "settings.toml", "version = 1\nstills = [\"thumb\"]\n");
    driver = std::make_unique<shell::Driver>(g, std::array<uint32_t, 2>{640, 400}, 1.0f, true);
    app::Creation c;
    c.gpu = *g;
    c.now = t;
    a = app::App::create(std::move(c));
    a->worker_program = TESK_EXE;
    a->inspect.path = level;
  }
  void TearDown() override {
    // The app goes first and the temporary home last, since UserHome::TearDown deletes root and
    // the level copy in it. After a skipped SetUp the pointer is null and reset does nothing.
    a.reset();
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    UserHome::TearDown();
  }
  void frame() {
    // The app's clock moves 0.05 s a frame, whatever real time has passed.
    t += 0.05;
    driver->step({}, t, false, [&](shell::Frame& f) { a->logic(f); }, [&](shell::Frame& f) { a->ui(f); });
  }
  void stills() { ui::stage::ask(*a, {ui::stage::Request::Stills, {0, 0, 64, 90, 0, 0, 90}}); }

  const tesk_render::gpu::Gpu* g = nullptr;
  fs::path level;
  double t = 100;
  std::unique_ptr<shell::Driver> driver;
  std::unique_ptr<app::App> a;
};

TEST_F(StillsTest, RendersTheThumbIntoTheLevel) {
  ASSERT_EQ(a->settings.stills, (std::vector<std::string>{"thumb"}));
  stills();
  // Checked before any frame has run, so the request itself must set the status.
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendering stills…"));
  EXPECT_TRUE(a->settings.ui.properties);
  // The handle going empty marks the end of the work. The bound is 12000 frames with 10 ms sleeps,
  // at least two minutes, so a stuck worker fails the test instead of hanging it.
  for (int i = 0; i < 12000 && a->inspect.stills; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(a->inspect.stills);
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendered thumb 512×288."));
  const auto shots = stored_shots(level);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].preset, tesk::ShotPreset::Thumb);
  EXPECT_EQ(shots[0].image.width, 512u);
  EXPECT_EQ(shots[0].image.height, 288u);
  EXPECT_EQ(a->inspect.path, std::optional<fs::path>(level));  // opened again, the note kept
}

TEST_F(StillsTest, ASecondRequestStopsTheFirstWorker) {
  stills();
  ASSERT_TRUE(a->inspect.stills);
  const pid_t first = a->inspect.stills->pid();
  stills();
  ASSERT_TRUE(a->inspect.stills);
  EXPECT_NE(a->inspect.stills->pid(), first);
  errno = 0;
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH means that the first
  // worker was also waited for, as a zombie would still be found.
  EXPECT_EQ(::kill(first, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  a->inspect.stills.reset();
}

}  // namespace
