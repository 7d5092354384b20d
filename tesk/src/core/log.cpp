/*
 * Passes each record that clears the maximum level to one process-wide sink, on the calling
 * thread. The sink pointer is swapped or copied under a mutex, while the level is a separate
 * atomic, so the two don't change as one step. Capture replaces both for its lifetime and puts
 * them back when destroyed.
 */
#include "core/log.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace tesk::log {
namespace {

std::mutex sink_mutex;
// Shared so a record in flight keeps its sink alive while another thread replaces it.
std::shared_ptr<const Sink> current_sink;
std::atomic<uint8_t> max_level_value{static_cast<uint8_t>(Level::Info)};

std::shared_ptr<const Sink> sink_now() {
  std::lock_guard<std::mutex> g(sink_mutex);
  return current_sink;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

Sink set_sink(Sink sink) {
  // An empty sink is stored as a null pointer, so `write` needs to test just the pointer and can't
  // call an empty function.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::shared_ptr<const Sink> before;
  {
    std::lock_guard<std::mutex> g(sink_mutex);
    before = std::exchange(current_sink, std::move(next));
  }
  // Copied, not moved: a record in flight on another thread may still be running this sink.
  return before ? *before : Sink{};
}

void set_max_level(Level level) { max_level_value.store(static_cast<uint8_t>(level), std::memory_order_relaxed); }
Level max_level() { return static_cast<Level>(max_level_value.load(std::memory_order_relaxed)); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // The sink runs after the lock is released, so it may itself log or replace the sink without
  // deadlock.
  auto sink = sink_now();
  if (sink) (*sink)(Record{level, target, message});
}

std::string format_record(const Record& r) { return fmt::format("{} {}: {}", level_name(r.level), r.target, r.message); }

std::string time_of_day(int64_t unix_seconds) {
  // For example, 90061 leaves 3661 seconds into its day, which prints as "01:01:01".
  int64_t s = unix_seconds < 0 ? 0 : unix_seconds % 86400;
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string line(std::string_view text, int64_t unix_seconds) {
  return fmt::format("{} {}", time_of_day(unix_seconds), text);
}

std::string line(std::string_view text) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return line(text, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

struct Capture::State {
  std::mutex m;
  std::vector<std::string> lines;
};

Capture::Capture(Level level) : state_(std::make_shared<State>()), previous_level_(max_level()) {
  // The lambda owns a share of the state and doesn't hold `this`, so a late record can still
  // append after the Capture is gone.
  previous_ = set_sink([state = state_](const Record& r) {
    std::string l = format_record(r);
    std::lock_guard<std::mutex> g(state->m);
    state->lines.push_back(std::move(l));
  });
  set_max_level(level);
}

Capture::~Capture() {
  // Overlapping captures must end in reverse order of creation, or an earlier one's sink is
  // reinstalled.
  set_sink(std::move(previous_));
  set_max_level(previous_level_);
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->lines;
}

void Capture::clear() {
  std::lock_guard<std::mutex> g(state_->m);
  state_->lines.clear();
}

}  // namespace tesk::log
