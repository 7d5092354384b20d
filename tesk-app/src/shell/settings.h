// The user settings: what the GUI keeps from one run to the next, in "settings.toml"
// in the per-user config folder. Loading never fails (a file that cannot be used is
// moved aside to "settings.toml.unread" and the defaults stand in); saving writes the
// whole file through "settings.toml.partial" and a rename, or fails with an error the
// status note shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/job/job.h"
#include "shell/view/debug.h"

namespace tesk_app::settings {

// Where a game's files come from: found through Steam, or the folder the user chose.
enum class Mode : uint8_t { Auto, Manual };

// One game's source settings.
struct GameSetting {
  Mode mode = Mode::Auto;
  std::string path;                // the game folder the user chose
  std::vector<std::string> extra;  // folders layered over the game's files; the last wins
  bool operator==(const GameSetting&) const = default;
};

// Which panels are shown, and the viewport's view settings.
struct UiPrefs {
  bool library = true;
  bool properties = true;
  bool queue = false;
  bool status = true;
  view::debug::DebugView view;
  bool operator==(const UiPrefs&) const = default;
};

// "<documents folder>/tesk", else "<home>/tesk", else "tesk", from the user's folders
// (XDG user-dirs.dirs, HOME) as they are now.
std::string default_output_dir();

// The documents folder that the text of a user-dirs.dirs file names (its
// XDG_DOCUMENTS_DIR line, "$HOME/..." or absolute, the last such line winning), with
// `home` standing for $HOME. None when the text names none usable.
std::optional<std::filesystem::path> documents_in(std::string_view user_dirs, const std::filesystem::path& home);

struct Settings {
  uint32_t version = 1;
  std::string output_dir = default_output_dir();
  std::string author;
  tesk_bake::job::Preset preset = tesk_bake::job::Preset::Default;
  uint64_t jobs = 0;        // worker thread budget; 0 leaves the worker's default
  uint32_t memory_gib = 0;  // worker memory budget in GiB; 0 leaves the worker's default
  bool symbols = true;      // bakes write the .quib sidecar
  std::vector<std::string> stills{"thumb", "wide", "uhd"};
  std::vector<std::string> library;            // more folders of levels
  std::map<std::string, GameSetting> games;    // by game id, any text accepted
  std::vector<std::string> recent;             // newest first
  UiPrefs ui;

  bool operator==(const Settings&) const = default;

  // The entry of game `id` to change in place; a default entry is inserted first when
  // there is none.
  GameSetting& game(std::string_view id);

  // The start-up load from the user's config folder (`load_from`); never fails.
  static Settings load();
};

// "settings.toml" and the names beside it.
inline constexpr std::string_view FILE_NAME = "settings.toml";
inline constexpr std::string_view UNREAD_NAME = "settings.toml.unread";
inline constexpr std::string_view PARTIAL_NAME = "settings.toml.partial";

// The record in a settings text. Missing keys take their defaults at every level and
// unknown keys are ignored. Fails with a tesk::Error when the text is not TOML, a value
// has the wrong type, a number does not fit its field, or a word is not one of its
// field's words, or the `ui.view` table is refused by the view settings' reader. The
// version is read, not judged.
Settings read(std::string_view text);

// The whole record as TOML: the top-level keys in field order (`recent` before the
// `games` tables, which come in byte order of their ids), then `ui` and `ui.view`. Texts that are not
// UTF-8 are written with U+FFFD in place of the bad bytes.
std::string write(const Settings& s);

// What the start-up load found.
enum class Loaded : uint8_t {
  NoFolder,    // no per-user config folder: the defaults, nothing read
  NoFile,      // no "settings.toml": the defaults
  MovedAside,  // unreadable, bad or not version 1: moved to settings.toml.unread, the defaults
  Read,        // the record read from the file
};
struct Load {
  Settings settings;
  Loaded loaded = Loaded::NoFile;
  std::string reason;               // MovedAside: why the file was not read
  std::optional<std::string> kept;  // MovedAside: the name it was kept as; none when the rename failed
  std::string keep_error;           // MovedAside without `kept`: why the rename failed
};

// The start-up load from `config_folder` (the folder holding "settings.toml"). A file
// that exists but cannot be read as UTF-8 text, holds a bad record or a version other
// than 1 is renamed to settings.toml.unread, or settings.toml.unread.2, .3, ... when
// that is taken: an earlier kept copy is never replaced. A failed rename leaves the file
// where it was. Nothing is logged.
Load load_from(const std::optional<std::filesystem::path>& config_folder);

// For a load that moved the file aside, the status note "settings.toml could not be read
// ({reason}); it was kept as {name}, and the defaults are in use" (with "it could not be
// kept aside ({why})" when the rename failed); none for any other load.
std::optional<std::string> unread_note(const Load& load);

// Whether this start is a first start: no config folder, or its "settings.toml" is not
// a regular file (links followed), as after a file was moved aside.
bool first_start(const std::optional<std::filesystem::path>& config_folder);

// Writes the whole record as `config_folder`/settings.toml: the folder is made, the
// text goes to settings.toml.partial (a stale one removed first, then created anew
// without following links) and is synced, then renamed over settings.toml. Fails with
// a tesk::Error: "this platform names no config folder", "the config file has no
// folder", "make {folder}: …", "write {partial}: …" or, when the rename fails, "write
// {settings.toml}: …" (the partial file stays behind).
void save(const Settings& s, const std::optional<std::filesystem::path>& config_folder);

// `save`, with a failure turned into the status note "The settings were not saved:
// {error with its whole chain}"; none when it saved.
std::optional<std::string> save_note(const Settings& s, const std::optional<std::filesystem::path>& config_folder);

}  // namespace tesk_app::settings
