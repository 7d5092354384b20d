// The command table's order and the shortcut pass: focus, dialogs, modifiers, repeats.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "menus/command.h"
#include "menus/modal_size.h"

namespace {

using namespace tesk_app::ui::menu;

TEST(CommandTable, RowsInTheirOrder) {
  std::vector<int> ids;
  for (const auto& c : COMMANDS) ids.push_back(c.id);
  std::vector<int> want;
  for (int i = 0; i <= 32; ++i)
    if (i != 23) want.push_back(i);
  want.insert(want.begin() + 28, 23);  // "Probe the spawns" after "Frame time"
  EXPECT_EQ(ids, want);
  EXPECT_EQ(COMMANDS[28].label, "Probe the spawns");
  EXPECT_EQ(COMMANDS[27].label, "Frame time");
  EXPECT_EQ(find(14)->label, "Settings…");
  EXPECT_EQ(find(14)->shortcut->key, KEY_COMMA);
  EXPECT_EQ(find(33), nullptr);
  std::set<std::string_view> labels;
  for (const auto& c : COMMANDS) labels.insert(c.label);
  EXPECT_EQ(labels.size(), 33u);
}

struct Case {
  const char* name;
  std::vector<Press> presses;
  bool plain_keys;   // no text field has the keyboard, or the viewport has it
  bool dialog;
  std::vector<uint8_t> run;
  std::vector<bool> consumed;
};

Press key(int32_t k, bool ctrl = false, bool shift = false, bool alt = false) { return {k, ctrl, shift, alt}; }

TEST(ShortcutPass, Table) {
  // Everything is enabled here except what needs a level: X-ray, collision and copy pose.
  auto enabled = [](uint8_t id) { return id != XRAY && id != COLLISION && id != RESET_CAMERA; };
  const std::vector<Case> cases = {
      {"X typed into a text field", {key(KEY_X)}, false, false, {}, {false}},
      {"F typed into a field", {key(KEY_F)}, false, false, {}, {false}},
      {"F on the viewport frames the selection", {key(KEY_F)}, true, false, {FRAME_SELECTION}, {true}},
      {"X on the viewport without a level stays input", {key(KEY_X)}, true, false, {}, {false}},
      {"Ctrl+Shift+C acts inside a field", {key(KEY_C, true, true)}, false, false, {COPY_POSE}, {true}},
      {"F11 acts inside a field", {key(KEY_F11)}, false, false, {FULL_SCREEN}, {true}},
      {"Ctrl+B blocked by a dialog", {key(KEY_B, true)}, true, true, {}, {false}},
      {"Ctrl+Q passes a dialog", {key(KEY_Q, true)}, true, true, {QUIT}, {true}},
      {"F11 passes a dialog", {key(KEY_F11)}, false, true, {FULL_SCREEN}, {true}},
      {"Ctrl+J blocked by a dialog", {key(KEY_J, true)}, true, true, {}, {false}},
      {"Ctrl+Shift+P runs Problems, not Properties", {key(KEY_P, true, true)}, true, false, {PROBLEMS}, {true}},
      {"Ctrl+P runs Properties", {key(KEY_P, true)}, true, false, {PROPERTIES}, {true}},
      {"two Ctrl+L in one frame run once", {key(KEY_L, true), key(KEY_L, true)}, true, false, {LIBRARY},
       {true, true}},
      {"a held Shift still matches Ctrl+L", {key(KEY_L, true, true)}, true, false, {LIBRARY}, {true}},
      {"an unnamed Alt still matches", {key(KEY_O, true, false, true)}, true, false, {OPEN}, {true}},
      {"Ctrl refuses a plain shortcut", {key(KEY_F, true)}, true, false, {}, {false}},
      {"a missing Ctrl refuses", {key(KEY_L)}, true, false, {}, {false}},
      {"runs in table order", {key(KEY_COMMA, true), key(KEY_O, true)}, true, false, {OPEN, SETTINGS},
       {true, true}},
      {"Escape in a field stays for the field", {key(KEY_ESCAPE)}, false, false, {}, {false}},
  };
  for (auto c : cases) {
    auto run = shortcut_pass(c.presses, c.plain_keys, c.dialog, enabled);
    EXPECT_EQ(run, c.run) << c.name;
    for (size_t i = 0; i < c.presses.size(); ++i) EXPECT_EQ(c.presses[i].consumed, c.consumed[i]) << c.name;
  }
}

TEST(ShortcutPass, ConsumedPressesAreNotTakenAgain) {
  std::vector<Press> p = {key(KEY_L, true)};
  auto all = [](uint8_t) { return true; };
  EXPECT_EQ(shortcut_pass(p, true, false, all).size(), 1u);
  EXPECT_TRUE(shortcut_pass(p, true, false, all).empty());
}

TEST(ModalHost, BodySizes) {
  namespace m = tesk_app::ui::modal;
  using m::body_size, m::title, m::NEW_BAKE, m::BLOB_FILES, m::DIAGNOSTICS, m::EDIT_METADATA, m::SHORTCUTS,
      m::ABOUT, m::BAKE_RUNNING, m::CANCEL_BAKE;
  constexpr uint8_t SETTINGS = m::SETTINGS;
  struct S {
    uint8_t kind;
    float w, h, bw, bh;
  };
  for (auto s : std::vector<S>{{SETTINGS, 1000, 600, 600, 480},
                               {SETTINGS, 700, 400, 560, 360},
                               {SETTINGS, 500, 300, 476, 276},
                               {NEW_BAKE, 1600, 960, 1376, 825.6f},
                               {DIAGNOSTICS, 1000, 1000, 600, 700},
                               {BLOB_FILES, 10, 10, 0, 0}}) {
    auto b = body_size(s.kind, s.w, s.h);
    EXPECT_FLOAT_EQ(b.width, s.bw) << int(s.kind) << " " << s.w;
    ASSERT_TRUE(b.height);
    EXPECT_FLOAT_EQ(*b.height, s.bh) << int(s.kind) << " " << s.h;
  }
  for (uint8_t k : {EDIT_METADATA, SHORTCUTS, ABOUT, BAKE_RUNNING, CANCEL_BAKE}) {
    EXPECT_EQ(body_size(k, 1600, 960).width, 520);
    EXPECT_FALSE(body_size(k, 1600, 960).height);
  }
  EXPECT_EQ(title(8), "A bake is running");
  EXPECT_EQ(title(10), "");
}

}  // namespace
