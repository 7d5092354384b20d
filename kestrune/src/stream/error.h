// Failures of the Kestrune decoder.
//
// `DecodeError` is bad input: a message, the context text of the object that raised or
// wrapped it, the source place that handed it on, and the error it wraps. Each layer
// that passes a failure on adds its own place (and context, through `at`), so the text
// form reads from the innermost failure outwards.
//
// `Fault` is an internal check that well-formed data never trips (a codec assertion, a
// work-buffer range fault). It is thrown, never returned; the extractor's guard turns it
// into "the decoder rejected the stream".
//
// Results are `Result<T>` (failure: a finished `DecodeError`) or `Built<T>` (failure: an
// `ErrorBuilder` that has no place yet). `KTRY(expr)` hands a failure of either kind on
// to the caller, stamping the place of the KTRY into a builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrune::stream {

// A statement of the decoder's source. The builtins default to the caller's place
// (clang 14 has no std::source_location; GCC 12 has no column builtin, so 0 there).
#if defined(__has_builtin)
#if __has_builtin(__builtin_COLUMN)
#define KESTRUNE_COLUMN() __builtin_COLUMN()
#endif
#endif
#ifndef KESTRUNE_COLUMN
#define KESTRUNE_COLUMN() 0u
#endif
struct Place {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;
  static constexpr Place here(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE(),
                              unsigned c = KESTRUNE_COLUMN()) {
    return Place{f, l, c};
  }
};

class DecodeError {
 public:
  DecodeError(std::optional<std::string> message, std::optional<std::string> context, Place place,
              std::unique_ptr<DecodeError> source = nullptr)
      : message_(std::move(message)), context_(std::move(context)), place_(place), source_(std::move(source)) {}

  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& context() const { return context_; }
  const Place& place() const { return place_; }
  // The wrapped error, or null.
  const DecodeError* source() const { return source_.get(); }

  // Innermost first: each level's "{message}\n" when present, "at file:line:column\n",
  // and "  ({context})\n" when present.
  std::string text() const;
  // `DecodeError("{text}")`.
  std::string debug() const;

 private:
  std::optional<std::string> message_;
  std::optional<std::string> context_;
  Place place_;
  std::unique_ptr<DecodeError> source_;
};

// A failure that has not been handed on yet, so it has no place.
struct ErrorBuilder {
  std::optional<std::string> message;
  std::optional<std::string> context;
  std::unique_ptr<DecodeError> source;

  DecodeError build(Place place = Place::here()) && {
    return DecodeError(std::move(message), std::move(context), place, std::move(source));
  }
};

// An internal fault: a violated check. Carries its own description for a debugger or a
// crash report; the guard drops it.
class Fault : public std::exception {
 public:
  explicit Fault(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

[[noreturn]] void fault(const char* what, Place place = Place::here());

#define KCHECK(cond)                                  \
  do {                                                \
    if (!(cond)) ::kestrune::stream::fault(#cond);    \
  } while (0)

// A value or an error; the minimal `expected` this library needs.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT: implicit by design
  Expected(E e) : v_(std::in_place_index<1>, std::move(e)) {}          // NOLINT
  // A builder handed on by `return`: the return statement's place is stamped in.
  template <typename F = E, typename = std::enable_if_t<std::is_same_v<F, DecodeError>>>
  Expected(ErrorBuilder b, Place place = Place::here())  // NOLINT
      : v_(std::in_place_index<1>, std::move(b).build(place)) {}

  explicit operator bool() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

struct Unit {};

template <typename T = Unit>
using Result = Expected<T, DecodeError>;
template <typename T = Unit>
using Built = Expected<T, ErrorBuilder>;

inline DecodeError hand_on(DecodeError&& e, Place = Place::here()) { return std::move(e); }
inline DecodeError hand_on(ErrorBuilder&& b, Place place = Place::here()) { return std::move(b).build(place); }

// A builder result handed on as a finished result, stamped with the caller's place.
template <typename T>
Result<T> stamp(Built<T>&& r, Place place = Place::here()) {
  if (r.ok()) return std::move(r).value();
  return std::move(r).error().build(place);
}

#define KTRY(expr)                                                     \
  ({                                                                   \
    auto&& kestrune_r_ = (expr);                                       \
    if (!kestrune_r_.ok()) [[unlikely]]                                \
      return ::kestrune::stream::hand_on(std::move(kestrune_r_).error()); \
    std::move(kestrune_r_).value();                                    \
  })

// The end of a requested range: an end index or a length.
struct End {
  enum class Kind : uint8_t { Idx, Len } kind;
  size_t n;
  static End idx(size_t n) { return End{Kind::Idx, n}; }
  static End len(size_t n) { return End{Kind::Len, n}; }
};
// "Idx(n)" or "Len(n)".
std::string to_text(End e);

// Decimal text of a number, for messages.
std::string num(uint64_t v);
// Upper-case hexadecimal without prefix or leading zeros.
std::string hex(uint64_t v);
// Fills each "{}" of `f` with the next argument.
std::string fill(std::string_view f, std::initializer_list<std::string_view> args);

// What every object that knows where decoding stands offers: errors and checks that
// carry its context text. `Self` supplies `std::optional<std::string> context_text() const`.
template <typename Self>
struct ErrorContext {
  ErrorBuilder raise(std::string message) const {
    return ErrorBuilder{std::move(message), self().context_text(), nullptr};
  }
  template <typename A, typename B>
  Built<> assert_eq(const A& a, const B& b) const {
    if (a == b) [[likely]] return Unit{};
    return raise(fill("Expected {} == {}", {show(a), show(b)}));
  }
  template <typename A, typename B>
  Built<> assert_le(const A& a, const B& b) const {
    if (a <= b) [[likely]] return Unit{};
    return raise(fill("Expected {} <= {}", {show(a), show(b)}));
  }
  template <typename A, typename B>
  Built<> assert_lt(const A& a, const B& b) const {
    if (a < b) [[likely]] return Unit{};
    return raise(fill("Expected {} < {}", {show(a), show(b)}));
  }
  template <typename A, typename B>
  Built<> assert_ne(const A& a, const B& b) const {
    if (a != b) [[likely]] return Unit{};
    return raise(fill("Expected {} != {}", {show(a), show(b)}));
  }
  // The writable range start..end of `buf`; fails, never wraps, when the range overflows
  // or runs past the buffer: "Error getting {}..{} from slice with length {}".
  Built<std::span<uint8_t>> slice_mut(std::span<uint8_t> buf, size_t start, End end) const {
    size_t stop = end.n;
    bool bad = end.kind == End::Kind::Len ? __builtin_add_overflow(start, end.n, &stop) : false;
    if (!bad && start <= stop && stop <= buf.size()) [[likely]]
      return buf.subspan(start, stop - start);
    return raise(fill("Error getting {}..{} from slice with length {}", {num(start), to_text(end), num(buf.size())}));
  }

  // A failed result becomes a message-less builder with this object's context over it.
  template <typename T>
  Built<T> at(Result<T>&& r) const {
    if (r.ok()) [[likely]] return std::move(r).value();
    return ErrorBuilder{std::nullopt, self().context_text(), std::make_unique<DecodeError>(std::move(r).error())};
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  template <typename V>
  static std::string show(const V& v) {
    if constexpr (std::is_integral_v<V>) {
      if constexpr (std::is_signed_v<V>) {
        return v < 0 ? "-" + num(static_cast<uint64_t>(0) - static_cast<uint64_t>(v)) : num(static_cast<uint64_t>(v));
      } else {
        return num(v);
      }
    } else {
      return to_text(v);
    }
  }
};

// `message` of a builder result: the function gets the current message ("" when there is
// none) and its return value replaces it; context and inner error stay.
template <typename T, typename F>
Built<T> message(Built<T>&& r, F&& f) {
  if (r.ok()) return std::move(r).value();
  ErrorBuilder b = std::move(r).error();
  b.message = f(b.message ? *b.message : std::string());
  return b;
}

// The debug lines' hook. Empty by default: nothing is formatted unless a hook is set and
// says its level is on.
struct LogHook {
  bool (*enabled)() = nullptr;
  void (*write)(const char* target, const std::string& line) = nullptr;
};
void set_log_hook(LogHook hook);
bool log_enabled();
void log_write(const char* target, const std::string& line);

}  // namespace kestrune::stream
