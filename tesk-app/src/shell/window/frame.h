// One frame of the window, the same for the real window and the frame driver: the input
// the window system delivered since the last frame, the monotonic clock, and what the
// frame asks of the window back (a repaint, closing, full screen, the clipboard). The
// window loop and the driver both run `Shell::frame`, so tests see the frames users see.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "menus/command.h"

struct ImGuiContext;
struct ImFont;

namespace tesk_render::gpu {
struct Gpu;
}
namespace tesk_render::ui {
class Renderer;
}

namespace tesk_app::shell {

// This frame's input, in logical points.
struct Input {
  std::optional<std::array<float, 2>> pointer;  // none: outside the window
  std::array<bool, 3> buttons{};                // left, right, middle held
  // Buttons that went down since the last frame, let go again or not: a click whose press
  // and release the window system delivers between two frames still reaches the widgets.
  std::array<bool, 3> pressed{};
  // The window system's clock readings (the frame clock's seconds) of those presses,
  // oldest first: a double click is judged by them, not by frames, which come seldom on
  // a slow driver. Empty: the toolkit judges by frames.
  std::array<std::vector<double>, 3> press_times{};
  std::array<float, 2> wheel{0, 0};             // x, y, in lines
  // Key presses in order with the modifiers held at the press (key codes of the window
  // system), and the keys held now (for widgets that read held keys).
  std::vector<ui::menu::Press> presses;
  std::vector<int32_t> held;
  bool ctrl = false, shift = false, alt = false, super = false;
  std::u32string text;                // typed characters
  std::vector<std::string> dropped;   // paths of files dropped on the window
  bool close_requested = false;       // the window's close button or a Quit
  bool focused = true;
};

// What the frame asked of the window.
struct Requests {
  std::optional<double> repaint_after;  // seconds from now; 0 is at once
  bool close = false;                   // close the window
  bool cancel_close = false;            // keep the window open after a close request
  std::optional<bool> fullscreen;       // enter or leave full screen
  std::optional<std::string> clipboard; // text to put on the clipboard
  void repaint(double after) {
    if (!repaint_after || after < *repaint_after) repaint_after = after;
  }
};

// The window's GPU render state: the device its interface is drawn with and the painter's
// texture registry, through which an offscreen image is shown. None on OpenGL.
struct RenderState {
  const tesk_render::gpu::Gpu* gpu = nullptr;
  tesk_render::ui::Renderer* textures = nullptr;
};

// What the application sees of the window during a frame.
struct Frame {
  Input input;  // its presses are marked consumed by the shortcut pass
  double now = 0;               // monotonic seconds
  std::array<float, 2> size{};  // the window's content in points
  float pixels_per_point = 1;
  bool fullscreen = false;      // what the window reports now
  Requests requests;
  // Makes a texture of straight-alpha RGBA pixels (width x height x 4 bytes) and gives
  // its handle for the toolkit, 0 when it cannot; unset in a window without textures.
  std::function<uint64_t(uint32_t, uint32_t, std::span<const uint8_t>)> upload;
  std::optional<RenderState> render;
};

// The fonts of the interface, embedded in the program.
struct Fonts {
  ImFont* sans = nullptr;       // DejaVu Sans, the body text
  ImFont* mono = nullptr;       // DejaVu Sans Mono
  ImFont* mono_small = nullptr; // DejaVu Sans Mono at 11 points
  ImFont* heading = nullptr;    // DejaVu Sans, larger
};

// The interface state of one window: the toolkit context and its fonts. `frame` feeds the
// input, calls `body` between the toolkit's new frame and its render, and leaves the draw
// data for the renderer; after input it asks for one more frame, since the toolkit settles
// hover and popups one frame late.
class Shell {
 public:
  explicit Shell(float pixels_per_point);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  using Body = std::function<void(Frame&)>;
  // `before` runs ahead of the toolkit's frame (the frame cycle and the shortcut pass, so a
  // consumed press never reaches a widget); `body` draws.
  Requests frame(const Input& input, double now, std::array<float, 2> size, bool fullscreen, const Body& before,
                 const Body& body);
  // How frames make textures (the renderer's registry, or GL).
  std::function<uint64_t(uint32_t, uint32_t, std::span<const uint8_t>)> upload;
  // What frames draw levels with; none in a window that cannot.
  std::optional<RenderState> render;
  // The window system's clipboard. Every copy, the toolkit's own and a frame's request,
  // goes to `set`, and the toolkit's pastes read `get` (none: it holds no text). Unset
  // (the frame driver), the shell keeps the last copied text itself.
  struct Clipboard {
    std::function<void(const std::string&)> set;
    std::function<std::optional<std::string>()> get;
  };
  Clipboard clipboard;

  // The draw data of the last frame (an ImDrawData*), for the renderer.
  const void* draw_data() const;
  ImGuiContext* context() const { return ctx_; }
  // Runs `f` with this window's toolkit context current (font uploads, tests).
  void with_context(const std::function<void()>& f);
  const Fonts& fonts() const { return fonts_; }
  float pixels_per_point() const { return ppp_; }

 private:
  // After the toolkit's frame start: a click this frame counts as a double click exactly
  // when its press events came within the toolkit's double-click time and distance of the
  // one before, whatever the frames between them.
  void judge_double_clicks(const Input& input);
  ImGuiContext* ctx_ = nullptr;
  Fonts fonts_;
  float ppp_ = 1;
  double last_ = -1;
  std::vector<int32_t> down_;  // keys pressed last frame, released now
  std::vector<int32_t> set_;   // every key the toolkit was told is down last frame
  int settle_ = 0;             // frames still to draw after input
  std::optional<std::array<float, 2>> pointer_;  // last frame's pointer
  std::string copied_;  // the last copy, for pastes without a window clipboard
  std::string pasted_;  // what the toolkit's last paste read, alive until the next

  static void copy_text(void* self, const char* text);
  static const char* paste_text(void* self);
  // Per button, the time and place of the last press that did not end a double click.
  std::array<std::optional<std::pair<double, std::array<float, 2>>>, 3> last_press_{};
};

}  // namespace tesk_app::shell
