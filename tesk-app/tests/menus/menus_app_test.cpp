// The menus, the command rule and the small dialogs through the frame driver: the
// entries of the six menus from the item log, one rule table of states against the 33
// commands, the commands' effects, the shortcut pass in the window, and the bodies of
// the dialogs with the stand-in worker and the built one.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "embed/write.h"
#include "file/level_file.h"
#include "gpu/golden.h"
#include "gpu/gpu_env.h"
#include "logfile/logfile.h"
#include "menus/command.h"
#include "menus/log.h"
#include "menus/modal_size.h"
#include "menus/replay.h"
#include "app/menus/run.h"
#include "app/panels/bake/show.h"
#include "readers/pk3/zip_writer.h"
#include "support/backoff.h"
#include "support/real_levels.h"
#include "scene/levels.h"
#include "app/app.h"
#include "shell/driver/driver.h"
#include "quiet_env.h"
#include "user_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;
using app::App;
using shell::Input;
using ui::menu::Logged;
using ui::menu::Press;
using worker::protocol::Wire;
namespace m = ui::menu;

using tesk_app::testing::EnvVar;
using tesk_app::testing::quiet_env;
using tesk_app::testing::set_env;

std::string lines_of(const std::vector<Wire>& events) {
  std::string s;
  for (const auto& e : events) s += e.to_line() + "\n";
  return s;
}

tesk::BakedLevel wall_level(const std::string& name) {
  tesk::BakedLevel l = scene_test::lit_wall(tesk::MapKind::Source2);
  l.name = name;
  tesk::BakedCamera c;
  c.fov_x = 90;
  l.cameras = {c};
  l.bounds = {-1000, -1000, -100, 1000, 1000, -100};
  return l;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class MenusTest : public tesk_app::testing::UserHome {
 protected:
  void SetUp() override {
    UserHome::SetUp();
    for (const char* v : {"TESK_CLIENT_HELPER_REQUEST", "TESK_CLIENT_HELPER_PARTIAL", "TESK_CLIENT_HELPER_HOLD",
                          "TESK_CLIENT_HELPER_SIGNAL"})
      unsetenv(v);
    put(settings_file(), "version = 1\n");
    // The desktop opener: records each argument vector, one argument a line.
    put(root / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (root / "opened").string() + "\"\n");
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
    const char* p = std::getenv("PATH");
    path_.emplace("PATH", (root / "bin").string() + ":" + (p ? p : ""));
  }
  void TearDown() override {
    a.reset();
    driver.reset();
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    path_.reset();
    UserHome::TearDown();
  }
  fs::path settings_file() const { return config / "tesk" / "settings.toml"; }

  // A window of 800 x 500 points; `level_gpu` false stands for OpenGL.
  bool open(bool level_gpu = true, std::array<uint32_t, 2> size = {800, 500}) {
    std::string why;
    const auto* g = gpu_test::device(&why);
    if (!g) {
      skip = why;
      return false;
    }
    a.reset();
    driver = std::make_unique<shell::Driver>(g, size, 1.0f, level_gpu);
    app::Creation c;
    if (level_gpu) c.gpu = *g;
    c.now = t;
    a = App::create(std::move(c));
    a->worker_program = TESK_CLIENT_HELPER;
    // The start-up's scan reads the environment, which the scripts below change.
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    frame();
    return true;
  }

  shell::Step frame(Input in = {}, double dt = 0.05) {
    t += dt;
    return driver->step(
        in, t, false,
        [&](shell::Frame& f) {
          a->logic(f);
          a->shortcuts(f);
          presses = f.input.presses;
        },
        [&](shell::Frame& f) { a->ui(f); });
  }

  template <class F>
  void until(F done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    tesk_app::testing::Backoff wait;
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      wait.pause();
    }
    ASSERT_TRUE(done());
  }

  static Input keys(std::vector<Press> p) {
    Input in;
    in.presses = std::move(p);
    for (const auto& k : in.presses) in.ctrl = in.ctrl || k.ctrl, in.shift = in.shift || k.shift;
    return in;
  }
  static Press ctrl(int32_t key, bool shift = false) { return Press{key, true, shift}; }

  // A click at `p`: the pointer there, pressed, released; the release frame's step.
  shell::Step click_at(std::array<float, 2> p) {
    Input in;
    in.pointer = p;
    frame(in);
    in.buttons[0] = true;
    frame(in);
    in.buttons[0] = false;
    return frame(in);
  }
  // Inside the entry near its left end (a long entry can reach past the window).
  static std::array<float, 2> centre(const Logged& l) {
    return {l.rect[0] + std::min(12.0f, (l.rect[2] - l.rect[0]) / 2), (l.rect[1] + l.rect[3]) / 2};
  }
  // Opens File, Open recent.
  void open_recent() {
    menu("File");
    const Logged* e = m::logged("Open recent", "File");
    ASSERT_TRUE(e);
    click_at(centre(*e));
    frame();
  }
  // Closes any open menu with a click on the bar's empty middle.
  void close_menus() { click_at({560, 8}); }

  // Opens a menu of the bar and gives its entries as drawn.
  std::vector<Logged> menu(std::string_view title) {
    close_menus();
    const Logged* t = m::logged(title, "");
    EXPECT_TRUE(t) << title;
    if (!t) return {};
    click_at(centre(*t));
    frame();  // a new popup takes its place and size a frame late
    std::vector<Logged> out;
    for (const Logged* l : m::menu_entries(title)) out.push_back(*l);
    return out;
  }
  // Opens the menu, clicks the entry; the release frame's step.
  shell::Step choose(std::string_view title, std::string_view label) {
    menu(title);
    const Logged* e = m::logged(label, title);
    EXPECT_TRUE(e) << label;
    if (!e) return {};
    EXPECT_TRUE(e->enabled) << label;
    return click_at(centre(*e));
  }
  // Clicks a button a dialog body logged.
  shell::Step press(std::string_view label) {
    frame();
    const Logged* b = m::logged(label, "");
    EXPECT_TRUE(b) << label;
    if (!b) return {};
    return click_at(centre(*b));
  }

  // The settings file as Python's tomllib reads it: `[ui]`'s key.
  std::optional<bool> stored_ui(const std::string& key) {
    auto v = python("import tomllib,sys\nprint(tomllib.load(open(sys.argv[1],'rb'))['ui'][sys.argv[2]])",
                    {settings_file().string(), key});
    if (!v) return std::nullopt;
    return *v == "True\n";
  }

  // What the opener was handed, one argument a line; waits for `lines` lines.
  std::vector<std::string> opened(size_t lines) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> got;
    while (std::chrono::steady_clock::now() < end) {
      got.clear();
      std::string s = get(root / "opened"), line;
      for (char c : s) {
        if (c == '\n') got.push_back(std::exchange(line, {}));
        else line += c;
      }
      if (got.size() >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

  // Walks the pointer down the columns `xs` until the toolkit hovers the item `label`
  // names in any window shown, then clicks there. False when it was not found.
  bool click_item(const char* label, std::initializer_list<float> xs, float y0 = 20, float y1 = 480) {
    for (float y = y0; y < y1; y += 3) {
      for (float x : xs) {
        Input in;
        in.pointer = std::array<float, 2>{x, y};
        frame(in);
        bool hover = false;
        driver->shell().with_context([&] {
          ImGuiContext& g = *GImGui;
          if (g.HoveredId == 0) return;
          for (ImGuiWindow* w : g.Windows)
            if (w->Active && w->GetID(label) == g.HoveredId) hover = true;
        });
        if (!hover) continue;
        in.buttons[0] = true;
        frame(in);
        in.buttons[0] = false;
        frame(in);
        return true;
      }
    }
    return false;
  }

  // The next stand-in started says `events`, then ends with `status` or holds on.
  static void script(const std::vector<Wire>& events, bool hold, int status = 0) {
    quiet_env();
    setenv("TESK_CLIENT_HELPER", "lines", 1);
    setenv("TESK_CLIENT_HELPER_LINES", lines_of(events).c_str(), 1);
    setenv("TESK_CLIENT_HELPER_STATUS", std::to_string(status).c_str(), 1);
    if (hold) setenv("TESK_CLIENT_HELPER_HOLD", "1", 1);
    else unsetenv("TESK_CLIENT_HELPER_HOLD");
  }

  // A run of `maps` writing into root/out, every view waiting.
  ui::queue::Run& make_run(std::vector<std::string> maps) {
    a->run.emplace();
    auto& r = *a->run;
    r.engine = "q3";
    r.source.v = tesk_bake::job::Source::Pk3{{"/q3/baseq3"}};
    r.out = (root / "out").string();
    fs::create_directories(root / "out");
    for (auto& name : maps) {
      worker::protocol::BakeJob j;
      j.map = name;
      j.out = (root / "out" / (name + ".tesk")).string();
      r.bakes.push_back(j);
      r.jobs.push_back(ui::queue::JobView::fresh(j, r.engine, a->memory));
    }
    return r;
  }

  // A level file written by the test, opened in the views; waits for the Inspect view's
  // read and, with a level GPU, for the level on it.
  fs::path open_wall(const std::string& name) {
    const fs::path p = root / "levels" / (name + ".tesk");
    fs::create_directories(p.parent_path());
    tesk::file::write(p.string(), wall_level(name));
    a->open_level(p);
    until([&] {
      return a->inspect.opened && (!driver->level_gpu() || (a->viewport.loaded && !a->viewport.data_rx));
    });
    return p;
  }

  std::optional<std::string> skip;
  double t = 100;
  std::unique_ptr<shell::Driver> driver;
  std::unique_ptr<App> a;
  std::vector<Press> presses;  // the last frame's presses after the shortcut pass
  std::optional<EnvVar> path_;
};

#define OPEN_OR_SKIP(...)                  \
  if (!open(__VA_ARGS__)) GTEST_SKIP() << *skip

// ---- The menus ----

std::vector<std::string> labels(const std::vector<Logged>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.kind == Logged::Separator ? "-" : e.label);
  return out;
}

TEST_F(MenusTest, EveryMenuItsEntriesInOrder) {
  OPEN_OR_SKIP();
  std::vector<std::string> titles;
  for (const auto& l : m::item_log())
    if (l.kind == Logged::Menu && l.menu.empty()) titles.push_back(l.label);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Bake", "View", "Level", "Tools", "Help"}));

  const std::map<std::string, std::vector<std::string>> want = {
      {"File", {"Open…", "Open recent", "Show in folder", "Close level", "-", "Quit"}},
      {"Bake", {"New bake…", "Queue", "-", "Skip this map", "Cancel the bake", "Bake again"}},
      {"View", {"Library", "Properties", "Queue", "Status bar", "-", "Render mode", "Draw", "Collision", "Markers",
                "Go to", "Collision: off, edges, both", "X-ray", "Frame time", "-", "Frame the selection",
                "Clear the selection", "Reset camera", "-", "Full screen"}},
      {"Level", {"Problems", "Run the checks again", "Probe the spawns", "-", "Edit metadata…",
                 "Render stills from here", "Add a camera here", "Copy pose"}},
      {"Tools", {"Bundles…", "Blob files…", "-", "Settings…"}},
      {"Help", {"Keyboard shortcuts…", "Diagnostics…", "Open the log folder", "-", "About tesk"}},
  };
  std::multiset<std::string> commands;
  for (const auto& title : titles) {
    const auto entries = menu(title);
    EXPECT_EQ(labels(entries), want.at(title)) << title;
    for (const auto& e : entries) {
      if (e.kind != Logged::Entry && e.kind != Logged::Check) continue;
      commands.insert(e.label);
      // Check boxes carry no shortcut text; entries carry their row's.
      const m::Command* c = nullptr;
      for (const auto& row : m::COMMANDS)
        if (row.label == e.label) c = &row;
      ASSERT_TRUE(c) << e.label;
      EXPECT_EQ(e.kind == Logged::Check, m::is_toggle(c->id)) << e.label;
      EXPECT_EQ(e.shortcut, c->shortcut && !m::is_toggle(c->id) ? m::shortcut_text(*c->shortcut) : "") << e.label;
    }
  }
  // All 33 commands, "Queue" twice.
  for (const auto& row : m::COMMANDS)
    EXPECT_EQ(commands.count(std::string(row.label)), row.id == m::QUEUE ? 2u : 1u) << row.label;
  EXPECT_EQ(commands.size(), 34u);

  // A first start's empty list greys "Open recent"; ticking Queue in View ticks it in Bake.
  menu("File");
  ASSERT_TRUE(m::logged("Open recent", "File"));
  EXPECT_FALSE(m::logged("Open recent", "File")->enabled);
  choose("View", "Queue");
  EXPECT_TRUE(a->settings.ui.queue);
  for (const char* title : {"Bake", "View"}) {
    menu(title);
    ASSERT_TRUE(m::logged("Queue", title));
    EXPECT_TRUE(m::logged("Queue", title)->checked) << title;
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// One table of states against every command: the rule, the menu entry's greying, `run`
// acting, and its shortcut taken.
TEST_F(MenusTest, OneRuleGreysRunsAndTakesShortcuts) {
  using namespace m;
  const std::set<uint8_t> ALWAYS = {OPEN,     QUIT,    NEW_BAKE,   QUEUE,     LIBRARY,     PROPERTIES, STATUS_BAR,
                                    FULL_SCREEN, SETTINGS, BUNDLES, BLOB_FILES, SHORTCUTS, DIAGNOSTICS, LOG_FOLDER,
                                    ABOUT};
  const std::set<uint8_t> LEVEL = {CLOSE_LEVEL, SHOW_IN_FOLDER, EDIT_METADATA, RUN_CHECKS, PROBLEMS, PROBE_SPAWNS};
  const std::set<uint8_t> GPU = {RESET_CAMERA, RENDER_STILLS, ADD_CAMERA, COPY_POSE, XRAY, COLLISION, FRAME_TIME};
  auto with = [&](std::initializer_list<std::set<uint8_t>> sets, std::initializer_list<uint8_t> more = {}) {
    std::set<uint8_t> s = ALWAYS;
    for (const auto& one : sets) s.insert(one.begin(), one.end());
    s.insert(more.begin(), more.end());
    return s;
  };

  auto check = [&](const char* state, const std::set<uint8_t>& on) {
    SCOPED_TRACE(state);
    frame();
    // The rule.
    for (const auto& c : COMMANDS) EXPECT_EQ(enabled(*a, c.id), on.count(c.id) == 1) << c.label;
    // The greying in the menus (Queue in two of them).
    size_t seen = 0;
    for (const char* title : {"File", "Bake", "View", "Level", "Tools", "Help"}) {
      for (const auto& e : menu(title)) {
        if (e.kind != Logged::Entry && e.kind != Logged::Check) continue;
        for (const auto& c : COMMANDS) {
          if (c.label != e.label) continue;
          EXPECT_EQ(e.enabled, on.count(c.id) == 1) << title << " " << e.label;
          ++seen;
        }
      }
    }
    close_menus();
    EXPECT_EQ(seen, 34u);
    // The shortcut pass takes a press only for an enabled command.
    for (const auto& c : COMMANDS) {
      if (!c.shortcut) continue;
      std::vector<Press> p = {Press{c.shortcut->key, (c.shortcut->mods & COMMAND) != 0, (c.shortcut->mods & SHIFT) != 0}};
      shortcut_pass(p, true, false, [&](uint8_t id) { return enabled(*a, id); });
      EXPECT_EQ(p[0].consumed, on.count(c.id) == 1) << c.label;
    }
    // `run` of a disabled command changes nothing.
    for (const auto& c : COMMANDS) {
      if (on.count(c.id)) continue;
      const auto ui = a->settings.ui;
      const auto view = a->viewport.view;
      const auto modal = a->modal;
      const auto tab = a->inspect.tab;
      const bool worker = a->run && a->run->worker;
      const size_t selected = a->viewport.selection.size();
      const uint64_t saves = a->saves;
      shell::Frame f;
      run(*a, c.id, f);
      EXPECT_TRUE(ui == a->settings.ui && view == a->viewport.view && modal == a->modal && tab == a->inspect.tab &&
                  worker == (a->run && a->run->worker) && selected == a->viewport.selection.size() &&
                  saves == a->saves && !f.requests.close && !f.requests.fullscreen && !f.requests.clipboard)
          << c.label;
    }
  };

  OPEN_OR_SKIP();
  check("nothing", ALWAYS);
  make_run({"a"});
  check("a finished run", with({}, {BAKE_AGAIN}));
  set_env("TESK_CLIENT_HELPER", "quiet");
  a->run->start(a->run_starter(), 0);
  ASSERT_TRUE(a->run->worker);
  check("a running one-map run", with({}, {CANCEL_BAKE}));
  a->run.reset();
  make_run({"a", "b", "c"}).start(a->run_starter(), 0);
  check("a running three-map run", with({}, {CANCEL_BAKE, SKIP_MAP}));
  a->run.reset();

  const fs::path store = root / "blobs.krin";
  put(store, std::string("KRIN\0\0\0\0", 8) + "rest");
  a->open_level(store);
  until([&] { return !a->inspect.reading; });
  check("a blob-store file", ALWAYS);
  // Ctrl+W then stays in the input.
  frame(keys({ctrl(KEY_W)}));
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_FALSE(presses[0].consumed);
  EXPECT_TRUE(a->inspect.path);

  open_wall("wall");
  check("a level on the GPU", with({LEVEL, GPU}));
  a->viewport.selection.push_back(view::Item{});
  check("a selection", with({LEVEL, GPU}, {FRAME_SELECTION, CLEAR_SELECTION}));

  // A window that cannot draw levels: the level is only inspected.
  ASSERT_TRUE(open(false));
  open_wall("wall");
  ASSERT_TRUE(a->inspect.has_level());
  check("a level without a level GPU", with({LEVEL}));
  // The view block greyed, the panel switches and Full screen not.
  const auto v = menu("View");
  for (const auto& e : v) {
    const bool block = e.kind == Logged::Menu;
    if (e.kind == Logged::Separator) continue;
    if (block || e.label == "X-ray" || e.label == "Frame time" || e.label.starts_with("Collision:") ||
        e.label == "Reset camera" || e.label.starts_with("Frame the") || e.label.starts_with("Clear the"))
      EXPECT_FALSE(e.enabled) << e.label;
    else
      EXPECT_TRUE(e.enabled) << e.label;
  }
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST_F(MenusTest, PanelSwitchesSaveAtOnceAndShowingATabDoesNot) {
  OPEN_OR_SKIP();
  a->save_settings();
  for (auto [title, label, key] : std::vector<std::tuple<const char*, const char*, std::string>>{
           {"Bake", "Queue", "queue"}, {"View", "Library", "library"}, {"View", "Status bar", "status"},
           {"View", "Properties", "properties"}}) {
    const auto before = stored_ui(key);
    ASSERT_TRUE(before) << key;
    choose(title, label);
    // Rewritten in that frame.
    EXPECT_EQ(stored_ui(key), std::optional<bool>(!*before)) << label;
  }
  ASSERT_EQ(stored_ui("properties"), std::optional<bool>(false));

  // Bake again: a fresh run shown in the Queue, the switch not written.
  a->settings.ui.queue = false;
  a->save_settings();
  make_run({"a"});
  set_env("TESK_CLIENT_HELPER", "quiet");
  uint64_t saves = a->saves;
  choose("Bake", "Bake again");
  EXPECT_TRUE(a->run->worker);
  EXPECT_TRUE(a->settings.ui.queue);
  EXPECT_EQ(stored_ui("queue"), std::optional<bool>(false));
  a->run.reset();

  // The Level menu's tabs: the panel shown, nothing written.
  open_wall("wall");
  a->settings.ui.properties = false;
  a->save_settings();
  saves = a->saves;
  for (auto [label, tab] : std::vector<std::pair<const char*, ui::inspect::Tab>>{
           {"Probe the spawns", ui::inspect::Tab::Probe},
           {"Problems", ui::inspect::Tab::Problems},
           {"Run the checks again", ui::inspect::Tab::Problems}}) {
    a->inspect.tab = ui::inspect::Tab::Level;
    a->settings.ui.properties = false;
    choose("Level", label);
    EXPECT_EQ(a->inspect.tab, tab) << label;
    EXPECT_TRUE(a->settings.ui.properties) << label;
    a->settings.ui.properties = false;
  }
  // Run the checks again started a new check run over the debug data.
  EXPECT_TRUE(a->viewport.check_rx || a->viewport.findings);
  EXPECT_EQ(a->saves, saves);
  EXPECT_EQ(stored_ui("properties"), std::optional<bool>(false));
  // Ctrl+Shift+P as well: Problems, the file as it was.
  a->inspect.tab = ui::inspect::Tab::Level;
  frame(keys({ctrl(m::KEY_P, true)}));
  EXPECT_EQ(a->inspect.tab, ui::inspect::Tab::Problems);
  EXPECT_TRUE(a->settings.ui.properties);
  EXPECT_EQ(stored_ui("properties"), std::optional<bool>(false));
}

TEST_F(MenusTest, ViewCommandsAndWhatTheyHandOn) {
  OPEN_OR_SKIP();
  const fs::path level = open_wall("wall");
  using C = view::debug::Colliders;
  // C three times from off, and once from solids.
  std::vector<C> seen;
  for (int i = 0; i < 3; ++i) {
    frame(keys({Press{m::KEY_C}}));
    seen.push_back(a->viewport.view.colliders);
  }
  EXPECT_EQ(seen, (std::vector<C>{C::Edges, C::Both, C::Off}));
  a->viewport.view.colliders = C::Solids;
  frame(keys({Press{m::KEY_C}}));
  EXPECT_EQ(a->viewport.view.colliders, C::Off);
  // X and Backtick flip; Shift+X too, Ctrl+X not.
  frame(keys({Press{m::KEY_X}}));
  EXPECT_TRUE(a->viewport.view.xray);
  frame(keys({Press{m::KEY_X, false, true}}));
  EXPECT_FALSE(a->viewport.view.xray);
  frame(keys({Press{m::KEY_X, true}}));
  EXPECT_FALSE(a->viewport.view.xray);
  choose("View", "Frame time");
  EXPECT_TRUE(a->viewport.view.hud);

  // Copy pose.
  auto s = choose("Level", "Copy pose");
  EXPECT_EQ(s.requests.clipboard, std::optional<std::string>(a->viewport.pose_text()));
  EXPECT_FALSE(a->viewport.pose_text().empty());

  // Add a camera here: the camera's pose, narrowed, for the map's next bake; Render
  // stills from here starts a stills worker.
  a->viewport.camera.position = {1.25, -2.5, 300.125};
  a->viewport.camera.yaw = 45.5, a->viewport.camera.pitch = -10.25, a->viewport.camera.fov = 95;
  choose("Level", "Add a camera here");
  const auto& cams = a->form.cameras[ui::bake::camera_key("wall")];
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ((std::array<float, 3>{cams[0].pos.x, cams[0].pos.y, cams[0].pos.z}),
            (std::array<float, 3>{1.25f, -2.5f, 300.125f}));
  EXPECT_EQ(cams[0].yaw, 45.5f);
  EXPECT_EQ(cams[0].pitch, -10.25f);
  EXPECT_EQ(cams[0].fov_x, 95.0f);
  set_env("TESK_CLIENT_HELPER", "quiet");
  choose("Level", "Render stills from here");
  EXPECT_TRUE(a->inspect.stills);
  a->inspect.stills.reset();

  // Full screen asks for the opposite of what the window reports.
  driver->fullscreen = false;
  s = choose("View", "Full screen");
  EXPECT_EQ(s.requests.fullscreen, std::optional<bool>(true));
  driver->fullscreen = true;
  s = frame(keys({Press{m::KEY_F11}}));
  EXPECT_EQ(s.requests.fullscreen, std::optional<bool>(false));

  // Two presses of Home in one frame reset the camera once: the same pose as one.
  a->viewport.camera.position = {1, 2, 3};
  frame(keys({Press{m::KEY_HOME}}));
  const auto once = a->viewport.camera.position;
  a->viewport.camera.position = {1, 2, 3};
  frame(keys({Press{m::KEY_HOME}, Press{m::KEY_HOME}}));
  EXPECT_EQ(a->viewport.camera.position, once);
  EXPECT_TRUE(presses[0].consumed && presses[1].consumed);

  // Show in folder and Open the log folder hand their folders to the opener; the log
  // folder is made first.
  choose("File", "Show in folder");
  fs::remove_all(data / "tesk");
  choose("Help", "Open the log folder");
  const auto handed = opened(2);
  EXPECT_TRUE(fs::is_directory(data / "tesk"));
  ASSERT_EQ(handed.size(), 2u);
  const std::set<std::string> got(handed.begin(), handed.end());
  EXPECT_EQ(got, (std::set<std::string>{level.parent_path().string(), (data / "tesk").string()}));

  // Clear the selection; then Escape is not taken and F gives nothing to frame.
  a->viewport.selection.push_back(view::Item{});
  choose("View", "Clear the selection");
  EXPECT_TRUE(a->viewport.selection.empty());
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_FALSE(presses[0].consumed);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// X typed into a focused text field stays the field's; F11 acts there.
TEST_F(MenusTest, PlainKeysWaitForTheTextField) {
  OPEN_OR_SKIP();
  open_wall("wall");
  // Focus the Library's filter: walk the pointer down its column until a text field
  // takes the keyboard after a click.
  bool focused = false;
  for (float y = 30; y < 200 && !focused; y += 6) {
    click_at({100, y});
    frame();
    driver->shell().with_context([&] { focused = ImGui::GetIO().WantTextInput; });
  }
  ASSERT_TRUE(focused);
  Input x = keys({Press{m::KEY_X}});
  x.text = U"x";
  frame(x);
  EXPECT_FALSE(a->viewport.view.xray);
  EXPECT_FALSE(presses[0].consumed);
  EXPECT_EQ(a->library.filter, "x");
  auto s = frame(keys({Press{m::KEY_F11}}));
  EXPECT_EQ(s.requests.fullscreen, std::optional<bool>(true));
}

// ---- Open recent and the file name ----

TEST_F(MenusTest, OpenRecentAndTheFileName) {
  OPEN_OR_SKIP(true, {1600, 900});  // wide enough for the long path's entry
  // Nothing open: the bar's right end is empty.
  frame();
  auto name_shown = [&]() -> std::optional<std::string> {
    for (const auto& l : m::item_log())
      if (l.kind == Logged::Label && l.menu.empty()) return l.label;
    return std::nullopt;
  };
  EXPECT_FALSE(name_shown());

  // Eleven files: the ten newest, newest first; a long path whole. Each joins the list
  // once it opened.
  const std::string deep = (root / std::string(120, 'd') / "long-name.tesk").string();
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back((root / ("f" + std::to_string(i) + ".tesk")).string());
  paths.push_back(deep);
  fs::create_directories(fs::path(deep).parent_path());
  for (const auto& p : paths) {
    tesk::file::write(p, wall_level("f"));
    a->open_level(p);
    until([&] { return !a->opening && !a->viewport.scene_rx; });
  }
  EXPECT_EQ(name_shown(), std::optional<std::string>("long-name.tesk"));
  open_recent();
  auto list = [&] {
    std::vector<std::string> out;
    for (const Logged* l : m::menu_entries("Open recent")) out.push_back(l->label);
    return out;
  };
  std::vector<std::string> want(paths.rbegin(), paths.rend() - 1);
  EXPECT_EQ(list(), want);

  // The third to the top, the others in order; the whole menu closes.
  const Logged* third = m::logged(want[2], "Open recent");
  ASSERT_TRUE(third);
  click_at(centre(*third));
  frame();
  EXPECT_TRUE(m::menu_entries("File").empty());
  std::vector<std::string> moved = want;
  std::rotate(moved.begin(), moved.begin() + 2, moved.begin() + 3);
  until([&] { return !a->opening; });
  EXPECT_EQ(a->settings.recent, moved);
  // The first: nothing changes.
  open_recent();
  click_at(centre(*m::logged(moved[0], "Open recent")));
  until([&] { return !a->opening; });
  EXPECT_EQ(a->settings.recent, moved);

  // A path ending in "..": no name; Close level empties the right end, the list stays.
  a->open_level(root / "levels" / "..");
  frame();
  EXPECT_FALSE(name_shown());
  const fs::path level = open_wall("wall");
  frame();
  EXPECT_EQ(name_shown(), std::optional<std::string>("wall.tesk"));
  choose("File", "Close level");
  frame();
  EXPECT_FALSE(name_shown());
  EXPECT_EQ(a->settings.recent.front(), level.string());

  // A blob-store file's name shows.
  put(root / "blobs.krin", std::string("KRIN\0\0\0\0", 8));
  a->open_level(root / "blobs.krin");
  frame();
  EXPECT_EQ(name_shown(), std::optional<std::string>("blobs.krin"));
}

TEST_F(MenusTest, APathNotInUtf8IsListedButDoesNotOpenAgain) {
  OPEN_OR_SKIP();
  const fs::path odd = root / std::string("bad\xff.tesk");
  tesk::file::write(odd.string(), wall_level("odd"));
  a->open_level(odd);
  until([&] { return a->inspect.opened && a->viewport.loaded; });
  const std::string listed = a->settings.recent.front();
  EXPECT_NE(listed.find("\xef\xbf\xbd"), std::string::npos);
  a->close_level();
  open_recent();
  const Logged* e = m::logged(listed, "Open recent");
  ASSERT_TRUE(e);
  click_at(centre(*e));
  until([&] { return !a->inspect.reading && !a->viewport.scene_rx; });
  EXPECT_FALSE(a->inspect.opened);
  EXPECT_TRUE(a->inspect.error);
  EXPECT_TRUE(a->viewport.error);
  EXPECT_EQ(a->settings.recent.front(), listed);
}

// An idle bar is copied from the last idle frame's; whatever reaches the bar (the pointer,
// an open menu, another file name) draws it for real. Either way its pixels and its item
// log are those of a bar drawn for real in the same state.
TEST_F(MenusTest, IdleBarsReplayWhatTheToolkitDraws) {
  OPEN_OR_SKIP(true, {800, 500});
  // A frame's pixels, item log and what the bar left in its window: the layout state,
  // clip rectangle, ID stack, vertices and indices, the menus noted as submitted. The
  // draw commands themselves may differ (a replayed bar may share one), the pixels not.
  struct Shot {
    std::vector<uint8_t> pixels;
    std::vector<std::string> log;
    std::vector<uint8_t> layout, vertices, indices;
    std::vector<ImGuiID> menus;
    std::string misc;
  };
  auto bytes = [](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  // With `own`, the bar is drawn in a window of the test's own with a line of text after
  // it, which goes where the bar left the window's draw list.
  bool own = false;
  auto own_window = [&](shell::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 80));
    if (ImGui::Begin("bar-test", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_MenuBar)) {
      m::bar(*a, f);
      ImGui::TextUnformatted("after the bar");
    }
    ImGui::End();
  };
  auto shot = [&](Input in, bool replay) {
    m::replay = replay;
    t += 0.05;
    auto step = driver->step(
        in, t, true,
        [&](shell::Frame& f) {
          a->logic(f);
          a->shortcuts(f);
        },
        [&](shell::Frame& f) {
          if (own) own_window(f);
          else a->ui(f);
        });
    m::replay = true;
    Shot s;
    s.pixels = std::move(step.pixels);
    for (const auto& l : m::item_log())
      s.log.push_back(fmt::format("{} {} {} {} {} {} [{} {} {} {}]", int(l.kind), l.label, l.enabled, l.checked,
                                  l.shortcut, l.menu, l.rect[0], l.rect[1], l.rect[2], l.rect[3]));
    driver->shell().with_context([&] {
      ImGuiContext& g = *GImGui;
      const ImGuiWindow* w = ImGui::FindWindowByName(own ? "bar-test" : "menu");
      if (!w) return;
      const ImDrawList& dl = *w->DrawList;
      s.layout = bytes(&w->DC, sizeof w->DC);
      s.vertices = bytes(dl.VtxBuffer.Data, size_t(dl.VtxBuffer.Size) * sizeof(ImDrawVert));
      s.indices = bytes(dl.IdxBuffer.Data, size_t(dl.IdxBuffer.Size) * sizeof(ImDrawIdx));
      s.menus.assign(g.MenusIdSubmittedThisFrame.begin(), g.MenusIdSubmittedThisFrame.end());
      s.misc = fmt::format("clip {} {} {} {} ids {} groups {} written {} next {} size {} {} ideal {} {}",
                           w->ClipRect.Min.x, w->ClipRect.Min.y, w->ClipRect.Max.x, w->ClipRect.Max.y,
                           w->IDStack.Size, g.GroupStack.Size, w->WriteAccessed, dl._VtxCurrentIdx, w->ContentSize.x,
                           w->ContentSize.y, w->ContentSizeIdeal.x, w->ContentSizeIdeal.y);
    });
    return s;
  };
  // Two frames that may replay, then one drawn for real: the second replays exactly when
  // `replays` says so (into the command before it when `merges`), and matches the real
  // one; the real one is taken twice to show the state compared is a frame's own.
  auto compare = [&](const char* what, Input in, bool replays, bool merges = true) {
    shot(in, true);
    const uint64_t before = m::replays, merged = m::merged;
    const Shot copied = shot(in, true);
    EXPECT_EQ(m::replays - before, replays ? 1u : 0u) << what;
    EXPECT_EQ(m::merged - merged, replays && merges ? 1u : 0u) << what;
    const Shot real = shot(in, false), again = shot(in, false);
    EXPECT_FALSE(real.layout.empty()) << what;
    EXPECT_TRUE(copied.pixels == real.pixels) << what;
    EXPECT_EQ(copied.log, real.log) << what;
    EXPECT_TRUE(copied.layout == real.layout) << what;
    EXPECT_TRUE(copied.vertices == real.vertices) << what;
    EXPECT_TRUE(copied.indices == real.indices) << what;
    EXPECT_EQ(copied.menus, real.menus) << what;
    EXPECT_EQ(copied.misc, real.misc) << what;
    EXPECT_TRUE(again.layout == real.layout && again.pixels == real.pixels) << what;
  };
  until([&] { return !a->library.scan; });
  Input away;
  away.pointer = std::array<float, 2>{400, 300};
  compare("idle", {}, true);
  compare("pointer below the bar", away, true);
  const Logged* file = m::logged("File", "");
  ASSERT_TRUE(file);
  Input over;
  over.pointer = centre(*file);
  compare("pointer on File", over, false);
  compare("pointer away again", away, true);
  menu("File");
  compare("File open", away, false);
  close_menus();
  compare("menus closed, the bar's window focused", away, false);
  driver->shell().with_context([] { ImGui::FocusWindow(nullptr); });
  compare("the focus elsewhere", away, true);
  open_wall("wall");
  compare("a file name at the end", away, true);
  a->close_level();
  compare("no file name", away, true);
  // A name wider than the bar is clipped at its end: its copy keeps a command of its own.
  open_wall(std::string(160, 'w'));
  compare("a file name past the bar's end", away, true, false);
  a->close_level();
  compare("no file name again", away, true);
  // A wide window border moves the bar's clip rectangle below the top of its text, which
  // the window's own clip rectangle does not cut: the copy keeps the bar's clip.
  float border = 0;
  driver->shell().with_context([&] { std::swap(border, ImGui::GetStyle().WindowBorderSize); });
  driver->shell().with_context([&] { ImGui::GetStyle().WindowBorderSize = 11; });
  compare("the bar's clip inside the window's", away, true, false);
  own = true;
  shot(away, false);  // a new window takes the focus
  driver->shell().with_context([] { ImGui::FocusWindow(nullptr); });
  compare("text after a bar with its own clip", away, true, false);
  driver->shell().with_context([&] { ImGui::GetStyle().WindowBorderSize = border; });
  compare("text after a bar that joined the command before", away, true);
  own = false;
  shot(away, false);  // the bar's window shows again, and takes the focus
  driver->shell().with_context([] { ImGui::FocusWindow(nullptr); });
  compare("the border as it was", away, true);
  // A dialog opened by its shortcut in an idle frame logs its rows after the bar's.
  auto with_dialog = [&](bool replay) {
    shot(away, true);
    shot(away, true);
    const uint64_t before = m::replays;
    Input f1 = keys({Press{m::KEY_F1}});
    f1.pointer = away.pointer;
    Shot s = shot(f1, replay);
    EXPECT_EQ(m::replays - before, replay ? 1u : 0u);
    EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SHORTCUTS));
    frame(keys({Press{m::KEY_ESCAPE}}));
    EXPECT_FALSE(a->modal);
    frame();
    driver->shell().with_context([] { ImGui::FocusWindow(nullptr); });
    return s;
  };
  with_dialog(false);  // the dialog's first opening places it
  const Shot copied = with_dialog(true), real = with_dialog(false);
  EXPECT_GT(copied.log.size(), 30u);
  EXPECT_EQ(copied.log, real.log);
  EXPECT_TRUE(copied.pixels == real.pixels);
  m::replay = false;
  frame();
  m::replay = true;
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// ---- The dialogs ----

TEST_F(MenusTest, KeyboardShortcutsAboutAndDiagnostics) {
  OPEN_OR_SKIP();
  frame(keys({Press{m::KEY_F1}}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SHORTCUTS));
  frame();
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& l : m::item_log())
    if (l.kind == Logged::Label && l.menu.empty()) rows.emplace_back(l.label, l.shortcut);
  ASSERT_EQ(rows.size(), 27u);
  const std::vector<std::pair<std::string, std::string>> first = {{"Open", "Ctrl+O"}, {"Close level", "Ctrl+W"}};
  EXPECT_EQ(std::vector(rows.begin(), rows.begin() + 2), first);
  EXPECT_EQ(rows[17], (std::pair<std::string, std::string>{"Keyboard shortcuts", "F1"}));
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"Settings", "Ctrl+Comma"}),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"Frame time", "Backtick"}),
            rows.end());
  EXPECT_EQ(rows[18], (std::pair<std::string, std::string>{"Look", "drag"}));
  EXPECT_EQ(rows[20], (std::pair<std::string, std::string>{"Down, up", "Q  E"}));
  EXPECT_EQ(rows[26], (std::pair<std::string, std::string>{"What to do with it", "right click"}));
  // Escape closes it.
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_FALSE(a->modal);

  choose("Help", "About tesk");
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::ABOUT));
  frame();
  EXPECT_TRUE(m::logged("tesk 0.12.0", ""));
  EXPECT_TRUE(
      m::logged("Bakes maps from a dozen games into one level format, and looks inside the levels it makes.", ""));
  const Logged* link = m::logged(m::SITE_DOMAIN, "");
  ASSERT_TRUE(link);
  ASSERT_EQ(link->kind, Logged::Link);
  click_at(centre(*link));
  EXPECT_EQ(opened(1), (std::vector<std::string>{std::string(m::SITE)}));

  // Diagnostics follows the log; Copy copies the text shown.
  frame(keys({Press{m::KEY_ESCAPE}}));
  choose("Help", "Diagnostics…");
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::DIAGNOSTICS));
  frame();
  logfile::line("INFO menus_test: a line between two frames");
  frame();
  std::string shown;
  for (const auto& l : m::item_log())
    if (l.kind == Logged::Label && l.label.find("tesk-app 0.12.0") != std::string::npos) shown = l.label;
  EXPECT_NE(shown.find("a line between two frames"), std::string::npos) << shown;
  auto s = press("Copy");
  ASSERT_TRUE(s.requests.clipboard);
  std::string now;
  for (const auto& l : m::item_log())
    if (l.kind == Logged::Label && l.label.find("tesk-app 0.12.0") != std::string::npos) now = l.label;
  EXPECT_EQ(*s.requests.clipboard, now);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

TEST_F(MenusTest, QuitDuringABakeAsksFirstAndEndsTheWorker) {
  OPEN_OR_SKIP();
  auto& r = make_run({"a", "b"});
  set_env("TESK_CLIENT_HELPER_PARTIAL", (root / "out").c_str());
  script({Wire{Wire::JobStart{0, 2, "a", "o"}}}, true);
  r.start(a->run_starter(), 0);
  ASSERT_TRUE(r.worker);
  const pid_t pid = r.worker->pid();
  const fs::path partial = root / "out" / (".tesk-partial-" + std::to_string(pid) + "-helper");
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Running && fs::exists(partial); });

  auto s = frame(keys({ctrl(m::KEY_Q)}));
  EXPECT_FALSE(s.requests.close);
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  frame();
  EXPECT_TRUE(m::logged("Quitting stops the bake; the map it is on is not written.", ""));
  // Ctrl+Q again keeps the same dialog; "Keep baking" leaves the run as it was.
  EXPECT_FALSE(frame(keys({ctrl(m::KEY_Q)})).requests.close);
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  s = press("Keep baking");
  EXPECT_FALSE(a->modal);
  EXPECT_FALSE(s.requests.close);
  ASSERT_TRUE(r.worker);
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Running);

  // The window's own close button asks the same.
  Input close;
  close.close_requested = true;
  EXPECT_TRUE(frame(close).requests.cancel_close);
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  s = press("Quit anyway");
  EXPECT_TRUE(s.requests.close);
  EXPECT_FALSE(s.requests.cancel_close);
  EXPECT_TRUE(a->close_anyway);
  EXPECT_FALSE(a->modal);
  EXPECT_FALSE(r.worker);
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Cancelled);
  EXPECT_EQ(r.jobs[1].state.kind, ui::queue::State::Cancelled);
  // The close that follows is not cancelled.
  EXPECT_FALSE(frame(close).requests.cancel_close);
}

TEST_F(MenusTest, CancelTheBakeAsksFirst) {
  OPEN_OR_SKIP();
  auto& r = make_run({"a", "b", "c"});
  script({Wire{Wire::JobStart{0, 3, "a", "o"}}}, true);
  r.start(a->run_starter(), 0);
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Running; });
  // The Queue's own Cancel asks the same question.
  a->settings.ui.queue = true;
  frame();
  std::array<float, 4> queue{};
  driver->shell().with_context([&] {
    if (ImGuiWindow* w = ImGui::FindWindowByName("queue"))
      queue = {w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
  });
  ASSERT_GT(queue[2], queue[0]);
  // Its buttons share the last 190 points of the first row with the bar.
  const float x = queue[2] - 190;
  ASSERT_TRUE(click_item("Cancel", {x + 60, x + 80, x + 100, x + 120, x + 140}, queue[1] + 20, queue[1] + 90));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::CANCEL_BAKE));
  EXPECT_TRUE(r.worker);
  press("Keep baking");
  EXPECT_FALSE(a->modal);
  ASSERT_TRUE(r.worker);
  choose("Bake", "Cancel the bake");
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::CANCEL_BAKE));
  EXPECT_TRUE(r.worker);  // only the dialog's button cancels
  frame();
  EXPECT_TRUE(m::logged("The map being baked is not written; the ones already done stay.", ""));
  press("Keep baking");
  EXPECT_FALSE(a->modal);
  ASSERT_TRUE(r.worker);
  const pid_t pid = r.worker->pid();
  choose("Bake", "Cancel the bake");
  press("Cancel the bake");
  EXPECT_FALSE(a->modal);
  EXPECT_FALSE(r.worker);
  EXPECT_FALSE(alive(pid));
  for (const auto& v : r.jobs) EXPECT_EQ(v.state.kind, ui::queue::State::Cancelled);

  // Opened just before the worker ends after its first map: only closes.
  auto& again = make_run({"a", "b", "c"});
  script({Wire{Wire::JobStart{0, 3, "a", "o"}}, Wire{Wire::JobDone{0, std::nullopt}}}, false);
  again.start(a->run_starter(), 0);
  ASSERT_TRUE(again.worker);
  shell::Frame f;
  m::run(*a, m::CANCEL_BAKE, f);
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::CANCEL_BAKE));
  until([&] { return !again.worker; });
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::CANCEL_BAKE));
  const auto kinds = [&] {
    std::vector<ui::queue::State::Kind> k;
    for (const auto& v : again.jobs) k.push_back(v.state.kind);
    return k;
  };
  const auto before = kinds();
  EXPECT_EQ(before[1], ui::queue::State::Waiting);
  EXPECT_EQ(before[2], ui::queue::State::Waiting);
  press("Cancel the bake");
  EXPECT_FALSE(a->modal);
  EXPECT_EQ(kinds(), before);
}

TEST_F(MenusTest, NewBakeAndSettingsOpeners) {
  OPEN_OR_SKIP();
  // Escape closes New bake, also after an Escape still held at the frame of its press
  // and let go before the next.
  frame(keys({Press{m::KEY_F1}}));
  Input held = keys({Press{m::KEY_ESCAPE}});
  held.held = {m::KEY_ESCAPE};
  frame(held);
  EXPECT_FALSE(a->modal);
  frame();
  frame(keys({ctrl(m::KEY_B)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  // With the pointer resting inside it, as it does in a real window.
  Input rest;
  rest.pointer = std::array<float, 2>{400, 250};
  frame(rest);
  frame(rest);
  Input esc = keys({Press{m::KEY_ESCAPE}});
  esc.pointer = rest.pointer;
  frame(esc);
  EXPECT_FALSE(a->modal);
  frame(keys({ctrl(m::KEY_B)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  frame();
  // No game here: "Open Settings" switches the kind, and Settings stays open.
  const bool clicked = click_item("Open Settings", {80});
  ASSERT_TRUE(clicked);
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_FALSE(a->modal);
  choose("Tools", "Settings…");
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  frame(keys({Press{m::KEY_ESCAPE}}));
  frame(keys({ctrl(m::KEY_COMMA)}));
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  // With a dialog open only Ctrl+Q and F11 act.
  frame(keys({ctrl(m::KEY_L), ctrl(m::KEY_B)}));
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SETTINGS));
  EXPECT_TRUE(a->settings.ui.library);
  EXPECT_TRUE(frame(keys({Press{m::KEY_F11}})).requests.fullscreen);
  EXPECT_TRUE(frame(keys({ctrl(m::KEY_Q)})).requests.close);
}

TEST_F(MenusTest, EditMetadataThroughTheBuiltWorker) {
  OPEN_OR_SKIP();
  a->worker_program = TESK_EXE;
  quiet_env();
  setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
  // A blob-store file: the entry is greyed and running it does nothing.
  put(root / "blobs.krin", std::string("KRIN\0\0\0\0", 8));
  a->open_level(root / "blobs.krin");
  until([&] { return !a->inspect.reading; });
  shell::Frame f;
  m::run(*a, m::EDIT_METADATA, f);
  EXPECT_FALSE(a->modal);
  EXPECT_FALSE(a->inspect.form);

  const fs::path level = open_wall("dm4");
  choose("Level", "Edit metadata…");
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::EDIT_METADATA));
  ASSERT_TRUE(a->inspect.form);
  const fs::path copy = level.parent_path() / "dm4-v1.tesk";
  EXPECT_EQ(a->inspect.form->out, copy.string());
  frame();
  // "Write the copy", found under the pointer.
  const bool clicked = click_item("Write the copy", {150, 170, 190});
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(a->inspect.edit);
  until([&] { return !a->inspect.edit; }, 120);
  ASSERT_TRUE(a->inspect.edit_status);
  const auto written = tesk::file::LevelFile::read(copy.string());
  const auto original = tesk::file::LevelFile::read(level.string());
  EXPECT_NE(written.identity(), original.identity());
  EXPECT_EQ(*a->inspect.edit_status, fmt::format("Wrote {}, identity {:016x}.", copy.string(), written.identity()));
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::EDIT_METADATA));
}

// The frames the real window's screenshots are held against: the welcome page, the
// Keyboard shortcuts dialog (F1) and the New bake dialog (Ctrl+B) at 1600 x 960.
TEST_F(MenusTest, StoredDialogFrames) {
  // Levels go to a folder that does not depend on this test's temporary home.
  put(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/Documents\"\n");
  OPEN_OR_SKIP(true, {1600, 960});
  until([&] { return !a->scan && a->library.started && !a->library.scan; });
  const char* dir = std::getenv("TESK_TEST_DATA");
  ASSERT_NE(dir, nullptr);
  auto shot = [&](const char* name) {
    for (int i = 0; i < 3; ++i) frame();
    t += 0.05;
    auto s = driver->step(
        {}, t, true,
        [&](shell::Frame& f) {
          a->logic(f);
          a->shortcuts(f);
        },
        [&](shell::Frame& f) { a->ui(f); });
    golden::expect_like(s.pixels, 1600, 960, fs::path(dir) / "golden", name);
  };
  shot("menus_welcome");
  frame(keys({Press{m::KEY_F1}}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::SHORTCUTS));
  shot("menus_shortcuts");
  frame(keys({Press{m::KEY_ESCAPE}}));
  frame(keys({ctrl(m::KEY_B)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  shot("menus_new_bake");
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_FALSE(a->modal);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// ---- With OpenArena's data and the built worker ----

class OpenArenaTest : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "OpenArena data is not installed";
    quiet_env();
    setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
    // A Quake III Arena install whose only archive is a readme, the OpenArena data laid
    // over it as the game's extra folder.
    const auto pk3 = tesk_test::zip::build({tesk_test::zip::stored("readme.txt", std::string_view("hi\n"))});
    put(root / "q3" / "baseq3" / "pak0.pk3", std::string(pk3.begin(), pk3.end()));
    put(settings_file(), "version = 1\noutput_dir = \"" + (root / "levels").string() +
                             "\"\n[games.q3]\nmode = \"manual\"\npath = \"" + (root / "q3").string() +
                             "\"\nextra = [\"/usr/share/games/openarena/baseoa\"]\n");
  }

  // Ctrl+B, Quake III Arena, one map with `preset`, started as "Bake 1 map" starts it.
  ui::queue::Run& bake(const std::string& map, tesk_bake::job::Preset preset) {
    frame(keys({ctrl(m::KEY_B)}));
    EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
    ui::bake::choose(*a, "q3");
    frame();
    until([&] { return !a->form.lister; }, 120);
    EXPECT_FALSE(a->form.error) << a->form.error.value_or("");
    a->form.chosen = {map};
    a->form.preset = preset;
    frame();
    const auto* q3 = tesk_bake::games::game("q3");
    const auto source = ui::bake::source_of(*q3, a->detections, a->settings.games["q3"].extra);
    EXPECT_TRUE(source);
    ui::bake::start(*a, *q3, *source);
    EXPECT_TRUE(a->run) << a->note.value_or("");
    EXPECT_FALSE(a->modal);
    return *a->run;
  }
};

// As a new user would: a bake of oa_ctf2 (the smallest map: two bakes), "Bake again" from
// the menu, the level inspected, closed and opened again from "Open recent".
TEST_F(OpenArenaTest, BakeAgainFromTheMenuAndReopenFromOpenRecent) {
  OPEN_OR_SKIP(true, {1280, 800});
  a->worker_program = TESK_EXE;
  auto& r = bake("oa_ctf2", tesk_bake::job::Preset::Fast);
  if (!a->run) return;
  until([&] { return !r.worker; }, 900);
  ASSERT_EQ(r.jobs.size(), 1u);
  ASSERT_EQ(r.jobs[0].state.kind, ui::queue::State::Written)
      << (r.jobs[0].state.failure ? r.jobs[0].state.failure->message : "");
  const fs::path written = r.jobs[0].wrote->path;
  menu("Bake");
  EXPECT_TRUE(m::logged("Bake again", "Bake")->enabled);
  EXPECT_FALSE(m::logged("Skip this map", "Bake")->enabled);
  EXPECT_FALSE(m::logged("Cancel the bake", "Bake")->enabled);

  a->settings.ui.queue = false;
  choose("Bake", "Bake again");
  ASSERT_TRUE(r.worker);
  EXPECT_TRUE(a->settings.ui.queue);
  EXPECT_NE(r.jobs[0].state.kind, ui::queue::State::Written);
  EXPECT_FALSE(r.jobs[0].wrote);
  until([&] { return !r.worker; }, 900);
  ASSERT_EQ(r.jobs[0].state.kind, ui::queue::State::Written);

  // "Inspect" on the written map, then Close level, then File, Open recent.
  r.open = written;
  frame();
  until([&] { return a->inspect.opened && a->viewport.loaded; }, 120);
  choose("File", "Close level");
  EXPECT_FALSE(a->inspect.path);
  EXPECT_FALSE(a->viewport.loaded);
  open_recent();
  const Logged* e = m::logged(written.string(), "Open recent");
  ASSERT_TRUE(e);
  click_at(centre(*e));
  until([&] { return a->inspect.opened && a->viewport.loaded; }, 120);
  EXPECT_EQ(a->inspect.path, std::optional<fs::path>(written));
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

// Escape closes New bake, but not while its game list is open.
TEST_F(OpenArenaTest, EscapeWaitsForTheGameList) {
  OPEN_OR_SKIP();
  frame(keys({ctrl(m::KEY_B)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  frame();
  ASSERT_TRUE(click_item("##game", {150, 250}));
  frame();
  bool listed = false;
  driver->shell().with_context([&] { listed = GImGui->OpenPopupStack.Size == 2; });
  ASSERT_TRUE(listed);
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_EQ(a->modal, std::optional<uint8_t>(ui::modal::NEW_BAKE));
  // A game chosen from the list closes it; then Escape closes the dialog.
  ASSERT_TRUE(click_item("Quake III Arena", {150, 250}));
  frame();
  driver->shell().with_context([&] { listed = GImGui->OpenPopupStack.Size == 2; });
  EXPECT_FALSE(listed);
  EXPECT_EQ(a->form.game, std::optional<std::string>("q3"));
  frame(keys({Press{m::KEY_ESCAPE}}));
  EXPECT_FALSE(a->modal);
}

// The largest map with the default preset: Quit asks first; "Keep baking" leaves it;
// "Quit anyway" ends the worker and removes its scratch folder.
TEST_F(OpenArenaTest, QuitAnywayDuringTheLargestMap) {
  OPEN_OR_SKIP();
  a->worker_program = TESK_EXE;
  auto& r = bake("ctf_compromise", tesk_bake::job::Preset::Default);
  if (!a->run) return;
  ASSERT_TRUE(r.worker);
  const pid_t pid = r.worker->pid();
  const std::regex partial_name("\\.tesk-partial-" + std::to_string(pid) + "-.*");
  auto partial = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "levels", ec))
      if (std::regex_match(e.path().filename().string(), partial_name)) return e.path();
    return std::nullopt;
  };
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Running && partial(); }, 300);
  const fs::path folder = *partial();

  frame(keys({ctrl(m::KEY_Q)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  press("Keep baking");
  EXPECT_FALSE(a->modal);
  ASSERT_TRUE(r.worker);
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Running);

  frame(keys({ctrl(m::KEY_Q)}));
  ASSERT_EQ(a->modal, std::optional<uint8_t>(ui::modal::BAKE_RUNNING));
  const auto s = press("Quit anyway");
  EXPECT_TRUE(s.requests.close);
  EXPECT_FALSE(s.requests.cancel_close);
  EXPECT_FALSE(r.worker);
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Cancelled);
  EXPECT_FALSE(fs::exists(root / "levels" / "ctf_compromise.tesk"));
}

}  // namespace
