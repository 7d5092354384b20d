// A headless GUI-toolkit context for tests of widget bodies: no window and no GPU, the
// font atlas built, a fixed display size and time step, input set on the io fields each
// frame, the clipboard captured, and the widget log of the last frame kept so a test
// can click a control by its label.
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewport/toolbar/widgets.h"

namespace imgui_harness {

using tesk_app::view::widgets::Drawn;

class Harness {
 public:
  Harness() {
    IMGUI_CHECKVERSION();
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.UserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) { static_cast<Harness*>(self)->clipboard = text; };
    io.GetClipboardTextFn = [](void* self) { return static_cast<Harness*>(self)->clipboard.c_str(); };
    io.ClipboardUserData = this;
  }
  ~Harness() { ImGui::DestroyContext(ctx_); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // One frame: the body inside a plain window at the top left; returns its widget log.
  const std::vector<Drawn>& frame(const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    for (char32_t c : typed) io.AddInputCharacter(c);
    typed.clear();
    ImGui::NewFrame();
    tesk_app::view::widgets::clear();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 560));
    ImGui::Begin("harness", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
    last = tesk_app::view::widgets::log();
    return last;
  }

  // The first logged control with this label in the last frame.
  const Drawn* find(std::string_view label) const {
    for (const auto& d : last)
      if (d.label == label) return &d;
    return nullptr;
  }

  // Moves the pointer onto the control (one frame), presses (one frame) and releases
  // (one frame): a click as the toolkit sees it. False when the label was not drawn.
  bool click(std::string_view label, const std::function<void()>& body) {
    const Drawn* d = find(label);
    if (!d) return false;
    pointer = ImVec2((d->rect[0] + d->rect[2]) / 2, (d->rect[1] + d->rect[3]) / 2);
    frame(body);
    down = true;
    frame(body);
    down = false;
    frame(body);
    return true;
  }

  // The pointer onto the control for two frames (the toolkit shows hover texts then).
  bool hover(std::string_view label, const std::function<void()>& body) {
    const Drawn* d = find(label);
    if (!d) return false;
    pointer = ImVec2((d->rect[0] + d->rect[2]) / 2, (d->rect[1] + d->rect[3]) / 2);
    frame(body);
    frame(body);
    return true;
  }

  ImVec2 pointer{-100, -100};
  bool down = false;
  std::u32string typed;
  std::string clipboard;
  std::vector<Drawn> last;

 private:
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace imgui_harness
