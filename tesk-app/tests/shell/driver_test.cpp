// The frame driver: frames of the window's per-frame function on the headless device with
// injected input and clock; what reaches widgets, what the frame asks of the window, pixels.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/gpu_env.h"
#include "menus/command.h"
#include "shell/driver/driver.h"

namespace {

using namespace tesk_app::shell;
using tesk_app::ui::menu::Press;

Input none() { return {}; }

TEST(FrameDriver, PixelsFollowPointsAndScale) {
  GPU_OR_SKIP(g);
  Driver d(g, {160, 120}, 2.0f, true);
  EXPECT_FLOAT_EQ(d.points()[0], 80);
  auto s = d.step(none(), 0, true, nullptr, [](Frame& f) {
    EXPECT_FLOAT_EQ(f.size[0], 80);
    ImGui::GetBackgroundDrawList()->AddRectFilled({0, 0}, {40, 30}, IM_COL32(12, 13, 16, 255));
    ImGui::GetBackgroundDrawList()->AddRectFilled({40, 0}, {80, 60}, IM_COL32(200, 0, 0, 255));
  });
  ASSERT_EQ(s.pixels.size(), 160u * 120 * 4);
  auto px = [&](int x, int y) { return s.pixels.data() + (size_t(y) * 160 + x) * 4; };
  EXPECT_EQ(px(79, 59)[0], 12);
  EXPECT_EQ(px(79, 59)[2], 16);
  EXPECT_EQ(px(81, 10)[0], 200);
  EXPECT_EQ(px(10, 61)[0], 0);  // below the rectangle: the clear colour
  EXPECT_TRUE(gpu_test::take_errors().empty());
  // Without asking, no pixels are read.
  EXPECT_TRUE(d.step(none(), 0.1, false, nullptr, nullptr).pixels.empty());
}

TEST(FrameDriver, ClicksAndTypedTextReachWidgets) {
  GPU_OR_SKIP(g);
  Driver d(g, {320, 200}, 1.0f, true);
  std::string text;
  int clicks = 0;
  ImVec2 field{}, button{};
  auto body = [&](Frame&) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({320, 200});
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    char buf[64];
    snprintf(buf, sizeof buf, "%s", text.c_str());
    field = ImGui::GetCursorScreenPos();
    if (ImGui::InputText("##f", buf, sizeof buf)) text = buf;
    button = ImGui::GetCursorScreenPos();
    if (ImGui::Button("press")) ++clicks;
    ImGui::End();
  };
  double t = 0;
  auto at = [&](ImVec2 p, bool down) {
    Input in;
    in.pointer = std::array<float, 2>{p.x + 5, p.y + 5};
    in.buttons[0] = down;
    return d.step(in, t += 0.016, false, nullptr, body);
  };
  d.step(none(), t, false, nullptr, body);
  at(button, false);
  at(button, true);
  at(button, false);
  EXPECT_EQ(clicks, 1);
  // A click pressed and let go between two frames (a window busy drawing when both came)
  // presses the button all the same: down for one frame, up for the next.
  Input quick;
  quick.pointer = std::array<float, 2>{button.x + 5, button.y + 5};
  quick.pressed[0] = true;
  d.step(quick, t += 0.016, false, nullptr, body);
  EXPECT_EQ(clicks, 1);
  at(button, false);
  EXPECT_EQ(clicks, 2);

  // Focus the field by a click, then type: the characters land in it.
  at(field, true);
  at(field, false);
  Input typed;
  typed.text = U"x×";
  d.step(typed, t += 0.016, false, nullptr, body);
  EXPECT_EQ(text, "x×");
}

// Double clicks by the press events' own times: at 5 frames a second both presses of a
// double click come in one frame; two presses 0.32 s apart are two clicks even when
// their frames were 0.25 s apart.
TEST(FrameDriver, DoubleClicksAreJudgedByThePressTimes) {
  GPU_OR_SKIP(g);
  Driver d(g, {200, 100}, 1.0f, true);
  std::vector<bool> clicks;  // whether each click the row took was a double one
  ImVec2 row{};
  auto body = [&](Frame&) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({200, 100});
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    row = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("row", false, ImGuiSelectableFlags_AllowDoubleClick))
      clicks.push_back(ImGui::IsMouseDoubleClicked(0));
    ImGui::End();
  };
  auto step = [&](double now, std::vector<double> presses) {
    Input in;
    in.pointer = std::array<float, 2>{row.x + 5, row.y + 5};
    in.pressed[0] = !presses.empty();
    in.press_times[0] = std::move(presses);
    d.step(in, now, false, nullptr, body);
  };
  step(0, {});
  step(0.2, {0.05, 0.15});
  step(0.4, {});
  EXPECT_TRUE(std::find(clicks.begin(), clicks.end(), true) != clicks.end());
  clicks.clear();
  step(1.7, {1.62});
  step(1.8, {});
  step(1.95, {1.94});
  step(2.1, {});
  EXPECT_FALSE(clicks.empty());
  EXPECT_TRUE(std::find(clicks.begin(), clicks.end(), true) == clicks.end());
}

TEST(FrameDriver, ConsumedPressesAreHiddenFromWidgets) {
  GPU_OR_SKIP(g);
  Driver d(g, {64, 64}, 1.0f, true);
  std::vector<uint8_t> ran;
  bool saw_l = false, saw_escape = false;
  auto before = [&](Frame& f) {
    auto r = tesk_app::ui::menu::shortcut_pass(f.input.presses, true, false, [](uint8_t) { return true; });
    ran.insert(ran.end(), r.begin(), r.end());
  };
  Shell::Body body = [&](Frame&) {
    saw_l = ImGui::IsKeyPressed(tesk_app::ui::menu::KEY_L);
    saw_escape = ImGui::IsKeyPressed(tesk_app::ui::menu::KEY_ESCAPE);
  };
  Input in;
  in.presses = {Press{tesk_app::ui::menu::KEY_L, true}, Press{tesk_app::ui::menu::KEY_L, true},
                Press{tesk_app::ui::menu::KEY_ESCAPE}};
  in.ctrl = true;
  d.step(in, 0, false, before, body);
  // Ctrl+L ran once and its presses never reached a widget; Escape (no selection here, but
  // "enabled" says yes) was taken too; an unknown press would pass.
  EXPECT_EQ(ran, (std::vector<uint8_t>{tesk_app::ui::menu::LIBRARY, tesk_app::ui::menu::CLEAR_SELECTION}));
  EXPECT_FALSE(saw_l);
  EXPECT_FALSE(saw_escape);

  Input f;
  f.presses = {Press{tesk_app::ui::menu::KEY_B}};  // no row takes a plain B
  body = [&](Frame&) { saw_l = ImGui::IsKeyPressed(tesk_app::ui::menu::KEY_B); };
  d.step(f, 0.1, false, before, body);
  EXPECT_TRUE(saw_l);
  // Released on the next frame without input: the key is not seen as pressed again.
  d.step(none(), 0.2, false, before, body);
  EXPECT_FALSE(saw_l);
}

// Every copy reaches the window's clipboard: the toolkit's own (a widget's Copy, Ctrl+C
// in a field) and a frame's request; the toolkit's pastes read the window's. Without a
// window clipboard the shell keeps the last copy for pastes.
TEST(FrameDriver, CopiesReachTheWindowClipboard) {
  GPU_OR_SKIP(g);
  Driver d(g, {320, 200}, 1.0f, false);
  std::vector<std::string> sent;
  std::optional<std::string> held = "from another program";
  d.shell().clipboard.set = [&](const std::string& text) { sent.push_back(text); };
  d.shell().clipboard.get = [&] { return held; };
  char buf[32] = "field text";
  ImVec2 field;
  std::string pasted;
  Shell::Body body = [&](Frame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 180));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    field = ImGui::GetCursorScreenPos();
    ImGui::InputText("##f", buf, sizeof buf);
    ImGui::End();
  };
  double t = 0;
  d.step(none(), t, false, nullptr, [&](Frame&) {
    ImGui::SetClipboardText("a widget's copy");
    pasted = ImGui::GetClipboardText();
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"a widget's copy"}));
  EXPECT_EQ(pasted, "from another program");
  d.step(none(), t += 0.016, false, nullptr, [](Frame& f) { f.requests.clipboard = "a request"; });
  EXPECT_EQ(sent.back(), "a request");

  // Ctrl+A, Ctrl+C in a field the pointer clicked.
  d.step(none(), t += 0.016, false, nullptr, body);
  Input click;
  click.pointer = std::array<float, 2>{field.x + 5, field.y + 5};
  d.step(click, t += 0.016, false, nullptr, body);
  click.buttons[0] = true;
  d.step(click, t += 0.016, false, nullptr, body);
  click.buttons[0] = false;
  d.step(click, t += 0.016, false, nullptr, body);
  for (int32_t key : {65, 67}) {  // A, C
    Input k = click;
    k.presses = {Press{key, true}};
    k.ctrl = true;
    d.step(k, t += 0.016, false, nullptr, body);
    d.step(click, t += 0.016, false, nullptr, body);
  }
  EXPECT_EQ(sent.back(), "field text");
  held.reset();  // the clipboard owns no text
  d.step(none(), t += 0.016, false, nullptr, [&](Frame&) { pasted = ImGui::GetClipboardText(); });
  EXPECT_EQ(pasted, "");

  d.shell().clipboard = {};
  d.step(none(), t += 0.016, false, nullptr, [&](Frame&) {
    ImGui::SetClipboardText("kept");
    pasted = ImGui::GetClipboardText();
  });
  EXPECT_EQ(pasted, "kept");
  EXPECT_EQ(sent.back(), "field text");
}

TEST(FrameDriver, RepaintsAfterInputAndIdlesOtherwise) {
  GPU_OR_SKIP(g);
  Driver d(g, {64, 64}, 1.0f, false);
  EXPECT_FALSE(d.level_gpu());
  auto idle = d.step(none(), 0, false, nullptr, nullptr);
  EXPECT_FALSE(idle.requests.repaint_after);
  Input moved;
  moved.pointer = std::array<float, 2>{3, 3};
  // Input: this frame asks for one more, and the one after asks for nothing.
  EXPECT_EQ(d.step(moved, 0.1, false, nullptr, nullptr).requests.repaint_after, 0.0);
  EXPECT_FALSE(d.step(moved, 0.2, false, nullptr, nullptr).requests.repaint_after);
  // A click already let go asks for the frame that lets the toolkit see its release.
  Input quick = moved;
  quick.pressed[0] = true;
  EXPECT_EQ(d.step(quick, 0.21, false, nullptr, nullptr).requests.repaint_after, 0.0);
  EXPECT_FALSE(d.step(moved, 0.22, false, nullptr, nullptr).requests.repaint_after);
  // What a body asks for comes back: the earliest repaint wins, full screen and clipboard.
  auto s = d.step(moved, 0.3, false, nullptr, [](Frame& f) {
    f.requests.repaint(1.1);
    f.requests.repaint(0.1);
    f.requests.repaint(0.5);
    f.requests.fullscreen = !f.fullscreen;
    f.requests.clipboard = "pose";
  });
  EXPECT_EQ(s.requests.repaint_after, 0.1);
  EXPECT_EQ(s.requests.clipboard, "pose");
  EXPECT_TRUE(d.fullscreen);
  EXPECT_TRUE(gpu_test::take_errors().empty());
}

}  // namespace
