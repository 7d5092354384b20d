/*
 * Turns text into time-stamped lines that go to the in-memory TAIL first and then to the
 * descriptor in FILE. Each has its own mutex, and line_at releases the first before it takes the
 * second, so a slow disk write does not hold up readers of the tail. start opens the file, routes
 * log records through FileLog into line, and hooks termination so that a last report takes the
 * same path.
 */
#include "logfile/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "core/error.h"

namespace tesk_app::logfile {
namespace fs = std::filesystem;

Tail TAIL;
Open FILE;

namespace {

// A write may take only part of the bytes, so the rest is tried again: 30 of 50 taken leaves the
// last 20. The caller holds FILE.mutex, which keeps lines of different threads from mixing and the
// descriptor from being closed midway.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a lost line stays in the tail
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

int64_t now_seconds() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(t).count();
}

std::terminate_handler g_previous = nullptr;

// What an exception that ended the process says: where it was raised, then its text.
std::string panic_report(std::exception_ptr e) {
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const tesk::Fault& f) {
    return fmt::format("{}:{}\n{}", f.file(), f.line(), f.message());
  } catch (const std::exception& x) {
    return fmt::format("unknown place\n{}", x.what());
  } catch (...) {
  }
  return "unknown place\nan exception that is not an error";
}

// The catch keeps a failure in building the report from skipping the previous handler; abort ends
// the process when there is none or it returns.
[[noreturn]] void on_terminate() {
  try {
    line("PANIC " + panic_report(std::current_exception()));
  } catch (...) {
  }
  if (g_previous) g_previous();
  std::abort();
}

}  // namespace

void line_at(std::string_view text, int64_t unix_seconds) {
  std::string l;
  try {
    l = tesk::log::line(text, unix_seconds);
    {
      std::lock_guard g(TAIL.mutex);
      TAIL.lines.push_back(l);
      while (TAIL.lines.size() > Tail::MAX) TAIL.lines.pop_front();
    }
    // Added after the tail took its copy, so this newline reaches only the file.
    l.push_back('\n');
  } catch (...) {
    return;  // out of memory: the line is lost, the caller goes on
  }
  std::lock_guard g(FILE.mutex);
  if (FILE.fd >= 0) write_all(FILE.fd, l);
}

void line(std::string_view text) { line_at(text, now_seconds()); }

std::vector<std::string> tail() {
  std::lock_guard g(TAIL.mutex);
  return {TAIL.lines.begin(), TAIL.lines.end()};
}

// An unset, empty or relative variable falls back to home: "data" with home "/home/u" and
// ".config" gives "/home/u/.config".
std::optional<fs::path> xdg_base(const char* variable, const char* home, const fs::path& below_home) {
  if (variable && *variable && fs::path(variable).is_absolute()) return fs::path(variable);
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / below_home;
}

std::optional<fs::path> data_folder(const char* xdg_data_home, const char* home) {
  auto base = xdg_base(xdg_data_home, home, fs::path(".local") / "share");
  if (base) *base /= "tesk";
  return base;
}

std::optional<fs::path> data_folder() { return data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

std::optional<fs::path> config_folder(const char* xdg_config_home, const char* home) {
  auto base = xdg_base(xdg_config_home, home, ".config");
  if (base) *base /= "tesk";
  return base;
}

std::optional<fs::path> config_folder() {
  return config_folder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

void open_file(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  struct stat st{};
  // Only a regular file above the limit is moved: 4194304 bytes stay, 4194305 move. The rename
  // replaces an older .log.old, so one former log is kept.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > ROTATE_ABOVE) {
    fs::path old = path;
    old.replace_extension("log.old");
    (void)::rename(path.c_str(), old.c_str());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // The new file is opened before the old descriptor is closed, so a failure here leaves the log
  // as it was.
  if (fd < 0) return;
  std::lock_guard g(FILE.mutex);
  if (FILE.fd >= 0) ::close(FILE.fd);
  FILE.fd = fd;
}

void close_file() {
  std::lock_guard g(FILE.mutex);
  if (FILE.fd >= 0) ::close(FILE.fd);
  FILE.fd = -1;
}

bool FileLog::enabled(tesk::log::Level level, std::string_view target) const {
  using tesk::log::Level;
  if (level == Level::Error || level == Level::Warn) return true;
  return level == Level::Info && target.starts_with("tesk");
}

void FileLog::log(const tesk::log::Record& r) const {
  if (!enabled(r.level, r.target)) return;
  line(tesk::log::format_record(r));
}

void start() {
  if (const auto folder = data_folder()) open_file(*folder / "tesk-app.log");
  tesk::log::Sink before = tesk::log::set_sink([](const tesk::log::Record& r) { FileLog{}.log(r); });
  if (before) tesk::log::set_sink(std::move(before));  // a logger already registered stays
  tesk::log::set_max_level(tesk::log::Level::Info);
  // Without the check a second start would store on_terminate as its own previous handler, and it
  // would call itself without end.
  if (!g_previous) g_previous = std::set_terminate(on_terminate);
}

}  // namespace tesk_app::logfile
