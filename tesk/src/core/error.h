// Errors of the level library and of everything built on it.
//
// `Error` is bad input or failed I/O: a chain of context messages, outermost first,
// shown joined with ": ". `Fault` is a broken invariant inside our own code; it carries
// where it was raised and becomes a "panic" failure at a request or thread boundary.
#pragma once

#include <fmt/core.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {

class Error : public std::exception {
 public:
  explicit Error(std::string message);

  // Adds an outer context ("read {path}") to the chain.
  Error& context(std::string outer) &;
  Error&& context(std::string outer) &&;

  // Outermost first; the last element is the original message.
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message alone.
  const std::string& root() const { return chain_.back(); }
  // The chain joined with ": ".
  const std::string& message() const { return joined_; }
  const char* what() const noexcept override { return joined_.c_str(); }

 private:
  void rejoin();
  std::vector<std::string> chain_;
  std::string joined_;
};

class Fault : public std::exception {
 public:
  // The builtins default to the caller's place (clang 14 lacks std::source_location).
  Fault(std::string message, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());
  const std::string& message() const { return message_; }
  const char* file() const { return file_; }
  unsigned line() const { return line_; }
  const char* what() const noexcept override { return full_.c_str(); }

 private:
  std::string message_;
  const char* file_;
  unsigned line_;
  std::string full_;
};

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> f, Args&&... args) {
  throw Error(fmt::format(f, std::forward<Args>(args)...));
}

[[noreturn]] void fail_text(std::string message);

// Raises an `Error` for the current errno: "<what>: <strerror>".
[[noreturn]] void fail_errno(std::string what, int err);

// Runs `f`; an `Error` escaping it gets `ctx` as an outer context.
template <typename F>
decltype(auto) with_context(std::string_view ctx, F&& f) {
  try {
    return f();
  } catch (Error& e) {
    e.context(std::string(ctx));
    throw;
  }
}

// Turns whatever escaped a boundary (thread entry, request) into text. Sets `panic`
// when it was not a plain `Error`.
std::string describe_exception(std::exception_ptr e, bool* panic = nullptr);

}  // namespace tesk

#define TESK_ASSERT(cond)                                      \
  do {                                                         \
    if (!(cond)) throw ::tesk::Fault("assertion failed: " #cond); \
  } while (0)
