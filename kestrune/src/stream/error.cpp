/*
 * Builds the text of decoder failures and throws internal faults. A DecodeError's text comes from
 * recursing through its sources, while num, hex and fill make the parts of messages. The log hook
 * is a pair of process-wide atomics, which log_enabled and log_write load afresh on each call.
 */
#include "stream/error.h"

#include <atomic>

namespace kestrune::stream {

std::string DecodeError::text() const {
  std::string out = source_ ? source_->text() : std::string();
  if (message_) {
    out += *message_;
    out += '\n';
  }
  out += "at ";
  out += place_.file;
  out += ':';
  out += num(place_.line);
  out += ':';
  out += num(place_.column);
  out += '\n';
  if (context_) {
    out += "  (";
    out += *context_;
    out += ")\n";
  }
  return out;
}

std::string DecodeError::debug() const { return "DecodeError(\"" + text() + "\")"; }

void fault(const char* what, Place place) {
  throw Fault(std::string(place.file) + ":" + num(place.line) + ": check failed: " + what);
}

std::string to_text(End e) { return (e.kind == End::Kind::Idx ? "Idx(" : "Len(") + num(e.n) + ")"; }

std::string num(uint64_t v) { return std::to_string(v); }

std::string hex(uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  // Sixteen digits and the terminator; the do-while makes 0 print as "0".
  char buf[17];
  int i = 16;
  buf[i] = 0;
  do {
    buf[--i] = digits[v & 15];
    v >>= 4;
  } while (v);
  return std::string(buf + i);
}

std::string fill(std::string_view f, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < f.size(); ++i) {
    // Once the arguments run out, a further {} is copied as it stands.
    if (f[i] == '{' && i + 1 < f.size() && f[i + 1] == '}' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

namespace {
std::atomic<bool (*)()> hook_enabled{nullptr};
std::atomic<void (*)(const char*, const std::string&)> hook_write{nullptr};
}  // namespace

void set_log_hook(LogHook hook) {
  // write goes in before enabled, and log_enabled tests both, so a first hook that is half set
  // counts as off.
  hook_write.store(hook.write);
  hook_enabled.store(hook.enabled);
}

bool log_enabled() {
  auto e = hook_enabled.load(std::memory_order_relaxed);
  return e && hook_write.load(std::memory_order_relaxed) && e();
}

void log_write(const char* target, const std::string& line) {
  if (auto w = hook_write.load(std::memory_order_relaxed)) w(target, line);
}

}  // namespace kestrune::stream
