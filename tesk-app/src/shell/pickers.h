// The native file and folder dialogs and the desktop's folder opener: the desktop portal's
// FileChooser on the session bus, else zenity when it is on PATH (started with an argument
// vector), and xdg-open for folders.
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

// The local path a file:// URI names ("localhost" or no host), percent-decoded. Nothing
// for another scheme or host, a relative path, a NUL, a malformed escape, an escaped NUL
// or "/", or a query or fragment.
std::optional<std::filesystem::path> path_of_uri(std::string_view uri);

// Shows the dialog through the desktop portal and waits for the user's answer: the chosen
// paths (none when cancelled, when the portal left the bus, or when no URI names a local
// file). Nothing at all when no portal answered the call (no session bus, no portal on it,
// the call refused), so that another dialog program may be tried.
std::optional<std::vector<std::filesystem::path>> portal_show(const Dialog& d);

// Shows the dialog and waits for it (call on a thread of its own): the portal, else
// zenity. Nothing when it was cancelled or no dialog exists (a warning is logged then).
std::vector<std::filesystem::path> show(const Dialog& d);

// Opens a folder with the desktop's default handler, detached; failures are ignored.
void open_folder(const std::filesystem::path& folder);

// Whether `program` is an executable file in a folder of PATH.
std::optional<std::filesystem::path> on_path(std::string_view program);

}  // namespace tesk_app::pickers
