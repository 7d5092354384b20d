#include "app/menus/run.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/stage/stage.h"
#include "logfile/logfile.h"
#include "menus/command.h"
#include "menus/log.h"
#include "menus/modal_size.h"
#include "menus/replay.h"
#include "shell/pickers.h"

namespace tesk_app::ui::menu {

namespace fs = std::filesystem;

bool enabled(const app::App& a, uint8_t id) {
  switch (id) {
    case OPEN: case QUIT: case NEW_BAKE: case QUEUE: case LIBRARY: case PROPERTIES: case STATUS_BAR:
    case FULL_SCREEN: case SETTINGS: case BUNDLES: case BLOB_FILES: case SHORTCUTS: case DIAGNOSTICS:
    case LOG_FOLDER: case ABOUT:
      return true;
    case CLOSE_LEVEL: case SHOW_IN_FOLDER: case EDIT_METADATA: case RUN_CHECKS: case PROBLEMS:
    case PROBE_SPAWNS:
      return a.inspect.has_level();
    case RESET_CAMERA: case RENDER_STILLS: case ADD_CAMERA: case COPY_POSE: case XRAY: case COLLISION:
    case FRAME_TIME:
      return a.viewport.loaded != nullptr;
    case FRAME_SELECTION: case CLEAR_SELECTION:
      return !a.viewport.selection.empty();
    case SKIP_MAP:
      return a.run && a.run->worker && a.run->jobs.size() >= 2;
    case CANCEL_BAKE:
      return a.run && a.run->worker;
    case BAKE_AGAIN:
      return a.run && !a.run->worker;
    default:
      return false;
  }
}

namespace {

// The switch a toggle shows.
bool toggle_value(const app::App& a, uint8_t id) {
  switch (id) {
    case QUEUE: return a.settings.ui.queue;
    case LIBRARY: return a.settings.ui.library;
    case PROPERTIES: return a.settings.ui.properties;
    case STATUS_BAR: return a.settings.ui.status;
    case XRAY: return a.viewport.view.xray;
    case FRAME_TIME: return a.viewport.view.hud;
    default: return false;
  }
}

// The viewport camera's pose, narrowed as the requests carry it.
stage::Pose camera_pose(const app::App& a) {
  const auto& c = a.viewport.camera;
  return {float(c.position[0]), float(c.position[1]), float(c.position[2]), float(c.yaw), float(c.pitch),
          float(c.roll), float(c.fov)};
}

void show_properties(app::App& a, inspect::Tab tab) {
  a.inspect.tab = tab;
  a.settings.ui.properties = true;
}

// The menu whose entries are being drawn, for the item log.
std::string g_menu;

void note(Logged::Kind kind, std::string_view label, bool on, bool checked = false, std::string shortcut = {}) {
  const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
  item_log().push_back({kind, std::string(label), on, checked, std::move(shortcut), g_menu, {p0.x, p0.y, p1.x, p1.y}});
}

void separator() {
  ImGui::Separator();
  item_log().push_back({Logged::Separator, "", true, false, {}, g_menu, {}});
}

// A menu title (on the bar or a submenu entry) logged where it is drawn: once a menu is
// open the toolkit's last item is inside the new popup, so its place is worked out from
// where it began.
bool begin_menu(const char* label, bool on) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool open = ImGui::BeginMenu(label, on);
  if (!open) {
    note(Logged::Menu, label, on);
    return false;
  }
  const ImVec2 text = ImGui::CalcTextSize(label);
  const float pad = ImGui::GetStyle().ItemSpacing.x;
  item_log().push_back({Logged::Menu, label, on, false, {}, g_menu, {at.x, at.y, at.x + text.x + pad, at.y + ImGui::GetFrameHeight()}});
  return true;
}

// The last component of a path that ends in a normal name; none for a root or "..".
std::optional<std::string> shown_name(const fs::path& p) {
  std::optional<fs::path> last;
  for (const auto& c : p) {
    if (c.empty() || c == ".") continue;  // a trailing separator, a current-folder step
    last = c;
  }
  if (!last || *last == ".." || *last == p.root_directory() || *last == p.root_name()) return std::nullopt;
  return app::path_text(*last);
}

// The viewport's view-settings submenus, given what its toolbar gets: whether polygons
// can be drawn as lines, and the colliders passing the filter of all the level's.
void view_block(app::App& a) {
  auto& v = a.viewport;
  const bool lines = v.loaded && v.gpu && v.gpu->lines();
  const auto& mask = *v.colliders.mask;
  const uint64_t shown = uint64_t(std::count(mask.begin(), mask.end(), true));
  v.view_menu(lines, shown, mask.size());
  // The log names the block's submenus as the viewport greys them.
  const bool on = v.loaded != nullptr;
  for (const char* title : {"Render mode", "Draw", "Collision", "Markers"})
    item_log().push_back({Logged::Menu, title, on, false, {}, g_menu, {}});
  item_log().push_back({Logged::Menu, "Go to", on && !v.poses().empty(), false, {}, g_menu, {}});
}

}  // namespace

void run(app::App& a, uint8_t id, shell::Frame& f) {
  if (!enabled(a, id)) return;
  auto flip = [&](bool& flag) {
    flag = !flag;
    a.save_settings();
  };
  auto& view = a.viewport.view;
  switch (id) {
    case OPEN: a.pick_file(); break;
    case CLOSE_LEVEL: a.close_level(); break;
    case SHOW_IN_FOLDER:
      if (a.inspect.path && a.inspect.path->has_parent_path()) a.open_folder(a.inspect.path->parent_path(), false);
      break;
    case QUIT:
      // The window's close goes through the same rule as its close button: while a run's
      // worker runs and nobody confirmed, it asks first.
      if (a.run && a.run->worker && !a.close_anyway) a.modal = modal::BAKE_RUNNING;
      else f.requests.close = true;
      break;
    case NEW_BAKE: a.modal = modal::NEW_BAKE; break;
    case SETTINGS: a.modal = modal::SETTINGS; break;
    case BUNDLES: a.modal = modal::BUNDLES; break;
    case BLOB_FILES: a.modal = modal::BLOB_FILES; break;
    case DIAGNOSTICS: a.modal = modal::DIAGNOSTICS; break;
    case SHORTCUTS: a.modal = modal::SHORTCUTS; break;
    case ABOUT: a.modal = modal::ABOUT; break;
    case QUEUE: flip(a.settings.ui.queue); break;
    case LIBRARY: flip(a.settings.ui.library); break;
    case PROPERTIES: flip(a.settings.ui.properties); break;
    case STATUS_BAR: flip(a.settings.ui.status); break;
    case SKIP_MAP: a.run->skip(a.run_starter()); break;
    case CANCEL_BAKE: a.modal = modal::CANCEL_BAKE; break;
    case BAKE_AGAIN:
      a.run->again(a.run_starter(), a.memory);
      a.settings.ui.queue = true;
      break;
    case FULL_SCREEN: f.requests.fullscreen = !f.fullscreen; break;
    case RESET_CAMERA: a.viewport.reset_camera(); break;
    case EDIT_METADATA:
      a.inspect.begin_edit();
      a.modal = modal::EDIT_METADATA;
      break;
    case RENDER_STILLS: stage::ask(a, {stage::Request::Stills, camera_pose(a)}); break;
    case ADD_CAMERA: stage::ask(a, {stage::Request::AddCamera, camera_pose(a)}); break;
    case COPY_POSE: f.requests.clipboard = a.viewport.pose_text(); break;
    case RUN_CHECKS:
      if (a.viewport.data) a.viewport.check(a.viewport.data, a.wake);
      show_properties(a, inspect::Tab::Problems);
      break;
    case PROBLEMS: show_properties(a, inspect::Tab::Problems); break;
    case PROBE_SPAWNS: show_properties(a, inspect::Tab::Probe); break;
    case FRAME_SELECTION: a.viewport.frame(); break;
    case CLEAR_SELECTION: a.viewport.selection.clear(); break;
    case XRAY: view.xray = !view.xray; break;
    case FRAME_TIME: view.hud = !view.hud; break;
    case COLLISION: {
      using C = view::debug::Colliders;
      view.colliders = view.colliders == C::Off ? C::Edges : view.colliders == C::Edges ? C::Both : C::Off;
      break;
    }
    case LOG_FOLDER:
      if (auto dir = logfile::data_folder()) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        pickers::open_folder(*dir);
      }
      break;
    default: break;
  }
}

void item(app::App& a, shell::Frame& f, uint8_t id) {
  const Command* c = find(id);
  if (!c) return;
  const bool on = enabled(a, id);
  const std::string label(c->label);
  bool clicked = false;
  if (is_toggle(id)) {
    const bool value = toggle_value(a, id);
    clicked = ImGui::MenuItem(label.c_str(), nullptr, value, on);
    note(Logged::Check, c->label, on, value);
  } else {
    const std::string keys = c->shortcut ? shortcut_text(*c->shortcut) : std::string();
    clicked = ImGui::MenuItem(label.c_str(), keys.empty() ? nullptr : keys.c_str(), false, on);
    note(Logged::Entry, c->label, on, false, keys);
  }
  // The toolkit closes the menu after the click; the command changes the switch.
  if (clicked) run(a, id, f);
}

namespace {

// The six menus and the file name at the right end.
void bar_menus(app::App& a, shell::Frame& f, const std::optional<std::string>& name) {
  auto menu = [&](const char* title, auto&& body) {
    g_menu.clear();
    if (begin_menu(title, true)) {
      g_menu = title;
      body();
      ImGui::EndMenu();
    }
    g_menu.clear();
  };
  auto entries = [&](std::initializer_list<int> ids) {
    for (int id : ids) {
      if (id < 0) separator();
      else item(a, f, uint8_t(id));
    }
  };
  constexpr int SEP = -1;

  menu("File", [&] {
    item(a, f, OPEN);
    // A copy: opening a file reorders the stored list while this one is drawn.
    const std::vector<std::string> recent = a.settings.recent;
    if (begin_menu("Open recent", !recent.empty())) {
      g_menu = "Open recent";
      for (const std::string& p : recent) {
        const bool clicked = ImGui::MenuItem(p.c_str());
        note(Logged::Button, p, true);
        if (clicked) a.open_level(fs::path(p));
      }
      ImGui::EndMenu();
      g_menu = "File";
    }
    entries({SHOW_IN_FOLDER, CLOSE_LEVEL, SEP, QUIT});
  });
  menu("Bake", [&] { entries({NEW_BAKE, QUEUE, SEP, SKIP_MAP, CANCEL_BAKE, BAKE_AGAIN}); });
  menu("View", [&] {
    entries({LIBRARY, PROPERTIES, QUEUE, STATUS_BAR, SEP});
    view_block(a);
    entries({COLLISION, XRAY, FRAME_TIME, SEP, FRAME_SELECTION, CLEAR_SELECTION, RESET_CAMERA, SEP, FULL_SCREEN});
  });
  menu("Level", [&] {
    entries({PROBLEMS, RUN_CHECKS, PROBE_SPAWNS, SEP, EDIT_METADATA, RENDER_STILLS, ADD_CAMERA, COPY_POSE});
  });
  menu("Tools", [&] { entries({BUNDLES, BLOB_FILES, SEP, SETTINGS}); });
  menu("Help", [&] { entries({SHORTCUTS, DIAGNOSTICS, LOG_FOLDER, SEP, ABOUT}); });

  // The inspected file's name, laid out from the bar's right edge.
  if (name) {
    const float w = ImGui::CalcTextSize(name->c_str()).x;
    const float x = ImGui::GetWindowContentRegionMax().x - w;
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    ImGui::TextDisabled("%s", name->c_str());
    note(Logged::Label, *name, true);
  }
}

}  // namespace

void bar(app::App& a, shell::Frame& f) {
  clear_log();
  g_menu.clear();
  if (!drawn) return;
  const std::optional<std::string> name = a.inspect.path ? shown_name(*a.inspect.path) : std::nullopt;
  menu_bar(name, [&] { bar_menus(a, f, name); });
}

}  // namespace tesk_app::ui::menu
