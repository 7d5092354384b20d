// The logging facade: records with a level and a target (the module path of their
// source, "tesk_bake::q3"), handed to one process-wide sink. The application installs a
// sink that writes the log file, the worker one that forwards records as events, and
// tests one that captures them. With no sink installed records are dropped, so a
// library never writes into a stream that carries a protocol.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk::log {

// Most severe first: a record passes when its level is at most the maximum level.
enum class Level : uint8_t { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

// Called on the logging thread, possibly from several threads at once.
using Sink = std::function<void(const Record&)>;

// Installs `sink` for the whole process (empty: drop records); returns the one before.
Sink set_sink(Sink sink);
// Records above this level are dropped before they reach the sink; info by default.
void set_max_level(Level level);
Level max_level();
inline bool enabled(Level level) { return static_cast<uint8_t>(level) <= static_cast<uint8_t>(max_level()); }

void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Error, target, f, std::forward<A>(args)...);
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Warn, target, f, std::forward<A>(args)...);
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Info, target, f, std::forward<A>(args)...);
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Debug, target, f, std::forward<A>(args)...);
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Trace, target, f, std::forward<A>(args)...);
}

// "INFO tesk_bake::q3: message": the level in capitals, the target, a colon, the text.
std::string format_record(const Record& r);

// The UTC time of day of `unix_seconds` as "HH:MM:SS" (times before the epoch read 0).
std::string time_of_day(int64_t unix_seconds);
// A log line: the time of day, one space and the text.
std::string line(std::string_view text, int64_t unix_seconds);
// The same at the wall clock's current second.
std::string line(std::string_view text);

// A test's sink: records every record as "LEVEL target: message" while it lives, with
// the maximum level raised to `level`; restores the sink and level before it.
class Capture {
 public:
  explicit Capture(Level level = Level::Trace);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> lines() const;
  void clear();

 private:
  struct State;
  // Shared with the installed sink, which a record in flight may still be running.
  std::shared_ptr<State> state_;
  Sink previous_;
  Level previous_level_;
};

}  // namespace tesk::log
