// The GUI process's log: one time-stamped line per call, kept in a short in-memory
// tail (the diagnostics text shows it) and appended to the log file in the per-user
// data folder. Workers never use it: their log records travel as events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace tesk_app::logfile {

// The newest lines, oldest first, time prefix included.
struct Tail {
  static constexpr size_t MAX = 200;
  std::mutex mutex;
  std::deque<std::string> lines;
};
extern Tail TAIL;

// The open log file (a descriptor, -1 while none is open); stays open for the process.
struct Open {
  std::mutex mutex;
  int fd = -1;
};
extern Open FILE;

// A log file larger than this moves to "<name>.log.old" at start-up.
inline constexpr uint64_t ROTATE_ABOVE = 4ull << 20;

// "HH:MM:SS text" into the tail and the log file. Any thread, any time (before the
// file opens the line only reaches the tail); never fails.
void line(std::string_view text);
// The same at a given clock reading (seconds since the Unix epoch).
void line_at(std::string_view text, int64_t unix_seconds);

// A copy of the tail, oldest first.
std::vector<std::string> tail();

// The per-user data folder "<XDG_DATA_HOME or ~/.local/share>/tesk"; a relative
// XDG_DATA_HOME is ignored. None without a home folder.
std::optional<std::filesystem::path> data_folder(const char* xdg_data_home, const char* home);
std::optional<std::filesystem::path> data_folder();
// The per-user config folder "<XDG_CONFIG_HOME or ~/.config>/tesk", by the same rule.
std::optional<std::filesystem::path> config_folder(const char* xdg_config_home, const char* home);
std::optional<std::filesystem::path> config_folder();
// The XDG base folder itself ("<XDG_CONFIG_HOME or ~/.config>" and the like), by the
// same rule: `variable` when it is an absolute path, else `home` / `below_home`.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* home,
                                              const std::filesystem::path& below_home);

// Makes the file's folder, moves a file above ROTATE_ABOVE to "<name>.log.old" and
// opens `path` for appending as the log file, replacing one open before. Every
// failure is silent: the log then lives in the tail only (or the old file grows on).
void open_file(const std::filesystem::path& path);
// Closes the log file (tests; the GUI never closes it).
void close_file();

// The logger of the GUI process: warnings and errors from anywhere, information from
// our own code only ("tesk..." targets).
struct FileLog {
  bool enabled(tesk::log::Level level, std::string_view target) const;
  void log(const tesk::log::Record& r) const;
  void flush() const {}  // every line is written through at once
};

// The GUI's log start-up: the data folder's "tesk-app.log" (rotated, opened), FileLog
// as the process logger unless one is there, the maximum level at info, and a handler
// that puts an uncaught exception's "PANIC ..." report into the log before the
// process's usual end.
void start();

}  // namespace tesk_app::logfile
