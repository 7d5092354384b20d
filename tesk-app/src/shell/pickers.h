// The native file and folder dialogs and the desktop's folder opener, as programs started
// with an argument vector: zenity when it is on PATH (the portal client comes later), and
// xdg-open for folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesk_app::pickers {

struct Dialog {
  enum Kind : uint8_t { File, Files, Folder } kind = File;
  std::string title;
  std::string filter_name;              // e.g. "Levels and blob files"; empty: no filter
  std::vector<std::string> extensions;  // without the dot
};

// The zenity arguments for a dialog (after the program name).
std::vector<std::string> zenity_args(const Dialog& d);
// The chosen paths in zenity's answer: lines (several files are separated by "\n" as
// asked); empty lines dropped.
std::vector<std::filesystem::path> zenity_answer(std::string_view out);

// Shows the dialog and waits for it (call on a thread of its own). Nothing when it was
// cancelled or no dialog program exists (a warning is logged then).
std::vector<std::filesystem::path> show(const Dialog& d);

// Opens a folder with the desktop's default handler, detached; failures are ignored.
void open_folder(const std::filesystem::path& folder);

// Whether `program` is an executable file in a folder of PATH.
std::optional<std::filesystem::path> on_path(std::string_view program);

}  // namespace tesk_app::pickers
