// The command table's order and the shortcut pass: focus, dialogs, modifiers, repeats; the
// item log's deferred entries.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "menus/command.h"
#include "menus/log.h"
#include "menus/modal_size.h"

namespace {

using namespace tesk_app::ui::menu;

// The ids run from 0 to 32, but the table isn't sorted by them: 23 stands between 28 and 29. Code
// that needs a command by its id goes through find() instead of indexing COMMANDS.
TEST(CommandTable, RowsInTheirOrder) {
  std::vector<int> ids;
  for (const auto& c : COMMANDS) ids.push_back(c.id);
  std::vector<int> want;
  for (int i = 0; i <= 32; ++i)
    if (i != 23) want.push_back(i);
  // With 23 left out, id 28 sits at index 27, so inserting at index 28 puts 23 right behind it.
  want.insert(want.begin() + 28, 23);  // "Probe the spawns" after "Frame time"
  EXPECT_EQ(ids, want);
  EXPECT_EQ(COMMANDS[28].label, "Probe the spawns");
  EXPECT_EQ(COMMANDS[27].label, "Frame time");
  EXPECT_EQ(find(14)->label, "Settings…");
  EXPECT_EQ(find(14)->shortcut->key, KEY_COMMA);
  // One past the last id gives null, not a neighbouring row.
  EXPECT_EQ(find(33), nullptr);
  // A set drops duplicates, so 33 entries prove that the labels differ. The menu tests look rows
  // up by label and depend on that.
  std::set<std::string_view> labels;
  for (const auto& c : COMMANDS) labels.insert(c.label);
  EXPECT_EQ(labels.size(), 33u);
}

// Every row against the table the menus and the shortcuts dialog are made from: id,
// label, shortcut and how the shortcut reads.
TEST(CommandTable, EveryRowItsLabelAndShortcut) {
  struct Row {
    int id;
    const char* label;
    const char* keys;  // "" without a shortcut
  };
  const std::vector<Row> want = {
      {0, "Open…", "Ctrl+O"}, {1, "Close level", "Ctrl+W"}, {2, "Show in folder", ""}, {3, "Quit", "Ctrl+Q"},
      {4, "New bake…", "Ctrl+B"}, {5, "Queue", "Ctrl+J"}, {6, "Skip this map", ""}, {7, "Cancel the bake", ""},
      {8, "Bake again", ""}, {9, "Library", "Ctrl+L"}, {10, "Properties", "Ctrl+P"}, {11, "Status bar", ""},
      {12, "Full screen", "F11"}, {13, "Reset camera", "Home"}, {14, "Settings…", "Ctrl+Comma"},
      {15, "Bundles…", ""}, {16, "Blob files…", ""}, {17, "Edit metadata…", ""},
      {18, "Render stills from here", ""}, {19, "Add a camera here", ""}, {20, "Copy pose", "Ctrl+Shift+C"},
      {21, "Run the checks again", ""}, {22, "Problems", "Ctrl+Shift+P"}, {24, "Frame the selection", "F"},
      {25, "Clear the selection", "Escape"}, {26, "X-ray", "X"}, {27, "Collision: off, edges, both", "C"},
      {28, "Frame time", "Backtick"}, {23, "Probe the spawns", ""}, {29, "Keyboard shortcuts…", "F1"},
      {30, "Diagnostics…", ""}, {31, "Open the log folder", ""}, {32, "About tesk", ""},
  };
  // Stops the test on a size mismatch, before the loop indexes COMMANDS by the rows of want.
  ASSERT_EQ(want.size(), COMMANDS.size());
  int with_keys = 0;
  for (size_t r = 0; r < want.size(); ++r) {
    const Command& c = COMMANDS[r];
    EXPECT_EQ(c.id, want[r].id) << r;
    EXPECT_EQ(c.label, want[r].label) << r;
    EXPECT_EQ(c.shortcut ? shortcut_text(*c.shortcut) : "", want[r].keys) << c.label;
    if (c.shortcut) {
      ++with_keys;
      // Only the command modifier and Shift are used.
      EXPECT_EQ(c.shortcut->mods & (ALT | CTRL | MAC_CMD), 0) << c.label;
    }
  }
  EXPECT_EQ(with_keys, 18);
  // "Collision: off, edges, both" is missing here because it steps through three states and so
  // can't be shown as a check box.
  std::vector<std::string_view> toggles;
  for (const auto& c : COMMANDS)
    if (is_toggle(c.id)) toggles.push_back(c.label);
  EXPECT_EQ(toggles, (std::vector<std::string_view>{"Queue", "Library", "Properties", "Status bar", "X-ray",
                                                     "Frame time"}));
}

// The text has a fixed order, Ctrl, Alt, Shift, whatever order the bits are given in.
TEST(CommandTable, ShortcutTextOrdersModifiers) {
  EXPECT_EQ(shortcut_text({uint8_t(SHIFT | ALT | CTRL), KEY_X}), "Ctrl+Alt+Shift+X");
  EXPECT_EQ(shortcut_text({uint8_t(COMMAND | CTRL), KEY_F1}), "Ctrl+F1");  // one Ctrl for both
  EXPECT_EQ(shortcut_text({ALT, KEY_HOME}), "Alt+Home");
  // Function keys need consecutive codes for this: KEY_F1 + 4 is F5.
  EXPECT_EQ(shortcut_text({0, KEY_F1 + 4}), "F5");
  EXPECT_EQ(shortcut_text({0, '7'}), "7");
}

// The Keyboard shortcuts dialog lists these nine rows after the 18 commands that have a shortcut,
// 27 in all, so a row added here also moves the counts in the dialog's test.
TEST(CommandTable, HelpRows) {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  for (const auto& h : HELP_ROWS) rows.emplace_back(h.action, h.input);
  const std::vector<std::pair<std::string_view, std::string_view>> want = {
      {"Look", "drag"}, {"Fly", "W A S D"}, {"Down, up", "Q  E"}, {"Faster", "Shift"},
      {"Flying speed", "wheel"}, {"Pick", "click"}, {"Add to the selection", "Shift+click"},
      {"Take from the selection", "Ctrl+click"}, {"What to do with it", "right click"}};
  EXPECT_EQ(rows, want);
}

// One frame's presses and what the pass should make of them. run holds the command ids in the
// order expected back; consumed has one flag per press, in the order of presses.
struct Case {
  const char* name;
  std::vector<Press> presses;
  bool plain_keys;   // no text field has the keyboard, or the viewport has it
  bool dialog;
  std::vector<uint8_t> run;
  std::vector<bool> consumed;
};

// ctrl is what a shortcut with the COMMAND modifier asks for.
Press key(int32_t k, bool ctrl = false, bool shift = false, bool alt = false) { return {k, ctrl, shift, alt}; }

TEST(ShortcutPass, Table) {
  // Everything is enabled here except what needs a level: X-ray, collision and copy pose.
  auto enabled = [](uint8_t id) { return id != XRAY && id != COLLISION && id != RESET_CAMERA; };
  // Extra Shift or Alt is tolerated, so Ctrl+Shift+L still runs Library. Ctrl+Shift+P therefore
  // fits both Properties and Problems, and the more specific Problems has to win although
  // Properties stands earlier in the table. The ids still come back in table order: Ctrl+Comma
  // pressed before Ctrl+O gives OPEN, then SETTINGS. Two Ctrl+L are both consumed but run Library
  // once, otherwise the panel would flip and flip back.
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
  // Taken by value because the pass marks the presses it uses, and cases is const.
  for (auto c : cases) {
    auto run = shortcut_pass(c.presses, c.plain_keys, c.dialog, enabled);
    EXPECT_EQ(run, c.run) << c.name;
    for (size_t i = 0; i < c.presses.size(); ++i) EXPECT_EQ(c.presses[i].consumed, c.consumed[i]) << c.name;
  }
}

// The consumed flag stays on the press, so a second pass over the same vector finds nothing to
// run, even with every command enabled.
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
  // Here SETTINGS is the dialog's kind; the local name hides the command id of the same name that
  // the using directive brings in.
  constexpr uint8_t SETTINGS = m::SETTINGS;
  struct S {
    uint8_t kind;
    float w, h, bw, bh;
  };
  // New bake takes 0.86 of the window: 1600 x 960 gives 1376 x 825.6. Settings in a 500 x 300
  // window is cut to 476 x 276, 24 less each way, and a 10 x 10 window gives 0 and not -14.
  for (auto s : std::vector<S>{{SETTINGS, 1000, 600, 600, 480},
                               {SETTINGS, 700, 400, 560, 360},
                               {SETTINGS, 500, 300, 476, 276},
                               {NEW_BAKE, 1600, 960, 1376, 825.6f},
                               {DIAGNOSTICS, 1000, 1000, 600, 700},
                               {BLOB_FILES, 10, 10, 0, 0}}) {
    auto b = body_size(s.kind, s.w, s.h);
    EXPECT_FLOAT_EQ(b.width, s.bw) << int(s.kind) << " " << s.w;
    // The height is optional, so it is checked before it is read.
    ASSERT_TRUE(b.height);
    EXPECT_FLOAT_EQ(*b.height, s.bh) << int(s.kind) << " " << s.h;
  }
  // These kinds have a fixed width of 520 and report no height, so a caller has to handle the
  // empty optional.
  for (uint8_t k : {EDIT_METADATA, SHORTCUTS, ABOUT, BAKE_RUNNING, CANCEL_BAKE}) {
    EXPECT_EQ(body_size(k, 1600, 960).width, 520);
    EXPECT_FALSE(body_size(k, 1600, 960).height);
  }
  EXPECT_EQ(title(8), "A bake is running");
  // A kind without a title gives empty text.
  EXPECT_EQ(title(10), "");
}

// Entries appended later keep their place among the ones pushed around them, however
// the log is read, and a clear drops them unread.
TEST(ItemLog, EntriesAppendedLaterKeepTheirPlace) {
  auto entry = [](const char* label) { return Logged{Logged::Label, label}; };
  // Reads through item_log(), as the menu tests do, so entries still waiting from append_later
  // have to be in place by then.
  auto labels = [] {
    std::string s;
    for (const auto& l : item_log()) s += l.label;
    return s;
  };
  const std::vector<Logged> bc = {entry("b"), entry("c")}, d = {entry("d")};
  clear_log();
  item_log().push_back(entry("a"));
  append_later(bc);
  append_later(d);
  // A direct push after two deferred appends: b, c and d have to go in ahead of e, or the log
  // would read "aebcdbc".
  item_log().push_back(entry("e"));
  append_later(bc);
  EXPECT_EQ(labels(), "abcdebc");
  ASSERT_TRUE(logged("d"));
  // The entries were made without a menu name, so the empty title finds all seven, repeats
  // included.
  EXPECT_EQ(menu_entries("").size(), 7u);
  clear_log();
  append_later(bc);
  // Here logged() is the first to read after the append, so it has to bring in waiting entries as
  // item_log() does.
  EXPECT_TRUE(logged("c"));
  clear_log();
  append_later(d);
  // Cleared while d is still waiting and unread: it must not turn up in the emptied log
  // afterwards.
  clear_log();
  EXPECT_EQ(labels(), "");
  EXPECT_FALSE(logged("d"));
}

}  // namespace
