// The Stills request on a real level through the built worker: the note the frame cycle
// writes and the level's shots section replaced; a second request made at once stops the
// first worker's process.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "codec/shots.h"
#include "file/level_file.h"
#include "panels/bake/form.h"
#include "gpu/gpu_env.h"
#include "app/app.h"
#include "shell/driver/driver.h"
#include "app/stage/stage.h"
#include "app/status.h"
#include "viewport/inspector/inspector.h"
#include "support/backoff.h"
#include "support/real_levels.h"
#include "user_home.h"
#include "viewport/toolbar/widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;

std::vector<tesk::BakedShot> stored_shots(const fs::path& path) {
  const auto bytes = tesk::file::LevelFile::read(path.string()).ext_bytes("tesk.shots");
  return bytes ? tesk::codec::shots_decode(*bytes) : std::vector<tesk::BakedShot>{};
}

class StillsTest : public tesk_app::testing::UserHome {
 protected:
  void SetUp() override {
    UserHome::SetUp();
    setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
    std::string why;
    auto real = tesk_app::testing::real_level("oa_dm1", why);
    if (!real) GTEST_SKIP() << why;
    g = gpu_test::device(&why);
    if (!g) GTEST_SKIP() << why;
    // The request rewrites the level: a copy, never the fixture's file.
    level = root / "oa_dm1.tesk";
    fs::copy_file(*real, level);
    put(config / "tesk" / "settings.toml", "version = 1\nstills = [\"thumb\"]\n");
    driver = std::make_unique<shell::Driver>(g, std::array<uint32_t, 2>{1280, 720}, 1.0f, true);
    app::Creation c;
    c.gpu = *g;
    c.now = t;
    a = app::App::create(std::move(c));
    a->worker_program = TESK_EXE;
    a->inspect.path = level;
  }
  void TearDown() override {
    a.reset();
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    UserHome::TearDown();
  }
  void frame(shell::Input in = {}) {
    t += 0.05;
    driver->step(in, t, false, [&](shell::Frame& f) { a->logic(f); }, [&](shell::Frame& f) { a->ui(f); });
  }
  // Frames until `done` holds, within a generous bound.
  template <class F>
  bool until(F done) {
    tesk_app::testing::Backoff wait;
    for (int i = 0; i < 12000 && !done(); ++i) {
      frame();
      wait.pause();
    }
    return done();
  }
  // A click on the control the viewport's widgets logged under `label` in the last frame:
  // the pointer onto it, a press and a release, one frame each.
  bool click(std::string_view label) {
    const view::widgets::Drawn* at = nullptr;
    for (const auto& d : view::widgets::log())
      if (d.label == label) at = &d;
    if (!at) return false;
    shell::Input in;
    in.pointer = std::array<float, 2>{(at->rect[0] + at->rect[2]) / 2, (at->rect[1] + at->rect[3]) / 2};
    frame(in);
    in.buttons[0] = true;
    frame(in);
    in.buttons[0] = false;
    frame(in);
    return true;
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
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendering stills…"));
  EXPECT_TRUE(a->settings.ui.properties);
  tesk_app::testing::Backoff wait;
  for (int i = 0; i < 12000 && a->inspect.stills; ++i) {
    frame();
    wait.pause();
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
  EXPECT_EQ(::kill(first, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  a->inspect.stills.reset();
}

// The viewport's Camera menu through the shell: three "Add a camera here" clicks keep
// three cameras for the map's next bake; "Render stills from here" runs the worker from
// the viewport's camera and the thumb lands in the level, its roll left out.
TEST_F(StillsTest, TheCameraMenuKeepsCamerasAndRendersStills) {
  a->open_level(level);
  ASSERT_TRUE(until([&] { return a->viewport.loaded && !a->viewport.data_rx && !a->viewport.check_rx && a->inspect.has_level();
  }));
  frame();
  // The status bar names what the pointer rests on: the pointer walks across the lower
  // half of the view (clear of the toolbar's strip) until it rests on something.
  // The hover pick leaves out surfaces: the colliders drawn give it something to find.
  a->viewport.view.colliders = view::debug::Colliders::Edges;
  frame();
  ASSERT_TRUE(a->viewport.projection);
  const auto r = a->viewport.projection->rect;
  for (int i = 1; i < 16 && !a->viewport.hover; ++i) {
    shell::Input rest;
    rest.pointer = std::array<float, 2>{r[0] + (r[2] - r[0]) * float(i) / 16, r[1] + (r[3] - r[1]) * 0.75f};
    frame(rest);
    frame(rest);
  }
  ASSERT_TRUE(a->viewport.hover);
  const auto under = ui::status::figures_of(a->viewport).under_pointer;
  EXPECT_EQ(under, view::inspector::title(*a->viewport.data, a->viewport.findings.get(), a->viewport.hover->item));
  EXPECT_NE(ui::status::figures(ui::status::figures_of(a->viewport)).find("   under the pointer: " + under.value_or("?")),
            std::string::npos);
  frame();
  EXPECT_FALSE(ui::status::figures_of(a->viewport).under_pointer);

  auto& cam = a->viewport.camera;
  cam.position = {16, 40, -8}, cam.yaw = 30, cam.pitch = -5, cam.roll = 5, cam.fov = 95;
  cam.velocity = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(click("Camera")) << i;
    ASSERT_TRUE(click("Add a camera here")) << i;
  }
  const std::string map = a->inspect.level()->name();
  const auto& kept = a->form.cameras[ui::bake::camera_key(map)];
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].name, "camera 2");
  EXPECT_FLOAT_EQ(kept[0].roll, 5);
  EXPECT_FLOAT_EQ(kept[0].fov_x, 95);
  EXPECT_EQ(a->note, std::optional<std::string>(fmt::format("{} has 3 cameras for its next bake.", map)));

  ASSERT_TRUE(click("Camera"));
  ASSERT_TRUE(click("Render stills from here"));
  ASSERT_TRUE(a->inspect.stills);
  ASSERT_TRUE(until([&] { return !a->inspect.stills; }));
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendered thumb 512×288."));
  const auto shots = stored_shots(level);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].preset, tesk::ShotPreset::Thumb);
  EXPECT_EQ(shots[0].pos, (tesk::Vec3{16, 40, -8}));
  EXPECT_FLOAT_EQ(shots[0].yaw, 30);
  EXPECT_FLOAT_EQ(shots[0].pitch, -5);
  EXPECT_FLOAT_EQ(shots[0].roll, 0);
  EXPECT_FLOAT_EQ(shots[0].fov_x, 95);
}

}  // namespace
