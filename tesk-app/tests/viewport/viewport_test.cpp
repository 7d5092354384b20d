// The viewport through the frame driver on the headless device: load states, stale work,
// reopening, camera placement and selection, the fly camera, drawing and the screens.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <thread>

#include "core/fs.h"
#include "core/path.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/golden.h"
#include "level/fixture.h"
#include "gpu/gpu_env.h"
#include "scene/levels.h"
#include "shell/driver/driver.h"
#include "shell/status_text.h"
#include "ui/ui.h"
#include "viewport/core/viewport.h"
#include "viewport/toolbar/widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;
using view::Viewport;

// A lit wall 100 units ahead of the origin, its first camera at the origin.
tesk::BakedLevel wall(const std::string& name, size_t cameras = 1, size_t spawns = 0) {
  tesk::BakedLevel l = scene_test::lit_wall(tesk::MapKind::Source2);
  l.name = name;
  for (size_t i = 0; i < cameras; ++i) {
    tesk::BakedCamera c;
    c.name = "c" + std::to_string(i);
    c.pos = {float(i) * 10, 0, 0};
    c.fov_x = 90;
    l.cameras.push_back(c);
  }
  for (size_t i = 0; i < spawns; ++i) {
    tesk::Spawn s;
    s.pos = {float(i), 2, 3};
    s.yaw = 45;
    l.spawns.push_back(s);
  }
  l.bounds = {-1000, -1000, -100, 1000, 1000, -100};
  l.profiles = {tesk::LightingProfile{}};
  return l;
}

// The viewport's threads, joined at the end of a test. While `hold` is set a new thread
// waits before its body runs: a load that takes as long as the test wants.
struct Threads {
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  std::vector<std::thread> all;
  std::vector<std::shared_ptr<Gate>> gates;
  bool hold = false;
  view::Spawn spawn() {
    return [this](std::function<void()> body) {
      auto gate = std::make_shared<Gate>();
      gate->open = !hold;
      gates.push_back(gate);
      all.emplace_back([gate, body = std::move(body)] {
        {
          std::unique_lock<std::mutex> l(gate->m);
          gate->cv.wait(l, [&] { return gate->open; });
        }
        body();
      });
      return true;
    };
  }
  // Lets thread `i` (in start order) run.
  void let_go(size_t i) {
    auto& g = *gates.at(i);
    {
      std::lock_guard<std::mutex> l(g.m);
      g.open = true;
    }
    g.cv.notify_all();
  }
  void join() {
    for (size_t i = 0; i < gates.size(); ++i) let_go(i);
    for (auto& t : all)
      if (t.joinable()) t.join();
    all.clear();
    gates.clear();
  }
};

class ViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/viewport-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    for (const auto& p : pipes) release(p);
    threads.join();
    view::checks_override = nullptr;
    view::stores_opened = nullptr;
    v.reset();
    driver.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A driver of `size` pixels at 1 pixel per point and a viewport on its device.
  bool start(std::array<uint32_t, 2> size = {320, 240}, bool level_gpu = true) {
    std::string why;
    g = gpu_test::device(&why);
    if (!g) return false;
    driver = std::make_unique<shell::Driver>(g, size, 1.0f, level_gpu);
    std::optional<tesk_render::gpu::Gpu> gpu;
    if (level_gpu) gpu = *g;
    v = std::make_unique<Viewport>(Viewport::create(gpu, {}, t));
    v->spawn = threads.spawn();
    return true;
  }

  fs::path level(const std::string& name, const tesk::BakedLevel& l) {
    const fs::path p = dir / name;
    tesk::file::write(p.string(), l);
    return p;
  }
  fs::path fifo(const std::string& name) {
    const fs::path p = dir / name;
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    pipes.push_back(p);
    return p;
  }
  // Lets a load blocked on the pipe go on: it reads `bytes` and the pipe's end.
  static void release(const fs::path& p, const std::vector<uint8_t>& bytes = {}) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    if (!bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  }

  // One frame: the viewport fills the window, as the central area does.
  shell::Step frame(shell::Input in = {}, bool pixels = false, double dt = 0.016) {
    t += dt;
    return driver->step(in, t, pixels, nullptr, [&](shell::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(f.size[0], f.size[1]));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImGui::PopStyleVar();
      if (before) before(f);
      asked = v->show(f, f.render, {0, 0, f.size[0], area_h ? *area_h : f.size[1]}, [] {});
      if (after) after(f);
      ImGui::End();
    });
  }
  template <class F>
  bool until(F done, int frames = 2000) {
    for (int i = 0; i < frames && !done(); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  bool settled() { return v->loaded && !v->data_rx && !v->check_rx; }

  fs::path dir;
  std::vector<fs::path> pipes;
  Threads threads;
  const tesk_render::gpu::Gpu* g = nullptr;
  std::unique_ptr<shell::Driver> driver;
  std::unique_ptr<Viewport> v;
  double t = 10;
  std::optional<float> area_h;
  std::function<void(shell::Frame&)> before, after;
  std::optional<view::Ask> asked;  // what the last frame's `show` returned
};

#define START(...)                                         \
  if (!start(__VA_ARGS__)) GTEST_SKIP() << "no Vulkan device"

// A readable level: waiting, then the level frame, then its data, then its findings.
TEST_F(ViewportTest, LoadStatesInOrder) {
  START();
  const fs::path p = level("a.tesk", wall("a"));
  v->open(p, [] {});
  EXPECT_TRUE(v->scene_rx && v->data_rx);
  std::vector<std::string> seen;
  auto state = [&] {
    if (v->findings) return "findings";
    if (v->data) return "data";
    if (v->loaded) return "level";
    if (v->scene_rx) return "waiting";
    return "none";
  };
  for (int i = 0; i < 3000 && !v->findings; ++i) {
    if (seen.empty() || seen.back() != state()) seen.push_back(state());
    frame();
  }
  seen.push_back(state());
  std::vector<std::string> want = {"waiting", "level", "data", "findings"};
  // A frame can take two messages at once; what was seen keeps the order.
  std::vector<std::string> order;
  for (const auto& s : seen)
    if (order.empty() || order.back() != s) order.push_back(s);
  EXPECT_EQ(order.front(), "waiting");
  EXPECT_EQ(order.back(), "findings");
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(std::find(want.begin(), want.end(), order[i - 1]), std::find(want.begin(), want.end(), order[i]));
  EXPECT_FALSE(v->error);
  EXPECT_FALSE(v->data_error);
  EXPECT_EQ(v->loaded->scene.name, "a");
  // The first camera, as reset_camera places it.
  EXPECT_EQ(v->camera.fov, 90);
  EXPECT_EQ(v->threads, 2u);  // the load and the checks
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Hostile and broken files run the whole load thread: one scene message with the error
// text and never a data message.
TEST_F(ViewportTest, BrokenFilesGiveOneSceneErrorAndNoData) {
  START();
  const fs::path good = level("good.tesk", wall("good"));
  const std::vector<uint8_t> bytes = tesk::fs::read_file(good.string());
  const auto file = tesk::file::LevelFile::read(good.string());
  const tesk::file::Section* lighting = nullptr;
  for (const auto& s : file.sections)
    if (s.tag.as_str() == "lighting") lighting = &s;
  ASSERT_NE(lighting, nullptr);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string contains;
  };
  std::vector<uint8_t> damaged = bytes;
  for (uint64_t i = 0; i < lighting->stored && i < 64; ++i) damaged[lighting->offset + i] ^= 0x5a;
  std::vector<Case> cases = {
      {"cut in its header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40), ""},
      {"empty", {}, ""},
      {"not a level", std::vector<uint8_t>(300, 'x'), ""},
      {"a named pipe", {}, ""},
      {"lighting damaged", damaged, "lighting section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / (std::string(c.name) + ".tesk");
    // A pipe is refused without waiting for a writer.
    if (c.name == std::string("a named pipe")) fifo(p.filename().string());
    else tesk::fs::write_file(p.string(), c.bytes);
    tesk::Unbounded<view::SceneMsg> scene;
    tesk::Unbounded<view::DataMsg> data;
    int wakes = 0;
    view::load(p, scene, data, *g, [&] { ++wakes; });
    std::vector<view::SceneMsg> got;
    scene.try_recv_all(got);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<std::string>(got[0]));
    const std::string& text = std::get<std::string>(got[0]);
    EXPECT_FALSE(text.empty());
    if (!c.contains.empty()) EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    EXPECT_FALSE(data.try_recv());
    EXPECT_EQ(wakes, 1);
  }

  // Through show: the error screen, the path kept, nothing waited for.
  v->open(dir / "cut in its header.tesk", [] {});
  ASSERT_TRUE(until([&] { return !v->scene_rx; }));
  EXPECT_TRUE(v->error);
  EXPECT_FALSE(v->data_rx);
  EXPECT_FALSE(v->loaded);
  EXPECT_TRUE(v->shown());
  // The same path again changes nothing until `close`.
  const uint64_t n = v->threads;
  v->open(dir / "cut in its header.tesk", [] {});
  EXPECT_EQ(v->threads, n);
  EXPECT_TRUE(v->error);
  v->close();
  EXPECT_FALSE(v->error);
  v->open(dir / "cut in its header.tesk", [] {});
  EXPECT_EQ(v->threads, n + 1);
}

TEST_F(ViewportTest, WithoutALevelGpuNothingLoads) {
  START({64, 64}, false);
  EXPECT_EQ(v->error, std::optional<std::string>(view::NO_LEVEL_GPU));
  v->open(level("a.tesk", wall("a")), [] {});
  EXPECT_TRUE(v->path);
  EXPECT_EQ(v->error, std::optional<std::string>(view::NO_LEVEL_GPU));
  EXPECT_FALSE(v->scene_rx);
  v->close();
  EXPECT_EQ(v->error, std::optional<std::string>(view::NO_LEVEL_GPU));
  EXPECT_EQ(v->threads, 0u);
  frame();
  EXPECT_FALSE(v->draw(std::nullopt, {8, 8}));
}

// A load blocked on a pipe never reaches the viewport once another level was opened.
TEST_F(ViewportTest, StaleLoadsSendIntoNothing) {
  START();
  const fs::path first = level("first.tesk", wall("first"));
  const fs::path second = level("second.tesk", wall("second"));
  threads.hold = true;
  v->open(first, [] {});
  threads.hold = false;
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_TRUE(v->scene_rx);  // the first load is held
  v->open(second, [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  EXPECT_EQ(v->loaded->scene.name, "second");
  // The first load now runs to its end: nothing of it arrives.
  threads.join();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(v->loaded->scene.name, "second");
  EXPECT_EQ(*v->path, second);

  // Closing while loading leaves no level and no error.
  threads.hold = true;
  v->open(first, [] {});
  threads.hold = false;
  v->close();
  threads.join();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(v->loaded);
  EXPECT_FALSE(v->error);
  EXPECT_FALSE(v->shown());
  EXPECT_TRUE(gpu_test::take_errors().empty());  // the unreceived level went on its thread
}

// The "Go to" submenu: greyed out without poses, enabled with the level's.
TEST_F(ViewportTest, GoToIsDisabledWithoutPoses) {
  START();
  std::optional<bool> disabled;
  after = [&](shell::Frame&) {
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    view::go_to_menu(*v);
    disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  };
  frame();
  EXPECT_EQ(disabled, std::optional<bool>(true));
  v->open(level("none.tesk", wall("none", 0, 0)), [] {});
  ASSERT_TRUE(until([&] { return v->loaded != nullptr; }));
  frame();
  EXPECT_EQ(disabled, std::optional<bool>(true));
  v->open(level("two.tesk", wall("two", 1, 2)), [] {});
  ASSERT_TRUE(until([&] { return v->loaded && v->loaded->scene.name == "two"; }));
  frame();
  EXPECT_EQ(disabled, std::optional<bool>(false));
  EXPECT_EQ(v->poses().size(), 3u);
}

// Two check runs: only the second one's findings arrive.
TEST_F(ViewportTest, OnlyTheLastCheckRunCounts) {
  START();
  static std::atomic<int> runs{0};
  runs = 0;
  view::checks_override = [](const view::DebugData&) {
    const int n = ++runs;
    if (n == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tesk_diag::Findings f;
    f.elapsed_ms = uint32_t(n);
    return f;
  };
  auto d = std::make_shared<const view::DebugData>();
  v->check(d, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  v->check(d, [] {});
  ASSERT_TRUE(until([&] { return v->findings != nullptr; }));
  EXPECT_EQ(v->findings->elapsed_ms, 2u);
  threads.join();
  frame();
  EXPECT_EQ(v->findings->elapsed_ms, 2u);
}

// A check run that breaks is not a clean level: its failure is a skipped check.
TEST_F(ViewportTest, ABrokenCheckRunIsReported) {
  view::checks_override = [](const view::DebugData&) -> tesk_diag::Findings { throw tesk::Fault("index out of range"); };
  const tesk_diag::Findings f = view::run_checks(view::DebugData{});
  view::checks_override = nullptr;
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0].first, "checks");
  EXPECT_EQ(f.notes[0].second, "the checks stopped: index out of range");
  EXPECT_TRUE(f.findings.empty());
}

// The path shown, written another way, is the same level; ".." makes another path.
TEST_F(ViewportTest, ReopeningTheShownPath) {
  START();
  fs::create_directories(dir / "sub");
  const fs::path p = level("sub/a.tesk", wall("a"));
  v->open(p, [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  v->camera.position = {1, 2, 3};
  v->choose(view::Item::of(view::data::ItemKind::Collider, 4), view::SelectMode::Add);
  const auto findings = v->findings;
  const uint64_t n = v->threads;
  for (const fs::path& same : {dir / "sub" / "." / "a.tesk", fs::path(p.string() + "/"), dir / "." / "sub/a.tesk"}) {
    SCOPED_TRACE(same.string());
    v->open(same, [] {});
    EXPECT_EQ(v->threads, n);
    EXPECT_EQ(v->camera.position, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(v->selection.size(), 1u);
    EXPECT_EQ(v->findings, findings);
  }
  v->open(dir / "sub" / ".." / "sub" / "a.tesk", [] {});
  EXPECT_EQ(v->threads, n + 1);
  EXPECT_TRUE(v->selection.empty());
  EXPECT_TRUE(tesk::same_path(dir / "a/./b/", dir / "a/b"));
  EXPECT_FALSE(tesk::same_path(dir / "a/../b", dir / "b"));
}

// ---- Camera placement and selection ----

std::unique_ptr<view::Loaded> scene_with(std::vector<tesk_render::scene::CameraView> views,
                                         std::vector<tesk_render::scene::SpawnView> spawns,
                                         std::array<float, 6> bounds) {
  auto l = std::make_unique<view::Loaded>();
  l->scene.views = std::move(views);
  l->scene.spawns = std::move(spawns);
  l->scene.bounds = bounds;
  return l;
}

TEST(ViewportCamera, ResetCameraTable) {
  struct Case {
    const char* name;
    bool level;
    std::vector<tesk_render::scene::CameraView> views;
    std::vector<tesk_render::scene::SpawnView> spawns;
    std::array<float, 6> bounds;
    std::array<double, 3> position;
    double yaw, pitch, fov;
  };
  const std::vector<Case> cases = {
      {"cameras", true, {{1, 2, 3, 30, -5, 2, 80}, {9, 9, 9, 0, 0, 0, 100}}, {{5, 6, 7, 90}}, {}, {1, 2, 3}, 30, -5, 80},
      {"spawns only", true, {}, {{5, 6, 7, 90}, {0, 0, 0, 10}}, {}, {5, 56, 7}, 90, 0, 100},
      {"neither, tiny", true, {}, {}, {0, 0, 0, 2, 2, 2}, {1, 1, 1 + 140.8}, 0, 0, 100},
      {"neither, large", true, {}, {}, {-300, 0, -400, 300, 0, 400}, {0, 0, 1100}, 0, 0, 100},
      {"no level", false, {}, {}, {}, {7, 8, 9}, 11, 12, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewport v = Viewport::create(std::nullopt, {}, 0);
    v.camera.position = {7, 8, 9};
    v.camera.yaw = 11, v.camera.pitch = 12, v.camera.fov = 70, v.camera.speed = 4;
    v.camera.velocity = {5, 5, 5};
    v.pose = 3;
    if (c.level) v.loaded = scene_with(c.views, c.spawns, c.bounds);
    v.reset_camera();
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(v.camera.position[i], c.position[i], 1e-4) << i;
    EXPECT_DOUBLE_EQ(v.camera.yaw, c.yaw);
    EXPECT_DOUBLE_EQ(v.camera.pitch, c.pitch);
    EXPECT_DOUBLE_EQ(v.camera.fov, c.fov);
    EXPECT_EQ(v.camera.speed, c.level ? 1 : 4);
    EXPECT_EQ(v.pose, c.level ? 0u : 3u);
    EXPECT_EQ(v.camera.velocity, c.level ? (std::array<double, 3>{0, 0, 0}) : (std::array<double, 3>{5, 5, 5}));
  }
}

TEST(ViewportCamera, FrameTheSelection) {
  Viewport v = Viewport::create(std::nullopt, {}, 0);
  auto d = std::make_shared<view::DebugData>();
  tesk::BakedCollider point;
  point.lo = point.hi = {10, 20, 30};
  d->retained.colliders = {point};
  v.data = d;
  v.camera.yaw = 90, v.camera.speed = 2;
  v.camera.position = {1, 1, 1};
  // Items without a box leave the camera where it was.
  v.selection = {view::Item::of(view::data::ItemKind::Texture, 0), view::Item::of(view::data::ItemKind::Collider, 9)};
  v.frame();
  EXPECT_EQ(v.camera.position, (std::array<double, 3>{1, 1, 1}));
  // One point-like item: 140.8 units back along the view, the angles and speed kept.
  v.selection.push_back(view::Item::of(view::data::ItemKind::Collider, 0));
  v.camera.velocity = {3, 3, 3};
  v.frame();
  EXPECT_NEAR(v.camera.position[0], 10 + 140.8, 1e-6);  // yaw 90 looks along -x
  EXPECT_NEAR(v.camera.position[1], 20, 1e-6);
  EXPECT_NEAR(v.camera.position[2], 30, 1e-6);
  EXPECT_EQ(v.camera.yaw, 90);
  EXPECT_EQ(v.camera.speed, 2);
  EXPECT_EQ(v.camera.velocity, (std::array<double, 3>{0, 0, 0}));
}

TEST(ViewportCamera, PosesAndPoseText) {
  Viewport v = Viewport::create(std::nullopt, {}, 0);
  EXPECT_TRUE(v.poses().empty());
  v.loaded = scene_with({{1, 2, 3, 4, 5, 6, 70}, {7, 8, 9, 10, 11, 12, 80}},
                        {{0, 0, 0, 90}, {1, 1.5f, 1, 180}, {2, 2, 2, 270}}, {});
  const auto ps = v.poses();
  std::vector<std::string> names;
  for (const auto& p : ps) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"camera 0", "camera 1", "spawn 0", "spawn 1", "spawn 2"}));
  EXPECT_EQ(ps[1].pose, (view::Pose{7, 8, 9, 10, 11, 12, 80}));
  EXPECT_EQ(ps[3].pose, (view::Pose{1, 51.5f, 1, 180, 0, 0, 100}));
  // Go to: the pose widened, motion zeroed, speed kept.
  v.camera.speed = 3;
  v.camera.velocity = {1, 1, 1};
  v.go_to(3, ps[3].pose);
  EXPECT_EQ(v.pose, 3u);
  EXPECT_EQ(v.camera.position, (std::array<double, 3>{1, 51.5, 1}));
  EXPECT_EQ(v.camera.speed, 3);
  EXPECT_EQ(v.camera.velocity, (std::array<double, 3>{0, 0, 0}));

  v.camera.position = {12, 64.3, -3};
  v.camera.yaw = 90, v.camera.pitch = -10, v.camera.roll = 33, v.camera.fov = 100;
  EXPECT_EQ(v.pose_text(), "12.0,64.3,-3.0,90.00,-10.00,100");
}

TEST(ViewportCamera, ChooseAndSelectedColliders) {
  using view::data::ItemKind;
  using view::SelectMode;
  const auto C = [](uint32_t n) { return view::Item::of(ItemKind::Collider, n); };
  const auto D = [](uint32_t n) { return view::Item::of(ItemKind::Door, n); };
  struct Case {
    const char* name;
    std::vector<std::pair<view::Item, SelectMode>> steps;
    std::vector<view::Item> want;
  };
  const std::vector<Case> cases = {
      {"replace", {{C(1), SelectMode::Add}, {D(2), SelectMode::Replace}}, {D(2)}},
      {"add twice", {{C(1), SelectMode::Add}, {D(2), SelectMode::Add}, {C(1), SelectMode::Add}}, {C(1), D(2)}},
      {"toggle off", {{C(1), SelectMode::Add}, {D(2), SelectMode::Add}, {C(1), SelectMode::Toggle}}, {D(2)}},
      {"toggle twice moves to the end",
       {{C(1), SelectMode::Add}, {D(2), SelectMode::Add}, {C(1), SelectMode::Toggle}, {C(1), SelectMode::Toggle}},
       {D(2), C(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewport v = Viewport::create(std::nullopt, {}, 0);
    for (const auto& [item, mode] : c.steps) v.choose(item, mode);
    EXPECT_EQ(v.selection, c.want);
  }
  Viewport v = Viewport::create(std::nullopt, {}, 0);
  for (auto it : {C(9), D(1), C(3), view::Item::of(ItemKind::Problem, 0), C(3)}) v.selection.push_back(it);
  EXPECT_EQ(v.selected_colliders(), (std::vector<uint32_t>{3, 9}));
}

// ---- Fly camera ----

TEST(ViewportFly, LookWheelAndClock) {
  struct Case {
    const char* name;
    double yaw, pitch;
    std::array<float, 2> drag;
    double want_yaw, want_pitch;
  };
  const std::vector<Case> looks = {
      {"359 right by 8", 359, 0, {8, 0}, 357, 0},
      {"1 left by 8", 1, 0, {-8, 0}, 3, 0},
      {"0.5 right by 4", 0.5, 0, {4, 0}, 359.5, 0},
      {"pitch 88 up by 20", 0, 88, {0, -20}, 0, 89},
      {"pitch -88 down by 20", 0, -88, {0, 20}, 0, -89},
  };
  for (const auto& c : looks) {
    SCOPED_TRACE(c.name);
    Viewport v = Viewport::create(std::nullopt, {}, 0);
    v.camera.yaw = c.yaw, v.camera.pitch = c.pitch;
    view::FlyInput in;
    in.now = 0.016, in.dragged = true, in.drag = c.drag;
    EXPECT_TRUE(v.fly(in).active);
    EXPECT_NEAR(v.camera.yaw, c.want_yaw, 1e-9);
    EXPECT_NEAR(v.camera.pitch, c.want_pitch, 1e-9);
  }

  Viewport v = Viewport::create(std::nullopt, {}, 0);
  view::FlyInput in;
  in.hovered = true;
  in.wheel = 20;  // twenty notches in one frame: one step
  v.fly(in);
  EXPECT_DOUBLE_EQ(v.camera.speed, 1.25);
  for (int i = 0; i < 40; ++i) v.fly(in);
  EXPECT_DOUBLE_EQ(v.camera.speed, 8);
  in.wheel = -1;
  for (int i = 0; i < 40; ++i) v.fly(in);
  EXPECT_DOUBLE_EQ(v.camera.speed, 0.125);
  in.hovered = false;  // the wheel over another widget
  in.wheel = 1;
  v.fly(in);
  EXPECT_DOUBLE_EQ(v.camera.speed, 0.125);
}

TEST(ViewportFly, KeysGlideAndPauses) {
  auto run = [](view::FlyInput keys, int frames, Viewport& v) {
    for (int i = 0; i < frames; ++i) {
      keys.now = v.last_frame + 0.016;
      v.fly(keys);
    }
  };
  view::FlyInput w;
  w.keys = true, w.w = true;
  // W and S together: no motion, not active.
  {
    Viewport v = Viewport::create(std::nullopt, {}, 0);
    view::FlyInput ws = w;
    ws.s = true;
    ws.now = 0.016;
    const auto r = v.fly(ws);
    EXPECT_FALSE(r.active);
    EXPECT_FALSE(r.repaint);
    EXPECT_EQ(v.camera.position, (std::array<double, 3>{0, 0, 0}));
    EXPECT_TRUE(v.frame_times.empty());
  }
  // W and D as fast as W alone, at 45 degrees.
  Viewport a = Viewport::create(std::nullopt, {}, 0), b = Viewport::create(std::nullopt, {}, 0);
  view::FlyInput wd = w;
  wd.d = true;
  run(w, 200, a);
  run(wd, 200, b);
  auto speed = [](const Viewport& v) {
    const auto& m = v.camera.velocity;
    return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  };
  EXPECT_NEAR(speed(a), 700, 1e-6);
  EXPECT_NEAR(speed(b), 700, 1e-6);
  EXPECT_NEAR(b.camera.velocity[0], -b.camera.velocity[2], 1e-6);
  EXPECT_EQ(a.frame_times.size(), 180u);
  // Released: the glide shrinks by e^(-14 dt) a frame, repaints stop below 1 unit/s.
  view::FlyInput none;
  int repaints = 0;
  double before = speed(a);
  for (int i = 0; i < 200; ++i) {
    none.now = a.last_frame + 0.016;
    const auto r = a.fly(none);
    EXPECT_NEAR(speed(a), before * std::exp(-14 * 0.016), 1e-6);
    before = speed(a);
    if (r.repaint) {
      ++repaints;
      EXPECT_GT(speed(a), 1);
    } else {
      EXPECT_LE(speed(a), 1);
    }
  }
  EXPECT_GT(repaints, 10);
  EXPECT_LT(repaints, 200);
  // A minute-long pause moves at most 1 s of motion; a clock going back none.
  Viewport c = Viewport::create(std::nullopt, {}, 0);
  run(w, 200, c);
  const auto at = c.camera.position;
  view::FlyInput later = w;
  later.now = c.last_frame + 60;
  c.fly(later);
  double moved = 0;
  for (size_t i = 0; i < 3; ++i) moved += (c.camera.position[i] - at[i]) * (c.camera.position[i] - at[i]);
  EXPECT_NEAR(std::sqrt(moved), 700, 1e-6);
  const auto at2 = c.camera.position;
  later.now = c.last_frame - 5;
  c.fly(later);
  EXPECT_EQ(c.camera.position, at2);
}

// Looking around is no click: a left or right drag over the wall turns the view and
// neither picks nor opens the right-click menu, nor does a press held still too long;
// a press and release in place picks (also one let go before the next frame), and a right
// click opens the menu on what it picked.
TEST_F(ViewportTest, DragsTurnAndClicksPick) {
  START();
  v->open(level("a.tesk", wall("a")), [] {});
  ASSERT_TRUE(until([&] { return settled() && v->findings; }));
  const auto menu_open = [] {
    for (const auto& d : view::widgets::log())
      if (d.kind == view::widgets::Kind::Weak && (d.label == "Nothing is selected." || d.label.ends_with(" selected")))
        return true;
    return false;
  };
  bool asked_any = false;
  // Pressed at (160, 140), moved by `dx` points over four frames, let go.
  const auto drag = [&](size_t button, float dx) {
    shell::Input in;
    in.pointer = std::array<float, 2>{160, 140};
    frame(in);
    in.buttons[button] = true;
    frame(in);
    asked_any |= asked.has_value();
    for (int i = 1; i <= 4; ++i) {
      in.pointer = std::array<float, 2>{160 + dx * float(i) / 4, 140};
      frame(in);
      asked_any |= asked.has_value();
    }
    in.buttons[button] = false;
    frame(in);
    asked_any |= asked.has_value();
  };
  const auto click = [&](size_t button, double held, bool quick = false) {
    shell::Input in;
    in.pointer = std::array<float, 2>{160, 140};
    frame(in);
    in.buttons[button] = !quick;
    in.pressed[button] = quick;
    frame(in);
    in.buttons[button] = in.pressed[button] = false;
    frame(in, false, held);
  };

  for (size_t button : {0, 1}) {
    SCOPED_TRACE(button);
    const double yaw = v->camera.yaw;
    asked_any = false;
    drag(button, 40);
    EXPECT_NEAR(v->camera.yaw, std::fmod(yaw - 10 + 360, 360), 1e-9);
    EXPECT_TRUE(v->selection.empty());
    EXPECT_FALSE(v->picked);
    EXPECT_FALSE(asked_any);
    EXPECT_FALSE(menu_open());
    // Held in place for a second: no click either.
    click(button, 1.0);
    EXPECT_TRUE(v->selection.empty());
    EXPECT_FALSE(menu_open());
  }

  // A click picks the wall, on its release.
  click(0, 0.1);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, view::Ask::Selected);
  ASSERT_EQ(v->selection.size(), 1u);
  EXPECT_EQ(v->selection[0].kind(), view::data::ItemKind::Surface);
  EXPECT_FALSE(menu_open());
  // A drag keeps the selection; a click let go before the frame that reads it still picks.
  drag(0, -40);
  EXPECT_EQ(v->selection.size(), 1u);
  v->selection.clear();
  v->picked.reset();
  click(0, 0.1, true);
  EXPECT_EQ(v->selection.size(), 1u);

  // A right click on the wall, unselected, selects it and opens the menu.
  v->selection.clear();
  v->picked.reset();
  click(1, 0.1);
  ASSERT_TRUE(asked);
  EXPECT_EQ(v->selection.size(), 1u);
  EXPECT_TRUE(menu_open());
}

// Through the frame driver: a drag turns the view, W flies while hovered, and W typed
// into a text field that holds the keyboard does not.
TEST_F(ViewportTest, FlyThroughTheWindow) {
  START();
  v->open(level("a.tesk", wall("a")), [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  char text[32] = "";
  area_h = 200;
  after = [&](shell::Frame&) {
    ImGui::SetCursorScreenPos(ImVec2(10, 210));
    ImGui::InputText("##field", text, sizeof text);
  };
  shell::Input in;
  in.pointer = std::array<float, 2>{100, 100};
  frame(in);
  const double yaw = v->camera.yaw;
  in.buttons[0] = true;
  frame(in);
  in.pointer = std::array<float, 2>{140, 100};
  frame(in);
  EXPECT_NEAR(v->camera.yaw, std::fmod(yaw - 10 + 360, 360), 1e-9);
  EXPECT_TRUE(v->focused);
  in.buttons[0] = false;
  frame(in);

  // Click the field, move back over the viewport and hold W.
  shell::Input field;
  field.pointer = std::array<float, 2>{20, 215};
  field.buttons[0] = true;
  frame(field);
  field.buttons[0] = false;
  frame(field);
  EXPECT_FALSE(v->focused);
  shell::Input w;
  w.pointer = std::array<float, 2>{100, 100};
  w.held = {87};
  w.text = U"w";
  const auto at = v->camera.position;
  for (int i = 0; i < 5; ++i) frame(w);
  EXPECT_EQ(v->camera.position, at);
  EXPECT_EQ(std::string(text), "wwwww");

  // A click on the viewport takes the keyboard back: W flies.
  shell::Input click = w;
  click.held.clear();
  click.text.clear();
  click.buttons[0] = true;
  frame(click);
  click.buttons[0] = false;
  frame(click);
  EXPECT_TRUE(v->focused);
  shell::Input hold;
  hold.pointer = std::array<float, 2>{100, 100};
  hold.held = {87};
  const auto step = frame(hold);
  for (int i = 0; i < 5; ++i) frame(hold);
  EXPECT_NE(v->camera.position, at);
  EXPECT_EQ(step.requests.repaint_after, std::optional<double>(0));
}

// Slow frames: the corner and the status bar show the measured frame time, and the camera
// covers its set speed over real time, whatever the frame rate.
TEST_F(ViewportTest, SlowFramesShowTheirTimeAndFlyAtSpeed) {
  START();
  v->open(level("a.tesk", wall("a")), [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  v->view.hud = true;
  v->camera.speed = 2;
  shell::Input hold;
  hold.pointer = std::array<float, 2>{100, 100};
  frame(hold);
  hold.held = {87};
  const auto at = v->camera.position;
  for (int i = 0; i < 12; ++i) frame(hold, false, 0.25);  // 3 s at 4 frames a second
  double moved = 0;
  for (size_t i = 0; i < 3; ++i) moved += (v->camera.position[i] - at[i]) * (v->camera.position[i] - at[i]);
  // 1400 units a second less the start of the ease-in (about 1/14 s of it).
  EXPECT_GT(std::sqrt(moved), 0.95 * 1400 * 3);
  EXPECT_LT(std::sqrt(moved), 1400 * 3);
  EXPECT_EQ(v->corner_lines()[0], "4 fps  250.00 ms");
  ui::status::Figures fig;
  fig.frame_time = v->frame_time;
  EXPECT_NE(ui::status::figures(fig).find("  4 fps 250.0 ms"), std::string::npos) << ui::status::figures(fig);
  ASSERT_FALSE(v->frame_times.empty());
  EXPECT_FLOAT_EQ(v->frame_times.back(), 250);
}

// ---- Drawing ----

TEST_F(ViewportTest, DrawingKeepsOneHandle) {
  START({160, 120});
  // The level put on the GPU by the load thread's body, not yet drawn.
  const fs::path p = level("a.tesk", wall("a"));
  {
    tesk::Unbounded<view::SceneMsg> scene;
    tesk::Unbounded<view::DataMsg> data;
    view::load(p, scene, data, *g, [] {});
    auto m = scene.try_recv();
    ASSERT_TRUE(m && std::holds_alternative<std::unique_ptr<view::Loaded>>(*m));
    v->loaded = std::move(std::get<std::unique_ptr<view::Loaded>>(*m));
  }
  const auto rs = driver->shell().render;
  ASSERT_TRUE(rs);
  auto* registry = rs->textures;
  // The first lit frame measures the exposure.
  EXPECT_FALSE(v->loaded->scene.calibrated);
  const auto first = v->draw(rs, {80, 60});
  ASSERT_TRUE(first);
  EXPECT_TRUE(registry->has(*first));
  EXPECT_TRUE(v->loaded->scene.calibrated);
  const uint64_t made = v->textures;
  EXPECT_EQ(v->draw(rs, {80, 60}), first);
  EXPECT_EQ(v->textures, made);
  EXPECT_EQ(v->draw(rs, {81, 60}), first);
  EXPECT_EQ(v->textures, made + 1);
  EXPECT_EQ(v->target->size, (std::array<uint32_t, 2>{81, 60}));
  // No render state: none, and the overlay count kept.
  v->overlay_vertices = 77;
  EXPECT_FALSE(v->draw(std::nullopt, {81, 60}));
  EXPECT_EQ(v->overlay_vertices, 77u);
  EXPECT_EQ(v->draw(rs, {81, 60}), first);
  EXPECT_EQ(v->overlay_vertices, 0u);
  // A panel of zero height draws one pixel high.
  area_h = 0;
  frame();
  EXPECT_EQ(v->target->size, (std::array<uint32_t, 2>{160, 1}));
  // Without a level the target is kept, nothing is returned.
  v->close();
  EXPECT_FALSE(v->draw(rs, {160, 1}));
  EXPECT_TRUE(v->target);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// The stored screens: waiting (a load blocked on a pipe), the error, the lit wall.
TEST_F(ViewportTest, StoredScreens) {
  START({320, 240});
  const char* data = std::getenv("TESK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const fs::path golden = fs::path(data) / "golden";
  // A relative path, so that the error text is the same in every run.
  tesk::fs::write_file((dir / "cut.tesk").string(), std::string_view("TESK"));
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  threads.hold = true;
  v->open("cut.tesk", [] {});
  fs::current_path(cwd);
  threads.hold = false;
  frame();
  auto s = frame({}, true);
  EXPECT_TRUE(v->scene_rx);
  golden::expect_like(s.pixels, 320, 240, golden, "viewport_waiting");
  threads.let_go(0);
  ASSERT_TRUE(until([&] { return !v->scene_rx; }));
  frame();
  s = frame({}, true);
  golden::expect_like(s.pixels, 320, 240, golden, "viewport_error");

  v->open(level("a.tesk", wall("a")), [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  frame();
  s = frame({}, true);
  golden::expect_like(s.pixels, 320, 240, golden, "viewport_wall");
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// A thin level draws on the store beside it; a level missing nothing never opens one.
TEST_F(ViewportTest, BlobStoresOnlyWhenBlobsAreMissing) {
  START();
  tesk::BakedLevel l = wall("thin");
  l.skies.clear();
  static size_t opened = 0, looked = 0;
  opened = looked = 0;
  view::stores_opened = [](size_t n) {
    ++looked;
    opened = n;
  };
  struct Case {
    const char* name;
    tesk::levelfix::Form form;
    size_t looked, opened;
  };
  for (const Case& c : {Case{"thin", tesk::levelfix::Form::Thin, 1, 1},
                        Case{"embedded", tesk::levelfix::Form::Embedded, 0, 0}}) {
    SCOPED_TRACE(c.name);
    opened = looked = 0;
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    const auto parts = tesk::levelfix::sections_of(l, c.form);
    const auto thin = tesk::levelfix::sections_of(l, tesk::levelfix::Form::Thin);
    tesk::fs::write_file((folder / "level.tesk").string(), tesk::levelfix::assemble(parts.parts));
    tesk::fs::write_file((folder / "store.krin").string(), thin.outside);
    tesk::Unbounded<view::SceneMsg> scene;
    tesk::Unbounded<view::DataMsg> data;
    view::load(folder / "level.tesk", scene, data, *g, [] {});
    auto m = scene.try_recv();
    ASSERT_TRUE(m && std::holds_alternative<std::unique_ptr<view::Loaded>>(*m));
    const auto& stats = std::get<std::unique_ptr<view::Loaded>>(*m)->scene.stats;
    EXPECT_EQ(stats.textures_missing, 0u);
    EXPECT_EQ(stats.textures_loaded, 1u);
    EXPECT_EQ(looked, c.looked);
    EXPECT_EQ(opened, c.opened);
    EXPECT_TRUE(data.try_recv());
  }
}

}  // namespace

namespace {

// The toolbar's busy text of the last frame, or none.
std::optional<std::string> busy_text() {
  for (const auto& d : view::widgets::log())
    if (d.kind == view::widgets::Kind::Weak && (d.label == view::INDEXING || d.label == view::CHECKING)) return d.label;
  return std::nullopt;
}

std::atomic<bool> checks_wait{false};

TEST_F(ViewportTest, BusyTextClicksAndCorner) {
  START();
  checks_wait = true;
  view::checks_override = [](const view::DebugData&) {
    while (checks_wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tesk_diag::Findings{};
  };
  v->open(level("a.tesk", wall("a")), [] {});
  std::vector<std::optional<std::string>> seen;
  ASSERT_TRUE(until([&] {
    if (v->loaded && (seen.empty() || seen.back() != busy_text())) seen.push_back(busy_text());
    return v->data != nullptr;
  }));
  frame();
  EXPECT_EQ(busy_text(), std::optional<std::string>(view::CHECKING));
  if (seen.size() > 1) EXPECT_EQ(seen[seen.size() - 2], std::optional<std::string>(view::INDEXING));
  checks_wait = false;
  ASSERT_TRUE(until([&] { return settled(); }));
  frame();
  EXPECT_EQ(busy_text(), std::nullopt);
  // A new check run brings the text back.
  checks_wait = true;
  v->check(v->data, [] {});
  frame();
  EXPECT_EQ(busy_text(), std::optional<std::string>(view::CHECKING));
  checks_wait = false;
  ASSERT_TRUE(until([&] { return settled(); }));

  // A click on the wall in the middle of the image selects it and asks for `Selected`;
  // a click on the sky above empties the selection.
  shell::Input in;
  in.pointer = std::array<float, 2>{160, 140};
  frame(in);
  in.buttons[0] = true;
  frame(in);
  EXPECT_FALSE(asked);  // a press alone may still become a drag
  in.buttons[0] = false;
  frame(in);  // the release makes it a click
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->kind, view::Ask::Selected);
  ASSERT_EQ(v->selection.size(), 1u);
  EXPECT_EQ(v->selection[0].kind(), view::data::ItemKind::Surface);
  EXPECT_TRUE(v->picked);
  frame(in);
  EXPECT_FALSE(asked);
  // Ctrl-click on the selected wall takes it away and still asks.
  in.ctrl = true;
  in.buttons[0] = true;
  frame(in);
  in.buttons[0] = false;
  frame(in);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(v->selection.empty());
  EXPECT_TRUE(v->picked);
  in.ctrl = false;
  frame(in);

  // The View menu's block is live with the level on the GPU, "Go to" with its camera.
  after = [&](shell::Frame&) { v->view_menu(true, 0, 0); };
  frame();
  after = nullptr;
  std::vector<std::string> live;
  for (const auto& d : view::widgets::log())
    if (d.kind == view::widgets::Kind::Button && d.enabled && (d.label == "Render mode" || d.label == "Go to"))
      live.push_back(d.label);
  EXPECT_EQ(live, (std::vector<std::string>{"Render mode", "Go to"}));

  // The corner: five lines with collision off, six with it on.
  v->view.hud = true;
  v->view.colliders = view::debug::Colliders::Off;
  v->frame_time = 0;
  auto lines = v->corner_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "idle");
  v->frame_time = 0.02f;
  EXPECT_EQ(v->corner_lines()[0], "50 fps  20.00 ms");
  EXPECT_EQ(lines[3], fmt::format("{} textures, {} missing, {:.0f} MB", v->loaded->scene.stats.texture_count,
                                  v->loaded->scene.stats.textures_missing,
                                  double(v->loaded->scene.stats.texture_bytes) / 1048576.0));
  v->view.colliders = view::debug::Colliders::Edges;
  v->colliders.over_budget = true;
  v->colliders.pending = std::make_shared<tesk::Unbounded<view::colliders::Batch>>();
  lines = v->corner_lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], fmt::format("{}/{} colliders, building, far ones left out", v->colliders.shown,
                                  v->data->retained.colliders.size()));
  v->view.hud = false;
  EXPECT_TRUE(v->corner_lines().empty());
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// The toolbar through the frame driver: the Collision label takes the selection stroke
// colour once a click turns collision on; the mode box sets the mode; the pose box
// places the camera at any pose chosen, also the one it shows, with motion stopped.
TEST_F(ViewportTest, ToolbarClicks) {
  START({640, 400});
  v->open(level("a.tesk", wall("a", 1, 2)), [] {});
  ASSERT_TRUE(until([&] { return settled(); }));
  frame();
  using view::widgets::Kind;
  const auto drawn = [](std::string_view label, Kind kind) -> std::optional<view::widgets::Drawn> {
    for (const auto& d : view::widgets::log())
      if (d.label == label && d.kind == kind) return d;
    return std::nullopt;
  };
  // Onto the control, a press, a release; false when it is not drawn. A frame first: a
  // popup opened in the last one is placed only once its size is known.
  const auto click = [&](std::string_view label, Kind kind) {
    frame();
    const auto d = drawn(label, kind);
    if (!d) return false;
    shell::Input in;
    in.pointer = std::array<float, 2>{(d->rect[0] + d->rect[2]) / 2, (d->rect[1] + d->rect[3]) / 2};
    frame(in);
    in.buttons[0] = true;
    frame(in);
    in.buttons[0] = false;
    frame(in);
    return true;
  };
  std::array<float, 4> plain{}, stroke{};
  driver->shell().with_context([&] {
    const ImVec4 t = ImGui::GetStyleColorVec4(ImGuiCol_Text), c = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
    plain = {t.x, t.y, t.z, t.w}, stroke = {c.x, c.y, c.z, c.w};
  });
  ASSERT_NE(plain, stroke);

  v->view.colliders = view::debug::Colliders::Off;
  frame();
  ASSERT_TRUE(drawn("Collision", Kind::Button));
  EXPECT_EQ(drawn("Collision", Kind::Button)->text, plain);
  ASSERT_TRUE(click("Collision", Kind::Button));
  ASSERT_TRUE(click("Edges", Kind::Selectable));
  EXPECT_EQ(v->view.colliders, view::debug::Colliders::Edges);
  frame();
  EXPECT_EQ(drawn("Collision", Kind::Button)->text, stroke);
  EXPECT_EQ(drawn("Draw", Kind::Button)->text, plain);

  v->view.mode = 0;
  frame();
  ASSERT_TRUE(click("Lit", Kind::Combo));
  ASSERT_TRUE(click(view::mode_label(3), Kind::Selectable));
  EXPECT_EQ(v->view.mode, 3u);
  frame();
  EXPECT_TRUE(drawn(view::mode_label(3), Kind::Combo));

  const auto list = v->poses();
  ASSERT_EQ(list.size(), 3u);
  for (const size_t want : {size_t(2), size_t(2), size_t(0)}) {
    v->camera.position = {500, 500, 500};
    v->camera.fov = 60;
    ASSERT_TRUE(click(list[std::min<uint64_t>(v->pose, 2)].name, Kind::Combo)) << want;
    v->camera.velocity = {0, 0, 0};
    ASSERT_TRUE(click(list[want].name, Kind::Selectable)) << want;
    EXPECT_EQ(v->pose, want);
    const auto& p = list[want].pose;
    EXPECT_EQ(v->camera.position, (std::array<double, 3>{p.x, p.y, p.z})) << want;
    EXPECT_EQ(v->camera.fov, p.fov);
    EXPECT_EQ(v->camera.velocity, (std::array<double, 3>{0, 0, 0}));
  }
  EXPECT_EQ(list[2].pose.fov, 100);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
