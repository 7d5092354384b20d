// The panels' actions over an application built by the test, against the stand-in
// worker: the run's skip, cancel and bake again, the form's listing and bake start, the
// ends of the listing and bundle workers, and one frame of each dialog body.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/panels/bake/show.h"
#include "app/panels/bundles/show.h"
#include "gpu/gpu_env.h"
#include "menus/modal_size.h"
#include "panels/library/library.h"
#include "panels/tools/tools.h"
#include "shell/driver/driver.h"
#include "user_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;
using app::App;
using worker::protocol::Request;
using worker::protocol::Wire;

std::string lines_of(const std::vector<Wire>& events) {
  std::string s;
  for (const auto& e : events) s += e.to_line() + "\n";
  return s;
}

class PanelsTest : public tesk_app::testing::UserHome {
 protected:
  void SetUp() override {
    UserHome::SetUp();
    put(config / "tesk" / "settings.toml", "version = 1\n");
    for (const char* v : {"TESK_CLIENT_HELPER_REQUEST", "TESK_CLIENT_HELPER_PARTIAL", "TESK_CLIENT_HELPER_HOLD",
                          "TESK_CLIENT_HELPER_SIGNAL"})
      unsetenv(v);
    a = App::create(app::Creation{});
    a->worker_program = TESK_CLIENT_HELPER;
    // The start-up's Steam scan reads the environment on its thread, which the scripts
    // below change: it ends first.
    ASSERT_TRUE(app::settle(std::chrono::seconds(30)));
  }
  void TearDown() override {
    a.reset();
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    UserHome::TearDown();
  }

  // The next stand-in started says `events`, then ends with `status` or holds on.
  static void script(const std::vector<Wire>& events, bool hold, int status = 0, int signal = 0) {
    setenv("TESK_CLIENT_HELPER", "lines", 1);
    setenv("TESK_CLIENT_HELPER_LINES", lines_of(events).c_str(), 1);
    setenv("TESK_CLIENT_HELPER_STATUS", std::to_string(status).c_str(), 1);
    if (hold) setenv("TESK_CLIENT_HELPER_HOLD", "1", 1);
    else unsetenv("TESK_CLIENT_HELPER_HOLD");
    if (signal) setenv("TESK_CLIENT_HELPER_SIGNAL", std::to_string(signal).c_str(), 1);
    else unsetenv("TESK_CLIENT_HELPER_SIGNAL");
  }

  void hear() {
    shell::Frame f;
    t += 0.05;
    f.now = t;
    a->hear(f);
  }
  template <class F>
  void until(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      hear();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }

  // A run of `maps` writing into root/out, every view waiting.
  ui::queue::Run& make_run(std::vector<std::string> maps) {
    a->run.emplace();
    auto& r = *a->run;
    r.engine = "q3";
    r.source.v = tesk_bake::job::Source::Pk3{{"/q3/baseq3"}};
    r.out = (root / "out").string();
    fs::create_directories(root / "out");
    for (auto& m : maps) {
      worker::protocol::BakeJob j;
      j.map = m;
      j.out = (root / "out" / (m + ".tesk")).string();
      r.bakes.push_back(j);
      r.jobs.push_back(ui::queue::JobView::fresh(j, r.engine, a->memory));
    }
    return r;
  }

  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  double t = 10;
  std::unique_ptr<App> a;
};

TEST_F(PanelsTest, SkipRemovesTheScratchFolderAndGoesOnWithTheRest) {
  auto& r = make_run({"a", "b", "c"});
  setenv("TESK_CLIENT_HELPER_PARTIAL", (root / "out").c_str(), 1);
  script({Wire{Wire::JobStart{0, 3, "a", "o"}}}, true);
  r.start(a->run_starter(), 0);
  ASSERT_TRUE(r.worker) << r.failure->message;
  const pid_t first = r.worker->pid();
  const fs::path partial = root / "out" / (".tesk-partial-" + std::to_string(first) + "-helper");
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Running && fs::exists(partial); });
  // The user looks at another map; the next job_start moves the details again.
  r.selected = 2;

  unsetenv("TESK_CLIENT_HELPER_PARTIAL");
  setenv("TESK_CLIENT_HELPER_REQUEST", (root / "request").c_str(), 1);
  script({Wire{Wire::JobStart{0, 2, "b", "o"}}}, true);
  r.skip(a->run_starter());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(alive(first));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Skipped);
  ASSERT_TRUE(r.worker);
  EXPECT_EQ(r.first_job, 1u);
  until([&] { return r.jobs[1].state.kind == ui::queue::State::Running; });
  EXPECT_EQ(r.selected, 1u);
  EXPECT_EQ(r.jobs[2].state.kind, ui::queue::State::Waiting);
  until([&] { return get(root / "request").find('\n') != std::string::npos; });
  const auto sent = Request::deserialize(get(root / "request").substr(0, get(root / "request").find('\n')));
  const auto& bake = std::get<Request::Bake>(sent.v);
  ASSERT_EQ(bake.jobs.size(), 2u);
  EXPECT_EQ(bake.jobs[0].map, "b");
  EXPECT_EQ(bake.jobs[1].map, "c");
  EXPECT_EQ(bake.source, r.source);

  // Cancel: the running and waiting maps are cancelled, the skipped one stays.
  const pid_t second = r.worker->pid();
  r.cancel();
  EXPECT_FALSE(r.worker);
  EXPECT_FALSE(alive(second));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Skipped);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Cancelled);
  EXPECT_EQ(r.jobs[2].state.kind, ui::queue::State::Cancelled);
}

TEST_F(PanelsTest, SkipOnTheLastMapLeavesTheRunIdle) {
  auto& r = make_run({"a", "b"});
  r.jobs[0].state.kind = ui::queue::State::Written;
  script({Wire{Wire::JobStart{0, 1, "b", "o"}}}, true);
  r.start(a->run_starter(), 1);
  until([&] { return r.jobs[1].state.kind == ui::queue::State::Running; });
  const uint64_t saves = a->memory_saves, refreshes = a->library.refreshes;
  r.skip(a->run_starter());
  EXPECT_FALSE(r.worker);
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Written);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Skipped);
  for (int i = 0; i < 5; ++i) hear();
  EXPECT_EQ(a->memory_saves, saves);
  EXPECT_EQ(a->library.refreshes, refreshes);
  EXPECT_FALSE(fs::exists(data / "tesk" / "progress.toml"));
}

// Levels written while a Library scan runs start one scan once it ends, not one each.
TEST_F(PanelsTest, WritesDuringAScanStartOneScanAfterIt) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  auto release = [&] {
    {
      std::lock_guard<std::mutex> l(m);
      go = true;
    }
    cv.notify_all();
  };
  // Whatever happens below, the held scan goes on and ends before the hook goes.
  struct Release {
    std::function<void()> f;
    ~Release() {
      f();
      app::settle(std::chrono::seconds(30));
      ui::library::send_hook = nullptr;
    }
  } released{release};
  ui::library::send_hook = [&] {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return go; });
  };
  a->refresh_library();  // held before it sends
  const uint64_t before = a->library.refreshes;
  auto& r = make_run({"a", "b", "c"});
  std::vector<Wire> events;
  for (uint64_t i = 0; i < 3; ++i) {
    const std::string map(1, char('a' + i));
    const tesk_bake::job::Event wrote{tesk_bake::job::Event::Wrote{(root / "out" / (map + ".tesk")).string(), 1, 1, i}};
    events.push_back(Wire{Wire::JobStart{i, 3, map, "o"}});
    events.push_back(Wire{Wire::Bake{i, wrote}});
    events.push_back(Wire{Wire::JobDone{i, std::nullopt}});
  }
  script(events, true);
  r.start(a->run_starter(), 0);
  until([&] { return r.jobs[2].state.kind == ui::queue::State::Written; });
  EXPECT_EQ(a->library.refreshes, before);
  release();
  until([&] { return a->library.refreshes == before + 1 && !a->library.scan; });
  for (int i = 0; i < 5; ++i) hear();
  EXPECT_EQ(a->library.refreshes, before + 1);
  r.cancel();
}

TEST_F(PanelsTest, SkipBetweenMapsDoesNothingAndCancelKeepsWritten) {
  auto& r = make_run({"a", "b", "c"});
  script({Wire{Wire::JobStart{0, 3, "a", "o"}}, Wire{Wire::JobDone{0, std::nullopt}}}, true);
  r.start(a->run_starter(), 0);
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Written; });
  const pid_t pid = r.worker->pid();
  r.skip(a->run_starter());
  ASSERT_TRUE(r.worker);
  EXPECT_EQ(r.worker->pid(), pid);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Waiting);
  r.cancel();
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Written);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Cancelled);
  EXPECT_EQ(r.jobs[2].state.kind, ui::queue::State::Cancelled);
  // Nothing to stop: both do nothing.
  r.skip(a->run_starter());
  r.cancel();
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Written);
}

TEST_F(PanelsTest, BakeAgainStartsFreshFromWhatTheMemoryLearnt) {
  auto& r = make_run({"a", "b"});
  r.jobs[0].state.kind = ui::queue::State::Written;
  r.jobs[1].state.kind = ui::queue::State::Failed;
  r.log = {{"info", "old"}};
  r.selected = 1;
  r.banner = "tesk 0.12.0, 2 threads, 1 GiB to plan with";
  tesk_bake::job::Timings tm;
  tm.phases = {{"textures", 20, std::nullopt}};
  a->memory.learn("q3", "a", tesk_bake::job::Preset::Default, tm);
  script({}, true);
  r.again(a->run_starter(), a->memory);
  ASSERT_TRUE(r.worker);
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Waiting);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Waiting);
  EXPECT_EQ(r.jobs[0].tracker.weights, (progress::Stages{{"textures", 20}}));
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(r.selected, 0u);
  EXPECT_EQ(r.first_job, 0u);
  EXPECT_TRUE(r.banner);  // until the new worker's hello
  r.cancel();

  // A start that fails leaves the views waiting and says why.
  a->worker_program = (root / "no-such-program").string();
  r.again(a->run_starter(), a->memory);
  EXPECT_FALSE(r.worker);
  ASSERT_TRUE(r.failure);
  EXPECT_FALSE(r.failure->message.empty());
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Waiting);
}

TEST_F(PanelsTest, ListingFollowsTheChosenGame) {
  const tesk_bake::job::Source source{tesk_bake::job::Source::Pk3{{"/q3"}}};
  script({}, true);
  ui::bake::choose(*a, "q3");
  ui::bake::list(*a, source);
  ASSERT_TRUE(a->form.lister);
  EXPECT_EQ(a->form.listed, std::optional<std::string>("q3"));
  const pid_t first = a->form.lister->pid();
  a->form.chosen = {"kept?"};
  ui::bake::choose(*a, "urt");
  EXPECT_FALSE(a->form.lister);
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(a->form.chosen.empty());
  // A lister that cannot start: the chain under "Maps", no maps; the same id is not
  // listed again by choosing it again.
  a->worker_program = (root / "no-such-program").string();
  ui::bake::list(*a, source);
  EXPECT_FALSE(a->form.lister);
  ASSERT_TRUE(a->form.error);
  EXPECT_TRUE(a->form.map_names.empty());
  const auto error = *a->form.error;
  ui::bake::choose(*a, "urt");
  EXPECT_EQ(a->form.error, std::optional<std::string>(error));
  EXPECT_EQ(a->form.listed, a->form.game);

  // An answer fills the list; a lister killed by a signal says how it ended.
  a->worker_program = TESK_CLIENT_HELPER;
  script({Wire{Wire::List{{"maps/a.bsp", "maps/b.bsp"}}}}, false);
  ui::bake::choose(*a, "q3");
  ui::bake::list(*a, source);
  until([&] { return !a->form.lister; });
  EXPECT_EQ(a->form.map_names, (std::vector<std::string>{"maps/a.bsp", "maps/b.bsp"}));
  EXPECT_FALSE(a->form.error);
  script({}, false, 0, SIGKILL);
  ui::bake::choose(*a, "urt");
  ui::bake::list(*a, source);
  until([&] { return !a->form.lister; });
  EXPECT_EQ(a->form.error, std::optional<std::string>("the worker stopped (exit unknown)"));
}

TEST_F(PanelsTest, BundleWorkerThatStopsWithoutAReportSaysSo) {
  a->library.chosen = {root / "a.tesk"};
  a->bundles.out = (root / "deploy").string();
  script({}, false, 0, SIGKILL);
  ui::bundles::start(*a, true);
  ASSERT_TRUE(a->bundles.worker);
  EXPECT_TRUE(a->bundles.dry_run);
  until([&] { return !a->bundles.worker; });
  EXPECT_EQ(a->bundles.status, std::optional<std::string>("the worker stopped (exit unknown)"));
  // A report that arrives is kept, with no status.
  Wire::Bundled b;
  b.report = tesk::json::parse(std::string_view(R"({"dry_run":true})"));
  script({Wire{b}}, false, 0);
  ui::bundles::start(*a, false);
  EXPECT_FALSE(a->bundles.status);
  EXPECT_FALSE(a->bundles.dry_run);
  until([&] { return !a->bundles.worker; });
  EXPECT_FALSE(a->bundles.status);
  ASSERT_TRUE(a->bundles.report);
  // A worker that cannot start leaves its chain.
  a->worker_program = (root / "no-such-program").string();
  ui::bundles::start(*a, false);
  EXPECT_FALSE(a->bundles.worker);
  EXPECT_TRUE(a->bundles.status);
  EXPECT_FALSE(a->bundles.report);
}

TEST_F(PanelsTest, BlobToolsWorkerKilledIsNotDone) {
  a->tools.files = {root / "x.krin"};
  script({Wire{Wire::Log{"info", "reading"}}}, false, 0, SIGKILL);
  a->tools.run(ui::tools::verify(a->tools), [&](const Request& r) { return a->start_worker(r); });
  ASSERT_TRUE(a->tools.worker);
  until([&] { return !a->tools.worker; });
  EXPECT_EQ(a->tools.output, (std::vector<std::string>{"reading"}));
  EXPECT_EQ(a->tools.error, std::optional<std::string>("the worker stopped (exit unknown)"));
  // The next request starts from an empty output.
  script({}, false, 0);
  a->tools.run(ui::tools::verify(a->tools), [&](const Request& r) { return a->start_worker(r); });
  EXPECT_TRUE(a->tools.output.empty());
  EXPECT_FALSE(a->tools.error);
  until([&] { return !a->tools.worker; });
  EXPECT_EQ(a->tools.output, (std::vector<std::string>{"done"}));
}

TEST_F(PanelsTest, ToolFoldersPickedTwiceAreListedOnce) {
  using P = app::Picked;
  a->picks->send(P{P::ToolMaps{root / "levels"}});
  a->picks->send(P{P::ToolMaps{root / "levels/"}});
  a->picks->send(P{P::ToolMaps{root / "more"}});
  a->picks->send(P{P::ToolOutput{root / "cache.krin"}});
  hear();
  EXPECT_EQ(a->tools.folders, (std::vector<fs::path>{root / "levels", root / "more"}));
  EXPECT_EQ(a->tools.cache, std::optional<fs::path>(root / "cache.krin"));
}

struct StartTest : PanelsTest {
  const tesk_bake::games::Game& q3 = *tesk_bake::games::game("q3");
  const tesk_bake::job::Source source{tesk_bake::job::Source::Pk3{{"/q3/baseq3"}}};
  fs::path settings_file() const { return config / "tesk" / "settings.toml"; }
};

TEST_F(StartTest, RefusalsChangeOnlyTheNote) {
  struct stat before {};
  ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
  const std::string bytes = get(settings_file());
  a->modal = ui::modal::NEW_BAKE;
  // Two maps with one file name: no folder is made.
  a->form.output = (root / "new").string();
  a->form.chosen = {"maps/a/x.bsp", "maps/b/x.bsp"};
  ui::bake::start(*a, q3, source);
  EXPECT_EQ(a->note, std::optional<std::string>("Two chosen maps would both be written to " + (root / "new/x.tesk").string() +
                                                ": maps/a/x.bsp and maps/b/x.bsp."));
  EXPECT_FALSE(fs::exists(root / "new"));
  // The folder below a regular file: the system's own words.
  put(root / "file", "x");
  a->form.chosen = {"x"};
  a->form.output = (root / "file" / "out").string();
  ui::bake::start(*a, q3, source);
  EXPECT_EQ(a->note, std::optional<std::string>(a->form.output + ": Not a directory"));
  // A worker that cannot start: the chain, no run, the settings file untouched.
  a->form.output = (root / "levels").string();
  a->worker_program = (root / "no-such-program").string();
  ui::bake::start(*a, q3, source);
  ASSERT_TRUE(a->note);
  EXPECT_NE(a->note->find("start the bake worker"), std::string::npos) << *a->note;
  EXPECT_FALSE(a->run);
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  struct stat after {};
  ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(get(settings_file()), bytes);
}

TEST_F(StartTest, SuccessSavesTheChoicesAndShowsTheQueue) {
  a->modal = ui::modal::NEW_BAKE;
  a->settings.ui.queue = false;
  a->form.output = (root / "deep" / "levels").string();
  a->form.author = "  Ann ";
  a->form.preset = tesk_bake::job::Preset::Fast;
  a->form.stills = {"uhd"};
  a->form.chosen = {"maps/b.bsp", "maps/a.bsp"};
  a->settings.jobs = 3;
  a->settings.memory_gib = 2;
  setenv("TESK_CLIENT_HELPER_REQUEST", (root / "request").c_str(), 1);
  script({}, true);
  ui::bake::start(*a, q3, source);
  ASSERT_TRUE(a->run) << a->note.value_or("");
  EXPECT_TRUE(fs::is_directory(root / "deep" / "levels"));
  EXPECT_FALSE(a->modal);
  EXPECT_TRUE(a->settings.ui.queue);
  const auto& r = *a->run;
  EXPECT_EQ(r.engine, "q3");
  EXPECT_EQ(r.threads, 3u);
  EXPECT_EQ(r.memory, 2u);
  ASSERT_EQ(r.jobs.size(), 2u);
  EXPECT_EQ(r.jobs[0].map, "maps/a.bsp");
  EXPECT_EQ(r.jobs[0].preset, tesk_bake::job::Preset::Fast);
  auto got = python(
      "import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\n"
      "print(repr(d['author']), d['preset'], d['output_dir'], d['stills'])",
      {settings_file().string()});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "'  Ann ' fast " + (root / "deep" / "levels").string() + " ['uhd']\n");
  // The form keeps every value for the next bake.
  EXPECT_EQ(a->form.chosen.size(), 2u);
  until([&] { return get(root / "request").find('\n') != std::string::npos; });
  const auto sent = Request::deserialize(get(root / "request").substr(0, get(root / "request").find('\n')));
  EXPECT_EQ(std::get<Request::Bake>(sent.v).jobs, r.bakes);
}

// The Queue's marks of every state are in every font the window loads: none falls back
// to "?" (the check and cross marks of written and failed maps did).
TEST(QueueMarks, EveryMarkHasItsGlyphInEveryFont) {
  std::string why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  shell::Driver driver(g, {64, 64}, 1.0f, false);
  driver.step({}, 0, false, nullptr, nullptr);
  using K = ui::queue::State;
  driver.shell().with_context([&] {
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_GE(atlas->Fonts.Size, 4);
    for (const ImFont* font : atlas->Fonts)
      for (auto k : {K::Waiting, K::Running, K::Written, K::Failed, K::Cancelled, K::Skipped}) {
        const std::string mark(ui::queue::mark(k));
        for (const char* p = mark.c_str(); *p;) {
          unsigned c = 0;
          p += ImTextCharFromUtf8(&c, p, nullptr);
          EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << c;
        }
      }
  });
}

// A card with neither still nor minimap says "no picture" in its picture's place, where
// it drew a black box: text pixels in the picture column, below the two header rows.
TEST(LibraryCards, NoPictureIsSaid) {
  std::string why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  shell::Driver driver(g, {320, 160}, 1.0f, false);
  ui::library::Library lib;
  ui::library::Card c;
  c.path = "/levels/fast.tesk", c.name = "fast", c.title = "Fast", c.kind = "q3";
  lib.cards = {c};
  float top = 0;  // where the card list starts
  auto body = [&](shell::Frame& f) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({320, 160});
    ImGui::Begin("library", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::library::Context ctx;
    ui::library::show(lib, ctx, f);
    ImGui::End();
    if (ImGuiWindow* w = ImGui::FindWindowByName("library"))
      for (ImGuiWindow* child : w->DC.ChildWindows) top = child->Pos.y;
  };
  driver.step({}, 0, false, nullptr, body);
  const auto s = driver.step({}, 0.1, true, nullptr, body);
  ASSERT_EQ(s.pixels.size(), 320u * 160 * 4);
  ASSERT_GT(top, 0);
  // The picture is 96 points wide from 4 points into the row; the title starts past it.
  size_t lit = 0;
  for (int y = int(top); y < int(top) + 62 && y < 160; ++y)
    for (int x = 14; x < 100; ++x) {
      const uint8_t* px = s.pixels.data() + (size_t(y) * 320 + size_t(x)) * 4;
      lit += px[0] > 60 && px[1] > 60 && px[2] > 60;
    }
  EXPECT_GT(lit, 20u);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// One frame of each dialog body through the frame driver, in the states that change what
// it draws: the toolkit's own checks (IDs, begin and end pairs) run on every widget.
TEST_F(PanelsTest, DialogBodiesDrawInEveryState) {
  std::string why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  shell::Driver driver(g, {1280, 800}, 1.0f, false);
  auto frame = [&] {
    t += 0.05;
    driver.step({}, t, false, [&](shell::Frame& f) { a->logic(f); }, [&](shell::Frame& f) { a->ui(f); });
  };
  a->settings.ui.queue = true;
  a->modal = ui::modal::NEW_BAKE;
  frame();  // the Steam scan may still run: "Looking for games…"
  until([&] { return !a->scan; });
  a->detections.clear();
  frame();  // no games
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  a->detections["q3"] = tesk_bake::games::Found{root, {root / "baseq3"}, {}};
  a->detections["swbf2"] = tesk_bake::games::Found{root, {root}, {}};
  script({Wire{Wire::List{{"maps/a.bsp", "b"}}}}, false);
  a->form.game = "q3";
  frame();
  until([&] { return !a->form.lister; });
  a->form.chosen = {"maps/a.bsp", "b"};
  a->form.cameras["a"] = {tesk::BakedCamera{}};
  a->form.cameras["b"] = {};
  frame();
  a->form.game = "swbf2";
  frame();
  a->detections.erase("q3");
  a->form.game = "q3";
  frame();  // "That game is no longer where it was."

  // The queue with views in every state and a written one selected.
  auto& r = make_run({"a", "b", "c", "d", "e", "f"});
  using K = ui::queue::State;
  r.jobs[0].state.kind = K::Written;
  r.jobs[0].wrote = ui::queue::WrittenFile{"/o/a.tesk", 3 << 20, 0xabc, 12};
  r.jobs[0].timings = tesk_bake::job::Timings{{{"textures", 3, 2.5f}, {"tiny", 0.01f, std::nullopt}}, 3, 1ull << 30};
  r.jobs[0].report = {"  note: x", "plain"};
  r.jobs[0].shots = {{"thumb", 512, 288, 4096}};
  r.jobs[1].state = {K::Failed, worker::protocol::Failure::panic("boom")};
  r.jobs[2].state.kind = K::Running;
  r.jobs[2].started = t;
  r.jobs[2].offset = 0;
  r.jobs[2].tracker.stage("textures", 0);
  r.jobs[3].state.kind = K::Cancelled;
  r.jobs[4].state.kind = K::Skipped;
  r.log = {{"error", "e"}, {"warn", "w"}, {"info", "i"}};
  a->modal.reset();
  for (size_t i = 0; i < r.jobs.size(); ++i) {
    r.selected = i;
    frame();
  }
  a->run.reset();

  a->modal = ui::modal::BUNDLES;
  frame();  // nothing chosen
  a->library.chosen = {root / "a.tesk", root / "b.tesk"};
  a->bundles.report = tesk::json::parse(std::string_view(
      R"({"share":{"shared":{"blobs":2},"levels":[{"name":"a","fat":true}]},"embed":[{"out":"x"}],"strip":["y"]})"));
  a->bundles.status = "x is not empty; choose a new folder";
  frame();
  a->bundles.mode = tesk_bake::bundle::Mode::Fat;
  frame();

  a->modal = ui::modal::BLOB_FILES;
  a->tools.files = {"/f.krin"};
  a->tools.cache = "/c.krin";
  a->tools.folders = {"/l", "/m"};
  a->tools.output = {"1 blobs match their keys", "done"};
  a->tools.error = "bad";
  frame();
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BLOB_FILES));
}

}  // namespace
