#include "app/window/window.h"

// GLFW declares its Vulkan surface call only after the Vulkan types.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <spng.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "core/error.h"
#include "core/log.h"
#include "gpu/gpu.h"
#include "gpu/vk.h"
#include "shell/window/frame.h"
#include "swapchain/swapchain.h"
#include "ui/ui.h"

// The toolkit's OpenGL3 renderer (in Debian's static library); it loads GL itself.
bool ImGui_ImplOpenGL3_Init(const char* glsl_version);
void ImGui_ImplOpenGL3_Shutdown();
void ImGui_ImplOpenGL3_NewFrame();
void ImGui_ImplOpenGL3_RenderDrawData(ImDrawData* draw_data);

extern "C" const uint8_t tesk_icon_begin[], tesk_icon_end[];

namespace tesk_app::shell {

std::span<const uint8_t> icon_png() { return {tesk_icon_begin, tesk_icon_end}; }

Icon decode_icon(std::span<const uint8_t> png) {
  Icon icon;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return icon;
  spng_set_image_limits(ctx.get(), 1024, 1024);
  spng_ihdr ihdr;
  size_t n = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &n) != 0) return icon;
  std::vector<uint8_t> px(n);
  if (spng_decode_image(ctx.get(), px.data(), n, SPNG_FMT_RGBA8, 0) != 0) return icon;
  icon.width = ihdr.width, icon.height = ihdr.height, icon.rgba = std::move(px);
  return icon;
}

namespace {

std::mutex g_error_lock;
std::string g_error;

void on_error(int, const char* text) {
  std::lock_guard g(g_error_lock);
  g_error = text ? text : "unknown";
}

void clear_error() {
  std::lock_guard g(g_error_lock);
  g_error.clear();
}

std::string last_error(const char* fallback) {
  std::lock_guard g(g_error_lock);
  return g_error.empty() ? fallback : g_error;
}

// Input gathered by GLFW's callbacks between frames.
struct Collected {
  Input input;
  std::vector<int32_t> held;
};

Collected& collected(GLFWwindow* w) { return *static_cast<Collected*>(glfwGetWindowUserPointer(w)); }

void on_key(GLFWwindow* w, int key, int, int action, int mods) {
  auto& c = collected(w);
  if (key < 0) return;
  if (action == GLFW_PRESS || action == GLFW_REPEAT) {
    c.input.presses.push_back({key, (mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_SHIFT) != 0,
                               (mods & GLFW_MOD_ALT) != 0, (mods & GLFW_MOD_SUPER) != 0});
    if (std::find(c.held.begin(), c.held.end(), key) == c.held.end()) c.held.push_back(key);
  } else if (action == GLFW_RELEASE) {
    c.held.erase(std::remove(c.held.begin(), c.held.end(), key), c.held.end());
  }
}

void on_char(GLFWwindow* w, unsigned cp) { collected(w).input.text.push_back(char32_t(cp)); }

void on_drop(GLFWwindow* w, int n, const char** paths) {
  for (int i = 0; i < n; ++i) collected(w).input.dropped.emplace_back(paths[i]);
}

void on_scroll(GLFWwindow* w, double x, double y) {
  auto& c = collected(w);
  c.input.wheel[0] += float(x);
  c.input.wheel[1] += float(y);
}

void on_close(GLFWwindow* w) { collected(w).input.close_requested = true; }

// Buttons are read once a frame, which misses a press let go before the frame reads it
// (a short click while the last frame was drawing): presses are kept here as well.
void on_button(GLFWwindow* w, int button, int action, int) {
  if (action == GLFW_PRESS && button >= 0 && button < 3) {
    collected(w).input.pressed[size_t(button)] = true;
    collected(w).input.press_times[size_t(button)].push_back(glfwGetTime());
  }
}

}  // namespace

namespace {

// The window with the options every window of the program has; null when GLFW refuses.
GLFWwindow* make_window(bool opengl) {
  glfwDefaultWindowHints();
  if (opengl) {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  } else {
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  }
  glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "org.tesk.Tesk");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "tesk");
  GLFWwindow* win = glfwCreateWindow(1600, 960, "tesk", nullptr, nullptr);
  if (!win) return nullptr;
  glfwSetWindowSizeLimits(win, 860, 520, GLFW_DONT_CARE, GLFW_DONT_CARE);
  Icon icon = decode_icon(icon_png());
  if (icon.width) {
    GLFWimage img{int(icon.width), int(icon.height), icon.rgba.data()};
    glfwSetWindowIcon(win, 1, &img);
  }
  return win;
}

float content_scale(GLFWwindow* win) {
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(win, &sx, &sy);
  return std::max(sx, 1.0f);
}

// An open window and how its frames reach the screen: through Vulkan with our interface
// renderer (levels can be drawn), or through OpenGL 3.3 and the toolkit's backend.
struct Opened {
  GLFWwindow* win = nullptr;
  std::unique_ptr<Shell> shell;
  // Vulkan.
  std::unique_ptr<tesk_render::swapchain::Swapchain> swapchain;
  std::unique_ptr<tesk_render::ui::Renderer> renderer;
  // OpenGL.
  bool gl = false;
  void (*gl_clear_color)(float, float, float, float) = nullptr;
  void (*gl_clear)(unsigned) = nullptr;
  void (*gl_viewport)(int, int, int, int) = nullptr;

  Opened() = default;
  Opened(const Opened&) = delete;
  // The interface renderer's objects go before the window's device, the device before the
  // window it presents to.
  ~Opened() {
    if (gl && shell) shell->with_context([] { ImGui_ImplOpenGL3_Shutdown(); });
    renderer.reset();
    swapchain.reset();
    shell.reset();
    if (win) glfwDestroyWindow(win);
  }
};

// The window drawn through Vulkan. Throws `tesk::Error` when no Vulkan device presents to
// it; the window is gone again by then.
std::unique_ptr<Opened> open_vulkan() {
  clear_error();
  // GLFW asserts on a null instance, so what it needs is checked before it is asked for a
  // surface (the swapchain makes the instance first).
  if (!glfwVulkanSupported()) throw tesk::Error(last_error("there is no Vulkan loader"));
  uint32_t n = 0;
  const char** names = glfwGetRequiredInstanceExtensions(&n);
  if (!names || n == 0) throw tesk::Error(last_error("the window system cannot present through Vulkan"));
  tesk_render::swapchain::WindowSystem ws;
  for (uint32_t i = 0; i < n; ++i) ws.instance_extensions.emplace_back(names[i]);
  auto o = std::make_unique<Opened>();
  o->win = make_window(false);
  if (!o->win) throw tesk::Error(last_error("the window could not be made"));
  GLFWwindow* win = o->win;
  ws.make_surface = [win](void* instance, uint64_t* surface) {
    if (!instance) return int32_t(VK_ERROR_INITIALIZATION_FAILED);
    VkSurfaceKHR made = VK_NULL_HANDLE;
    VkResult r = glfwCreateWindowSurface(static_cast<VkInstance>(instance), win, nullptr, &made);
    *surface = reinterpret_cast<uint64_t>(made);
    return int32_t(r);
  };
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(win, &fw, &fh);
  o->swapchain = tesk_render::swapchain::Swapchain::open(ws, {uint32_t(std::max(fw, 0)), uint32_t(std::max(fh, 0))});
  o->renderer = std::make_unique<tesk_render::ui::Renderer>(o->swapchain->gpu());
  o->shell = std::make_unique<Shell>(content_scale(win));
  o->shell->with_context([&] { o->renderer->upload_fonts(); });
  auto* r = o->renderer.get();
  o->shell->upload = [r](uint32_t w, uint32_t h, std::span<const uint8_t> px) { return r->upload_rgba(w, h, px); };
  // The viewport draws its level offscreen on this device and shows it through the
  // interface renderer's texture registry.
  o->shell->render = RenderState{&o->swapchain->gpu(), r};
  return o;
}

// The window drawn through OpenGL 3.3, without a level GPU. Throws `tesk::Error`.
std::unique_ptr<Opened> open_opengl() {
  clear_error();
  auto o = std::make_unique<Opened>();
  o->win = make_window(true);
  if (!o->win) throw tesk::Error(last_error("the window could not be made"));
  glfwMakeContextCurrent(o->win);
  glfwSwapInterval(1);
  o->gl_clear_color = reinterpret_cast<void (*)(float, float, float, float)>(glfwGetProcAddress("glClearColor"));
  o->gl_clear = reinterpret_cast<void (*)(unsigned)>(glfwGetProcAddress("glClear"));
  o->gl_viewport = reinterpret_cast<void (*)(int, int, int, int)>(glfwGetProcAddress("glViewport"));
  o->shell = std::make_unique<Shell>(content_scale(o->win));
  bool ready = false;
  o->shell->with_context([&] { ready = ImGui_ImplOpenGL3_Init("#version 330"); });
  if (!ready || !o->gl_clear_color || !o->gl_clear || !o->gl_viewport) throw tesk::Error("OpenGL 3.3 is not available");
  o->gl = true;

  // Pictures as GL textures: linear, clamped, no mips; the OpenGL3 backend takes the
  // texture name as the toolkit's handle.
  using GenTextures = void (*)(int, unsigned*);
  using BindTexture = void (*)(unsigned, unsigned);
  using TexParameteri = void (*)(unsigned, unsigned, int);
  using TexImage2D = void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
  auto gen = reinterpret_cast<GenTextures>(glfwGetProcAddress("glGenTextures"));
  auto bind = reinterpret_cast<BindTexture>(glfwGetProcAddress("glBindTexture"));
  auto param = reinterpret_cast<TexParameteri>(glfwGetProcAddress("glTexParameteri"));
  auto image = reinterpret_cast<TexImage2D>(glfwGetProcAddress("glTexImage2D"));
  if (gen && bind && param && image)
    o->shell->upload = [=](uint32_t w, uint32_t h, std::span<const uint8_t> px) -> uint64_t {
      if (w == 0 || h == 0 || w > 16384 || h > 16384 || px.size() < uint64_t(w) * h * 4) return 0;
      const unsigned TEX_2D = 0x0DE1, LINEAR = 0x2601, CLAMP = 0x812F;
      unsigned t = 0;
      gen(1, &t);
      bind(TEX_2D, t);
      param(TEX_2D, 0x2801, int(LINEAR));  // min filter
      param(TEX_2D, 0x2800, int(LINEAR));  // mag filter
      param(TEX_2D, 0x2802, int(CLAMP));   // wrap s
      param(TEX_2D, 0x2803, int(CLAMP));   // wrap t
      image(TEX_2D, 0, 0x8058 /* RGBA8 */, int(w), int(h), 0, 0x1908 /* RGBA */, 0x1401 /* bytes */, px.data());
      return t;
    };
  return o;
}

// The frames until the window closes.
void run_loop(Opened& o) {
  GLFWwindow* win = o.win;
  Shell& shell = *o.shell;
  Collected c;
  glfwSetWindowUserPointer(win, &c);
  glfwSetKeyCallback(win, on_key);
  glfwSetCharCallback(win, on_char);
  glfwSetDropCallback(win, on_drop);
  glfwSetScrollCallback(win, on_scroll);
  glfwSetWindowCloseCallback(win, on_close);
  glfwSetMouseButtonCallback(win, on_button);
  shell.clipboard.set = [win](const std::string& text) { glfwSetClipboardString(win, text.c_str()); };
  shell.clipboard.get = [win]() -> std::optional<std::string> {
    const char* text = glfwGetClipboardString(win);
    if (!text) return std::nullopt;
    return std::string(text);
  };

  app::Creation cr;
  cr.now = glfwGetTime();
  cr.wake = [] { glfwPostEmptyEvent(); };
  // The level GPU is a copy of the window's: the same device, queue and queue lock.
  if (o.swapchain) cr.gpu = o.swapchain->gpu();
  auto a = app::App::create(std::move(cr));
  bool fullscreen = false;
  int saved[4] = {0, 0, 1600, 960};

  while (true) {
    Input in = std::move(c.input);
    c.input = {};
    in.held = c.held;
    double px, py;
    glfwGetCursorPos(win, &px, &py);
    int ww, wh, fw, fh;
    glfwGetWindowSize(win, &ww, &wh);
    glfwGetFramebufferSize(win, &fw, &fh);
    const float ppp = shell.pixels_per_point();
    const float scale = ww > 0 ? float(fw) / float(ww) : 1;
    if (glfwGetWindowAttrib(win, GLFW_HOVERED)) in.pointer = std::array<float, 2>{float(px) * scale / ppp, float(py) * scale / ppp};
    for (int b = 0; b < 3; ++b) in.buttons[size_t(b)] = glfwGetMouseButton(win, b) == GLFW_PRESS;
    in.ctrl = glfwGetKey(win, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS || glfwGetKey(win, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
    in.shift = glfwGetKey(win, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS || glfwGetKey(win, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
    in.alt = glfwGetKey(win, GLFW_KEY_LEFT_ALT) == GLFW_PRESS || glfwGetKey(win, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS;
    in.focused = glfwGetWindowAttrib(win, GLFW_FOCUSED);
    const bool close_asked = in.close_requested;

    Requests r = shell.frame(
        in, glfwGetTime(), {float(std::max(fw, 1)) / ppp, float(std::max(fh, 1)) / ppp}, fullscreen,
        [&](Frame& f) {
          if (o.gl) ImGui_ImplOpenGL3_NewFrame();
          a->logic(f);
          a->shortcuts(f);
        },
        [&](Frame& f) { a->ui(f); });
    if (o.gl) {
      o.gl_viewport(0, 0, fw, fh);
      o.gl_clear_color(0, 0, 0, 1);
      o.gl_clear(0x00004000);  // GL_COLOR_BUFFER_BIT
      ImGui_ImplOpenGL3_RenderDrawData(static_cast<ImDrawData*>(const_cast<void*>(shell.draw_data())));
      glfwSwapBuffers(win);
    } else if (fw > 0 && fh > 0) {
      tesk_render::gpu::Encoder enc(o.swapchain->gpu().device, "ui frame");
      if (auto t = o.swapchain->acquire(enc, {uint32_t(fw), uint32_t(fh)})) {
        o.renderer->draw(enc, t->view, shell.draw_data(), {0, 0, 0, 1});
        o.swapchain->present(enc, *t);
      }
    }

    if (r.fullscreen && *r.fullscreen != fullscreen) {
      fullscreen = *r.fullscreen;
      if (fullscreen) {
        glfwGetWindowPos(win, &saved[0], &saved[1]);
        glfwGetWindowSize(win, &saved[2], &saved[3]);
        GLFWmonitor* m = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = m ? glfwGetVideoMode(m) : nullptr;
        if (m && mode) glfwSetWindowMonitor(win, m, 0, 0, mode->width, mode->height, mode->refreshRate);
      } else {
        glfwSetWindowMonitor(win, nullptr, saved[0], saved[1], saved[2], saved[3], 0);
      }
    }
    if (r.close) glfwSetWindowShouldClose(win, GLFW_TRUE);
    else if (close_asked && r.cancel_close) glfwSetWindowShouldClose(win, GLFW_FALSE);
    if (glfwWindowShouldClose(win)) break;

    // Idle until input, the earliest repaint asked for, or a background thread's wake.
    if (!r.repaint_after) glfwWaitEvents();
    else if (*r.repaint_after > 0) glfwWaitEventsTimeout(*r.repaint_after);
    else glfwPollEvents();
  }
  // The application's GPU objects (the level GPU among them) and workers go before the
  // window's device and context.
  a.reset();
}

}  // namespace

int run_window() {
  glfwSetErrorCallback(on_error);
  if (!glfwInit()) throw tesk::Error(last_error("no window system"));
  struct Terminate {
    ~Terminate() { glfwTerminate(); }
  } terminate;
  std::unique_ptr<Opened> o;
  if (tesk_render::gpu::backends_include_vulkan(tesk_render::gpu::backends_env())) {
    try {
      o = open_vulkan();
    } catch (const std::exception& e) {
      tesk::log::warn("tesk_app::shell", "the window cannot draw through Vulkan, so it opens with OpenGL: {}", e.what());
      o.reset();
    }
  }
  if (!o) o = open_opengl();
  run_loop(*o);
  // A Steam scan still running would race the exit's static destructors, and a thread
  // still holding a copy of the level GPU would keep the window's device from closing; a
  // file dialog left open is not waited for.
  app::settle(std::chrono::seconds(1));
  o.reset();
  return 0;
}

}  // namespace tesk_app::shell
