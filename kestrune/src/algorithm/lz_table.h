// What the three LZ codecs' tables share: an error context without position text, the
// check that keeps a match inside the window, the per-thread offset and length lists,
// and the copies of the unchecked command loops.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// The unpacked offsets and lengths of the sub-chunks one thread decodes, kept from one
// to the next, so that a sub-chunk neither allocates nor clears them: `unpack_offsets`
// writes every entry before any is read.
struct LzLists {
  std::vector<int32_t> offsets, lengths;

  // Views of n offsets and m lengths of the calling thread's lists.
  static std::pair<std::span<int32_t>, std::span<int32_t>> take(size_t n, size_t m) {
    thread_local LzLists lists;
    if (lists.offsets.size() < n) lists.offsets.resize(n);
    if (lists.lengths.size() < m) lists.lengths.resize(m);
    return {std::span(lists.offsets.data(), n), std::span(lists.lengths.data(), m)};
  }
};

// For `reads_behind`: true when every offset is 8 or more back, for which x & (x + 7)
// has the sign bit set.
inline bool all_at_least_8_back(std::span<const int32_t> offsets) {
  uint32_t all = 0x80000000u;
  for (const int32_t o : offsets) all &= static_cast<uint32_t>(o) & (static_cast<uint32_t>(o) + 7);
  return (all >> 31) != 0;
}

// The bytes of [p, p + n) whose top `bits` bits are all set (a new-offset choice), eight
// at a time: bit 7 of byte i of w & (w << 1) is bits 7 and 6 of byte i.
inline size_t count_top_set(const uint8_t* p, size_t n, unsigned bits) {
  constexpr uint64_t LOW = 0x0101010101010101ull, PAIRS = 0x00FF00FF00FF00FFull;
  size_t count = 0, i = 0;
  while (n - i >= 8) {
    uint64_t lanes = 0;  // a count in each byte, at most 255 before it is added up
    for (const size_t stop = std::min(n - (n - i) % 8, i + 8 * 255); i < stop; i += 8) {
      uint64_t w, m;
      std::memcpy(&w, p + i, 8);
      m = w;
      for (unsigned b = 1; b < bits; ++b) m &= w << b;
      lanes += (m >> 7) & LOW;
    }
    lanes = (lanes & PAIRS) + ((lanes >> 8) & PAIRS);
    count += static_cast<size_t>((lanes * 0x0001000100010001ull) >> 48);
  }
  for (; i < n; ++i) count += (p[i] >> (8 - bits)) == (0xFFu >> (8 - bits));
  return count;
}

// The output position a delta literal at `cur` adds, or one the copy refuses as outside
// the buffer.
inline decoder::OutPtr delta_base(decoder::OutPtr cur, int64_t offset) {
  const int64_t s = static_cast<int64_t>(cur.index) + offset;
  return decoder::OutPtr{s < 0 ? SIZE_MAX : static_cast<size_t>(s)};
}

// For the command loops' unchecked paths, which have checked that every byte they touch
// lies inside the buffers.
//
// output[d + i] = lit[i] + output[b + i] for i < 8, the checked copy's one step for 1 to
// 8 bytes; for none, d keeps its bytes.
inline void delta_step_8(uint8_t* d, const uint8_t* lit, const uint8_t* b, size_t n) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full, HIGH1 = 0x8080808080808080ull;
  uint64_t l, v;
  std::memcpy(&l, lit, 8);
  std::memcpy(&v, b, 8);
  uint64_t keep;
  std::memcpy(&keep, d, 8);
  const uint64_t sum = ((l & LOW7) + (v & LOW7)) ^ ((l ^ v) & HIGH1);
  const uint64_t put = n ? sum : keep;
  std::memcpy(d, &put, 8);
}

// A match of n bytes from `from`, at least 8 before `to`: the byte-wise copy's result in
// steps no longer than the distance, so each step reads only bytes already final. The
// steps run up to 15 bytes past n; those 16 bytes are put back as they were, so the
// output is exactly the checked copy's (later copies at distances under 8 read them).
// [to, to + n + 16) must lie inside the buffer.
inline void match_copy_steps(uint8_t* to, const uint8_t* from, size_t n) {
  uint8_t keep[16];
  std::memcpy(keep, to + n, 16);
  uint64_t w;
  std::memcpy(&w, from, 8);
  std::memcpy(to, &w, 8);
  std::memcpy(&w, from + 8, 8);
  std::memcpy(to + 8, &w, 8);
  if (n > 16) [[unlikely]] {
    if (to - from >= 16) {
      for (size_t j = 16; j < n; j += 16) std::memcpy(to + j, from + j, 16);
    } else {
      for (size_t j = 16; j < n; j += 8) {
        std::memcpy(&w, from + j, 8);
        std::memcpy(to + j, &w, 8);
      }
    }
  }
  std::memcpy(to + n, keep, 16);
}

// n (at most 16) literal bytes: one 16-byte copy, the bytes past n put back. [to, to + n
// + 16) and [from, from + 16) must lie inside their buffers.
inline void literal_copy_16(uint8_t* to, const uint8_t* from, size_t n) {
  uint8_t keep[16];
  std::memcpy(keep, to + n, 16);
  std::memcpy(to, from, 16);
  std::memcpy(to + n, keep, 16);
}

// The wide copies of loops that know no later read in the sub-chunk sees output bytes
// at or past its write position (see `reads_behind`): they store whole 8-, 16- or
// 32-byte steps and leave whatever the last step carries past n. Each writes at most
// max(n, 32) + 15 bytes from `to`, reads as far from its sources, and stays inside the
// buffers when those bytes do.
namespace wide {

// The bytes past a command's literals and match that its copies may write or read.
inline constexpr size_t ROOM = 48;

using V16 = uint8_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}
[[gnu::always_inline]] inline void copy16(uint8_t* to, const uint8_t* from) {
  V16 v;
  std::memcpy(&v, from, 16);
  std::memcpy(to, &v, 16);
}

// n bytes from another buffer.
[[gnu::always_inline]] inline void literals(uint8_t* to, const uint8_t* from, size_t n) {
  copy16(to, from);
  if (n > 16) [[unlikely]]
    for (size_t k = 16; k < n; k += 16) copy16(to + k, from + k);
}

// A match from `dist` (at least 8) back: steps no longer than the distance, so each
// reads only bytes already final. From 32 back, the first 32 bytes are both loaded
// before either is stored: no branch on n up to 32, and neither load waits on the first
// store.
[[gnu::always_inline]] inline void match(uint8_t* to, size_t dist, size_t n) {
  const uint8_t* from = to - dist;
  if (dist >= 32) [[likely]] {
    V16 a, b;
    std::memcpy(&a, from, 16);
    std::memcpy(&b, from + 16, 16);
    std::memcpy(to, &a, 16);
    std::memcpy(to + 16, &b, 16);
    if (n > 32) [[unlikely]]
      for (size_t k = 32; k < n; k += 16) copy16(to + k, from + k);
  } else if (dist >= 16) {
    copy16(to, from);
    if (n > 16) [[unlikely]]
      for (size_t k = 16; k < n; k += 16) copy16(to + k, from + k);
  } else {
    copy8(to, from);
    copy8(to + 8, from + 8);
    if (n > 16) [[unlikely]]
      for (size_t k = 16; k < n; k += 8) copy8(to + k, from + k);
  }
}

// to[i] = lit[i] + to[i - dist] for i < n, dist at least 8, in steps no longer than dist.
[[gnu::always_inline]] inline void delta(uint8_t* to, const uint8_t* lit, size_t dist, size_t n) {
  const uint8_t* base = to - dist;
  if (dist >= 16) [[likely]] {
    for (size_t k = 0;;) {
      V16 a, b;
      std::memcpy(&a, lit + k, 16);
      std::memcpy(&b, base + k, 16);
      a += b;
      std::memcpy(to + k, &a, 16);
      k += 16;
      if (k >= n) [[likely]] break;
    }
  } else {
    for (size_t k = 0;;) {
      uint64_t a, b;
      std::memcpy(&a, lit + k, 8);
      std::memcpy(&b, base + k, 8);
      constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full, HIGH1 = 0x8080808080808080ull;
      const uint64_t sum = ((a & LOW7) + (b & LOW7)) ^ ((a ^ b) & HIGH1);
      std::memcpy(to + k, &sum, 8);
      k += 8;
      if (k >= n) break;
    }
  }
}

}  // namespace wide

}  // namespace kestrune::algorithm
