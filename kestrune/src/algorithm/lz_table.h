// What the three LZ codecs' tables share: an error context without position text, and
// the check that keeps a match inside the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decoder/mod.h"

namespace kestrune::algorithm {

struct LzTable : stream::ErrorContext<LzTable> {
  std::optional<std::string> context_text() const { return std::nullopt; }

  // The source of a match at `cur` with the (negative) `offset`, or a position before
  // the window start, which `window_error` refuses.
  static int64_t source_of(decoder::OutPtr cur, int64_t offset) { return static_cast<int64_t>(cur.index) + offset; }
  static bool in_window(decoder::OutPtr window, int64_t s) { return s >= static_cast<int64_t>(window.index); }
  // "Expected {} <= {}" with the two output positions.
  stream::ErrorBuilder window_error(decoder::OutPtr window, int64_t s) const {
    const std::string at = s < 0 ? "Output[-" + stream::num(static_cast<uint64_t>(-s)) + "]"
                                 : to_text(decoder::OutPtr{static_cast<size_t>(s)});
    return raise(stream::fill("Expected {} <= {}", {to_text(window), at}));
  }
};

// The output position a delta literal at `cur` adds, or one the copy refuses as outside
// the buffer.
inline decoder::OutPtr delta_base(decoder::OutPtr cur, int64_t offset) {
  const int64_t s = static_cast<int64_t>(cur.index) + offset;
  return decoder::OutPtr{s < 0 ? SIZE_MAX : static_cast<size_t>(s)};
}

}  // namespace kestrune::algorithm
