// The 3-D viewport: the view of one opened level. `open` starts a load thread that reads
// the level, puts it on the GPU (the scene message) and then builds its debug data (the
// data message); the debug data starts a check thread (the findings). `show` drains
// those channels once per frame without waiting, paints the waiting or error screen or
// runs the level frame (fly camera, drawing), and `draw` renders the level into an
// offscreen image the painter shows. Threads are never joined: stale work is dropped by
// closing the receiving end it would send to. Only the UI thread touches the record.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera/camera.h"
#include "core/channel.h"
#include "dump/dump.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"
#include "renderer/renderer.h"
#include "root/finding.h"
#include "scene/scene.h"
#include "shell/view/debug.h"
#include "viewport/colliders/colliders.h"
#include "viewport/data.h"
#include "viewport/markers/markers.h"
#include "viewport/pick/pick.h"

namespace tesk_app::shell {
struct Frame;
struct RenderState;
}  // namespace tesk_app::shell

struct ImDrawList;
struct ImFont;

namespace tesk_render::gpu {
struct Texture;
struct View;
}  // namespace tesk_render::gpu

namespace tesk_app::view {

using data::DebugData;
using data::Item;
using data::SharedData;
using tesk_render::camera::Camera;
using tesk_render::camera::Pose;

inline constexpr const char* NO_LEVEL_GPU = "This window's GPU cannot draw a level.";
inline constexpr const char* WAITING = "Putting the level on the GPU…";

// The receiving end of a single-use channel. Dropping it (reset or destruction) closes
// the channel, so a thread still working sends into nothing and its value is released
// on that thread.
template <typename T>
class Rx {
 public:
  Rx() = default;
  explicit Rx(std::shared_ptr<tesk::Unbounded<T>> ch) : ch_(std::move(ch)) {}
  Rx(Rx&& o) noexcept : ch_(std::move(o.ch_)) {}
  Rx& operator=(Rx&& o) noexcept {
    if (this != &o) {
      reset();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~Rx() { reset(); }
  void reset() {
    if (ch_) ch_->close_rx();
    ch_.reset();
  }
  explicit operator bool() const { return ch_ != nullptr; }
  // The one message when it has come; never waits.
  std::optional<T> try_recv() { return ch_ ? ch_->try_recv() : std::nullopt; }

 private:
  std::shared_ptr<tesk::Unbounded<T>> ch_;
};

// A level on the GPU. The renderer is declared last so that it is dropped first.
struct Loaded {
  tesk_render::scene::Scene scene;
  tesk_render::renderer::Renderer renderer;
};

using SceneMsg = std::variant<std::unique_ptr<Loaded>, std::string>;
using DataMsg = std::variant<std::unique_ptr<DebugData>, std::string>;

// The offscreen image `draw` renders into, with the painter's handle of it.
struct Target {
  uint64_t handle = 0;
  std::shared_ptr<tesk_render::gpu::Texture> texture;  // "viewport"
  std::shared_ptr<tesk_render::gpu::View> view;
  std::array<uint32_t, 2> size{0, 0};
};

using debug::RenderMode;
using debug::RENDER_MODES;

inline constexpr const char* INDEXING = "Indexing the level…";
inline constexpr const char* CHECKING = "Running the checks…";

// The label of render mode `mode`, "?" past the list.
const char* mode_label(uint32_t mode);

// "{} tris", "{:.1}k tris" from 1000, "{:.2}M tris" from 1,000,000.
std::string tris_text(uint64_t triangles);
// The frame-time graph's bar colour: green to 16.8 ms, amber to 33.4 ms, red above.
std::array<uint8_t, 3> bar_colour(float ms);
// The graph's scale: the largest frame time held, at least 33.3 ms.
float graph_scale(const std::deque<float>& frame_times);

struct NamedPose {
  std::string name;
  Pose pose;
  bool operator==(const NamedPose&) const = default;
};

enum class SelectMode : uint8_t { Replace = 0, Add = 1, Toggle = 2 };
// A click's mode by the modifiers held: Ctrl toggles (also with Shift), Shift adds.
inline SelectMode select_mode(bool ctrl, bool shift) {
  return ctrl ? SelectMode::Toggle : shift ? SelectMode::Add : SelectMode::Replace;
}

// What a frame asks of the application.
struct Ask {
  enum Kind : uint8_t { AddCamera = 0, RenderStills = 1, Selected = 2 };
  Kind kind = Selected;
  Pose pose;
};

// The projection of the last drawn frame.
struct Projection {
  tesk_render::camera::Mat4 view_proj{};
  std::array<float, 4> rect{};  // x0, y0, x1, y1 in points
  tesk_render::camera::Mat4 inv_view_proj{};
  tesk::Vec3 eye{0, 0, 0};
};

// The ray from the eye through the panel point (px, py): a unit direction, or zero when
// the direction cannot be normalised.
pick::Ray ray_through(const Projection& p, float px, float py);

// The area `show` fills, in points.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float w() const { return x1 > x0 ? x1 - x0 : 0; }
  float h() const { return y1 > y0 ? y1 - y0 : 0; }
};

// What the fly camera reads of one frame (gathered from the toolkit by `show`).
struct FlyInput {
  double now = 0;                       // monotonic seconds
  bool dragged = false;                 // the area is dragged by any button
  std::array<float, 2> drag{0, 0};      // pointer movement in points
  bool hovered = false;                 // the pointer is over the area
  float wheel = 0;                      // this frame's vertical wheel movement
  bool keys = false;                    // the keyboard drives the camera
  bool w = false, a = false, s = false, d = false, q = false, e = false, shift = false;
};

struct FlyResult {
  bool active = false;   // dragged or some axis held
  bool repaint = false;  // draw the next frame at once
};

// Starts `body` on a thread of its own; false when no thread could be made. The shell
// gives its own (which it can wait for before exit); the default detaches.
using Spawn = std::function<bool(std::function<void()> body)>;

// The light grid's crosses of one record, kept on the GPU: a frame draws ranges of them
// in place of writing its crosses again.
struct KeptGrid {
  std::weak_ptr<const DebugData> of;  // the record they were made for
  markers::GridCrosses crosses;       // the starts alone: the vertices are in `mesh`
  std::optional<tesk_render::overlay::LineMesh> mesh;
};

struct Viewport {
  std::optional<tesk_render::gpu::Gpu> gpu;  // absent when the window draws through OpenGL
  std::optional<std::filesystem::path> path;
  std::optional<Rx<SceneMsg>> scene_rx;
  std::unique_ptr<Loaded> loaded;
  std::optional<std::string> error;
  std::optional<Target> target;
  std::deque<float> frame_times;  // milliseconds, at most 180
  debug::DebugView view;
  tesk_render::overlay::Overlay overlay;
  std::optional<Rx<DataMsg>> data_rx;
  SharedData data;
  std::optional<std::string> data_error;
  std::optional<Rx<tesk_diag::Findings>> check_rx;
  std::shared_ptr<const tesk_diag::Findings> findings;
  std::vector<Item> selection;
  colliders::ColliderCache colliders;
  KeptGrid grid;                    // of `data`, made at its first frame
  markers::GridRanges grid_ranges;  // this frame's, drawn from `grid.mesh`
  std::optional<pick::Hit> picked;  // the last click's hit
  std::optional<pick::Hit> hover;   // what the pointer rests on
  std::optional<std::array<float, 2>> pointer_at;  // where `hover` was last picked
  // A press of the left or right button on the area, kept until its release tells a
  // click (near in place and time) from a drag that turned the view.
  struct Press {
    std::array<float, 2> at{};  // points
    double when = 0;            // the frame's monotonic seconds
    float farthest = 0;         // from `at` while held, in points
  };
  std::array<std::optional<Press>, 2> presses;

  Camera camera;
  uint64_t pose = 0;
  double last_frame = 0;
  std::optional<Projection> projection;
  float frame_time = 0;  // smoothed, seconds
  uint32_t widget = 0;   // the interactive area's id
  bool focused = false;  // the area holds the keyboard
  uint64_t overlay_vertices = 0;
  double encode_ms = 0;
  std::optional<std::string> adapter;  // the level GPU's adapter name
  Spawn spawn;
  uint64_t threads = 0;    // threads started (tests count them)
  uint64_t textures = 0;   // "viewport" textures made

  // The initial state: with the window's GPU, or without one and the no-GPU note.
  static Viewport create(std::optional<tesk_render::gpu::Gpu> gpu, const debug::DebugView& view, double now);

  // Opens the level at `path` on a load thread (nothing when it is the path shown,
  // compared by components); `wake` asks the window for a frame, from any thread.
  void open(const std::filesystem::path& path, std::function<void()> wake);
  // Runs the checks over `d` on a thread of their own; earlier findings are dropped.
  void check(SharedData d, std::function<void()> wake);
  // No level: path, scene and its channel and the derived data go; the camera, view,
  // target and frame times stay, as does the no-GPU note.
  void close();
  // Drops everything derived from the level's debug data.
  void forget();

  // The start view of the loaded level: its first camera, else its first spawn raised
  // 50 units, else its bounds seen from +z. Nothing without a level.
  void reset_camera();
  // Backs off along the current view until the selection's boxes fit; nothing when no
  // selected item has a box.
  void frame();
  // The level's cameras ("camera {}") then spawns ("spawn {}"); empty without a level.
  std::vector<NamedPose> poses() const;
  // "x,y,z,yaw,pitch,fov" with 1, 1, 1, 2, 2 and 0 decimals.
  std::string pose_text() const;
  void choose(const Item& item, SelectMode mode);
  // The collider numbers among the selected items, ascending, without repeats.
  std::vector<uint32_t> selected_colliders() const;
  // Jumps to pose `i` of `poses()`: motion zeroed, speed kept.
  void go_to(uint64_t i, const Pose& p);

  // The View menu's block, inside the open menu: the submenus "Render mode", "Draw",
  // "Collision", "Markers" and "Go to", all greyed while no level is on the GPU.
  // `lines`: a level is on the GPU and its renderer draws polygons as lines; `shown` and
  // `total`: the colliders passing the collision filter and the level's collider count.
  void view_menu(bool lines, uint64_t shown, uint64_t total);

  // The hover step: re-picks when the pointer position `at` (none: not over the area)
  // changed or the camera moved by input, never while dragging.
  void hover_step(std::optional<std::array<float, 2>> at, bool camera_active, bool dragging);
  // A primary click at `at`; true when it asks for `Selected`.
  bool primary_click(std::array<float, 2> at, SelectMode mode);
  // A secondary click at `at`: an unselected hit becomes the whole selection (true).
  bool secondary_click(std::array<float, 2> at);

  // The clipboard reports: `scope` of the debug data from the camera, with the findings
  // (none while the checks run); empty without debug data.
  std::string dump(const tesk_diag::dump::Scope& scope) const;
  // The report of the selected element references (sites, cameras and the like left
  // out), in selection order.
  std::string dump_selection() const;
  // The right-click menu's entries, inside the open popup.
  void context_menu();
  // The corner statistics' lines, first on top; empty without `view.hud` or a level.
  std::vector<std::string> corner_lines() const;
  // The focus outline (while focused) and the corner statistics over `rect`.
  void corner(ImDrawList* list, ImFont* font, Rect rect) const;
  // The toolbar strip's row: mode box, the view menus, the pose box, the Camera menu and
  // the busy text. A Camera-menu request lands in `slot`.
  void toolbar(bool lines, const std::vector<NamedPose>& poses, std::optional<Ask>& slot, const char* busy,
               double now);
  // The Camera menu's buttons, inside the open popup.
  void camera_menu(std::optional<Ask>& slot);
  // The camera as a pose, each value narrowed to f32.
  Pose pose_now() const;

  // One frame's fly camera step; writes the camera, `last_frame` and the statistics.
  FlyResult fly(const FlyInput& in);
  // One frame: drains the channels, paints a screen or the level frame into `rect`
  // (inside the current toolkit window) and returns what it asks of the application.
  std::optional<Ask> show(shell::Frame& f, const std::optional<shell::RenderState>& render, Rect rect,
                          std::function<void()> wake);
  // Renders the level into `target` at `size` pixels; its painter handle, or none when
  // nothing was rendered.
  // `wake` is handed to the collider build thread, which asks for a repaint when done.
  // Makes `grid` for `d` unless it was made for it: none when it has no cross colours or
  // the mesh fails (logged; the frames then write the crosses).
  void keep_grid(const SharedData& d, const tesk_render::gpu::Gpu& gpu);
  std::optional<uint64_t> draw(const std::optional<shell::RenderState>& render, std::array<uint32_t, 2> size,
                               std::function<void()> wake = {});

  // Whether the shell shows the viewport in the central area.
  bool shown() const { return loaded || scene_rx || (path && error); }
  bool loading() const { return scene_rx.has_value(); }

 // Takes each channel's message when it has come, without waiting: the first step of
  // `show` (a debug-data message starts the checks).
  void drain(std::function<void()> wake);

 private:
  bool start(std::function<void()> body);
};

// The "Go to" submenu of the View menu: one entry per pose, greyed out without any.
void go_to_menu(Viewport& v);

// The load thread's body: reads the level, opens the blob stores beside it when its own
// lack a blob it names, puts it on the GPU and sends the scene message, then (only after
// a level on the GPU) the debug data. Always sends the scene message.
void load(const std::filesystem::path& path, tesk::Unbounded<SceneMsg>& scene_tx, tesk::Unbounded<DataMsg>& data_tx,
          const tesk_render::gpu::Gpu& gpu, const std::function<void()>& wake);
// The check thread's body: the checks over `d`; a fault becomes a skipped check
// "checks" with its message.
tesk_diag::Findings run_checks(const DebugData& d);

// Test seams: the stores a load attached to its file (called only when it looked), and
// a check run's replacement.
inline void (*stores_opened)(size_t stores) = nullptr;
inline tesk_diag::Findings (*checks_override)(const DebugData& d) = nullptr;

}  // namespace tesk_app::view
