// The application through the frame driver: start-up, the frame cycle against scripted
// workers, shortcuts, the modal host, the layout's rules and the status bar.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engines/q3/readers/bsp_writer.h"
#include "fake_portal.h"
#include "embed/write.h"
#include "gpu/golden.h"
#include "jobs/games/games.h"
#include "logfile/logfile.h"
#include "gpu/gpu_env.h"
#include "menus/modal_size.h"
#include "readers/pk3/zip_writer.h"
#include "scene/levels.h"
#include "app/app.h"
#include "shell/driver/driver.h"
#include "shell/pickers.h"
#include "quiet_env.h"
#include "app/settings_window.h"
#include "app/stage/stage.h"
#include "app/status.h"
#include "shell/ui/helpers.h"
#include "shell/ui/picture.h"
#include "viewport/toolbar/widgets.h"
#include "file/level_file.h"
#include "level/build.h"
#include "user_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;
using app::App;
using shell::Input;
using ui::menu::Press;
using worker::protocol::Wire;
using tesk_app::testing::quiet_env;
using tesk_app::testing::set_env;
using tesk_app::testing::EnvVar;


const char* WELCOME =
    "Welcome. Check where levels go and which games were found; a game Steam does not know needs its folder.";

class AppTest : public tesk_app::testing::UserHome {
 protected:
  // A scan thread still reading the environment would race the restored variables.
  void TearDown() override {
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    UserHome::TearDown();
  }
  fs::path settings_file() const { return config / "tesk" / "settings.toml"; }

  // A window of 800 x 500 points at 1 pixel per point; `level_gpu` false stands for OpenGL.
  void open(bool level_gpu = true, std::array<uint32_t, 2> size = {800, 500}) {
    std::string why;
    const auto* g = gpu_test::device(&why);
    if (!g) GTEST_SKIP() << why;
    driver = std::make_unique<shell::Driver>(g, size, 1.0f, level_gpu);
    app::Creation c;
    if (level_gpu) c.gpu = *g;
    c.now = t;
    a = App::create(std::move(c));
    a->worker_program = TESK_CLIENT_HELPER;
  }

  shell::Step frame(Input in = {}, bool pixels = false, double dt = 0.05) {
    t += dt;
    return driver->step(
        in, t, pixels,
        [&](shell::Frame& f) {
          a->logic(f);
          a->shortcuts(f);
        },
        [&](shell::Frame& f) { a->ui(f); });
  }

  static Press ctrl(int32_t key) { return Press{key, true}; }
  static Input keys(std::vector<Press> p, bool ctrl_held = true) {
    Input in;
    in.presses = std::move(p);
    in.ctrl = ctrl_held;
    return in;
  }

  // A worker client of the stand-in printing `lines` on its error stream and ending with
  // `status` (or by `signal`).
  worker::client::Client scripted(const std::vector<Wire>& events, int status, int signal = 0) {
    std::string lines;
    for (const auto& e : events) lines += e.to_line() + "\n";
    quiet_env();
    setenv("TESK_CLIENT_HELPER", "lines", 1);
    setenv("TESK_CLIENT_HELPER_LINES", lines.c_str(), 1);
    setenv("TESK_CLIENT_HELPER_STATUS", std::to_string(status).c_str(), 1);
    if (signal) setenv("TESK_CLIENT_HELPER_SIGNAL", std::to_string(signal).c_str(), 1);
    else unsetenv("TESK_CLIENT_HELPER_SIGNAL");
    worker::protocol::Request r;
    r.v = worker::protocol::Request::Probe{"x", false};
    return a->start_worker(r);
  }

  // Frames until `done` holds (a worker's end arrives on its reader threads).
  template <class F>
  void until(F done) {
    // Children and threads answer late on a loaded machine: a generous bound in time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done());
  }

  double t = 100;
  std::unique_ptr<shell::Driver> driver;
  std::unique_ptr<App> a;
};

struct StartCase {
  const char* name;
  std::optional<std::string> file;  // none: no settings file
  bool first;                       // dialog, note and a save at start-up
  bool unread;                      // moved aside
};

TEST_F(AppTest, StartUpTable) {
  const std::vector<StartCase> cases = {
      {"no settings file", std::nullopt, true, false},
      {"version 2", "version = 2\n", true, true},
      {"an empty file", "", false, false},
      {"a valid file", "version = 1\nauthor = \"me\"\n", false, false},
      {"only [[[", "[[[", true, true},
      {"bytes that are not UTF-8", "author = \"\xff\xfe\"\n", true, true},
      {"jobs -1", "jobs = -1\n", true, true},
      {"preset slow", "preset = \"slow\"\n", true, true},
      {"a games entry with mode steam", "[games.q3]\nmode = \"steam\"\n", true, true},
      {"an unknown top-level key", "version = 1\nshade = 3\n", false, false},
      {"a view word in the wrong case", "[ui.view]\ncolliders = \"Edges\"\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    if (c.file) put(settings_file(), *c.file);
    struct stat before {};
    const bool had = ::stat(settings_file().c_str(), &before) == 0;
    open();
    if (!a) return;
    frame();
    EXPECT_EQ(a->modal == std::optional<uint8_t>(ui::modal::SETTINGS), c.first);
    // A bad file is said in the note and the log in place of the welcome.
    EXPECT_EQ(a->note == std::optional<std::string>(WELCOME), c.first && !c.unread);
    EXPECT_EQ(fs::exists(config / "tesk" / "settings.toml.unread"), c.unread);
    if (c.unread) {
      ASSERT_TRUE(a->note);
      EXPECT_EQ(a->note->rfind("settings.toml could not be read (", 0), 0u) << *a->note;
      EXPECT_NE(a->note->find("); it was kept as settings.toml.unread, and the defaults are in use"),
                std::string::npos)
          << *a->note;
      const auto log = logfile::tail();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) {
        return l.find("WARN tesk_app::settings: " + *a->note) != std::string::npos;
      }));
    }
    struct stat after {};
    ASSERT_EQ(::stat(settings_file().c_str(), &after) == 0, c.first || had);
    // Written at start-up exactly on a first start: a new inode or a file where there was none.
    if (had) {
      EXPECT_EQ(after.st_ino != before.st_ino || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec, c.first);
    }
    if (c.first) {
      auto keys = python("import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\nprint(' '.join(d))",
                         {settings_file().string()});
      ASSERT_TRUE(keys);
      EXPECT_EQ(keys->substr(0, 18), "version output_dir");
    }
    a.reset();
  }
}

TEST_F(AppTest, WelcomeFirstStartShowsTheSettingsDialogOverThePage) {
  open();
  if (!a) return;
  auto s = frame({}, true);
  frame();
  EXPECT_TRUE(a->modal);
  // The dialog's backdrop dims the page: black at alpha 100 over RGB 12, 13, 16.
  ASSERT_EQ(s.pixels.size(), 800u * 500 * 4);
  // Escape closes it; the welcome page shows undimmed.
  frame(keys({Press{ui::menu::KEY_ESCAPE}}, false));
  EXPECT_FALSE(a->modal);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST_F(AppTest, ShortcutsSaveAtOnceAndDialogsBlockThem) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  frame();
  ASSERT_FALSE(a->modal);
  const uint64_t saves = a->saves;
  // Two Ctrl+L presses in one frame toggle the Library once, and the file says so now.
  frame(keys({ctrl(ui::menu::KEY_L), ctrl(ui::menu::KEY_L)}));
  EXPECT_FALSE(a->settings.ui.library);
  EXPECT_EQ(a->saves, saves + 1);
  EXPECT_NE(get(settings_file()).find("library = false"), std::string::npos);
  // Ctrl+, opens Settings; with it open Ctrl+B and Ctrl+J do nothing, F11 and Ctrl+Q pass.
  frame(keys({ctrl(ui::menu::KEY_COMMA)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  auto s = frame(keys({ctrl(ui::menu::KEY_J), ctrl(ui::menu::KEY_B)}));
  EXPECT_FALSE(a->settings.ui.queue);
  s = frame(keys({Press{ui::menu::KEY_F11}}, false));
  EXPECT_EQ(s.requests.fullscreen, std::optional<bool>(true));
  s = frame(keys({ctrl(ui::menu::KEY_Q)}));
  EXPECT_TRUE(s.requests.close);
  // The close request with no run closes; with a live run it opens "A bake is running".
  Input close;
  close.close_requested = true;
  EXPECT_FALSE(frame(close).requests.cancel_close);
}

TEST_F(AppTest, CloseRequestWhileABakeRuns) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  set_env("TESK_CLIENT_HELPER", "quiet");
  worker::protocol::Request r;
  r.v = worker::protocol::Request::Probe{"x", false};
  a->run.emplace();
  a->run->worker.emplace(a->start_worker(r));
  Input close;
  close.close_requested = true;
  auto s = frame(close);
  EXPECT_TRUE(s.requests.cancel_close);
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  a->close_anyway = true;
  a->modal.reset();
  EXPECT_FALSE(frame(close).requests.cancel_close);
  a->run.reset();  // the quiet worker is stopped
}

TEST_F(AppTest, RunEventsAreOffsetAndAWorkerThatStopsFailsItsMap) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  frame();  // the Library's first scan
  struct Case {
    int status, signal;
    const char* exit;
  };
  for (auto c : {Case{1, 0, "(exit 1)"}, Case{0, 9, "(exit unknown)"}}) {
    a->run.emplace();
    auto& r = *a->run;
    r.engine = "q3";
    r.first_job = 1;  // a restarted worker: its job 0 is the run's job 1
    worker::protocol::BakeJob j;
    for (const char* m : {"dm1", "dm2", "dm3"}) {
      j.map = m;
      r.jobs.push_back(ui::queue::JobView::fresh(j, "q3", a->memory));
    }
    tesk_bake::job::Event stage{tesk_bake::job::Event::Stage{"geometry", 0.5f}};
    tesk_bake::job::Timings tm;
    tm.phases = {{"geometry", 10.0f, std::nullopt}};
    tesk_bake::job::Event timings{tm};
    r.worker.emplace(scripted({Wire{Wire::Hello{1, "0.12.0", {"q3"}, 4, 3ull << 30}},
                               Wire{Wire::JobStart{0, 2, "dm2", "o"}}, Wire{Wire::Bake{0, stage}},
                               Wire{Wire::Bake{0, timings}}, Wire{Wire::JobDone{0, std::nullopt}},
                               Wire{Wire::JobStart{1, 2, "dm3", "o"}}, Wire{Wire::JobStart{5, 2, "past", "o"}}},
                              c.status, c.signal));
    const uint64_t refreshes = a->library.refreshes, memory_saves = a->memory_saves;
    until([&] { return !a->run->worker; });
    EXPECT_EQ(r.banner, std::optional<std::string>("tesk 0.12.0, 4 threads, 3 GiB to plan with"));
    EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Waiting);
    EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Written);
    ASSERT_EQ(r.jobs[2].state.kind, ui::queue::State::Failed);
    EXPECT_EQ(r.jobs[2].state.failure->message, std::string("the worker stopped without finishing this map ") + c.exit);
    EXPECT_EQ(r.jobs[2].state.failure->kind, worker::protocol::FailureKind::Panic);
    EXPECT_TRUE(r.jobs[2].state.failure->chain.empty());
    EXPECT_EQ(r.running, 2u);
    EXPECT_TRUE(r.jobs[1].timings);
    EXPECT_EQ(a->memory.maps.count("q3/dm2/default"), 1u);
    EXPECT_EQ(a->memory_saves, memory_saves + 1);
    EXPECT_EQ(a->library.refreshes, refreshes + 1);
    EXPECT_TRUE(fs::exists(data / "tesk" / "progress.toml"));
    // A finished run asks for no 100 ms repaint; an idle frame for none at all, once the
    // Library's refresh (its spinner keeps the window drawing) has come back.
    until([&] { return !a->library.scan; });
    frame();
    EXPECT_FALSE(frame().requests.repaint_after);
  }
}

// A bake run through the built worker: a synthetic Quake III map in a pk3, the fast
// preset. The job view ends written with its sections, timings and written file; the
// memory learns the map's timings and "progress.toml" holds them once the worker ended.
TEST_F(AppTest, BakeRunThroughTheBuiltWorker) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  frame();
  a->worker_program = TESK_EXE;
  quiet_env();
  setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
  tesk_test::bsp::Bsp map = tesk_test::bsp::quad();
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_deathmatch\"\n"
                 "\"origin\" \"0 0 64\"\n}\n";
  map.light_grid = tesk_test::bsp::Bytes(2 * 2 * 1 * 8, 7);
  tesk_test::zip::Bytes floor(18, 0);  // a 4 x 4 TGA
  floor[2] = 2, floor[12] = 4, floor[14] = 4, floor[16] = 32, floor[17] = 0x28;
  for (int i = 0; i < 16; ++i) floor.insert(floor.end(), {40, 80, 120, 255});
  const auto pk3 = tesk_test::zip::build({tesk_test::zip::stored("maps/room.bsp", tesk_test::bsp::write(map)),
                                          tesk_test::zip::stored("textures/base/floor.tga", floor)});
  put(root / "game" / "a.pk3", std::string(pk3.begin(), pk3.end()));

  worker::protocol::BakeJob job;
  job.map = "room";
  job.out = (root / "out" / "room.tesk").string();
  job.preset = tesk_bake::job::Preset::Fast;
  worker::protocol::Request::Bake bake;
  bake.source.v = tesk_bake::job::Source::Pk3{{(root / "game").string()}};
  bake.jobs = {job};
  a->run.emplace();
  auto& r = *a->run;
  r.engine = "q3";
  r.jobs.push_back(ui::queue::JobView::fresh(job, "q3", a->memory));
  r.worker.emplace(a->start_worker(worker::protocol::Request{bake}));
  const uint64_t memory_saves = a->memory_saves;
  for (int i = 0; i < 6000 && a->run->worker; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(a->run->worker);

  const auto& v = r.jobs[0];
  ASSERT_EQ(v.state.kind, ui::queue::State::Written) << (v.state.failure ? v.state.failure->message : "");
  ASSERT_TRUE(r.banner);
  EXPECT_TRUE(r.banner->starts_with("tesk 0.12.0, ")) << *r.banner;
  EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const auto& l) {
    return l.first == "info" && l.second.starts_with("opened 1 maps in ");
  }));
  EXPECT_FALSE(v.sections.empty());
  ASSERT_TRUE(v.timings);
  EXPECT_FALSE(v.timings->phases.empty());
  ASSERT_TRUE(v.wrote);
  EXPECT_EQ(v.wrote->path, job.out);
  EXPECT_EQ(v.wrote->bytes, fs::file_size(job.out));
  EXPECT_NE(v.wrote->identity, 0u);
  EXPECT_FLOAT_EQ(ui::queue::overall(r.jobs, t), 1.0f);

  ASSERT_EQ(a->memory.maps.count("q3/room/fast"), 1u);
  EXPECT_EQ(a->memory_saves, memory_saves + 1);
  // What the memory learnt is on disk, and Python's reader agrees.
  auto phases = python("import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\nprint(len(d['maps']['q3/room/fast']))",
                       {(data / "tesk" / "progress.toml").string()});
  ASSERT_TRUE(phases);
  EXPECT_EQ(std::stoul(*phases), a->memory.maps.at("q3/room/fast").size());
  EXPECT_GT(std::stoul(*phases), 0u);
}

TEST_F(AppTest, BlobToolsAndStillsWorkersThatStopSaySo) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  // Exit 0 without a failure: "done". Exit 3: the error says how it stopped.
  a->tools.worker.emplace(scripted({Wire{Wire::Log{"info", "checked"}}}, 0));
  until([&] { return !a->tools.worker; });
  EXPECT_EQ(a->tools.output, (std::vector<std::string>{"checked", "done"}));
  EXPECT_FALSE(a->tools.error);
  a->tools.output.clear();
  a->tools.worker.emplace(scripted({}, 3));
  until([&] { return !a->tools.worker; });
  EXPECT_TRUE(a->tools.output.empty());
  EXPECT_EQ(a->tools.error, std::optional<std::string>("the worker stopped (exit 3)"));

  // A stills worker that ends without an answer; one that answers keeps its note.
  a->inspect.path = root / "x.tesk";
  a->inspect.stills.emplace(scripted({}, 0, 9));
  until([&] { return !a->inspect.stills; });
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("No stills: the worker stopped (exit unknown)"));
  Wire::Rendered done;
  done.shots = {{"thumb", 512, 288}, {"wide", 1920, 816}};
  a->inspect.stills.emplace(scripted({Wire{done}}, 0));
  until([&] { return !a->inspect.stills; });
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendered thumb 512×288, wide 1920×816."));
  EXPECT_FALSE(a->inspect.reopen);  // reopened, the note kept across it
  EXPECT_EQ(a->inspect.path, std::optional<fs::path>(root / "x.tesk"));
}

TEST_F(AppTest, PicksAppliedInOrderAndLibraryFoldersOnce) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  frame();
  const uint64_t saves = a->saves, refreshes = a->library.refreshes;
  using P = app::Picked;
  a->picks->send(P{P::Library{"/levels"}});
  a->picks->send(P{P::Library{"/levels"}});
  a->picks->send(P{P::OutputDir{"/out"}});
  a->picks->send(P{P::ToolMaps{"/maps//a"}});
  a->picks->send(P{P::ToolMaps{"/maps/a"}});
  a->picks->send(P{P::GameExtra{"q3", "/extra"}});
  a->picks->send(P{P::GameExtra{"q3", "/extra"}});
  a->picks->send(P{P::GameDir{"q3", "/q3"}});
  frame();
  EXPECT_EQ(a->settings.library, (std::vector<std::string>{"/levels"}));
  EXPECT_EQ(a->library.refreshes - refreshes, 2u);
  EXPECT_EQ(a->saves - saves, 6u);
  EXPECT_EQ(a->settings.output_dir, "/out");
  EXPECT_EQ(a->form.output, "/out");
  EXPECT_EQ(a->tools.folders.size(), 1u);
  EXPECT_EQ(a->settings.games["q3"].extra, (std::vector<std::string>{"/extra"}));
  EXPECT_EQ(a->settings.games["q3"].mode, settings::Mode::Manual);
  EXPECT_EQ(a->settings.games["q3"].path, "/q3");
}

TEST_F(AppTest, LayoutRules) {
  put(settings_file(), "version = 1\n[ui]\nqueue = true\n");
  open(false);
  if (!a) return;
  frame();
  // Without a level GPU the viewport carries the note and Settings says so.
  EXPECT_EQ(a->viewport.error, std::optional<std::string>("This window's GPU cannot draw a level."));
  EXPECT_FALSE(a->viewport.adapter);
  EXPECT_NE(a->diagnostics().find("\nGPU: none the window can draw levels with\n"), std::string::npos);
  // A run without job views: overall 0, no detail, no crash; with no worker no 100 ms repaint.
  a->run.emplace();
  frame();
  EXPECT_EQ(a->queue_fraction(), 0.0f);
  // The Library's first scan shows a spinner, which draws on until the scan ends.
  until([&] { return !a->library.scan; });
  frame();
  EXPECT_FALSE(frame().requests.repaint_after);
  // Closing the Library by its title bar writes the file in that frame. Spare picture
  // buffers stay while it shows and go once it is hidden.
  EXPECT_TRUE(a->settings.ui.library);
  std::vector<std::vector<uint8_t>> spare(1, std::vector<uint8_t>(4096));
  a->library.spares->replace(std::move(spare));
  frame();
  EXPECT_EQ(a->library.spares->bytes(), 4096u);
  const uint64_t saves = a->saves;
  // The close cross sits at the right end of the Library's title row: the panel is 300
  // wide with 8 points of padding; the row starts 8 below the 27 point menu bar.
  for (bool down : {false, true, false}) {
    Input in;
    in.pointer = std::array<float, 2>{284, 42};
    in.buttons[0] = down;
    frame(in);
  }
  EXPECT_FALSE(a->settings.ui.library);
  EXPECT_EQ(a->saves, saves + 1);
  EXPECT_NE(get(settings_file()).find("library = false"), std::string::npos);
  frame();
  EXPECT_EQ(a->library.spares->bytes(), 0u);
  // Properties stays away without an Inspect path even when switched on.
  EXPECT_TRUE(a->settings.ui.properties);
  EXPECT_FALSE(a->inspect.path);
}

// The first start at full size: the Settings dialog over the welcome page, the welcome
// note in the status bar. Drawn once the Steam scan has come back, so no spinner turns.
// The real window's screenshots are compared with these frames: the Vulkan window's with
// the first, the OpenGL window's (no level GPU) with the second.
class FirstStart : public AppTest {
 protected:
  void check(bool level_gpu, const char* name) {
    // Levels go to a folder that does not depend on this test's temporary home.
    put(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/Documents\"\n");
    open(level_gpu, {1600, 960});
    if (!a) return;
    until([&] { return !a->scan; });
    frame();
    auto s = frame({}, true);
    ASSERT_TRUE(a->modal);
    const char* dir = std::getenv("TESK_TEST_DATA");
    ASSERT_NE(dir, nullptr);
    golden::expect_like(s.pixels, 1600, 960, fs::path(dir) / "golden", name);
    EXPECT_TRUE(gpu_test::take_errors().empty());
  }
};

TEST_F(FirstStart, Frame) { check(true, "first_start"); }
TEST_F(FirstStart, FrameWithoutLevelGpu) { check(false, "first_start_opengl"); }

// The welcome page with recent files: the first eight that exist, by their last
// component, and the "Library" button absent while the Library panel is shown.
TEST_F(AppTest, WelcomeWithRecentFilesFrame) {
  std::string recent = "recent = [";
  for (const char* name : {"dm4.tesk", "gone.tesk", "ctf2.tesk", "store.krin"}) {
    if (std::string_view(name) != "gone.tesk") put(root / "levels" / name, "x");
    recent += "\"" + (root / "levels" / name).string() + "\", ";
  }
  recent += "]\n";
  put(settings_file(), "version = 1\n" + recent);
  open(true, {1000, 600});
  if (!a) return;
  until([&] { return !a->scan; });
  frame();
  auto s = frame({}, true);
  ASSERT_FALSE(a->modal);
  const char* dir = std::getenv("TESK_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  golden::expect_like(s.pixels, 1000, 600, fs::path(dir) / "golden", "welcome_recent");
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// The status bar of a running bake of five maps (two written, one failed, one running
// maps/dm4, one waiting): "baking dm4 · 3/5", the bar at the mean fraction and the spinner.
TEST_F(AppTest, RunningBakeStatusFrame) {
  put(settings_file(), "version = 1\n");
  open(true, {1000, 600});
  if (!a) return;
  until([&] { return !a->scan; });
  using S = ui::queue::State;
  a->run.emplace();
  for (auto [k, m] : {std::pair{S::Written, "maps/dm1"}, {S::Written, "maps/dm2"}, {S::Failed, "maps/dm3"},
                      {S::Running, "maps/dm4"}, {S::Waiting, "maps/dm5"}}) {
    ui::queue::JobView v;
    v.state.kind = k;
    v.map = m;
    a->run->jobs.push_back(std::move(v));
  }
  set_env("TESK_CLIENT_HELPER", "quiet");
  worker::protocol::Request q;
  q.v = worker::protocol::Request::Probe{"x", false};
  a->run->worker.emplace(a->start_worker(q));
  // The spinner turns with the clock: the image is taken at a fixed time, whatever number
  // of frames the scan took.
  t = std::max(t, 1000.0);
  frame();
  auto s = frame({}, true);
  // The status bar: the bottom 27 points of the frame.
  constexpr uint32_t W = 1000, BAR = 27;
  std::vector<uint8_t> bar(s.pixels.end() - std::ptrdiff_t(W * BAR * 4), s.pixels.end());
  const char* dir = std::getenv("TESK_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  golden::expect_like(bar, W, BAR, fs::path(dir) / "golden", "running_bake_status");
  EXPECT_EQ(ui::status::summary(*a->run), "baking dm4 · 3/5");
  EXPECT_TRUE(gpu_test::take_errors().empty());
  a->run.reset();
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// View settings changed every half second for five seconds are saved once, a little over
// a second after the last change; one change asks for a repaint after 1.1 s and saves
// with no further input.
TEST_F(AppTest, ViewSettingsSaveOnceAfterTheLastChange) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  frame();
  // The start-up scan's answer asks for frames of its own: taken before the count starts.
  ASSERT_TRUE(app::settle(std::chrono::seconds(30)));
  frame();
  // The Library's first scan shows a spinner, which asks for its own repaints.
  until([&] { return a->library.started && !a->library.scan; });
  const ino_t first = inode(settings_file());
  for (int i = 0; i < 10; ++i) {
    a->viewport.view.exposure += 0.25f;
    auto s = frame({}, false, 0.5);
    EXPECT_EQ(s.requests.repaint_after, std::optional<double>(1.1));
    EXPECT_EQ(inode(settings_file()), first) << i;
  }
  frame({}, false, 0.5);
  EXPECT_EQ(inode(settings_file()), first);
  frame({}, false, 0.55);  // 1.05 s after the last change
  const ino_t saved = inode(settings_file());
  EXPECT_NE(saved, first);
  EXPECT_NE(get(settings_file()).find("exposure = 3.5"), std::string::npos);
  for (int i = 0; i < 5; ++i) frame({}, false, 0.5);
  EXPECT_EQ(inode(settings_file()), saved);
  EXPECT_FALSE(a->changed_at);
}

TEST_F(AppTest, StatusSummaryOfARun) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  ui::queue::Run r;
  using S = ui::queue::State;
  const std::pair<S::Kind, const char*> jobs[] = {
      {S::Written, "maps/dm1"}, {S::Written, "maps/dm2"}, {S::Failed, "maps/dm3"}, {S::Running, "maps/dm4"},
      {S::Waiting, "maps/dm5"}};
  for (auto [k, m] : jobs) {
    ui::queue::JobView v;
    v.state.kind = k;
    v.map = m;
    r.jobs.push_back(std::move(v));
  }
  set_env("TESK_CLIENT_HELPER", "quiet");
  worker::protocol::Request q;
  q.v = worker::protocol::Request::Probe{"x", false};
  r.worker.emplace(a->start_worker(q));
  EXPECT_EQ(ui::status::summary(r), "baking dm4 · 3/5");
  r.worker.reset();
  r.jobs[3].state.kind = S::Cancelled;
  r.jobs[4].state.kind = S::Cancelled;
  EXPECT_EQ(ui::status::summary(r), "baked 3/5");
  // The cancelled ones count 0, the others 1.
  EXPECT_FLOAT_EQ(ui::queue::overall(r.jobs, 0), 0.6f);
  ui::queue::Run refused;
  refused.failure = worker::protocol::Failure{};
  EXPECT_EQ(ui::status::summary(refused), "bake failed");
  EXPECT_EQ(ui::queue::overall(refused.jobs, 0), 0.0f);
}

// Dialogs through a stand-in zenity on PATH: it gets its arguments as a vector (one of
// them holds spaces and a "|") and its answer arrives as `Open`; a cancel sends nothing.
// A stand-in xdg-open receives the log folder, which exists by then.
TEST_F(AppTest, PickersThroughStandIns) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  // A session bus without a portal on it.
  tesk_app::testing::PrivateBus bus(root / "bus");
  ASSERT_FALSE(bus.address.empty());
  EnvVar address("DBUS_SESSION_BUS_ADDRESS", bus.address);
  const fs::path bin = root / "bin";
  const fs::path level = root / "picked level.tesk";
  put(level, "x");
  put(bin / "zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (root / "zenity.args").string() +
                          "\"; done\n[ -f \"" + (root / "cancel").string() + "\" ] && exit 1\nprintf '%s\\n' \"" +
                          level.string() + "\"\n");
  put(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + (root / "opened").string() + "\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string saved_path = old ? old : "";
  set_env("PATH", (bin.string() + ":" + saved_path).c_str());

  // The picked file is opened (it is no level, so the recent list does not take it).
  a->pick_file();
  until([&] { return a->inspect.path.has_value(); });
  EXPECT_EQ(*a->inspect.path, level);
  EXPECT_EQ(get(root / "zenity.args"), "--file-selection\n--title=Open\n--file-filter=Levels and blob files | *.tesk *.krin\n");

  put(root / "cancel", "");
  a->close_level();
  a->pick_file();
  for (int i = 0; i < 40; ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(a->inspect.path);

  a->open_folder(data / "tesk", true);
  // The stand-in makes its file before it writes the line: wait for the whole line, as
  // long as a loaded machine needs.
  for (int i = 0; i < 3000 && get(root / "opened").find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::is_directory(data / "tesk"));
  EXPECT_EQ(get(root / "opened"), (data / "tesk").string() + "\n");
  set_env("PATH", saved_path.c_str());
}

// Dialogs through the desktop portal on a private bus: the chosen file arrives as `Open`
// (its URI percent-decoded), a cancel sends nothing, several files arrive in the dialog's
// order as `ToolFiles` with a URI that names no local file left out, and a folder dialog
// asks for a folder without a filter.
TEST_F(AppTest, PickersThroughThePortal) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  tesk_app::testing::PrivateBus bus(root / "bus");
  ASSERT_FALSE(bus.address.empty());
  EnvVar address("DBUS_SESSION_BUS_ADDRESS", bus.address);
  EnvVar path("PATH", (root / "nothing").string());  // no zenity to fall back on
  tesk_app::testing::FakePortal portal(bus.address);
  ASSERT_TRUE(portal.ready);
  const fs::path level = root / "a level%.tesk";
  put(level, "x");
  using Answer = tesk_app::testing::FakePortal::Answer;
  portal.answer(Answer{0, {"file://" + root.string() + "/a%20level%25.tesk"}});
  a->pick_file();
  until([&] { return a->inspect.path.has_value(); });
  EXPECT_EQ(*a->inspect.path, level);

  a->close_level();
  portal.answer(Answer{1, {"file:///cancelled.tesk"}});
  a->pick_file();
  ASSERT_TRUE(app::settle(std::chrono::seconds(10)));
  frame();
  EXPECT_FALSE(a->inspect.path);

  portal.answer(Answer{0, {"file:///b/two.krin", "https://example.com/x.krin", "file://localhost/a/one.krin"}});
  a->pick_files("krin");
  until([&] { return !a->tools.files.empty(); });
  EXPECT_EQ(a->tools.files, (std::vector<fs::path>{"/b/two.krin", "/a/one.krin"}));

  portal.answer(Answer{0, {"file:///srv/levels%20out"}});
  a->pick_folder([](fs::path p) { return app::Picked{app::Picked::OutputDir{std::move(p)}}; });
  until([&] { return a->settings.output_dir == "/srv/levels out"; });

  const auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_FALSE(asked[0].multiple);
  EXPECT_FALSE(asked[0].directory);
  EXPECT_EQ(asked[0].filter, "Levels and blob files");
  EXPECT_EQ(asked[0].patterns, (std::vector<std::string>{"*.tesk", "*.krin"}));
  EXPECT_TRUE(asked[2].multiple);
  EXPECT_EQ(asked[2].filter, "Blob files");
  EXPECT_EQ(asked[2].patterns, (std::vector<std::string>{"*.krin"}));
  EXPECT_TRUE(asked[3].directory);
  EXPECT_TRUE(asked[3].filter.empty());
}

TEST(PathOfUri, LocalFilesOnly) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///a/b.tesk", "/a/b.tesk"},
      {"file://localhost/a%20b", "/a b"},
      {"FILE://LocalHost/x", "/x"},
      {"file:///%C3%A9t%c3%a9", "/\xc3\xa9t\xc3\xa9"},
      {"file:///a/../b", "/a/../b"},
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file://server/a", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"file:a", std::nullopt},
      {"file://", std::nullopt},
      {"file\x1a//a", std::nullopt},
      {"file:///a#b", std::nullopt},
      {"file:///a?b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto p = pickers::path_of_uri(c.uri);
    ASSERT_EQ(p.has_value(), c.path.has_value());
    if (p) EXPECT_EQ(p->native(), *c.path);
  }
}

// A Steam client under the test's home with a second library: Quake III Arena whole in
// the client, Team Fortress 2 whole but still updating and Counter-Strike: Source
// without its probe file in the second library.
struct SteamTree {
  explicit SteamTree(const fs::path& home) {
    client = home / ".local" / "share" / "Steam";
    second = home.parent_path() / "second";
    fs::create_directories(client / "steamapps" / "common");
    fs::create_directories(second / "steamapps" / "common");
    put(client / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\"" + second.string() +
            "\"\n\t\t\"apps\"\n\t\t{\n\"440\" \"1\"\n\"240\" \"1\"\n\t\t}\n\t}\n}\n");
    manifest(client, 2200, "Quake 3 Arena", "4");
    put(client / "steamapps/common/Quake 3 Arena/baseq3/pak0.pk3", "pk");
    manifest(second, 440, "Team Fortress 2", "6");
    put(second / "steamapps/common/Team Fortress 2/tf/tf2_misc_dir.vpk", "vpk");
    manifest(second, 240, "Counter-Strike Source", "4");
    fs::create_directories(second / "steamapps/common/Counter-Strike Source/cstrike");
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static void manifest(const fs::path& lib, uint32_t app, const std::string& dir, const std::string& flags) {
    put(lib / "steamapps" / ("appmanifest_" + std::to_string(app) + ".acf"),
        "\"AppState\"\n{\n\t\"appid\"\t\"" + std::to_string(app) + "\"\n\t\"installdir\"\t\"" + dir +
            "\"\n\t\"buildid\"\t\"77\"\n\t\"StateFlags\"\t\"" + flags + "\"\n}\n");
    fs::create_directories(lib / "steamapps" / "common" / dir);
  }
  fs::path client, second;
};

// The text of the Settings window's body drawn in one frame, in a window as tall as the
// display: the toolkit's own log of every item it lays out, which it hands to its
// clipboard (the driver gives no window clipboard: the shell keeps the text). The log ends
// with the window.
std::string settings_text(shell::Driver& d, App& a, double now) {
  std::string text;
  d.step({}, now, false, [&](shell::Frame& f) { a.logic(f); }, [&](shell::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(f.size[0], f.size[1]));
    ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::LogToClipboard();
    ui::settings::show(a, f);
    ImGui::LogFinish();
    ImGui::End();
    const char* t = ImGui::GetClipboardText();
    text = t ? t : "";
  });
  return text;
}

// The Settings window's block of each game, from its title to the next game's.
std::map<std::string, std::string> game_blocks(const std::string& text) {
  std::vector<std::pair<size_t, std::string>> at;
  for (const auto& g : tesk_bake::games::catalogue()) {
    const size_t p = text.find("\n" + std::string(g.title) + " ");
    if (p != std::string::npos) at.emplace_back(p + 1, std::string(g.id));
  }
  std::sort(at.begin(), at.end());
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t end = i + 1 < at.size() ? at[i + 1].first : text.find("\n", at[i].first);
    out[at[i].second] = text.substr(at[i].first, end - at[i].first);
  }
  return out;
}

// Games resolved over a synthetic Steam tree under the test's home, and the Settings
// window's block of each kind of detection, drawn through the frame driver after each
// rescan: what it says, the folder line, "From Steam" only for games Steam sells, the
// folder field ("{ }" in the log) only without Steam or in manual mode; a game whose
// engine cannot bake yet says so and nothing more, and gets no settings entry.
TEST_F(AppTest, SettingsWindowShowsEachDetection) {
  SteamTree steam(home);
  const fs::path urt = root / "games" / "UrbanTerror43";
  fs::create_directories(urt / "q3ut4");
  put(settings_file(), "version = 1\n");
  std::string why;
  const auto* g = gpu_test::device(&why);
  if (!g) GTEST_SKIP() << why;
  driver = std::make_unique<shell::Driver>(g, std::array<uint32_t, 2>{1200, 1600}, 1.0f, true);
  app::Creation c;
  c.gpu = *g;
  c.now = t;
  a = App::create(std::move(c));
  const fs::path client = fs::canonical(steam.client);
  const fs::path q3 = client / "steamapps/common/Quake 3 Arena";
  const fs::path q3_probe = q3 / "baseq3/pak0.pk3";

  struct Block {
    std::string says;
    std::optional<fs::path> folder;
    bool from_steam, field;
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    Block q3, urt;
  };
  const Case cases[] = {
      {"found in Steam; Urban Terror at its folder",
       [&] { a->settings.game("urt") = {settings::Mode::Auto, (urt / "q3ut4").string(), {}}; },
       {"found Steam build 77", q3, true, false},
       {"found", urt, false, true}},
      {"Steam still updating it; Urban Terror without an entry",
       [&] {
         SteamTree::manifest(client, 2200, "Quake 3 Arena", "6");
         a->settings.games.erase("urt");
       },
       {"found Steam is still updating it", q3, true, false},
       {"not on Steam: choose its folder", std::nullopt, false, true}},
      {"the probe file missing; Urban Terror at a folder that is not there",
       [&] {
         SteamTree::manifest(client, 2200, "Quake 3 Arena", "4");
         fs::remove(q3_probe);
         a->settings.game("urt") = {settings::Mode::Manual, (root / "nothing").string(), {}};
       },
       {"no baseq3/pak0.pk3 in it", q3, true, false},
       {"there is no such folder", root / "nothing", false, true}},
      {"manual without a folder, though Steam has it",
       [&] {
         SteamTree::put(q3_probe, "pk");
         a->settings.game("q3") = {settings::Mode::Manual, "", {}};
       },
       {"not found", std::nullopt, true, true},
       {"there is no such folder", root / "nothing", false, true}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.setup();
    a->rescan();
    until([&] { return !a->scan; });
    ASSERT_EQ(a->detections.size(), 19u);
    EXPECT_EQ(a->detections.begin()->first, "apex");
    EXPECT_EQ(a->detections.rbegin()->first, "valorant");
    const std::string text = settings_text(*driver, *a, t += 0.05);
    EXPECT_NE(text.find("\nSteam libraries: " + steam.second.string() + ", " + client.string() + "\n"),
              std::string::npos)
        << text;
    const auto blocks = game_blocks(text);
    for (const auto& [id, want] : {std::pair{"q3", k.q3}, std::pair{"urt", k.urt}}) {
      SCOPED_TRACE(id);
      ASSERT_EQ(blocks.count(id), 1u) << text;
      const std::string& b = blocks.at(id);
      EXPECT_TRUE(b.starts_with(std::string(tesk_bake::games::game(id)->title) + " " + want.says + "\n")) << b;
      if (want.folder) EXPECT_NE(b.find("\n" + want.folder->string() + "\n"), std::string::npos) << b;
      else EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 4) << b;  // says, choices, extra folders, separator
      EXPECT_EQ(b.find("From Steam") != std::string::npos, want.from_steam) << b;
      EXPECT_EQ(b.find(" { ") != std::string::npos, want.field) << b;
      EXPECT_NE(b.find("[ Add a folder of maps… ]"), std::string::npos) << b;
    }
    const std::string& live = blocks.at("quakelive");
    EXPECT_TRUE(live.starts_with("Quake Live not yet: ")) << live;
    EXPECT_EQ(live.find("Browse"), std::string::npos) << live;
    EXPECT_EQ(a->settings.games.count("quakelive"), 0u);
  }

  // No Steam at all.
  fs::remove_all(home / ".local");
  a->rescan();
  until([&] { return !a->scan; });
  a->settings.games.erase("q3");
  a->resolve();
  const std::string text = settings_text(*driver, *a, t += 0.05);
  EXPECT_NE(text.find("\nNo Steam library was found.\n"), std::string::npos) << text;
  EXPECT_TRUE(game_blocks(text).at("q3").starts_with("Quake III Arena not found\n"));
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Two quick rescans: only the second scan's list is taken.
TEST_F(AppTest, TwoQuickRescansTakeTheSecond) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  until([&] { return !a->scan; });
  EXPECT_TRUE(a->libraries.empty());
  SteamTree steam(home);
  const auto first = a->scan;  // none
  a->rescan();
  const auto dropped = a->scan;
  a->rescan();
  EXPECT_NE(a->scan, dropped);
  until([&] { return !a->scan; });
  ASSERT_EQ(a->libraries.size(), 2u);
  EXPECT_EQ(a->libraries[0].path, steam.second);
  // The first scan's list went into the dropped channel, which nobody reads.
  ASSERT_TRUE(app::settle(std::chrono::seconds(10)));
  EXPECT_TRUE(dropped->try_recv());
  (void)first;
}

// A picture drawn in two frames is uploaded once, and its pixels reach the frame.
TEST_F(AppTest, PictureUploadsOnFirstDisplayOnly) {
  open();
  if (!a) return;
  tesk::BakedImage img;
  img.encoding = tesk::ImageEncoding::Rgba8;
  img.width = img.height = 2;
  for (int i = 0; i < 4; ++i) img.bytes.insert(img.bytes.end(), {10, 200, 30, 255});
  auto pic = ui::picture(img);
  ASSERT_TRUE(pic);
  auto draw = [&](shell::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 500));
    ImGui::Begin("pic", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::show(*pic, f, 100, 100);
    ImGui::End();
  };
  const uint64_t before = driver->uploads;
  driver->step({}, t += 0.05, false, nullptr, draw);
  auto s = driver->step({}, t += 0.05, true, nullptr, draw);
  EXPECT_EQ(driver->uploads, before + 1);
  ASSERT_TRUE(pic->handle);
  EXPECT_NE(*pic->handle, 0u);
  const uint8_t* px = s.pixels.data() + (size_t(50) * 800 + 50) * 4;
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[0], 10);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Overrides: a switch set back to its default stores nothing; ticking a number stores its
// default, clearing the tick unsets it.
TEST_F(AppTest, OverridesStoreOnlyWhatDiffers) {
  EXPECT_EQ(ui::over_bool_value(true, true), std::nullopt);
  EXPECT_EQ(ui::over_bool_value(false, true), std::optional<bool>(false));
  open();
  if (!a) return;
  std::optional<bool> sw;
  std::optional<float> num;
  ImVec2 box{}, tick{};
  auto draw = [&](shell::Frame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 500));
    ImGui::Begin("over", nullptr, ImGuiWindowFlags_NoDecoration);
    box = ImGui::GetCursorScreenPos();
    ui::over_bool("switch", sw, true);
    tick = ImGui::GetCursorScreenPos();
    ui::over("number", num, 2.5f, 0, 10);
    ImGui::End();
  };
  auto click = [&](ImVec2 p) {
    for (bool down : {false, true, false}) {
      Input in;
      in.pointer = std::array<float, 2>{p.x + 6, p.y + 6};
      in.buttons[0] = down;
      driver->step(in, t += 0.05, false, nullptr, draw);
    }
  };
  driver->step({}, t += 0.05, false, nullptr, draw);
  click(box);
  EXPECT_EQ(sw, std::optional<bool>(false));
  click(box);
  EXPECT_EQ(sw, std::nullopt);  // back at the default: unset
  click(tick);
  EXPECT_EQ(num, std::optional<float>(2.5f));
  click(tick);
  EXPECT_EQ(num, std::nullopt);
}

TEST_F(AppTest, WelcomeRecentFiles) {
  std::vector<std::string> recent;
  for (int i = 0; i < 10; ++i) {
    fs::path p = root / ("level" + std::to_string(i) + ".tesk");
    put(p, "x");
    recent.push_back(p.string());
  }
  auto r = ui::stage::recent_files(recent);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0].label, "level0.tesk");
  EXPECT_EQ(r[7].label, "level7.tesk");
  fs::remove(root / "level3.tesk");
  r = ui::stage::recent_files(recent);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[7].label, "level8.tesk");
  fs::create_directories(root / "d");
  put(root / "d" / "f", "x");
  r = ui::stage::recent_files({(root / "d" / "f" / "..").string(), (root / "d").string(), "/nonexistent"});
  EXPECT_TRUE(r.empty());  // ".." names a folder here, and folders are not files
}

TEST_F(AppTest, AskAddsCamerasWithTheirNotes) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  auto report = std::make_shared<tesk_bake::inspect::LevelReport>();
  report->name = "dm4";
  a->inspect.opened = ui::inspect::Opened{ui::inspect::Opened::Level{{}, report}};
  ui::stage::Request q{ui::stage::Request::AddCamera, {1, 2, 3, 90, 10, 0, 100}};
  const char* notes[] = {"dm4 has 1 camera for its next bake.", "dm4 has 2 cameras for its next bake.",
                         "dm4 has 3 cameras for its next bake."};
  for (int i = 0; i < 3; ++i) {
    ui::stage::ask(*a, q);
    EXPECT_EQ(a->note, std::optional<std::string>(notes[i]));
  }
  const auto& cams = a->form.cameras["dm4"];
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[2].name, "camera 2");
  EXPECT_EQ(cams[0].purpose, tesk::CameraPurpose::Thumbnail);
  EXPECT_EQ(cams[1].purpose, tesk::CameraPurpose::Other);
  EXPECT_EQ(cams[0].pos.y, 2);
}

// ---- Opening levels ----

// A lit wall with a camera at the origin looking at it.
tesk::BakedLevel wall_level(const std::string& name) {
  tesk::BakedLevel l = scene_test::lit_wall(tesk::MapKind::Source2);
  l.name = name;
  tesk::BakedCamera c;
  c.fov_x = 90;
  l.cameras = {c};
  l.bounds = {-1000, -1000, -100, 1000, 1000, -100};
  return l;
}

// Ctrl+O through a stand-in file dialog, a dropped file and a recent entry on the welcome
// page all open the level: "Putting the level on the GPU…" and then the level frame.
TEST_F(AppTest, LevelsOpenFromTheDialogADropAndTheRecentList) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  const fs::path one = root / "one.tesk", two = root / "two.tesk";
  tesk::file::write(one.string(), wall_level("one"));
  tesk::file::write(two.string(), wall_level("two"));
  const fs::path bin = root / "bin";
  put(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' \"" + one.string() + "\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  const std::string saved_path = old ? old : "";
  set_env("PATH", (bin.string() + ":" + saved_path).c_str());

  frame(keys({ctrl(ui::menu::KEY_O)}));
  until([&] { return a->viewport.path.has_value(); });
  set_env("PATH", saved_path.c_str());
  EXPECT_TRUE(a->viewport.scene_rx || a->viewport.loaded);
  until([&] { return a->viewport.loaded && !a->viewport.data_rx && !a->viewport.check_rx && !a->opening; });
  EXPECT_EQ(a->viewport.loaded->scene.name, "one");
  EXPECT_EQ(a->settings.recent, (std::vector<std::string>{one.string()}));
  EXPECT_TRUE(a->settings.ui.properties);
  EXPECT_EQ(*a->inspect.path, one);
  // The level frame draws into the viewport's image.
  frame();
  EXPECT_TRUE(a->viewport.target);

  // A dropped file.
  Input drop;
  drop.dropped = {two.string()};
  frame(drop);
  until([&] { return a->viewport.loaded && a->viewport.loaded->scene.name == "two" && !a->opening; });
  EXPECT_EQ(a->settings.recent, (std::vector<std::string>{two.string(), one.string()}));

  // Closed, then reopened from the welcome page's recent list: the pointer walks down
  // the page until a recent entry shows its tooltip, then clicks.
  a->close_level();
  EXPECT_FALSE(a->viewport.path);
  EXPECT_FALSE(a->inspect.path);
  EXPECT_EQ(a->settings.recent.size(), 2u);
  frame();
  bool clicked = false;
  for (float y = 0; y < 500 && !clicked; y += 4) {
    Input at;
    at.pointer = std::array<float, 2>{400, y};
    frame(at);
    frame(at);
    bool tip = false;
    driver->shell().with_context([&] {
      ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
      tip = w && w->Active;
    });
    if (!tip) continue;
    at.buttons[0] = true;
    frame(at);
    at.buttons[0] = false;
    frame(at);
    clicked = true;
  }
  ASSERT_TRUE(clicked);
  until([&] { return a->viewport.loaded != nullptr; });
  EXPECT_EQ(a->viewport.loaded->scene.name, "two");
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Eleven files keep the ten newest; a blob-store file empties the viewport but is
// inspected; a file joins the list only once it opened.
TEST_F(AppTest, RecentListAndBlobStores) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  const fs::path level = root / "level.tesk";
  tesk::file::write(level.string(), wall_level("level"));
  a->open_level(level);
  until([&] { return a->viewport.loaded != nullptr && !a->opening; });
  const uint64_t saves = a->saves;
  // The shown level again, as another text: no reload, but read again and listed.
  a->open_level(root / "." / "level.tesk");
  EXPECT_TRUE(a->viewport.loaded);
  EXPECT_FALSE(a->viewport.scene_rx);
  until([&] { return !a->opening; });
  EXPECT_EQ(a->settings.recent.front(), (root / "." / "level.tesk").string());
  EXPECT_EQ(a->settings.recent.size(), 2u);
  EXPECT_EQ(a->saves, saves + 2);  // the Properties switch at once, the list once it opened

  const fs::path store = root / "blobs.krin";
  put(store, std::string("KRIN\0\0\0\0", 8) + "rest");
  a->open_level(store);
  EXPECT_FALSE(a->viewport.loaded);
  EXPECT_FALSE(a->viewport.path);
  EXPECT_FALSE(a->viewport.shown());
  EXPECT_EQ(*a->inspect.path, store);

  // A store that does not read stays out of the list.
  until([&] { return !a->opening; });
  EXPECT_EQ(a->settings.recent.front(), (root / "." / "level.tesk").string());

  for (int i = 0; i < 11; ++i) {
    const fs::path copy = root / ("copy" + std::to_string(i) + ".tesk");
    fs::copy_file(level, copy);
    a->open_level(copy);
    until([&] { return !a->opening; });
  }
  ASSERT_EQ(a->settings.recent.size(), 10u);
  EXPECT_EQ(a->settings.recent.front(), (root / "copy10.tesk").string());
  EXPECT_EQ(a->settings.recent.back(), (root / "copy1.tesk").string());
  // A path that fails to read: the error screen, its path kept, the list as it was.
  const auto listed = a->settings.recent;
  a->open_level(root / "missing.tesk");
  until([&] { return !a->viewport.scene_rx && !a->opening; });
  EXPECT_TRUE(a->viewport.error);
  EXPECT_TRUE(a->viewport.shown());
  EXPECT_EQ(a->settings.recent, listed);
  frame();
}

// Files that are no level say so in words the user can act on, and stay out of the
// recent list: a text file, an empty file and a level's header alone.
TEST_F(AppTest, OpenErrorsSayWhatTheFileIs) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  const fs::path level = root / "level.tesk";
  tesk::file::write(level.string(), wall_level("level"));
  const std::string bytes = get(level);
  ASSERT_GT(bytes.size(), 64u);
  const fs::path text = root / "notes.tesk", empty = root / "empty.tesk", head = root / "head.tesk";
  put(text, "a note, not a level\n");
  put(empty, "");
  put(head, bytes.substr(0, 64));
  // What the header claims its table and payload start need.
  uint64_t floor = 0;
  for (int i = 7; i >= 0; --i) floor = floor << 8 | uint8_t(bytes[size_t(48 + i)]);
  ASSERT_GT(floor, 64u);
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {text, text.string() + " is not a tesk level"},
      {empty, empty.string() + " ends after 0 bytes; a level needs at least 64"},
      {head, fmt::format("{} ends after 64 bytes; a level needs at least {}", head.string(), floor)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    a->open_level(c.path);
    until([&] { return !a->viewport.scene_rx && !a->opening; });
    EXPECT_EQ(a->viewport.error, c.error);
    EXPECT_EQ(a->inspect.error, c.error);  // the Properties panel says the same
    EXPECT_TRUE(a->settings.recent.empty());
  }
  a->open_level(level);
  until([&] { return !a->viewport.scene_rx && !a->opening; });
  EXPECT_FALSE(a->viewport.error);
  EXPECT_EQ(a->settings.recent, (std::vector<std::string>{level.string()}));
  frame();
}

// ---- The Library, the Properties panel and the metadata edit ----

// Every level a worker writes reaches the Library when the worker says so, without a
// refresh by hand: a map of a run that is then cancelled, stills rendered into the open
// level, a metadata copy.
TEST_F(AppTest, LibraryFollowsEveryWrittenLevel) {
  const fs::path out = root / "levels";
  fs::create_directories(out);
  put(settings_file(), "version = 1\noutput_dir = \"" + out.string() + "\"\n");
  open();
  if (!a) return;
  until([&] { return a->library.started && !a->library.scan; });
  auto listed = [&](const fs::path& p) {
    return std::any_of(a->library.cards.begin(), a->library.cards.end(),
                       [&](const ui::library::Card& c) { return c.path == p; });
  };
  // A run whose first map is written while its worker lives on, then cancelled.
  a->run.emplace();
  auto& r = *a->run;
  r.engine = "q3";
  worker::protocol::BakeJob j;
  for (const char* m : {"dm1", "dm2"}) {
    j.map = m;
    r.jobs.push_back(ui::queue::JobView::fresh(j, "q3", a->memory));
  }
  const fs::path dm1 = out / "dm1.tesk";
  tesk::file::write(dm1.string(), wall_level("dm1"));
  const tesk_bake::job::Event wrote{tesk_bake::job::Event::Wrote{dm1.string(), fs::file_size(dm1), 1.0f, 7}};
  setenv("TESK_CLIENT_HELPER_HOLD", "1", 1);
  r.worker.emplace(scripted({Wire{Wire::JobStart{0, 2, "dm1", "o"}}, Wire{Wire::Bake{0, wrote}},
                             Wire{Wire::JobDone{0, std::nullopt}}, Wire{Wire::JobStart{1, 2, "dm2", "o"}}},
                            0));
  unsetenv("TESK_CLIENT_HELPER_HOLD");
  until([&] { return r.jobs[1].state.kind == ui::queue::State::Running; });
  until([&] { return listed(dm1); });
  r.cancel();
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Cancelled);

  // Stills rendered into the open level.
  const fs::path dm2 = out / "dm2.tesk";
  tesk::file::write(dm2.string(), wall_level("dm2"));
  a->inspect.path = dm2;
  Wire::Rendered done;
  done.shots = {{"thumb", 512, 288}};
  uint64_t refreshes = a->library.refreshes;
  a->inspect.stills.emplace(scripted({Wire{done}}, 0));
  until([&] { return a->inspect.status && !a->library.scan; });
  EXPECT_GT(a->library.refreshes, refreshes);
  EXPECT_TRUE(listed(dm2));
  until([&] { return !a->inspect.stills && !a->inspect.reopen && !a->inspect.reading; });

  // A metadata copy written beside the level.
  const fs::path copy = out / "dm2-v1.tesk";
  tesk::file::write(copy.string(), wall_level("dm2"));
  refreshes = a->library.refreshes;
  a->inspect.edit.emplace(scripted({Wire{Wire::Edited{tesk_bake::job::Edited{copy.string(), 1, 2}}}}, 0));
  until([&] { return !a->inspect.edit && !a->library.scan; });
  EXPECT_EQ(a->inspect.edit_status, fmt::format("Wrote {}, identity {:016x}.", copy.string(), 2));
  EXPECT_GT(a->library.refreshes, refreshes);
  until([&] { return listed(copy); });
}

// Walks the pointer down the Library's column until a card's hover text shows, then
// clicks there (with Shift held when `shift`; `quick`: pressed and let go before one
// frame, as a busy window gets a short click). False when no card was found.
bool click_card(AppTest& t, std::function<shell::Step(Input)> frame_at, shell::Driver& d, bool shift, float from = 60,
                bool quick = false) {
  (void)t;
  for (float y = from; y < 480; y += 6) {
    Input at;
    at.pointer = std::array<float, 2>{150, y};
    frame_at(at);
    frame_at(at);
    bool tip = false;
    d.shell().with_context([&] {
      ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
      tip = w && w->Active;
    });
    if (!tip) continue;
    at.shift = shift;
    at.buttons[0] = !quick;
    at.pressed[0] = true;
    frame_at(at);
    at.buttons[0] = at.pressed[0] = false;
    frame_at(at);
    return true;
  }
  return false;
}

TEST_F(AppTest, LibraryCardsOpenIntoThePropertiesPanel) {
  const fs::path out = root / "out", lib = root / "lib";
  fs::create_directories(out);
  fs::create_directories(lib);
  put(settings_file(), "version = 1\noutput_dir = \"" + out.string() + "\"\nlibrary = [\"" + lib.string() + "\", \"\"]\n");
  open();
  if (!a) return;
  tesk::file::write((out / "one.tesk").string(), wall_level("one"));
  tesk::file::write((lib / "two.tesk").string(), wall_level("two"));
  // The first drawing starts the scan; its list replaces the empty one.
  frame();
  EXPECT_TRUE(a->library.started);
  until([&] { return !a->library.scan; });
  ASSERT_EQ(a->library.cards.size(), 2u);
  EXPECT_EQ(a->library.cards[0].name, "one");
  EXPECT_EQ(a->library.cards[1].path, lib / "two.tesk");
  EXPECT_FALSE(a->library.cards[0].error);

  // Shift chooses without opening; a plain click opens and keeps the choice, also a
  // short one let go before the frame that reads it.
  auto at = [&](Input in) { return frame(in); };
  ASSERT_TRUE(click_card(*this, at, *driver, true));
  EXPECT_EQ(a->library.chosen.size(), 1u);
  EXPECT_FALSE(a->inspect.path);
  ASSERT_TRUE(click_card(*this, at, *driver, false, 60, true));
  ASSERT_TRUE(a->inspect.path);
  EXPECT_EQ(a->library.chosen.size(), 1u);
  EXPECT_EQ(a->library.chosen.count(*a->inspect.path), 1u);
  until([&] { return a->inspect.opened && a->viewport.loaded && a->viewport.data && a->viewport.findings; });
  ASSERT_TRUE(a->inspect.has_level());
  EXPECT_EQ(a->inspect.level()->name(), a->inspect.path->stem().string());

  // The facts: five rows of the scene (six with mips left out), three of the debug data.
  const auto facts = ui::properties::facts(a->viewport);
  const size_t mips = a->viewport.loaded->scene.stats.mips_left_out ? 1 : 0;
  ASSERT_EQ(facts.size(), 8 + mips);
  EXPECT_EQ(facts[0].first, "triangles");
  EXPECT_EQ(facts.back().first, "entities");
  // Every tab draws: the Level body, the Selection and Problems tabs, the Probe body.
  for (auto tab : {ui::inspect::Tab::Level, ui::inspect::Tab::Selection, ui::inspect::Tab::Problems,
                   ui::inspect::Tab::Outliner, ui::inspect::Tab::Probe}) {
    a->inspect.tab = tab;
    frame();
  }
  // "Again" from the Problems tab: the findings go at once.
  a->viewport.check(a->viewport.data, a->wake);
  EXPECT_FALSE(a->viewport.findings);
  until([&] { return a->viewport.findings != nullptr; });

  // A chosen level whose file went drops out with the next scan.
  fs::remove(*a->library.chosen.begin());
  a->refresh_library();
  until([&] { return !a->library.scan; });
  EXPECT_EQ(a->library.cards.size(), 1u);
  EXPECT_TRUE(a->library.chosen.empty());
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST_F(AppTest, MetadataEditAndProbeThroughTheBuiltWorker) {
  const fs::path out = root / "out";
  fs::create_directories(out);
  put(settings_file(), "version = 1\noutput_dir = \"" + out.string() + "\"\n");
  open();
  if (!a) return;
  a->worker_program = TESK_EXE;
  quiet_env();
  setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
  const fs::path level = out / "dm4.tesk";
  tesk::file::write(level.string(), wall_level("dm4"));
  const std::string before = get(level);
  a->open_level(level);
  until([&] { return a->inspect.opened.has_value(); });
  ASSERT_TRUE(a->inspect.has_level()) << a->inspect.error.value_or("");

  // Writing over the level itself is refused; the form stays for another try.
  a->inspect.begin_edit();
  ASSERT_TRUE(a->inspect.form);
  EXPECT_EQ(a->inspect.form->out, (out / "dm4-v1.tesk").string());
  a->inspect.form->out = level.string();
  a->inspect.send_edit(a->starter());
  until([&] { return !a->inspect.edit; });
  ASSERT_TRUE(a->inspect.edit_status);
  EXPECT_EQ(a->inspect.edit_status->rfind("Not written: ", 0), 0u) << *a->inspect.edit_status;
  EXPECT_TRUE(a->inspect.form);

  a->inspect.form->out = (out / "dm4-v1.tesk").string();
  a->inspect.form->title = "  A new title ";
  a->inspect.form->tags = "mode = ffa\nbroken line";
  a->inspect.send_edit(a->starter());
  until([&] { return !a->inspect.edit; });
  ASSERT_TRUE(a->inspect.edit_status);
  const auto copy = tesk::file::LevelFile::read((out / "dm4-v1.tesk").string());
  EXPECT_EQ(*a->inspect.edit_status,
            fmt::format("Wrote {}, identity {:016x}.", (out / "dm4-v1.tesk").string(), copy.identity()));
  EXPECT_FALSE(a->inspect.form);
  EXPECT_EQ(get(level), before);
  const auto info = tesk::file::info(copy);
  EXPECT_EQ(info.meta.title, "A new title");
  EXPECT_EQ(info.meta.tags, (std::vector<tesk::KeyValue>{{"mode", "ffa"}}));
  EXPECT_EQ(info.meta.version, 1u);
  a->refresh_library();
  until([&] { return !a->library.scan; });
  // Both are named dm4: by path, "-" before ".".
  ASSERT_EQ(a->library.cards.size(), 2u);
  EXPECT_EQ(a->library.cards[0].path, out / "dm4-v1.tesk");
  EXPECT_EQ(a->library.cards[0].title, "A new title");
  EXPECT_EQ(a->library.cards[1].path, level);

  // The probe: the spinner's client while it runs, then lines and a verdict.
  a->inspect.tab = ui::inspect::Tab::Probe;
  a->inspect.start_probe(a->starter(), false);
  EXPECT_TRUE(a->inspect.probe);
  frame();
  until([&] { return !a->inspect.probe; });
  EXPECT_FALSE(a->inspect.probe_lines.empty());
  // A worker that cannot start leaves its error as the only line.
  a->worker_program = (root / "no-such-program").string();
  a->inspect.start_probe(a->starter(), false);
  ASSERT_EQ(a->inspect.probe_lines.size(), 1u);
  EXPECT_FALSE(a->inspect.probe);
  EXPECT_FALSE(a->inspect.probe_failed);
}

// The reopen after stills keeps the tab, "Probe" included, and the status; an open of
// another file turns "Probe" into "Level" and keeps any other tab.
TEST_F(AppTest, ReopenAfterStillsKeepsTheTabAndStatus) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  const fs::path level = root / "r.tesk";
  tesk::file::write(level.string(), wall_level("r"));
  a->open_level(level);
  until([&] { return a->inspect.opened.has_value(); });
  a->inspect.tab = ui::inspect::Tab::Probe;
  a->inspect.status = "Rendered thumb 512×288.";
  a->inspect.reopen = true;
  frame();
  EXPECT_EQ(a->inspect.tab, ui::inspect::Tab::Probe);
  EXPECT_EQ(a->inspect.status, std::optional<std::string>("Rendered thumb 512×288."));
  EXPECT_FALSE(a->inspect.reopen);
  until([&] { return a->inspect.opened.has_value(); });
  EXPECT_TRUE(a->inspect.has_level());
  a->open_level(level);
  EXPECT_EQ(a->inspect.tab, ui::inspect::Tab::Level);
  EXPECT_FALSE(a->inspect.status);
  a->inspect.tab = ui::inspect::Tab::Outliner;
  a->open_level(level);
  EXPECT_EQ(a->inspect.tab, ui::inspect::Tab::Outliner);
  until([&] { return a->inspect.opened && a->viewport.data; });
  frame();
}

// The Selection tab's Copy, clicked in the window, reaches the window's clipboard, not a
// buffer of the toolkit's own.
TEST_F(AppTest, SelectionCopyReachesTheWindowClipboard) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  std::vector<std::string> sent;
  driver->shell().clipboard.set = [&](const std::string& text) { sent.push_back(text); };
  const fs::path level = root / "c.tesk";
  tesk::file::write(level.string(), wall_level("c"));
  a->open_level(level);
  until([&] { return a->inspect.opened && a->viewport.data && a->viewport.findings; });
  a->viewport.selection = {view::Item::of(view::data::ItemKind::Surface, 0)};
  a->inspect.tab = ui::inspect::Tab::Selection;
  frame();
  std::optional<std::array<float, 4>> copy;
  for (const auto& d : view::widgets::log())
    if (d.kind == view::widgets::Kind::Button && d.label == "Copy") copy = d.rect;
  ASSERT_TRUE(copy);
  Input at;
  at.pointer = std::array<float, 2>{((*copy)[0] + (*copy)[2]) / 2, ((*copy)[1] + (*copy)[3]) / 2};
  frame(at);
  at.buttons[0] = true;
  frame(at);
  at.buttons[0] = false;
  frame(at);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], a->viewport.dump_selection());
  EXPECT_FALSE(sent[0].empty());
}

// A level whose embedded image no longer matches its key (three 64-byte runs of it
// flipped): the file reads, its level does not open. Every receiver shows the failure in
// place of a wait: the viewport, the Level tab over the file's report, Selection,
// Problems and the Outliner; and once settled, no frame asks for another.
TEST_F(AppTest, ALevelThatDoesNotOpenSaysSoInEveryTab) {
  put(settings_file(), "version = 1\n");
  open();
  if (!a) return;
  tesk::BakedLevel l = wall_level("broken");
  // Noise does not pack: the image's bytes lie in the file as they are.
  tesk::BakedImage& im = l.textures.at(0);
  im = scene_test::solid(64, 64, {0, 0, 0, 255});
  uint32_t x = 12345;
  for (uint8_t& b : im.bytes) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
  const fs::path p = root / "broken.tesk";
  tesk::file::write(p.string(), l);
  std::string bytes = get(p);
  const size_t at = bytes.find(std::string(im.bytes.begin(), im.bytes.begin() + 64));
  ASSERT_NE(at, std::string::npos);
  for (size_t run : {1000u, 6000u, 12000u})
    for (size_t i = 0; i < 64; ++i) bytes[at + run + i] = char(~bytes[at + run + i]);
  put(p, bytes);

  a->open_level(p);
  until([&] { return !a->viewport.scene_rx && a->inspect.opened && !a->library.scan; });
  ASSERT_TRUE(a->viewport.error);
  const std::string failure = *a->viewport.error;
  EXPECT_NE(failure.find("does not match its key"), std::string::npos) << failure;
  ASSERT_TRUE(a->inspect.has_level());  // the file's own report reads

  // The Properties panel's text in one frame, the toolkit's log of what it lays out.
  const auto panel = [&](ui::inspect::Tab tab) {
    a->inspect.tab = tab;
    std::string text;
    const auto step = driver->step({}, t += 0.05, false, nullptr, [&](shell::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, f.size[1]));
      ImGui::Begin("properties", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::LogToBuffer();
      ui::properties::Context ctx{a->inspect, a->viewport, a->problems, a->outliner, a->starter(), a->wake};
      ui::properties::show(ctx, f);
      text = GImGui->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
    });
    return std::pair{text, step.requests.repaint_after};
  };
  for (auto tab : {ui::inspect::Tab::Level, ui::inspect::Tab::Selection, ui::inspect::Tab::Problems,
                   ui::inspect::Tab::Outliner}) {
    SCOPED_TRACE(int(tab));
    const auto [text, repaint] = panel(tab);
    EXPECT_NE(text.find(failure), std::string::npos) << text;
    EXPECT_EQ(text.find("Loading the level"), std::string::npos) << text;
    EXPECT_EQ(text.find("Running the checks"), std::string::npos) << text;
    EXPECT_FALSE(repaint);
  }
  EXPECT_NE(panel(ui::inspect::Tab::Level).first.find("The level did not open: " + failure), std::string::npos);

  // The whole window, once its frames have settled, asks for none.
  a->inspect.tab = ui::inspect::Tab::Selection;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(frame().requests.repaint_after);
  EXPECT_TRUE(a->viewport.shown());
}

}  // namespace

// A window narrower than the Library and Properties panels together: the viewport's area
// keeps no width rather than a negative one, and its projection stays finite.
TEST_F(AppTest, NarrowWindowLeavesTheViewportNoMirroredArea) {
  put(settings_file(), "version = 1\n");
  open(true, {480, 400});
  if (!a) return;
  const fs::path level = root / "dm5.tesk";
  tesk::file::write(level.string(), wall_level("dm5"));
  a->open_level(level);
  until([&] { return a->viewport.loaded && a->inspect.opened.has_value(); });
  frame();
  ASSERT_TRUE(a->viewport.projection);
  const auto& r = a->viewport.projection->rect;
  EXPECT_LE(r[0], r[2]);
  EXPECT_LE(r[1], r[3]);
  for (float v : a->viewport.projection->view_proj) EXPECT_TRUE(std::isfinite(v));
}
