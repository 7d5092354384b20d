#include "shell/window/frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "shell/fonts/fonts.h"

namespace tesk_app::shell {

namespace {

// Latin with its extensions, general punctuation (the ellipsis, dashes), arrows and the
// multiplication and minus signs the texts use, the check and cross marks.
const ImWchar RANGES[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2212, 0x2212,
                          0x25A0, 0x25FF, 0x2714, 0x2716, 0x27F0, 0x27FF, 0};

ImFont* add(ImGuiIO& io, std::span<const uint8_t> ttf, float points, float ppp) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program
  cfg.OversampleH = 2;
  return io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(ttf.data()), int(ttf.size()), points * ppp, &cfg,
                                        RANGES);
}

// Window-system key codes (GLFW's) for the keys the toolkit's widgets read.
void map_keys(ImGuiIO& io) {
  const std::pair<ImGuiKey, int> map[] = {
      {ImGuiKey_Tab, 258},        {ImGuiKey_LeftArrow, 263}, {ImGuiKey_RightArrow, 262}, {ImGuiKey_UpArrow, 265},
      {ImGuiKey_DownArrow, 264},  {ImGuiKey_PageUp, 266},    {ImGuiKey_PageDown, 267},   {ImGuiKey_Home, 268},
      {ImGuiKey_End, 269},        {ImGuiKey_Insert, 260},    {ImGuiKey_Delete, 261},     {ImGuiKey_Backspace, 259},
      {ImGuiKey_Space, 32},       {ImGuiKey_Enter, 257},     {ImGuiKey_Escape, 256},     {ImGuiKey_KeyPadEnter, 335},
      {ImGuiKey_A, 65},           {ImGuiKey_C, 67},          {ImGuiKey_V, 86},           {ImGuiKey_X, 88},
      {ImGuiKey_Y, 89},           {ImGuiKey_Z, 90},
  };
  for (auto [k, code] : map) io.KeyMap[k] = code;
}

}  // namespace

Shell::Shell(float ppp) : ppp_(ppp > 0 ? ppp : 1) {
  IMGUI_CHECKVERSION();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ctx_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // panel sizes live in memory only
  io.LogFilename = nullptr;
  io.ConfigWindowsMoveFromTitleBarOnly = true;
  map_keys(io);
  fonts_.sans = add(io, fonts::sans(), 15, ppp_);
  fonts_.mono = add(io, fonts::mono(), 14, ppp_);
  fonts_.mono_small = add(io, fonts::mono(), 11, ppp_);
  fonts_.heading = add(io, fonts::sans(), 24, ppp_);
  io.FontDefault = fonts_.sans;
  // The toolkit's copies and pastes go through the window's clipboard, not a buffer of its own.
  io.ClipboardUserData = this;
  io.SetClipboardTextFn = copy_text;
  io.GetClipboardTextFn = paste_text;
  io.FontGlobalScale = 1.0f / ppp_;
  ImGui::StyleColorsDark();
  // A modal dialog dims the window with black at alpha 100.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 100.0f / 255);
  if (previous) ImGui::SetCurrentContext(previous);
}

Shell::~Shell() {
  if (ImGui::GetCurrentContext() == ctx_) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(ctx_);
}

void Shell::copy_text(void* self, const char* text) {
  Shell& s = *static_cast<Shell*>(self);
  s.copied_ = text ? text : "";
  if (s.clipboard.set) s.clipboard.set(s.copied_);
}

const char* Shell::paste_text(void* self) {
  Shell& s = *static_cast<Shell*>(self);
  if (!s.clipboard.get) return s.copied_.c_str();
  s.pasted_ = s.clipboard.get().value_or(std::string());
  return s.pasted_.c_str();
}

void Shell::with_context(const std::function<void()>& f) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  f();
  ImGui::SetCurrentContext(previous);
}

const void* Shell::draw_data() const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx_);
  const void* d = ImGui::GetDrawData();
  ImGui::SetCurrentContext(previous);
  return d;
}

void Shell::judge_double_clicks(const Input& input) {
  ImGuiIO& io = ImGui::GetIO();
  for (size_t b = 0; b < 3; ++b) {
    const auto& times = input.press_times[b];
    if (times.empty()) continue;
    bool twice = false;
    for (double t : times) {
      const auto& last = last_press_[b];
      const float dx = io.MousePos.x - (last ? last->second[0] : 0), dy = io.MousePos.y - (last ? last->second[1] : 0);
      if (last && t >= last->first && t - last->first <= double(io.MouseDoubleClickTime) &&
          dx * dx + dy * dy <= io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist) {
        twice = true;
        last_press_[b].reset();  // a third press starts anew
      } else {
        last_press_[b] = std::make_pair(t, std::array<float, 2>{io.MousePos.x, io.MousePos.y});
      }
    }
    if (!io.MouseClicked[b]) continue;
    io.MouseDoubleClicked[b] = twice;
    io.MouseClickedCount[b] = io.MouseClickedLastCount[b] = twice ? 2 : 1;
  }
}

Requests Shell::frame(const Input& input, double now, std::array<float, 2> size, bool fullscreen, const Body& before,
                      const Body& body) {
  ImGui::SetCurrentContext(ctx_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(std::max(1.0f, size[0]), std::max(1.0f, size[1]));
  io.DisplayFramebufferScale = ImVec2(ppp_, ppp_);
  // A clock that stands still or went back still moves the toolkit forward a little.
  io.DeltaTime = last_ < 0 ? 1.0f / 60 : float(std::max(now - last_, 1e-4));
  last_ = now;

  Frame f;
  f.input = input;
  f.now = now;
  f.size = {io.DisplaySize.x, io.DisplaySize.y};
  f.pixels_per_point = ppp_;
  f.fullscreen = fullscreen;
  f.upload = upload;
  f.render = render;
  if (before) before(f);

  // Every key down last frame goes up unless it is held now (a key still held at its
  // press frame and let go since must not stay down); this frame's unconsumed presses go
  // down.
  for (int32_t k : set_) io.KeysDown[k] = false;
  set_.clear();
  down_.clear();
  for (int32_t k : input.held)
    if (k >= 0 && k < 512) io.KeysDown[k] = true, set_.push_back(k);
  for (const auto& p : f.input.presses) {
    if (p.consumed || p.key < 0 || p.key >= 512) continue;
    io.KeysDown[p.key] = true;
    set_.push_back(p.key);
    if (std::find(input.held.begin(), input.held.end(), p.key) == input.held.end()) down_.push_back(p.key);
  }
  io.KeyCtrl = input.ctrl;
  io.KeyShift = input.shift;
  io.KeyAlt = input.alt;
  io.KeySuper = input.super;
  io.MousePos = input.pointer ? ImVec2((*input.pointer)[0], (*input.pointer)[1]) : ImVec2(-FLT_MAX, -FLT_MAX);
  // A button pressed and let go since the last frame is down for this frame and up for
  // the next, which the settling frame below draws: the toolkit sees the whole click.
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = input.buttons[size_t(b)] || input.pressed[size_t(b)];
  io.MouseWheelH = input.wheel[0];
  io.MouseWheel = input.wheel[1];
  for (char32_t c : input.text)
    if (c >= 0x20 && c <= 0x10FFFF) io.AddInputCharacter(unsigned(c));

  ImGui::NewFrame();
  judge_double_clicks(input);
  if (body) body(f);
  ImGui::Render();
  if (f.requests.clipboard) copy_text(this, f.requests.clipboard->c_str());

  const bool had_input = !input.presses.empty() || !input.text.empty() || input.wheel[0] != 0 || input.wheel[1] != 0 ||
                         !input.dropped.empty() || input.close_requested || input.buttons[0] || input.buttons[1] ||
                         input.buttons[2] || input.pressed[0] || input.pressed[1] || input.pressed[2] ||
                         input.pointer != pointer_;
  pointer_ = input.pointer;
  if (had_input) settle_ = 2;
  if (settle_ > 0) --settle_;
  if (settle_ > 0 || !down_.empty()) f.requests.repaint(0);
  // The toolkit fades a modal's backdrop in and out over real time: an idle window would
  // keep whatever part of the fade its last frame reached.
  const ImGuiContext& g = *GImGui;
  if (ImGui::GetTopMostPopupModal() ? g.DimBgRatio < 1.0f : g.DimBgRatio > 0.0f) f.requests.repaint(0);
  return f.requests;
}

}  // namespace tesk_app::shell
